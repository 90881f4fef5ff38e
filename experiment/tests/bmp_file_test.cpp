/*
 * Checks the BMP writer from two sides: Pillow, run through Python, must read back the same size
 * and pixels, and the raw bytes must hold the expected header fields and row layout. A computed
 * pattern supplies the bitmaps, saveBmp writes them into a temporary folder, and the tests read
 * the files from there. The last test makes saves fail and expects the file already on disk to
 * stay unchanged.
 */
#include "experiment/bmp_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "base/exception.h"
#include "base/tests/python_util.h"
#include "base/tests/test_util.h"

using verdilux::TBitmap24;

namespace bmpfile_test {

// Each channel has its own formula, so swapped channels, rows or columns show up. Keep the sizes
// small: x = 4 gives 161 and y = 3 gives 212, while larger ones would wrap at 256.
TBitmap24 pattern(int32_t w, int32_t h) {
    TBitmap24 b;
    b.setSize(w, h);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) b.at(x, y) = ko::RGB_PIXEL(uint8_t(x * 40 + 1), uint8_t(y * 70 + 2), uint8_t(x * y * 11 + 3));
    return b;
}

// The cast to uint8_t comes before widening, since a signed char of 0x80 or more would otherwise
// spread ones over the higher bytes. The caller makes sure that at + 3 lies inside the string.
uint32_t le32(const std::string& s, size_t at) {
    return uint32_t(uint8_t(s[at])) | uint32_t(uint8_t(s[at + 1])) << 8 | uint32_t(uint8_t(s[at + 2])) << 16 |
           uint32_t(uint8_t(s[at + 3])) << 24;
}

// PIL's view of a BMP file: "W H MODE" and then every pixel as "r,g,b"
// row by row from the top.
const char* kReadBack = R"(
import sys
from PIL import Image
im = Image.open(sys.argv[1])
im.load()
print(im.format, im.size[0], im.size[1], im.mode)
print(' '.join('%d,%d,%d' % im.getpixel((x, y)) for y in range(im.size[1]) for x in range(im.size[0])))
)";

std::string expectedPil(const TBitmap24& b) {
    std::string s = "BMP " + std::to_string(b.width) + " " + std::to_string(b.height) + " RGB\n";
    for (int32_t y = 0; y < b.height; ++y)
        for (int32_t x = 0; x < b.width; ++x) {
            const ko::RGB_PIXEL& p = b.at(x, y);
            if (x || y) s += " ";
            s += std::to_string(p.red) + "," + std::to_string(p.green) + "," + std::to_string(p.blue);
        }
    return s + "\n";
}

}  // namespace bmpfile_test

TEST(BmpFile, PilReadsSizeAndEveryPixelWhateverThePadding) {
    vxtest::TempDir dir;
    // Row bytes 3, 6, 9, 12, 15: every padding from 1 to 3 bytes and none.
    for (int32_t w : {1, 2, 3, 4, 5}) {
        const TBitmap24 b = bmpfile_test::pattern(w, 3);
        const std::string path = dir / ("p" + std::to_string(w) + ".bmp");
        verdilux::saveBmp(path, b);
        EXPECT_EQ(vxtest::runPython(bmpfile_test::kReadBack, {path}), bmpfile_test::expectedPil(b)) << w;
        EXPECT_EQ(std::filesystem::file_size(path), verdilux::bmpFileBytes(w, 3)) << w;
    }
}

TEST(BmpFile, HeadersAndBottomUpPaddedRows) {
    vxtest::TempDir dir;
    const TBitmap24 b = bmpfile_test::pattern(5, 2);
    const std::string path = dir / "a.bmp";
    verdilux::saveBmp(path, b);
    const std::string f = vxtest::readFile(path);
    // Five pixels take 15 bytes, padded to 16; two such rows and 54 header bytes make 86. It is an
    // ASSERT because the reads below index up to byte 70.
    ASSERT_EQ(f.size(), 54u + 2 * 16);
    EXPECT_EQ(f.substr(0, 2), "BM");
    EXPECT_EQ(bmpfile_test::le32(f, 2), f.size());
    EXPECT_EQ(bmpfile_test::le32(f, 10), 54u);
    EXPECT_EQ(bmpfile_test::le32(f, 14), 40u);
    EXPECT_EQ(bmpfile_test::le32(f, 18), 5u);
    EXPECT_EQ(bmpfile_test::le32(f, 22), 2u);
    EXPECT_EQ(uint8_t(f[28]), 24);
    EXPECT_EQ(bmpfile_test::le32(f, 34), 32u);
    // The first stored row is the bottom one, blue first, one zero byte after.
    EXPECT_EQ(uint8_t(f[54]), b.at(0, 1).blue);
    EXPECT_EQ(uint8_t(f[56]), b.at(0, 1).red);
    // Pixel bytes fill 54 to 68, so byte 69 is the padding and byte 70 starts the top row.
    EXPECT_EQ(f[54 + 15], '\0');
    EXPECT_EQ(uint8_t(f[54 + 16]), b.at(0, 0).blue);
}

TEST(BmpFile, FailuresLeaveTheTargetAsItWas) {
    vxtest::TempDir dir;
    const std::string path = dir / "keep.bmp";
    verdilux::saveBmp(path, bmpfile_test::pattern(2, 2));
    const std::string before = vxtest::readFile(path);
    EXPECT_THROW(verdilux::saveBmp(path, TBitmap24()), Exception);
    TBitmap24 torn = bmpfile_test::pattern(4, 4);
    // Width and height still say 4 by 4, so five entries no longer match them.
    torn.pixels.resize(5);
    EXPECT_THROW(verdilux::saveBmp(path, torn), Exception);
    EXPECT_EQ(vxtest::readFile(path), before);
    EXPECT_ANY_THROW(verdilux::saveBmp(dir / "no/such/folder/x.bmp", bmpfile_test::pattern(2, 2)));
    // Too large for the 32-bit size field: refused before anything is written.
    EXPECT_GT(verdilux::bmpFileBytes(40000, 40000), 0xFFFFFFFFull);
    // Rows round up to a multiple of four bytes: 15 becomes 16, while 12 and 0 stay.
    EXPECT_EQ(verdilux::dibRowBytes(5), 16u);
    EXPECT_EQ(verdilux::dibRowBytes(4), 12u);
    EXPECT_EQ(verdilux::dibRowBytes(0), 0u);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()), 1)
        << "no temporary file stays behind";
}
