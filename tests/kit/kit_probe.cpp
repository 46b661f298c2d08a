// A helper of the kit's own tests, not shipped.
// Usage: kit_probe crash | window | find | none | seed | interrupt KIT_FOLDER LOG
//   crash   changes HKCU\SOFTWARE\ZUM as a test might, then crashes: a test program that
//           dies mid-run. Run by check.exe under a test program's name, as it runs those
//           (with --gtest_output=...), it does the same;
//   window  keeps a hidden "ZUM_WINDOW" window up until it is ended: an enhancer that is not
//           the kit's;
//   find    exits 0 if that window is still there and still hidden;
//   none    exits 0 if no "ZUM_WINDOW" window is up at all;
//   seed    adds to HKCU\SOFTWARE\ZUM what no one ANSI code page holds, by the wide calls: a
//           key and value names in Cyrillic, text mixing Cyrillic, CJK, emoji and accented
//           Latin, a REG_MULTI_SZ in CJK, two names an ANSI copy would make one, a REG_SZ of
//           odd byte length;
//   interrupt KIT_FOLDER LOG   starts KIT_FOLDER\check.exe in a console and a process group of
//           its own, its output to LOG; once the poll tests run, sends it Ctrl+C; waits for it
//           and for everything the kit started to end. Prints the runner's exit code, exits 0
//           only if nothing of the kit is left.
#include <windows.h>
#include <tlhelp32.h>

#include <stdio.h>
#include <string.h>
#include <wchar.h>

#include <string>

// Declared here: MinGW-w64's werapi.h does not compile on its own.
extern "C" HRESULT WINAPI WerSetFlags(DWORD flags);

namespace {

void SetWide(const wchar_t* key, const wchar_t* name, DWORD type, const void* data, DWORD size) {
    HKEY handle;
    std::wstring path = std::wstring(L"SOFTWARE\\ZUM") + (key[0] ? L"\\" : L"") + key;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, NULL, 0, KEY_SET_VALUE, NULL, &handle,
                        NULL) != ERROR_SUCCESS)
        return;
    RegSetValueExW(handle, name, 0, type, static_cast<const BYTE*>(data), size);
    RegCloseKey(handle);
}

int Seed() {
    const wchar_t text[] = L"Зал 音楽 \U0001F3B5 café";
    const wchar_t multi[] = L"音楽\0ホール\0";  // and the array's own NUL ends the list
    const DWORD one = 1, two = 2;
    const BYTE odd[] = {0x41, 0x00, 0x42};
    SetWide(L"Пресеты", L"Зал", REG_SZ, text, sizeof text);
    SetWide(L"Пресеты", L"Список", REG_MULTI_SZ, multi, sizeof multi);
    SetWide(L"", L"Ж", REG_DWORD, &one, sizeof one);
    SetWide(L"", L"Щ", REG_DWORD, &two, sizeof two);
    SetWide(L"", L"Odd", REG_SZ, odd, sizeof odd);
    return 0;
}

bool IsKitProgram(const wchar_t* name) {
    size_t length = wcslen(name);
    auto endsWith = [&](const wchar_t* end) {
        size_t n = wcslen(end);
        return length >= n && _wcsicmp(name + length - n, end) == 0;
    };
    return endsWith(L"_tests.exe") || endsWith(L"enhancer_standin.exe") || _wcsicmp(name, L"check.exe") == 0;
}

int KitProcessesLeft() {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return -1;
    PROCESSENTRY32W entry = {};
    entry.dwSize = sizeof entry;
    int left = 0;
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry))
        if (IsKitProgram(entry.szExeFile)) {
            printf("still running: %ls\n", entry.szExeFile);
            ++left;
        }
    CloseHandle(snapshot);
    return left;
}

