// Every ordering of what a user, the enhancer and the host can do to the button, up to a depth,
// explored breadth first: each distinct state of the plug-in, the stand-in world and the
// judges' own records is visited once, and every event is tried from it. A state is reached
// again by replaying its path from a fresh start, so nothing is copied behind the plug-in's
// back. Breadth first, the first failure comes with a shortest sequence that shows it.
//
// The judges say what a user and a host see, never how the code decides:
//   - settled outcome: once the enhancer's queue is empty and a tick has run, the window agrees
//     with the host's last word (after a press it is up or the host was reset; after a release
//     it is not up, unless the user brought it up since, or the enhancer did too late for the
//     plug-in to tell it from the user);
//   - no false reset: a reset names the last press and follows a loss of the window, or a
//     restore that could not be posted, with no host word that asked for it; once per press;
//   - the user's acts stand: the plug-in takes the window down only for a release (at once, or
//     within the kept ticks that wait for the press's restore) and never brings it up but by
//     a press's restore; it touches no other window;
//   - IsActive says "up" (shown and not minimized);
//   - silence: no host call and no registry read after Close or the last Release began, from
//     any depth, until Init;
//   - references: every site and host reference taken is released, none twice;
//   - the lamp shows the value, every image names the button, the host never waits on a
//     stuck enhancer.
// Without --rules-only, the bookkeeping is held too: one timer while polling, no key, bitmap
// or heap block left, one registry read a tick, no image the host already has, one restore a
// press, no more than one site kept.
// Every event must fire and change the state somewhere in the search, or the check fails.
// Usage: native_orderings [--rules-only] [--depth N] [--max-states N]
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <string>
#include <unordered_set>
#include <vector>

#include "common/fake_host.h"
#include "controller/controller.h"
#include "plugin/module_entry.h"
#include "standin.h"

