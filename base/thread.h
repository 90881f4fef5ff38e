// Threads, jobs and the thread pool. Every thread is listed in `ko::TThreads`
// so that the exit code can stop them all; work is handed to the pool as a
// `ko::TJob` with `ko::startJob`, and the job reports its end on the main
// thread through its `OnFinish` call. No exception ever leaves a worker
// thread: it is logged (and, for jobs, remembered for `OnFinish`).
#pragma once

#include <sys/types.h>

#include <atomic>
#include <deque>
#include <string>
#include <thread>
#include <vector>

#include "base/sync.h"

namespace ko {

// Priority indexes (0 idle ... 3 normal ... 6 time critical).
enum TThreadPriority : int {
    PRIORITY_IDLE = 0,
    PRIORITY_LOWEST = 1,
    PRIORITY_BELOW_NORMAL = 2,
    PRIORITY_NORMAL = 3,
    PRIORITY_ABOVE_NORMAL = 4,
    PRIORITY_HIGHEST = 5,
    PRIORITY_TIME_CRITICAL = 6
};

// Nice value standing in for a priority index (see docs/platform.md).
int niceOfPriority(int index);

class TThread : public virtual TBase {
public:
    TThread();
    ~TThread() override;
    TThread(const TThread&) = delete;
    TThread& operator=(const TThread&) = delete;

    // Set by the owner before resume.
    TSyncCallback execute;      // runs on the thread
    TSyncCallback OnTerminate;  // main thread, after execute
    TSyncCallback OnError;      // main thread, when execute threw
    TSyncCallback OnStop;       // the stopping thread, before it waits

    void resume();
    void terminate() { m_terminated = true; }
    bool isTerminated() const { return m_terminated; }
    bool isSuspended() const { return m_suspended; }
    // Open from construction until stop.
    bool isOpen() const { return m_open; }
    // Signalled once the thread function has returned.
    THandle handle() const { return m_done.handle(); }
    int index() const { return m_index; }
    // Kernel thread id (0 until the thread runs).
    pid_t threadId() const { return m_tid; }

    int waitFor();
    void setPriority(int index);
    void stop();

private:
    friend int wrapThread(TThread* thread);
    void doError(TBase* sender);
    void applyPriority(int index);

    TEvent m_done;
    std::atomic<bool> m_open{true};
    std::atomic<bool> m_terminated{false};
    int m_index = -1;
    std::atomic<pid_t> m_tid{0};
    std::atomic<bool> m_suspended{true};
    std::atomic<int> m_pendingPriority{-1};
    std::thread m_thread;
};

// The thread function every TThread runs.
int wrapThread(TThread* thread);

class TThreads : public virtual TBase {
public:
    ~TThreads() override;
    static TThreads* instance();
    int add(TThread* thread);
    void remove(int index);
    void terminateAll();
    int count();  // listed threads

private:
    std::vector<TThread*> m_slots;
    std::deque<int> m_free;
};

class TJob : public ISynchronize {
public:
    // The job takes over one counted reference to `user` (may be null) and
    // releases it when it is destroyed.
    TJob(TSyncCallback execute, TSyncCallback onFinish, TBase* user, int priority);
    ~TJob() override;

    TSyncCallback execute;  // runs on the job thread
    TSyncCallback OnFinish; // main thread, after execute, unless cancelled;
                            // without it the job thread is free at once

    void cancel();
    int wait(int timeout, THandle extra = -1) override;
    THandle getEventHandle() const { return m_event.handle(); }
    void run();
    void doTerminate(TBase* sender);

    bool isCancelled() const { return m_cancelled; }
    // Whether `execute` threw, and its message; for `OnFinish`, which still
    // runs in that case.
    bool isFailed() const { return m_failed; }
    const std::string& getError() const { return m_error; }
    int getPriority() const { return m_priority; }
    TBase* getUserObject() const { return m_user; }

private:
    std::atomic<bool> m_cancelled{false};
    TEvent m_event;
    int m_priority;
    TBase* m_user;
    std::atomic<bool> m_failed{false};
    std::string m_error;
};

class TJobThread : public virtual TBase {
public:
    TJobThread();
    ~TJobThread() override;
    bool isBusy();
    void run(TJob* job);
    void stop();
    TThread& thread() { return m_thread; }

private:
    void execute();

    TThread m_thread;
    iptr<TJob> m_job;
    TEvent m_start;
};

class TThreadPool : public virtual TBase {
public:
    ~TThreadPool() override;
    static TThreadPool* instance();
    iptr<TJob> startJob(TSyncCallback execute, TSyncCallback onFinish, TBase* user, int priority);
    void findEmptyThread(TJob* job);
    TJobThread* getIdleThread();
    void stopAll();
    int size();

private:
    std::vector<TJobThread*> m_threads;
};

iptr<TJob> startJob(TSyncCallback execute, TSyncCallback onFinish, TBase* user = nullptr,
                    int priority = PRIORITY_NORMAL);
void initThreads();
void stopThreads();
void freeThreads();

}  // namespace ko
