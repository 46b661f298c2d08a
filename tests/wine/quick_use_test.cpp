// The button keeps its word when used quickly, from inside its own calls, and carelessly: a
// release before the enhancer has handled the press, a release that arrives while the press
// waits on the enhancer, a press on a minimized window, and a host that never calls Close.
// Each scenario checks the state once the enhancer has caught up and a tick or two have run.
#include <gtest/gtest.h>

#include <memory>

#include "common/fake_host.h"
#include "wine_harness.h"

namespace {

const DWORD kTick = 1000;
const DWORD kCaughtUp = 2 * kTick + 600;  // the enhancer's delayed restore, then ticks
const UINT kSlowRestoreMs = 600;

class QuickUseTest : public EnhancerButtonTest {
protected:
    void SetUp() override {
        EnhancerButtonTest::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_EQ(S_OK, button->Init(host.Unknown()));
    }
};

TEST_F(QuickUseTest, AReleaseBeforeTheSlowRestoreArrivesEndsHidden) {
    HWND window = enhancer.Create();
    enhancer.SetRestoreDelay(kSlowRestoreMs, window);
    ASSERT_EQ(S_OK, button->Activate(3, site.Unknown(), 0));
    ASSERT_EQ(S_OK, button->Deactivate());
    EXPECT_EQ(FALSE, button->IsActive());
    PumpFor(kCaughtUp);
    EXPECT_EQ(1, enhancer.RestoresSeen(window));  // the enhancer did show it...
    EXPECT_FALSE(IsVisible(window));              // ...and the kept hide took it down again
    EXPECT_EQ(FALSE, button->IsActive());
    EXPECT_TRUE(host.resets().empty());
}

TEST_F(QuickUseTest, APressAfterAQuickReleaseWinsAndItsWatchResetsOnce) {
    HWND window = enhancer.Create();
    enhancer.SetRestoreDelay(kSlowRestoreMs, window);
    ASSERT_EQ(S_OK, button->Activate(3, site.Unknown(), 0));
    ASSERT_EQ(S_OK, button->Deactivate());
    ASSERT_EQ(S_OK, button->Activate(4, site.Unknown(), 0));
    PumpFor(kCaughtUp);
    EXPECT_TRUE(IsVisible(window));
    EXPECT_TRUE(host.resets().empty());
    enhancer.Close(window);
    ASSERT_TRUE(PumpUntil([&] { return !host.resets().empty(); }, kTick + 500));
    PumpFor(kTick + 200);
    EXPECT_EQ(std::vector<int>{4}, host.resets());
}

// The host's worker releases the button by a message sent to the UI thread, which handles it
// while the press waits to learn whether the stuck enhancer answers.
const UINT kReleaseMessage = WM_APP + 7;
IToolButton* releasedButton;
bool pressInProgress, releasedInsidePress;

LRESULT CALLBACK HostWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message != kReleaseMessage) return DefWindowProcA(window, message, wParam, lParam);
    releasedInsidePress = pressInProgress;
    releasedButton->Deactivate();
    return 0;
}

struct Worker {
    HWND hostWindow;
    HANDLE pressing;
};

DWORD WINAPI ReleaseDuringThePress(void* argument) {
    auto* worker = static_cast<Worker*>(argument);
    WaitForSingleObject(worker->pressing, 10000);
    // Sent at once: the UI thread handles it in the first wait that lets sent messages in,
    // the press's 100 ms probe of the stuck enhancer.
    SendMessageA(worker->hostWindow, kReleaseMessage, 0, 0);
    return 0;
}