namespace {

bool rulesOnly = false;
const char kSubkey[] = "SOFTWARE\\ZUM\\8\\12\\LASTUSED_ZUMP\\byAll";
const char kClass[] = "ZUM_WINDOW";
const char kTitle[] = "ZUM for Bramblecrest";
const char kOtherTitle[] = "ZUM Settings";  // another window of the enhancer's class
// A release that comes before the press's restore is carried out may take down a window that
// comes up within this many ticks; one that comes up later is the user's (the README's limit).
const int kKeptTicks = 3;
const int kImageOn = 102, kImageOff = 104;  // the value reads "0": processing on, green

// ---- The events. -------------------------------------------------------------------------
enum class Base {
    Press, PressSiteRepresses, Release, Deliver, Tick, UserShows, UserHides, UserMinimizes,
    Destroy, Create, TogglePosts, ToggleAnswering, FlipValue, ToggleOther, Close, Init,
    LastRelease, LastReleaseSiteRepresses, NewButton
};
enum class Inside { Nothing, ResetButton, SetButtonBitmap };
enum class Word { None, Press, Release, Close, Init, LastRelease };

struct EventKind {
    Base base;
    Inside inside;  // the host calls `nested` from inside this callback, once
    Word nested;
    std::string name;
};

const char* WordName(Word word) {
    switch (word) {
    case Word::Press: return "presses";
    case Word::Release: return "releases";
    case Word::Close: return "calls Close";
    case Word::Init: return "calls Init";
    case Word::LastRelease: return "lets go of the button (last Release)";
    case Word::None: break;
    }
    return "";
}

std::vector<EventKind> MakeEvents() {
    std::vector<EventKind> events = {
        {Base::Press, Inside::Nothing, Word::None, "press"},
        {Base::PressSiteRepresses, Inside::Nothing, Word::None,
         "press, and the previous site's Release presses again"},
        {Base::Release, Inside::Nothing, Word::None, "release"},
        {Base::Deliver, Inside::Nothing, Word::None, "enhancer handles the oldest queued command"},
        {Base::Tick, Inside::Nothing, Word::None, "tick"},
        {Base::UserShows, Inside::Nothing, Word::None, "user shows the window"},
        {Base::UserHides, Inside::Nothing, Word::None, "user hides the window"},
        {Base::UserMinimizes, Inside::Nothing, Word::None, "user minimizes the window"},
        {Base::Destroy, Inside::Nothing, Word::None, "enhancer destroys its window"},
        {Base::Create, Inside::Nothing, Word::None, "enhancer creates a window, hidden"},
        {Base::TogglePosts, Inside::Nothing, Word::None, "posts start or stop failing"},
        {Base::ToggleAnswering, Inside::Nothing, Word::None,
         "enhancer's thread stops or starts answering"},
        {Base::FlipValue, Inside::Nothing, Word::None, "the value flips between \"0\" and \"1\""},
        {Base::ToggleOther, Inside::Nothing, Word::None,
         "a second window of the class appears or goes"},
        {Base::Close, Inside::Nothing, Word::None, "Close"},
        {Base::Init, Inside::Nothing, Word::None, "Init"},
        {Base::LastRelease, Inside::Nothing, Word::None, "last Release"},
        {Base::LastReleaseSiteRepresses, Inside::Nothing, Word::None,
         "last Release, whose site presses again from its own Release"},
        {Base::NewButton, Inside::Nothing, Word::None, "new button and Init"},
    };
    const Word words[] = {Word::Close, Word::Init, Word::Press, Word::Release, Word::LastRelease};
    for (Inside inside : {Inside::ResetButton, Inside::SetButtonBitmap})
        for (Word word : words)
            events.push_back({Base::Tick, inside, word,
                              std::string("tick; from inside ") +
                                  (inside == Inside::ResetButton ? "ResetButton" : "SetButtonBitmap") +
                                  " the host " + WordName(word)});
    for (Word word : words)
        events.push_back({Base::Init, Inside::SetButtonBitmap, word,
                          std::string("Init; from inside SetButtonBitmap the host ") + WordName(word)});
    return events;
}

const std::vector<EventKind> kEvents = MakeEvents();

// ---- What the judges remember: the host's words and what the world did since. -----------
struct Story {
    bool alive = true, polling = true, silent = false;
    Word lastWord = Word::Init;
    int nextId = 1;
    // Since the host's last press; Init forgets it.
    int pressIds = 0;           // a bit per id: the press's, and any made from inside it
    bool foundUpClean = false;  // the window was up when it came, with no hide in its queue
    bool failed = false;        // its restore was refused
    bool tickSawUp = false;     // a tick since found the window up
    bool lostToPlugin = false;  // a hide the plug-in sent took the window down since
    bool lostPressed = false;   // the window was lost while the press was the last word
    int resets = 0;
    // Since the host's last release.
    bool releaseLast = false;   // it came after the last press, Init or Close in between
    int ticksSinceRelease = 0;  // capped at kKeptTicks
    bool upAgain = false;       // the user brought the window up since, or the enhancer late
    int lastImage = 0;          // the image the host last received
    // Commands at the head of the queue that were sent before the last Init or Close: a
    // restore among them is the enhancer's to carry out, no longer the button's.
    int oldQueued = 0;
};

// What a look at the screen and the enhancer's queue shows.
struct View {
    bool exists = false, visible = false, minimized = false, up = false;
    int restores = 0, hides = 0;  // waiting in the window's queue
    bool otherExists = false, otherVisible = false, otherMinimized = false;
    int otherQueued = 0;
};

// What decides which events apply from a state.
struct Facts {
    bool alive, polling, exists, visible, up, deliverable, holdsSite;
};

// ---- One run of the real plug-in over the stand-in world. --------------------------------
struct Run {
    FakeHost host{true, true};
    FakeHost site{true, false};
    IToolButton* button = nullptr;
    HWND window = nullptr;
    HWND other = nullptr;
    bool postsFail = false, stuck = false, valueZero = false;
    Story story;
    std::string failure;
    // The event in progress.
    Inside armed = Inside::Nothing;
    Word armedWord = Word::None;
    bool repressOnSiteRelease = false;
    bool fired = false;
    bool nestedWord = false, nestedRelease = false;
    int pressesInEvent = 0;
    bool calledReset = false, calledImage = false;
    int silentRegOpens = 0;
    bool inPress = false;
    bool deliveredOld = false;
    int depth = 0;  // host calls into the button, and host callbacks, in progress

