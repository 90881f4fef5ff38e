// A pool job whose owner can wait until its body has returned: the base
// library's job wait ends as soon as the job is cancelled, while the body may
// still be using the port the owner is about to close. The body runs under
// this runner's state (shared with the job), and `stop` cancels the job and
// waits for the body's end, serving main-thread calls meanwhile (a body may
// be waiting for a variable's handlers on the main thread).
#pragma once

#include <functional>
#include <memory>

#include "base/sync.h"
#include "base/thread.h"

namespace verdilux {

class TRunJob {
public:
    TRunJob() = default;
    ~TRunJob() { stop(); }
    TRunJob(const TRunJob&) = delete;
    TRunJob& operator=(const TRunJob&) = delete;

    // Starts the body on the pool (a running body is stopped first).
    void start(std::function<void(ko::TJob& job)> body) {
        stop();
        auto state = std::make_shared<TState>();
        m_state = state;
        m_job = ko::startJob(
            [state, body = std::move(body)](ko::TBase* sender) {
                ko::TJob* job = ko::checkedCast<ko::TJob>(sender);
                try {
                    if (!job->isCancelled()) body(*job);
                } catch (...) {
                    state->ended.set();
                    throw;
                }
                state->ended.set();
            },
            nullptr, nullptr, ko::PRIORITY_NORMAL);
    }
    // Cancels the job and waits until its body has returned. The job
    // reference stays until the next start or `drop`.
    void stop() {
        if (m_job.empty() || !m_state) return;
        m_job->cancel();
        ko::waitFor(m_state->ended.handle(), -1);
    }
    void drop() {
        stop();
        m_job = nullptr;
        m_state.reset();
    }
    bool exists() const { return !m_job.empty(); }
    // The job's event (signalled by a cancel and at the end); -1 without one.
    ko::THandle eventHandle() const { return m_job.empty() ? -1 : m_job->getEventHandle(); }

private:
    struct TState {
        ko::TEvent ended;
    };
    ko::iptr<ko::TJob> m_job;
    std::shared_ptr<TState> m_state;
};

}  // namespace verdilux
