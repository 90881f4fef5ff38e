// The Result page's false-colour painting without a widget: the display
// range of a picture (its "Limit" values, the range the palette spans, the
// manual edits), the grey background, the three display modes over the
// areas' run-length lines, and the two renderers of the thumbnails. The
// painting goes into a 24-bit bitmap the view then shows.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "base/matrix.h"
#include "experiment/bitmap24.h"
#include "experiment/sections/sub_pic_list.h"
#include "imaging/area.h"
#include "imaging/palette.h"

namespace verdilux {

class TExpPictures;

// The display modes, the items of "Display Mode".
enum TDisplayMode : int32_t { dmByPixel = 0, dmByObject = 1, dmByAverage = 2 };

// The range settings of one picture or one picture group, per display mode.
struct TColorDescription {
    struct TMode {
        bool manual = false;
        float min = 0;
        float max = 0;
    };
    std::array<TMode, 3> modes{};
};

// x cut to three decimals: floor(x * 1000 + 0.5) * 0.001.
float dec3(float x);

// Areas outside the selection and areas of a range without width.
inline const ko::RGB_PIXEL kGrey75(75, 75, 75);

struct TRangeRequest {
    int32_t mode = dmByPixel;
    int32_t picture = 0;            // global picture number
    bool groupColor = false;        // "Group Color" checked
    bool optimalRange = false;      // "cfg.analyse.optimal-range"
    std::vector<bool> selected;     // per area; missing entries are not selected
    TColorDescription settings;     // the picture's, or its group's with group colour
    bool haveHistogramRange = false;
    float histogramMin = 0;         // the histogram's 1 % range
    float histogramMax = 0;
};

struct TRangeStep {
    float min = 0;                // the range the palette spans
    float max = 0;
    float limitMin = 0;           // the "Limit" labels
    float limitMax = 0;
    float editMin = 0;            // what the range edits show
    float editMax = 0;
    bool manual = false;          // "Manual Color" as the settings say
    bool usedGroup = false;       // the group's ranges were taken
    bool fallback = false;        // "Color By Avg" took a mean for a missing average
};

// The common range step of the three display modes.
TRangeStep rangeStep(const TExpPictures& pictures, int32_t areaCount, const TRangeRequest& request);

// The averaged value of a record, or its mean when it has none (fallback set).
float averageOrMean(const ko::TAreaResult& r, bool& fallback);

// The picture between its own minimum and maximum as grey, or black.
void paintBackground(const ko::TFloatMatrix& picture, bool black, TBitmap24& bitmap);

// "Color by Pixel": each selected area's pixels through the 4096 colours;
// unselected areas, or all when min = max, grey 75. Runs outside the
// bitmap are cut.
void paintByPixel(TBitmap24& bitmap, const ko::TFloatMatrix& picture, const std::vector<const ko::TArea*>& areas,
                  const std::vector<bool>& selected, float min, float max, const std::vector<ko::RGB_PIXEL>& table);

// "Color by Object" and "Color By Avg": each selected area in one colour,
// the palette's colour at (v - min) / (max - min) of its value v held to the
// edits' range; the others grey 75. Answers the colour of every area (grey
// 75 for those painted grey), which the area's curve takes too.
std::vector<ko::RGB_PIXEL> paintByObject(TBitmap24& bitmap, const std::vector<const ko::TArea*>& areas,
                                         const std::vector<bool>& selected, const std::vector<float>& values,
                                         float editMin, float editMax, float min, float max,
                                         const ko::TPalette* palette);

// Thumbnails: pixels whose mask is not 0 through the 4096 colours (the
// picture's size gives the bitmap's); the others keep the bitmap's pixel.
void renderByPalette(TBitmap24& bitmap, const ko::TFloatMatrix& picture, const ko::TIntMatrix& mask, float min,
                     float max, const std::vector<ko::RGB_PIXEL>& table);
// Pixels of label n > 0 in colour n - 1; a label without a colour, and
// label 0, keep the bitmap's pixel.
void renderByObject(TBitmap24& bitmap, const ko::TIntMatrix& labels, const std::vector<ko::RGB_PIXEL>& colors);

// The palette step of a value: clamped to min .. max (NaN to min), then
// (v - min) * 4095 / (max - min) truncated; 0 when min = max. A range near
// the floats' limits overflows the float quotient: it is formed in double
// then; a range with an end that is no number or infinite gives step 0.
inline int32_t paletteStep(float v, float min, float max) {
    if (!(v >= min)) v = min;
    if (v > max) v = max;
    if (max == min) return 0;
    const float t = (v - min) * 4095 / (max - min);
    const double q = std::isfinite(t) ? double(t) : (double(v) - min) * 4095 / (double(max) - min);
    return !(q > 0) ? 0 : q >= 4095 ? 4095 : int32_t(q);
}

}  // namespace verdilux
