// The lamp on real Win32: both bitmaps as loaded from the built DLL, pixel by pixel, and the
// state read from the real registry showing in the image the button hands over.
#include <gtest/gtest.h>

#include "common/fake_host.h"
#include "common/registry_cases.h"
#include "resources/resource_ids.h"
#include "wine_harness.h"

namespace {

const Rgb kStrip = {208, 207, 192};

struct Lamp {
    Rgb edge, top, bottom, right;
};
const Lamp kGreen = {{79, 120, 0}, {80, 255, 159}, {0, 255, 0}, {80, 207, 159}};
const Lamp kRed = {{127, 0, 0}, {255, 0, 0}, {207, 0, 0}, {207, 0, 0}};

bool InLamp(int row, int column) { return row >= 13 && column >= 2 && column <= 13; }

Rgb Expected(const Lamp& lamp, int row, int column) {
    if (!InLamp(row, column)) return kStrip;
    if (row == 13 || column == 2) return lamp.edge;
    if (column == 13) return lamp.right;
    return row == 14 ? lamp.top : lamp.bottom;
}

bool Dark(const Rgb& pixel) { return pixel.red + pixel.green + pixel.blue <= 3 * 64; }

TEST(Bitmaps, StripLampAndRuleArePixelExactAndOnlyTheLampDiffers) {
    PluginModule plugin;
    ASSERT_NE(nullptr, plugin.module());
    HBITMAP on = LoadBitmapA(plugin.module(), MAKEINTRESOURCEA(IDB_STATE_ON));
    HBITMAP off = LoadBitmapA(plugin.module(), MAKEINTRESOURCEA(IDB_STATE_OFF));
    std::vector<Rgb> green = Pixels16(on), red = Pixels16(off);
    ASSERT_EQ(256u, green.size());
    ASSERT_EQ(256u, red.size());
    for (int row = 0; row < 16; ++row) {
        for (int column = 0; column < 16; ++column) {
            SCOPED_TRACE(testing::Message() << "row " << row << ", column " << column);
            const Rgb& g = green[row * 16 + column];
            const Rgb& r = red[row * 16 + column];
            if (row == 11) EXPECT_TRUE(Dark(g));
            if (row >= 12) {
                EXPECT_EQ(Expected(kGreen, row, column), g);
                EXPECT_EQ(Expected(kRed, row, column), r);
            }
            if (!InLamp(row, column)) EXPECT_EQ(g, r);
        }
    }
    // The logo sits on a dark field: its corners are field.
    for (int corner : {0, 15, 10 * 16, 10 * 16 + 15}) EXPECT_TRUE(Dark(green[corner]));
    DeleteObject(on);
    DeleteObject(off);
}

TEST(Bitmaps, ResourcesAre16By16At24BitsUncompressed) {
    PluginModule plugin;
    ASSERT_NE(nullptr, plugin.module());
    for (int id : {IDB_STATE_ON, IDB_STATE_OFF}) {
        SCOPED_TRACE(id);
        HRSRC resource = FindResourceA(plugin.module(), MAKEINTRESOURCEA(id), MAKEINTRESOURCEA(2));
        ASSERT_NE(nullptr, resource);
        const auto* header =
            static_cast<const BITMAPINFOHEADER*>(LockResource(LoadResource(plugin.module(), resource)));
        ASSERT_NE(nullptr, header);
        EXPECT_EQ(16, header->biWidth);
        EXPECT_EQ(16, header->biHeight);  // positive: stored bottom-up
        EXPECT_EQ(24, header->biBitCount);
        EXPECT_EQ(static_cast<DWORD>(BI_RGB), header->biCompression);
    }
}

class LampTest : public PluginButtonTest {
protected:
    void TearDown() override {
        PluginButtonTest::TearDown();
        DeleteReceivedBitmaps(host);
    }
    FakeHost host{false, true};
};

TEST_F(LampTest, EachRegistryValueShowsInTheImage) {
    size_t count;
    const RegistryCase* cases = RegistryCases(&count);
    for (size_t i = 0; i < count; ++i) {
        const RegistryCase& c = cases[i];
        SCOPED_TRACE(c.name);
        zum_registry::Remove();
        if (c.kind == ValueKind::KeyWithoutDefault) zum_registry::CreateKeyOnly();
        if (c.kind == ValueKind::Value)
            zum_registry::SetRaw(c.type, c.data.data(), static_cast<DWORD>(c.data.size()));

        size_t pushesBefore = host.pushes().size();
        ASSERT_EQ(S_OK, button->Init(host.Unknown()));
        ASSERT_EQ(pushesBefore + 1, host.pushes().size());
        EXPECT_EQ(c.expectOn, LampOf(host.pushes().back().bitmap));
        HBITMAP asked = button->GetBitmap();
        EXPECT_EQ(c.expectOn, LampOf(asked));
        DeleteObject(asked);
        ASSERT_EQ(S_OK, button->Close());
    }
    EXPECT_EQ(0, host.extraRefs());
}

TEST_F(LampTest, ImageSlotsBeforeInitAndAfter) {
    IToolButtonImage* image = nullptr;
    ASSERT_EQ(S_OK, button->QueryInterface(IID_IToolButtonImage, reinterpret_cast<void**>(&image)));
    EXPECT_EQ(nullptr, button->GetBitmap());
    EXPECT_EQ(nullptr, image->GetBitmapEx(0));
    EXPECT_EQ(0, image->GetExtra());

    zum_registry::SetText("0");
    ASSERT_EQ(S_OK, button->Init(host.Unknown()));
    HBITMAP first = button->GetBitmap(), second = image->GetBitmapEx(7);
    EXPECT_NE(first, second);
    EXPECT_EQ(1, LampOf(first));
    EXPECT_EQ(1, LampOf(second));
    EXPECT_EQ(0, image->GetExtra());
    DeleteObject(first);
    DeleteObject(second);
    EXPECT_EQ(1u, image->Release());
}

}  // namespace
