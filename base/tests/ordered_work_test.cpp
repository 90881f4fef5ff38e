#include <gtest/gtest.h>

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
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

// Where prepare and finish may run.
struct TMode {
    bool prepareOnLanes;
    bool finishOnLanes;
};
constexpr TMode kModes[] = {{false, false}, {true, false}, {false, true}, {true, true}};

std::string modeName(const TMode& m) {
    return std::string(m.prepareOnLanes ? "prepare on lanes" : "prepare on the caller") + ", " +
           (m.finishOnLanes ? "finish on lanes" : "finish on the caller");
}

// What the steps of a run saw; every record under one lock.
struct TOrderedTrace {
    std::mutex m;
    std::vector<int32_t> prepared, worked, finished, reported;
    std::set<std::thread::id> workers;
    std::thread::id caller = std::this_thread::get_id();
    bool prepareOffCaller = false, finishOffCaller = false, reportOffCaller = false;
    bool outOfStep = false;     // an item's steps out of their order
    std::atomic<int32_t> finishing{0};
    bool finishesAtOnce = false;  // two finishes seen at the same time

    bool onCaller() const { return std::this_thread::get_id() == caller; }
    bool has(const std::vector<int32_t>& v, int32_t i) const { return std::find(v.begin(), v.end(), i) != v.end(); }

    ko::TOrderedWork over(int32_t n, int32_t lanes, TMode mode = {}) {
        ko::TOrderedWork w;
        w.count = n;
        w.lanes = lanes;
        w.prepareOnLanes = mode.prepareOnLanes;
        w.finishOnLanes = mode.finishOnLanes;
        w.prepare = [this](int32_t i, int32_t) {
            std::lock_guard<std::mutex> hold(m);
            prepareOffCaller |= !onCaller();
            prepared.push_back(i);
        };
        w.work = [this](int32_t i, int32_t, int32_t) {
            std::lock_guard<std::mutex> hold(m);
            outOfStep |= !has(prepared, i);
            worked.push_back(i);
            workers.insert(std::this_thread::get_id());
        };
        w.finish = [this](int32_t i, int32_t) {
            finishesAtOnce |= finishing.exchange(1) != 0;
            {
                std::lock_guard<std::mutex> hold(m);
                finishOffCaller |= !onCaller();
                outOfStep |= !has(worked, i);
                finished.push_back(i);
            }
            std::this_thread::yield();
            finishing = 0;
        };
        w.report = [this](int32_t i) {
            std::lock_guard<std::mutex> hold(m);
            reportOffCaller |= !onCaller();
            outOfStep |= !has(finished, i);
            reported.push_back(i);
        };
        return w;
    }
    std::vector<int32_t> sortedWorked() {
        std::lock_guard<std::mutex> hold(m);
        std::vector<int32_t> v = worked;
        std::sort(v.begin(), v.end());
        return v;
    }
};

std::vector<int32_t> upTo(int32_t n) {
    std::vector<int32_t> v;
    for (int32_t i = 0; i < n; ++i) v.push_back(i);
    return v;
}

}  // namespace

TEST_F(OrderedWorkTest, StepsInItemOrderWhereTheyMayRun) {
    for (const TMode& mode : kModes) {
        for (const int32_t lanes : {1, 2, 3, 8}) {
            for (const int32_t n : {0, 1, 5, 100}) {
                SCOPED_TRACE(modeName(mode) + ", " + std::to_string(lanes) + " lanes, " + std::to_string(n) +
                             " items");
                TOrderedTrace t;
                ko::TOrderedWork w = t.over(n, lanes, mode);
                w.window = n % 2 ? 0 : n;  // the default window, or every item at once
                ko::runOrdered(w);
                std::lock_guard<std::mutex> hold(t.m);
                if (mode.prepareOnLanes && lanes > 1) {
                    std::sort(t.prepared.begin(), t.prepared.end());
                } else {
                    EXPECT_FALSE(t.prepareOffCaller);
                }
                EXPECT_EQ(t.prepared, upTo(n));
                EXPECT_EQ(t.finished, upTo(n));
                EXPECT_EQ(t.reported, upTo(n));
                std::sort(t.worked.begin(), t.worked.end());
                EXPECT_EQ(t.worked, upTo(n)) << "every item worked once";
                if (!mode.finishOnLanes || lanes == 1) {
                    EXPECT_FALSE(t.finishOffCaller);
                }
                EXPECT_FALSE(t.reportOffCaller);
                EXPECT_FALSE(t.outOfStep) << "prepare, work, finish and report of an item in this order";
                EXPECT_FALSE(t.finishesAtOnce);
                if (lanes == 1 && n > 0) {
                    EXPECT_EQ(t.workers, std::set<std::thread::id>{t.caller});
                }
            }
        }
    }
}