int Interrupt(const char* folder, const char* logPath) {
    // A console of our own that the runner shares: Ctrl+C goes to a group on one console.
    FreeConsole();
    AllocConsole();
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, NULL, TRUE};
    HANDLE log = CreateFileA(logPath, GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0, NULL);
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = log;
    startup.hStdError = log;
    PROCESS_INFORMATION runner = {};
    std::string command = std::string("\"") + folder + "\\check.exe\"";
    if (!CreateProcessA(NULL, &command[0], NULL, NULL, TRUE, CREATE_NEW_PROCESS_GROUP, NULL, folder,
                        &startup, &runner))
        return 2;
    const std::string pollLog = std::string(folder) + "\\results\\wine_poll_tests.log";
    for (int i = 0; i < 600; ++i) {
        WIN32_FILE_ATTRIBUTE_DATA data;
        if (GetFileAttributesExA(pollLog.c_str(), GetFileExInfoStandard, &data) && data.nFileSizeLow > 0) break;
        Sleep(100);
    }
    Sleep(3000);  // well into the poll tests, which remove the tree
    GenerateConsoleCtrlEvent(CTRL_C_EVENT, runner.dwProcessId);
    DWORD exitCode = ~0u;
    if (WaitForSingleObject(runner.hProcess, 60000) == WAIT_OBJECT_0) GetExitCodeProcess(runner.hProcess, &exitCode);
    CloseHandle(log);
    FreeConsole();
    AttachConsole(ATTACH_PARENT_PROCESS);
    int left = -1;
    for (int i = 0; i < 100 && left != 0; ++i) {
        left = KitProcessesLeft();
        if (left != 0) Sleep(100);
    }
    printf("runner exit %lu, kit processes left %d\n", static_cast<unsigned long>(exitCode), left);
    return exitCode != ~0u && left == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && (strcmp(argv[1], "crash") == 0 || strncmp(argv[1], "--gtest_output=", 15) == 0)) {
        RegDeleteTreeA(HKEY_CURRENT_USER, "SOFTWARE\\ZUM");
        HKEY key;
        if (RegCreateKeyExA(HKEY_CURRENT_USER, "SOFTWARE\\ZUM\\8\\12\\LASTUSED_ZUMP\\byAll", 0, NULL, 0,
                            KEY_SET_VALUE, NULL, &key, NULL) == ERROR_SUCCESS) {
            RegSetValueExA(key, "", 0, REG_SZ, reinterpret_cast<const BYTE*>("7"), 2);
            RegCloseKey(key);
        }
        const DWORD kWerNoUi = 0x20;  // WER_FAULT_REPORTING_NO_UI: no dialog for this crash
        WerSetFlags(kWerNoUi);
        *static_cast<volatile int*>(nullptr) = 1;
        return 0;
    }
    if (argc == 2 && strcmp(argv[1], "window") == 0) {
        WNDCLASSA windowClass = {};
        windowClass.lpfnWndProc = DefWindowProcA;
        windowClass.lpszClassName = "ZUM_WINDOW";
        if (!RegisterClassA(&windowClass) ||
            CreateWindowExA(0, "ZUM_WINDOW", "ZUM for Bramblecrest", WS_OVERLAPPEDWINDOW, 0, 0, 100,
                            100, NULL, NULL, NULL, NULL) == NULL)
            return 2;
        MSG message;
        while (GetMessageA(&message, NULL, 0, 0) > 0) DispatchMessageA(&message);
        return 0;
    }
    if (argc == 2 && strcmp(argv[1], "find") == 0) {
        HWND window = FindWindowA("ZUM_WINDOW", "ZUM for Bramblecrest");
        return window != NULL && !IsWindowVisible(window) ? 0 : 1;
    }
    if (argc == 2 && strcmp(argv[1], "none") == 0) return FindWindowA("ZUM_WINDOW", NULL) == NULL ? 0 : 1;
    if (argc == 2 && strcmp(argv[1], "seed") == 0) return Seed();
    if (argc == 4 && strcmp(argv[1], "interrupt") == 0) return Interrupt(argv[2], argv[3]);
    return 2;
}
