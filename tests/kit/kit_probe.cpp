// A helper of the kit's own tests, not shipped.
// Usage: kit_probe crash | window | find | none | seed | interrupt KIT_FOLDER LOG | hold FILE SHARING
//        | keys seed|check | locked | unlock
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
//           Also text values without a terminator, of several sizes;
//   interrupt KIT_FOLDER LOG   starts KIT_FOLDER\check.exe in a console and a process group of
//           its own, its output to LOG; once the poll tests run, sends it Ctrl+C; waits for it
//           and for everything the kit started to end. Prints the runner's exit code and how
//           long it took to end after the Ctrl+C, exits 0 only if nothing of the kit is left;
//   hold FILE delete|none   holds FILE open for reading, sharing only delete or nothing (a
//           virus scanner, a backup tool), until it is ended;
//   keys seed   adds a key with a class and a volatile key with a value; keys check exits 0
//           if they are there as seeded (the registry's export shows neither);
//   locked  run by check.exe as zz_locked_tests.exe: adds HKCU\SOFTWARE\ZUM\Locked, which no
//           one may open or delete, writes a report of one passed case and exits 0: a test run
//           that passes but whose tree cannot be put back; unlock gives the key back;
//   late    run by check.exe as zz_late_tests.exe: changes HKCU\SOFTWARE\ZUM, waits up to 30 s
//           for a "ZUM_WINDOW" window that is not the kit's (the user starting an enhancer
//           while the tests run), writes a report of one passed case and exits 0;
//   earlier holds the lock an earlier version's kit or demo takes (the session's mutex
//           Local\TornevalSettingsCopy) until it is ended: such a program running.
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

// Text without its terminator, written from a buffer that has no NUL after it.
void SetUnterminated(const wchar_t* name, DWORD type, size_t bytes) {
    std::string data(bytes + 4, '\xff');
    for (size_t i = 0; i < bytes; ++i) data[i] = static_cast<char>(i % 2 == 0 ? 'a' + i / 2 % 26 : 0);
    SetWide(L"Unterminated", name, type, data.data(), static_cast<DWORD>(bytes));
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
    SetUnterminated(L"Short", REG_SZ, 2);
    SetUnterminated(L"Page", REG_SZ, 4096);
    SetUnterminated(L"Expand", REG_EXPAND_SZ, 4094);
    SetUnterminated(L"List", REG_MULTI_SZ, 30);
    return 0;
}

const wchar_t kClassed[] = L"SOFTWARE\\ZUM\\Classed";
const wchar_t kClass[] = L"Класс ZUM";
const wchar_t kVolatile[] = L"SOFTWARE\\ZUM\\Session";

int Keys(const char* what) {
    HKEY key, probe;
    if (strcmp(what, "seed") == 0) {
        if (RegCreateKeyExW(HKEY_CURRENT_USER, kClassed, 0, const_cast<LPWSTR>(kClass), 0, KEY_WRITE, NULL, &key,
                            NULL) != ERROR_SUCCESS)
            return 2;
        RegCloseKey(key);
        if (RegCreateKeyExW(HKEY_CURRENT_USER, kVolatile, 0, NULL, REG_OPTION_VOLATILE, KEY_WRITE, NULL, &key,
                            NULL) != ERROR_SUCCESS)
            return 2;
        const DWORD one = 1;
        RegSetValueExW(key, L"Open", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4);
        RegCloseKey(key);
        return 0;
    }
    wchar_t text[64] = {};
    DWORD length = 64;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kClassed, 0, KEY_READ, &key) != ERROR_SUCCESS) return 1;
    RegQueryInfoKeyW(key, text, &length, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL);
    RegCloseKey(key);
    if (std::wstring(text, length) != kClass) {
        printf("the key's class is \"%ls\"\n", text);
        return 1;
    }
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kVolatile, 0, KEY_CREATE_SUB_KEY, &key) != ERROR_SUCCESS) return 1;
    LSTATUS status = RegCreateKeyExW(key, L"stable", 0, NULL, 0, KEY_READ, NULL, &probe, NULL);
    if (status == ERROR_SUCCESS) {
        RegCloseKey(probe);
        RegDeleteKeyW(key, L"stable");
    }
    RegCloseKey(key);
    if (status != ERROR_CHILD_MUST_BE_VOLATILE) {
        printf("the session key is not volatile\n");
        return 1;
    }
    return 0;
}

const wchar_t kLocked[] = L"SOFTWARE\\ZUM\\Locked";