TEST_F(OrderedWorkTest, SlotsAndLanesAreNeverSharedAtOnce) {
    // Each slot holds one item from its prepare to its finish, each lane one
    // item at a time: a second holder is seen at once.
    for (const TMode& mode : kModes) {
        SCOPED_TRACE(modeName(mode));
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
        w.prepareOnLanes = mode.prepareOnLanes;
        w.finishOnLanes = mode.finishOnLanes;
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
}

TEST_F(OrderedWorkTest, WorkRunsOnSeveralThreads) {
    // Item 0's work waits until another item's work has begun elsewhere:
    // with one lane only this would time out.
    std::atomic<bool> other{false};
    std::atomic<bool> waited{false};
    ko::TOrderedWork w;
    w.count = 8;
    w.lanes = 3;
    w.work = [&](int32_t i, int32_t, int32_t) {
        if (i == 0) {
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

TEST_F(OrderedWorkTest, LanesReadAndWriteWhileTheCallingThreadIsBusy) {
    // With prepare and finish on the lanes, the calling thread's report of
    // item 0 waits until the last item is finished: had a lane waited for
    // the calling thread to prepare or finish, this would time out.
    TOrderedTrace t;
    const int32_t n = 50;
    ko::TOrderedWork w = t.over(n, 4, {true, true});
    std::atomic<bool> lastFinished{false};
    std::atomic<bool> waited{false};
    w.finish = [&, inner = w.finish](int32_t i, int32_t slot) {
        inner(i, slot);
        if (i == n - 1) lastFinished = true;
    };
    w.report = [&, inner = w.report](int32_t i) {
        if (i == 0) {
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (!lastFinished && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            waited = lastFinished.load();
        }
        inner(i);
    };
    ko::runOrdered(w);
    EXPECT_TRUE(waited.load());
    std::lock_guard<std::mutex> hold(t.m);
    EXPECT_TRUE(t.prepareOffCaller);
    EXPECT_TRUE(t.finishOffCaller);
    EXPECT_FALSE(t.reportOffCaller);
    EXPECT_EQ(t.finished, upTo(n));
    EXPECT_EQ(t.reported, upTo(n));
}

// With finishes on the lanes, an item the calling thread worked is finished
// by a lane while the caller goes on: here the pool lane has done every
// other item and has nothing left to take when the caller's work ends, and
// the caller's reports wait for every item to be finished. Had the lane
// waited only for items to take, nothing would finish the caller's item
// while it reports.
TEST_F(OrderedWorkTest, AnItemTheCallerWorkedIsFinishedByALaneWhileTheCallerReports) {
    TOrderedTrace t;
    const int32_t n = 4;
    ko::TOrderedWork w = t.over(n, 2, {true, true});
    const auto until = [](const std::function<bool()>& holds) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!holds() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return holds();
    };
    std::atomic<bool> callerWorks{false};
    std::atomic<int32_t> byLane{0}, finished{0};
    std::atomic<bool> reportsWaited{true};
    w.work = [&, inner = w.work](int32_t i, int32_t slot, int32_t lane) {
        if (lane == 0) {
            // the caller's item: done once the pool lane has done all others
            callerWorks = true;
            until([&] { return byLane == n - 1; });
        } else {
            until([&] { return callerWorks.load(); });
        }
        inner(i, slot, lane);
        if (lane != 0) ++byLane;
    };
    w.finish = [&, inner = w.finish](int32_t i, int32_t slot) {
        inner(i, slot);
        ++finished;
    };
    w.report = [&, inner = w.report](int32_t i) {
        if (!until([&] { return finished == n; })) reportsWaited = false;
        inner(i);
    };
    ko::runOrdered(w);
    EXPECT_TRUE(callerWorks.load());
    EXPECT_TRUE(reportsWaited.load()) << "the caller's item waited for a finish while the caller reported";
    std::lock_guard<std::mutex> hold(t.m);
    EXPECT_EQ(t.finished, upTo(n));
    EXPECT_EQ(t.reported, upTo(n));
}

TEST_F(OrderedWorkTest, FailureOfAnItemFinishesThoseBeforeItAndNoneAfter) {
    // The failing step, the item and the lanes.
    struct Case {
        const char* step;
        int32_t item;
        int32_t lanes;
    } cases[] = {{"prepare", 0, 4}, {"prepare", 37, 4}, {"work", 0, 1},   {"work", 37, 4}, {"work", 99, 3},
                 {"finish", 37, 4}, {"finish", 5, 1},   {"report", 37, 4}, {"report", 0, 1}};
    for (const TMode& mode : kModes) {
        for (const Case& c : cases) {
            SCOPED_TRACE(modeName(mode) + ": " + c.step + " of item " + std::to_string(c.item) + ", " +
                         std::to_string(c.lanes) + " lanes");
            TOrderedTrace t;
            ko::TOrderedWork w = t.over(100, c.lanes, mode);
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
            } else if (step == "finish") {
                w.finish = [&, inner = w.finish](int32_t i, int32_t slot) {
                    failAt(i);
                    inner(i, slot);
                };
            } else {
                w.report = [&, inner = w.report](int32_t i) {
                    failAt(i);
                    inner(i);
                };
            }
            EXPECT_EQ(vxtest::errorOf([&] { ko::runOrdered(w); }), step + " failed");
            std::vector<int32_t> worked;
            {
                std::lock_guard<std::mutex> hold(t.m);
                EXPECT_EQ(t.reported, upTo(c.item));
                if (step != "report") {
                    EXPECT_EQ(t.finished, upTo(c.item));
                } else if (mode.finishOnLanes && c.lanes > 1) {
                    // the lanes may have finished items after it meanwhile
                    ASSERT_GE(t.finished.size(), size_t(c.item + 1));
                    EXPECT_EQ(t.finished, upTo(int32_t(t.finished.size())));
                } else {
                    EXPECT_EQ(t.finished, upTo(c.item + 1));
                }
                // it stops soon: no item is worked beyond the window of the
                // failing one (of the item after it, when its report fails)
                if (step != "report" || !mode.finishOnLanes) {
                    const int32_t last = c.item + (step == "report") + ko::orderedWindow(w, c.lanes);
                    for (const int32_t i : t.worked) EXPECT_LT(i, last);
                }
                worked = t.worked;
            }
            // nothing works on once the run has returned
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            std::lock_guard<std::mutex> hold(t.m);
            EXPECT_EQ(t.worked, worked);
        }
    }
}

TEST_F(OrderedWorkTest, AnEarlierItemsFailureWinsOverALaterOneThatCameFirst) {
    // Item 10's step fails only after item 11's has failed: item 10's
    // failure is the one raised, and the items before it are finished.
    for (const TMode& mode : kModes) {
        for (const char* step : {"prepare", "work"}) {
            SCOPED_TRACE(modeName(mode) + ", " + step);
            TOrderedTrace t;
            ko::TOrderedWork w = t.over(40, 4, mode);
            // Item 11 surely goes to a lane while item 10 waits only where
            // the calling thread neither prepares nor finishes: it may be the
            // one that waits in item 10, and then items 11 on are not
            // prepared, or items before 10 not finished and item 11 outside
            // the window.
            const bool elevenComes = mode.prepareOnLanes && mode.finishOnLanes;
            std::atomic<bool> laterFailed{false};
            auto fail = [&](int32_t i) {
                if (i == 11) {
                    laterFailed = true;
                    throw Exception("11 failed");
                }
                if (i == 10) {
                    const auto until =
                        std::chrono::steady_clock::now() + std::chrono::milliseconds(elevenComes ? 20000 : 50);
                    while (!laterFailed && std::chrono::steady_clock::now() < until)
                        std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    throw Exception("10 failed");
                }
            };
            if (std::string(step) == "prepare") {
                w.prepare = [&, inner = w.prepare](int32_t i, int32_t slot) {
                    fail(i);
                    inner(i, slot);
                };
            } else {
                w.work = [&, inner = w.work](int32_t i, int32_t slot, int32_t lane) {
                    fail(i);
                    inner(i, slot, lane);
                };
            }
            EXPECT_EQ(vxtest::errorOf([&] { ko::runOrdered(w); }), "10 failed");
            if (elevenComes) {
                EXPECT_TRUE(laterFailed.load());
            }
            std::lock_guard<std::mutex> hold(t.m);
            EXPECT_EQ(t.finished, upTo(10));
            EXPECT_EQ(t.reported, upTo(10));
        }
    }
}

TEST_F(OrderedWorkTest, ThePoolShuttingDownLeavesTheRestToTheCallingThread) {
    for (const TMode& mode : kModes) {
        SCOPED_TRACE(modeName(mode));
        ko::initThreads();
        TOrderedTrace t;
        ko::TOrderedWork w = t.over(200, 4, mode);
        std::thread stopper;
        w.report = [&, inner = w.report](int32_t i) {
            inner(i);
            if (i == 5) stopper = std::thread([] { ko::stopThreads(); });  // cancels the running jobs
        };
        w.work = [&, inner = w.work](int32_t i, int32_t slot, int32_t lane) {
            inner(i, slot, lane);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        };
        ko::runOrdered(w);
        stopper.join();
        std::lock_guard<std::mutex> hold(t.m);
        EXPECT_EQ(t.finished, upTo(200));
        EXPECT_EQ(t.reported, upTo(200));
        std::sort(t.worked.begin(), t.worked.end());
        EXPECT_EQ(t.worked, upTo(200));
        ko::freeThreads();
    }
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
