// Showing and hiding the enhancer window, including what Windows won't do on demand: a window
// that vanishes or appears between the two lookups of one operation.
#include "common/fake_host.h"
#include "native_fixture.h"

namespace {

using EnhancerWindowNative = NativeTest;

enum class Window { Absent, Hidden, Visible, Minimized, HiddenStuck, VisibleStuck };

const char kForeground[] = "AllowSetForegroundWindow(window's process)";
const char kPostRestore[] = "PostMessageA(WM_SYSCOMMAND, SC_RESTORE)";
const char kProbe[] = "SendMessageTimeoutA(WM_NULL, SMTO_ABORTIFHUNG, <= 200 ms)";
const char kRaise[] = "BringWindowToTop";
const char kRaiseAsync[] = "SetWindowPos(HWND_TOP, SWP_NOMOVE | SWP_NOSIZE | SWP_ASYNCWINDOWPOS)";
const char kHide[] = "ShowWindow(SW_HIDE)";
const char kHideAsync[] = "ShowWindowAsync(SW_HIDE)";

struct ShowCase {
    const char* name;
    Window window;
    int show;
    int shownBefore;
    std::vector<std::string> expectCommands;  // in order
    int expectShownAfter;
    int seenBefore = 1;            // the window was seen up since the button's last show
    int expectPendingAfter = 0;    // a hide kept for the restore still on its way
    int pendingBefore = 0;
};

const ShowCase kShowCases[] = {
    {"show hidden window", Window::Hidden, 1, 0, {kForeground, kPostRestore, kProbe, kRaise}, 1},
    {"show absent window", Window::Absent, 1, 0, {}, 1},
    {"show visible window keeps 0", Window::Visible, 1, 0, {}, 0},
    {"show visible window keeps 1", Window::Visible, 1, 1, {}, 1},
    // Minimized reads visible, but is not up: it is restored and watched as a hidden one.
    {"show minimized window", Window::Minimized, 1, 0, {kForeground, kPostRestore, kProbe, kRaise}, 1},
    {"hide minimized window", Window::Minimized, 0, 1, {kProbe, kHide}, 0},
    {"hide visible window", Window::Visible, 0, 1, {kProbe, kHide}, 0},
    {"hide hidden window keeps 1", Window::Hidden, 0, 1, {}, 1},
    {"hide hidden window keeps 0", Window::Hidden, 0, 0, {}, 0},
    {"hide absent window keeps 1", Window::Absent, 0, 1, {}, 1},
    {"hide absent window before its first sight keeps 1", Window::Absent, 0, 1, {}, 1, 0},
    // The button's restore is still on its way: the hide waits for the window to come up.
    {"hide before the restore arrived is kept", Window::Hidden, 0, 1, {}, 0, 0, 3},
    {"hide before a stuck restore arrived is kept", Window::HiddenStuck, 0, 1, {}, 0, 0, 3},
    {"hide of a hidden window not shown by the button is not kept", Window::Hidden, 0, 0, {}, 0, 0, 0},
    {"a show drops a kept hide", Window::Hidden, 1, 0, {kForeground, kPostRestore, kProbe, kRaise}, 1, 1, 0, 3},
    {"a show of a visible window drops a kept hide too", Window::Visible, 1, 0, {}, 0, 1, 0, 3},
    {"a hide of a visible window drops a kept hide", Window::Visible, 0, 0, {kProbe, kHide}, 0, 1, 0, 3},
    // The enhancer's thread is stuck: nothing that waits for it.
    {"show stuck hidden window", Window::HiddenStuck, 1, 0, {kForeground, kPostRestore, kProbe, kRaiseAsync}, 1},
    {"hide stuck visible window", Window::VisibleStuck, 0, 1, {kProbe, kHideAsync}, 0},
    {"show stuck visible window keeps 0", Window::VisibleStuck, 1, 0, {}, 0},
    {"hide stuck hidden window keeps 1", Window::HiddenStuck, 0, 1, {}, 1},
};

TEST_F(EnhancerWindowNative, ShowEnhancerTable) {
    for (const ShowCase& c : kShowCases) {
        SCOPED_TRACE(c.name);
        SetUp();
        bool visible = c.window == Window::Visible || c.window == Window::VisibleStuck ||
                       c.window == Window::Minimized;
        bool stuck = c.window == Window::HiddenStuck || c.window == Window::VisibleStuck;
        HWND window = c.window == Window::Absent ? nullptr : AddEnhancer(visible);
        if (stuck) standin::SetAnswering(window, false);
        if (c.window == Window::Minimized) standin::SetMinimized(window, true);
        moduleState.shownByButton = c.shownBefore;
        moduleState.seenVisible = c.seenBefore;
        moduleState.pendingHideTicks = c.pendingBefore;

        EXPECT_EQ(0, ShowEnhancer(c.show));
        EXPECT_EQ(c.expectCommands, standin::WindowCommands());
        EXPECT_EQ(0, standin::Hangs());
        std::vector<standin::PostedMessage> posted = standin::Posted();
        if (!posted.empty()) EXPECT_EQ(window, posted[0].window);
        EXPECT_EQ(c.expectShownAfter, moduleState.shownByButton);
        EXPECT_EQ(c.expectPendingAfter, moduleState.pendingHideTicks);
        // A show that sets the flag starts a new watch; anything else leaves the mark alone.
        bool up = visible && c.window != Window::Minimized;
        bool startsWatch = c.show == 1 && c.expectShownAfter == 1 && !up;
        EXPECT_EQ(startsWatch ? 0 : c.seenBefore, moduleState.seenVisible);
    }
}

// While the press waits on its probe, the host's thread handles messages other threads send
// it: a host whose worker releases the button that way runs Deactivate inside Activate.
TEST_F(EnhancerWindowNative, AReleaseInsideThePressProbeIsKept) {
    for (bool stuck : {false, true}) {
        SCOPED_TRACE(stuck ? "enhancer stuck" : "enhancer answering");
        SetUp();
        IToolButton* button = CreateButton();
        FakeHost site(true, false);
        HWND window = AddEnhancer(false);
        standin::SetAnswering(window, !stuck);
        int nested = 0;
        standin::OnProbe([&] {
            if (nested++ == 0) button->Deactivate();
        });
        EXPECT_EQ(S_OK, button->Activate(6, site.Unknown(), 0));
        EXPECT_EQ(1, nested);
        EXPECT_EQ(FALSE, button->IsActive());
        EXPECT_EQ(0, moduleState.shownByButton);  // the host's last word was "release"
        EXPECT_EQ(3, moduleState.pendingHideTicks);
        EXPECT_EQ(0, standin::Hangs());
        EXPECT_EQ(0u, button->Release());
    }
}

TEST_F(EnhancerWindowNative, RestoreShowsTheWindowOnlyOnceTheEnhancerProcessedIt) {
    HWND window = AddEnhancer(false);
    ASSERT_EQ(0, ShowEnhancer(1));
    int visible = -1;
    EXPECT_EQ(0, IsEnhancerVisible(&visible));
    EXPECT_EQ(0, visible);
    standin::DeliverPosted();
    EXPECT_EQ(0, IsEnhancerVisible(&visible));
    EXPECT_EQ(1, visible);
    ASSERT_EQ(0, ShowEnhancer(0));
    EXPECT_EQ(0, IsEnhancerVisible(&visible));
    EXPECT_EQ(0, visible);
    EXPECT_EQ(window, FindWindowA("ZUM_WINDOW", "ZUM for Bramblecrest"));
}

TEST_F(EnhancerWindowNative, LookAlikesAreNotTheEnhancer) {
    standin::AddWindow("ZUM_WINDOW", "ZUM for Someone Else", true);
    standin::AddWindow("OTHER_WINDOW", "ZUM for Bramblecrest", true);
    HWND found = reinterpret_cast<HWND>(0x1);
    EXPECT_EQ(0, FindEnhancerWindow(&found));
    EXPECT_EQ(nullptr, found);
    int visible = -1;
    EXPECT_EQ(0, IsEnhancerVisible(&visible));
    EXPECT_EQ(0, visible);
    ASSERT_EQ(0, ShowEnhancer(1));
    EXPECT_TRUE(standin::Posted().empty());
    EXPECT_EQ(1, moduleState.shownByButton);
}

TEST_F(EnhancerWindowNative, WindowVanishingBetweenLookupsOfAShow) {
    HWND window = AddEnhancer(false);
    standin::OnFindWindow([&](int lookup) {
        if (lookup == 2) standin::RemoveWindow(window);
    });
    EXPECT_EQ(0, ShowEnhancer(1));
    // The restore went to a handle that is gone: refused by the window manager, harmless.
    EXPECT_EQ(1, standin::Calls().postMessage);
    EXPECT_TRUE(standin::Posted().empty());
    EXPECT_EQ(1, moduleState.shownByButton);
}

TEST_F(EnhancerWindowNative, WindowAppearingBetweenLookupsOfAHide) {
    moduleState.shownByButton = 1;
    standin::OnFindWindow([&](int lookup) {
        if (lookup == 2) AddEnhancer(true);
    });
    EXPECT_EQ(0, ShowEnhancer(0));
    EXPECT_EQ(0, standin::Calls().showWindow);  // no handle to hide, and never a null one
    EXPECT_EQ(0, moduleState.shownByButton);
}

TEST_F(EnhancerWindowNative, ActivateRecordsTheIdAndShows) {
    IUnknown* unknown = nullptr;
    ASSERT_EQ(S_OK, KVCreateInstance(&unknown));
    IToolButton* button = static_cast<IToolButton*>(unknown);
    AddEnhancer(false);
    FakeHost site(true, false);
    EXPECT_EQ(S_OK, button->Activate(42, site.Unknown(), 0));
    EXPECT_EQ(42, moduleState.buttonId);
    EXPECT_EQ(1u, standin::Posted().size());
    EXPECT_EQ(FALSE, button->IsActive());
    standin::DeliverPosted();
    EXPECT_EQ(TRUE, button->IsActive());
    EXPECT_EQ(S_OK, button->Deactivate());
    EXPECT_EQ(FALSE, button->IsActive());
    EXPECT_EQ(0u, button->Release());
}

}  // namespace
