/*
 * Computes plain values and texts for the Result page from histograms, area statistics and the
 * experiment's frame times. The marked-frame functions all go through markedFrameTimes, so an
 * index found from a time and a time read back from an index refer to the same axis. The document
 * counts time in microseconds, while these functions take and give seconds.
 */
#include "app/analysis/page_rules.h"

#include <cstdio>

#include "base/int_cast.h"
#include "experiment/exp_data.h"

namespace verdilux {

std::vector<std::pair<double, double>> histogramBars(const ko::THistogram& histogram) {
    std::vector<std::pair<double, double>> bars;
    // Bin i lies between edges i and i + 1, so the last bar reads edge n, one past the last bin.
    for (int32_t i = 1; i < histogram.count(); ++i)
        bars.emplace_back((double(histogram.binValue(i)) + histogram.binValue(i + 1)) * 0.5, double(histogram.at(i)));
    return bars;
}

int32_t pictureCell(int32_t row, int32_t column, int32_t columns, int32_t visibleCount) {
    if (columns <= 0 || visibleCount <= 0) return -1;
    // 64 bits keep the product from overflowing. Row 1, column 2 of 3 columns gives 5, which 5
    // visible pictures clamp to 4.
    const int64_t k = int64_t(row) * columns + column;
    if (k < 0) return -1;
    return k >= visibleCount ? visibleCount - 1 : int32_t(k);
}

std::string pointerReadout(const std::string& picture, const std::string& area, float value,
                           const ko::TAreaResult& r) {
    char buf[256];
    std::snprintf(buf, sizeof buf, "  Act:%.2f  Min:%.2f  Max:%.2f  Avg:%.2f \xB1 %.2f ", double(value),
                  double(r.min), double(r.max), double(r.mean), double(r.stdDev));
    return "Name:" + picture + "  Obj:" + area + " " + buf;
}

std::string areaNumber(const ko::TAreaResult& r, bool averageMode) {
    char buf[64];
    std::snprintf(buf, sizeof buf, " %.2f ", double(averageMode ? r.average : r.mean));
    return buf;
}

std::string TWebCamIndex::counterText() const {
    // Without pictures the index is -1 and the count 0, which reads "0 / 0".
    return std::to_string(m_index + 1) + " / " + std::to_string(m_count);
}

float normalizeMultiplier(const ko::TFloatVector& values, int32_t frame, bool normalize) {
    if (!normalize || frame < 0 || frame >= values.count() || values[frame] == 0.0f) return 1.0f;
    return 1.0f / values[frame];
}

const ko::TTimeVector& markedFrameTimes(const TExpData& doc) {
    return doc.Frames.count() > 0 ? doc.Frames.getTimes() : doc.IrFrames.getTimes();
}

int32_t nearestMarkedFrame(const TExpData& doc, double seconds) {
    const ko::TTimeVector& times = markedFrameTimes(doc);
    if (times.count() == 0) return -1;
    std::vector<ko::TIME> list(times.data(), times.data() + times.count());
    // Truncated to whole microseconds: 1.5 s is looked up as 1500000.
    return findNearestTime(list, ko::TIME(ko::truncToInt64(seconds * 1000000.0)));
}

bool markedFrameSeconds(const TExpData& doc, int32_t frame, double& seconds) {
    const ko::TTimeVector& times = markedFrameTimes(doc);
    if (frame < 0 || frame >= times.count()) return false;
    seconds = double(times[frame].value) * 1e-6;
    return true;
}

}  // namespace verdilux
