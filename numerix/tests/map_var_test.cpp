/*
 * Checks the number, text and name values of the engine and the time-keyed series that holds such
 * values. Objects are reference counted from zero: an iptr takes the first reference, and a value
 * fetched with byIndex or byTime carries one more that the caller must release. Positions in a
 * series follow the order of addition, while searches and ranges go by time. Probe adds to an
 * outside counter when it is destroyed, which shows who frees a value and when.
 */
#include "numerix/map_var.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "numerix/numerix.h"

namespace {

struct Probe : ko::TNumerixVar {
    explicit Probe(int* deaths) : TNumerixVar("probe"), m_deaths(deaths) {}
    ~Probe() override { ++*m_deaths; }
    // The clone shares the counter, so the deaths of copies made by the engine are counted
    // together with those of the original.
    TBase* clone() const override { return new Probe(m_deaths); }
    int* m_deaths;
};

// A series of numbers, counted by the caller's iptr.
ko::iptr<ko::TMapVar> series(std::vector<std::pair<int64_t, double>> entries) {
    ko::iptr<ko::TMapVar> m(new ko::TMapVar);
    for (auto& e : entries) m->add(ko::TIME(e.first), new ko::TDoubleVar(e.second));
    return m;
}

// The error of adding a value at a time.
std::string errorOfAdd(ko::TMapVar& m, int64_t time, ko::TNumerixVar* value) {
    // The message is returned instead of thrown, so one expectation can compare it. The value may
    // come with no reference of its own, as a plain new expression does.
    try {
        m.add(ko::TIME(time), value);
    } catch (const Exception& e) {
        return e.Message;
    }
    return "no error";
}

// Works only for an entry that is a TDoubleVar; for another type the cast gives null and the read
// fails.
double numberAt(const ko::TMapVar& m, int32_t i) {
    ko::iptr<ko::TNumerixVar> v;
    ko::TNumerixVar* raw = m.byIndex(i);
    v = raw;
    raw->release();  // byIndex's reference, now held by v
    return dynamic_cast<ko::TDoubleVar*>(v.get())->value;
}

TEST(NumerixValues, NumbersTextsAndNames) {
    ko::TDoubleVar d(2.5);
    EXPECT_EQ(d.typeName(), "double");
    EXPECT_EQ(ko::TDoubleVar().value, 0);
    ko::TStrVar s("abc");
    EXPECT_EQ(s.typeName(), "string");
    ko::TNumerix engine;
    ko::TNamedVar x(&engine, "x");
    EXPECT_EQ(x.typeName(), "variable");
    EXPECT_EQ(x.toString(), "TNamedVar: x");

    ko::iptr<ko::TBase> copies[] = {d.clone(), s.clone(), x.clone()};
    EXPECT_EQ(dynamic_cast<ko::TDoubleVar*>(copies[0].get())->value, 2.5);
    EXPECT_EQ(dynamic_cast<ko::TStrVar*>(copies[1].get())->value, "abc");
    auto* y = dynamic_cast<ko::TNamedVar*>(copies[2].get());
    EXPECT_EQ(y->engine(), &engine);
    EXPECT_EQ(y->name(), "x");
    EXPECT_EQ(copies[0]->refCount(), 1);

    // Assigning stores a copy and replaces (releases) what the name held.
    int deaths = 0;
    Probe* first = new Probe(&deaths);
    // The test takes its own reference, so the original outlives the assignment and dies exactly
    // at the release below.
    first->addRef();
    x.assign(first);
    ko::TNumerixVar* stored = nullptr;
    ASSERT_TRUE(engine.findVar("x", stored));
    EXPECT_NE(stored, first);
    EXPECT_EQ(stored->refCount(), 1);
    x.assign(&d);
    EXPECT_EQ(deaths, 1);  // the engine's copy of the probe
    first->release();
    EXPECT_EQ(deaths, 2);
}

TEST(NumerixSeries, EmptyAndSingleEntry) {
    auto m = series({});
    EXPECT_EQ(m->typeName(), "map");
    EXPECT_EQ(m->size(), 0);
    EXPECT_EQ(m->indexByTime(5), -1);
    EXPECT_EQ(m->byTime(5), nullptr);
    EXPECT_EQ(m->firstIndexFrom(0), -1);
    EXPECT_EQ(m->lastIndexUntil(0), -1);
    // On an empty series the searches answer -1 or null, but access by position throws.
    EXPECT_THROW(m->byIndex(0), Exception);
    try {
        m->timeByIndex(0);
        FAIL();
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message, "TVectorVar::byIndex -> index out of range");
    }
    struct Sink : ko::TMapAccumulator {
        void add(ko::TIME, ko::TNumerixVar*) override {}
    } sink;
    try {
        m->forRange(0, 10, sink);
        FAIL();
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message, "stop");
    }

    auto one = series({{100, 1}});
    // With one entry the nearest is that entry, however far away the asked time lies.
    for (int64_t t : {-1000000000000LL, 0LL, 100LL, 5000000000000LL}) EXPECT_EQ(one->indexByTime(t), 0) << t;
}

