// Smaller rules of the Result page that need no widget: the histogram's
// bars, the picture grid's cell index, the pointer read-out, the numbers on
// the areas, the layout button, the web-camera browser's index, the
// normalising multiplier and the marked frame of the kinetics chart.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "base/vector.h"
#include "experiment/sections/sub_pic_list.h"
#include "imaging/histogram.h"

namespace verdilux {

class TExpData;

// The bars of a histogram of n bins: bins 1 .. n - 1 (bin 0 is not
// plotted), each at the middle of its bin; n bins give n - 1 bars.
std::vector<std::pair<double, double>> histogramBars(const ko::THistogram& histogram);

// The picture of a grid cell (row x columns + column), the last visible
// picture for a cell behind it; -1 without pictures or columns.
int32_t pictureCell(int32_t row, int32_t column, int32_t columns, int32_t visibleCount);

// Status panel 2 over an area ("±" as byte 0xB1).
std::string pointerReadout(const std::string& picture, const std::string& area, float value,
                           const ko::TAreaResult& r);
// The number painted on an area: its mean, or its averaged value in
// "Color By Avg", with two decimals and a blank on each side.
std::string areaNumber(const ko::TAreaResult& r, bool averageMode);

// The layout button: image view only, result pages only, both, in turn.
enum TResultLayout : int32_t { lyBoth = 0, lyImageOnly = 1, lyResultOnly = 2 };
inline TResultLayout nextLayout(TResultLayout current) { return TResultLayout((int32_t(current) + 1) % 3); }

// The web-camera page's index over the experiment's pictures (-1: none).
class TWebCamIndex {
public:
    void reset(int32_t pictures) {
        m_count = pictures > 0 ? pictures : 0;
        m_index = m_count > 0 ? 0 : -1;
    }
    bool prev() { return m_index > 0 ? (--m_index, true) : false; }
    bool next() { return m_index >= 0 && m_index < m_count - 1 ? (++m_index, true) : false; }
    int32_t index() const { return m_index; }
    // the tab set is shown only with a picture
    bool tabsVisible() const { return m_index >= 0; }
    // "%d / %d": index + 1 and the count
    std::string counterText() const;

private:
    int32_t m_index = -1;
    int32_t m_count = 0;
};

// 1 / (value at the marked frame) when normalising and that value is not 0
// (and there), else 1.
float normalizeMultiplier(const ko::TFloatVector& values, int32_t frame, bool normalize);

// The marked frame and its line on the kinetics chart, both from one time
// axis: the fluorescence frames', or the thermal frames' without them.
const ko::TTimeVector& markedFrameTimes(const TExpData& doc);
// The frame nearest to the time (seconds) on that axis; -1 without frames.
int32_t nearestMarkedFrame(const TExpData& doc, double seconds);
// The marked frame's time in seconds; false when it is not on the axis.
bool markedFrameSeconds(const TExpData& doc, int32_t frame, double& seconds);

}  // namespace verdilux