    Run() {
        standin::Reset();
        standin::KeepOneQueue(true);
        moduleState = ModuleState{};
        DllMain(standin::kModule, DLL_PROCESS_ATTACH, nullptr);
        window = standin::AddWindow(kClass, kTitle, false);
        standin::SetDefaultText(kSubkey, "1");
        host.onQuery = [this](REFIID) {
            Check(!story.silent, "silence: no host call after Close or the last Release");
        };
        host.onReset = [this] {
            OnReset(host.resets().back());
            Reenter(Inside::ResetButton);
        };
        host.onSetBitmap = [this] {
            OnImage(host.pushes().back());
            Reenter(Inside::SetButtonBitmap);
        };
        site.onRelease = [this] {
            Check(site.extraRefs() >= 0, "references: no site reference is released twice");
            if (!repressOnSiteRelease || button == nullptr) return;
            repressOnSiteRelease = false;
            fired = true;
            ++depth;
            HostPress();
            --depth;
        };
        NewButton();
        Forget();
    }
    ~Run() {
        host.onQuery = nullptr;
        host.onReset = host.onSetBitmap = site.onRelease = nullptr;
        if (button != nullptr) {
            button->Close();
            button->Release();
        }
        Forget();
    }
    Run(const Run&) = delete;
    Run& operator=(const Run&) = delete;

    void Check(bool ok, const char* rule) {
        if (!ok && failure.find(rule) == std::string::npos)
            failure += std::string(failure.empty() ? "" : "\n    and: ") + rule;
    }
    void CheckBookkeeping(bool ok, const char* what) {
        if (!rulesOnly) Check(ok, what);
    }

    void Forget() {
        for (const FakeHost::Push& push : host.pushes()) standin::DeleteBitmap(push.bitmap);
        host.clearRecords();
        site.clearRecords();
    }

    // ---- The world as the judges look at it. ----
    View See() const {
        View v;
        v.exists = window != nullptr;
        if (v.exists) {
            v.visible = IsWindowVisible(window) != 0;
            v.minimized = IsIconic(window) != 0;
        }
        v.up = v.visible && !v.minimized;
        for (const standin::PostedMessage& m : standin::Posted()) {
            if (m.window == window && window != nullptr) {
                if (m.message == standin::kAsyncShowMessage)
                    ++(m.wParam == SW_HIDE ? v.hides : v.restores);
                else
                    ++v.restores;
            } else if (m.window == other && other != nullptr) {
                ++v.otherQueued;
            }
        }
        v.otherExists = other != nullptr;
        if (v.otherExists) {
            v.otherVisible = IsWindowVisible(other) != 0;
            v.otherMinimized = IsIconic(other) != 0;
        }
        return v;
    }
    bool Up() const { return See().up; }
    Facts GetFacts() const {
        const View v = See();
        const bool otherWaits = v.otherQueued > 0;
        return {story.alive, story.polling, v.exists, v.visible, v.up,
                otherWaits || (v.restores + v.hides > 0 && !stuck), site.extraRefs() > 0};
    }

