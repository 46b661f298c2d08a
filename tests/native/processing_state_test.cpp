// The processing state read from the stand-in registry, and the image it selects.
#include "common/fake_host.h"
#include "common/registry_cases.h"
#include "native_fixture.h"

namespace {

const char kSubkey[] = "SOFTWARE\\ZUM\\8\\12\\LASTUSED_ZUMP\\byAll";

void Store(const RegistryCase& c) {
    if (c.kind == ValueKind::KeyWithoutDefault) standin::CreateKey(kSubkey);
    if (c.kind == ValueKind::Value)
        standin::SetDefaultValue(kSubkey, static_cast<DWORD>(c.type),
                                 std::vector<BYTE>(c.data.begin(), c.data.end()));
}

using ProcessingStateNative = NativeTest;

TEST_F(ProcessingStateNative, ValueTable) {
    size_t count;
    const RegistryCase* cases = RegistryCases(&count);
    for (size_t i = 0; i < count; ++i) {
        SCOPED_TRACE(cases[i].name);
        SetUp();
        Store(cases[i]);
        int on = -1;
        EXPECT_EQ(0, ReadProcessingState(&on));
        EXPECT_EQ(cases[i].expectOn, on);
        EXPECT_EQ(0, standin::OpenKeys());
        if (cases[i].kind != ValueKind::NoKey) EXPECT_EQ(1, standin::Calls().regClose);
    }
}

TEST_F(ProcessingStateNative, ReadsTheEnhancersKeyForQueryOnly) {
    standin::SetDefaultText(kSubkey, "0");
    int on = -1;
    ASSERT_EQ(0, ReadProcessingState(&on));
    EXPECT_EQ(kSubkey, standin::LastOpenedKey());  // the stand-in refuses other access rights
    EXPECT_EQ(1, on);
}

TEST_F(ProcessingStateNative, FailingCloseReadsAsOffWithStatusOne) {
    standin::SetDefaultText(kSubkey, "0");
    standin::FailRegCloseKey(true);
    int on = -1;
    EXPECT_EQ(1, ReadProcessingState(&on));
    EXPECT_EQ(0, on);

    int found = -1;
    char buffer[128];
    DWORD length = 99;
    EXPECT_EQ(1, ReadRegistryDefault(HKEY_CURRENT_USER, kSubkey, &found, buffer, sizeof buffer,
                                     &length));
    EXPECT_EQ(0, found);
    EXPECT_EQ(0u, length);

    // A value that is absent anyway stays absent, however the close goes.
    standin::CreateKey(kSubkey);
    EXPECT_EQ(0, ReadRegistryDefault(HKEY_CURRENT_USER, kSubkey, &found, buffer, sizeof buffer,
                                     &length));
    EXPECT_EQ(0, found);
    EXPECT_EQ(0, standin::OpenKeys());
}

TEST_F(ProcessingStateNative, ImageSlotsFollowTheState) {
    IToolButton* button = CreateButton();
    IToolButtonImage* image = nullptr;
    ASSERT_EQ(S_OK, button->QueryInterface(IID_IToolButtonImage, reinterpret_cast<void**>(&image)));
    EXPECT_EQ(nullptr, button->GetBitmap());  // nothing to load from before Init
    EXPECT_EQ(nullptr, image->GetBitmapEx(0));
    EXPECT_EQ(0, image->GetExtra());

    struct Case {
        const char* value;
        int resource;
    };
    for (Case c : {Case{"0", 102}, Case{"1", 104}}) {
        SCOPED_TRACE(c.value);
        standin::SetDefaultText(kSubkey, c.value);
        button->Init(nullptr);
        HBITMAP first = button->GetBitmap();
        HBITMAP second = button->GetBitmap();
        HBITMAP third = image->GetBitmapEx(12345);
        EXPECT_NE(first, second);  // a new handle for every request
        EXPECT_NE(second, third);
        for (HBITMAP bitmap : {first, second, third}) {
            EXPECT_EQ(c.resource, standin::ResourceOf(bitmap));
            standin::DeleteBitmap(bitmap);
        }
        EXPECT_EQ(0, image->GetExtra());
        button->Close();
    }
    EXPECT_EQ(0, standin::LiveBitmaps());
    image->Release();
    EXPECT_EQ(0u, button->Release());
}

}  // namespace
