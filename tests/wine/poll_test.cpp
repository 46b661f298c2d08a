// The one-second poll in real time: a thread timer on this thread, dispatched by the pump,
// against the stand-in enhancer's window and the real registry. Each scenario pumps only as
// long as it needs; timings are ranges, never exact tick counts.
#include <gtest/gtest.h>

#include "common/fake_host.h"
#include "wine_harness.h"

namespace {

using Call = FakeHost::Call;
const DWORD kTick = 1000;
const DWORD kSeenByATick = kTick + 200;    // long enough for at least one tick to pass
const DWORD kWithinATick = kTick + 500;    // a reaction due at the next tick, with slack

class PollTest : public EnhancerButtonTest {
protected:
    // Presses the button and waits until the enhancer has shown the window and a tick saw it.
    void ActivateAndSee(HWND window, int id) {
        ASSERT_EQ(S_OK, button->Activate(id, site.Unknown(), 0));
        ASSERT_TRUE(PumpUntil([&] { return IsVisible(window); }, 5000));
        PumpFor(kSeenByATick);
    }
    // Milliseconds until the host has had `count` resets, or -1 after `timeout`.
    long WaitForResets(size_t count, DWORD timeout) {
        DWORD start = GetTickCount();
        if (!PumpUntil([&] { return host.resets().size() >= count; }, timeout)) return -1;
        return static_cast<long>(GetTickCount() - start);
    }
};

TEST_F(PollTest, InitPushesTheCurrentImageAndEachFlipPushesOnce) {
    ASSERT_EQ(S_OK, button->Init(host.Unknown()));
    ASSERT_EQ(1u, host.pushes().size());  // before Init returned
    EXPECT_EQ(0, LampOf(host.pushes()[0].bitmap));
    EXPECT_EQ(button, host.pushes()[0].button);

    zum_registry::SetText("0");
    ASSERT_TRUE(PumpUntil([&] { return host.pushes().size() == 2; }, kWithinATick));
    EXPECT_EQ(1, LampOf(host.pushes()[1].bitmap));
    EXPECT_EQ(button, host.pushes()[1].button);
    PumpFor(2 * kTick + 200);  // unchanged ticks tell the host nothing
    EXPECT_EQ(2u, host.pushes().size());
    EXPECT_EQ(0, host.queries(Call::QuerySite));
}

TEST_F(PollTest, TheEnhancerHidingOrClosingItsWindowResetsOnce) {
    HWND window = enhancer.Create();
    ASSERT_EQ(S_OK, button->Init(host.Unknown()));
    struct Case {
        const char* name;
        void (EnhancerProcess::*putAway)(HWND);
    };
    for (Case c : {Case{"hidden", &EnhancerProcess::Hide}, Case{"closed", &EnhancerProcess::Close}}) {
        SCOPED_TRACE(c.name);
        size_t before = host.resets().size();
        ActivateAndSee(window, 21);
        EXPECT_EQ(before, host.resets().size());
        (enhancer.*c.putAway)(window);
        long after = WaitForResets(before + 1, 3000);
        EXPECT_GE(after, 0);
        EXPECT_LE(after, static_cast<long>(kWithinATick));
        PumpFor(kTick + 300);
        ASSERT_EQ(before + 1, host.resets().size());  // and no second one
        EXPECT_EQ(21, host.resets().back());
    }
}

TEST_F(PollTest, NoResetWithoutAnIdOrWithoutAHostSite) {
    HWND window = enhancer.Create();
    ASSERT_EQ(S_OK, button->Init(host.Unknown()));
    ActivateAndSee(window, -1);
    enhancer.Hide(window);
    PumpFor(kTick + 300);
    EXPECT_TRUE(host.resets().empty());
    EXPECT_EQ(0, host.queries(Call::QuerySite));

    FakeHost mute(false, true);  // a host that cannot be reset is asked on every tick
    ASSERT_EQ(S_OK, button->Init(mute.Unknown()));
    ActivateAndSee(window, 4);
    enhancer.Hide(window);
    PumpFor(2 * kTick + 300);
    EXPECT_TRUE(mute.resets().empty());
    EXPECT_GE(mute.queries(Call::QuerySite), 2);
    button->Close();
    DeleteReceivedBitmaps(mute);
    EXPECT_EQ(0, mute.extraRefs());
}

TEST_F(PollTest, ShownBeforeTheWindowExistedThenCreatedShownAndHidden) {
    ASSERT_EQ(S_OK, button->Init(host.Unknown()));
    ASSERT_EQ(S_OK, button->Activate(6, site.Unknown(), 0));
    PumpFor(kSeenByATick);
    HWND window = enhancer.Create();
    enhancer.Show(window);
    PumpFor(kSeenByATick);
    EXPECT_TRUE(host.resets().empty());
    enhancer.Hide(window);
    EXPECT_GE(WaitForResets(1, 3000), 0);
    EXPECT_EQ(std::vector<int>{6}, host.resets());
}

TEST_F(PollTest, ASlowRestoreIsNotTakenForAHideOnAnyShow) {
    HWND window = enhancer.Create();
    ASSERT_EQ(S_OK, button->Init(host.Unknown()));
    ActivateAndSee(window, 8);
    enhancer.Hide(window);
    ASSERT_GE(WaitForResets(1, 3000), 0);

    // The watcher has been armed before; the next show must still wait for the window.
    enhancer.SetRestoreDelay(2500, window);
    ASSERT_EQ(S_OK, button->Activate(9, site.Unknown(), 0));
    ASSERT_TRUE(PumpUntil([&] { return IsVisible(window); }, 5000));
    EXPECT_EQ(1u, host.resets().size());  // nothing while it was coming up
    PumpFor(kSeenByATick);
    enhancer.Hide(window);
    ASSERT_GE(WaitForResets(2, 3000), 0);
    EXPECT_EQ((std::vector<int>{8, 9}), host.resets());
}

TEST_F(PollTest, OneTimerAfterASecondInitAndNothingAfterClose) {
    FakeHost mute(false, true);  // its site queries count the ticks while a reset is due
    HWND window = enhancer.Create();
    ASSERT_EQ(S_OK, button->Init(mute.Unknown()));
    ASSERT_EQ(S_OK, button->Init(mute.Unknown()));
    ActivateAndSee(window, 3);
    enhancer.Hide(window);
    PumpFor(200);
    int before = mute.queries(Call::QuerySite);
    PumpFor(3 * kTick);
    int ticks = mute.queries(Call::QuerySite) - before;
    EXPECT_GE(ticks, 2);
    EXPECT_LE(ticks, 4);  // two timers would give about six

    ASSERT_EQ(S_OK, button->Close());
    size_t pushes = mute.pushes().size();
    int queries = mute.queries(Call::QuerySite);
    zum_registry::SetText("0");
    PumpFor(2 * kTick + 300);
    EXPECT_EQ(pushes, mute.pushes().size());
    EXPECT_EQ(queries, mute.queries(Call::QuerySite));
    DeleteReceivedBitmaps(mute);
    EXPECT_EQ(0, mute.extraRefs());
}

// The enhancer's thread stops answering for a while, as any program's can: the host's calls
// into the button must not wait for it, and what the button asked for is done once it answers.
const UINT kFreezeMs = 2500;
const double kCallBoundMs = 250;  // against a freeze ten times as long

TEST_F(PollTest, AFrozenEnhancerDoesNotHoldUpDeactivateAndIsHiddenOnceItAnswers) {
    HWND window = enhancer.Create();
    ASSERT_EQ(S_OK, button->Init(host.Unknown()));
    ActivateAndSee(window, 31);

    enhancer.Freeze(kFreezeMs);
    double start = NowMs();
    ASSERT_EQ(S_OK, button->Deactivate());
    EXPECT_LT(NowMs() - start, kCallBoundMs);
    EXPECT_TRUE(IsVisible(window));  // the enhancer has not got to it yet

    ASSERT_TRUE(PumpUntil([&] { return !IsVisible(window); }, kFreezeMs + 2000));
    PumpFor(kTick + 300);
    EXPECT_TRUE(host.resets().empty());  // the button itself put the window away
    EXPECT_EQ(FALSE, button->IsActive());
}

TEST_F(PollTest, AFrozenEnhancerDoesNotHoldUpActivateOrTicksAndIsRaisedOnceItAnswers) {
    HWND other = enhancer.Create(kUnrelatedWindow);
    HWND window = enhancer.Create();
    ASSERT_EQ(S_OK, button->Init(host.Unknown()));

    enhancer.Freeze(kFreezeMs);
    double start = NowMs();
    ASSERT_EQ(S_OK, button->Activate(32, site.Unknown(), 0));
    EXPECT_LT(NowMs() - start, kCallBoundMs);
    double longestTick = 0;
    PumpFor(kSeenByATick, &longestTick);  // at least one tick, watching the frozen window
    EXPECT_LT(longestTick, kCallBoundMs);
    EXPECT_FALSE(IsVisible(window));  // still frozen

    ASSERT_TRUE(PumpUntil([&] { return IsVisible(window); }, kFreezeMs + 2000));
    EXPECT_EQ(1, enhancer.RestoresSeen(window));
    EXPECT_TRUE(IsAbove(window, other));
    PumpFor(kSeenByATick);
    EXPECT_TRUE(host.resets().empty());
    enhancer.Hide(window);
    EXPECT_GE(WaitForResets(1, 3000), 0);
    PumpFor(kTick + 300);
    EXPECT_EQ(std::vector<int>{32}, host.resets());
}

}  // namespace
