#include "controller/controller.h"

namespace {
const UINT kPollPeriodMs = 1000;
// Ticks the enhancer answers after a restore was posted, with the window seen up, by which a
// responsive enhancer has carried it out; as many as a kept release waits.
const int kRestoreTicks = 3;

// What a press left behind: its watch, its restore on the way, its failure to be reported.
void ForgetPress() {
    moduleState.shownByButton = 0;
    moduleState.restorePosted = 0;
    moduleState.pressFailed = 0;
}
}  // namespace

int StartPolling(IUnknown* host, HINSTANCE instance) {
    moduleState.host = host;
    moduleState.bitmapInstance = instance;
    ForgetPress();
    StopPolling();  // a second Init must not leave a first timer ticking
    moduleState.timerId = SetTimer(NULL, 0, kPollPeriodMs, PollTick);
    moduleState.buttonId = -1;
    if (ReadProcessingState(&moduleState.processingOn) != 0) return 1;
    if (PushBitmapToHost() != 0) return 1;
    return 0;
}

int StopPolling() {
    ++moduleState.pollRun;  // a tick or an Init in progress ends at its next step
    if (moduleState.timerId != 0) KillTimer(NULL, moduleState.timerId);
    // Forget the id: a stale one could later name a timer of the host's.
    moduleState.timerId = 0;
    moduleState.pendingHideTicks = 0;
    return 0;
}

// The button is going away without Close: nothing it started may call the host or name the
// button again. A tick running now (the host let go from inside a callback) finds no host.
int ForgetButton(IToolButton* button) {
    if (moduleState.buttonObject != button) return 0;  // the poll is another button's
    StopPolling();
    moduleState.host = NULL;
    moduleState.buttonObject = NULL;
    ForgetPress();  // its watch went with it
    return 0;
}

namespace {
// What waits on the enhancer's thread: a press's restore that may still be on its way, a kept
// release, a hide queued for it. The tick learns whether the thread answered from the probe
// the last one asked, and asks the next; nothing here waits.
void FollowTheEnhancer() {
    const int restoreAging = moduleState.restorePosted || moduleState.pendingHideTicks > 0;
    if (!restoreAging && !moduleState.hideQueued) return;
    HWND window;
    int up;
    if (FindEnhancerWindow(&window) != 0 || IsWindowUp(window, &up) != 0) return;
    // Whether the window answered the probe asked of it at the tick before; read once.
    const int answered = moduleState.probeAnswered && moduleState.probeWindow == window;
    // The answer came after what was queued before its probe went out, the hide included.
    if (answered) moduleState.hideQueued = 0;
    if (restoreAging) {
        if (up) moduleState.restoreSeenUp = 1;
        if (answered && moduleState.restoreTicks < kRestoreTicks) ++moduleState.restoreTicks;
    }
    // This tick still takes down a window the restore may have brought back since the last.
    HidePendingWindow(window, up);
    // A responsive enhancer has carried the restore out by now: a kept release ends, a release
    // from here on hides at once and keeps nothing, and a window the user opens stays up.
    // (With nothing aging, both are 0 already.)
    if (moduleState.restoreTicks >= kRestoreTicks && moduleState.restoreSeenUp)
        moduleState.restorePosted = moduleState.pendingHideTicks = 0;
    moduleState.probeAnswered = 0;
    if (moduleState.restorePosted || moduleState.pendingHideTicks > 0 || moduleState.hideQueued)
        SendProbe(window);
}
}  // namespace

// Each call that lets the host in (its own interfaces) may end the poll: Close, Init or the
// last Release from inside it. The tick then stops at once.
void CALLBACK PollTick(HWND, UINT, UINT_PTR, DWORD) {
    const int run = moduleState.pollRun;
    FollowTheEnhancer();
    if (moduleState.pollRun != run || WatchWindow() != 0 || moduleState.pollRun != run) return;
    int before = moduleState.processingOn;
    if (ReadProcessingState(&moduleState.processingOn) != 0) return;
    if (moduleState.processingOn != before) PushBitmapToHost();
}

namespace {
// Asks the host to reset the button. `flag` says what is due and is cleared before the call,
// so a host that presses again from inside ResetButton starts afresh instead of losing it.
// A host without IButtonSite is asked again at the next tick.
void ResetButton(int* flag) {
    const int run = moduleState.pollRun;
    IButtonSite* site = NULL;
    if (FAILED(moduleState.host->QueryInterface(IID_IButtonSite, reinterpret_cast<void**>(&site))) ||
        site == NULL)
        return;
    if (moduleState.pollRun == run) {
        *flag = 0;
        site->ResetButton(moduleState.buttonId);
    }
    site->Release();  // the reference taken is given back, poll or not
}
}  // namespace

int WatchWindow() {
    if (moduleState.pressFailed) {
        // The press could not even post its restore; an id of -1, or no host, is never reset.
        if (moduleState.buttonId == -1 || moduleState.host == NULL)
            moduleState.pressFailed = 0;
        else
            ResetButton(&moduleState.pressFailed);
        return 0;
    }
    if (!moduleState.shownByButton) return 0;
    int up;
    if (IsEnhancerUp(&up) != 0) return 1;
    if (!up) moduleState.hideQueued = 0;
    // Until the enhancer has processed the restore, a window that is not up means "not yet".
    // The restore may still be on its way after the window is seen up (the user may have
    // brought it up first), so a release is still kept for it.
    if (!moduleState.seenVisible) {
        // Up, but a hide queued before the restore may still take it down: the look counts
        // once the enhancer has answered a probe asked after that hide.
        if (up && moduleState.hideQueued) return 0;
        if (up) moduleState.seenVisible = 1;
        return 0;
    }
    // Hidden, minimized or gone: no longer up for the user, so the button pops up.
    if (up || moduleState.buttonId == -1 || moduleState.host == NULL) return 0;
    ResetButton(&moduleState.shownByButton);
    return 0;
}

int PushBitmapToHost() {
    // Ask first: a bitmap that no host receives would never be deleted.
    if (moduleState.host == NULL) return 0;
    const int run = moduleState.pollRun;
    IButtonImageHost* imageHost = NULL;
    if (FAILED(moduleState.host->QueryInterface(IID_IButtonImageHost,
                                                reinterpret_cast<void**>(&imageHost))) ||
        imageHost == NULL)
        return 0;
    HBITMAP bitmap;
    int status = 0;
    if (moduleState.pollRun == run) {
        status = LoadStateBitmap(&bitmap);
        if (status == 0) imageHost->SetButtonBitmap(bitmap, moduleState.buttonObject);
    }
    imageHost->Release();
    return status;
}
