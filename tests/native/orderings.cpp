// Every ordering of what a user, the enhancer and the host can do to the button, explored
// breadth first over every reachable state: each distinct state of the plug-in, the stand-in
// world and the checks' own records is visited once, and every event is tried from it. A state
// is reached again by replaying its path from a fresh start, so nothing is copied behind the
// plug-in's back. After every step the plug-in is held against two independent statements:
//   - a model that predicts, from the world it keeps itself, what each step must do (restores
//     posted, hides, resets, images) and what the world looks like afterwards;
//   - the rules in their plain form, judged from what happened so far (a release is never
//     lost, no false reset, no missed reset, IsActive says "up", nothing reaches the host after
//     Close or the last Release, a press on a window that is not up posts one restore, no hide
//     that nobody asked for).
// Breadth first, the first failure found comes with a shortest sequence that shows it.
// Usage: native_orderings [--rules-only] [--max-states N]
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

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
const int kKeptTicks = 3;  // how long a release before the restore waits for it

enum Event {
    kPress,          // the host presses the button, with the next of two ids
    kRelease,        // ... and releases it
    kDeliver,        // the enhancer handles the restore posted to it
    kTick,           // the poll's timer fires
    kUserShows,      // the user brings the window up (shown and not minimized)
    kUserHides,      // the user hides it (the enhancer's own Close)
    kUserMinimizes,  // the user minimizes it
    kDestroy,        // the enhancer destroys its window
    kCreate,         // the enhancer creates a new one, hidden
    kTogglePosts,    // the enhancer's queue starts or stops refusing posts
    kClose,          // the host calls Close
    kInit,           // the host calls Init again
    kLastRelease,    // the host lets go of the button, without Close
    kLastReleaseReentered,  // ... and the site's own Release presses the button once more
    kNewButton,      // the host makes a new button and calls Init
    kEventCount
};

const char* const kEventNames[kEventCount] = {
    "press", "release", "enhancer handles the restore", "tick", "user shows the window",
    "user hides the window", "user minimizes the window", "enhancer destroys its window",
    "enhancer creates a window", "posts start or stop failing", "Close",
    "Init", "last Release", "last Release, whose site presses again from its own Release",
    "new button and Init"};

// ---- The model: the rules as a prediction, over a world the model keeps itself. ----------
struct Model {
    bool exists = true, visible = false, minimized = false;
    bool queued = false;  // a restore waits in the live window's queue
    bool postsFail = false;
    bool alive = true, polling = true, holdsSite = false;
    int nextId = 1, id = -1;
    bool watching = false, seen = false, restoreOnWay = false, failedPress = false;
    int kept = 0;

    bool Up() const { return exists && visible && !minimized; }
};

struct Prediction {
    int posts = 0, hides = 0;
    std::vector<int> resets;
    std::vector<int> pushes;  // 1 green, 0 red; the value stays "1" (off) throughout
};

void StartPoll(Model& m, Prediction& p) {
    m.polling = true;
    m.watching = m.restoreOnWay = m.failedPress = false;
    m.kept = 0;
    m.id = -1;
    p.pushes.push_back(0);
}

void Press(Model& m, Prediction& p) {
    m.id = m.nextId;
    m.nextId = 3 - m.nextId;
    m.holdsSite = true;
    const bool releaseWaiting = m.kept > 0;
    m.kept = 0;
    m.failedPress = false;
    if (m.Up()) {
        m.watching = m.watching || releaseWaiting;
        m.seen = m.seen || m.watching;
        m.restoreOnWay = false;
    } else if (!m.exists) {
        m.watching = true;
        m.seen = m.restoreOnWay = false;
    } else {
        p.posts = 1;
        m.watching = m.restoreOnWay = !m.postsFail;
        m.queued = m.queued || !m.postsFail;
        m.failedPress = m.postsFail;
        m.seen = false;
    }
}

