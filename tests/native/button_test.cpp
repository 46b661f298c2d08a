// The button object where Windows can't produce the case on demand: allocation failure,
// heap accounting, and the site it holds.
#include "common/fake_host.h"
#include "native_fixture.h"

namespace {

using ButtonNative = NativeTest;
const char kSubkey[] = "SOFTWARE\\ZUM\\8\\12\\LASTUSED_ZUMP\\byAll";

void DeleteReceivedBitmaps(FakeHost& host) {
    for (const FakeHost::Push& push : host.pushes()) standin::DeleteBitmap(push.bitmap);
    host.clearRecords();
}

TEST_F(ButtonNative, OnlyProcessAttachSeedsTheGuardAndRecordsTheModule) {
    EXPECT_EQ(1, standin::Calls().seedStackGuard);  // the fixture's attach
    EXPECT_EQ(standin::kModule, moduleState.moduleInstance);
    const HINSTANCE other = reinterpret_cast<HINSTANCE>(static_cast<uintptr_t>(0x500000));
    for (DWORD reason : {DLL_THREAD_ATTACH, DLL_THREAD_DETACH, DLL_PROCESS_DETACH}) {
        SCOPED_TRACE(reason);
        EXPECT_EQ(TRUE, DllMain(other, reason, nullptr));
    }
    EXPECT_EQ(1, standin::Calls().seedStackGuard);
    EXPECT_EQ(standin::kModule, moduleState.moduleInstance);
}

TEST_F(ButtonNative, LastReleaseFreesTheObjectAndItsSite) {
    IToolButton* button = CreateButton();
    EXPECT_EQ(1, standin::LiveHeapBlocks());
    FakeHost site(true, false);
    button->Activate(7, site.Unknown(), 0);
    EXPECT_EQ(1, site.extraRefs());
    EXPECT_EQ(2u, button->AddRef());
    EXPECT_EQ(1u, button->Release());
    EXPECT_EQ(1, site.extraRefs());
    EXPECT_EQ(0u, button->Release());
    EXPECT_EQ(0, site.extraRefs());
    EXPECT_EQ(0, standin::LiveHeapBlocks());
}

TEST_F(ButtonNative, AllocationFailureGivesOutOfMemoryAndANullPointer) {
    standin::FailNextHeapAlloc();
    IUnknown* out = reinterpret_cast<IUnknown*>(0x1);
    EXPECT_EQ(E_OUTOFMEMORY, KVCreateInstance(&out));
    EXPECT_EQ(nullptr, out);
    EXPECT_EQ(0, standin::LiveHeapBlocks());
}

TEST_F(ButtonNative, NullOutPointersAreRefusedWithoutSideEffects) {
    EXPECT_EQ(E_POINTER, KVCreateInstance(nullptr));
    EXPECT_EQ(0, standin::Calls().heapAlloc);
    IToolButton* button = CreateButton();
    EXPECT_EQ(E_POINTER, button->QueryInterface(IID_IToolButton, nullptr));
    EXPECT_EQ(0u, button->Release());
}

TEST_F(ButtonNative, RefusedActivationTouchesNoWindowAndKeepsTheId) {
    IToolButton* button = CreateButton();
    AddEnhancer(false);
    FakeHost answering(true, false), refusing(false, false);
    button->Activate(3, answering.Unknown(), 0);
    standin::DeliverPosted();
    int lookupsBefore = standin::Calls().findWindow;

    button->Activate(9, refusing.Unknown(), 0);
    button->Activate(11, nullptr, 0);
    EXPECT_EQ(lookupsBefore, standin::Calls().findWindow);
    EXPECT_EQ(3, moduleState.buttonId);
    EXPECT_EQ(0, answering.extraRefs());  // released by the next activation
    EXPECT_EQ(0, refusing.extraRefs());
    EXPECT_EQ(0u, button->Release());
}

TEST_F(ButtonNative, HeldSiteIsReleasedBeforeTheNextQuery) {
    IToolButton* button = CreateButton();
    FakeHost first(true, false), second(true, false);
    button->Activate(1, first.Unknown(), 0);
    LONG firstRefsAtSecondQuery = -99;
    second.onQuery = [&](REFIID) { firstRefsAtSecondQuery = first.extraRefs(); };
    button->Activate(2, second.Unknown(), 0);
    EXPECT_EQ(0, firstRefsAtSecondQuery);
    EXPECT_EQ(1, second.extraRefs());
    button->Deactivate();  // leaves the held site alone
    EXPECT_EQ(1, second.extraRefs());
    EXPECT_EQ(0u, button->Release());
    EXPECT_EQ(0, second.extraRefs());
    EXPECT_EQ(0, first.extraRefs());
}

// A host that forgets Close: the last Release ends the poll the button started, and nothing
// afterwards names the freed button or calls the host.
TEST_F(ButtonNative, TheLastReleaseWithoutCloseEndsThePoll) {
    FakeHost host(true, true), site(true, false);
    HWND window = AddEnhancer(false);
    IToolButton* button = CreateButton();
    button->Init(host.Unknown());
    button->Activate(4, site.Unknown(), 0);
    standin::DeliverPosted();
    standin::AdvanceClock(1000);  // the window is seen up: a hide would now be reset
    DeleteReceivedBitmaps(host);

    EXPECT_EQ(0u, button->Release());
    EXPECT_EQ(0, standin::ActiveTimers());
    EXPECT_EQ(nullptr, moduleState.host);
    EXPECT_EQ(nullptr, moduleState.buttonObject);
    EXPECT_EQ(0, site.extraRefs());
    standin::SetDefaultText(kSubkey, "0");
    standin::SetVisible(window, false);
    standin::AdvanceClock(5000);
    EXPECT_TRUE(host.calls().empty());
    EXPECT_EQ(0, standin::LiveHeapBlocks());
}

TEST_F(ButtonNative, TheLastReleaseOfAnotherButtonLeavesThePollAlone) {
    FakeHost host(false, true);
    IToolButton* polling = CreateButton();
    IToolButton* other = CreateButton();
    polling->Init(host.Unknown());
    EXPECT_EQ(0u, other->Release());
    EXPECT_EQ(1, standin::ActiveTimers());
    EXPECT_EQ(polling, moduleState.buttonObject);
    polling->Close();
    EXPECT_EQ(0u, polling->Release());
    DeleteReceivedBitmaps(host);
}

// A site whose own Release calls back into the button while the button is being destroyed.
TEST_F(ButtonNative, ASiteThatCallsBackFromItsReleaseFreesTheButtonOnce) {
    IToolButton* button = CreateButton();
    FakeHost site(true, false);
    button->Activate(2, site.Unknown(), 0);
    ULONG nestedUp = 0, nestedDown = 0;
    site.onRelease = [&] {
        nestedUp = button->AddRef();
        nestedDown = button->Release();
    };
    EXPECT_EQ(0u, button->Release());
    EXPECT_GE(nestedUp, 2u);  // the count stayed above zero while the object went
    EXPECT_GE(nestedDown, 1u);
    EXPECT_EQ(0, standin::LiveHeapBlocks());  // and it went once: ASan sees no second free
    EXPECT_EQ(0, site.extraRefs());
}

// The host calls back into the button from inside its own callbacks; what it asked for last
// is what holds afterwards, and nothing freed is touched (ASan watches).
TEST_F(ButtonNative, CallsFromInsideTheHostsCallbacks) {
    enum class Callback { SetBitmap, Reset };
    enum class Action { Close, Deactivate, Activate, LastRelease };
    for (Callback callback : {Callback::SetBitmap, Callback::Reset}) {
        for (Action action : {Action::Close, Action::Deactivate, Action::Activate, Action::LastRelease}) {
            SCOPED_TRACE(testing::Message() << "callback " << static_cast<int>(callback) << ", action "
                                            << static_cast<int>(action));
            SetUp();
            FakeHost host(true, true), site(true, false);
            HWND window = AddEnhancer(false);
            IToolButton* button = CreateButton();
            standin::SetDefaultText(kSubkey, "1");
            button->Init(host.Unknown());
            button->Activate(4, site.Unknown(), 0);
            standin::DeliverPosted();
            standin::AdvanceClock(1000);  // seen up
            bool freed = false;
            int calls = 0;
            auto act = [&] {
                if (calls++ > 0) return;
                switch (action) {
                case Action::Close: button->Close(); break;
                case Action::Deactivate: button->Deactivate(); break;
                case Action::Activate: button->Activate(9, site.Unknown(), 0); break;
                case Action::LastRelease:
                    button->Release();
                    freed = true;
                    break;
                }
            };
            if (callback == Callback::SetBitmap) {
                host.onSetBitmap = act;
                standin::SetDefaultText(kSubkey, "0");
            } else {
                host.onReset = act;
                standin::SetVisible(window, false);
            }
            standin::AdvanceClock(1000);
            ASSERT_EQ(1, calls);

            switch (action) {
            case Action::Close:
            case Action::LastRelease:
                EXPECT_EQ(0, standin::ActiveTimers());
                break;
            case Action::Deactivate:
                EXPECT_FALSE(IsWindowVisible(window));
                EXPECT_EQ(0, moduleState.shownByButton);
                break;
            case Action::Activate:
                EXPECT_EQ(9, moduleState.buttonId);
                // Inside the reset the window is hidden and the press shows it again; inside
                // the push it is up, and its watch goes on.
                EXPECT_EQ(1, moduleState.shownByButton);
                break;
            }
            size_t callsBefore = host.calls().size();
            standin::SetDefaultText(kSubkey, "1");
            standin::SetVisible(window, true);
            standin::AdvanceClock(1000);
            standin::SetVisible(window, false);
            standin::AdvanceClock(2000);
            if (action == Action::Close || action == Action::LastRelease)
                EXPECT_EQ(callsBefore, host.calls().size());  // no tick reached the host
            if (!freed) {
                button->Close();
                EXPECT_EQ(0u, button->Release());
            }
            EXPECT_EQ(0, standin::LiveHeapBlocks());
            EXPECT_EQ(0, host.extraRefs());
            EXPECT_EQ(0, site.extraRefs());
            DeleteReceivedBitmaps(host);
        }
    }
}

}  // namespace
