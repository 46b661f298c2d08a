#include "zum_window.h"

const char kZumWindowClass[] = "ZUM_WINDOW";
const char kZumWindowTitle[] = "ZUM for Bramblecrest";

namespace {

enum Slot { kNextProc, kRestoreDelay, kRestoresSeen, kSlotCount };
const UINT_PTR kRestoreTimer = 1;

LONG_PTR Get(HWND window, Slot slot) {
    return GetWindowLongPtrA(window, static_cast<int>(slot * sizeof(LONG_PTR)));
}

void Set(HWND window, Slot slot, LONG_PTR value) {
    SetWindowLongPtrA(window, static_cast<int>(slot * sizeof(LONG_PTR)), value);
}

LRESULT CALLBACK ZumWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_NCCREATE: {
        auto create = reinterpret_cast<CREATESTRUCTA*>(lParam);
        Set(window, kNextProc, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
        break;
    }
    case WM_SYSCOMMAND:
        if ((wParam & 0xFFF0) == SC_RESTORE) {
            if (lParam == 0) Set(window, kRestoresSeen, Get(window, kRestoresSeen) + 1);
            UINT delay = static_cast<UINT>(Get(window, kRestoreDelay));
            if (delay > 0)
                SetTimer(window, kRestoreTimer, delay, NULL);
            else
                ShowWindow(window, SW_RESTORE);
            return 0;
        }
        break;
    case WM_TIMER:
        if (wParam == kRestoreTimer) {
            KillTimer(window, kRestoreTimer);
            ShowWindow(window, SW_RESTORE);
            return 0;
        }
        break;
    case WM_CLOSE:
        ShowWindow(window, SW_HIDE);  // the enhancer keeps running in the background
        return 0;
    }
    auto next = reinterpret_cast<WNDPROC>(Get(window, kNextProc));
    return next != NULL ? CallWindowProcA(next, window, message, wParam, lParam)
                        : DefWindowProcA(window, message, wParam, lParam);
}

}  // namespace

bool RegisterZumWindowClass(HINSTANCE instance, const char* className) {
    WNDCLASSA windowClass = {};
    windowClass.lpfnWndProc = ZumWindowProc;
    windowClass.cbWndExtra = kSlotCount * sizeof(LONG_PTR);
    windowClass.hInstance = instance;
    windowClass.hCursor = LoadCursor(NULL, IDC_ARROW);
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    windowClass.lpszClassName = className;
    return RegisterClassA(&windowClass) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

HWND CreateZumWindow(HINSTANCE instance, const char* className, const char* title,
                     WNDPROC next, int width, int height) {
    return CreateWindowExA(0, className, title, WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT,
                           width, height, NULL, NULL, instance, reinterpret_cast<void*>(next));
}

void SetZumRestoreDelay(HWND window, UINT milliseconds) {
    Set(window, kRestoreDelay, static_cast<LONG_PTR>(milliseconds));
}

int ZumRestoreCommandsSeen(HWND window) {
    return static_cast<int>(Get(window, kRestoresSeen));
}
