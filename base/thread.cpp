#include "base/thread.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

namespace ko {

namespace {

Logger& threadLog() {
    static Logger log("TThread");
    return log;
}
Logger& jobLog() {
    static Logger log("TJob");
    return log;
}
Logger& poolLog() {
    static Logger log("TThreadPool");
    return log;
}

std::mutex g_instancesMutex;  // guards the two instance pointers
TThreads* g_threads = nullptr;
TThreadPool* g_pool = nullptr;

TThreads* currentThreads() {
    std::lock_guard<std::mutex> hold(g_instancesMutex);
    return g_threads;
}

// Without the right to raise priorities the refusal is expected; it is said
// once, and not as an error (errors go out by mail).
std::atomic<bool> g_refusalLogged{false};

std::string exceptionText() {
    try {
        throw;
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown exception";
    }
}

}  // namespace

int niceOfPriority(int index) {
    static const int nice[] = {19, 10, 5, 0, -5, -10, -20};
    return index >= 0 && index <= 6 ? nice[index] : 0;
}

// ---------------------------------------------------------------- TThread

TThread::TThread() { m_index = TThreads::instance()->add(this); }

TThread::~TThread() {
    try {
        stop();
    } catch (...) {
        threadLog().error("~TThread -> %s", exceptionText().c_str());
    }
    if (m_thread.joinable()) m_thread.detach();
}

void TThread::resume() {
    types::locker hold(this);
    if (!m_suspended || !m_open) return;
    m_thread = std::thread(wrapThread, this);
    m_suspended = false;
}

int TThread::waitFor() { return ko::waitFor(m_done.handle(), -1, -1); }

void TThread::setPriority(int index) {
    if (m_tid == 0) {
        m_pendingPriority = index;  // applied when the thread starts
        return;
    }
    applyPriority(index);
}

void TThread::applyPriority(int index) {
    if (index < 0 || index > 6) {
        threadLog().error("setPriority -> failed");
        return;
    }
    const int nice = niceOfPriority(index);
    errno = 0;
    const int now = ::getpriority(PRIO_PROCESS, static_cast<id_t>(m_tid.load()));
    if (errno == 0 && now == nice) return;
    if (::setpriority(PRIO_PROCESS, static_cast<id_t>(m_tid.load()), nice) == 0) return;
    if (errno == EPERM || errno == EACCES) {
        if (!g_refusalLogged.exchange(true))
            threadLog().warn("setPriority -> not permitted (%s); priorities stay as they are",
                             std::strerror(errno));
        return;
    }
    threadLog().error("setPriority -> failed");
}

void TThread::doError(TBase* sender) {
    if (OnError) OnError(sender);
}

void TThread::stop() {
    types::locker hold(this);
    if (!m_open) return;
    m_terminated = true;
    if (OnStop) {
        try {
            OnStop(this);
        } catch (...) {
            threadLog().error("stop -> Error in OnStop: %s", exceptionText().c_str());
        }
    }
    if (m_suspended) resume();
    if (!m_suspended) {
        if (m_thread.get_id() == std::this_thread::get_id()) {
            m_thread.detach();  // a thread cannot wait for its own end
        } else {
            waitFor();
            // The thread function has returned or is returning: join is short.
            if (m_thread.joinable()) m_thread.join();
        }
    }
    m_open = false;
    if (m_index >= 0) {
        if (TThreads* list = currentThreads()) list->remove(m_index);
        m_index = -1;
    }
}

int wrapThread(TThread* thread) {
    thread->m_tid = static_cast<pid_t>(::syscall(SYS_gettid));
    const int pending = thread->m_pendingPriority.exchange(-1);
    if (pending >= 0) thread->applyPriority(pending);
    if (thread->execute) {
        try {
            thread->execute(thread);
        } catch (...) {
            threadLog().error("wrapThread -> Error in thread");
            if (thread->OnError) {
                try {
                    syncExecute(thread, [thread](TBase* sender) { thread->doError(sender); });
                } catch (...) {
                    threadLog().error("wrapThread -> Error in OnError: %s", exceptionText().c_str());
                }
            }
        }
    }
    if (thread->OnTerminate) {
        try {
            syncExecute(thread, thread->OnTerminate);
        } catch (...) {
            threadLog().error("wrapThread -> Error in OnTerminate: %s", exceptionText().c_str());
        }
    }
    thread->m_done.set();
    return 0;
}

// --------------------------------------------------------------- TThreads

TThreads* TThreads::instance() {
    std::lock_guard<std::mutex> hold(g_instancesMutex);
    if (!g_threads) g_threads = new TThreads;
    return g_threads;
}

TThreads::~TThreads() {
    std::vector<TThread*> left;
    {
        types::locker hold(this);
        left.swap(m_slots);
        m_free.clear();
    }
    for (TThread* t : left) delete t;
}

int TThreads::add(TThread* thread) {
    types::locker hold(this);
    if (!m_free.empty()) {
        const int index = m_free.back();
        m_free.pop_back();
        m_slots[static_cast<size_t>(index)] = thread;
        return index;
    }
    m_slots.push_back(thread);
    return static_cast<int>(m_slots.size()) - 1;
}

void TThreads::remove(int index) {
    types::locker hold(this);
    if (index < 0 || index >= static_cast<int>(m_slots.size()) || !m_slots[static_cast<size_t>(index)]) return;
    m_slots[static_cast<size_t>(index)] = nullptr;
    m_free.push_back(index);
}

void TThreads::terminateAll() {
    types::locker hold(this);
    for (TThread* t : m_slots)
        if (t) t->terminate();
    // Calls served by the waits may add or remove threads: go by index.
    for (size_t i = 0; i < m_slots.size(); ++i) {
        TThread* t = m_slots[i];
        // A thread that never ran would never end: it is not waited for.
        if (t && t->isOpen() && !t->isSuspended()) t->waitFor();
    }
}

int TThreads::count() {
    types::locker hold(this);
    int n = 0;
    for (TThread* t : m_slots) n += t != nullptr;
    return n;
}

// ------------------------------------------------------------------- TJob

TJob::TJob(TSyncCallback execute_, TSyncCallback onFinish, TBase* user, int priority)
    : execute(std::move(execute_)), OnFinish(std::move(onFinish)), m_priority(priority), m_user(user) {}

TJob::~TJob() {
    cancel();
    if (m_user) {
        try {
            m_user->release();
        } catch (...) {
            jobLog().error("~TJob -> %s", exceptionText().c_str());
        }
    }
}

void TJob::cancel() {
    m_cancelled = true;
    m_event.set();
}

int TJob::wait(int timeout, THandle extra) {
    const int r = m_event.wait(timeout, extra);
    return m_cancelled ? WAIT_ABANDONED : r;
}

void TJob::run() {
    if (execute) {
        try {
            execute(this);
        } catch (...) {
            m_error = exceptionText();
            m_failed = true;
            jobLog().error("execute Error in job->execute");
        }
    }
    m_event.set();
    // Without a finish call the thread is free at once: a job that only
    // helps another (a lane of spread work) never waits for the main thread.
    if (!OnFinish) return;
    try {
        syncExecute(this, [this](TBase* sender) { doTerminate(sender); });
    } catch (...) {
        // Only a shut-down drops the finish call; doTerminate keeps its own.
        jobLog().warn("run -> finish call not run: %s", exceptionText().c_str());
    }
}

void TJob::doTerminate(TBase* sender) {
    if (m_cancelled || !OnFinish) return;
    try {
        OnFinish(sender);
    } catch (...) {
        jobLog().error("doTerminate -> Error in OnFinish");
    }
}

// ------------------------------------------------------------- TJobThread

TJobThread::TJobThread() {
    m_thread.execute = [this](TBase*) { execute(); };
    m_thread.OnStop = [this](TBase*) { m_start.set(); };
    m_thread.resume();
}

TJobThread::~TJobThread() {
    try {
        stop();
    } catch (...) {
        poolLog().error("~TJobThread -> %s", exceptionText().c_str());
    }
}

// A thread told to stop takes no job: it may end before it would run it (its
// start event, which the stop set, is reset by a job that ends meanwhile).
bool TJobThread::isBusy() {
    return m_thread.isTerminated() || ko::waitFor(m_start.handle(), 0, -1) == WAIT_SIGNALED;
}

void TJobThread::run(TJob* job) {
    types::locker hold(this);
    if (isBusy()) raiseError("TJobThread::run -> TJobThread is Busy");
    if (!m_job.empty()) raiseError("TJobThread::run -> job not empty");
    m_job = job;
    m_start.set();
}

void TJobThread::stop() {
    {
        // under the lock run() checks with: a job is either handed over
        // before, and cancelled here, or refused
        types::locker hold(this);
        m_thread.terminate();
        if (!m_job.empty()) m_job->cancel();
    }
    // terminates, signals the start event through OnStop, waits
    m_thread.stop();
    types::locker hold(this);
    m_job = nullptr;
}

void TJobThread::execute() {
    while (!m_thread.isTerminated()) {
        if (m_start.wait(-1) != WAIT_SIGNALED || m_thread.isTerminated()) continue;
        iptr<TJob> job;
        {
            types::locker hold(this);
            job = m_job;
        }
        if (!job.empty()) {
            m_thread.setPriority(job->getPriority());
            job->run();
            m_thread.setPriority(PRIORITY_NORMAL);
        }
        {
            types::locker hold(this);
            m_job = nullptr;
        }
        job = nullptr;
        m_start.reset();
    }
}

// ------------------------------------------------------------ TThreadPool

TThreadPool* TThreadPool::instance() {
    std::lock_guard<std::mutex> hold(g_instancesMutex);
    if (!g_pool) g_pool = new TThreadPool;
    return g_pool;
}

TThreadPool::~TThreadPool() {
    std::vector<TJobThread*> threads;
    {
        types::locker hold(this);
        threads.swap(m_threads);
    }
    if (!threads.empty()) poolLog().debug("size %d", static_cast<int>(threads.size()));
    for (TJobThread* t : threads) delete t;
}

iptr<TJob> TThreadPool::startJob(TSyncCallback execute, TSyncCallback onFinish, TBase* user, int priority) {
    iptr<TJob> job(new TJob(std::move(execute), std::move(onFinish), user, priority));
    findEmptyThread(job);
    return job;
}

void TThreadPool::findEmptyThread(TJob* job) {
    types::locker hold(this);
    TJobThread* thread = getIdleThread();
    if (thread->isBusy()) raiseError("TJobThread::findEmptyThread -> TJobThread is Busy");
    thread->run(job);
}

TJobThread* TThreadPool::getIdleThread() {
    types::locker hold(this);
    for (TJobThread* t : m_threads)
        if (!t->isBusy()) return t;
    m_threads.push_back(new TJobThread);
    return m_threads.back();
}

void TThreadPool::stopAll() {
    // Each stop waits for its thread's job, and a job may start another (a
    // helper it waits for), which takes the pool's lock: the lock is held
    // only to read the list, and threads added meanwhile are stopped too.
    // Threads leave the list only when the pool goes.
    for (size_t done = 0;;) {
        std::vector<TJobThread*> threads;
        {
            types::locker hold(this);
            if (done >= m_threads.size()) return;
            threads.assign(m_threads.begin() + long(done), m_threads.end());
            done = m_threads.size();
        }
        for (TJobThread* t : threads) t->stop();
    }
}

int TThreadPool::size() {
    types::locker hold(this);
    return static_cast<int>(m_threads.size());
}

// ---------------------------------------------------------------- globals

iptr<TJob> startJob(TSyncCallback execute, TSyncCallback onFinish, TBase* user, int priority) {
    return TThreadPool::instance()->startJob(std::move(execute), std::move(onFinish), user, priority);
}

void initThreads() {
    TThreads::instance();
    TThreadPool::instance();
}

void stopThreads() {
    TThreadPool* pool;
    {
        std::lock_guard<std::mutex> hold(g_instancesMutex);
        pool = g_pool;
    }
    if (pool) pool->stopAll();
    if (TThreads* list = currentThreads()) list->terminateAll();
}

void freeThreads() {
    TThreadPool* pool;
    {
        std::lock_guard<std::mutex> hold(g_instancesMutex);
        pool = g_pool;
        g_pool = nullptr;
    }
    // The pool's threads leave the list as they are destroyed.
    delete pool;
    TThreads* list;
    {
        std::lock_guard<std::mutex> hold(g_instancesMutex);
        list = g_threads;
        g_threads = nullptr;
    }
    delete list;
}

}  // namespace ko