Prediction Predict(Model& m, Event event) {
    Prediction p;
    switch (event) {
    case kPress: Press(m, p); break;
    case kRelease:
        m.failedPress = false;
        m.kept = m.restoreOnWay && m.exists && !m.Up() ? kKeptTicks : 0;
        m.restoreOnWay = false;
        if (m.exists && m.visible) {
            p.hides = 1;
            m.visible = m.watching = false;
        } else if (!m.seen) {
            m.watching = false;
        }
        break;
    case kDeliver:
        m.visible = true;
        m.minimized = m.queued = false;
        break;
    case kTick:
        if (!m.polling) break;
        if (m.kept > 0) {
            --m.kept;
            if (m.Up()) {
                m.kept = 0;
                p.hides = 1;
                m.visible = false;
            }
        }
        if (m.failedPress) {
            p.resets.push_back(m.id);
            m.failedPress = false;
        } else if (m.watching && !m.seen) {
            if (m.Up()) {
                m.seen = true;
                m.restoreOnWay = false;
            }
        } else if (m.watching && !m.Up()) {
            p.resets.push_back(m.id);
            m.watching = false;
        }
        break;
    case kUserShows:
        m.visible = true;
        m.minimized = false;
        break;
    case kUserHides: m.visible = false; break;
    case kUserMinimizes: m.minimized = true; break;
    case kDestroy: m.exists = m.visible = m.minimized = m.queued = false; break;
    case kCreate: m.exists = true; break;
    case kTogglePosts: m.postsFail = !m.postsFail; break;
    case kClose:
        m.polling = false;
        m.kept = 0;
        break;
    case kInit: StartPoll(m, p); break;
    case kLastRelease:
    case kLastReleaseReentered: {
        const bool pressedAgain = event == kLastReleaseReentered && m.holdsSite;
        m.alive = m.polling = m.holdsSite = false;
        m.watching = m.restoreOnWay = m.failedPress = false;
        m.kept = 0;
        if (pressedAgain) Press(m, p);  // on a button already forgotten, then freed
        m.holdsSite = false;
        break;
    }
    case kNewButton:
        m.alive = true;
        StartPoll(m, p);
        break;
    case kEventCount: break;
    }
    return p;
}

bool Applicable(const Model& m, Event event) {
    switch (event) {
    case kPress: case kRelease: case kClose: case kInit: case kLastRelease:
    case kLastReleaseReentered: return m.alive;
    case kNewButton: return !m.alive;
    case kDeliver: return m.queued;
    case kUserShows: return m.exists && !m.Up();
    case kUserHides: return m.exists && m.visible;
    case kUserMinimizes: return m.Up();
    case kDestroy: return m.exists;
    case kCreate: return !m.exists;
    default: return true;
    }
}

// ---- The rules in their plain form, judged from the history of one run. ------------------
struct History {
    // Since the last press.
    int pressId = -1;
    bool pressStartedWatch = false;  // it restored a window, or waited for one to exist
    bool pressFailed = false;        // its restore could not be posted
    bool pressPosted = false;        // ... or could, and no tick has seen the window up since
    bool seenUp = false;             // a tick (or the press, keeping a release's window) saw it up
    bool releasedBeforeLoss = false; // a release since that ended the press's claim to a reset
    bool anyRelease = false;
    bool reset = false;
    bool pollContinuous = false;     // no Close, Init or last Release since the press
    // A release that came before the press's restore was seen carried out.
    int owedTicks = 0;
    bool restoreHandled = false, userShowed = false, hideSpent = false;
};

// ---- One run of the real plug-in over the stand-in world. --------------------------------
struct Run {
    FakeHost host{true, true};
    FakeHost site{true, false};
    IToolButton* button = nullptr;
    HWND window = nullptr;
    Model model;
    History history;
    std::string failure;
    bool pressFromSiteRelease = false;

    Run() {
        site.onRelease = [this] {
            Check(site.extraRefs() >= 0, "the site is released no more often than it was taken");
            if (!pressFromSiteRelease) return;
            pressFromSiteRelease = false;
            button->Activate(model.nextId, site.Unknown(), 0);
        };
        standin::Reset();
        moduleState = ModuleState{};
        DllMain(standin::kModule, DLL_PROCESS_ATTACH, nullptr);
        window = standin::AddWindow("ZUM_WINDOW", "ZUM for Bramblecrest", false);
        standin::SetDefaultText(kSubkey, "1");
        NewButton();
        Prediction ignored;
        StartPoll(model, ignored);
        Forget();
    }
    ~Run() {
        if (button != nullptr) {
            button->Close();
            button->Release();
        }
        Forget();
    }
    Run(const Run&) = delete;
    Run& operator=(const Run&) = delete;

