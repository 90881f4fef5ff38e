/*
 * Maps an axis' values to pixels, linearly or in decades, and lays its ruler out along one margin
 * of the chart. `ruler` is the shared core: it fixes the pixel range from the layout code, picks a
 * step, then places ticks through the virtual `valueToPixel`, so the range has to be set before
 * any conversion. Run without painting, it yields the label boxes that drawing would fill, which
 * lets margins be sized beforehand. Both passes rewrite the pixel range and `tickPixels`.
 */
#include "controls/chart_axis.h"

#include <algorithm>
#include <cmath>

#include "base/text.h"
#include "base/tick_step.h"
#include "controls/chart.h"

namespace ko {

const double tickStepTable[41] = {1e-6, 5e-6, 1e-5, 5e-5, 1e-4, 5e-4, 0.001, 0.005, 0.01, 0.05, 0.1,
                                  0.25, 0.5,  1,    2,    5,    10,   20,   25,    40,    50,   100,
                                  150,  200,  250,  400,  500,  1000, 1500, 2000,  4000,  5000, 1e4,
                                  2e4,  5e4,  1e5,  2e5,  5e5,  1e6,  2e6,  5e6};

namespace {

// Pixels far beyond any surface: coordinates are held inside this.
constexpr double kPixelLimit = 1e7;

// The range of a tick's index (a 32-bit integer).
constexpr double kMinIndex = -2147483648.0;
constexpr double kMaxIndex = 2147483647.0;

// `any` tells whether a first value was taken, so the start value 0 does not compete: maxima of -5
// and -3 give -3, not 0.
template <class Pick>
double extent(const std::vector<TVxChartSeries*>& list, uint8_t mode, Pick pick, bool smallest) {
    if (mode > 1) return 0;
    bool any = false;
    double result = 0;
    for (const TVxChartSeries* s : list) {
        if (mode == 1 && (!s->visible || s->isEmpty())) continue;
        const double v = pick(*s);
        if (!any || (smallest ? v < result : v > result)) result = v;
        any = true;
    }
    return result;
}

}  // namespace

int32_t truncPixel(double value) {
    // Only a NaN differs from itself. It has to be caught here because clamp would hand it through
    // to the cast; infinities become plus or minus 1e7, which fits the integer.
    if (!(value == value)) return 0;
    value = std::clamp(value, -kPixelLimit, kPixelLimit);
    return int32_t(value);
}

double tickStep(double span, double pixels) { return nearestTickStep(span, pixels, tickStepTable); }

void TVxChartAxis::addSeries(TVxChartSeries* series) { seriesList.push_back(series); }

void TVxChartAxis::removeSeries(TVxChartSeries* series) {
    auto it = std::find(seriesList.begin(), seriesList.end(), series);
    if (it != seriesList.end()) seriesList.erase(it);
}

double TVxChartAxis::getMinY(uint8_t mode) const {
    return extent(seriesList, mode, [](const TVxChartSeries& s) { return s.minY(); }, true);
}

double TVxChartAxis::getMaxY(uint8_t mode) const {
    return extent(seriesList, mode, [](const TVxChartSeries& s) { return s.maxY(); }, false);
}

double TVxChartAxis::getMinX(uint8_t mode) const {
    return extent(seriesList, mode, [](const TVxChartSeries& s) { return s.firstX(); }, true);
}

double TVxChartAxis::getMaxX(uint8_t mode) const {
    return extent(seriesList, mode, [](const TVxChartSeries& s) { return s.lastX(); }, false);
}

std::vector<TAxisLabel> TVxChartAxis::labels(TCanvas& canvas, int32_t left, int32_t top, int32_t right,
                                             int32_t bottom, char code, const TChartMargins& margins) {
    return ruler(canvas, left, top, right, bottom, code, margins, false);
}

void TVxChartAxis::drawRuler(TCanvas& canvas, int32_t L, int32_t T, int32_t R, int32_t B, char code,
                             const TChartMargins& m) {
    ruler(canvas, L, T, R, B, code, m, true);
}

std::vector<TAxisLabel> TVxChartAxis::ruler(TCanvas& canvas, int32_t L, int32_t T, int32_t R, int32_t B, char code,
                                            const TChartMargins& m, bool paint) {
    const int32_t s = deviceScale(canvas);
    std::vector<TAxisLabel> out;
    tickPixels.clear();
    int32_t bl, bt, br, bb;
    // The code is compared as a number, not as a digit character. Vertical axes have their minimum
    // at the bottom, since pixel y grows downward. In a rectangle from 0 to 400 with side margins
    // 20 and 10 at scale 1, the bottom axis runs from pixel 20 to 389.
    switch (code) {
        case 0:
            bl = L + 1, bt = T + m.Top * s, br = L + m.Left * s, bb = B - m.Bottom * s - 1;
            pixelAtMin = bb, pixelAtMax = bt;
            break;
        case 1:
            bl = L + m.Left * s, bt = T + 1, br = R - m.Right * s, bb = T + m.Top * s;
            pixelAtMin = bl, pixelAtMax = br;
            break;
        case 2:
            bl = R - m.Right * s, bt = T + m.Top * s, br = R - 1, bb = B - m.Bottom * s;
            pixelAtMin = bb, pixelAtMax = bt;
            break;
        case 3:
            bl = L + m.Left * s, bt = B - m.Bottom * s, br = R - m.Right * s - 1, bb = B - 1;
            pixelAtMin = bl, pixelAtMax = br;
            break;
        default: return out;
    }
    if (pixelAtMax == pixelAtMin) return out;

    const int32_t lo = std::min(pixelAtMin, pixelAtMax), hi = std::max(pixelAtMin, pixelAtMax);
    // Dividing by the scale gives screen pixels, so paper and screen pick steps alike: 2000 pixels
    // at scale 4 count as 500. A span of 1000 over these puts 200 under 100 pixels, hence step
    // 200.
    const double step = tickStep(std::fabs(maxValue - minValue), std::fabs(double(pixelAtMax) - pixelAtMin) / s);
    const double first = std::trunc(minValue / step), last = std::trunc(maxValue / step);
    canvas.Font.Bold = false;
    // Tick indices are 32-bit; a span with more major ticks than the band
    // has pixels (a huge range at the largest step) would draw millions of
    // ticks at every paint and show nothing readable: no ticks then.
    const bool ticks = first >= kMinIndex && first <= kMaxIndex && last >= kMinIndex && last <= kMaxIndex &&
                       last - first <= double(hi - lo);
    if (ticks) {
        auto tick = [&](int32_t p, int32_t len) {
            switch (code) {
                case 0: canvas.lineFromTo(br, p, br - len, p); break;
                case 1: canvas.lineFromTo(p, bb, p, bb - len); break;
                case 2: canvas.lineFromTo(bl, p, bl + len, p); break;
                default: canvas.lineFromTo(p, bt, p, bt + len); break;
            }
        };
        // Truncation goes toward zero, so one more index is taken at either end. A minimum of -250
        // with step 200 gives first = -1, yet the short ticks between -250 and -200 belong to
        // index -2. At the top, 0.3 / 0.1 falls just under 3 and truncates to 2; the extra index
        // brings back the tick at 0.3. Surplus ticks fall outside lo to hi and are dropped.
        for (int64_t i = int64_t(first) - 1; i <= int64_t(last) + 1; ++i) {
            if (paint)
                for (int k = 0; k <= 4; ++k) {
                    // Short ticks stand at fifths of a step: for step 200 and index 1 at 200, 240,
                    // 280, 320 and 360. The range test runs on the double, before the cast, so a
                    // far-off position cannot overflow the integer.
                    const double p = std::trunc(valueToPixel(double(i) * step + step * (k * 0.2)));
                    if (p >= lo && p <= hi) tick(int32_t(p), 5 * s);
                }
            // Worked out from the index instead of a running sum, so rounding errors do not pile
            // up along the axis. The negated test below also skips a NaN.
            const double p = std::trunc(valueToPixel(double(i) * step));
            if (!(p >= lo && p <= hi)) continue;
            const int32_t pi = int32_t(p);
            tickPixels.push_back(pi);
            if (paint) tick(pi, 10 * s);
            const std::string text = formatGeneral(double(i) * step);
            const int32_t w = canvas.textWidth(text), h = canvas.textHeight(text);
            int32_t x, y;
            switch (code) {
                case 0: x = br - 12 * s - w, y = pi - h / 2; break;
                case 1: x = pi - w / 2, y = bb - 12 * s - h; break;
                case 2: x = bl + 12 * s, y = pi - h / 2; break;
                default: x = pi - w / 2, y = bt + 12 * s; break;
            }
            if (paint) canvas.textOut(x, y, text);
            out.push_back(TAxisLabel{text, Rect(x, y, x + w, y + h)});
        }
    }
    if (!paint) return out;

    // The title, measured from the rectangle's size.
    const int32_t w = canvas.textWidth(title), h = canvas.textHeight(title);
    int32_t x, y;
    switch (code) {
        case 0: x = s * (m.Left / 2) - w / 2, y = s * (m.Top / 2) - h / 2; break;
        case 1: x = (R - L) - w - 2, y = s * (m.Bottom / 3) - h / 2; break;
        case 2: x = s * (m.Right / 2) - w / 2, y = s * (m.Top / 2) - h / 2; break;
        default: x = (R - L - w) - 2 * s, y = (B - T) - s * (m.Bottom / 3) - h / 2; break;
    }
    canvas.textOut(x, y, title);
    return out;
}

void TVxLinAxis::draw(TCanvas& canvas, int32_t left, int32_t top, int32_t right, int32_t bottom, char code,
                      const TChartMargins& margins) {
    canvas.Pen.Color = clBlack;
    canvas.Pen.Style = psSolid;
    drawRuler(canvas, left, top, right, bottom, code, margins);
}

double TVxLinAxis::pixelToValue(double x) const {
    if (pixelAtMax == pixelAtMin) return 0;
    return minValue + (x - pixelAtMin) * (maxValue - minValue) / (double(pixelAtMax) - pixelAtMin);
}

// The result keeps its fraction. For 0 to 1000 on pixels 379 (bottom) to 30 (top), 500 gives -349
// * 0.5 + 379 = 204.5, and `pixelToValue` turns 204.5 back into 500.
double TVxLinAxis::valueToPixel(double v) const {
    if (maxValue - minValue == 0) return 0;
    return (double(pixelAtMax) - pixelAtMin) * (v - minValue) / (maxValue - minValue) + pixelAtMin;
}

std::vector<TAxisLabel> TVxLogAxis::labels(TCanvas& canvas, int32_t left, int32_t top, int32_t right, int32_t bottom,
                                           char code, const TChartMargins& margins) {
    // Matches `draw`, which writes nothing in the other layouts, so no margin is widened for
    // labels that do not appear. The pixel range then stays as it was.
    if (code != 3) return {};
    return ruler(canvas, left, top, right, bottom, code, margins, false);
}

void TVxLogAxis::draw(TCanvas& canvas, int32_t left, int32_t top, int32_t right, int32_t bottom, char code,
                      const TChartMargins& margins) {
    canvas.Pen.Color = clBlack;
    canvas.Pen.Style = psSolid;
    // Cleared here because `ruler`, which otherwise does it, runs for the bottom layout only; old
    // ticks would stay behind for the grid.
    tickPixels.clear();
    if (code == 3) drawRuler(canvas, left, top, right, bottom, code, margins);
}

double TVxLogAxis::pixelToValue(double x) const {
    if (pixelAtMax == pixelAtMin || minValue <= 0 || maxValue <= 0) return 0;
    const double lmin = std::log10(minValue), lmax = std::log10(maxValue);
    return std::pow(10.0, lmin + (lmax - lmin) * (x - pixelAtMin) / (double(pixelAtMax) - pixelAtMin));
}

// For 1 to 1000 on pixels 20 to 320, the value 10 lies one of three decades along: 300 / 3 + 20 =
// 120. Values without a logarithm give pixel 0, which `ruler` drops when its range starts above 0.
double TVxLogAxis::valueToPixel(double v) const {
    if (maxValue - minValue == 0 || minValue <= 0 || v <= 0 || maxValue <= 0) return 0;
    const double lmin = std::log10(minValue), lmax = std::log10(maxValue);
    return (std::log10(v) - lmin) * (double(pixelAtMax) - pixelAtMin) / (lmax - lmin) + pixelAtMin;
}

}  // namespace ko