TEST_F(QuickUseTest, AReleaseSentWhileThePressWaitsOnAStuckEnhancerEndsHidden) {
    HWND window = enhancer.Create();
    WNDCLASSA windowClass = {};
    windowClass.lpfnWndProc = HostWindowProc;
    windowClass.lpszClassName = "TornevalQuickUseHost";
    RegisterClassA(&windowClass);
    Worker worker = {CreateWindowExA(0, windowClass.lpszClassName, "", 0, 0, 0, 0, 0, HWND_MESSAGE,
                                     NULL, NULL, NULL),
                     CreateEventA(NULL, TRUE, FALSE, NULL)};
    ASSERT_NE(nullptr, worker.hostWindow);
    releasedButton = button;
    HANDLE thread = CreateThread(NULL, 0, ReleaseDuringThePress, &worker, 0, NULL);

    enhancer.Freeze(1500);
    pressInProgress = true;
    SetEvent(worker.pressing);
    ASSERT_EQ(S_OK, button->Activate(5, site.Unknown(), 0));
    pressInProgress = false;
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(thread, 5000));
    EXPECT_TRUE(releasedInsidePress);
    EXPECT_EQ(FALSE, button->IsActive());

    PumpFor(1500 + kCaughtUp);  // the enhancer recovers, shows the window, a tick hides it
    EXPECT_EQ(1, enhancer.RestoresSeen(window));
    EXPECT_FALSE(IsVisible(window));
    EXPECT_TRUE(host.resets().empty());
    CloseHandle(thread);
    CloseHandle(worker.pressing);
    DestroyWindow(worker.hostWindow);
}

TEST_F(QuickUseTest, APressOnAMinimizedWindowRestoresItAndWatchesIt) {
    HWND window = enhancer.Create();
    enhancer.Show(window);
    enhancer.Minimize(window);
    ASSERT_TRUE(IsIconic(window));
    ASSERT_TRUE(IsVisible(window));  // minimized still reads visible
    ASSERT_EQ(S_OK, button->Activate(7, site.Unknown(), 0));
    ASSERT_TRUE(PumpUntil([&] { return !IsIconic(window); }, 5000));
    EXPECT_TRUE(IsVisible(window));
    EXPECT_EQ(1, enhancer.RestoresSeen(window));
    PumpFor(kTick + 200);
    enhancer.Close(window);
    ASSERT_TRUE(PumpUntil([&] { return !host.resets().empty(); }, kTick + 500));
    PumpFor(kTick + 200);
    EXPECT_EQ(std::vector<int>{7}, host.resets());
}

// Pumps for `milliseconds`, counting the timer messages this thread gets; the test's thread has
// no timer of its own.
int TimerMessagesFor(DWORD milliseconds) {
    int timers = 0;
    for (DWORD start = GetTickCount(); GetTickCount() - start < milliseconds;) {
        MSG message;
        while (PeekMessageA(&message, NULL, 0, 0, PM_REMOVE)) {
            if (message.message == WM_TIMER) ++timers;
            DispatchMessageA(&message);
        }
        MsgWaitForMultipleObjects(0, NULL, FALSE, 20, QS_ALLINPUT);
    }
    return timers;
}

TEST(CarelessHost, TheLastReleaseWithoutCloseEndsThePollAndTheModuleCanGo) {
    zum_registry::Remove();
    zum_registry::SetText("1");
    EnhancerProcess enhancer;
    ASSERT_TRUE(enhancer.started());
    HWND window = enhancer.Create();
    FakeHost host(true, true), site(true, false);
    auto plugin = std::make_unique<PluginModule>();
    IToolButton* button = plugin->CreateButton();
    ASSERT_NE(nullptr, button);
    ASSERT_EQ(S_OK, button->Init(host.Unknown()));
    ASSERT_EQ(S_OK, button->Activate(8, site.Unknown(), 0));
    ASSERT_TRUE(PumpUntil([&] { return IsVisible(window); }, 5000));
    EXPECT_GT(TimerMessagesFor(kTick + 200), 0);  // a tick has seen the window up
    const size_t pushes = host.pushes().size();

    EXPECT_EQ(0u, button->Release());  // no Close
    zum_registry::SetText("0");
    enhancer.Close(window);
    EXPECT_EQ(0, TimerMessagesFor(2 * kTick + 200));
    EXPECT_EQ(pushes, host.pushes().size());
    EXPECT_TRUE(host.resets().empty());

    plugin.reset();  // FreeLibrary
    EXPECT_EQ(0, TimerMessagesFor(2 * kTick + 200));  // nothing left to call into the gone code
    EXPECT_EQ(0, host.extraRefs());
    EXPECT_EQ(0, site.extraRefs());
    EXPECT_TRUE(DeleteReceivedBitmaps(host));
    zum_registry::Remove();
}

}  // namespace
