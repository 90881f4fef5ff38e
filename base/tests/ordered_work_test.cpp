#include <gtest/gtest.h>

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/ordered_work.h"
#include "base/thread.h"
#include "test_util.h"

namespace {

class OrderedWorkTest : public ::testing::Test {
protected:
    void SetUp() override {
        ko::initSync();
        ko::initThreads();
    }
    void TearDown() override {
        ko::stopThreads();
        ko::freeThreads();
        ko::doneSync();
    }
};

// What the steps of a run saw, each step's record guarded on its own.
struct TOrderedTrace {
    std::vector<int32_t> prepared, finished;  // calling thread only
    std::mutex m;
    std::vector<int32_t> worked;
    std::set<std::thread::id> workers;
    std::thread::id caller = std::this_thread::get_id();
    bool offCaller = false;  // prepare or finish seen on another thread

    ko::TOrderedWork over(int32_t n, int32_t lanes) {
        ko::TOrderedWork w;
        w.count = n;
        w.lanes = lanes;
        w.prepare = [this](int32_t i, int32_t) {
            offCaller |= std::this_thread::get_id() != caller;
            prepared.push_back(i);
        };
        w.work = [this](int32_t i, int32_t, int32_t) {
            std::lock_guard<std::mutex> hold(m);
            worked.push_back(i);
            workers.insert(std::this_thread::get_id());
        };
        w.finish = [this](int32_t i, int32_t) {
            offCaller |= std::this_thread::get_id() != caller;
            finished.push_back(i);
        };
        return w;
    }
};

std::vector<int32_t> upTo(int32_t n) {
    std::vector<int32_t> v;
    for (int32_t i = 0; i < n; ++i) v.push_back(i);
    return v;
}

}  // namespace

TEST_F(OrderedWorkTest, PrepareAndFinishInItemOrderOnTheCallingThread) {
    for (const int32_t lanes : {1, 2, 3, 8}) {
        for (const int32_t n : {0, 1, 5, 100}) {
            TOrderedTrace t;
            ko::TOrderedWork w = t.over(n, lanes);
            w.window = n % 2 ? 0 : n;  // the default window, or every item at once
            ko::runOrdered(w);
            EXPECT_EQ(t.prepared, upTo(n)) << lanes << " lanes, " << n << " items";
            EXPECT_EQ(t.finished, upTo(n)) << lanes << " lanes, " << n << " items";
            std::sort(t.worked.begin(), t.worked.end());
            EXPECT_EQ(t.worked, upTo(n)) << "every item worked once";
            EXPECT_FALSE(t.offCaller);
            if (lanes == 1 && n > 0) {
                EXPECT_EQ(t.workers, std::set<std::thread::id>{t.caller});
            }
        }
    }
}

TEST_F(OrderedWorkTest, SlotsAndLanesAreNeverSharedAtOnce) {
    // Each slot holds one item from its prepare to its finish, each lane one
    // item at a time: a second holder is seen at once.
    const int32_t lanes = 4, n = 300;
    ko::TOrderedWork w;
    const int32_t window = ko::orderedWindow(w, lanes);
    std::vector<std::atomic<int32_t>> slotHolder(static_cast<size_t>(window));
    std::vector<std::atomic<int32_t>> laneHolder(static_cast<size_t>(lanes));
    for (auto& h : slotHolder) h = -1;
    for (auto& h : laneHolder) h = -1;
    std::atomic<int32_t> clashes{0};
    w.count = n;
    w.lanes = lanes;
    w.prepare = [&](int32_t i, int32_t slot) {
        EXPECT_EQ(slot, i % window);
        if (slotHolder[size_t(slot)].exchange(i) != -1) ++clashes;
    };
    w.work = [&](int32_t i, int32_t slot, int32_t lane) {
        if (lane < 0 || lane >= lanes || slotHolder[size_t(slot)] != i) {
            ++clashes;
            return;
        }
        if (laneHolder[size_t(lane)].exchange(i) != -1) ++clashes;
        volatile uint64_t spin = 0;
        for (int k = 0; k < 2000 * (i % 7); ++k) spin = spin + uint64_t(k);
        if (laneHolder[size_t(lane)].exchange(-1) != i) ++clashes;
    };
    w.finish = [&](int32_t i, int32_t slot) {
        if (slotHolder[size_t(slot)].exchange(-1) != i) ++clashes;
    };
    ko::runOrdered(w);
    EXPECT_EQ(clashes.load(), 0);
}