    void NewButton() {
        IUnknown* unknown = nullptr;
        KVCreateInstance(&unknown);
        button = static_cast<IToolButton*>(unknown);
        button->Init(host.Unknown());
    }
    void Forget() {
        for (const FakeHost::Push& push : host.pushes()) standin::DeleteBitmap(push.bitmap);
        host.clearRecords();
        site.clearRecords();
    }

    bool Up() const { return window != nullptr && IsWindowVisible(window) && !IsIconic(window); }
    bool RestoreQueued() const {
        for (const standin::PostedMessage& m : standin::Posted())
            if (m.window == window && window != nullptr) return true;
        return false;
    }

    // A rule in its plain form, and a prediction of the model's; with --rules-only the
    // model's predictions are not held against the plug-in.
    void Check(bool ok, const char* rule) {
        if (!ok) failure += std::string(failure.empty() ? "" : "\n    and: ") + rule;
    }
    void CheckModel(bool ok, const char* prediction) {
        if (!rulesOnly) Check(ok, prediction);
    }

    void Do(Event event) {
        switch (event) {
        case kPress: button->Activate(model.nextId, site.Unknown(), 0); break;
        case kRelease: button->Deactivate(); break;
        case kDeliver: standin::DeliverPosted(); break;
        case kTick: standin::AdvanceClock(1000); break;
        case kUserShows:
            standin::SetMinimized(window, false);
            standin::SetVisible(window, true);
            break;
        case kUserHides: standin::SetVisible(window, false); break;
        case kUserMinimizes: standin::SetMinimized(window, true); break;
        case kDestroy:
            standin::RemoveWindow(window);
            window = nullptr;
            break;
        case kCreate: window = standin::AddWindow("ZUM_WINDOW", "ZUM for Bramblecrest", false); break;
        case kTogglePosts: standin::FailPostMessage(!model.postsFail); break;
        case kClose: button->Close(); break;
        case kInit: button->Init(host.Unknown()); break;
        case kLastRelease:
        case kLastReleaseReentered:
            pressFromSiteRelease = event == kLastReleaseReentered;
            button->Release();
            button = nullptr;
            pressFromSiteRelease = false;
            break;
        case kNewButton: NewButton(); break;
        case kEventCount: break;
        }
    }

    // What the rules say of this step, before the model moves on: judged on the world as it
    // was (`upBefore`, `visibleBefore`) and on what the step did.
    void JudgeRules(Event event, bool upBefore, bool visibleBefore, bool queuedBefore, int posts,
                    int hides, const std::vector<int>& resets) {
        History& h = history;
        const bool polling = model.polling;  // as it was before the step
        const bool presses = event == kPress || (event == kLastReleaseReentered && model.holdsSite);
        Check(posts == (presses && window != nullptr && !upBefore ? 1 : 0),
              "a press on an existing window that is not up posts exactly one restore, and "
              "nothing else posts");
        if (event == kRelease)
            Check(hides == (visibleBefore ? 1 : 0), "a release hides a visible window, once");
        else if (event == kTick && hides > 0)
            Check(hides == 1 && h.owedTicks > 0 && !h.hideSpent && polling,
                  "a tick hides only for a release kept for the restore, once");
        else
            Check(hides == 0, "nothing else hides the window");

        if (event == kTick && polling) {
            bool lossDue = h.pollContinuous && !h.reset && !h.anyRelease &&
                           ((h.pressStartedWatch && h.seenUp && !upBefore) || h.pressFailed);
            bool resetAllowed = h.pollContinuous && !h.reset && !h.releasedBeforeLoss &&
                                ((h.seenUp && !upBefore) || h.pressFailed);
            if (lossDue)
                Check(resets == std::vector<int>{h.pressId},
                      "no missed reset: a loss gets one reset, naming the press, at the tick "
                      "that finds it");
            else if (!resets.empty())
                Check(resetAllowed && resets == std::vector<int>{h.pressId},
                      "no false reset: only for the last press, after the window was seen up "
                      "and then lost, with no release that hid it");
            if (!resets.empty()) h.reset = true;
        } else {
            Check(resets.empty(), "only a tick resets the button");
        }
        JudgeReleaseKept(event, upBefore, queuedBefore);
        Follow(event, upBefore, visibleBefore);
    }

