/*
 * Checks a lens correction that moves pixels and scales their brightness from a table. setParams
 * builds the table for one frame size and one set of constants; apply then changes a frame in
 * place, or leaves it alone when there is no table or the frame does not fit it. The tests look
 * into the table through factors() and sources(), indexed by row times width plus column, and
 * compare frames before and after. The last test holds the output against a Python script run on
 * the same raw pixels.
 */
#include "imaging/fish_eye.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <vector>

#include "base/frame_data.h"
#include "base/tests/test_util.h"
#include "base/tests/python_util.h"

namespace {

// Valid only for frames with two bytes per pixel; on a one-byte frame the index would run past the
// buffer.
uint16_t* pixels(ko::TFrameData& f) { return reinterpret_cast<uint16_t*>(f.pixels()); }

// Gradients, a checkerboard and a few bright spots: every interpolation
// weight shows in the output.
ko::TFrameData pattern(int32_t w, int32_t h, int32_t bits) {
    ko::TFrameData f(w, h, bits, 2);
    const int32_t top = (1 << bits) - 1;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            // For 12 bits the ramp stays below 2047 and the checkerboard adds 1023, so only the
            // bright spots reach 4095.
            int32_t v = (x * 7 + y * 3) % (top / 2) + (((x / 8) + (y / 8)) % 2 ? top / 4 : 0);
            if ((x * 31 + y * 17) % 97 == 0) v = top;
            pixels(f)[y * w + x] = uint16_t(std::min(v, top));
        }
    return f;
}

std::vector<uint16_t> values(ko::TFrameData& f) { return {pixels(f), pixels(f) + f.pixelCount()}; }

}  // namespace

TEST(FishEye, CentreKeepsItsValue) {
    const verdilux::FishConst::Value lens;  // the built-in constants
    // An even and an odd size: integer division puts the centre at column 32, row 24 in both.
    for (auto [w, h] : {std::pair{64, 48}, std::pair{65, 49}}) {
        WrapFishEye fish;
        fish.setParams(w, h, 1.0, lens);
        ko::TFrameData f = pattern(w, h, 12);
        const uint16_t centre = pixels(f)[(h / 2) * w + w / 2];
        fish.apply(f);
        EXPECT_EQ(pixels(f)[(h / 2) * w + w / 2], centre) << w << " x " << h;
        EXPECT_EQ(fish.factors()[(h / 2) * w + w / 2], 1.0);
    }
}

TEST(FishEye, WithoutBarrelOnlyTheBrightnessChangesBorderIncluded) {
    const int32_t w = 40, h = 30;
    WrapFishEye fish;
    // The fourth argument, the barrel, is 0, so each pixel must name itself as its source.
    fish.setParams(w, h, 1.0, 0.0, 0.01, 2.0);
    for (int32_t i = 0; i < w * h; ++i) {
        // Sources are stored as pairs, column first and then row.
        EXPECT_EQ(fish.sources()[2 * i], i % w) << i;
        EXPECT_EQ(fish.sources()[2 * i + 1], i / w) << i;
    }
    ko::TFrameData f = pattern(w, h, 12);
    const std::vector<uint16_t> before = values(f);
    fish.apply(f);
    int changed = 0;
    for (int32_t i = 0; i < w * h; ++i) {
        // Rounds half up and then clips to the 12-bit maximum, as apply must do; the comparison is
        // exact.
        const double expected = std::min(std::floor(before[size_t(i)] * fish.factors()[i] + 0.5), 4095.0);
        EXPECT_EQ(pixels(f)[i], uint16_t(expected)) << "pixel " << i % w << ", " << i / w;
        // Guards against a table whose factors are all 1, which would pass the loop above without
        // testing anything.
        changed += pixels(f)[i] != before[size_t(i)];
    }
    EXPECT_GT(changed, 0);
    // the corners are neither black nor moved
    EXPECT_NE(pixels(f)[0], 0);
    EXPECT_NE(pixels(f)[w * h - 1], 0);
}

TEST(FishEye, ValuesAreClippedToTheFramesBits) {
    const int32_t w = 32, h = 24;
    WrapFishEye fish;
    fish.setParams(w, h, 1.0, -0.12, 0.2, 2.0);  // strong brightening towards the edges
    ko::TFrameData f(w, h, 10, 2);
    // A flat frame makes interpolation between neighbours harmless: 1000 only changes through the
    // factor, and about 1.0225 is enough to reach 1023.
    for (int32_t i = 0; i < w * h; ++i) pixels(f)[i] = 1000;
    fish.apply(f);
    int clipped = 0;
    for (int32_t i = 0; i < w * h; ++i) {
        EXPECT_LE(pixels(f)[i], 1023);
        clipped += pixels(f)[i] == 1023;
    }
    EXPECT_GT(clipped, 0);
    EXPECT_EQ(pixels(f)[(h / 2) * w + w / 2], 1000);
}

TEST(FishEye, TableIsBuiltOncePerSizeAndConstants) {
    WrapFishEye fish;
    fish.setParams(64, 48, 1.0, -0.12, 0.0012, 2.9);
    fish.setParams(64, 48, 1.0, -0.12, 0.0012, 2.9);
    EXPECT_EQ(fish.builds(), 1);
    const struct {
        int32_t w, h;
        double q, barrel, k1, k2;
    } changes[] = {{65, 48, 1, -0.12, 0.0012, 2.9}, {65, 49, 1, -0.12, 0.0012, 2.9}, {65, 49, 1.5, -0.12, 0.0012, 2.9},
                   {65, 49, 1.5, -0.1, 0.0012, 2.9}, {65, 49, 1.5, -0.1, 0.002, 2.9}, {65, 49, 1.5, -0.1, 0.002, 3}};
    int32_t builds = 1;
    for (const auto& c : changes) {
        fish.setParams(c.w, c.h, c.q, c.barrel, c.k1, c.k2);
        // The same values again must not build; otherwise the count would be one too high in the
        // next check.
        fish.setParams(c.w, c.h, c.q, c.barrel, c.k1, c.k2);
        EXPECT_EQ(fish.builds(), ++builds);
        EXPECT_EQ(fish.width(), c.w);
    }
}

