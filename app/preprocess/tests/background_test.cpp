#include "app/preprocess/background.h"

#include <gtest/gtest.h>

#include <vector>

#include "base/stop_event.h"
#include "base/tests/test_util.h"

using namespace verdilux;

namespace {

// Bins 0..999 over the values 0..1000: bin b holds the value b.
ko::THistogram histogramOf(const std::vector<int32_t>& counts) {
    ko::TFloatMatrix two(2, 1);
    two.elements()[0] = 0;
    two.elements()[1] = 1000;
    ko::THistogram h;
    h.compute(two, 1000);
    for (int32_t b = 0; b < 1000; ++b) h.at(b) = b < int32_t(counts.size()) ? counts[size_t(b)] : 0;
    return h;
}

// A dark peak at bin 40 and a valley at bin 120, then `bright` bins of 150.
std::vector<int32_t> backgroundProfile(int32_t bright) {
    std::vector<int32_t> c(1000, 0);
    for (int32_t b = 1; b <= 40; ++b) c[size_t(b)] = 100 + 50 * b;
    for (int32_t b = 41; b <= 120; ++b) c[size_t(b)] = 2100 - 25 * (b - 40);
    for (int32_t b = 121; b < 121 + bright; ++b) c[size_t(b)] = 150;
    return c;
}

TEST(BackgroundExclusion, ThresholdFromPeakValleyAndTheMinimum) {
    struct Case {
        int32_t brightBins;
        double factor;
        int32_t bin;
    } cases[] = {
        {140, 3.0, 120},  // 100 + 140 x 150 pixels from the valley on: the valley
        {1, 3.0, 120},    // 250 pixels: bin 40 x 3.0
        {1, 20.0, 500},   // 40 x 20 = 800, at most half the bins
        {1, 2.0, 80},
    };
    for (const Case& c : cases) {
        const ko::THistogram h = histogramOf(backgroundProfile(c.brightBins));
        const TBackgroundResult r = backgroundThreshold(h, TBackgroundSettings{c.factor, 500});
        EXPECT_EQ(r.peak, 40);
        EXPECT_EQ(r.valley, 120);
        EXPECT_EQ(r.bin, c.bin) << c.brightBins << " " << c.factor;
        EXPECT_DOUBLE_EQ(r.threshold, c.bin);
    }
}

struct Calls {
    std::vector<std::pair<int32_t, bool>> seen;  // boundary, handlers held off
    static void record(void* data, int32_t index) {
        static_cast<Calls*>(data)->seen.push_back({index, ko::eventsStopped()});
    }
};

ko::TIntervals fourBoundaries() {
    ko::TIntervals set;
    set.setCount(5, 4096);
    set.value0 = 0;
    set.value1 = 4095;
    const double at[4] = {100, 200, 300, 400};
    for (int32_t i = 0; i < 4; ++i) set.setBoundary(i, at[i]);
    return set;
}

TEST(BackgroundExclusion, NearestBoundaryMovesAndIntervalsFromItSwitchOn) {
    struct Case {
        double threshold;
        int32_t boundary;
        std::vector<uint8_t> on;
    } cases[] = {
        // interval 2 starts at the moved boundary, at the threshold: on
        {240, 1, {0, 0, 1, 1, 1}},
        {250, 1, {0, 0, 1, 1, 1}},  // equally near 200 and 300: the lower number
        {50, 0, {0, 1, 1, 1, 1}},
        {4000, 3, {0, 0, 0, 0, 1}},
    };
    for (const Case& c : cases) {
        ko::TIntervals set = fourBoundaries();
        EXPECT_EQ(placeBoundary(set, c.threshold), c.boundary);
        EXPECT_NEAR(set.getBoundary(c.boundary), c.threshold, 1e-9);
        EXPECT_EQ(set.switches(), c.on) << c.threshold;
    }
}

TEST(BackgroundExclusion, ListenersSeeOneChangeAfterTheGuardAndTheTableFollows) {
    // pixels: a dark mass at 40 and a bright one at 800 over 0..1000
    ko::TFloatMatrix frame(100, 100);
    float* v = frame.elements();
    for (int64_t i = 0; i < frame.count(); ++i) v[i] = i % 10 == 0 ? 800.0f + float(i % 7) : 40.0f + float(i % 5);
    v[0] = 0;
    v[1] = 1000;
    ko::TIntervals set;
    set.setCount(5, 4096);
    set.value0 = 0;
    set.value1 = 1000;
    Calls calls;
    set.addListener(&Calls::record, &calls);
    const TBackgroundResult r = excludeBackground(set, frame, TBackgroundSettings{});
    ASSERT_GE(r.boundary, 0);
    EXPECT_GT(r.threshold, 44);
    EXPECT_LT(r.threshold, 800);
    EXPECT_FALSE(ko::eventsStopped());
    ASSERT_FALSE(calls.seen.empty());
    // every change made while placing was held off; the last one was not
    EXPECT_FALSE(calls.seen.back().second);
    EXPECT_EQ(calls.seen.back().first, r.boundary);
    for (size_t i = 0; i + 1 < calls.seen.size(); ++i) EXPECT_TRUE(calls.seen[i].second);
    // bright codes are on in the lookup, dark ones are not
    EXPECT_NE(set.lookup()[4095 * 800 / 1000], 0);
    EXPECT_EQ(set.lookup()[4095 * 40 / 1000], 0);
}

TEST(BackgroundExclusion, EmptyFrameAndFlatFrameLeaveTheHandlersAlive) {
    ko::TIntervals set;
    set.setCount(5, 4096);
    ko::TFloatMatrix empty;
    excludeBackground(set, empty, TBackgroundSettings{});
    EXPECT_FALSE(ko::eventsStopped());
    ko::TFloatMatrix flat(4, 4);
    flat.fill(7);
    const TBackgroundResult r = excludeBackground(set, flat, TBackgroundSettings{});
    EXPECT_DOUBLE_EQ(r.threshold, 7);
    EXPECT_FALSE(ko::eventsStopped());
}

TEST(BackgroundExclusion, SettingsTexts) {
    const TBackgroundSettings d = parseBackgroundSettings("", "");
    EXPECT_EQ(d.factor, 3.0);
    EXPECT_EQ(d.minimum, 500);
    const TBackgroundSettings s = parseBackgroundSettings("20.5", "300");
    EXPECT_EQ(s.factor, 20.5);
    EXPECT_EQ(s.minimum, 300);
    EXPECT_THROW(parseBackgroundSettings("3,0", "500"), std::exception);
    EXPECT_THROW(parseBackgroundSettings("3.0", "many"), std::exception);
}

// The settings are texts a person may have edited: a factor or minimum that
// is no number of its kind is refused by name; any other scales the peak,
// the bin held inside the histogram.
TEST(BackgroundExclusion, SettingsAtTheEdgesOfTheirNumbers) {
    const struct {
        const char *factor, *minimum;
        bool read;
        int32_t bin;  // of the profile with a dark peak at 40 and little above it
    } cases[] = {
        {"nan", "500", false, 0},         {"NAN", "500", false, 0},
        {"inf", "500", false, 0},         {"-inf", "500", false, 0},
        {"infinity", "500", false, 0},    {"1e309", "500", false, 0},
        {"3.0", "2147483648", false, 0},  {"3.0", "-2147483649", false, 0},
        {"1e308", "2147483647", true, 500}, {"-1e308", "2147483647", true, 0},
        {"0", "2147483647", true, 0},     {"2.0", "-2147483648", true, 120},
    };
    const ko::THistogram h = histogramOf(backgroundProfile(2));
    for (const auto& c : cases) {
        const std::string what = std::string(c.factor) + " / " + c.minimum;
        if (!c.read) {
            EXPECT_EQ(vxtest::errorOf([&] { parseBackgroundSettings(c.factor, c.minimum); }),
                      "'" + what + "' is not a valid number");
            continue;
        }
        const TBackgroundSettings s = parseBackgroundSettings(c.factor, c.minimum);
        EXPECT_EQ(backgroundThreshold(h, s).bin, c.bin) << what;
    }
}

}  // namespace
