#include <gtest/gtest.h>

#include <linux/capability.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <string>
#include <vector>

#include "base/thread.h"
#include "test_util.h"

namespace {

// The start and exit order of the main program around each test.
class ThreadTest : public ::testing::Test {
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
    template <class Pred>
    void pumpUntil(Pred done) {
        while (!done()) ko::pumpSyncRequests(10);
    }
};

pid_t currentTid() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

// Takes the right to raise priorities from the calling thread only, so the
// test sees what an ordinary user sees even when it runs as root.
void dropNiceRight() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    if (::syscall(SYS_capget, &header, data) != 0) return;
    data[0].effective &= ~(1u << CAP_SYS_NICE);
    ::syscall(SYS_capset, &header, data);
}

// A user object that reports its end.
class Owned : public ko::TBase {
public:
    explicit Owned(std::atomic<int>* freed) : m_freed(freed) {}
    ~Owned() override { ++*m_freed; }
    std::atomic<int>* m_freed;
};

}  // namespace

TEST_F(ThreadTest, HundredJobsThatEachCallTheMainThreadAllFinish) {
    const int n = 100;
    int calls = 0, finished = 0;  // main thread only
    std::atomic<int> freed{0};
    std::vector<ko::iptr<ko::TJob>> jobs;
    for (int i = 0; i < n; ++i) {
        Owned* user = new Owned(&freed);
        user->addRef();  // handed over to the job
        jobs.push_back(ko::startJob([&](ko::TBase*) { ko::syncExecute(nullptr, [&](ko::TBase*) { ++calls; }); },
                                    [&](ko::TBase* sender) {
                                        auto* job = ko::checkedCast<ko::TJob>(sender);
                                        EXPECT_FALSE(job->isFailed());
                                        ++finished;
                                    },
                                    user, ko::PRIORITY_NORMAL));
    }
    for (auto& job : jobs) EXPECT_EQ(job->wait(-1), ko::WAIT_SIGNALED);
    pumpUntil([&] { return finished == n; });
    EXPECT_EQ(calls, n);
    jobs.clear();
    pumpUntil([&] { return freed.load() == n; });  // the job threads let go last
}

TEST_F(ThreadTest, CancellingARunningJobEndsItsWaitsAndSkipsOnFinish) {
    ko::TEvent started, never;
    std::atomic<int> innerResult{-1};
    bool finishCalled = false;
    ko::iptr<ko::TJob> job = ko::startJob(
        [&](ko::TBase* sender) {
            auto* self = ko::checkedCast<ko::TJob>(sender);
            started.set();
            innerResult = never.wait(-1, self->getEventHandle());
        },
        [&](ko::TBase*) { finishCalled = true; }, nullptr, ko::PRIORITY_NORMAL);
    ASSERT_EQ(started.wait(-1), ko::WAIT_SIGNALED);
    job->cancel();
    EXPECT_EQ(job->wait(-1), ko::WAIT_ABANDONED);
    // The job thread lets go of the job once its finish turn has passed.
    pumpUntil([&] { return job->refCount() == 1; });
    EXPECT_EQ(innerResult.load(), ko::WAIT_ABANDONED);
    EXPECT_FALSE(finishCalled);
}

TEST_F(ThreadTest, FailedJobIsLoggedAndItsFinishSeesTheFailure) {
    vxtest::LogCapture log;
    bool finished = false, failed = false;
    std::string error;
    ko::iptr<ko::TJob> job = ko::startJob([](ko::TBase*) { throw Exception("no camera"); },
                                          [&](ko::TBase* sender) {
                                              auto* self = ko::checkedCast<ko::TJob>(sender);
                                              finished = true;
                                              failed = self->isFailed();
                                              error = self->getError();
                                          },
                                          nullptr, ko::PRIORITY_NORMAL);
    EXPECT_EQ(job->wait(-1), ko::WAIT_SIGNALED);
    pumpUntil([&] { return finished; });
    EXPECT_TRUE(failed);
    EXPECT_EQ(error, "no camera");
    EXPECT_EQ(log.count("TJob", "execute Error in job->execute", ko::LOG_ERROR), 1);
}

