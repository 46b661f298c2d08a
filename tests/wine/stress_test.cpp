// The button under pressure on real Win32: reference counting from many threads, and hosts
// that call back into the button from inside their own callbacks or call out of order.
#include <gtest/gtest.h>

#include <algorithm>

#include "common/fake_host.h"
#include "wine_harness.h"

namespace {

// Whether `block` is an allocated block of the process heap.
bool HeapBlockBusy(const void* block) {
    HANDLE heap = GetProcessHeap();
    bool busy = false;
    HeapLock(heap);
    PROCESS_HEAP_ENTRY entry = {};
    while (HeapWalk(heap, &entry)) {
        if (entry.lpData == block && (entry.wFlags & PROCESS_HEAP_ENTRY_BUSY)) busy = true;
    }
    HeapUnlock(heap);
    return busy;
}

struct Hammer {
    IToolButton* button;
    HANDLE start;
    LONG lowestSeen;
};

DWORD WINAPI AddRefReleasePairs(void* argument) {
    auto* hammer = static_cast<Hammer*>(argument);
    WaitForSingleObject(hammer->start, INFINITE);
    for (int i = 0; i < 100000; ++i) {
        ULONG up = hammer->button->AddRef();
        ULONG down = hammer->button->Release();
        if (static_cast<LONG>(up) < 2 || static_cast<LONG>(down) < 1)
            InterlockedExchange(&hammer->lowestSeen, 0);  // the object was at risk
    }
    return 0;
}

TEST(Threads, EightThreadsOfAddRefReleasePairsLeaveTheCountAndFreeOnce) {
    PluginModule plugin;
    IToolButton* button = plugin.CreateButton();
    ASSERT_NE(nullptr, button);
    FakeHost site(true, false);
    ASSERT_EQ(S_OK, button->Activate(1, site.Unknown(), 0));  // no enhancer: only the site is kept
    ASSERT_EQ(1, site.extraRefs());

    Hammer hammer = {button, CreateEventA(NULL, TRUE, FALSE, NULL), 1};
    HANDLE threads[8];
    for (HANDLE& thread : threads) {
        thread = CreateThread(NULL, 0, AddRefReleasePairs, &hammer, 0, NULL);
        ASSERT_NE(nullptr, thread);
    }
    SetEvent(hammer.start);
    ASSERT_EQ(WAIT_OBJECT_0, WaitForMultipleObjects(8, threads, TRUE, 60000));
    for (HANDLE thread : threads) CloseHandle(thread);
    CloseHandle(hammer.start);

    EXPECT_EQ(1, hammer.lowestSeen);
    EXPECT_EQ(2u, button->AddRef());
    EXPECT_EQ(1u, button->Release());
    EXPECT_EQ(1, site.extraRefs());
    ASSERT_TRUE(HeapBlockBusy(button));
    EXPECT_EQ(0u, button->Release());
    EXPECT_FALSE(HeapBlockBusy(button));  // freed...
    EXPECT_EQ(0, site.extraRefs());        // ...and the site let go, exactly once
    EXPECT_TRUE(HeapValidate(GetProcessHeap(), 0, NULL));
}

class HostileHostTest : public PluginButtonTest {
protected:
    void SetUp() override {
        PluginButtonTest::SetUp();
        zum_registry::SetText("0");
        ASSERT_TRUE(enhancer.started());
    }
    // Everything a host might ask of the button while it is in one of the host's callbacks.
    void CallBack() {
        ++callbacks;
        HBITMAP bitmap = button->GetBitmap();
        EXPECT_NE(nullptr, bitmap);
        DeleteObject(bitmap);
        char text[32];
        EXPECT_EQ(S_OK, button->GetText(text, sizeof text));
        EXPECT_STREQ("ZUM Audio Enhancement", text);
        BOOL active = button->IsActive();
        EXPECT_TRUE(active == TRUE || active == FALSE);
        EXPECT_GE(button->AddRef(), 2u);
        EXPECT_GE(button->Release(), 1u);
        IToolButtonImage* image = nullptr;
        EXPECT_EQ(S_OK, button->QueryInterface(IID_IToolButtonImage, reinterpret_cast<void**>(&image)));
        if (image != nullptr) image->Release();
    }

    EnhancerProcess enhancer;
    int callbacks = 0;
};

TEST_F(HostileHostTest, CallsBackFromInsideItsCallbacksAndOutOfOrder) {
    HWND window = enhancer.Create();
    FakeHost host(true, true), site(true, false);
    host.onSetBitmap = [&] { CallBack(); };
    host.onReset = [&] { CallBack(); };

    EXPECT_EQ(S_OK, button->Close());       // Close before any Init
    EXPECT_EQ(S_OK, button->Deactivate());  // Deactivate before any Activate
    EXPECT_FALSE(IsVisible(window));
    EXPECT_EQ(S_OK, button->Init(host.Unknown()));
    EXPECT_EQ(S_OK, button->Init(host.Unknown()));  // Init twice
    EXPECT_EQ(2u, host.pushes().size());

    ASSERT_EQ(S_OK, button->Activate(12, site.Unknown(), 0));
    ASSERT_TRUE(PumpUntil([&] { return IsVisible(window); }, 5000));
    zum_registry::SetText("1");
    ASSERT_TRUE(PumpUntil([&] { return host.pushes().size() == 3; }, 2500));
    enhancer.Hide(window);
    ASSERT_TRUE(PumpUntil([&] { return host.resets().size() == 1; }, 2500));
    PumpFor(1200);

    EXPECT_EQ(std::vector<int>{12}, host.resets());
    EXPECT_EQ(3u, host.pushes().size());
    EXPECT_EQ(4, callbacks);  // three pushes and one reset, each calling back
    EXPECT_EQ(S_OK, button->Close());
    EXPECT_EQ(S_OK, button->Close());
    EXPECT_EQ(0, host.extraRefs());
    EXPECT_EQ(1, site.extraRefs());
    EXPECT_EQ(0u, button->Release());
    button = nullptr;
    EXPECT_EQ(0, site.extraRefs());
    EXPECT_TRUE(DeleteReceivedBitmaps(host));
}

// A site whose own Release presses the button again, while the button is being freed: the
// site is released as often as it was taken, never more, and the press's site is let go too.
TEST_F(HostileHostTest, ASiteThatPressesFromItsOwnReleaseIsReleasedOnceForEachReference) {
    HWND window = enhancer.Create();
    FakeHost site(true, false);
    ASSERT_EQ(S_OK, button->Activate(14, site.Unknown(), 0));
    IToolButton* going = button;
    button = nullptr;  // released here, not by the fixture
    LONG lowest = site.extraRefs();
    int releases = 0;
    site.onRelease = [&] {
        lowest = std::min(lowest, site.extraRefs());
        if (releases++ == 0) going->Activate(15, site.Unknown(), 0);
    };
    EXPECT_EQ(0u, going->Release());
    EXPECT_EQ(2, releases);  // one for each Activate's reference
    EXPECT_GE(lowest, 0);    // and never more often than taken
    EXPECT_EQ(0, site.extraRefs());
    EXPECT_FALSE(HeapBlockBusy(going));
    EXPECT_TRUE(HeapValidate(GetProcessHeap(), 0, NULL));
    PumpFor(300);  // the press's restore, posted by a button already gone, does no harm
    EXPECT_TRUE(IsVisible(window));
}

}  // namespace
