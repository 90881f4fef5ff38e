#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>

#include "numerix/tests/fmtx_test_util.h"

namespace {

using nxtest::constant;
using nxtest::Engine;
using nxtest::FrameSource;
using nxtest::kSecond;

// Frames at 0, 1 s and 2 s, constant 5, 7 and 7, on a 9 x 9 image whose
// centre is at least 3 from every edge.
struct ThreeFrames : ::testing::Test {
    FrameSource src;
    Engine e;
    ko::TMapVar* series = nullptr;
    void SetUp() override {
        src.width = 9;
        src.height = 9;
        src.times = {0, kSecond, 2 * kSecond};
        src.pixel = [](int32_t i, int32_t, int32_t) { return i == 0 ? 5.0f : 7.0f; };
        series = src.makeSeries();
        e.setVar("frame", series);
    }
    float centre(const std::string& term) { return *e.image(term).at(4, 4); }
};

TEST_F(ThreeFrames, RangesAndEqualMaxima) {
    struct Case {
        const char* term;
        float value;
    } cases[] = {
        {"max(frame, 0, 2 s)", 7},
        {"max(frame, 2 s, 0)", 7},
        {"max(frame, -5 s, 0)", 5},  // only the first frame
        {"maxt(frame, 0, 2 s)", 1000000},  // the first of the equal maxima
        {"maxt(frame, 1 s, 1 s)", 1000000},
        {"max_gauss(frame, 0, 2 s, 1)", 7},
        {"maxt_gauss(frame, 2 s, 0, 1)", 1000000},
        {"max_median(frame, 0, 2 s, 3)", 7},
        {"maxt_median(frame, 0, 2 s, 3)", 1000000},
        {"max_average(frame, 0, 2 s, 3)", 7},  // the means are 6, 6.33 and 7
        {"maxt_average(frame, 0, 2 s, 3)", 2000},  // milliseconds
    };
    for (const Case& c : cases) EXPECT_FLOAT_EQ(centre(c.term), c.value) << c.term;
    // Every pixel of a one-frame "maxt" holds that frame's time.
    ko::TFloatMatrix t = e.image("maxt(frame, 1 s, 1 s)");
    for (int64_t p = 0; p < t.count(); ++p) EXPECT_EQ(t.elements()[p], 1000000.0f);
    // Frames are dropped again after use.
    EXPECT_EQ(FrameSource::loadedCount(*series), 0);
}

TEST_F(ThreeFrames, MaximumIsTheSmoothedFrame) {
    // One frame in the range: the result is that frame smoothed.
    ko::TFloatMatrix frame = constant(9, 9, 7), smooth;
    ko::TFMtxNumerix::gauss(frame, smooth, 1.0);
    ko::TFloatMatrix m = e.image("max(frame, 1 s, 1 s)");
    ASSERT_TRUE(m.sameSize(smooth));
    EXPECT_EQ(std::memcmp(m.elements(), smooth.elements(), sizeof(float) * 81), 0);
    EXPECT_LT(*m.at(0, 0), 7.0f);  // the edges are pulled toward 0
}

// Pixel (x, y) peaks at frame (x + y) % 4; sigma 0 smooths with 0.01, which
// leaves a pixel alone, so the times are known by construction.
TEST(FMtxReductions, TimeOfMaximumBuiltIntoTheFrames) {
    FrameSource src;
    src.times = {0, 250000, kSecond, 16777217};
    src.pixel = [](int32_t i, int32_t x, int32_t y) { return i == (x + y) % 4 ? 50.0f + float(x) : 10.0f + float(i); };
    Engine e;
    e.setVar("frame", src.makeSeries());
    ko::TFloatMatrix t = e.image("maxt_gauss(frame, 0, 20 s, 0)");
    ko::TFloatMatrix m = e.image("max_gauss(frame, 0, 20 s, 0)");
    const float times[] = {0, 250000, 1000000, 16777216};  // the last as single precision holds it
    for (int32_t y = 0; y < src.height; ++y)
        for (int32_t x = 0; x < src.width; ++x) {
            EXPECT_EQ(*t.at(x, y), times[(x + y) % 4]) << x << "," << y;
            EXPECT_FLOAT_EQ(*m.at(x, y), 50.0f + float(x)) << x << "," << y;
        }
}

TEST(FMtxReductions, WindowsAreRoundedMadeOddAndBounded) {
    FrameSource src;
    src.width = 12;
    src.height = 12;
    src.times = {0};
    src.pixel = [](int32_t, int32_t x, int32_t y) { return float((x * 7 + y * 13) % 23); };
    Engine e;
    ko::TMapVar* series = src.makeSeries();
    e.setVar("frame", series);
    ko::TFloatMatrix frame = *ko::iptr<ko::TFloatMtxVar>(ko::checkedCast<ko::TFloatMtxVar>(series->entries().begin()->second))->getMatrix();
    struct Case {
        const char* arg;
        int32_t window;
    } cases[] = {{"0", 3}, {"2.4", 3}, {"3.5", 5}, {"4", 5}, {"10", 9}, {"-7", 3}};
    for (const Case& c : cases) {
        ko::TFloatMatrix want;
        ko::TFMtxNumerix::median(frame, want, c.window);
        ko::TFloatMatrix got = e.image(std::string("max_median(frame, 0, 0, ") + c.arg + ")");
        EXPECT_EQ(std::memcmp(got.elements(), want.elements(), sizeof(float) * 144), 0) << c.arg;
    }

    // Thirty frames of value i: the greatest moving mean is the cut window at
    // the end, positions 29 - w/2 .. 29; with w bounded to 19 it is 24.5.
    FrameSource ramp;
    ramp.width = 2;
    ramp.height = 2;
    for (int i = 0; i < 30; ++i) ramp.times.push_back(i * 1000);
    ramp.pixel = [](int32_t i, int32_t, int32_t) { return float(i); };
    e.setVar("ramp", ramp.makeSeries());
    EXPECT_FLOAT_EQ(*e.image("max_average(ramp, 0, 1 s, 25)").at(0, 0), 24.5f);
    EXPECT_FLOAT_EQ(*e.image("max_average(ramp, 0, 1 s, 17)").at(0, 0), 25.0f);
    EXPECT_FLOAT_EQ(*e.image("maxt_average(ramp, 0, 1 s, 17)").at(1, 1), 29.0f);  // ms
    // A range inside the series cuts the windows at the range's ends.
    EXPECT_FLOAT_EQ(*e.image("max_average(ramp, 0, 2 ms, 3)").at(0, 0), 1.5f);
}

// The moving means hold the frames of one window, not the whole range.
TEST(FMtxReductions, MovingMeansHoldOnlyTheirWindow) {
    FrameSource src;
    src.width = 3;
    src.height = 3;
    for (int i = 0; i < 200; ++i) src.times.push_back(i * 1000);
    src.pixel = [](int32_t i, int32_t, int32_t) { return float(i % 17); };
    ko::TMapVar* series = src.makeSeries();
    int maxLoaded = 0;
    auto inner = src.pixel;
    src.pixel = [&](int32_t i, int32_t x, int32_t y) {
        maxLoaded = std::max(maxLoaded, FrameSource::loadedCount(*series));
        return inner(i, x, y);
    };
    Engine e;
    e.setVar("frame", series);
    // Mean of 5 frames, greatest where they hold 14..16 plus neighbours: 14.
    EXPECT_FLOAT_EQ(*e.image("max_average(frame, 0, 1 s, 5)").at(1, 1), (12 + 13 + 14 + 15 + 16) / 5.0f);
    EXPECT_LE(maxLoaded, 5);
    EXPECT_EQ(FrameSource::loadedCount(*series), 0);
    EXPECT_EQ(src.loads, 200);
}

TEST(FMtxReductions, FramesOfAnotherSizeAreAnError) {
    FrameSource src;
    src.times = {0, 10, 20};
    src.sizeOverride = {2};
    src.pixel = [](int32_t, int32_t, int32_t) { return 1.0f; };
    Engine e;
    e.setVar("frame", src.makeSeries());
    const std::string sizes = " -> images of different size: 8 x 6 and 9 x 6";
    for (const char* name : {"max_gauss", "maxt_median", "max_average"})
        EXPECT_EQ(e.error(std::string(name) + "(frame, 0, 20, 3)"), "TFMtxNumerix::" + std::string(name) + sizes)
            << name;
    e.setImage("ends", constant(8, 6, 20));
    EXPECT_EQ(e.error("integral(frame, 0, ends)"), "TFMtxNumerix::integral" + sizes);
    e.setImage("small", constant(2, 2, 20));
    EXPECT_EQ(e.error("integral(frame, 0, small)"), "TFMtxNumerix::integral -> images of different size: 2 x 2 and 8 x 6");
    // A series element that is no image fails with the checked cast's error.
    auto* mixed = new ko::TMapVar;
    mixed->add(ko::TIME(0), new ko::TFloatMtxVar(new ko::TFloatMatrix(constant(2, 2, 1))));
    mixed->add(ko::TIME(5), new ko::TDoubleVar(1));
    e.setVar("mixed", mixed);
    EXPECT_NE(e.error("max_average(mixed, 0, 5, 3)").find("Can not cast from"), std::string::npos);
}

// Frames at the ends of the microsecond count (an archive's times beyond it
// are held there) are integrated over the whole count.
TEST(FMtxReductions, IntegralOverTheWholeCount) {
    FrameSource src;
    src.width = 2;
    src.height = 2;
    src.times = {INT64_MIN, INT64_MAX};
    src.pixel = [](int32_t, int32_t, int32_t) { return 1.0f; };
    Engine e;
    e.setVar("frame", src.makeSeries());
    e.setImage("ends", constant(2, 2, 9e18f));
    e.setVar("start", new ko::TDoubleVar(-9e18));
    const ko::TFloatMatrix r = e.image("integral(frame, start, ends)");
    ASSERT_EQ(r.count(), 4);
    EXPECT_FLOAT_EQ(*r.at(1, 1), 18446744073709551615.0f);
}

TEST(FMtxReductions, IntegralBuiltIntoTheFrames) {
    // Frame i holds a(x) * i at time i s; the trapezoid rule is exact for a
    // line: a * j^2 / 2 seconds, in value x microseconds, up to frame j.
    FrameSource src;
    src.width = 5;
    src.height = 4;
    src.times = {0, kSecond, 2 * kSecond, 3 * kSecond, 4 * kSecond};
    auto a = [](int32_t x) { return float(x + 1); };
    src.pixel = [&](int32_t i, int32_t x, int32_t) { return a(x) * float(i); };
    Engine e;
    e.setVar("frame", src.makeSeries());
    // Row y ends at frame y + 1.
    e.setImage("ends", *std::unique_ptr<ko::TFloatMatrix>(nxtest::makeMatrix(5, 4, [](int32_t, int32_t y) { return float((y + 1) * kSecond); })));
    ko::TFloatMatrix r = e.image("integral(frame, 0, ends)");
    for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 0; x < 5; ++x) {
            const double j = y + 1;
            EXPECT_NEAR(*r.at(x, y), a(x) * j * j / 2 * kSecond, 1.0) << x << "," << y;
        }

