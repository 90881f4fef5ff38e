#include "base/ordered_work.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <vector>

#include "base/logger.h"
#include "base/thread.h"

namespace ko {

namespace {

Logger& channel() {
    static Logger log("TOrderedWork");
    return log;
}

std::atomic<int32_t> g_lanesLimit{kMaxWorkLanes};

// What the calling thread and its pool jobs share. The jobs hold it too, so
// a job that starts after the run has ended still finds it (and leaves).
struct TShared {
    explicit TShared(const TOrderedWork& w, int32_t window)
        : work(&w),
          count(w.count),
          window(std::min(window, w.count)),  // the same slots (i % window is i), and next + window stays small
          prepareOnLanes(w.prepareOnLanes || !w.prepare),  // nothing to prepare: no lane waits for it
          finishOnLanes(w.finishOnLanes),
          doneItem(size_t(window), -1) {}

    std::mutex m;
    std::condition_variable wakeLanes;   // an item may be taken, or the run stops
    // an item's work or finish is done, a step failed, or the last lane left
    std::condition_variable wakeCaller;
    // Only followed by a lane that holds an item; the caller waits for those
    // before it returns.
    const TOrderedWork* work;
    const int32_t count;
    const int32_t window;
    const bool prepareOnLanes;
    const bool finishOnLanes;
    int32_t prepared = 0;  // prepared on the caller: items [0, prepared)
    int32_t taken = 0;     // items [0, taken) went to a lane
    int32_t next = 0;      // the item finished next
    // The first item in order whose step raised, and its failure: nothing
    // from it on is taken or finished.
    int32_t failedAt = std::numeric_limits<int32_t>::max();
    std::exception_ptr failure;
    int32_t busy = 0;         // pool jobs inside a step
    bool committing = false;  // a lane runs `finish`
    bool stop = false;
    std::vector<int32_t> doneItem;  // per slot: the item whose work is done there, -1: none yet