    // ---- The host's words, at any depth. ----
    void BeginWord(Word word) {
        if (depth > 0) nestedWord = true;
        Story& s = story;
        s.lastWord = word;
        switch (word) {
        case Word::Release:
            s.releaseLast = true;
            s.ticksSinceRelease = 0;
            s.upAgain = false;
            if (nestedWord) nestedRelease = true;
            break;
        case Word::Close:
        case Word::LastRelease:
            s.oldQueued = QueuedForWindow();
            if (!s.silent) silentRegOpens = standin::Calls().regOpen;
            s.silent = true;
            s.polling = false;
            break;
        case Word::Init:
            s.oldQueued = QueuedForWindow();
            s.silent = false;
            s.polling = true;
            s.pressIds = s.resets = 0;
            s.failed = s.lostPressed = s.lostToPlugin = false;
            break;
        case Word::Press: s.releaseLast = false; break;
        case Word::None: break;
        }
    }
    int QueuedForWindow() const {
        const View v = See();
        return v.restores + v.hides;
    }
    void HostPress() {
        Story& s = story;
        const int id = s.nextId;
        s.nextId = 3 - id;
        if (inPress) {
            s.pressIds |= 1 << id;  // made from inside a press: one press to the host
        } else {
            const View v = See();
            s.pressIds = 1 << id;
            s.foundUpClean = v.up && v.hides == 0;
            s.tickSawUp = s.lostToPlugin = s.lostPressed = false;
            s.resets = 0;
        }
        BeginWord(Word::Press);
        ++pressesInEvent;
        const bool outer = !inPress;
        inPress = true;
        const size_t commandsBefore = standin::WindowCommands().size();
        ++depth;
        button->Activate(id, site.Unknown(), 0);
        --depth;
        if (outer) inPress = false;
        bool posted = false;
        const std::vector<std::string>& commands = standin::WindowCommands();
        for (size_t i = commandsBefore; i < commands.size(); ++i)
            posted = posted || commands[i].rfind("PostMessageA", 0) == 0;
        s.failed = posted && postsFail;  // its restore was refused
    }
    void HostRelease() {
        BeginWord(Word::Release);
        ++depth;
        button->Deactivate();
        --depth;
    }
    void HostClose() {
        BeginWord(Word::Close);
        ++depth;
        button->Close();
        --depth;
    }
    void HostInit() {
        BeginWord(Word::Init);
        ++depth;
        button->Init(host.Unknown());
        --depth;
    }
    void HostLastRelease() {
        BeginWord(Word::LastRelease);
        ++depth;
        button->Release();
        --depth;
        button = nullptr;
        story.alive = false;
        story.polling = false;
        story.lastWord = Word::LastRelease;
    }
    void NewButton() {
        IUnknown* unknown = nullptr;
        KVCreateInstance(&unknown);
        button = static_cast<IToolButton*>(unknown);
        story.alive = true;
        HostInit();
    }
    void Say(Word word) {
        switch (word) {
        case Word::Press: HostPress(); break;
        case Word::Release: HostRelease(); break;
        case Word::Close: HostClose(); break;
        case Word::Init: HostInit(); break;
        case Word::LastRelease: HostLastRelease(); break;
        case Word::None: break;
        }
    }

    // ---- The host's callbacks. ----
    void Reenter(Inside where) {
        (where == Inside::ResetButton ? calledReset : calledImage) = true;
        if (armed != where || fired || button == nullptr) return;
        fired = true;
        ++depth;
        Say(armedWord);
        --depth;
    }
    void OnReset(int id) {
        Story& s = story;
        Check(!s.silent, "silence: no host call after Close or the last Release");
        const bool forPress = s.lastWord == Word::Press || s.lastWord == Word::Release;
        Check(forPress && id >= 1 && id <= 2 && (s.pressIds & (1 << id)) != 0,
              "no false reset: a reset names the host's last press");
        Check(s.resets == 0, "no false reset: one reset per press");
        Check(s.lostPressed || s.failed,
              "no false reset: a reset follows a loss of the window no host word asked for, "
              "or a restore that could not be posted");
        ++s.resets;
    }
    void OnImage(const FakeHost::Push& push) {
        Check(!story.silent, "silence: no host call after Close or the last Release");
        Check(push.button == button && button != nullptr, "every image names the button");
        story.lastImage = standin::ResourceOf(push.bitmap);
    }

