// Events, queues and main-thread execution.
//
// Events are eventfd descriptors, so one poll waits on several of them (and
// on sockets, pipes or ports) at once. `ko::waitFor` is the one wait every
// blocking wait of the library goes through: on the main thread it keeps
// running queued main-thread calls while it waits, so a worker blocked in
// `ko::syncExecute` and the main thread blocked waiting for that worker never
// lock each other out.
//
// The main loop is pluggable (docs/main-thread.md): a GUI installs a wake-up
// hook with `ko::setSyncWakeup` that makes its event loop call
// `ko::processSyncRequests`; console programs and tests call
// `ko::pumpSyncRequests` themselves.
#pragma once

#include <functional>
#include <thread>
#include <utility>
#include <vector>

#include "base/logger.h"
#include "base/object.h"

namespace ko {

// A waitable descriptor; -1 means none.
using THandle = int;

// Results of every wait of the library.
enum TWaitResult : int { WAIT_TIMEOUT = 0, WAIT_SIGNALED = 1, WAIT_FAILED = 2, WAIT_ABANDONED = 4 };

class ISynchronize : public virtual TBase {
public:
    // Timeout in ms (-1: no limit); an extra handle that also ends the wait
    // (-1: none). Returns a TWaitResult.
    virtual int wait(int timeout, THandle extra = -1) = 0;
    ~ISynchronize() override = default;
};

// Manual-reset event, created not signalled.
class TEvent : public ISynchronize {
public:
    TEvent();
    ~TEvent() override;
    TEvent(const TEvent&) = delete;
    TEvent& operator=(const TEvent&) = delete;

    void set();
    void reset();
    int wait(int timeout, THandle extra = -1) override;
    THandle handle() const { return m_handle; }

private:
    THandle m_handle = -1;
};

// Thread-safe queue that is itself an event: signalled exactly while it
// holds elements. The elements live in a ring that only grows, so a queue
// that has reached its working length pushes and pops without allocating;
// the event is written only when a push makes the queue non-empty and read
// only when a pop empties it.
template <class T>
class TSyncQueue : public TEvent {
public:
    void push(const T& value) {
        types::locker hold(this);
        if (m_count == m_ring.size()) grow();
        m_ring[(m_head + m_count) & (m_ring.size() - 1)] = value;
        if (m_count++ == 0) set();
    }
    T pop() {
        types::locker hold(this);
        if (m_count == 0) return T();
        T value = std::move(m_ring[m_head]);
        m_ring[m_head] = T();
        m_head = (m_head + 1) & (m_ring.size() - 1);
        if (--m_count == 0) reset();
        return value;
    }
    bool isEmpty() {
        types::locker hold(this);
        return m_count == 0;
    }

private:
    // Doubles the ring (a power of two), the elements in order from its start.
    void grow() {
        std::vector<T> ring(m_ring.empty() ? 16 : 2 * m_ring.size());
        for (size_t i = 0; i < m_count; ++i) ring[i] = std::move(m_ring[(m_head + i) & (m_ring.size() - 1)]);
        m_ring.swap(ring);
        m_head = 0;
    }

    std::vector<T> m_ring;
    size_t m_head = 0, m_count = 0;
};

using TSyncCallback = std::function<void(TBase* sender)>;

// Thrown by `ko::syncExecute` in the asking thread when the call was dropped
// because main-thread execution shut down before running it.
class ESyncCancelled : public Exception {
public:
    using Exception::Exception;
};

class TSyncExecute : public virtual TBase {
public:
    struct SYNC_REQUEST {
        TEvent* Event = nullptr;
        TBase* Sender = nullptr;
        TSyncCallback Proc;
        std::exception_ptr Error;  // what the call threw, for the asking thread
    };

    TSyncExecute();
    ~TSyncExecute() override;

    static TSyncExecute* instance();

    void execute(TBase* sender, const TSyncCallback& call);
    // Runs one queued request (main thread only).
    void executeRequest();
    int waitFor(THandle handle, int timeout, THandle extra);
    // Ends every wait in progress with WAIT_ABANDONED.
    void wakeAll();

    bool isMainThread() const { return std::this_thread::get_id() == m_mainThread; }
    THandle queueHandle() const { return m_queue.handle(); }

private:
    void wake();

    TSyncQueue<SYNC_REQUEST*> m_queue;
    TEvent m_stop;
    std::thread::id m_mainThread;
    Logger m_log{"TSyncExecute"};
};

void syncExecute(TBase* sender, const TSyncCallback& call);
void syncExecute(const TSyncCallback& call, TBase* sender);
// Runs the call on the main thread and waits for it, as `syncExecute` does;
// what it throws comes back to the asking thread as it was thrown, and is
// not logged as a failed main-thread call: the asker answers and logs it
// once (a refused request, a script's error).
void syncCall(const std::function<void()>& call);
int waitFor(THandle handle, int timeout, THandle extra = -1);
// True on the thread whose waits run queued main-thread calls (on none while
// main-thread execution is down).
bool isMainThread();

void initSync();
void doneSync();

// Main-loop seam. The hook is called (from any thread) whenever queued
// main-thread calls need the main loop's attention; it must make the main
// loop call `processSyncRequests` soon and must not block. An empty hook
// removes it.
void setSyncWakeup(std::function<void()> hook);
// Main thread: runs one queued call (the hook's target).
void processSyncRequests();
// Main thread: waits up to `timeout` ms (-1: no limit) for queued calls and
// runs those that are queued; returns how many ran.
int pumpSyncRequests(int timeout);

// The application's end as a remote client asks for it: the window program
// installs a hook that ends its main loop (the exit sequence then runs as
// after any end). Returns false when no hook is installed.
void setTerminateHook(std::function<void()> hook);
bool terminateApplication();

}  // namespace ko