TEST_F(ThreadTest, WaitOnMainThreadReturnsBeforeOnFinishRuns) {
    bool finished = false;
    ko::iptr<ko::TJob> job = ko::startJob([](ko::TBase*) {}, [&](ko::TBase*) { finished = true; }, nullptr,
                                          ko::PRIORITY_NORMAL);
    EXPECT_EQ(job->wait(-1), ko::WAIT_SIGNALED);
    EXPECT_FALSE(finished);  // the event is set before the finish call is queued
    pumpUntil([&] { return finished; });
}

TEST_F(ThreadTest, BusyThreadMakesThePoolGrowAndAnIdleOneIsReused) {
    ko::TEvent release;
    std::atomic<pid_t> tid1{0}, tid2{0}, tid3{0};
    ko::iptr<ko::TJob> first = ko::startJob(
        [&](ko::TBase*) {
            tid1 = currentTid();
            release.wait(-1);
        },
        nullptr, nullptr, ko::PRIORITY_NORMAL);
    ko::iptr<ko::TJob> second = ko::startJob([&](ko::TBase*) { tid2 = currentTid(); }, nullptr, nullptr,
                                             ko::PRIORITY_NORMAL);
    EXPECT_EQ(second->wait(-1), ko::WAIT_SIGNALED);
    release.set();
    EXPECT_EQ(first->wait(-1), ko::WAIT_SIGNALED);
    pumpUntil([&] { return first->refCount() == 1 && second->refCount() == 1; });
    EXPECT_EQ(ko::TThreadPool::instance()->size(), 2);
    EXPECT_NE(tid1.load(), tid2.load());
    ko::iptr<ko::TJob> third = ko::startJob([&](ko::TBase*) { tid3 = currentTid(); }, nullptr, nullptr,
                                            ko::PRIORITY_NORMAL);
    EXPECT_EQ(third->wait(-1), ko::WAIT_SIGNALED);
    EXPECT_EQ(tid3.load(), tid1.load());
    EXPECT_EQ(ko::TThreadPool::instance()->size(), 2);
}

TEST_F(ThreadTest, MisuseOfABusyJobThreadIsRaised) {
    ko::TJobThread worker;
    ko::TEvent release;
    ko::iptr<ko::TJob> job(new ko::TJob([&](ko::TBase*) { release.wait(-1); }, nullptr, nullptr, 3));
    worker.run(job);
    ko::iptr<ko::TJob> other(new ko::TJob(nullptr, nullptr, nullptr, 3));
    try {
        worker.run(other);
        ADD_FAILURE() << "no error";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message, "TJobThread::run -> TJobThread is Busy");
    }
    release.set();
    worker.stop();
}

// A job that ends while its thread is being stopped: the stopped thread takes
// no other job (it would never run it), and the pool gives one a thread that
// runs it.
TEST_F(ThreadTest, AJobThreadStoppedWhileItsJobEndsTakesNoOtherJob) {
    ko::TJobThread worker;
    std::atomic<bool> running{false}, sawStop{false};
    ko::iptr<ko::TJob> job(new ko::TJob(
        [&](ko::TBase*) {
            running = true;
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (!worker.thread().isTerminated() && std::chrono::steady_clock::now() < end)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            sawStop = worker.thread().isTerminated();
        },
        nullptr, nullptr, 3));
    worker.run(job);
    while (!running) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    worker.stop();
    ASSERT_TRUE(sawStop);
    EXPECT_TRUE(worker.isBusy());
    ko::iptr<ko::TJob> other(new ko::TJob(nullptr, nullptr, nullptr, 3));
    try {
        worker.run(other);
        ADD_FAILURE() << "a stopped thread took a job";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message, "TJobThread::run -> TJobThread is Busy");
    }
}

