#include "controller/controller.h"

ModuleState moduleState;

namespace {
const char kEnhancerClass[] = "ZUM_WINDOW";
const char kEnhancerTitle[] = "ZUM for Bramblecrest";
// The longest the host's thread waits to learn whether the enhancer's thread is answering.
const UINT kAnswerWaitMs = 100;

// ShowWindow and BringWindowToTop on another program's window wait until that program's
// thread handles them: a stuck enhancer would hold the host up for as long as it is stuck.
bool Answers(HWND window) {
    DWORD_PTR result;
    return SendMessageTimeoutA(window, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, kAnswerWaitMs, &result) != 0;
}

// The forms that do not wait are queued for the enhancer's thread and done when it recovers.
void Raise(HWND window) {
    if (Answers(window))
        BringWindowToTop(window);
    else
        SetWindowPos(window, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_ASYNCWINDOWPOS);
}

void Hide(HWND window) {
    if (Answers(window))
        ShowWindow(window, SW_HIDE);
    else
        ShowWindowAsync(window, SW_HIDE);
}
}  // namespace

int SetButtonId(int id) {
    moduleState.buttonId = id;
    return 0;
}

int FindEnhancerWindow(HWND* window) {
    *window = FindWindowA(kEnhancerClass, kEnhancerTitle);
    return 0;
}

int IsEnhancerVisible(int* visible) {
    *visible = 0;
    HWND window;
    if (FindEnhancerWindow(&window) != 0) return 1;
    if (window != NULL) *visible = IsWindowVisible(window) ? 1 : 0;
    return 0;
}

int ShowEnhancer(int show) {
    HWND window;
    if (FindEnhancerWindow(&window) != 0) return 1;
    int visible;
    if (IsEnhancerVisible(&visible) != 0) return 1;
    if (show == visible) return 0;

    if (show) {
        // Posted, not sent: the enhancer shows itself when it gets to it, so the window may
        // still read as hidden after this returns.
        if (window != NULL) {
            PostMessageA(window, WM_SYSCOMMAND, SC_RESTORE, 0);
            Raise(window);
        }
        moduleState.shownByButton = 1;
        moduleState.seenVisible = 0;  // each show is watched afresh
        return 0;
    }
    // The window may have appeared between the two lookups; there is no handle to hide then.
    if (window != NULL) Hide(window);
    moduleState.shownByButton = 0;
    return 0;
}
