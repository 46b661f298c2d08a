#include "controller/controller.h"

ModuleState moduleState;

namespace {
const char kEnhancerClass[] = "ZUM_WINDOW";
const char kEnhancerTitle[] = "ZUM for Bramblecrest";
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
            BringWindowToTop(window);
        }
        moduleState.shownByButton = 1;
        moduleState.seenVisible = 0;  // each show is watched afresh
        return 0;
    }
    // The window may have appeared between the two lookups; there is no handle to hide then.
    if (window != NULL) ShowWindow(window, SW_HIDE);
    moduleState.shownByButton = 0;
    return 0;
}