    // Constant frames 2, end times 2 s: 4000000; end time 0: 0; start 2 s with end 0: 0.
    FrameSource two;
    two.times = {0, kSecond, 2 * kSecond};
    two.pixel = [](int32_t, int32_t, int32_t) { return 2.0f; };
    e.setVar("two", two.makeSeries());
    auto ends = std::unique_ptr<ko::TFloatMatrix>(nxtest::makeMatrix(8, 6, [](int32_t x, int32_t) { return x == 0 ? 0.0f : float(2 * kSecond); }));
    e.setImage("e2", *ends);
    ko::TFloatMatrix i2 = e.image("integral(two, 0, e2)");
    EXPECT_FLOAT_EQ(*i2.at(3, 3), 4000000.0f);
    EXPECT_FLOAT_EQ(*i2.at(0, 3), 0.0f);
    e.setImage("zero", constant(8, 6, 0));
    EXPECT_FLOAT_EQ(*e.image("integral(two, 2 s, zero)").at(5, 5), 0.0f);
    // An empty end-time image gives an empty result.
    e.setImage("none", ko::TFloatMatrix());
    EXPECT_EQ(e.image("integral(two, 0, none)").count(), 0);
}

// "max" and "maxt" take sigma from the setting "Sigma" of "Analyse" passed
// in, in hundredths, at least 0.1.
TEST(FMtxReductions, SigmaFromTheSettings) {
    FrameSource src;
    src.width = 9;
    src.height = 9;
    src.times = {0};
    src.pixel = [](int32_t, int32_t x, int32_t y) { return x == 4 && y == 4 ? 1.0f : 0.0f; };
    Engine e;
    e.setVar("frame", src.makeSeries());
    ko::TFloatMatrix impulse = constant(9, 9, 0);
    impulse.set(4, 4, 1.0f);
    auto centreWith = [&](double sigma) {
        ko::TFloatMatrix out;
        ko::TFMtxNumerix::gauss(impulse, out, sigma);
        return *out.at(4, 4);
    };
    EXPECT_EQ(ko::TFMtxNumerix::sigmaSetting(), 1.0);  // nothing passed in
    EXPECT_EQ(*e.image("max(frame, 0, 0)").at(4, 4), centreWith(1.0));
    ko::TFMtxNumerix::setSigmaSetting(250);
    EXPECT_EQ(*e.image("max(frame, 0, 0)").at(4, 4), centreWith(2.5));
    ko::TFMtxNumerix::setSigmaSetting(5);
    EXPECT_DOUBLE_EQ(ko::TFMtxNumerix::sigmaSetting(), 0.1);
    EXPECT_EQ(*e.image("max(frame, 0, 0)").at(4, 4), centreWith(0.1));
    ko::TFMtxNumerix::setSigmaSetting(100);
}

}  // namespace
