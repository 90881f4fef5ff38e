#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "numerix/map_var.h"
#include "numerix/tests/numerix_test_util.h"

namespace {

using nxtest::StdEngine;

constexpr int64_t kSecond = 1000000;

// Puts a series of numbers into the engine under the name.
ko::TMapVar* setSeries(ko::TNumerix& e, const std::string& name, std::vector<std::pair<int64_t, double>> entries) {
    auto* m = new ko::TMapVar;
    for (auto& entry : entries) m->add(ko::TIME(entry.first), new ko::TDoubleVar(entry.second));
    e.setVar(name, m);
    return m;
}

TEST(NumerixSeriesFunctions, ElementsMaximumAndWindows) {
    StdEngine e;
    setSeries(e, "m", {{0, 1}, {10, 3}, {20, 2}});
    setSeries(e, "eq", {{0, 5}, {10, 5}});
    setSeries(e, "k", {{1 * kSecond, 1}, {3 * kSecond, 3}});
    setSeries(e, "z", {{0, 1}, {1 * kSecond, 3}, {2 * kSecond, 5}});
    setSeries(e, "neg", {{-20, 1}, {-10, 4}, {0, 2}});
    // Two and three hours: beyond a 32-bit count of microseconds.
    setSeries(e, "long", {{0, 2}, {7200 * kSecond, 4}, {10800 * kSecond, 6}});
    struct Case {
        const char* term;
        double value;
    } cases[] = {
        {"max(m)", 10},
        {"m[1]", 1},
        {"m[3]", 2},
        {"m[2.9]", 3},  // positions are cut toward zero
        {"m{14}", 3},
        {"m{15}", 2},  // midway: the later entry
        {"m{-100}", 1},
        {"m{10.9}", 3},
        {"m{1 + 13} * 2", 6},
        {"m{20 - 5}", 2},  // the whole braced term is the time
        {"m[1 + 1]", 3},
        {"2 ^ m[2]", 8},
        {"-m[2]", -3},
        {"max(eq)", 0},  // the earliest of equal greatest values
        {"max(neg)", -10},
        {"integral(k, 1 s, 3 s)", 4},
        {"average(k, 1 s, 3 s)", 2},
        {"integral(z, 0, 2 s)", 4 + 2},  // the interval after the sample at 0 counts
        {"integral(z, 1 s, 2 s)", 4},
        {"average(z, 0, 2 s)", 3},
        {"integral(k, 1 s, 1 s)", 0},
        {"average(k, 3 s, 1 s)", 0},  // no entry in the window
        {"integral(long, 0, 3 * 3600 s)", (2 + 4) * 0.5 * 7200 + (4 + 6) * 0.5 * 3600},
        {"average(long, 2 * 3600 s, 3 * 3600 s)", 5},
        {"max(long)", 10800.0 * kSecond},
    };
    for (const Case& c : cases) EXPECT_DOUBLE_EQ(e.value(c.term), c.value) << c.term;
}

// The integral's steps between entries are worked out when an entry is
// added: they must be the long-double differences of the seconds, for any
// window and in a copy of the series, far from time 0 and at irregular times.
TEST(NumerixSeriesFunctions, IntegralStepsAreTheSecondsDifferencesInLongDouble) {
    StdEngine e;
    std::vector<std::pair<int64_t, double>> entries;
    for (int i = 0; i < 40; ++i) entries.push_back({(int64_t(1) << 52) + int64_t(i) * 333331 + (i % 7) * 13, 0.1 * i - 1.7});
    ko::TMapVar* m = setSeries(e, "m", entries);
    e.setVar("copy", dynamic_cast<ko::TMapVar*>(m->clone()));
    const auto reference = [&](size_t first, size_t last) {
        double sum = 0;
        for (size_t i = first + 1; i <= last; ++i) {
            const double dt = double((long double)entries[i].first * 0.000001L -
                                     (long double)entries[i - 1].first * 0.000001L);
            sum = sum + (entries[i].second + entries[i - 1].second) * 0.5 * dt;
        }
        return sum;
    };
    for (const char* name : {"m", "copy"}) {
        for (const auto& [first, last] : {std::pair<size_t, size_t>{0, 39}, {5, 20}, {38, 39}, {7, 7}}) {
            e.setVar("t1", new ko::TDoubleVar(double(entries[first].first)));
            e.setVar("t2", new ko::TDoubleVar(double(entries[last].first)));
            const std::string term = std::string("integral(") + name + ", t1, t2)";
            EXPECT_EQ(e.value(term), reference(first, last)) << term << " " << first << ".." << last;
        }
    }
}

TEST(NumerixSeriesFunctions, ElementsAreTheSeriesOwnObjects) {
    StdEngine e;
    ko::TMapVar* m = setSeries(e, "m", {{0, 1}, {10, 3}, {20, 2}});
    e.evaluate("m[2] = 5");
    EXPECT_TRUE(e.stack().empty());
    EXPECT_EQ(e.value("m{10}"), 5);

    e.evaluate("m{20}");
    ASSERT_EQ(e.stack().size(), 1u);
    ko::TNumerixVar* second = m->byIndex(2);
    EXPECT_EQ(e.stack().back(), second);
    EXPECT_EQ(second->refCount(), 3);  // series, stack, this test
    second->release();
    e.clearStack();

    // An assignment of a series element to a new name stores a copy.
    e.evaluate("c = m[1]");
    e.evaluate("c = 42");
    EXPECT_EQ(e.value("m[1]"), 1);
}

TEST(NumerixSeriesFunctions, Failures) {
    StdEngine e;
    setSeries(e, "m", {{0, 1}, {10, 3}, {20, 2}});
    setSeries(e, "empty", {});
    auto* mixed = setSeries(e, "mixed", {{0, 1}});
    mixed->add(ko::TIME(10), new ko::TStrVar("x"));
    struct Case {
        const char* term;
        const char* message;
    } cases[] = {
        {"m[0]", "TVectorVar::byIndex -> index out of range"},
        {"m[4]", "TVectorVar::byIndex -> index out of range"},
        {"m[10 ^ 12]", "TVectorVar::byIndex -> index out of range"},
        {"m[0 - 10 ^ 12]", "TVectorVar::byIndex -> index out of range"},
        {"m{10 ^ 20}", "TNumerix::evaluate error in function {"},
        {"max(empty)", "TNumerix::evaluate error in function max"},
        {"empty{0}", "TNumerix::evaluate error in function {"},
        {"integral(empty, 0, 1)", "TNumerix::evaluate error in function integral"},
        {"max(mixed)", "TNumerix::evaluate error in function max"},
        {"average(mixed, 0, 10)", "TNumerix::evaluate error in function average"},
        {"integral(m, 0)", "TNumerix::evaluate error in function integral"},
        {"m + 1", "TNumerix::evaluate error in function +"},
        {"round(m)", "TNumerix::evaluate error in function round"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(e.error(c.term), c.message) << c.term;
        EXPECT_TRUE(e.stack().empty()) << c.term;
    }
    EXPECT_EQ(e.value("average(mixed, 0, 0)"), 1);  // a window of numbers only
    ko::TNumerixVar* m = nullptr;
    ASSERT_TRUE(e.findVar("m", m));
    EXPECT_EQ(m->refCount(), 1);  // failures released their arguments
}

// Values change in place: through "m[2] = 7", by a write in C++, by a
// compound update. The window functions walk an array of the values that
// follows every change, also after the series has grown, and for a number
// that two series, or two positions of one, hold.
TEST(NumerixSeriesFunctions, ChangedValuesReachTheWindowFunctions) {
    StdEngine e;
    ko::TMapVar* m = setSeries(e, "m", {{0, 1}, {1 * kSecond, 3}, {2 * kSecond, 5}});
    auto element = [](ko::TMapVar* series, int32_t i) {
        ko::TNumerixVar* v = series->byIndex(i);
        v->release();  // the series holds it
        return dynamic_cast<ko::TDoubleVar*>(v);
    };
    EXPECT_EQ(e.value("integral(m, 0, 2 s)"), 6);
    e.evaluate("m[2] = 7");
    EXPECT_TRUE(e.stack().empty());
    EXPECT_EQ(e.value("integral(m, 0, 2 s)"), 10);
    EXPECT_EQ(e.value("average(m, 0, 2 s)"), 13.0 / 3);
    element(m, 0)->value = 3;
    element(m, 2)->value += 1;
    EXPECT_EQ(e.value("integral(m, 0, 2 s)"), (3 + 7) * 0.5 + (7 + 6) * 0.5);
    EXPECT_EQ(e.value("average(m, 0, 2 s)"), 16.0 / 3);
    ko::TNumberValue copy = element(m, 1)->value;  // a copy is a plain value
    copy = 100;
    EXPECT_EQ(e.value("m[2]"), 7);
    EXPECT_EQ(e.value("average(m, 0, 2 s)"), 16.0 / 3);
    // Many more entries move the array; the first numbers keep their places.
    for (int64_t i = 3; i < 200; ++i) m->add(ko::TIME(i * kSecond), new ko::TDoubleVar(1));
    element(m, 0)->value = 11;
    EXPECT_EQ(e.value("integral(m, 0, 2 s)"), (11 + 7) * 0.5 + (7 + 6) * 0.5);
    EXPECT_EQ(e.value("average(m, 0, 199 s)"), (11 + 7 + 6 + 197.0) / 200);

    // One number in two series and twice in a third.
    ko::iptr<ko::TDoubleVar> shared(new ko::TDoubleVar(0));
    auto pair = [&](const std::string& name, ko::TDoubleVar* first, ko::TDoubleVar* second) {
        auto* series = new ko::TMapVar;
        series->add(ko::TIME(0), first);
        series->add(ko::TIME(kSecond), second);
        e.setVar(name, series);
    };
    pair("a", shared.get(), new ko::TDoubleVar(2));
    pair("b", new ko::TDoubleVar(2), shared.get());
    pair("c", shared.get(), shared.get());
    shared->value = 4;
    EXPECT_EQ(e.value("integral(a, 0, 1 s)"), 3);
    EXPECT_EQ(e.value("integral(b, 0, 1 s)"), 3);
    EXPECT_EQ(e.value("integral(c, 0, 1 s)"), 4);
    EXPECT_EQ(e.value("average(c, 0, 1 s)"), 4);
    // The series that held its place goes; the others still follow it, and
    // a new series takes the place.
    pair("a", new ko::TDoubleVar(0), new ko::TDoubleVar(0));
    shared->value = 6;
    EXPECT_EQ(e.value("integral(b, 0, 1 s)"), 4);
    EXPECT_EQ(e.value("average(c, 0, 1 s)"), 6);
    pair("d", new ko::TDoubleVar(2), shared.get());
    e.evaluate("d[2] = 8");
    EXPECT_EQ(e.value("integral(d, 0, 1 s)"), 5);
    EXPECT_EQ(e.value("integral(b, 0, 1 s)"), 5);
    EXPECT_EQ(e.value("average(c, 0, 1 s)"), 8);
    // Series, engine and number end in any order.
    e.setVar("d", new ko::TMapVar);
    shared->value = 9;
    EXPECT_EQ(e.value("average(c, 0, 1 s)"), 9);
}

}  // namespace
