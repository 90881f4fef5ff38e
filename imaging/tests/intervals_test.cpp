#include "imaging/intervals.h"

#include <gtest/gtest.h>

#include <memory>

#include "base/raster_canvas.h"
#include "imaging/histogram.h"
#include "test_util.h"

using namespace ko;
using vxtest::errorOf;

namespace {

// The set as the pre-processing tab keeps it: 5 intervals over 4096 codes
// on a bar 256 pixels high, low values at the bottom.
struct Bar {
    Bar() {
        set.setCount(5, 4096);
        set.pos0 = 255;
        set.pos1 = 0;
        set.setEnabled(true);
        set.addListener(&Bar::changed, this);
    }
    static void changed(void* data, int32_t index) { static_cast<Bar*>(data)->calls.push_back(index); }
    void click(int32_t y) {
        set.mouseDown(ssLeft, 3, y);
        set.mouseUp(ssLeft, 3, y);
    }
    // Codes of each interval number in the table, as runs (first, last, number).
    std::vector<std::tuple<int, int, int>> runs() const {
        std::vector<std::tuple<int, int, int>> r;
        const auto& t = set.lookup();
        for (size_t i = 0; i < t.size(); ++i)
            if (r.empty() || std::get<2>(r.back()) != t[i])
                r.emplace_back(int(i), int(i), t[i]);
            else
                std::get<1>(r.back()) = int(i);
        return r;
    }
    TIntervals set;
    std::vector<int32_t> calls;
};

}  // namespace

TEST(Intervals, SetCountMakesEvenOffIntervals) {
    Bar b;
    EXPECT_EQ(b.set.count(), 5);
    EXPECT_EQ(b.set.limits(), (std::vector<double>{0.2, 0.4, 0.6, 0.8}));
    EXPECT_EQ(b.set.value1, 4096);
    EXPECT_EQ(b.runs(), (std::vector<std::tuple<int, int, int>>{{0, 4095, 0}}));
    b.set.setBoundary(0, 100);
    b.set.setCount(5, 4096);  // same count: nothing
    EXPECT_DOUBLE_EQ(b.set.getBoundary(0), 100);
    b.set.setCount(0, 10);
    EXPECT_EQ(b.set.lookup().size(), 4096u);
    EXPECT_TRUE(b.calls == std::vector<int32_t>{0});

    double lo = -1, hi = -1;
    b.set.getInterval(0, lo, hi);
    EXPECT_EQ(lo, 0);
    EXPECT_DOUBLE_EQ(hi, 100);
    b.set.getInterval(4, lo, hi);
    EXPECT_DOUBLE_EQ(lo, 3276.8);
    EXPECT_EQ(hi, 4096);
    b.set.getInterval(5, lo, hi);
    EXPECT_EQ(lo, 0);
    EXPECT_EQ(hi, 0);
    EXPECT_EQ(b.set.getBoundary(4), 0);
    EXPECT_EQ(b.set.getBoundary(-1), 0);
}

TEST(Intervals, LookupTableCuts) {
    Bar b;
    for (int32_t y : {240, 180, 128, 80, 20}) b.click(y);  // one click inside each interval
    EXPECT_EQ(b.runs(), (std::vector<std::tuple<int, int, int>>{
                            {0, 818, 1}, {819, 1637, 2}, {1638, 2456, 3}, {2457, 3275, 4}, {3276, 4095, 5}}));
    EXPECT_EQ(b.calls, (std::vector<int32_t>{-1, -1, -1, -1, -1}));
    b.click(128);  // and off again
    EXPECT_EQ(std::get<2>(b.runs()[2]), 0);
}

TEST(Intervals, MouseClicksAndDrags) {
    Bar b;
    b.click(128);  // the middle of the bar: interval 3
    EXPECT_EQ(b.runs(), (std::vector<std::tuple<int, int, int>>{{0, 1637, 0}, {1638, 2456, 3}, {2457, 4095, 0}}));

    // Limit 1 sits at y = 153; a press 3 pixels away grabs it and flips nothing.
    b.set.mouseDown(ssLeft, 0, 150);
    EXPECT_EQ(b.set.dragged(), 1);
    EXPECT_EQ(b.set.switches(), (std::vector<uint8_t>{0, 0, 1, 0, 0}));
    // Upwards past limit 2 (at y = 102) in small steps: limit 2 moves on, limit 1 stays.
    for (int32_t y : {140, 110, 100, 90}) b.set.mouseMove(ssLeft, 0, y);
    EXPECT_EQ(b.set.dragged(), 2);
    EXPECT_DOUBLE_EQ(b.set.limits()[1], 145.0 / 255);
    EXPECT_DOUBLE_EQ(b.set.limits()[2], 165.0 / 255);
    b.set.mouseMove(ssLeft, 0, -10);  // beyond the range: ignored
    EXPECT_DOUBLE_EQ(b.set.limits()[2], 165.0 / 255);
    EXPECT_EQ(b.calls.back(), 2);
    b.set.mouseUp(ssLeft, 0, 90);
    EXPECT_EQ(b.set.dragged(), -1);

    // The right button, or a disabled set: nothing.
    const auto before = b.set.switches();
    b.set.mouseDown(ssRight, 0, 240);
    b.set.setEnabled(false);
    b.set.mouseDown(ssLeft, 0, 240);
    b.set.mouseDown(ssLeft, 0, 150);
    EXPECT_EQ(b.set.switches(), before);
    EXPECT_EQ(b.set.dragged(), -1);
}