int Locked(const char* reportOption) {
    HKEY key;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, kLocked, 0, NULL, 0, KEY_WRITE | WRITE_DAC, NULL, &key, NULL) !=
        ERROR_SUCCESS)
        return 2;
    // Denied to everyone; its owner may still change that.
    SECURITY_DESCRIPTOR sd;
    InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION);
    BYTE aclBytes[256];
    ACL* acl = reinterpret_cast<ACL*>(aclBytes);
    InitializeAcl(acl, sizeof aclBytes, ACL_REVISION);
    SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY;
    PSID everyone;
    AllocateAndInitializeSid(&world, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0, &everyone);
    AddAccessDeniedAce(acl, ACL_REVISION, KEY_ALL_ACCESS, everyone);
    SetSecurityDescriptorDacl(&sd, TRUE, acl, FALSE);
    LSTATUS status = RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, &sd);
    RegCloseKey(key);
    FreeSid(everyone);
    if (status != ERROR_SUCCESS) return 2;
    const char* path = reportOption + strlen("--gtest_output=xml:");
    FILE* report = fopen(path, "w");
    if (report == NULL) return 2;
    fprintf(report, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites tests=\"1\" failures=\"0\" "
                    "disabled=\"0\" errors=\"0\" name=\"AllTests\">\n</testsuites>\n");
    fclose(report);
    return 0;
}

int Late(const char* reportOption) {
    HKEY key;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, L"SOFTWARE\\ZUM\\Late", 0, NULL, 0, KEY_WRITE, NULL, &key, NULL) !=
        ERROR_SUCCESS)
        return 2;
    RegCloseKey(key);
    for (int i = 0; i < 300 && FindWindowA("ZUM_WINDOW", NULL) == NULL; ++i) Sleep(100);
    const char* path = reportOption + strlen("--gtest_output=xml:");
    FILE* report = fopen(path, "w");
    if (report == NULL) return 2;
    fprintf(report, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites tests=\"1\" failures=\"0\" "
                    "disabled=\"0\" errors=\"0\" name=\"AllTests\">\n</testsuites>\n");
    fclose(report);
    return 0;
}

int Unlock() {
    HKEY key;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kLocked, 0, WRITE_DAC, &key) != ERROR_SUCCESS) return 1;
    SECURITY_DESCRIPTOR sd;
    InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION);
    SetSecurityDescriptorDacl(&sd, TRUE, NULL, FALSE);  // anyone may, again
    LSTATUS status = RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, &sd);
    RegCloseKey(key);
    return status == ERROR_SUCCESS && RegDeleteKeyW(HKEY_CURRENT_USER, kLocked) == ERROR_SUCCESS ? 0 : 1;
}

int Hold(const char* file, const char* sharing) {
    HANDLE handle = CreateFileA(file, GENERIC_READ, strcmp(sharing, "delete") == 0 ? FILE_SHARE_DELETE : 0, NULL,
                                OPEN_EXISTING, 0, NULL);
    if (handle == INVALID_HANDLE_VALUE) return 2;
    printf("holding\n");
    fflush(stdout);
    Sleep(INFINITE);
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
    const DWORD interrupted = GetTickCount();
    DWORD exitCode = ~0u;
    if (WaitForSingleObject(runner.hProcess, 60000) == WAIT_OBJECT_0) GetExitCodeProcess(runner.hProcess, &exitCode);
    const DWORD took = GetTickCount() - interrupted;
    CloseHandle(log);
    FreeConsole();
    AttachConsole(ATTACH_PARENT_PROCESS);
    int left = -1;
    for (int i = 0; i < 100 && left != 0; ++i) {
        left = KitProcessesLeft();
        if (left != 0) Sleep(100);
    }
    printf("runner exit %lu, %lu ms after Ctrl+C, kit processes left %d\n", static_cast<unsigned long>(exitCode),
           static_cast<unsigned long>(took), left);
    return exitCode != ~0u && left == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && strncmp(argv[1], "--gtest_output=xml:", 19) == 0 && strstr(argv[0], "locked") != NULL)
        return Locked(argv[1]);
    if (argc == 2 && strncmp(argv[1], "--gtest_output=xml:", 19) == 0 && strstr(argv[0], "late") != NULL)
        return Late(argv[1]);
    if (argc == 2 && strcmp(argv[1], "unlock") == 0) return Unlock();
    if (argc == 2 && strcmp(argv[1], "earlier") == 0) {
        HANDLE lock = CreateMutexW(NULL, FALSE, L"Local\\TornevalSettingsCopy");
        if (lock == NULL || WaitForSingleObject(lock, 0) != WAIT_OBJECT_0) return 1;
        printf("holding\n");
        fflush(stdout);
        Sleep(INFINITE);
    }
    if (argc == 3 && strcmp(argv[1], "keys") == 0) return Keys(argv[2]);
    if (argc == 4 && strcmp(argv[1], "hold") == 0) return Hold(argv[2], argv[3]);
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