    void JudgeReleaseKept(Event event, bool upBefore, bool queuedBefore) {
        History& h = history;
        if (event == kDeliver && queuedBefore) h.restoreHandled = true;
        if (event == kUserShows) h.userShowed = true;
        if (event != kTick || !model.polling || h.owedTicks == 0) return;
        if (h.restoreHandled && !h.userShowed)
            Check(!Up(), "a release is never lost: once its restore is handled, a tick leaves "
                         "the window not up");
        if (upBefore && !Up()) h.hideSpent = true;
        if (--h.owedTicks == 0 || h.hideSpent) h.owedTicks = 0;
    }

    // Brings the history up to date with the step.
    void Follow(Event event, bool upBefore, bool visibleBefore) {
        History& h = history;
        switch (event) {
        case kPress: {
            const bool releaseWaiting = h.owedTicks > 0;
            const bool exists = window != nullptr;
            h = History{};
            h.pressId = model.nextId;  // the model moves on to the next id after this
            h.pollContinuous = model.polling;
            h.pressFailed = exists && !upBefore && model.postsFail;
            h.pressPosted = exists && !upBefore && !model.postsFail;
            h.pressStartedWatch = h.pressPosted || !exists || (upBefore && releaseWaiting);
            h.seenUp = upBefore;  // the press itself finds it up
            break;
        }
        case kRelease:
            if (!h.seenUp || visibleBefore) h.releasedBeforeLoss = true;
            h.anyRelease = true;
            h.pressFailed = false;
            h.owedTicks = h.pressPosted && window != nullptr && !upBefore ? kKeptTicks : 0;
            h.pressPosted = false;
            h.restoreHandled = h.userShowed = h.hideSpent = false;
            break;
        case kTick:
            if (!model.polling) break;
            if (upBefore) {
                h.seenUp = true;
                h.pressPosted = false;
            }
            if (h.pressFailed && h.reset) h.pressFailed = false;
            break;
        case kLastReleaseReentered:
            if (model.holdsSite) h = History{};  // pressed, on a button that is going
            [[fallthrough]];
        case kClose: case kInit: case kLastRelease: case kNewButton:
            h.pollContinuous = false;
            h.owedTicks = 0;
            if (event != kClose) h.pressPosted = false;
            break;
        default: break;
        }
    }

    // Applies one event to the plug-in and to the model, and holds them against each other.
    void Step(Event event) {
        const bool upBefore = Up();
        const bool visibleBefore = window != nullptr && IsWindowVisible(window);
        const bool queuedBefore = RestoreQueued();
        const bool pollingBefore = model.polling;
        const size_t commandsBefore = standin::WindowCommands().size();
        Do(event);
        const std::vector<std::string>& commands = standin::WindowCommands();
        int posts = 0, hides = 0;
        for (size_t i = commandsBefore; i < commands.size(); ++i) {
            posts += commands[i].rfind("PostMessageA", 0) == 0;
            hides += commands[i].find("(SW_HIDE)") != std::string::npos;
        }
        std::vector<int> pushes;
        for (const FakeHost::Push& push : host.pushes()) {
            int resource = standin::ResourceOf(push.bitmap);
            pushes.push_back(resource == 102 ? 1 : resource == 104 ? 0 : -1);
            Check(push.button == button, "every image names the button");
        }
        const std::vector<int> resets = host.resets();
        const bool hostCalled = !host.calls().empty();
        Forget();

        JudgeRules(event, upBefore, visibleBefore, queuedBefore, posts, hides, resets);
        const Prediction p = Predict(model, event);
        CheckModel(posts == p.posts, "the model's restores posted");
        CheckModel(hides == p.hides, "the model's hides");
        CheckModel(resets == p.resets, "the model's resets");
        CheckModel(pushes == p.pushes, "the model's images");
        CheckModel(hostCalled == (!p.pushes.empty() || !p.resets.empty()),
              "the host is called only to push an image or reset the button");
        Check(pollingBefore || event == kInit || event == kNewButton || !hostCalled,
              "nothing calls the host after Close or the last Release");
        CheckModel((window != nullptr) == model.exists && Up() == model.Up() &&
                  (window != nullptr && IsWindowVisible(window)) == (model.exists && model.visible),
              "the window is as the model says");
        CheckModel(RestoreQueued() == model.queued, "the enhancer's queue is as the model says");
        Check(standin::ActiveTimers() == (model.polling ? 1 : 0),
              "one timer while polling, none after Close or the last Release");
        Check(site.extraRefs() == (model.holdsSite ? 1 : 0), "the button holds the last site only");
        Check(host.extraRefs() == 0, "every host interface is released");
        Check(standin::LiveHeapBlocks() == (model.alive ? 1 : 0), "the button is freed at its last Release");
        Check(standin::OpenKeys() == 0, "no registry key left open");
        if (button != nullptr) Check(button->IsActive() == (Up() ? TRUE : FALSE), "IsActive says whether the window is up");
        Forget();  // IsActive's lookups are no event
    }

