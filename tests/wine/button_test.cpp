// The button as a host meets it on real Win32: the export, counts, interface queries, the
// text, activation with the host's sites, and the enhancer window in another process.
#include <gtest/gtest.h>

#include <string.h>

#include <vector>

#include "common/fake_host.h"
#include "wine_harness.h"

namespace {

class ButtonTest : public PluginButtonTest {
protected:
    // The count, read without changing it.
    ULONG Count(IUnknown* object) {
        object->AddRef();
        return object->Release();
    }
    IToolButtonImage* ImagePointer() {
        IToolButtonImage* image = nullptr;
        EXPECT_EQ(S_OK, button->QueryInterface(IID_IToolButtonImage, reinterpret_cast<void**>(&image)));
        return image;
    }
};

TEST(Export, ByNameAndByOrdinalOneAreTheSameFunction) {
    PluginModule plugin;
    ASSERT_NE(nullptr, plugin.module());
    FARPROC byName = GetProcAddress(plugin.module(), "KVCreateInstance");
    FARPROC byOrdinal = GetProcAddress(plugin.module(), MAKEINTRESOURCEA(1));
    EXPECT_NE(nullptr, byName);
    EXPECT_EQ(byName, byOrdinal);
    EXPECT_EQ(nullptr, GetProcAddress(plugin.module(), MAKEINTRESOURCEA(2)));
    EXPECT_EQ(E_POINTER, plugin.factory()(nullptr));
}

TEST_F(ButtonTest, CountsFromOneAndFreesAtZero) {
    EXPECT_EQ(2u, button->AddRef());
    EXPECT_EQ(1u, button->Release());
    EXPECT_EQ(2u, button->AddRef());
    EXPECT_EQ(1u, button->Release());
    EXPECT_EQ(0u, button->Release());
    button = nullptr;
}

TEST_F(ButtonTest, QueriesKeepOneIdentityAndOneCount) {
    IToolButtonImage* image = ImagePointer();
    ASSERT_NE(nullptr, image);
    EXPECT_NE(static_cast<void*>(image), static_cast<void*>(button));
    EXPECT_EQ(2u, Count(button));

    struct Case {
        IUnknown* from;
        const IID* iid;
        void* expected;
    };
    const Case cases[] = {
        {button, &IID_IUnknown, button},        {button, &IID_IToolButton, button},
        {button, &IID_IToolButtonImage, image}, {image, &IID_IUnknown, button},
        {image, &IID_IToolButton, button},      {image, &IID_IToolButtonImage, image},
    };
    for (const Case& c : cases) {
        void* out = nullptr;
        ASSERT_EQ(S_OK, c.from->QueryInterface(*c.iid, &out));
        EXPECT_EQ(c.expected, out);
        EXPECT_EQ(3u, Count(button));
        EXPECT_EQ(3u, Count(image));  // both pointers share one count
        static_cast<IUnknown*>(out)->Release();
    }
    EXPECT_EQ(1u, image->Release());
}

TEST_F(ButtonTest, EveryOtherIidIsRefusedWithANullPointerAndNoCount) {
    IToolButtonImage* image = ImagePointer();
    ASSERT_NE(nullptr, image);
    std::vector<IID> refused = {IID_IButtonSite, IID_IButtonImageHost, IID_IClassFactory,
                                IID_IDispatch, GUID_NULL};
    for (const IID* valid : {&IID_IUnknown, &IID_IToolButton, &IID_IToolButtonImage}) {
        for (int bit = 0; bit < 128; ++bit) {
            IID flipped = *valid;
            reinterpret_cast<BYTE*>(&flipped)[bit / 8] ^= static_cast<BYTE>(1 << (bit % 8));
            refused.push_back(flipped);
        }
    }
    for (IUnknown* from : {static_cast<IUnknown*>(button), static_cast<IUnknown*>(image)}) {
        for (size_t i = 0; i < refused.size(); ++i) {
            SCOPED_TRACE(i);
            void* out = reinterpret_cast<void*>(0x1);
            EXPECT_EQ(E_NOINTERFACE, from->QueryInterface(refused[i], &out));
            EXPECT_EQ(nullptr, out);
        }
    }
    EXPECT_EQ(2u, Count(button));
    EXPECT_EQ(E_POINTER, button->QueryInterface(IID_IToolButton, nullptr));
    EXPECT_EQ(E_POINTER, image->QueryInterface(IID_IToolButton, nullptr));
    EXPECT_EQ(2u, Count(button));
    EXPECT_EQ(1u, image->Release());
}

TEST_F(ButtonTest, TextIsTruncatedToTheBufferAndAlwaysTerminated) {
    struct Case {
        int size;
        const char* expected;  // null: the buffer is left untouched
    };
    const Case cases[] = {
        {0, nullptr},
        {-5, nullptr},
        {1, ""},
        {10, "ZUM Audio"},
        {21, "ZUM Audio Enhancemen"},
        {22, "ZUM Audio Enhancement"},
        {200, "ZUM Audio Enhancement"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        char buffer[256];
        memset(buffer, '#', sizeof buffer);
        EXPECT_EQ(S_OK, button->GetText(buffer, c.size));
        if (c.expected == nullptr) {
            EXPECT_EQ('#', buffer[0]);
            continue;
        }
        EXPECT_STREQ(c.expected, buffer);
        EXPECT_EQ('#', buffer[strlen(c.expected) + 1]);  // nothing written past the NUL
    }
    EXPECT_EQ(S_OK, button->GetText(nullptr, 100));
}

TEST_F(ButtonTest, ActivationHoldsTheSiteItWasGivenAndNoOther) {
    FakeHost answering(true, false), refusing(false, true), later(true, false);
    ASSERT_EQ(S_OK, button->Activate(5, answering.Unknown(), 0));
    EXPECT_EQ(1, answering.extraRefs());

    LONG heldAtNextQuery = -99;
    refusing.onQuery = [&](REFIID) { heldAtNextQuery = answering.extraRefs(); };
    ASSERT_EQ(S_OK, button->Activate(6, refusing.Unknown(), 0));
    EXPECT_EQ(0, heldAtNextQuery);  // the kept site went before the next query
    EXPECT_EQ(0, answering.extraRefs());
    EXPECT_EQ(0, refusing.extraRefs());

    ASSERT_EQ(S_OK, button->Activate(7, later.Unknown(), 0));
    ASSERT_EQ(S_OK, button->Activate(8, nullptr, 0));
    EXPECT_EQ(0, later.extraRefs());

    ASSERT_EQ(S_OK, button->Activate(9, later.Unknown(), 0));
    EXPECT_EQ(S_OK, button->Deactivate());
    EXPECT_EQ(1, later.extraRefs());  // deactivation keeps it
    EXPECT_EQ(0u, button->Release());
    button = nullptr;
    EXPECT_EQ(0, later.extraRefs());  // the last release let it go, once
    EXPECT_EQ(0, answering.extraRefs());
}

class EnhancerWindowTest : public ButtonTest {
protected:
    void SetUp() override {
        ButtonTest::SetUp();
        ASSERT_TRUE(enhancer.started());
    }
    EnhancerProcess enhancer;
    FakeHost site{true, false};
};

TEST_F(EnhancerWindowTest, ActivateRestoresAndRaisesDeactivateHides) {
    HWND other = enhancer.Create(kUnrelatedWindow);
    HWND window = enhancer.Create();
    ASSERT_FALSE(IsVisible(window));
    EXPECT_EQ(FALSE, button->IsActive());

    ASSERT_EQ(S_OK, button->Activate(3, site.Unknown(), 0));
    ASSERT_TRUE(PumpUntil([&] { return IsVisible(window); }, 5000));
    EXPECT_EQ(1, enhancer.RestoresSeen(window));
    EXPECT_EQ(TRUE, button->IsActive());
    EXPECT_TRUE(IsAbove(window, other));

    EXPECT_EQ(S_OK, button->Deactivate());
    EXPECT_FALSE(IsVisible(window));  // hidden at once
    EXPECT_EQ(FALSE, button->IsActive());

    // Showing a window that is already up sends nothing.
    enhancer.Show(window);
    ASSERT_EQ(S_OK, button->Activate(4, site.Unknown(), 0));
    PumpFor(200);
    EXPECT_EQ(1, enhancer.RestoresSeen(window));
}

TEST_F(EnhancerWindowTest, IsActiveFollowsTheWindowWhoeverShowsIt) {
    HWND window = enhancer.Create();
    enhancer.Show(window);
    EXPECT_EQ(TRUE, button->IsActive());
    enhancer.Close(window);
    EXPECT_EQ(FALSE, button->IsActive());
    enhancer.Show(window);
    EXPECT_EQ(TRUE, button->IsActive());
    enhancer.Destroy(window);
    EXPECT_EQ(FALSE, button->IsActive());
    HWND again = enhancer.Create();
    enhancer.Show(again);
    EXPECT_EQ(TRUE, button->IsActive());
    enhancer.Minimize(again);  // still visible, but not up for the user
    ASSERT_TRUE(IsVisible(again));
    EXPECT_EQ(FALSE, button->IsActive());
}

TEST_F(EnhancerWindowTest, LookAlikesAreLeftAlone) {
    HWND wrongTitle = enhancer.Create(kWrongTitle);
    HWND wrongClass = enhancer.Create(kWrongClass);
    ASSERT_EQ(S_OK, button->Activate(3, site.Unknown(), 0));
    PumpFor(300);
    EXPECT_FALSE(IsVisible(wrongTitle));
    EXPECT_FALSE(IsVisible(wrongClass));
    EXPECT_EQ(0, enhancer.RestoresSeen(wrongTitle));
    EXPECT_EQ(0, enhancer.RestoresSeen(wrongClass));
    enhancer.Show(wrongTitle);
    enhancer.Show(wrongClass);
    EXPECT_EQ(FALSE, button->IsActive());
    EXPECT_EQ(S_OK, button->Deactivate());
    EXPECT_TRUE(IsVisible(wrongTitle));
    EXPECT_TRUE(IsVisible(wrongClass));
}

TEST_F(EnhancerWindowTest, ARefusingSiteLeavesTheWindowAlone) {
    HWND window = enhancer.Create();
    FakeHost refusing(false, false);
    ASSERT_EQ(S_OK, button->Activate(3, refusing.Unknown(), 0));
    ASSERT_EQ(S_OK, button->Activate(4, nullptr, 0));
    PumpFor(300);
    EXPECT_FALSE(IsVisible(window));
    EXPECT_EQ(0, enhancer.RestoresSeen(window));
}

}  // namespace
