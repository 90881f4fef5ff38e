#include "imaging/axis.h"

#include <cmath>

#include "base/logger.h"
#include "base/stream_check.h"
#include "base/text.h"
#include "base/tick_step.h"

namespace ko {

namespace {

constexpr double kSteps[] = {0.0001, 0.0005, 0.001, 0.005, 0.01,   0.05,   0.1,    0.5,     1,
                             5,      10,     50,    100,   500,    1000,   2000,   5000,    10000,
                             20000,  50000,  100000, 200000, 500000, 1000000, 2000000, 5000000};

// More tick groups than this cannot be told apart on any screen: such a
// scale is not drawn at all.
constexpr double kMaxTickGroups = 1e6;

// The range of a tick's index (a 32-bit integer).
constexpr double kMinIndex = -2147483648.0;
constexpr double kMaxIndex = 2147483647.0;

}  // namespace

TAxis::TAxis(const TAxis& other)
    : TBase(), TStorable(), TPersist(), pos0(other.pos0), pos1(other.pos1), value0(other.value0),
      value1(other.value1) {}

TAxis& TAxis::operator=(const TAxis& other) {
    pos0 = other.pos0;
    pos1 = other.pos1;
    value0 = other.value0;
    value1 = other.value1;
    return *this;
}

void TAxis::save(TStream& stream) const { stream << value0 << value1; }

void TAxis::load(TStream& stream) {
    requireStoredBytes(stream, 16, "TAxis::load");
    stream >> value0 >> value1;
}

void TAxis::assign(const TPersist& other) {
    const auto* axis = dynamic_cast<const TAxis*>(&other);
    if (!axis) raiseError("TAxis::assign -> %s is not TAxis", other.className());
    TAxis::operator=(*axis);
}

double TLinAxis::toValue(double position) const {
    if (pos1 == pos0) return 0;
    return value0 + (position - pos0) * (value1 - value0) / (double(pos1) - pos0);
}

double TLinAxis::toPos(double value) const {
    if (value1 - value0 == 0) return 0;
    return (double(pos1) - pos0) * (value - value0) / (value1 - value0) + pos0;
}

double axisTickStep(double range, double pixels) { return nearestTickStep(range, pixels, kSteps); }

namespace {

// Walks the ticks of an axis: tick(p, major) for every minor and major tick
// position inside the pixel range, label(p, value) after each major tick.
template <class Tick, class Label>
void walkTicks(const TLinAxis& axis, Tick tick, Label label) {
    if (axis.pos0 == axis.pos1) return;
    const double step = axisTickStep(std::fabs(axis.value1 - axis.value0), std::fabs(double(axis.pos1) - axis.pos0));
    const int32_t lo = std::min(axis.pos0, axis.pos1), hi = std::max(axis.pos0, axis.pos1);
    double first = std::trunc(axis.value0 / step) - 1, last = std::trunc(axis.value1 / step) + 1;
    // Tick indices are 32-bit, and a ruler with more major ticks than
    // pixels shows nothing readable: such a ruler is not drawn.
    if (!(first + 1 >= kMinIndex && first + 1 <= kMaxIndex && last - 1 >= kMinIndex && last - 1 <= kMaxIndex)) return;
    if (std::fabs(axis.value1 - axis.value0) / step > double(hi - lo)) return;
    // Groups whose ticks all fall outside the pixel range draw nothing;
    // leaving them out bounds the loop for wide value ranges on few pixels.
    if (axis.value1 != axis.value0) {
        const double a = axis.toValue(lo - 1.0), b = axis.toValue(hi + 1.0);
        first = std::max(first, std::floor(std::min(a, b) / step) - 1);
        last = std::min(last, std::ceil(std::max(a, b) / step) + 1);
    }
    if (!std::isfinite(first) || !std::isfinite(last) || last - first + 1 > kMaxTickGroups) return;
    for (double i = first; i <= last; i += 1) {
        for (int j = 0; j < 5; ++j) {
            const double p = std::trunc(axis.toPos(i * step + step * j * 0.2));
            if (p >= lo && p <= hi) tick(int32_t(p), false);
        }
        const double p = std::trunc(axis.toPos(i * step));
        if (p >= lo && p <= hi) {
            tick(int32_t(p), true);
            label(int32_t(p), i * step);
        }
    }
}

}  // namespace

void paintAxis(TCanvas& canvas, const TLinAxis& axis, int32_t layout) {
    if (layout < 0 || layout > 3) return;
    const int32_t w = canvas.width(), h = canvas.height();
    walkTicks(
        axis,
        [&](int32_t p, bool major) {
            const int32_t len = major ? 10 : 5;
            switch (layout) {
                case 0: canvas.lineFromTo(0, p, len, p); break;
                case 1: canvas.lineFromTo(p, 0, p, len); break;
                case 2: canvas.lineFromTo(w, p, w - len, p); break;
                default: canvas.lineFromTo(p, h, p, h - len); break;
            }
        },
        [&](int32_t p, double value) {
            const std::string text = formatGeneral(value);
            const int32_t tw = canvas.textWidth(text), th = canvas.textHeight(text);
            switch (layout) {
                case 0: canvas.textOut(12, p - th / 2, text); break;
                case 1: canvas.textOut(p - tw / 2, 12, text); break;
                case 2: canvas.textOut(w - tw - 12, p - th / 2, text); break;
                default: canvas.textOut(p - tw / 2, h - th - 12, text); break;
            }
        });
}

void paintAxisToBitmap(TCanvas& canvas, const TRect& rect, TLinAxis& axis, bool skip) {
    if (skip) return;
    axis.pos1 = rect.Top;
    axis.pos0 = rect.Bottom;
    const int32_t left = rect.Left;
    walkTicks(
        axis, [&](int32_t p, bool major) { canvas.lineFromTo(left, p, left + (major ? 10 : 5), p); },
        [&](int32_t p, double value) {
            const std::string text = formatGeneral(value);
            canvas.textOut(left + 12, p - canvas.textHeight(text) / 2, text);
        });
}

}  // namespace ko