    // ---- The events themselves. ----
    void Do(Base base) {
        switch (base) {
        case Base::Press: HostPress(); break;
        case Base::PressSiteRepresses:
            repressOnSiteRelease = true;
            HostPress();
            repressOnSiteRelease = false;
            break;
        case Base::Release: HostRelease(); break;
        case Base::Deliver:
            deliveredOld = story.oldQueued > 0 && QueuedForWindow() > 0;
            standin::DeliverOne();
            if (deliveredOld) --story.oldQueued;
            break;
        case Base::Tick: standin::AdvanceClock(1000); break;
        case Base::UserShows:
            standin::SetMinimized(window, false);
            standin::SetVisible(window, true);
            break;
        case Base::UserHides: standin::SetVisible(window, false); break;
        case Base::UserMinimizes: standin::SetMinimized(window, true); break;
        case Base::Destroy:
            standin::RemoveWindow(window);
            window = nullptr;
            stuck = false;
            break;
        case Base::Create: window = standin::AddWindow(kClass, kTitle, false); break;
        case Base::TogglePosts:
            postsFail = !postsFail;
            standin::FailPostMessage(postsFail);
            break;
        case Base::ToggleAnswering:
            stuck = !stuck;
            standin::SetAnswering(window, !stuck);
            break;
        case Base::FlipValue:
            valueZero = !valueZero;
            standin::SetDefaultText(kSubkey, valueZero ? "0" : "1");
            break;
        case Base::ToggleOther:
            if (other != nullptr) {
                standin::RemoveWindow(other);
                other = nullptr;
            } else {
                other = standin::AddWindow(kClass, kOtherTitle, true);
            }
            break;
        case Base::Close: HostClose(); break;
        case Base::Init: HostInit(); break;
        case Base::LastRelease: HostLastRelease(); break;
        case Base::LastReleaseSiteRepresses:
            repressOnSiteRelease = true;
            HostLastRelease();
            repressOnSiteRelease = false;
            break;
        case Base::NewButton: NewButton(); break;
        }
    }

    // The window changes only as the event itself does it, or as a host word asks.
    void JudgeHands(const EventKind& e, const View& before, const View& after, bool releaseLast,
                    int ticksSinceRelease) {
        const bool changed = before.exists != after.exists || before.visible != after.visible ||
                             before.minimized != after.minimized;
        const bool hidden = before.visible && !after.visible && after.exists;
        const bool shown = (!before.visible && after.visible) ||
                           (before.minimized && !after.minimized && after.exists);
        switch (e.base) {
        case Base::Deliver: break;  // the enhancer carries out what it was sent, in order
        case Base::UserShows: case Base::UserHides: case Base::UserMinimizes:
        case Base::Destroy: case Base::Create: break;
        case Base::Press: case Base::PressSiteRepresses:
            Check(!hidden && (!before.up || after.up), "the user's acts stand: a press never takes the window down");
            break;
        case Base::Release:
            Check(!shown, "the user's acts stand: a release never brings the window up");
            break;
        case Base::Tick:
            Check(!shown, "the user's acts stand: a tick never brings the window up");
            if (hidden || (changed && !shown))
                Check(nestedRelease || (releaseLast && ticksSinceRelease < kKeptTicks),
                      "the user's acts stand: a tick takes the window down only within the kept "
                      "ticks after a release");
            break;
        default:
            Check(!changed || (nestedRelease && !shown),
                  "the user's acts stand: nothing else changes the window");
            break;
        }
        const bool otherChanged = before.otherExists == after.otherExists &&
                                  (before.otherVisible != after.otherVisible ||
                                   before.otherMinimized != after.otherMinimized);
        Check(!otherChanged && after.otherQueued == 0,
              "no command reaches another window of the enhancer's class");
    }