TEST(Intervals, StoredFormMatchesFixtureAndRebuildsTheTable) {
    Bar b;
    b.click(128);
    const std::string bytes = vxtest::fixture("intervals/five.stored");
    EXPECT_EQ(vxtest::stored(b.set), bytes);

    Bar other;
    vxtest::Reader r(bytes);
    other.set.load(r.stream);
    EXPECT_EQ(other.set.lookup(), b.set.lookup());
    EXPECT_EQ(other.calls, (std::vector<int32_t>{-1}));

    for (size_t n = 0; n < bytes.size(); ++n) {
        vxtest::Reader part(bytes.substr(0, n));
        EXPECT_THROW(other.set.load(part.stream), PersistException) << n;
    }
    EXPECT_EQ(other.set.lookup(), b.set.lookup());
}

TEST(Intervals, BadStoredLimitsAndSwitchCountsAreRepaired) {
    // Limits -0.5 and 1.5 with two switches, both on (three intervals need three).
    Bar b;
    vxtest::Reader r(vxtest::fixture("intervals/bad_limits.stored"));
    b.set.load(r.stream);
    EXPECT_EQ(b.set.count(), 3);
    EXPECT_EQ(b.set.switches(), (std::vector<uint8_t>{1, 1, 0}));
    EXPECT_EQ(b.set.limits(), (std::vector<double>{0, 1}));
    EXPECT_EQ(b.runs(), (std::vector<std::tuple<int, int, int>>{{0, 4094, 2}, {4095, 4095, 0}}));

    // Boundaries set outside the range cut at the table's ends.
    b.set.setBoundary(0, -5000);
    b.set.setBoundary(1, 1e12);
    EXPECT_EQ(b.runs(), (std::vector<std::tuple<int, int, int>>{{0, 4094, 2}, {4095, 4095, 0}}));
    EXPECT_EQ(b.calls, (std::vector<int32_t>{-1, 0, 1}));
}

TEST(Intervals, AnotherRangeKeepsTheLimitValues) {
    // Limits at values 100, 200, 300, 400 of 40 .. 663 (a frame's own range).
    Bar b;
    b.set.value0 = 40;
    b.set.value1 = 663;
    for (int32_t i = 0; i < 4; ++i) b.set.setBoundary(i, 100.0 * (i + 1));
    b.calls.clear();
    struct Case {
        double v0, v1;
        std::vector<double> values;  // the limits' values afterwards
    };
    for (const Case& c : {Case{0, 4095, {100, 200, 300, 400}}, Case{-1000, 8000, {100, 200, 300, 400}},
                          Case{150, 350, {150, 200, 300, 350}}, Case{0, 4095, {150, 200, 300, 350}}}) {
        b.set.setRangeKeepingValues(c.v0, c.v1);
        EXPECT_EQ(b.set.value0, c.v0);
        EXPECT_EQ(b.set.value1, c.v1);
        for (int32_t i = 0; i < 4; ++i) EXPECT_NEAR(b.set.getBoundary(i), c.values[size_t(i)], 1e-9) << c.v0 << " " << i;
    }
    EXPECT_EQ(b.calls, (std::vector<int32_t>{-1, -1, -1, -1}));
    // over 0 .. 4095 the table cuts at the values themselves
    b.set.setSwitch(2, true);
    b.set.changeShifter(-1);
    EXPECT_EQ(b.runs(), (std::vector<std::tuple<int, int, int>>{{0, 199, 0}, {200, 299, 3}, {300, 4095, 0}}));

    // the same range changes nothing; an empty range keeps the fractions
    const std::vector<double> fractions = b.set.limits();
    b.calls.clear();
    b.set.setRangeKeepingValues(0, 4095);
    EXPECT_TRUE(b.calls.empty());
    b.set.setRangeKeepingValues(7, 7);
    b.set.setRangeKeepingValues(0, 100);
    EXPECT_EQ(b.set.limits(), fractions);
}

TEST(Intervals, AssignAndClone) {
    Bar a;
    a.click(20);
    a.set.setBoundary(3, 3000);
    Bar b;
    b.set.assign(a.set);
    EXPECT_EQ(b.set.limits(), a.set.limits());
    EXPECT_EQ(b.set.lookup(), a.set.lookup());
    EXPECT_EQ(b.calls, (std::vector<int32_t>{-1}));

    std::unique_ptr<TBase> c(a.set.clone());
    auto* copy = checkedCast<TIntervals>(c.get());
    EXPECT_EQ(copy->switches(), a.set.switches());
    EXPECT_TRUE(copy->lookup().empty());
    EXPECT_TRUE(copy->isEnabled());
    EXPECT_EQ(copy->pos0, 255);

    TLinAxis axis;
    axis.value1 = 77;
    EXPECT_EQ(errorOf([&] { b.set.assign(axis); }), "Can not cast from: TLinAxis to: ko::TIntervals");
    EXPECT_EQ(b.set.value1, 77);  // the axis part was taken
    THistogram h;
    EXPECT_EQ(errorOf([&] { b.set.assign(h); }), "TAxis::assign -> ko::THistogram is not TAxis");
}

TEST(Intervals, PaintedBar) {
    Bar b;
    b.click(128);
    TRasterCanvas c(20, 256, clWhite);
    intervalToPaint(c, b.set);
    // Triangles at the limits (y = 204, 153, 102, 51), the line beside interval 3.
    for (int32_t y : {204, 153, 102, 51}) {
        EXPECT_EQ(c.pixel(5, y), clBlack) << y;
        EXPECT_EQ(c.pixel(12, y + 4), clWhite) << y;
    }
    EXPECT_EQ(c.pixel(15, 120), clBlack);
    EXPECT_EQ(c.pixel(15, 60), clWhite);

    b.set.setEnabled(false);
    TRasterCanvas grey(20, 256, clWhite);
    intervalToPaint(grey, b.set);
    EXPECT_EQ(grey.pixel(5, 153), clGray);
}
