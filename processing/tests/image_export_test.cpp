#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "base/exception.h"
#include "base/storage/safe_file.h"
#include "base/tests/python_util.h"
#include "base/tests/test_util.h"
#include "processing/image_export.h"

using namespace verdilux;

namespace {

// Output and exit status of a shell command.
using vxtest::shellOutput;

ko::TFrameData frameOf(int32_t w, int32_t h, int32_t bytes, const std::vector<uint32_t>& values) {
    ko::TFrameData f(w, h, 12, bytes);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            const uint32_t v = values[size_t(y * w + x)];
            std::memcpy(f.getRow(y) + size_t(x) * size_t(bytes), &v, size_t(bytes));  // little-endian
        }
    return f;
}

// A palette of 4096 (or n) colours: red rising, blue falling.
std::vector<ko::RGB_PIXEL> rampTable(int32_t n = 4096) {
    ko::TPalette p;
    p.setCount(n);
    for (int32_t k = 0; k < n; ++k) {
        const uint32_t c = n > 1 ? uint32_t(k * 255 / (n - 1)) : 0;
        p.setColor(k, c << 16 | (255 - c));
    }
    return colorTable(p);
}

}  // namespace

TEST(ImageExport, MemberNamesAndRanges) {
    const std::pair<int32_t, const char*> frames[] = {{0, "0000"}, {37, "0037"}, {9999, "9999"}, {10000, "10000"},
                                                      {12345, "12345"}};
    for (const auto& [i, name] : frames) EXPECT_EQ(frameFileName(i), name);
    EXPECT_EQ(exportMemberName("a/b-d (1)"), "aLbMd_Z1Z");
    EXPECT_EQ(exportMemberName("x+y*z"), "xPyKz");
    EXPECT_EQ(exportMemberName("a-b"), exportMemberName("a/b").replace(1, 1, "M"));

    TAnalyseExport ranges;
    ranges.setRange("Fv/Fm", 0, 1);
    ranges.setRange("Fv/Fm", 0.2f, 0.9f);  // replaces
    float lo = -1, hi = -1;
    EXPECT_FALSE(ranges.getRange("NPQ", lo, hi));
    EXPECT_EQ(lo, -1);
    ASSERT_TRUE(ranges.getRange("Fv/Fm", lo, hi));
    EXPECT_EQ(lo, 0.2f);
    EXPECT_EQ(hi, 0.9f);
}

TEST(ImageExport, PngKeepsTheRawValues) {
    vxtest::TempDir dir;
    struct Case {
        int32_t bytes;
        std::vector<uint32_t> in;
        const char* raw;  // the values the PNG gives back
    } cases[] = {
        {2, {0, 1, 0x1234, 4095, 0xF800, 0x07E0, 0x001F, 65535}, "0 1 4660 4095\n63488 2016 31 65535\n"},
        {1, {0, 7, 200, 255, 1, 2, 3, 4}, "0 7 200 255\n1 2 3 4\n"},
        {4, {0, 70000, 65535, 4096, 0xFFFFFFFF, 5, 6, 7}, "0 65535 65535 4096\n65535 5 6 7\n"},
    };
    for (const Case& c : cases) {
        const std::string path = dir / ("frame" + std::to_string(c.bytes) + ".png");
        ko::writeFileSafely(path, encodeFramePng(frameOf(4, 2, c.bytes, c.in)));
        int status = 0;
        const std::string check = shellOutput("pngcheck -v '" + path + "'", status);
        EXPECT_EQ(status, 0) << check;
        EXPECT_NE(check.find("4 x 2 image, 24-bit RGB, non-interlaced"), std::string::npos) << check;
        EXPECT_EQ(vxtest::runPython(vxtest::readFile(std::string(VX_TEST_DATA) + "/png_raw_values.py"), {path}), c.raw)
            << c.bytes << " bytes per pixel";
    }
    EXPECT_EQ(vxtest::errorOf([] { encodeFramePng(ko::TFrameData(2, 2, 12, 3)); }),
              "encodeFramePng -> a frame of 2x2 with 3 bytes per pixel");
    EXPECT_THROW(encodeFramePng(ko::TFrameData()), Exception);
}