    // The state, as far as any later step can tell: the plug-in's record, the world, the model
    // and the history.
    std::string Key() const {
        const ModuleState& s = moduleState;
        const Model& m = model;
        const History& h = history;
        const int fields[] = {
            s.timerId != 0, s.host != nullptr, s.buttonObject != nullptr, s.shownByButton,
            s.processingOn, s.buttonId, s.seenVisible, s.pendingHideTicks, s.restorePosted,
            s.pressFailed, button != nullptr, static_cast<int>(site.extraRefs()),
            window != nullptr, window != nullptr && IsWindowVisible(window),
            window != nullptr && IsIconic(window), RestoreQueued(),
            m.exists, m.visible, m.minimized, m.queued, m.postsFail, m.alive, m.polling,
            m.holdsSite, m.nextId, m.id, m.watching, m.seen, m.restoreOnWay, m.failedPress, m.kept,
            h.pressId, h.pressStartedWatch, h.pressFailed, h.pressPosted, h.seenUp,
            h.releasedBeforeLoss, h.anyRelease, h.reset, h.pollContinuous, h.owedTicks,
            h.restoreHandled, h.userShowed, h.hideSpent};
        std::string key;
        for (int f : fields) key.push_back(static_cast<char>(f + 8));
        return key;
    }
};

struct Node {
    int parent;
    Event event;
    int depth;
    Model model;  // where the path leaves the world, to know which events apply
};

std::vector<Event> PathTo(const std::vector<Node>& nodes, int at) {
    std::vector<Event> path;
    for (; at > 0; at = nodes[static_cast<size_t>(at)].parent) path.push_back(nodes[static_cast<size_t>(at)].event);
    return std::vector<Event>(path.rbegin(), path.rend());
}

}  // namespace

int main(int argc, char** argv) {
    size_t maxStates = 2000000;
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--rules-only") == 0) rulesOnly = true;
        if (strcmp(argv[i], "--max-states") == 0 && i + 1 < argc)
            maxStates = strtoull(argv[++i], nullptr, 10);
    }
    const auto start = std::chrono::steady_clock::now();

    std::vector<Node> nodes;
    std::unordered_set<std::string> seen;
    {
        Run fresh;
        seen.insert(fresh.Key());
        nodes.push_back({-1, kEventCount, 0, fresh.model});
    }
    std::deque<int> frontier = {0};
    long long transitions = 0;
    int deepest = 0;
    while (!frontier.empty()) {
        const int at = frontier.front();
        frontier.pop_front();
        const std::vector<Event> path = PathTo(nodes, at);
        for (int e = 0; e < kEventCount; ++e) {
            const Event event = static_cast<Event>(e);
            if (!Applicable(nodes[static_cast<size_t>(at)].model, event)) continue;
            Run run;
            for (Event earlier : path) run.Step(earlier);
            run.Step(event);
            ++transitions;
            if (!run.failure.empty()) {
                printf("orderings FAILED: %s\nshortest sequence (%zu steps):\n", run.failure.c_str(),
                       path.size() + 1);
                for (Event step : path) printf("  %s\n", kEventNames[step]);
                printf("  %s   <- here\n", kEventNames[event]);
                return 1;
            }
            if (!seen.insert(run.Key()).second) continue;
            nodes.push_back({at, event, nodes[static_cast<size_t>(at)].depth + 1, run.model});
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
    printf("orderings: %zu states, %lld transitions, longest shortest path %d events, %.1f s; "
           "every check held\n",
           nodes.size(), transitions, deepest, seconds);
    return 0;
}
