/*
 * Turns a frame of float values into a 24-bit picture and its texts. frameLimits finds the value
 * range, drawRange chooses between it and the full bit range, and paintFrame maps each value
 * through paletteIndexOf to one of 4096 colours. paintMask writes over the bitmap that paintFrame
 * has sized and filled, so it has to come second. The free functions keep nothing between calls;
 * TLayoutSwitch alone has state, its place in a cycle of three and the chart height to return to.
 */
#include "app/preprocess/display_rules.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace verdilux {

std::string referenceCheckpoint(bool subtractUsable, bool hasSubtract, bool hasReftime) {
    if (!subtractUsable) return {};
    if (hasSubtract) return "subtract";
    if (hasReftime) return "reftime";
    return {};
}

void frameLimits(const ko::TFloatMatrix& frame, const ko::TIntMatrix* areas, float& min, float& max) {
    min = max = 0;
    bool any = false;
    // A map of another size is ignored as a whole: indexing it by the frame's pixels would pair
    // wrong areas or run past its end.
    const bool masked = areas && areas->width() == frame.width() && areas->height() == frame.height();
    const float* v = frame.elements();
    const int32_t* a = masked ? areas->elements() : nullptr;
    for (int64_t i = 0, n = frame.count(); i < n; ++i) {
        if (masked && a[i] == 0) continue;
        // The first counted pixel seeds both limits; comparing with the 0 set above would pull the
        // minimum of an all-positive frame down to 0.
        if (!any) {
            min = max = v[i];
            any = true;
        } else {
            min = std::min(min, v[i]);
            max = std::max(max, v[i]);
        }
    }
}

void drawRange(bool integerData, bool contrast, int32_t bits, float frameMin, float frameMax, double& lo, double& hi) {
    if (integerData && !contrast) {
        lo = 0;
        // 2^bits - 1, so 12 bits give 0..4095.
        hi = std::ldexp(1.0, bits) - 1;
    } else {
        lo = frameMin;
        hi = frameMax;
    }
}

void paletteRange(bool thermal, double scale, double offset, bool subtracting, double& a, double& b) {
    if (!thermal) return;
    const float s = float(scale);
    // Subtracting two frames cancels the offset, (p*s + o) - (q*s + o) = (p - q)*s, so a
    // difference is only scaled.
    const float o = subtracting ? 0.0f : float(offset);
    a = a * s + o;
    b = b * s + o;
}

int32_t paletteIndexOf(float v, double lo, double hi) {
    if (hi == lo) return 0;
    // NaN is replaced before the clamp, whose comparisons would let it through.
    double x = std::isnan(v) ? lo : double(v);
    // clamp needs its bounds in order, while the formula below also serves a reversed range: with
    // lo 10 and hi 0, value 10 gives index 0 and value 0 gives 4095.
    x = std::clamp(x, std::min(lo, hi), std::max(lo, hi));
    // With lo 100 and hi 300, value 150 gives 50 * 4095 / 200 = 1023.75, index 1023.
    const double idx = std::trunc((x - lo) * 4095.0 / (hi - lo));
    // an infinite end (a stored float frame may hold one) leaves no index
    if (std::isnan(idx)) return 0;
    return int32_t(std::clamp(idx, 0.0, 4095.0));
}

void paintFrame(const ko::TFloatMatrix& frame, const ko::TPalette& palette, double lo, double hi,
                const ko::TIntMatrix* areas, TBitmap24& bitmap) {
    bitmap.setSize(frame.width(), frame.height());
    if (bitmap.width == 0) return;
    const bool masked = areas && areas->width() == frame.width() && areas->height() == frame.height();
    std::vector<ko::RGB_PIXEL> colours(4096);
    for (int32_t i = 0; i < 4096; ++i) colours[size_t(i)] = palette.getColor(i);
    for (int32_t y = 0; y < frame.height(); ++y) {
        const float* v = frame.getRow(y);
        const int32_t* a = masked ? areas->getRow(y) : nullptr;
        ko::RGB_PIXEL* out = &bitmap.at(0, y);
        for (int32_t x = 0; x < frame.width(); ++x) {
            // The pixel is skipped, not written: it keeps what setSize left there.
            if (a && a[x] < 1) continue;
            out[x] = colours[size_t(paletteIndexOf(v[x], lo, hi))];
        }
    }
}

void paintMask(const ko::TFloatMatrix& frame, const ko::TByteMatrix& mask, float lower, float upper,
               TBitmap24& bitmap) {
    const int32_t w = std::min({mask.width(), frame.width(), bitmap.width});
    const int32_t h = std::min({mask.height(), frame.height(), bitmap.height});
    // Limits 0.5001 and 0.5004 both truncate to 500 and count as equal. Shading therefore implies
    // lower != upper, which keeps the division below from being by zero.
    const bool shaded = std::trunc(double(lower) * 1000) != std::trunc(double(upper) * 1000);
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* m = mask.getRow(y);
        const float* v = frame.getRow(y);
        ko::RGB_PIXEL* out = &bitmap.at(0, y);
        for (int32_t x = 0; x < w; ++x) {
            if (!m[x]) continue;
            if (shaded) {
                // The lower limit gives level 63, the middle 159 and the upper limit 255.
                const double g = std::trunc((double(v[x]) - lower) * 192.0 / (double(upper) - lower) + 63.0);
                // the low byte of the level; a whole number beyond 2^63 is a
                // multiple of 256, its low byte 0
                out[x] = ko::RGB_PIXEL(0, std::fabs(g) < 9.2e18 ? uint8_t(int64_t(g) & 0xFF) : 0, 0);
            } else {
                out[x] = ko::RGB_PIXEL(0, 0, 255);
            }
        }
    }
}

std::string pixelValueText(int32_t x, int32_t y, float raw, bool thermal, double scale, double offset,
                           bool subtracting) {
    char text[96];
    if (thermal) {
        const double value = double(raw) * scale + (subtracting ? 0.0 : offset);
        std::snprintf(text, sizeof text, "X:%d Y:%d Value:%.1f", x, y, value);
    } else {
        std::snprintf(text, sizeof text, "X:%d Y:%d Value:%.2f", x, y, double(raw));
    }
    return text;
}

TPreprocLayout TLayoutSwitch::click(int32_t chartHeight, int32_t leftHeight) {
    m_state = (m_state + 1) % 3;
    TPreprocLayout l;
    switch (m_state) {
        case 1:
            l.image = true;
            l.chart = false;
            l.splitter = false;
            l.chartHeight = chartHeight;
            l.glyph = 0;
            break;
        case 2:
            l.image = true;
            l.chart = true;
            l.splitter = false;
            // The height before the chart fills the panel is kept for the third click: with
            // heights 200 and 600 this click returns 600 and the next one 200.
            m_savedHeight = chartHeight;
            l.chartHeight = leftHeight;
            l.glyph = 1;
            break;
        default:
            l.chartHeight = m_savedHeight;
            l.glyph = 2;
            break;
    }
    return l;
}

std::optional<std::pair<int32_t, int32_t>> repeatAnswer(bool ok, const TRepeatParams& params) {
    if (!ok) return std::nullopt;
    return std::make_pair(params.count, params.delay);
}

}  // namespace verdilux
