// The button object where Windows can't produce the case on demand: allocation failure,
// heap accounting, and the site it holds.
#include "common/fake_host.h"
#include "native_fixture.h"

namespace {

using ButtonNative = NativeTest;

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

}  // namespace
