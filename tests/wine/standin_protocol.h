// How a test drives its stand-in enhancer process: messages sent to the stand-in's control
// window, found by class and by a title the test chooses.
#pragma once

#include <windows.h>

const char kStandinControlClass[] = "TornevalStandinControl";

enum StandinCommand : UINT {
    kCreateWindow = WM_APP + 1,  // wParam: WindowKind; returns the new window, created hidden
    kShowWindow,                 // lParam: window
    kHideWindow,                 // lParam: window
    kCloseWindow,                // lParam: window; the enhancer's own close, which hides
    kDestroyWindow,              // lParam: window
    kSetRestoreDelay,            // wParam: milliseconds; lParam: a window, or null for new ones
    kRestoresSeen,               // lParam: window; returns the restore commands it got
    kFreeze,                     // wParam: milliseconds the stand-in's thread then stops answering
    kMinimizeWindow,             // lParam: window
    kQuit,
};

enum WindowKind : WPARAM {
    kEnhancerWindow,   // the one the plug-in looks for
    kWrongTitle,       // right class, another title
    kWrongClass,       // right title, another class
    kUnrelatedWindow,  // a visible top-level window of another application
};