    // Brings the story up to date with what the event did to the window.
    void Follow(const EventKind& e, const View& before, const View& after, bool tickPolled,
                int ticksBefore) {
        Story& s = story;
        if (tickPolled && before.up && s.lastWord == Word::Press) s.tickSawUp = true;
        if (before.up && !after.up && s.lastWord == Word::Press) {
            s.lostPressed = true;
            const bool byHand = e.base == Base::UserHides || e.base == Base::UserMinimizes ||
                                e.base == Base::Destroy;
            if (!byHand) s.lostToPlugin = true;
        }
        if (!before.up && after.up && s.lastWord == Word::Release) {
            if (e.base == Base::UserShows) s.upAgain = true;
            if (e.base == Base::Deliver && (ticksBefore >= kKeptTicks || deliveredOld))
                s.upAgain = true;
        }
        if (!after.exists) s.oldQueued = 0;
        if (tickPolled && s.releaseLast && s.ticksSinceRelease < kKeptTicks)
            ++s.ticksSinceRelease;
    }

    // Once the queue is empty and a tick has run, the window agrees with the host's last word.
    void JudgeSettled(const View& v) {
        const Story& s = story;
        if (!s.alive || !s.polling || v.restores + v.hides > 0) return;
        if (s.lastWord == Word::Press) {
            const bool exempt = !s.lostToPlugin && (s.foundUpClean || (!s.tickSawUp && !s.failed));
            Check(v.up || s.resets > 0 || exempt,
                  "settled outcome: after a press the window is up, or the host was reset");
        } else if (s.lastWord == Word::Release) {
            Check(!v.up || s.upAgain,
                  "settled outcome: after a release the window is not up, unless the user "
                  "brought it up since, or the enhancer did after the kept ticks");
        }
    }

    void Step(const EventKind& e) {
        const View before = See();
        const bool releaseLast = story.releaseLast;
        const int ticksSinceRelease = story.ticksSinceRelease;
        const bool pollingBefore = story.polling;
        const int imageBefore = story.lastImage;
        const int regOpensBefore = standin::Calls().regOpen;
        if (story.silent) silentRegOpens = regOpensBefore;
        const size_t commandsBefore = standin::WindowCommands().size();
        armed = e.inside;
        armedWord = e.nested;
        fired = nestedWord = nestedRelease = deliveredOld = calledReset = calledImage = false;
        pressesInEvent = 0;

        Do(e.base);

        armed = Inside::Nothing;
        const View after = See();
        const std::vector<std::string>& commands = standin::WindowCommands();
        int posts = 0;
        for (size_t i = commandsBefore; i < commands.size(); ++i)
            posts += commands[i].rfind("PostMessageA", 0) == 0;
        const int pushes = static_cast<int>(host.pushes().size());
        const bool queriedOther = host.queries(FakeHost::Call::QueryOther) > 0;
        const bool tickPolled = e.base == Base::Tick && pollingBefore;

        // Silence, references, the host's wait.
        if (story.silent)
            Check(standin::Calls().regOpen == silentRegOpens,
                  "silence: no registry read after Close or the last Release");
        Check(host.extraRefs() == 0, "references: every host interface taken is released");
        Check(site.extraRefs() >= 0, "references: no site reference is released twice");
        if (!story.alive)
            Check(site.extraRefs() == 0,
                  "references: every site reference taken is released once the button is gone");
        Check(standin::Hangs() == 0, "the host's thread never waits on a stuck enhancer");
        Check(posts == 0 || pressesInEvent > 0, "only a press tells the enhancer to restore");

        JudgeHands(e, before, after, releaseLast, ticksSinceRelease);
        Follow(e, before, after, tickPolled, ticksSinceRelease);
        if (story.alive) Check(button->IsActive() == (after.up ? TRUE : FALSE), "IsActive says whether the window is up");
        const int valueImage = valueZero ? kImageOn : kImageOff;
        if ((e.base == Base::Tick || e.base == Base::Init || e.base == Base::NewButton) &&
            story.polling && story.alive)
            Check(story.lastImage == valueImage, "the lamp shows the value");
        if (tickPolled && !nestedWord) JudgeSettled(after);

        // The bookkeeping.
        CheckBookkeeping(standin::ActiveTimers() == (story.polling ? 1 : 0),
                         "one timer while polling, none after Close or the last Release");
        CheckBookkeeping(standin::OpenKeys() == 0, "no registry key left open");
        CheckBookkeeping(standin::LiveHeapBlocks() == (story.alive ? 1 : 0),
                         "the button is freed at its last Release, and only then");
        CheckBookkeeping(posts <= pressesInEvent, "one restore a press");
        CheckBookkeeping(!queriedOther, "the host is asked only for its two interfaces");
        CheckBookkeeping(site.extraRefs() <= 1, "the button keeps one site at most");
        if (e.base == Base::Tick && !nestedWord) {
            CheckBookkeeping(standin::Calls().regOpen - regOpensBefore <= 1, "one registry read a tick");
            CheckBookkeeping(pushes == 0 || (pushes == 1 && imageBefore != valueImage),
                             "a tick pushes an image only when the value changed");
        }
        Forget();
        CheckBookkeeping(standin::LiveBitmaps() == 0, "no bitmap left that the host does not own");
    }

