#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/sync.h"
#include "test_util.h"

namespace {

// Main-thread execution for one test, with a wake-up hook that counts how
// often workers asked for the main loop's attention.
class SyncTest : public ::testing::Test {
protected:
    void SetUp() override {
        ko::initSync();
        ko::setSyncWakeup([this] { ++wakeups; });
    }
    void TearDown() override {
        ko::setSyncWakeup(nullptr);
        ko::doneSync();
    }
    // Main loop stand-in: pumps until `done` holds.
    template <class Pred>
    void pumpUntil(Pred done) {
        while (!done()) ko::pumpSyncRequests(10);
    }
    // Waits, without serving anything, until workers have queued n calls.
    void awaitWakeups(int n) {
        while (wakeups.load() < n) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::atomic<int> wakeups{0};
};

bool signalled(ko::THandle h) {
    pollfd p{h, POLLIN, 0};
    return ::poll(&p, 1, 0) == 1;
}

}  // namespace

TEST(SyncQueue, EventMirrorsContentAndEmptyPopGivesDefault) {
    ko::TSyncQueue<int> q;
    EXPECT_TRUE(q.isEmpty());
    EXPECT_EQ(q.pop(), 0);
    EXPECT_FALSE(signalled(q.handle()));
    q.push(7);
    q.push(8);
    EXPECT_TRUE(signalled(q.handle()));
    EXPECT_EQ(q.pop(), 7);
    EXPECT_TRUE(signalled(q.handle()));
    EXPECT_EQ(q.pop(), 8);
    EXPECT_FALSE(signalled(q.handle()));
    EXPECT_TRUE(q.isEmpty());
}

// A queue that wraps its ring and grows while wrapped keeps its order, and
// its event follows the content throughout.
TEST(SyncQueue, OrderSurvivesWrappingAndGrowth) {
    ko::TSyncQueue<int> q;
    int pushed = 0, popped = 0;
    // {pushes, pops}: the ring wraps, then grows while wrapped, twice over
    const int steps[][2] = {{10, 6}, {30, 20}, {5, 19}, {70, 40}, {0, 30}};
    for (const auto& step : steps) {
        for (int i = 0; i < step[0]; ++i) q.push(pushed++);
        for (int i = 0; i < step[1]; ++i) ASSERT_EQ(q.pop(), popped++);
        EXPECT_EQ(signalled(q.handle()), pushed != popped) << pushed << " pushed, " << popped << " popped";
        EXPECT_EQ(q.isEmpty(), pushed == popped);
    }
    EXPECT_EQ(q.pop(), 0);
}

// Only the push that makes the queue non-empty writes its event; the pushes
// behind it leave it as it is.
TEST(SyncQueue, OnlyThePushIntoAnEmptyQueueWritesTheEvent) {
    const auto writes = [](ko::TSyncQueue<int>& q) {
        uint64_t count = 0;
        return ::read(q.handle(), &count, sizeof count) == ssize_t(sizeof count) ? count : 0;
    };
    ko::TSyncQueue<int> q;
    for (int i = 1; i <= 3; ++i) q.push(i);
    EXPECT_EQ(writes(q), 1u);
    q.push(4);
    EXPECT_EQ(writes(q), 0u);
    while (q.pop() != 0) {
    }
    q.push(5);
    q.push(6);
    EXPECT_EQ(writes(q), 1u);
}

// A consumer that waits on the event and then empties the queue receives
// every element in order while a producer pushes in bursts.
TEST(SyncQueue, AWaitingConsumerReceivesEveryBurstInOrder) {
    constexpr int COUNT = 20000;
    ko::TSyncQueue<int> q;
    std::vector<int> received;
    bool lost = false;
    std::thread consumer([&] {
        while (int(received.size()) < COUNT) {
            if (q.wait(5000) != ko::WAIT_SIGNALED) {
                lost = true;
                return;
            }
            while (int value = q.pop()) received.push_back(value);
        }
    });
    for (int i = 1; i <= COUNT; ++i) {
        q.push(i);
        if (i % 37 == 0) std::this_thread::yield();
    }
    consumer.join();
    ASSERT_FALSE(lost) << "the consumer waited in vain after " << received.size() << " elements";
    ASSERT_EQ(int(received.size()), COUNT);
    for (int i = 0; i < COUNT; ++i) ASSERT_EQ(received[size_t(i)], i + 1);
    EXPECT_FALSE(signalled(q.handle()));
}

TEST(Event, ManualResetAndWaitResults) {
    ko::TEvent e, extra;
    EXPECT_EQ(e.wait(0), ko::WAIT_TIMEOUT);
    EXPECT_EQ(e.wait(20), ko::WAIT_TIMEOUT);
    e.set();
    EXPECT_EQ(e.wait(0), ko::WAIT_SIGNALED);
    EXPECT_EQ(e.wait(-1), ko::WAIT_SIGNALED);  // stays signalled until reset
    e.reset();
    EXPECT_EQ(e.wait(0), ko::WAIT_TIMEOUT);
    extra.set();
    EXPECT_EQ(e.wait(-1, extra.handle()), ko::WAIT_ABANDONED);
    EXPECT_EQ(ko::waitFor(12345, 10), ko::WAIT_FAILED);  // not a descriptor
    EXPECT_EQ(ko::waitFor(-1, -1), ko::WAIT_FAILED);     // none at all: no endless wait
}

TEST_F(SyncTest, CallFromMainThreadRunsBeforeReturningWithoutWakeup) {
    int ran = 0;
    ko::syncExecute(nullptr, [&](ko::TBase*) { ++ran; });
    EXPECT_EQ(ran, 1);
    EXPECT_EQ(wakeups.load(), 0);
}

TEST_F(SyncTest, MainThreadWaitForWorkerServesTheWorkersCall) {
    const std::thread::id mainId = std::this_thread::get_id();
    ko::TEvent workerDone;
    std::thread::id ranOn;
    ko::TEvent sender;
    ko::TBase* gotSender = nullptr;
    std::thread worker([&] {
        ko::syncExecute(
            [&](ko::TBase* s) {
                ranOn = std::this_thread::get_id();
                gotSender = s;
            },
            &sender);
        workerDone.set();
    });
    EXPECT_EQ(ko::waitFor(workerDone.handle(), -1), ko::WAIT_SIGNALED);
    worker.join();
    EXPECT_EQ(ranOn, mainId);
    EXPECT_EQ(gotSender, &sender);
    EXPECT_GE(wakeups.load(), 1);
}

TEST_F(SyncTest, ExceptionOfMainThreadCallIsThrownAgainInTheAskingThread) {
    vxtest::LogCapture log;
    std::string persistMessage, castMessage, stdMessage;
    bool persistType = false, castType = false, stdType = false, finished = false;
    ko::TEvent sender;
    std::thread worker([&] {
        try {
            ko::syncExecute(&sender, [](ko::TBase*) { throw ko::PersistException("bad %d", 5); });
        } catch (const ko::PersistException& e) {
            persistType = true;
            persistMessage = e.Message;
        }
        try {
            ko::syncExecute(nullptr, [](ko::TBase*) { throw EInvalidCast("no cast"); });
        } catch (const EInvalidCast& e) {
            castType = true;
            castMessage = e.Message;
        }
        try {
            ko::syncExecute(nullptr, [](ko::TBase*) { throw std::out_of_range("range"); });
        } catch (const std::out_of_range& e) {
            stdType = true;
            stdMessage = e.what();
        }
        ko::syncExecute(nullptr, [&](ko::TBase*) { finished = true; });
    });
    pumpUntil([&] { return finished; });
    worker.join();
    EXPECT_TRUE(persistType);
    EXPECT_EQ(persistMessage, "bad 5");
    EXPECT_TRUE(castType);
    EXPECT_EQ(castMessage, "no cast");
    EXPECT_TRUE(stdType);
    EXPECT_EQ(stdMessage, "range");
    EXPECT_EQ(log.count("TSyncExecute", "executeRequest -> Error in request.Proc", ko::LOG_ERROR), 3);
    EXPECT_EQ(log.count("TSyncExecute", "Sender -> TEvent", ko::LOG_DEBUG), 1);
}

// A call whose failure the asker answers itself: the failure comes back as
// thrown, with its type and message, and the main thread logs nothing.
TEST_F(SyncTest, ACallsFailureComesBackToTheAskerWithoutALogLine) {
    vxtest::LogCapture log;
    std::string message;
    bool persistType = false, finished = false;
    std::thread::id ranOn;
    std::thread worker([&] {
        try {
            ko::syncCall([&] {
                ranOn = std::this_thread::get_id();
                throw ko::PersistException("refused %d", 7);
            });
        } catch (const ko::PersistException& e) {
            persistType = true;
            message = e.Message;
        }
        ko::syncCall([&] { finished = true; });
    });
    pumpUntil([&] { return finished; });
    worker.join();
    EXPECT_EQ(ranOn, std::this_thread::get_id());
    EXPECT_TRUE(persistType);
    EXPECT_EQ(message, "refused 7");
    EXPECT_EQ(log.errors(), 0) << testing::PrintToString(log.texts());
}

TEST_F(SyncTest, CallsRunInQueueOrderAndANestedMainThreadCallAfterThem) {
    std::vector<std::string> order;  // touched on the main thread only
    std::thread a([&] {
        ko::syncExecute(nullptr, [&](ko::TBase*) {
            order.push_back("A begin");
            // From the main thread: queued behind B and served by its own wait.
            ko::syncExecute(nullptr, [&](ko::TBase*) { order.push_back("C"); });
            order.push_back("A end");
        });
    });
    awaitWakeups(1);
    std::thread b([&] { ko::syncExecute(nullptr, [&](ko::TBase*) { order.push_back("B"); }); });
    awaitWakeups(2);
    ko::processSyncRequests();  // what a GUI loop does on a wake-up: one call
    a.join();
    b.join();
    EXPECT_EQ(order, (std::vector<std::string>{"A begin", "B", "C", "A end"}));
}

TEST_F(SyncTest, ZeroTimeoutPollsWithoutServingAndHandleWinsOverQueue) {
    ko::TEvent ready;
    ready.set();
    std::atomic<int> ran{0};
    std::thread worker([&] { ko::syncExecute(nullptr, [&](ko::TBase*) { ++ran; }); });
    awaitWakeups(1);
    EXPECT_EQ(ko::waitFor(ready.handle(), 0), ko::WAIT_SIGNALED);
    EXPECT_EQ(ran.load(), 0);
    // Both signalled: the awaited handle counts, the call waits for the loop.
    EXPECT_EQ(ko::waitFor(ready.handle(), -1), ko::WAIT_SIGNALED);
    EXPECT_EQ(ran.load(), 0);
    EXPECT_EQ(ko::pumpSyncRequests(-1), 1);
    worker.join();
    EXPECT_EQ(ran.load(), 1);
}

TEST_F(SyncTest, TimedMainThreadWaitEndsWhileCallsKeepArriving) {
    ko::TEvent never;
    std::atomic<bool> stop{false};
    std::atomic<int> served{0};
    std::thread worker([&] {
        while (!stop) ko::syncExecute(nullptr, [&](ko::TBase*) { ++served; });
    });
    EXPECT_EQ(ko::waitFor(never.handle(), 100), ko::WAIT_TIMEOUT);
    EXPECT_GT(served.load(), 0);
    stop = true;
    ko::TEvent ended;
    std::thread joiner([&] {
        worker.join();
        ended.set();
    });
    EXPECT_EQ(ko::waitFor(ended.handle(), -1), ko::WAIT_SIGNALED);
    joiner.join();
}

TEST_F(SyncTest, ShutDownAbandonsWaitsAndReportsDroppedCallsAsCancelled) {
    std::atomic<bool> cancelled{false}, ran{false};
    std::thread caller([&] {
        try {
            ko::syncExecute(nullptr, [&](ko::TBase*) { ran = true; });
        } catch (const ko::ESyncCancelled&) {
            cancelled = true;
        }
    });
    awaitWakeups(1);  // the call is queued; nobody serves it
    ko::doneSync();
    caller.join();
    EXPECT_TRUE(cancelled);
    EXPECT_FALSE(ran);

    // A straggler after the end is refused too, instead of running its call
    // on its own thread.
    std::atomic<bool> refused{false};
    std::thread late([&] {
        try {
            ko::syncExecute(nullptr, [&](ko::TBase*) { ran = true; });
        } catch (const ko::ESyncCancelled&) {
            refused = true;
        }
    });
    late.join();
    EXPECT_TRUE(refused);
    EXPECT_FALSE(ran);
}
