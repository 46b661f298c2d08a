#include "controller/controller.h"

ModuleState moduleState;

namespace {
const char kEnhancerClass[] = "ZUM_WINDOW";
const char kEnhancerTitle[] = "ZUM for Bramblecrest";
// The longest the host's thread waits to learn whether the enhancer's thread is answering.
const UINT kAnswerWaitMs = 100;
// How many ticks a hide asked before the button's own restore arrived is kept. An enhancer
// handles the restore within a tick or two of answering again (ticks it does not answer are not
// counted); a window that comes up later than that was opened by the user, and is left alone.
const int kPendingHideTicks = 3;

// ShowWindow and BringWindowToTop on another program's window wait until that program's
// thread handles them: a stuck enhancer would hold the host up for as long as it is stuck.
// One copy for its callers: the image's size is counted.
__attribute__((noinline)) bool Answers(HWND window) {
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

// The restore is carried out by the enhancer, a background process: unless the host, in the
// foreground, hands over its right to come forward, Windows may only flash its taskbar button.
void AllowToComeForward(HWND window) {
    DWORD processId = 0;
    if (GetWindowThreadProcessId(window, &processId) != 0) AllowSetForegroundWindow(processId);
}
}  // namespace

int HideEnhancerWindow(HWND window) {
    // Until a stuck enhancer gets to the queued form the window still reads up; a press
    // meanwhile must not take that for its own. The form that waits is done at once, and so
    // is whatever was queued before it.
    const int presses = moduleState.presses;
    const bool answers = Answers(window);
    // A press the host's thread handled while the probe waited is the host's last word.
    if (moduleState.presses != presses) return 0;
    moduleState.hideQueued = !answers;
    if (answers) {
        ShowWindow(window, SW_HIDE);
    } else {
        ForgetProbe();
        ShowWindowAsync(window, SW_HIDE);
    }
    return 0;
}

// A tick's hide: queued for the enhancer's thread, never waited for. Until the thread gets
// to it the window reads up.
int HideWithoutWaiting(HWND window) {
    ForgetProbe();
    ShowWindowAsync(window, SW_HIDE);
    moduleState.hideQueued = IsWindowVisible(window) != 0;
    return 0;
}

namespace {
// The answer comes on the host's thread, from its message loop or from inside one of the
// bounded waits, between any two of the plug-in's steps: it only notes what it names. An
// answer to an older probe, or to another window's, is not the current one's.
void CALLBACK TakeAnswer(HWND window, UINT, ULONG_PTR sequence, LRESULT) {
    if (!moduleState.probePending || window != moduleState.probeWindow ||
        sequence != moduleState.probeSequence)
        return;
    moduleState.probePending = 0;
    moduleState.probeAnswered = !moduleState.probeStale;
    moduleState.probeStale = 0;
}
}  // namespace

// Asks the enhancer's thread, without waiting, to answer; a tick reads the answer. One probe
// at a time is asked of a window.
int SendProbe(HWND window) {
    if (window == NULL || (moduleState.probePending && moduleState.probeWindow == window)) return 0;
    // An answer may come at any time, however long after Close, the last Release and the
    // host's FreeLibrary: the module that it calls stays loaded from the first probe on, until
    // the process ends.
    HMODULE pinned;
    if (!moduleState.modulePinned &&
        !GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                            reinterpret_cast<LPCSTR>(&moduleState), &pinned))
        return 0;
    moduleState.modulePinned = 1;
    const ULONG_PTR sequence = ++moduleState.probeSequence;
    moduleState.probeWindow = window;
    moduleState.probePending = 1;
    moduleState.probeStale = 0;
    moduleState.probeAnswered = 0;
    // The state is recorded first: for a window of this thread the answer comes inside the call.
    if (!SendMessageCallbackA(window, WM_NULL, 0, 0, TakeAnswer, sequence))
        moduleState.probePending = 0;
    return 0;
}

// What was queued for the enhancer since the current probe went out is not covered by its
// answer: that answer counts for nothing, and the next probe asks afresh.
int ForgetProbe() {
    moduleState.probeStale = moduleState.probePending;
    moduleState.probeAnswered = 0;
    return 0;
}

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

namespace {
// Up for the user: visible and not minimized. A minimized window reads visible, but all the
// user sees of it is a taskbar button. Every decision about the window goes by this.
int IsUp(HWND window, int visible) {
    return visible && !(window != NULL && IsIconic(window));
}
}  // namespace