    // The state, as far as any later step can tell.
    std::string Key() const {
        std::string key;
        ModuleState s;
        memcpy(static_cast<void*>(&s), static_cast<const void*>(&moduleState), sizeof s);
        s.timerId = s.timerId != 0;
        s.pollRun = 0;  // a count of the poll's stops, the same for every later step
        s.host = reinterpret_cast<IUnknown*>(static_cast<uintptr_t>(s.host != nullptr));
        s.buttonObject = reinterpret_cast<IToolButton*>(static_cast<uintptr_t>(
            s.buttonObject == nullptr ? 0 : s.buttonObject == button ? 1 : 2));
        key.append(reinterpret_cast<const char*>(&s), sizeof s);
        const View v = See();
        const Story& h = story;
        int fields[] = {
            button != nullptr, static_cast<int>(site.extraRefs()), static_cast<int>(host.extraRefs()),
            v.exists, v.visible, v.minimized, stuck, v.otherExists, v.otherVisible, v.otherMinimized,
            other != nullptr && window != nullptr && other < window, postsFail, valueZero,
            standin::ActiveTimers(), h.alive, h.polling, h.silent, static_cast<int>(h.lastWord),
            h.nextId, h.pressIds, h.foundUpClean, h.failed, h.tickSawUp, h.lostToPlugin,
            h.lostPressed, h.resets, h.releaseLast, h.ticksSinceRelease, h.upAgain, h.lastImage,
            h.oldQueued};
        for (int f : fields) key.append(reinterpret_cast<const char*>(&f), sizeof f);
        for (const standin::PostedMessage& m : standin::Posted()) {
            const int entry[] = {m.window == window ? 1 : m.window == other ? 2 : 3,
                                 static_cast<int>(m.message), static_cast<int>(m.wParam)};
            key.append(reinterpret_cast<const char*>(entry), sizeof entry);
        }
        return key;
    }
};

// `calls` says which callbacks the plain tick made from this state (bit 1 ResetButton, bit 2
// SetButtonBitmap): a host that calls back from inside one is tried only where it is called.
bool Applicable(const Facts& f, const EventKind& e, int calls) {
    switch (e.base) {
    case Base::Press: case Base::Release: case Base::Close: case Base::LastRelease: return f.alive;
    case Base::PressSiteRepresses: case Base::LastReleaseSiteRepresses: return f.alive && f.holdsSite;
    case Base::Init: return f.alive;
    case Base::NewButton: return !f.alive;
    case Base::Deliver: return f.deliverable;
    case Base::Tick:
        return e.inside == Inside::Nothing ||
               (calls & (e.inside == Inside::ResetButton ? 1 : 2)) != 0;
    case Base::UserShows: return f.exists && !f.up;
    case Base::UserHides: return f.exists && f.visible;
    case Base::UserMinimizes: return f.up;
    case Base::Destroy: case Base::ToggleAnswering: return f.exists;
    case Base::Create: return !f.exists;
    case Base::TogglePosts: case Base::FlipValue: case Base::ToggleOther: return true;
    }
    return false;
}

struct Node {
    int parent;
    int event;
    int depth;
    Facts facts;
    const std::string* key;
};

std::vector<int> PathTo(const std::vector<Node>& nodes, int at) {
    std::vector<int> path;
    for (; at > 0; at = nodes[static_cast<size_t>(at)].parent) path.push_back(nodes[static_cast<size_t>(at)].event);
    return std::vector<int>(path.rbegin(), path.rend());
}

}  // namespace