// The pool's threads stopped (as between two tests, or two runs of the
// exit code) while their jobs end: a job started afterwards still runs.
TEST_F(ThreadTest, AJobStartedAfterTheStopOfThePoolRuns) {
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        std::atomic<bool> running{false};
        ko::iptr<ko::TJob> ending = ko::startJob(
            [&](ko::TBase* sender) {
                auto* self = ko::checkedCast<ko::TJob>(sender);
                running = true;
                while (!self->isCancelled()) std::this_thread::sleep_for(std::chrono::microseconds(50));
            },
            nullptr, nullptr, ko::PRIORITY_NORMAL);
        while (!running) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ko::stopThreads();
        ko::iptr<ko::TJob> next = ko::startJob([](ko::TBase*) {}, nullptr, nullptr, ko::PRIORITY_NORMAL);
        ASSERT_EQ(next->wait(30000), ko::WAIT_SIGNALED);
    }
}

TEST_F(ThreadTest, ThreadErrorIsLoggedThenOnErrorThenOnTerminateOnTheMainThread) {
    vxtest::LogCapture log;
    const pid_t mainTid = currentTid();
    std::vector<std::string> order;
    std::vector<pid_t> tids;
    auto* thread = new ko::TThread;
    thread->execute = [](ko::TBase*) { throw std::runtime_error("lost"); };
    thread->OnError = [&](ko::TBase*) {
        order.push_back("error");
        tids.push_back(currentTid());
    };
    thread->OnTerminate = [&](ko::TBase* sender) {
        order.push_back("terminate");
        tids.push_back(currentTid());
        EXPECT_EQ(sender, thread);
    };
    thread->resume();
    EXPECT_EQ(thread->waitFor(), ko::WAIT_SIGNALED);
    delete thread;
    EXPECT_EQ(order, (std::vector<std::string>{"error", "terminate"}));
    EXPECT_EQ(tids, (std::vector<pid_t>{mainTid, mainTid}));
    EXPECT_EQ(log.count("TThread", "wrapThread -> Error in thread", ko::LOG_ERROR), 1);
}

TEST_F(ThreadTest, FreedListIndexIsReused) {
    auto* a = new ko::TThread;
    auto* b = new ko::TThread;
    const int ia = a->index();
    EXPECT_NE(ia, b->index());
    delete a;  // never resumed: stop runs it once and waits
    auto* c = new ko::TThread;
    EXPECT_EQ(c->index(), ia);
    delete b;
    delete c;
}

