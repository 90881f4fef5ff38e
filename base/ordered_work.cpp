#include "base/ordered_work.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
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
        : work(&w), window(window), done(size_t(window), 0), errors(size_t(window)) {}

    std::mutex m;
    std::condition_variable wakeLanes;   // an item is ready, or the run stops
    std::condition_variable wakeCaller;  // an item's work is done
    // Only followed by a lane that holds an item; the caller waits for those
    // before it returns.
    const TOrderedWork* work;
    const int32_t window;
    int32_t prepared = 0;  // items [0, prepared) are prepared
    int32_t taken = 0;     // items [0, taken) went to a lane
    int32_t next = 0;      // the item the caller finishes next
    int32_t busy = 0;      // pool jobs inside `work`
    bool failed = false;   // some item's work raised: nothing new is prepared or taken
    bool stop = false;
    std::vector<uint8_t> done;                 // per slot
    std::vector<std::exception_ptr> errors;    // per slot
};

// Runs item i's work on a lane; its failure is kept for the item's turn.
void workOn(TShared& s, std::unique_lock<std::mutex>& hold, int32_t i, int32_t lane) {
    const int32_t slot = i % s.window;
    hold.unlock();
    std::exception_ptr error;
    try {
        s.work->work(i, slot, lane);
    } catch (...) {
        error = std::current_exception();
    }
    hold.lock();
    s.errors[size_t(slot)] = error;
    if (error) s.failed = true;
    s.done[size_t(slot)] = 1;
}

void laneJob(const std::shared_ptr<TShared>& s, int32_t lane, TBase* sender) {
    const auto* job = dynamic_cast<const TJob*>(sender);
    std::unique_lock<std::mutex> hold(s->m);
    for (;;) {
        // after a failure nothing new is taken: every item before it is
        // taken already (items go out in order)
        s->wakeLanes.wait(hold, [&] { return s->stop || (s->taken < s->prepared && !s->failed); });
        if (s->stop) return;
        if (job && job->isCancelled()) {
            // a cancelled job leaves its items to the others
            s->wakeLanes.notify_one();
            return;
        }
        const int32_t i = s->taken++;
        ++s->busy;
        workOn(*s, hold, i, lane);
        --s->busy;
        // the caller waits for the item it finishes next, or at the end for
        // the last lane to leave its work
        if (s->stop ? s->busy == 0 : i == s->next) s->wakeCaller.notify_one();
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
    // two spare slots keep the lanes busy while the caller finishes an
    // item; more would only hold more frame-sized buffers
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

    std::exception_ptr failure;
    bool prepareFailed = false;
    int32_t& next = s->next;
    std::unique_lock<std::mutex> hold(s->m);
    while (next < n) {
        const int32_t i = s->prepared;
        if (!prepareFailed && !s->failed && i < n && i - next < s->window) {
            const int32_t slot = i % s->window;
            hold.unlock();
            try {
                if (work.prepare) work.prepare(i, slot);
            } catch (...) {
                failure = std::current_exception();
                prepareFailed = true;
            }
            hold.lock();
            if (prepareFailed) continue;
            s->done[size_t(slot)] = 0;
            s->errors[size_t(slot)] = nullptr;
            s->prepared = i + 1;
            s->wakeLanes.notify_one();
            continue;
        }
        if (next == s->prepared) break;  // preparing failed: items before it are finished
        const int32_t slot = next % s->window;
        if (s->done[size_t(slot)]) {
            if (s->errors[size_t(slot)]) {
                failure = s->errors[size_t(slot)];
                break;
            }
            hold.unlock();
            std::exception_ptr finishFailure;
            try {
                if (work.finish) work.finish(next, slot);
            } catch (...) {
                finishFailure = std::current_exception();
            }
            hold.lock();
            if (finishFailure) {
                failure = finishFailure;  // before any failure of preparing a later item
                break;
            }
            ++next;
            continue;
        }
        if (s->taken < s->prepared && !s->failed) {
            workOn(*s, hold, s->taken++, 0);
            continue;
        }
        s->wakeCaller.wait(hold);
    }
    // No lane may touch the caller's buffers once this returns.
    s->stop = true;
    s->wakeLanes.notify_all();
    s->wakeCaller.wait(hold, [&] { return s->busy == 0; });
    // The failures stay with this thread alone: a pool job that lets go of
    // the shared state last must not be the one to free them.
    for (std::exception_ptr& e : s->errors) e = nullptr;
    hold.unlock();
    if (failure) std::rethrow_exception(failure);
}

}  // namespace ko