TEST(NumerixSeries, SearchesByTime) {
    auto m = series({{0, 1}, {10, 3}, {20, 2}});
    // Nearest resolves a tie to the later time: 5 lies midway between 0 and 10 and gives index 1,
    // 14 still gives 1, and 15 gives 2. From is the first entry at or after the time, until the
    // last at or before it, and -1 means there is none.
    struct Case {
        int64_t time;
        int32_t nearest, from, until;
    } cases[] = {
        {-5, 0, 0, -1}, {-1, 0, 0, -1}, {0, 0, 0, 0},   {5, 1, 1, 0},  {9, 1, 1, 0},
        {10, 1, 1, 1},  {14, 1, 2, 1},  {15, 2, 2, 1},  {21, 2, -1, 2}, {1000, 2, -1, 2},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(m->indexByTime(c.time), c.nearest) << c.time;
        EXPECT_EQ(m->firstIndexFrom(c.time), c.from) << c.time;
        EXPECT_EQ(m->lastIndexUntil(c.time), c.until) << c.time;
    }
    ko::iptr<ko::TNumerixVar> v;
    ko::TNumerixVar* raw = m->byTime(14);
    v = raw;
    raw->release();
    EXPECT_EQ(dynamic_cast<ko::TDoubleVar*>(v.get())->value, 3);
    EXPECT_EQ(v->refCount(), 2);  // the series and v

    // Times beyond 32 bits (hours of microseconds) keep their order.
    auto hours = series({{0, 0}, {3600000000LL * 2, 1}, {3600000000LL * 5, 2}});
    // Hour 4 is two hours from the entry at 2 and one from the entry at 5, so index 2 wins.
    EXPECT_EQ(hours->indexByTime(3600000000LL * 4), 2);
    EXPECT_EQ(hours->indexByTime(3600000000LL * 3), 1);
    EXPECT_EQ(hours->timeByIndex(2).value, 3600000000LL * 5);
}

TEST(NumerixSeries, AdditionOrderAndTypeName) {
    auto m = series({{20, 7}});
    EXPECT_EQ(m->typeName(), "map[double]");
    int deaths = 0;
    m->add(10, new Probe(&deaths));
    EXPECT_EQ(m->typeName(), "map[probe]");  // the earliest time decides
    EXPECT_EQ(numberAt(*m, 0), 7);            // positions follow the additions
    EXPECT_EQ(m->timeByIndex(1).value, 10);

    ko::iptr<ko::TNumerixVar> duplicate(new ko::TDoubleVar(1));
    try {
        m->add(20, duplicate);
        FAIL();
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message, "TVectorVar::add -> time is exist");
    }
    EXPECT_EQ(m->size(), 2);
    // The one reference left is the iptr's, so the refused add kept none.
    EXPECT_EQ(duplicate->refCount(), 1);  // not taken
    // a refused value nobody else holds is freed, not lost
    EXPECT_EQ(errorOfAdd(*m, 10, new Probe(&deaths)), "TVectorVar::add -> time is exist");
    EXPECT_EQ(deaths, 1);
    EXPECT_EQ(m->size(), 2);

    auto mixed = series({{0, 1}});
    mixed->add(5, new ko::TStrVar("x"));
    EXPECT_EQ(mixed->typeName(), "map[double]");

    ko::iptr<ko::TMapVar> nested(new ko::TMapVar);
    // The temporary iptr lets go at the end of this statement, so the outer series must hold its
    // own reference by then.
    nested->add(0, series({{0, 1}}).get());
    EXPECT_EQ(nested->typeName(), "map[map[double]]");

    m = nullptr;
    // Dropping the last reference to the series frees the probe stored at time 10; the refused one
    // was the first death.
    EXPECT_EQ(deaths, 2);
}

TEST(NumerixSeries, CloneIsDeepAndKeepsTheOrder) {
    // The times are added out of order, so a copy rebuilt in time order would have 10 at position
    // 0 and fail.
    auto m = series({{20, 1}, {10, 2}, {30, 3}});
    ko::iptr<ko::TBase> copy(m->clone());
    auto* c = dynamic_cast<ko::TMapVar*>(copy.get());
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(c->size(), 3);
    for (int32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(c->timeByIndex(i), m->timeByIndex(i));
        EXPECT_EQ(numberAt(*c, i), numberAt(*m, i));
    }
    ko::TNumerixVar* first = c->byIndex(0);
    // byIndex hands out the stored object itself, so this write changes the clone's entry, and the
    // original must still read 1.
    dynamic_cast<ko::TDoubleVar*>(first)->value = 99;
    first->release();
    EXPECT_EQ(numberAt(*m, 0), 1);
    EXPECT_EQ(numberAt(*c, 0), 99);
}

TEST(NumerixSeries, ForRangeVisitsTheNearestWindow) {
    auto m = series({{0, 1}, {10, 2}, {20, 3}, {30, 4}});
    struct Collect : ko::TMapAccumulator {
        void add(ko::TIME t, ko::TNumerixVar*) override { times.push_back(t.value); }
        std::vector<int64_t> times;
    };
    // Both ends snap to their nearest entry, and the entries between are visited inclusively. For
    // 6..24 these are 10 and 20; for 15..15 both ends snap to 20, which lies outside the range
    // asked for. For 25..5 the ends become 30 and 10, which are reversed, so nothing is visited.
    struct Case {
        int64_t from, to;
        std::vector<int64_t> times;
    } cases[] = {
        {0, 30, {0, 10, 20, 30}}, {6, 24, {10, 20}}, {15, 15, {20}}, {25, 5, {}}, {-100, 1000, {0, 10, 20, 30}},
    };
    for (const Case& c : cases) {
        Collect got;
        m->forRange(c.from, c.to, got);
        EXPECT_EQ(got.times, c.times) << c.from << ".." << c.to;
    }
}

}  // namespace