TEST_F(ThreadTest, StopThreadsEndsIdlePoolThreadsAndListedThreads) {
    ko::iptr<ko::TJob> job = ko::startJob([](ko::TBase*) {}, nullptr, nullptr, ko::PRIORITY_NORMAL);
    EXPECT_EQ(job->wait(-1), ko::WAIT_SIGNALED);
    std::atomic<bool> sawTerminate{false};
    auto* loop = new ko::TThread;
    loop->execute = [&](ko::TBase* sender) {
        auto* self = ko::checkedCast<ko::TThread>(sender);
        while (!self->isTerminated()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        sawTerminate = true;
    };
    loop->resume();
    ko::stopThreads();
    EXPECT_TRUE(sawTerminate);
    EXPECT_EQ(ko::TThreads::instance()->count(), 1);  // the pool's threads left the list
    delete loop;
    EXPECT_EQ(ko::TThreads::instance()->count(), 0);
}

// A job that, told to stop, starts a helper job and waits for it (an
// analysis ending its helpers): stopping the pool waits for the job without
// holding the pool, so the helper starts and both end.
TEST_F(ThreadTest, StopAllLetsAStoppingJobStartAHelperAndWaitForIt) {
    std::atomic<bool> running{false}, helperRan{false}, jobEnded{false}, stopped{false};
    ko::iptr<ko::TJob> job = ko::startJob(
        [&](ko::TBase* sender) {
            auto* self = ko::checkedCast<ko::TJob>(sender);
            running = true;
            while (!self->isCancelled()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            ko::iptr<ko::TJob> helper =
                ko::startJob([&](ko::TBase*) { helperRan = true; }, nullptr, nullptr, ko::PRIORITY_NORMAL);
            helper->wait(-1);
            jobEnded = true;
        },
        nullptr, nullptr, ko::PRIORITY_NORMAL);
    while (!running) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::thread stopper([&] {
        ko::TThreadPool::instance()->stopAll();
        stopped = true;
    });
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!stopped && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (!stopped) {
        // the job and the stop wait for each other: nothing ends this process
        std::fprintf(stderr, "stopAll and the job it waits for are blocked on each other\n");
        std::_Exit(1);
    }
    stopper.join();
    EXPECT_TRUE(jobEnded);
    EXPECT_TRUE(helperRan);
}

TEST_F(ThreadTest, PriorityChangesAndAnUnprivilegedRaiseIsLoggedOnceBelowError) {
    vxtest::LogCapture log;
    std::atomic<int> normal{99}, idle{99}, raised{99};
    ko::TThread thread;
    thread.execute = [&](ko::TBase*) {
        const id_t me = static_cast<id_t>(currentTid());
        // start from nice 0 also when the suite itself runs under nice
        ::setpriority(PRIO_PROCESS, me, 0);
        dropNiceRight();
        thread.setPriority(ko::PRIORITY_NORMAL);
        normal = ::getpriority(PRIO_PROCESS, me);
        thread.setPriority(ko::PRIORITY_TIME_CRITICAL);
        thread.setPriority(ko::PRIORITY_HIGHEST);
        raised = ::getpriority(PRIO_PROCESS, me);
        thread.setPriority(ko::PRIORITY_IDLE);
        idle = ::getpriority(PRIO_PROCESS, me);
    };
    thread.resume();
    thread.waitFor();
    EXPECT_EQ(normal.load(), 0);
    EXPECT_EQ(idle.load(), 19);
    int errors = 0, refusals = 0;
    for (const auto& line : log.lines()) {
        if (line.name != "TThread") continue;
        errors += line.level == ko::LOG_ERROR;
        refusals += line.level == ko::LOG_WARN;
    }
    EXPECT_EQ(errors, 0);
    EXPECT_EQ(raised.load(), 0);  // refused and kept
    EXPECT_EQ(refusals, 1);       // said once for both refusals
}

TEST_F(ThreadTest, ConsoleProgramRunsAJobThatReportsThroughTheMainThreadQueue) {
    // What a console program does: start work on the pool and pump the
    // main-thread queue until the work has reported back.
    std::vector<std::string> reports;  // main thread only
    bool done = false;
    ko::startJob(
        [&](ko::TBase*) {
            for (int step = 1; step <= 3; ++step)
                ko::syncExecute(nullptr, [&, step](ko::TBase*) { reports.push_back("step " + std::to_string(step)); });
        },
        [&](ko::TBase*) {
            reports.push_back("finished");
            done = true;
        },
        nullptr, ko::PRIORITY_NORMAL);
    pumpUntil([&] { return done; });
    EXPECT_EQ(reports, (std::vector<std::string>{"step 1", "step 2", "step 3", "finished"}));
}

TEST_F(ThreadTest, JobWithoutFinishCallLetsGoWithoutTheMainThread) {
    // Nothing pumps the main-thread queue here: the job thread must not wait
    // for a finish turn that has nothing to call.
    std::atomic<int> freed{0};
    Owned* user = new Owned(&freed);
    user->addRef();  // handed over to the job
    ko::iptr<ko::TJob> job = ko::startJob([](ko::TBase*) {}, nullptr, user, ko::PRIORITY_NORMAL);
    EXPECT_EQ(job->wait(-1), ko::WAIT_SIGNALED);
    job = nullptr;
    for (int i = 0; i < 2000 && freed == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(freed.load(), 1);
}
