// An example enhancer application: the window the plug-in drives, and the registry value it
// reads. "Processing" writes "0" (on) or "1" (off) under the current user; "Close" hides the
// window (the enhancer goes on running); "Quit" ends it. Starts hidden, as an enhancer in the
// background does; the host's button brings the window up. --show starts it visible;
// --fresh starts with processing on, whatever was stored; --quit-with HANDLE quits when that
// inherited process handle is signalled (the demo that started it has ended). It keeps its
// setting under an HKEY_CURRENT_USER of its own: the demo's that started it, or else the one
// the example host shares when they are tried by hand (never the real enhancer's).
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "enhancer_ids.h"
#include "examples/private_user/private_user.h"
#include "zum_window.h"

namespace {

const char kValueKey[] = "SOFTWARE\\ZUM\\8\\12\\LASTUSED_ZUMP\\byAll";
bool startFresh;

bool ReadProcessingOn() {
    char text[8] = {};
    DWORD size = sizeof text - 1;
    HKEY key;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, kValueKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return true;  // a first run: processing starts on
    LONG status = RegQueryValueExA(key, "", NULL, NULL, reinterpret_cast<BYTE*>(text), &size);
    RegCloseKey(key);
    return status != ERROR_SUCCESS || strcmp(text, "1") != 0;
}

void WriteProcessingOn(bool on) {
    HKEY key;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, kValueKey, 0, NULL, 0, KEY_SET_VALUE, NULL, &key,
                        NULL) != ERROR_SUCCESS)
        return;
    const char* text = on ? "0" : "1";
    RegSetValueExA(key, "", 0, REG_SZ, reinterpret_cast<const BYTE*>(text), 2);
    RegCloseKey(key);
}

HWND AddControl(HWND parent, const char* cls, const char* text, DWORD style, int id, int x,
                int y, int width) {
    HWND control = CreateWindowExA(0, cls, text, WS_CHILD | WS_VISIBLE | WS_TABSTOP | style, x, y,
                                   width, 26, parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                                   NULL, NULL);
    SendMessageA(control, WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT)), 0);
    return control;
}

LRESULT CALLBACK EnhancerProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_CREATE: {
        AddControl(window, "STATIC", "ZUM audio enhancement for Bramblecrest", SS_LEFT, -1, 16, 14, 320);
        HWND box = AddControl(window, "BUTTON", "Processing", BS_AUTOCHECKBOX, IDC_PROCESSING, 16, 48, 200);
        bool on = startFresh || ReadProcessingOn();
        SendMessageA(box, BM_SETCHECK, on ? BST_CHECKED : BST_UNCHECKED, 0);
        WriteProcessingOn(on);
        AddControl(window, "BUTTON", "Close", BS_PUSHBUTTON, IDC_HIDE, 16, 92, 90);
        AddControl(window, "BUTTON", "Quit", BS_PUSHBUTTON, IDC_QUIT, 116, 92, 90);
        return 0;
    }
    case WM_COMMAND:
        switch (LOWORD(wParam)) {
        case IDC_PROCESSING:
            WriteProcessingOn(SendDlgItemMessageA(window, IDC_PROCESSING, BM_GETCHECK, 0, 0) ==
                              BST_CHECKED);
            return 0;
        case IDC_HIDE:
            SendMessageA(window, WM_CLOSE, 0, 0);  // the window's own close only hides it
            return 0;
        case IDC_QUIT:
            DestroyWindow(window);
            return 0;
        }
        break;
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR commandLine, int) {
    startFresh = strstr(commandLine, "--fresh") != NULL;
    if (FindWindowA(kZumWindowClass, NULL) != NULL) {
        const char text[] = "Another ZUM enhancer is running. This example would share its "
                            "settings and its window class; quit the other one first.";
        if (strstr(commandLine, "--no-message-box") != NULL) {
            fprintf(stderr, "%s\n", text);
            fflush(stderr);
        } else {
            MessageBoxA(NULL, text, "Example ZUM enhancer", MB_OK | MB_ICONWARNING);
        }
        return 3;
    }
    std::wstring why;
    if (!UsePrivateCurrentUser(kByHand, [](const std::wstring&) {}, &why)) {
        const std::wstring text = why + L".\nThe example enhancer runs only with an HKEY_CURRENT_USER of its own.";
        if (strstr(commandLine, "--no-message-box") != NULL) {
            fprintf(stderr, "%s\n", Utf8(text).c_str());
            fflush(stderr);
        } else {
            MessageBoxW(NULL, text.c_str(), L"Example ZUM enhancer", MB_OK | MB_ICONWARNING);
        }
        return 4;
    }
    if (!RegisterZumWindowClass(instance, kZumWindowClass)) return 1;
    HWND window = CreateZumWindow(instance, kZumWindowClass, kZumWindowTitle, EnhancerProc, 380, 180);
    if (window == NULL) return 1;
    SetWindowPos(window, NULL, 250, 70, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    if (strstr(commandLine, "--show") != NULL) ShowWindow(window, SW_SHOW);
    const char* quitWith = strstr(commandLine, "--quit-with ");
    HANDLE parent = quitWith != NULL
                        ? reinterpret_cast<HANDLE>(static_cast<uintptr_t>(strtoul(quitWith + 12, NULL, 10)))
                        : NULL;
    for (;;) {
        DWORD woke = MsgWaitForMultipleObjects(parent != NULL ? 1 : 0, &parent, FALSE, INFINITE,
                                               QS_ALLINPUT);
        if (parent != NULL && woke == WAIT_OBJECT_0) return 0;  // the demo is gone: so are we
        MSG message;
        while (PeekMessageA(&message, NULL, 0, 0, PM_REMOVE)) {
            if (message.message == WM_QUIT) return 0;
            if (!IsDialogMessageA(window, &message)) {
                TranslateMessage(&message);
                DispatchMessageA(&message);
            }
        }
    }
}
