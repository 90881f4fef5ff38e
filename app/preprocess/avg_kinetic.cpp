/*
 * Computes the mean of the masked pixels for each frame of a source on a pool job and plots it
 * against time in a chart series. The setters and start cancel the previous pass first, so the job
 * can read the mask, source and scale without a lock. The job does the arithmetic itself and
 * passes the clearing and each point to the main thread through syncExecute. The lock, flags and
 * event in TRunState settle whether a cancel must wait for the body or can keep it from beginning.
 */
#include "app/preprocess/avg_kinetic.h"

#include <mutex>

#include "app/preprocess/source.h"
#include "base/logger.h"
#include "base/sync.h"
#include "controls/chart_axis.h"

namespace verdilux {

namespace {
ko::Logger& avgLog() {
    static ko::Logger log("TAvgKinetic");
    return log;
}
}  // namespace

// Shared by the object and its job: whether the body has begun (or was
// dropped before it began) and the event the body sets when it has left.
struct TAvgKinetic::TRunState {
    std::mutex lock;
    bool started = false;
    bool dropped = false;
    ko::TEvent ended;
};

// The job holds a raw this, so it must be finished or dropped before the members go. Exceptions
// are swallowed because one leaving a destructor would terminate the program.
TAvgKinetic::~TAvgKinetic() {
    try {
        cancel();
    } catch (...) {
    }
}

void TAvgKinetic::setMask(const ko::TByteMatrix& mask) {
    cancel();
    m_mask = mask;
}

void TAvgKinetic::setSeries(ko::TVxChartSeries* series) {
    cancel();
    m_series = series;
}

void TAvgKinetic::setSource(TSource* source) {
    cancel();
    m_source = source;
}

void TAvgKinetic::setScale(double scale, double offset) {
    cancel();
    m_scale = scale;
    m_offset = offset;
}

void TAvgKinetic::start() {
    cancel();
    // The job's lambda shares ownership of the state, so a job that was dropped while queued can
    // still read the flag after this object has let go of it.
    auto state = std::make_shared<TRunState>();
    m_state = state;
    m_job = ko::startJob(
        [this, state](ko::TBase* sender) {
            {
                std::lock_guard<std::mutex> hold(state->lock);
                if (state->dropped) return;
                state->started = true;
            }
            // Sets the event from a destructor, so an early return or an exception in run also
            // releases a waiting cancel.
            struct Ended {
                TRunState& s;
                ~Ended() { s.ended.set(); }
            } ended{*state};
            run(ko::checkedCast<ko::TJob>(sender));
        },
        nullptr, nullptr, ko::PRIORITY_NORMAL);
}

void TAvgKinetic::cancel() {
    if (m_job.empty()) return;
    m_job->cancel();
    bool wait = false;
    {
        // Started and dropped are decided under one lock: either the body has begun and is waited
        // for, or it will see dropped and return without touching this object.
        std::lock_guard<std::mutex> hold(m_state->lock);
        if (m_state->started)
            wait = true;
        else
            m_state->dropped = true;
    }
    // On the main thread the wait runs the job's queued calls, so a job
    // blocked handing over a point still gets to its cancelled test.
    if (wait) ko::waitFor(m_state->ended.handle(), -1);
    m_job = nullptr;
    m_state.reset();
}

bool TAvgKinetic::maskMean(const ko::TFloatMatrix& frame, const ko::TByteMatrix& mask, double& mean) {
    // Only the overlap from the top left corner counts: a 4x4 mask on a frame 3 wide and 5 high
    // reads 3x4 pixels.
    const int32_t w = std::min(mask.width(), frame.width());
    const int32_t h = std::min(mask.height(), frame.height());
    double sum = 0;
    int64_t n = 0;
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* m = mask.getRow(y);
        const float* v = frame.getRow(y);
        for (int32_t x = 0; x < w; ++x)
            if (m[x]) {
                sum += double(v[x]);
                ++n;
            }
    }
    if (n == 0) return false;
    mean = sum / double(n);
    return true;
}

void TAvgKinetic::run(ko::TJob* job) {
    TSource* source = m_source;
    if (!source) return;
    const int32_t n = source->count();
    // Leaves before the clearing, so an empty source or mask keeps the curve already drawn.
    if (n == 0 || m_mask.width() == 0 || m_mask.height() == 0) return;
    const ko::TTimeVector times = source->times();
    try {
        ko::syncExecute(this, [this](ko::TBase*) { clearSeries(); });
    } catch (const std::exception& e) {
        avgLog().error("%s", e.what());
    }
    if (source->count() != int32_t(times.count())) return;
    TSyncChart point;
    ko::TFloatMatrix frame;
    for (int32_t i = 0; i < n && !job->isCancelled(); ++i) {
        source->getFrame(i, frame);
        double mean = 0;
        if (!maskMean(frame, m_mask, mean)) {
            // Without a masked pixel there is no mean to plot; cancelling makes the loop condition
            // end the pass.
            job->cancel();
            continue;
        }
        point.y = float(m_scale * mean + m_offset);
        point.x = double(times[i].microseconds()) * 1e-6;
        try {
            ko::syncExecute(this, [this, &point](ko::TBase*) { addPoint(point); });
        } catch (const std::exception& e) {
            avgLog().error("%s", e.what());
        }
    }
}

void TAvgKinetic::clearSeries() {
    if (m_series) m_series->clear();
}

void TAvgKinetic::addPoint(const TSyncChart& point) {
    if (!m_series) return;
    m_series->addXY(point.x, double(point.y));
    ko::TVxChartAxis* axis = m_series->yAxis;
    if (!axis) return;
    const double m = axis->getMaxY(1);
    // The axis only grows: a maximum of 200 over a limit of 150 sets 220, and a later 210 leaves
    // it alone.
    if (axis->maxValue < m) {
        axis->maxValue = 1.1 * m;
        if (m_series->chart) m_series->chart->invalidate();
    }
}

}  // namespace verdilux
