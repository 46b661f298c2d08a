// The button under pressure on real Win32: reference counting from many threads, and hosts
// that call back into the button from inside their own callbacks or call out of order.
#include <gtest/gtest.h>

#include <algorithm>

#include "common/fake_host.h"
#include "wine_harness.h"

namespace {

// Counts how often TORNEVAL.dll frees one block, in the module's own import of HeapFree,
// which the test swaps for its own while it runs: a judge by the frees asked for, not by how
// a heap lists its blocks (HeapWalk leaves out blocks a low-fragmentation heap groups).
class FreeCounter {
public:
    FreeCounter(HMODULE module, const void* block) : slot_(ImportSlot(module, "kernel32.dll", "HeapFree")) {
        block_ = block;
        frees_ = 0;
        if (slot_ == nullptr) return;
        real_ = reinterpret_cast<HeapFreeFunction>(Swap(reinterpret_cast<void*>(&CountingHeapFree)));
    }
    ~FreeCounter() {
        if (slot_ != nullptr) Swap(reinterpret_cast<void*>(real_));
    }
    FreeCounter(const FreeCounter&) = delete;
    FreeCounter& operator=(const FreeCounter&) = delete;
    bool hooked() const { return slot_ != nullptr; }
    LONG frees() const { return frees_; }

private:
    typedef BOOL(WINAPI* HeapFreeFunction)(HANDLE, DWORD, LPVOID);
    static BOOL WINAPI CountingHeapFree(HANDLE heap, DWORD flags, LPVOID block) {
        if (block == block_) InterlockedIncrement(&frees_);
        return real_(heap, flags, block);
    }
    // The import address table entry of `dll`'s `function` in the loaded `module`.
    static void** ImportSlot(HMODULE module, const char* dll, const char* function) {
        auto* base = reinterpret_cast<BYTE*>(module);
        auto* nt = reinterpret_cast<IMAGE_NT_HEADERS*>(base + reinterpret_cast<IMAGE_DOS_HEADER*>(base)->e_lfanew);
        const IMAGE_DATA_DIRECTORY& imports = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
        if (imports.VirtualAddress == 0) return nullptr;
        for (auto* entry = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress); entry->Name != 0;
             ++entry) {
            if (_stricmp(reinterpret_cast<char*>(base + entry->Name), dll) != 0) continue;
            auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(base + entry->OriginalFirstThunk);
            auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + entry->FirstThunk);
            for (; names->u1.AddressOfData != 0; ++names, ++slots) {
                if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
                auto* named = reinterpret_cast<IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
                if (strcmp(reinterpret_cast<char*>(named->Name), function) == 0)
                    return reinterpret_cast<void**>(&slots->u1.Function);
            }
        }
        return nullptr;
    }
    void* Swap(void* replacement) {
        DWORD was;
        VirtualProtect(slot_, sizeof *slot_, PAGE_READWRITE, &was);
        void* old = InterlockedExchangePointer(slot_, replacement);
        VirtualProtect(slot_, sizeof *slot_, was, &was);
        return old;
    }

    void** slot_;
    static const void* block_;
    static volatile LONG frees_;
    static HeapFreeFunction real_;
};
const void* FreeCounter::block_;
volatile LONG FreeCounter::frees_;
FreeCounter::HeapFreeFunction FreeCounter::real_;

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
    FreeCounter freed(plugin.module(), button);
    ASSERT_TRUE(freed.hooked());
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
    EXPECT_EQ(0, freed.frees());
    EXPECT_EQ(0u, button->Release());
    EXPECT_EQ(1, freed.frees());     // freed once...
    EXPECT_EQ(0, site.extraRefs());  // ...and the site let go, exactly once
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
    FreeCounter freed(plugin.module(), going);
    ASSERT_TRUE(freed.hooked());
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
    EXPECT_EQ(1, freed.frees());
    EXPECT_TRUE(HeapValidate(GetProcessHeap(), 0, NULL));
    PumpFor(300);  // the press's restore, posted by a button already gone, does no harm
    EXPECT_TRUE(IsVisible(window));
}

}  // namespace
