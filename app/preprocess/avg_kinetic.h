// Averaged kinetics of the detected mask: the mean of the masked pixels of
// every frame of a source, computed on a pool job and handed point by point
// to a chart series on the main thread. Every input change cancels a running
// pass first, and a cancel returns only once the job no longer reads them
// (while it waits, the main thread keeps serving the job's calls).
#pragma once

#include <cstdint>
#include <memory>

#include "base/matrix.h"
#include "base/object.h"
#include "base/thread.h"
#include "controls/chart.h"

namespace verdilux {

class TSource;

// One point for the main thread: x in seconds, y the scaled mean.
struct TSyncChart : public ko::TBase {
    double x = 0;
    float y = 0;
};

class TAvgKinetic : public ko::TBase {
public:
    TAvgKinetic() = default;
    ~TAvgKinetic() override;
    TAvgKinetic(const TAvgKinetic&) = delete;
    TAvgKinetic& operator=(const TAvgKinetic&) = delete;

    void setMask(const ko::TByteMatrix& mask);
    void setSeries(ko::TVxChartSeries* series);
    void setSource(TSource* source);
    void setScale(double scale, double offset);
    void start();
    void cancel();
    bool running() const { return !m_job.empty(); }

    // Main-thread halves of a run (public for the page and its tests).
    void clearSeries();
    void addPoint(const TSyncChart& point);

    // The mean of the masked pixels of one frame (sums in double: a float
    // sum loses whole units over a large mask); false without such pixels.
    static bool maskMean(const ko::TFloatMatrix& frame, const ko::TByteMatrix& mask, double& mean);

private:
    struct TRunState;
    void run(ko::TJob* job);

    ko::iptr<ko::TJob> m_job;
    std::shared_ptr<TRunState> m_state;
    ko::TByteMatrix m_mask;
    ko::TVxChartSeries* m_series = nullptr;
    TSource* m_source = nullptr;
    double m_scale = 1.0;
    double m_offset = 0.0;
};

}  // namespace verdilux
