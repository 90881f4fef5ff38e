#include "base/sync.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <mutex>

namespace ko {

namespace {

// Signalling an event and seeing it signalled pass through the kernel, which
// the thread sanitizer cannot follow. Every set releases this counter and every
// successful wait acquires it, so what a thread wrote before signalling is
// seen as ordered before what the waiter reads afterwards.
std::atomic<uint32_t> g_eventClock{0};

std::mutex g_mutex;
std::condition_variable g_idle;
TSyncExecute* g_instance = nullptr;
int g_users = 0;  // calls working with g_instance; doneSync waits for them
bool g_done = false;  // doneSync ran: no new instance behind the main thread's back

std::mutex g_hookMutex;
std::function<void()> g_hook;
std::function<void()> g_terminate;  // under g_hookMutex too

// Holds the instance for the length of a call, so doneSync never frees it
// under a thread that is still waiting on its descriptors.
class Use {
public:
    explicit Use(bool create) {
        std::lock_guard<std::mutex> hold(g_mutex);
        if (!g_instance && create && !g_done) g_instance = new TSyncExecute;
        p = g_instance;
        if (p) ++g_users;
    }
    ~Use() {
        if (!p) return;
        std::lock_guard<std::mutex> hold(g_mutex);
        if (--g_users == 0) g_idle.notify_all();
    }
    Use(const Use&) = delete;
    Use& operator=(const Use&) = delete;
    TSyncExecute* p = nullptr;
};

using Clock = std::chrono::steady_clock;

int elapsedMs(Clock::time_point start) {
    return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// Polls the handles (all >= 0) for up to `timeout` ms (-1: no limit). Returns
// the index of the first signalled handle in list order, -1 on timeout, -2 on
// failure. Interrupted polls go on with the time that is left.
int pollFirst(const THandle* handles, int count, int timeout) {
    pollfd fds[4];
    for (int i = 0; i < count; ++i) {
        if (handles[i] < 0) return -2;  // poll would skip it and wait for nothing
        fds[i] = {handles[i], POLLIN, 0};
    }
    const Clock::time_point start = Clock::now();
    int left = timeout;
    for (;;) {
        const int n = ::poll(fds, static_cast<nfds_t>(count), left);
        if (n < 0) {
            if (errno != EINTR) return -2;
            if (timeout >= 0) left = std::max(0, timeout - elapsedMs(start));
            continue;
        }
        if (n == 0) return -1;
        for (int i = 0; i < count; ++i) {
            if (fds[i].revents & POLLNVAL) return -2;
            if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) {
                g_eventClock.load(std::memory_order_acquire);
                return i;
            }
        }
        return -2;
    }
}

// Wait off the main thread, or without main-thread execution: the handle,
// then the stop handle, then the extra handle.
int plainWait(THandle handle, int timeout, THandle stop, THandle extra) {
    THandle list[3];
    int n = 0;
    list[n++] = handle;
    if (stop >= 0) list[n++] = stop;
    if (extra >= 0) list[n++] = extra;
    const int r = pollFirst(list, n, timeout);
    if (r == 0) return WAIT_SIGNALED;
    if (r == -1) return WAIT_TIMEOUT;
    if (r == -2) return WAIT_FAILED;
    return WAIT_ABANDONED;
}

}  // namespace

// ---------------------------------------------------------------- TEvent

TEvent::TEvent() : m_handle(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    // Without its descriptor an event would make every wait on it hang.
    if (m_handle < 0) raiseError("TEvent -> cannot create an event: %s", std::strerror(errno));
}

// The object's lock orders set and reset against the destructor: a waiter
// that wakes from a set may destroy the event while the setter is still
// writing to it.
TEvent::~TEvent() {
    types::locker hold(this);
    if (m_handle < 0) return;
    set();
    ::close(m_handle);
    m_handle = -1;
}

void TEvent::set() {
    types::locker hold(this);
    if (m_handle < 0) return;
    g_eventClock.fetch_add(1, std::memory_order_release);
    const uint64_t one = 1;
    // A refusal (counter full, never reached at one write per set) still
    // leaves the event readable.
    [[maybe_unused]] ssize_t n = ::write(m_handle, &one, sizeof one);
}

void TEvent::reset() {
    types::locker hold(this);
    if (m_handle < 0) return;
    uint64_t value;
    [[maybe_unused]] ssize_t n = ::read(m_handle, &value, sizeof value);
}

int TEvent::wait(int timeout, THandle extra) { return ko::waitFor(m_handle, timeout, extra); }

// ---------------------------------------------------------- TSyncExecute

TSyncExecute::TSyncExecute() : m_mainThread(std::this_thread::get_id()) {}

TSyncExecute::~TSyncExecute() {
    wakeAll();
    // Requests still queued belong to callers that return cancelled.
    while (m_queue.pop()) {
    }
}

TSyncExecute* TSyncExecute::instance() {
    std::lock_guard<std::mutex> hold(g_mutex);
    if (!g_instance) g_instance = new TSyncExecute;
    return g_instance;
}

void TSyncExecute::wakeAll() { m_stop.set(); }

void TSyncExecute::wake() {
    std::function<void()> hook;
    {
        std::lock_guard<std::mutex> hold(g_hookMutex);
        hook = g_hook;
    }
    if (hook) hook();
}

void TSyncExecute::execute(TBase* sender, const TSyncCallback& call) {
    TEvent done;
    SYNC_REQUEST request;
    request.Event = &done;
    request.Sender = sender;
    request.Proc = call;
    m_queue.push(&request);
    if (!isMainThread()) wake();
    if (waitFor(done.handle(), -1, -1) != WAIT_SIGNALED) {
        // Shutting down (or the wait broke). The request lives in this frame:
        // take it back unless the main thread has it already, in which case
        // its end is awaited, since it is running and will signal.
        bool taken = false;
        {
            types::locker hold(&m_queue);
            // Rebuild the queue without this request; the queue keeps its
            // order and its event state through pop and push.
            std::deque<SYNC_REQUEST*> rest;
            while (SYNC_REQUEST* r = m_queue.pop()) {
                if (r == &request)
                    taken = true;
                else
                    rest.push_back(r);
            }
            for (SYNC_REQUEST* r : rest) m_queue.push(r);
        }
        if (taken) throw ESyncCancelled("TSyncExecute::execute -> call cancelled");
        plainWait(done.handle(), -1, -1, -1);
    }
    if (request.Error) std::rethrow_exception(request.Error);
}

void TSyncExecute::executeRequest() {
    SYNC_REQUEST* request = m_queue.pop();
    if (!request) return;
    try {
        if (request->Proc) request->Proc(request->Sender);
    } catch (...) {
        request->Error = std::current_exception();
        m_log.error("executeRequest -> Error in request.Proc");
        if (request->Sender) {
            try {
                m_log.debug("Sender -> %s", TBase::shortClassName(request->Sender).c_str());
            } catch (...) {
                m_log.error("Sender -> Error");
            }
        }
    }
    if (request->Event) request->Event->set();
    if (!m_queue.isEmpty()) wake();
}

int TSyncExecute::waitFor(THandle handle, int timeout, THandle extra) {
    if (timeout == 0) {
        const int r = pollFirst(&handle, 1, 0);
        return r == 0 ? WAIT_SIGNALED : r == -1 ? WAIT_TIMEOUT : WAIT_FAILED;
    }
    if (!isMainThread()) return plainWait(handle, timeout, m_stop.handle(), extra);

    const Clock::time_point start = Clock::now();
    int left = timeout;
    bool expired = false;
    for (;;) {
        // Order matters: when several are signalled, the first listed counts.
        THandle list[4];
        int n = 0;
        list[n++] = handle;
        const int queueAt = expired ? -10 : n;
        if (!expired) list[n++] = m_queue.handle();
        list[n++] = m_stop.handle();
        if (extra >= 0) list[n++] = extra;
        const int r = pollFirst(list, n, left);
        if (r == 0) return WAIT_SIGNALED;
        if (r == -1) return WAIT_TIMEOUT;
        if (r == -2) return WAIT_FAILED;
        if (r != queueAt) return WAIT_ABANDONED;
        if (timeout != -1) {
            left = std::max(0, timeout - elapsedMs(start));
            // Calls that keep arriving must not stretch the wait: once the
            // time is up, only the handles are looked at.
            expired = left == 0;
        }
        executeRequest();
    }
}

// ------------------------------------------------------------- globals

void syncExecute(TBase* sender, const TSyncCallback& call) {
    Use use(true);
    // After the exit code ended main-thread execution, a straggler's call
    // would otherwise run on a new instance that takes it for the main thread.
    if (!use.p) throw ESyncCancelled("TSyncExecute::execute -> call cancelled");
    use.p->execute(sender, call);
}

void syncExecute(const TSyncCallback& call, TBase* sender) { syncExecute(sender, call); }

void syncCall(const std::function<void()>& call) {
    std::exception_ptr error;
    syncExecute(nullptr, [&call, &error](TBase*) {
        try {
            call();
        } catch (...) {
            error = std::current_exception();
        }
    });
    if (error) std::rethrow_exception(error);
}

int waitFor(THandle handle, int timeout, THandle extra) {
    Use use(false);
    if (use.p) return use.p->waitFor(handle, timeout, extra);
    if (timeout == 0) {
        const int r = pollFirst(&handle, 1, 0);
        return r == 0 ? WAIT_SIGNALED : r == -1 ? WAIT_TIMEOUT : WAIT_FAILED;
    }
    return plainWait(handle, timeout, -1, extra);
}

bool isMainThread() {
    Use use(false);
    return use.p && use.p->isMainThread();
}

void initSync() {
    {
        std::lock_guard<std::mutex> hold(g_mutex);
        g_done = false;
    }
    TSyncExecute::instance();
}

void doneSync() {
    TSyncExecute* p;
    {
        std::lock_guard<std::mutex> hold(g_mutex);
        p = g_instance;
    }
    if (!p) return;
    p->wakeAll();
    {
        std::unique_lock<std::mutex> hold(g_mutex);
        g_instance = nullptr;
        g_done = true;
        g_idle.wait(hold, [] { return g_users == 0; });
    }
    delete p;
}

void setSyncWakeup(std::function<void()> hook) {
    std::lock_guard<std::mutex> hold(g_hookMutex);
    g_hook = std::move(hook);
}

void setTerminateHook(std::function<void()> hook) {
    std::lock_guard<std::mutex> hold(g_hookMutex);
    g_terminate = std::move(hook);
}

bool terminateApplication() {
    std::function<void()> hook;
    {
        std::lock_guard<std::mutex> hold(g_hookMutex);
        hook = g_terminate;
    }
    if (!hook) return false;
    hook();
    return true;
}

void processSyncRequests() {
    Use use(false);
    if (use.p && use.p->isMainThread()) use.p->executeRequest();
}

int pumpSyncRequests(int timeout) {
    Use use(false);
    if (!use.p || !use.p->isMainThread()) return 0;
    const THandle queue = use.p->queueHandle();
    if (pollFirst(&queue, 1, timeout) != 0) return 0;
    int count = 0;
    while (pollFirst(&queue, 1, 0) == 0) {
        use.p->executeRequest();
        ++count;
    }
    return count;
}

}  // namespace ko