TEST(FishEye, FramesOfAnotherSizeOrKindPassUnchanged) {
    WrapFishEye fish;
    ko::TFrameData f = pattern(640, 480, 12);
    const std::vector<uint16_t> before = values(f);
    fish.apply(f);  // no table yet
    EXPECT_EQ(values(f), before);
    // Width and height are swapped, so the pixel count equals the frame's and only a comparison of
    // both sides can tell them apart.
    fish.setParams(480, 640, 1.0, -0.12, 0.0012, 2.9);
    EXPECT_FALSE(fish.matches(f));
    fish.apply(f);
    EXPECT_EQ(values(f), before);

    // Here the size fits the table and only the pixel format differs, one byte instead of two.
    fish.setParams(16, 8, 1.0, -0.12, 0.0012, 2.9);
    ko::TFrameData bytes(16, 8, 8, 1);
    std::memset(bytes.pixels(), 77, size_t(bytes.byteCount()));
    fish.apply(bytes);
    for (int64_t i = 0; i < bytes.byteCount(); ++i) EXPECT_EQ(bytes.pixels()[i], 77);
}

TEST(FishEye, ATableThatCannotBeHadStaysEmptyAndIsLogged) {
    vxtest::LogCapture log;
    WrapFishEye fish;
    // The first size has more pixels than a signed 32-bit number can count, the second has none,
    // and the third is refused although it has only 140000.
    for (auto [w, h] : {std::pair{65535, 65535}, std::pair{0, 10}, std::pair{70000, 2}}) {
        fish.setParams(w, h, 1.0, -0.12, 0.0012, 2.9);
        fish.setParams(w, h, 1.0, -0.12, 0.0012, 2.9);  // no second attempt
        EXPECT_EQ(fish.factors(), nullptr);
    }
    // A failed attempt counts as a build and is remembered with its parameters: six calls, three
    // attempts, and below three logged errors.
    EXPECT_EQ(fish.builds(), 3);
    int errors = 0;
    for (const auto& l : log.lines()) errors += l.name == "FishEye" && l.level == ko::LOG_ERROR;
    EXPECT_EQ(errors, 3);
    // a usable size afterwards builds a table again
    fish.setParams(8, 8, 1.0, -0.12, 0.0012, 2.9);
    EXPECT_NE(fish.factors(), nullptr);
}

// The table and its interpolation against the numpy port.
TEST(FishEye, MatchesTheNumpyPort) {
    vxtest::TempDir dir;
    const struct {
        int32_t w, h, bits;
        double q, barrel, k1, k2;
    } cases[] = {
        {320, 240, 12, 1.0, -0.12, 0.0012, 2.9},
        {161, 121, 14, 1.25, -0.3, 0.004, 2.0},
        {200, 150, 12, 0.8, 0.1, 0.002, 1.5},  // a positive barrel leaves black borders
    };
    for (const auto& c : cases) {
        ko::TFrameData f = pattern(c.w, c.h, c.bits);
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before Python reads it.
        std::ofstream(dir / "in.raw", std::ios::binary)
            .write(reinterpret_cast<const char*>(f.pixels()), std::streamsize(f.byteCount()));
        WrapFishEye fish;
        fish.setParams(c.w, c.h, c.q, c.barrel, c.k1, c.k2);
        fish.apply(f);
        char args[6][64];
        // 17 significant digits bring a double back unchanged, so both sides calculate with
        // identical constants.
        std::snprintf(args[0], 64, "%.17g", c.q);
        std::snprintf(args[1], 64, "%.17g", c.barrel);
        std::snprintf(args[2], 64, "%.17g", c.k1);
        std::snprintf(args[3], 64, "%.17g", c.k2);
        // Dropping the first entry of sys.argv makes the script's path argv[0], as if the script
        // had been started directly.
        vxtest::runPython("import runpy, sys; sys.argv = sys.argv[1:]; runpy.run_path(sys.argv[0], run_name='__main__')",
                          {std::string(VX_TEST_DATA) + "/fish_eye_port.py", std::to_string(c.w), std::to_string(c.h),
                           args[0], args[1], args[2], args[3], std::to_string(c.bits), dir / "in.raw", dir / "out.raw"});
        const std::string expected = vxtest::readFile(dir / "out.raw");
        // Must end the test on a mismatch, since the loop below reads as many pixels from the
        // output as the frame has.
        ASSERT_EQ(expected.size(), size_t(f.byteCount()));
        const auto* e = reinterpret_cast<const uint16_t*>(expected.data());
        int worst = 0, black = 0;
        for (int64_t i = 0; i < f.pixelCount(); ++i) {
            worst = std::max(worst, std::abs(int(pixels(f)[i]) - int(e[i])));
            black += pixels(f)[i] == 0;
        }
        EXPECT_LE(worst, 1) << c.w << " x " << c.h;
        // At 200 x 150 and 12 bits the pattern itself has no zero pixel, because 7x + 3y stays
        // below 2047 and the origin is a bright spot; black pixels therefore come from the
        // correction.
        if (c.barrel > 0) {
            EXPECT_GT(black, 0);
        }
    }
}
