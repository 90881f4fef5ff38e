#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <unistd.h>

#include "app/analysis/save_image.h"
#include "base/tests/test_util.h"
#include "experiment/bmp_file.h"

using namespace verdilux;

namespace {

// A 512 x 512 picture at ratios 1 saves as 612 x 512: the picture, the bar
// in columns 512-561 from row 10 to row 501 (the palette's end at the top),
// the axis in columns 562-611.
TEST(SaveImage, PictureBarAndAxisSideBySide) {
    TBitmap24 picture;
    picture.setSize(512, 512);
    for (auto& p : picture.pixels) p = ko::RGB_PIXEL(200, 10, 10);
    ko::TPalette palette;
    palette.setCount(2);
    palette.setColor(0, 0x0000FF);  // blue at the start
    palette.setColor(1, 0x00FF00);  // green at the end
    const TBitmap24 out = composeSavedImage(picture, 1.0f, 1.0f, &palette, 0.0, 100.0);
    ASSERT_EQ(out.width, 612);
    ASSERT_EQ(out.height, 512);
    EXPECT_EQ(out.at(0, 0), ko::RGB_PIXEL(200, 10, 10));
    EXPECT_EQ(out.at(511, 511), ko::RGB_PIXEL(200, 10, 10));
    EXPECT_EQ(out.at(512, 10), ko::RGB_PIXEL(0, 255, 0));
    EXPECT_EQ(out.at(561, 501), ko::RGB_PIXEL(0, 0, 255));
    const ko::RGB_PIXEL white(255, 255, 255);
    EXPECT_EQ(out.at(530, 9), white);
    EXPECT_EQ(out.at(530, 502), white);
    EXPECT_EQ(out.at(562, 5), white);
    int dark = 0;  // the axis's ruler and numbers
    for (int32_t y = 10; y < 502; ++y)
        for (int32_t x = 562; x < 612; ++x)
            if (out.at(x, y) != white) ++dark;
    EXPECT_GT(dark, 0);

    // the file: a 612 x 512 BMP
    const std::string path = ::testing::TempDir() + "save-image-" + std::to_string(::getpid()) + ".bmp";
    saveBmp(path, out);
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::filesystem::remove(path);
    ASSERT_GE(bytes.size(), 26u);
    auto le32 = [&](size_t at) {
        return int32_t(uint8_t(bytes[at]) | uint8_t(bytes[at + 1]) << 8 | uint8_t(bytes[at + 2]) << 16 |
                       uint32_t(uint8_t(bytes[at + 3])) << 24);
    };
    EXPECT_EQ(bytes.substr(0, 2), "BM");
    EXPECT_EQ(le32(18), 612);
    EXPECT_EQ(le32(22), 512);

    // other ratios stretch the picture; nothing without a picture
    EXPECT_EQ(composeSavedImage(picture, 1.0f, 2.0f, nullptr, 0, 1).height, 1024);
    EXPECT_EQ(composeSavedImage(TBitmap24(), 1.0f, 1.0f, &palette, 0, 1).width, 0);
}

// An archive's ratios may hold any integer: a picture whose BMP file could
// not hold it is refused by its size before anything is made, one that fits
// is made.
TEST(SaveImage, RatiosBeyondWhatABmpHoldsAreRefusedBySize) {
    TBitmap24 picture;
    picture.setSize(512, 256);
    const struct {
        float xRatio, yRatio;
        const char* refusal;  // nullptr: made
    } cases[] = {
        {2147483648.0f, 1.0f, "An image of 1099511627876 x 256 pixels does not fit a BMP file"},
        {1.0f, 2147483648.0f, "An image of 612 x 549755813888 pixels does not fit a BMP file"},
        {4194304.0f, 1.0f, "An image of 2147483748 x 256 pixels does not fit a BMP file"},
        {1.0f, 7500000.0f, "An image of 612 x 1920000000 pixels does not fit a BMP file"},
        {4.0f, 2.0f, nullptr},
        {0.0f, 1.0f, nullptr},
    };
    for (const auto& c : cases) {
        if (c.refusal) {
            EXPECT_EQ(vxtest::errorOf([&] { composeSavedImage(picture, c.xRatio, c.yRatio, nullptr, 0, 1); }),
                      c.refusal)
                << c.xRatio << " " << c.yRatio;
            continue;
        }
        const TBitmap24 out = composeSavedImage(picture, c.xRatio, c.yRatio, nullptr, 0, 1);
        EXPECT_EQ(out.width, c.xRatio > 0 ? int32_t(512 * c.xRatio) + 100 : 0);
    }
}

}  // namespace
