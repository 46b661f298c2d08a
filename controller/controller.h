// The enhancer controller: one module-wide record and free functions over it.
// Every operation returns 0 on success and 1 on failure, and clears its out-parameters first.
// Nothing here is locked: all callers run on the host's UI thread.
#pragma once

#include <windows.h>

#include "plugin/interfaces/button_interfaces.h"

struct ModuleState {
    HINSTANCE moduleInstance;   // this module, for the text resource
    UINT_PTR timerId;           // the poll timer, 0 while none runs
    IUnknown* host;             // borrowed from Init
    int shownByButton;          // the button showed the window and no reset was sent since
    int processingOn;           // last state read from the registry
    int buttonId;               // id of the last successful activation, -1 none
    HINSTANCE bitmapInstance;   // where bitmaps are loaded from; null before Init
    IToolButton* buttonObject;  // borrowed; passed to the host with each image
    int seenVisible;            // the window was seen up during the current show
    int pendingHideTicks;       // ticks left to a hide asked before the button's restore arrived
    int restorePosted;          // the press's restore is posted and may still be on its way
    int pressFailed;            // the press's restore could not be posted: reset at the next tick
    int hideQueued;             // a hide went out in the async form and the window still read up
    int pollRun;                // changes whenever the poll stops: a tick in progress then ends
    int presses;                // counts presses: a hide that waited on the enhancer sees one
    int restoreTicks;           // ticks the enhancer answered since the press's restore was posted
    int restoreSeenUp;          // a tick saw the window up since that restore was posted
    // The probe of the enhancer's thread that waits for nothing: a WM_NULL whose answer comes
    // back through the host's message loop and is read at the next tick.
    HWND probeWindow;           // the window the current probe went to
    ULONG_PTR probeSequence;    // names the current probe; an answer to an older one is not it
    int probePending;           // the current probe is not answered yet
    int probeStale;             // something was queued behind it: its answer counts for nothing
    int probeAnswered;          // it was answered, and no tick has read that yet
    int modulePinned;           // the module stays loaded: an answer may come at any time
};

extern ModuleState moduleState;

// The enhancer window.
int SetButtonId(int id);
int FindEnhancerWindow(HWND* window);
int IsEnhancerVisible(int* visible);
int IsWindowUp(HWND window, int* up);
int IsEnhancerUp(int* up);
int ShowEnhancer(int show);
int HideEnhancerWindow(HWND window);
int HideWithoutWaiting(HWND window);
int SendProbe(HWND window);
int ForgetProbe();

// The processing state and the button image.
int ReadRegistryDefault(HKEY root, const char* subkey, int* found, char* buffer, DWORD size,
                        DWORD* length);
int TextReadsZero(const char* text, DWORD length);
int ReadProcessingState(int* on);
int LoadStateBitmap(HBITMAP* bitmap);

// The poll.
int StartPolling(IUnknown* host, HINSTANCE instance);
int StopPolling();
void CALLBACK PollTick(HWND window, UINT message, UINT_PTR timer, DWORD time);
int WatchWindow();
int HidePendingWindow(HWND window, int up);
int PushBitmapToHost();
int ForgetButton(IToolButton* button);