int main(int argc, char** argv) {
    size_t maxStates = 5000000;
    int maxDepth = 9;
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--rules-only") == 0) rulesOnly = true;
        if (strcmp(argv[i], "--max-states") == 0 && i + 1 < argc)
            maxStates = strtoull(argv[++i], nullptr, 10);
        if (strcmp(argv[i], "--depth") == 0 && i + 1 < argc) maxDepth = atoi(argv[++i]);
    }
    const auto start = std::chrono::steady_clock::now();
    const size_t eventCount = kEvents.size();

    std::vector<Node> nodes;
    std::unordered_set<std::string> seen;
    {
        Run fresh;
        nodes.push_back({-1, -1, 0, fresh.GetFacts(), &*seen.insert(fresh.Key()).first});
    }
    std::vector<long long> fired(eventCount, 0), changed(eventCount, 0);
    std::deque<int> frontier = {0};
    long long transitions = 0;
    int deepest = 0;
    while (!frontier.empty()) {
        const int at = frontier.front();
        frontier.pop_front();
        const Node node = nodes[static_cast<size_t>(at)];
        if (node.depth >= maxDepth) continue;
        const std::vector<int> path = PathTo(nodes, at);
        int tickCalls = 0;
        for (size_t e = 0; e < eventCount; ++e) {
            const EventKind& event = kEvents[e];
            if (!Applicable(node.facts, event, tickCalls)) continue;
            Run run;
            for (int earlier : path) run.Step(kEvents[static_cast<size_t>(earlier)]);
            run.Step(event);
            ++transitions;
            if (event.base == Base::Tick && event.inside == Inside::Nothing)
                tickCalls = (run.calledReset ? 1 : 0) | (run.calledImage ? 2 : 0);
            if (!run.failure.empty()) {
                printf("orderings FAILED: %s\nshortest sequence (%zu steps):\n", run.failure.c_str(),
                       path.size() + 1);
                for (int step : path) printf("  %s\n", kEvents[static_cast<size_t>(step)].name.c_str());
                printf("  %s   <- here\n", event.name.c_str());
                return 1;
            }
            const bool nests = event.inside != Inside::Nothing ||
                               event.base == Base::PressSiteRepresses ||
                               event.base == Base::LastReleaseSiteRepresses;
            if (!nests || run.fired) ++fired[e];
            std::string key = run.Key();
            if (key != *node.key && (!nests || run.fired)) ++changed[e];
            auto inserted = seen.insert(std::move(key));
            if (!inserted.second) continue;
            nodes.push_back({at, static_cast<int>(e), node.depth + 1, run.GetFacts(), &*inserted.first});
            deepest = std::max(deepest, nodes.back().depth);
            frontier.push_back(static_cast<int>(nodes.size() - 1));
            if (nodes.size() > maxStates) {
                printf("orderings FAILED: more than %zu states\n", maxStates);
                return 1;
            }
        }
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    printf("orderings%s: %zu states, %lld transitions, depth %d of at most %d events, %.1f s\n",
           rulesOnly ? " (rules only)" : "", nodes.size(), transitions, deepest, maxDepth, seconds);
    bool idle = false;
    for (size_t e = 0; e < eventCount; ++e) {
        if (fired[e] > 0 && changed[e] > 0) continue;
        printf("orderings FAILED: the event \"%s\" %s\n", kEvents[e].name.c_str(),
               fired[e] == 0 ? "never fired" : "never changed the state");
        idle = true;
    }
    if (idle) return 1;
    printf("every check held; every event fired and changed the state\n");
    return 0;
}