    // The items to be finished: [0, end()).
    int32_t end() const { return std::min(count, failedAt); }
    // Whether item `taken` may go to a lane now: it is prepared (or will be
    // by its lane), its slot is free, and no item before it failed.
    bool canTake() const {
        const int32_t ready = prepareOnLanes ? next + window : prepared;
        return taken < std::min(ready, end());
    }
    bool canFinish() const { return !committing && next < end() && doneItem[size_t(next % window)] == next; }
    void fail(int32_t item, std::exception_ptr error) {
        if (item < failedAt) {
            failedAt = item;
            failure = std::move(error);
        }
        wakeCaller.notify_one();
    }
};

// Prepares (where lanes do) and works item i on a lane; a failure is kept
// for the item's turn.
void runItem(TShared& s, std::unique_lock<std::mutex>& hold, int32_t i, int32_t lane) {
    const int32_t slot = i % s.window;
    hold.unlock();
    std::exception_ptr error;
    try {
        if (s.prepareOnLanes && s.work->prepare) s.work->prepare(i, slot);
        s.work->work(i, slot, lane);
    } catch (...) {
        error = std::current_exception();
    }
    hold.lock();
    if (error)
        s.fail(i, std::move(error));
    else
        s.doneItem[size_t(slot)] = i;
}

// Finishes the next items while their work is done, one after the other
// (the calling thread one at a time, to report and prepare between them);
// whoever gets here first does it, the others go on with their items.
void finishReady(TShared& s, std::unique_lock<std::mutex>& hold, bool onCaller) {
    if (s.committing) return;
    s.committing = true;
    while (s.next < s.end() && s.doneItem[size_t(s.next % s.window)] == s.next) {
        const int32_t i = s.next;
        std::exception_ptr error;
        if (s.work->finish) {
            hold.unlock();
            try {
                s.work->finish(i, i % s.window);
            } catch (...) {
                error = std::current_exception();
            }
            hold.lock();
        }
        if (error) {
            s.fail(i, std::move(error));
            break;
        }
        s.next = i + 1;
        // its slot is free: one more item may be prepared and taken (or a
        // lane finishes the next one), and the caller reports it
        if (s.prepareOnLanes || s.finishOnLanes) s.wakeLanes.notify_one();
        if (onCaller) break;
        s.wakeCaller.notify_one();
    }
    s.committing = false;
}

void laneJob(const std::shared_ptr<TShared>& s, int32_t lane, TBase* sender) {
    const auto* job = dynamic_cast<const TJob*>(sender);
    std::unique_lock<std::mutex> hold(s->m);
    for (;;) {
        // an item to take, or (with finishes on the lanes) one whose work
        // is done and that nobody finishes: the caller's, or one done while
        // every lane found nothing more to take
        s->wakeLanes.wait(hold,
                          [&] { return s->stop || s->canTake() || (s->finishOnLanes && s->canFinish()); });
        if (s->stop) return;
        if (job && job->isCancelled()) {
            // a cancelled job leaves its items to the others
            s->wakeLanes.notify_one();
            return;
        }
        if (!s->canTake()) {
            ++s->busy;
            finishReady(*s, hold, false);
            --s->busy;
            if (s->stop && s->busy == 0) s->wakeCaller.notify_one();
            continue;
        }
        const int32_t i = s->taken++;
        ++s->busy;
        runItem(*s, hold, i, lane);
        if (s->finishOnLanes)
            finishReady(*s, hold, false);
        else if (i == s->next)
            s->wakeCaller.notify_one();  // the item the caller finishes next
        --s->busy;
        // at the end the caller waits for the last lane to leave its step
        if (s->stop && s->busy == 0) s->wakeCaller.notify_one();
    }
}

}  // namespace

int32_t workLanes() {
    cpu_set_t set;
    CPU_ZERO(&set);
    int32_t n = 1;
    if (::sched_getaffinity(0, sizeof set, &set) == 0) n = CPU_COUNT(&set);
    return std::clamp<int32_t>(n, 1, g_lanesLimit.load());
}

void setWorkLanesLimit(int32_t lanes) {
    g_lanesLimit = lanes > 0 && lanes < kMaxWorkLanes ? lanes : kMaxWorkLanes;
}

int32_t orderedLanes(const TOrderedWork& work) {
    const int32_t lanes = work.lanes > 0 ? std::min(work.lanes, kMaxWorkLanes) : workLanes();
    return std::max<int32_t>(1, std::min(lanes, work.count));
}

int32_t orderedWindow(const TOrderedWork& work, int32_t lanes) {
    if (work.window > 0) return work.window;
    // two spare slots keep the lanes busy while an item is finished; more
    // would only hold more frame-sized buffers
    return lanes <= 1 ? 1 : lanes + 2;
}

void runOrdered(const TOrderedWork& work) {
    const int32_t n = work.count;
    if (n <= 0) return;
    const int32_t lanes = orderedLanes(work);
    auto s = std::make_shared<TShared>(work, orderedWindow(work, lanes));
    for (int32_t lane = 1; lane < lanes; ++lane) {
        try {
            startJob([s, lane](TBase* sender) { laneJob(s, lane, sender); }, nullptr);
        } catch (const std::exception& e) {
            // fewer lanes: the calling thread does the rest
            channel().warn("runOrdered -> no pool job for lane %d: %s", int(lane), e.what());
            break;
        }
    }

    // The calling thread is a lane too; besides, it alone prepares (unless
    // the lanes do), finishes (unless the lanes do) and reports.
    int32_t reported = 0;
    std::unique_lock<std::mutex> hold(s->m);
    for (;;) {
        if (reported < std::min(s->next, s->failedAt)) {
            std::exception_ptr error;
            if (work.report) {
                hold.unlock();
                try {
                    work.report(reported);
                } catch (...) {
                    error = std::current_exception();
                }
                hold.lock();
            }
            if (error)
                s->fail(reported, std::move(error));
            else
                ++reported;
            continue;
        }
        if (s->next >= s->end()) break;  // all finished and reported, or a step failed
        if (!s->prepareOnLanes && s->prepared < s->end() && s->prepared - s->next < s->window) {
            const int32_t i = s->prepared;
            std::exception_ptr error;
            if (work.prepare) {
                hold.unlock();
                try {
                    work.prepare(i, i % s->window);
                } catch (...) {
                    error = std::current_exception();
                }
                hold.lock();
            }
            if (error) {
                s->fail(i, std::move(error));
                continue;
            }
            s->prepared = i + 1;
            s->wakeLanes.notify_one();
            continue;
        }
        if (s->canFinish()) {
            finishReady(*s, hold, true);
            continue;
        }
        if (s->canTake()) {
            runItem(*s, hold, s->taken++, 0);
            // with finishes on the lanes, a lane with nothing left to take
            // finishes it while the caller goes on (to report, say)
            if (s->finishOnLanes) s->wakeLanes.notify_one();
            continue;
        }
        s->wakeCaller.wait(hold);
    }
    // No lane may touch the caller's buffers once this returns.
    s->stop = true;
    s->wakeLanes.notify_all();
    s->wakeCaller.wait(hold, [&] { return s->busy == 0; });
    // The failure stays with this thread alone: a pool job that lets go of
    // the shared state last must not be the one to free it.
    std::exception_ptr failure = std::move(s->failure);
    s->failure = nullptr;
    hold.unlock();
    if (failure) std::rethrow_exception(failure);
}

}  // namespace ko