TEST(ImageExport, FrameJpegDecodesNearTheRenderedColours) {
    vxtest::TempDir dir;
    const std::vector<ko::RGB_PIXEL> table = rampTable();
    // Flat blocks of 16 x 16 (one JPEG unit with its halved colour planes)
    // so that the rounding stays small; 5000 lies above the table and takes
    // its last colour.
    std::vector<uint32_t> values(64 * 16);
    for (int32_t y = 0; y < 16; ++y)
        for (int32_t x = 0; x < 64; ++x) values[size_t(y * 64 + x)] = x < 16 ? 0 : x < 32 ? 2048 : x < 48 ? 4095 : 5000;
    TBitmap24 bitmap;
    renderFrame(frameOf(64, 16, 2, values), table, bitmap);
    ASSERT_EQ(bitmap.width, 64);
    EXPECT_EQ(bitmap.at(0, 0), table[0]);
    EXPECT_EQ(bitmap.at(20, 3), table[2048]);
    EXPECT_EQ(bitmap.at(63, 15), table[4095]);

    const std::string path = dir / "frame.jpg";
    ko::writeFileSafely(path, encodeJpeg(bitmap));
    int status = 0;
    shellOutput("djpeg -nosmooth -pnm -outfile '" + dir / "frame.ppm" + "' '" + path + "'", status);
    ASSERT_EQ(status, 0);
    std::string expected;
    for (const ko::RGB_PIXEL& p : bitmap.pixels) expected += std::to_string(p.red) + " " + std::to_string(p.green) + " " + std::to_string(p.blue) + " ";
    const std::string worst = vxtest::runPython(
        "import sys\n"
        "data = open(sys.argv[1], 'rb').read()\n"
        "head = data.split(b'\\n', 3)\n"
        "assert head[0] == b'P6' and head[1] == b'64 16', head[:3]\n"
        "pixels = head[3]\n"
        "want = [int(v) for v in sys.argv[2].split()]\n"
        "print(max(abs(a - b) for a, b in zip(pixels, want)) if len(pixels) == len(want) else 'size')\n",
        {dir / "frame.ppm", expected});
    EXPECT_LE(std::atoi(worst.c_str()), 8) << worst;
    EXPECT_NE(worst, "size\n");

    EXPECT_THROW(encodeJpeg(TBitmap24()), Exception);
    EXPECT_THROW(renderFrame(ko::TFrameData(2, 2, 12, 3), table, bitmap), Exception);
}


// libjpeg is loaded by the first JPEG picture written, not at the start of
// a program that exports: a PNG picture leaves it unloaded, and the JPEG
// picture is whole.
TEST(ImageExport, LibjpegIsLoadedByTheFirstJpegPictureOnly) {
    // a fresh process of this program: other tests here may have loaded it
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            const bool atStart = vxtest::mapped("libjpeg");
            TBitmap24 bitmap;
            renderFrame(frameOf(16, 8, 2, std::vector<uint32_t>(16 * 8, 1000)), rampTable(), bitmap);
            const std::string png = encodeFramePng(frameOf(16, 8, 2, std::vector<uint32_t>(16 * 8, 1000)));
            const bool afterPng = vxtest::mapped("libjpeg");
            const std::string jpeg = encodeJpeg(bitmap);
            const bool whole = jpeg.size() > 4 && uint8_t(jpeg[0]) == 0xFF && uint8_t(jpeg[1]) == 0xD8 &&
                               uint8_t(jpeg[jpeg.size() - 2]) == 0xFF && uint8_t(jpeg[jpeg.size() - 1]) == 0xD9;
            std::exit(!atStart && !png.empty() && !afterPng && vxtest::mapped("libjpeg") && whole ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(ImageExport, PictureRenderingAndShortPalettes) {
    const std::vector<ko::RGB_PIXEL> table = rampTable();
    ko::TFloatMatrix picture(4, 1);
    const float v[] = {0.5f, NAN, 2.0f, 7.0f};
    std::memcpy(picture.elements(), v, sizeof v);
    ko::TIntMatrix labels(4, 1);
    const int32_t l[] = {1, 2, 0, 1};
    std::memcpy(labels.elements(), l, sizeof l);
    TBitmap24 b;
    ASSERT_TRUE(renderPicture(picture, labels, 0, 1, table, b));
    EXPECT_EQ(b.at(0, 0), table[2047]);     // (0.5 - 0) * 4095 / 1, truncated
    EXPECT_EQ(b.at(1, 0), table[0]);        // NaN takes the minimum
    EXPECT_EQ(b.at(2, 0), ko::RGB_PIXEL()); // outside every area: black
    EXPECT_EQ(b.at(3, 0), table[4095]);     // above the range
    ASSERT_TRUE(renderPicture(picture, labels, 3, 3, table, b));
    EXPECT_EQ(b.at(3, 0), table[0]);        // an empty range: colour 0
    EXPECT_FALSE(renderPicture(picture, ko::TIntMatrix(3, 1), 0, 1, table, b));  // label map of another size

    // ranges near the floats' limits (from the ranges file) overflow the
    // float quotient: every value still finds its colour
    const float big = FLT_MAX, inf = INFINITY;
    const struct {
        float min, max, value;
        int32_t colour;
    } edges[] = {
        {-big, big, big, 4095}, {-big, big, 0, 2047},   {-big, big, -big, 0}, {0, big, big, 4095},
        {0, big, 1, 0},         {-inf, inf, 1, 0},      {0, inf, inf, 0},     {-big, 0, 0, 4095},
    };
    ko::TFloatMatrix one(1, 1);
    ko::TIntMatrix inside(1, 1);
    inside.fill(1);
    for (const auto& e : edges) {
        one.elements()[0] = e.value;
        ASSERT_TRUE(renderPicture(one, inside, e.min, e.max, table, b));
        EXPECT_EQ(b.at(0, 0), table[size_t(e.colour)]) << e.min << " " << e.max << " " << e.value;
    }

    // Two colours: the second stands for every index above it; none: black.
    const std::vector<ko::RGB_PIXEL> two = rampTable(2);
    ASSERT_EQ(two.size(), 4096u);
    EXPECT_EQ(two[4095], two[1]);
    EXPECT_NE(two[0], two[1]);
    EXPECT_EQ(colorTable(ko::TPalette())[17], ko::RGB_PIXEL());
}
