// A helper of the kit's own tests, not shipped. Usage: kit_probe crash | window | find
//   crash   changes HKCU\SOFTWARE\ZUM as a test might, then crashes: a test program that
//           dies mid-run. Run by check.exe under a test program's name, as it runs those
//           (with --gtest_output=...), it does the same;
//   window  keeps a hidden "ZUM_WINDOW" window up until it is ended: an enhancer that is not
//           the kit's;
//   find    exits 0 if that window is still there and still hidden.
#include <windows.h>

#include <string.h>

// Declared here: MinGW-w64's werapi.h does not compile on its own.
extern "C" HRESULT WINAPI WerSetFlags(DWORD flags);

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
    return 2;
}