TEST_F(OrderedWorkTest, WorkRunsOnSeveralThreads) {
    // Item 0's work waits until another item's work has begun elsewhere:
    // with one lane only this would time out.
    std::atomic<bool> other{false};
    std::atomic<bool> waited{false};
    std::thread::id first;
    ko::TOrderedWork w;
    w.count = 8;
    w.lanes = 3;
    w.work = [&](int32_t i, int32_t, int32_t) {
        if (i == 0) {
            first = std::this_thread::get_id();
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (!other && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            waited = other.load();
        } else {
            other = true;
        }
    };
    ko::runOrdered(w);
    EXPECT_TRUE(waited.load());
}

TEST_F(OrderedWorkTest, FailureOfAnItemFinishesThoseBeforeItAndNoneAfter) {
    // The failing step, the item and the lanes.
    struct Case {
        const char* step;
        int32_t item;
        int32_t lanes;
    } cases[] = {{"prepare", 0, 4}, {"prepare", 37, 4}, {"work", 0, 1}, {"work", 37, 4},
                 {"work", 99, 3},   {"finish", 37, 4},  {"finish", 5, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.step) + " of item " + std::to_string(c.item) + ", " + std::to_string(c.lanes) +
                     " lanes");
        TOrderedTrace t;
        ko::TOrderedWork w = t.over(100, c.lanes);
        const std::string step = c.step;
        auto failAt = [&](int32_t i) {
            if (i == c.item) throw Exception(step + " failed");
        };
        if (step == "prepare") {
            w.prepare = [&, inner = w.prepare](int32_t i, int32_t slot) {
                failAt(i);
                inner(i, slot);
            };
        } else if (step == "work") {
            w.work = [&, inner = w.work](int32_t i, int32_t slot, int32_t lane) {
                failAt(i);
                inner(i, slot, lane);
            };
        } else {
            w.finish = [&, inner = w.finish](int32_t i, int32_t slot) {
                failAt(i);
                inner(i, slot);
            };
        }
        EXPECT_EQ(vxtest::errorOf([&] { ko::runOrdered(w); }), step + " failed");
        EXPECT_EQ(t.finished, upTo(c.item));
        // it stops soon: no item is worked beyond the window of the failing one
        {
            std::lock_guard<std::mutex> hold(t.m);
            for (const int32_t i : t.worked) EXPECT_LT(i, c.item + ko::orderedWindow(w, c.lanes));
        }
        // nothing works on once the run has returned
        std::vector<int32_t> worked;
        {
            std::lock_guard<std::mutex> hold(t.m);
            worked = t.worked;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::lock_guard<std::mutex> hold(t.m);
        EXPECT_EQ(t.worked, worked);
    }
}

TEST_F(OrderedWorkTest, ThePoolShuttingDownLeavesTheRestToTheCallingThread) {
    TOrderedTrace t;
    ko::TOrderedWork w = t.over(200, 4);
    std::thread stopper;
    w.finish = [&, inner = w.finish](int32_t i, int32_t slot) {
        inner(i, slot);
        if (i == 5) stopper = std::thread([] { ko::stopThreads(); });  // cancels the running jobs
    };
    w.work = [&, inner = w.work](int32_t i, int32_t slot, int32_t lane) {
        inner(i, slot, lane);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    };
    ko::runOrdered(w);
    stopper.join();
    EXPECT_EQ(t.finished, upTo(200));
    std::sort(t.worked.begin(), t.worked.end());
    EXPECT_EQ(t.worked, upTo(200));
}

TEST_F(OrderedWorkTest, LanesFollowTheProcessorsThisThreadMayUseAndTheLimit) {
    cpu_set_t old;
    ASSERT_EQ(::sched_getaffinity(0, sizeof old, &old), 0);
    EXPECT_EQ(ko::workLanes(), std::min<int32_t>(CPU_COUNT(&old), ko::kMaxWorkLanes));
    // one processor of those allowed (a machine's own scheduling agent may
    // widen the set again at any moment: tried a few times)
    cpu_set_t one;
    CPU_ZERO(&one);
    for (int c = 0; c < CPU_SETSIZE; ++c)
        if (CPU_ISSET(c, &old)) {
            CPU_SET(c, &one);
            break;
        }
    bool single = false;
    for (int attempt = 0; attempt < 5 && !single; ++attempt) {
        ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
        single = ko::workLanes() == 1;
    }
    EXPECT_TRUE(single);
    ASSERT_EQ(::sched_setaffinity(0, sizeof old, &old), 0);

    // a limit holds below the processors, until it is lifted
    ko::setWorkLanesLimit(1);
    EXPECT_EQ(ko::workLanes(), 1);
    TOrderedTrace t;
    ko::runOrdered(t.over(10, 0));
    EXPECT_EQ(t.workers, std::set<std::thread::id>{t.caller});
    ko::setWorkLanesLimit(0);

    ko::TOrderedWork w;
    w.count = 3;
    w.lanes = 50;
    EXPECT_EQ(ko::orderedLanes(w), 3);  // no more lanes than items
    w.count = 100;
    EXPECT_EQ(ko::orderedLanes(w), ko::kMaxWorkLanes);
}
