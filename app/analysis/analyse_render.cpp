/*
 * Works out the value range for a picture and writes false colours into 24-bit bitmaps. rangeStep
 * settles the limits first, and its result is passed to paintByPixel or paintByObject, which draw
 * over a bitmap that paintBackground has already sized. The two render functions do the same for
 * thumbnails, from a label map instead of run-length lines. Areas, selection, values and colours
 * are parallel lists tied together by area number. Nothing is kept between calls.
 */
#include "app/analysis/analyse_render.h"

#include <algorithm>
#include <cmath>

#include "experiment/sections/exp_pictures.h"

namespace verdilux {

namespace {

// The largest finite float: the starting value for minimum searches and, negated, the mark of a
// missing average.
constexpr float kLargest = 3.4028235e+38f;

// The part of a run inside the bitmap; false when none is.
bool clipRun(const ko::TAreaLine& line, int32_t width, int32_t height, int32_t& first, int32_t& last) {
    if (line.row < 0 || line.row >= height) return false;
    // Runs include both ends. In a bitmap 100 wide, a run from -5 to 120 becomes 0 to 99, and one
    // lying wholly to a side ends with first above last.
    first = std::max(line.first, 0);
    last = std::min(line.last, width - 1);
    return first <= last;
}

void fillArea(TBitmap24& bitmap, const ko::TArea& area, ko::RGB_PIXEL color) {
    for (const ko::TAreaLine& line : area.lines()) {
        int32_t first = 0;
        int32_t last = 0;
        if (!clipRun(line, bitmap.width, bitmap.height, first, last)) continue;
        ko::RGB_PIXEL* row = &bitmap.at(0, line.row);
        // The run's end is inclusive while std::fill stops before its end, hence the + 1.
        std::fill(row + first, row + last + 1, color);
    }
}

bool isSelected(const std::vector<bool>& selected, size_t i) { return i < selected.size() && selected[i]; }

}  // namespace

// The added half makes this round to the nearest thousandth: 1.2346 becomes 1235.1, floors to 1235
// and gives 1.235. Because it floors, -1.2346 gives -1.235.
float dec3(float x) { return float(std::floor(double(x) * 1000.0 + 0.5) * 0.001); }

float averageOrMean(const ko::TAreaResult& r, bool& fallback) {
    // A set flag bit of value 2 or the -kLargest mark means there is no average. The fallback flag
    // is only ever raised, so one variable can collect the answer over a whole loop.
    if ((r.flags & 2) || r.average == -kLargest) {
        fallback = true;
        return r.mean;
    }
    return r.average;
}

TRangeStep rangeStep(const TExpPictures& pictures, int32_t areaCount, const TRangeRequest& request) {
    TRangeStep step;
    float min = kLargest;
    float max = -kLargest;
    const int32_t group = pictures.getGroup(request.picture);
    const int32_t mode = std::clamp(request.mode, 0, 2);
    // Group ranges come ready from the document and ignore the area selection; a single picture's
    // range covers its selected areas.
    if (request.groupColor && group >= 0) {
        step.usedGroup = true;
        if (mode == dmByPixel) {
            if (request.optimalRange)
                pictures.getGroupValueRange(group, min, max);
            else
                pictures.getGroupRange(group, min, max);
        } else if (mode == dmByObject) {
            pictures.getGroupRange2(group, min, max);
        } else {
            pictures.getGroupAvgRange(group, min, max);
            // The missing-average mark has come through as the group's minimum. The range is then
            // taken again by getGroupRange2, as in the by-object mode.
            if (min == -kLargest) {
                step.fallback = true;
                pictures.getGroupRange2(group, min, max);
            }
        }
    } else {
        bool any = false;
        for (int32_t i = 0; i < areaCount; ++i) {
            if (!isSelected(request.selected, size_t(i))) continue;
            any = true;
            const ko::TAreaResult r = pictures.getAreaResult(request.picture, i);
            if (mode == dmByPixel) {
                min = std::min(min, r.min);
                max = std::max(max, r.max);
            } else {
                const float v = mode == dmByObject ? r.mean : averageOrMean(r, step.fallback);
                min = std::min(min, v);
                max = std::max(max, v);
            }
        }
        // With nothing selected the inverted starting limits become 0 and 0, an empty range that
        // the painters show as grey.
        if (!any) min = max = 0;
    }
    // The limits are recorded before manual or histogram values replace the range, so they still
    // describe the measured data.
    step.limitMin = dec3(min);
    step.limitMax = dec3(max);
    const TColorDescription::TMode& settings = request.settings.modes[size_t(mode)];
    step.manual = settings.manual;
    if (settings.manual) {
        step.editMax = dec3(settings.max);
        step.editMin = dec3(settings.min);
        // In manual mode the palette spans the rounded values, exactly what the edits show. In the
        // other branches the palette keeps full precision and the edits alone are rounded.
        max = step.editMax;
        min = step.editMin;
    } else if (mode == dmByPixel && !step.usedGroup && request.optimalRange && request.haveHistogramRange) {
        min = request.histogramMin;
        max = request.histogramMax;
        step.editMin = dec3(min);
        step.editMax = dec3(max);
    } else {
        step.editMax = dec3(max);
        step.editMin = dec3(min);
    }
    step.min = min;
    step.max = max;
    return step;
}

void paintBackground(const ko::TFloatMatrix& picture, bool black, TBitmap24& bitmap) {
    bitmap.setSize(picture.width(), picture.height());
    // For black nothing more is written, so the pixels stay as setSize leaves them.
    if (black || bitmap.pixels.empty()) return;
    float lo = kLargest;
    float hi = -kLargest;
    for (int32_t y = 0; y < picture.height(); ++y) {
        const float* in = picture.getRow(y);
        for (int32_t x = 0; x < picture.width(); ++x) {
            // The argument order matters: std::min and std::max return their first argument when
            // the second is NaN, so a NaN pixel leaves the limits untouched.
            lo = std::min(lo, in[x]);
            hi = std::max(hi, in[x]);
        }
    }
    for (int32_t y = 0; y < picture.height(); ++y) {
        const float* in = picture.getRow(y);
        ko::RGB_PIXEL* out = &bitmap.at(0, y);
        for (int32_t x = 0; x < picture.width(); ++x) {
            // a NaN pixel counts as the minimum, and so does every pixel
            // when an infinite one leaves no scale
            const double t = hi == lo ? 0 : (double(in[x]) - lo) * 255.0 / (double(hi) - lo);
            // With limits 10 and 20 a pixel of 15 gives 127.5, cut to grey 127. The negated test
            // also catches a NaN, which must not reach the integer conversion.
            const int32_t v = !(t > 0) ? 0 : t >= 255 ? 255 : int32_t(t);
            out[x] = ko::RGB_PIXEL(uint8_t(v), uint8_t(v), uint8_t(v));
        }
    }
}

void paintByPixel(TBitmap24& bitmap, const ko::TFloatMatrix& picture, const std::vector<const ko::TArea*>& areas,
                  const std::vector<bool>& selected, float min, float max, const std::vector<ko::RGB_PIXEL>& table) {
    // Runs are cut to the size shared by bitmap and picture, since both are indexed with the same
    // row and column.
    const int32_t width = std::min(bitmap.width, picture.width());
    const int32_t height = std::min(bitmap.height, picture.height());
    for (size_t i = 0; i < areas.size(); ++i) {
        if (!areas[i]) continue;
        // paletteStep answers up to 4095, so a shorter table, such as the empty one used without a
        // palette, cannot be indexed and the area turns grey.
        if (!isSelected(selected, i) || min == max || table.size() < 4096) {
            fillArea(bitmap, *areas[i], kGrey75);
            continue;
        }
        for (const ko::TAreaLine& line : areas[i]->lines()) {
            int32_t first = 0;
            int32_t last = 0;
            if (!clipRun(line, width, height, first, last)) continue;
            const float* in = picture.getRow(line.row);
            ko::RGB_PIXEL* out = &bitmap.at(0, line.row);
            for (int32_t x = first; x <= last; ++x) out[x] = table[size_t(paletteStep(in[x], min, max))];
        }
    }
}

std::vector<ko::RGB_PIXEL> paintByObject(TBitmap24& bitmap, const std::vector<const ko::TArea*>& areas,
                                         const std::vector<bool>& selected, const std::vector<float>& values,
                                         float editMin, float editMax, float min, float max,
                                         const ko::TPalette* palette) {
    std::vector<ko::RGB_PIXEL> colors(areas.size(), kGrey75);
    for (size_t i = 0; i < areas.size(); ++i) {
        if (isSelected(selected, i) && min != max && palette && i < values.size()) {
            float v = values[i];
            // The value is held to the rounded edits but scaled by the exact range. With range 0
            // to 1.2344 the edit shows 1.234, so a value of 1.2344 lands at about 0.9997. The
            // negated test below sends a NaN to the minimum.
            if (v > editMax) v = editMax;
            if (!(v >= editMin)) v = editMin;
            colors[i] = palette->colorAt((v - min) / (max - min));
        }
        if (areas[i]) fillArea(bitmap, *areas[i], colors[i]);
    }
    return colors;
}

void renderByPalette(TBitmap24& bitmap, const ko::TFloatMatrix& picture, const ko::TIntMatrix& mask, float min,
                     float max, const std::vector<ko::RGB_PIXEL>& table) {
    // Resized on a mismatch alone, so a background already painted at the right size survives
    // under the unlabelled pixels.
    if (bitmap.width != picture.width() || bitmap.height != picture.height())
        bitmap.setSize(picture.width(), picture.height());
    if (table.size() < 4096) return;
    const int32_t width = std::min(picture.width(), mask.width());
    const int32_t height = std::min(picture.height(), mask.height());
    for (int32_t y = 0; y < height; ++y) {
        const float* in = picture.getRow(y);
        const int32_t* m = mask.getRow(y);
        ko::RGB_PIXEL* out = &bitmap.at(0, y);
        for (int32_t x = 0; x < width; ++x)
            if (m[x] != 0) out[x] = table[size_t(paletteStep(in[x], min, max))];
    }
}

void renderByObject(TBitmap24& bitmap, const ko::TIntMatrix& labels, const std::vector<ko::RGB_PIXEL>& colors) {
    if (bitmap.width != labels.width() || bitmap.height != labels.height())
        bitmap.setSize(labels.width(), labels.height());
    for (int32_t y = 0; y < bitmap.height; ++y) {
        const int32_t* l = labels.getRow(y);
        ko::RGB_PIXEL* out = &bitmap.at(0, y);
        for (int32_t x = 0; x < bitmap.width; ++x)
            if (l[x] > 0 && size_t(l[x]) <= colors.size()) out[x] = colors[size_t(l[x] - 1)];
    }
}

}  // namespace verdilux
