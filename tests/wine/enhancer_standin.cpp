// A stand-in enhancer process for the Wine suite. Usage: enhancer_standin TITLE PARENT_PID.
// It owns the enhancer windows the test asks for, obeys the test's commands sent to its control
// window (titled TITLE), and ends when told to or when the test process is gone. Like every
// program of the tests, it runs with the test's own HKEY_CURRENT_USER.
#include <stdlib.h>
#include <string.h>

#include "examples/enhancer/zum_window.h"
#include "examples/private_user/private_user.h"
#include "standin_protocol.h"

namespace {

const char kOtherClass[] = "NOT_ZUM_WINDOW";
const char kUnrelatedClass[] = "TornevalUnrelated";
HINSTANCE instance;
UINT restoreDelay;

// The plug-in's restore is posted and a command is sent; sent messages overtake posted ones,
// so deliver what was posted before the command is carried out.
void DeliverPosted() {
    MSG message;
    while (PeekMessageA(&message, NULL, 0, 0, PM_REMOVE | PM_QS_POSTMESSAGE)) {
        if (message.message == WM_QUIT) {
            PostQuitMessage(static_cast<int>(message.wParam));
            return;
        }
        DispatchMessageA(&message);
    }
}

HWND CreateKind(WPARAM kind) {
    HWND window = NULL;
    switch (kind) {
    case kEnhancerWindow:
        window = CreateZumWindow(instance, kZumWindowClass, kZumWindowTitle, NULL, 300, 200);
        break;
    case kWrongTitle:
        window = CreateZumWindow(instance, kZumWindowClass, "ZUM for Someone Else", NULL, 300, 200);
        break;
    case kWrongClass:
        window = CreateZumWindow(instance, kOtherClass, kZumWindowTitle, NULL, 300, 200);
        break;
    case kUnrelatedWindow:
        window = CreateWindowExA(0, kUnrelatedClass, "Unrelated", WS_OVERLAPPEDWINDOW | WS_VISIBLE,
                                 0, 0, 200, 100, NULL, NULL, instance, NULL);
        break;
    }
    if (window != NULL) SetZumRestoreDelay(window, restoreDelay);
    return window;
}

LRESULT CALLBACK ControlProc(HWND control, UINT message, WPARAM wParam, LPARAM lParam) {
    HWND target = reinterpret_cast<HWND>(lParam);
    if (message >= kCreateWindow && message <= kQuit) DeliverPosted();
    switch (message) {
    case kCreateWindow:
        return reinterpret_cast<LRESULT>(CreateKind(wParam));
    case kShowWindow:
        ShowWindow(target, SW_SHOW);
        return 1;
    case kHideWindow:
        ShowWindow(target, SW_HIDE);
        return 1;
    case kCloseWindow:
        SendMessageA(target, WM_CLOSE, 0, 0);
        return 1;
    case kDestroyWindow:
        return DestroyWindow(target);
    case kSetRestoreDelay:
        restoreDelay = static_cast<UINT>(wParam);
        if (target != NULL) SetZumRestoreDelay(target, restoreDelay);
        return 1;
    case kRestoresSeen:
        return ZumRestoreCommandsSeen(target);
    case kFreeze:
        // Busy or deadlocked, as any program can be: the test goes on, this thread pumps nothing.
        ReplyMessage(1);
        Sleep(static_cast<DWORD>(wParam));
        return 1;
    case kMinimizeWindow:
        ShowWindow(target, SW_MINIMIZE);
        return 1;
    case kQuit:
        PostQuitMessage(0);
        return 1;
    }
    return DefWindowProcA(control, message, wParam, lParam);
}

bool RegisterClasses() {
    WNDCLASSA control = {};
    control.lpfnWndProc = ControlProc;
    control.hInstance = instance;
    control.lpszClassName = kStandinControlClass;
    WNDCLASSA unrelated = {};
    unrelated.lpfnWndProc = DefWindowProcA;
    unrelated.hInstance = instance;
    unrelated.lpszClassName = kUnrelatedClass;
    return RegisterClassA(&control) && RegisterClassA(&unrelated) &&
           RegisterZumWindowClass(instance, kZumWindowClass) &&
           RegisterZumWindowClass(instance, kOtherClass);
}

}  // namespace

int Serve(LPSTR commandLine) {
    char title[128] = {};
    DWORD parentId = 0;
    const char* space = strchr(commandLine, ' ');
    if (space == NULL || space - commandLine >= static_cast<int>(sizeof title)) return 2;
    memcpy(title, commandLine, static_cast<size_t>(space - commandLine));
    parentId = static_cast<DWORD>(strtoul(space + 1, NULL, 10));
    HANDLE parent = OpenProcess(SYNCHRONIZE, FALSE, parentId);
    if (parent == NULL || !RegisterClasses()) return 3;
    if (CreateWindowExA(0, kStandinControlClass, title, 0, 0, 0, 0, 0, NULL, NULL, instance,
                        NULL) == NULL)
        return 4;

    for (;;) {
        DWORD woke = MsgWaitForMultipleObjects(1, &parent, FALSE, INFINITE, QS_ALLINPUT);
        if (woke == WAIT_OBJECT_0) return 5;  // the test is gone
        MSG message;
        while (PeekMessageA(&message, NULL, 0, 0, PM_REMOVE)) {
            if (message.message == WM_QUIT) return 0;
            TranslateMessage(&message);
            DispatchMessageA(&message);
        }
    }
}

int WINAPI WinMain(HINSTANCE self, HINSTANCE, LPSTR commandLine, int) {
    instance = self;
    std::wstring why;
    if (!UsePrivateCurrentUser(kParentRun, [](const std::wstring&) {}, &why)) return 6;
    const int status = Serve(commandLine);
    EndPrivateCurrentUser();
    return status;
}