int IsWindowUp(HWND window, int* up) {
    *up = window != NULL ? IsUp(window, IsWindowVisible(window) ? 1 : 0) : 0;
    return 0;
}

int IsEnhancerUp(int* up) {
    *up = 0;
    HWND window;
    if (FindEnhancerWindow(&window) != 0) return 1;
    return IsWindowUp(window, up);
}

namespace {
void StartWatch(int restorePosted) {
    moduleState.shownByButton = 1;
    moduleState.seenVisible = 0;  // each show is watched afresh
    moduleState.restorePosted = restorePosted;
    moduleState.restoreTicks = 0;
    moduleState.restoreSeenUp = 0;
}

// The state is recorded before any call that lets the host's thread handle sent messages (the
// probe, the raise, the hide): a call into the button from there sees what this one did.
void Show(HWND window, int visible) {
    ++moduleState.presses;
    const int releaseKept = moduleState.pendingHideTicks > 0;
    // A restore posted before, by an earlier press or for the kept release, may still come.
    const int restoreOnItsWay = moduleState.restorePosted | releaseKept;
    moduleState.pendingHideTicks = 0;  // the host's last word is now "press"
    moduleState.pressFailed = 0;
    // A hide still queued for the enhancer will take the window down: it is not up for this
    // press, whose restore is posted behind the hide and carried out after it.
    if (IsUp(window, visible) && !moduleState.hideQueued) {
        // Up by the button's own restore, which a quick release was still waiting for: this
        // press keeps it up, and watches it as if it had shown it.
        if (releaseKept) moduleState.shownByButton = 1;
        if (moduleState.shownByButton) moduleState.seenVisible = 1;
        moduleState.restorePosted = restoreOnItsWay;
        return;
    }
    if (window == NULL) {
        StartWatch(0);  // nothing to restore: the watch waits for the enhancer's window
        return;
    }
    StartWatch(1);
    AllowToComeForward(window);
    // Posted, not sent: the enhancer shows itself when it gets to it, so the window may still
    // read as hidden after this returns.
    if (!PostMessageA(window, WM_SYSCOMMAND, SC_RESTORE, 0)) {
        // Refused (the enhancer runs at a higher integrity level, or its queue is full):
        // nothing will come up, so nothing is watched and the host hears at the next tick
        // that its press did nothing.
        moduleState.shownByButton = 0;
        moduleState.restorePosted = restoreOnItsWay;
        moduleState.pressFailed = 1;
        return;
    }
    Raise(window);
    SendProbe(window);  // the restore's age is counted in the ticks the enhancer answers
}

void Hide(HWND window, int visible) {
    // The press's restore may not have been carried out yet, whether or not the window reads
    // up (the user may have brought it up first): the hide is kept for the ticks that see it
    // up. A later release that finds nothing on its way leaves an earlier one's kept hide.
    if (moduleState.restorePosted && window != NULL)
        moduleState.pendingHideTicks = kPendingHideTicks;
    moduleState.restorePosted = 0;
    moduleState.pressFailed = 0;
    if (!visible) {
        // A watch that never saw the window up ends with the release; one that saw it and
        // then lost it keeps its reset.
        if (!moduleState.seenVisible) moduleState.shownByButton = 0;
        return;
    }
    moduleState.shownByButton = 0;
    // The window may have appeared between the two lookups; there is no handle to hide then.
    if (window != NULL) HideEnhancerWindow(window);
}
}  // namespace

int ShowEnhancer(int show) {
    HWND window;
    if (FindEnhancerWindow(&window) != 0) return 1;
    int visible;
    if (IsEnhancerVisible(&visible) != 0) return 1;
    if (show)
        Show(window, visible);
    else
        Hide(window, visible);
    return 0;
}

// Counted are the ticks at which the enhancer has answered the probe asked at the tick
// before. A tick it does not answer is no tick for the restore it holds: the hides queued
// meanwhile are carried out before that posted restore. Kept for all its ticks: a second
// press's restore may follow the first.
int HidePendingWindow(HWND window, int up) {
    if (moduleState.pendingHideTicks == 0) return 0;
    const int answered = moduleState.probeAnswered && moduleState.probeWindow == window;
    // One hide waits in a stuck enhancer's queue, not one a tick.
    if (up && !moduleState.hideQueued) HideWithoutWaiting(window);
    if ((window == NULL || answered) && moduleState.pendingHideTicks > 0)
        --moduleState.pendingHideTicks;
    return 0;
}
