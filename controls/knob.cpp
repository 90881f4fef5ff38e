/*
 * Turns mouse drags and wheel notches into a whole-number position and paints the dial for it.
 * Both inputs change turnAngle, which AngleToPosition rounds and SetPosition stores and reports. A
 * drag needs MouseDown first, to set grabAngle, and MouseUp last, to keep the turn as the base of
 * the next one.
 */
#include "controls/knob.h"

#include <algorithm>
#include <cmath>

namespace ko {

// Paint measures this angle from six o'clock, growing counter-clockwise, so the minus makes a
// higher position turn clockwise. It is not the inverse of AngleToPosition.
double TKnob::PositionToAngle(int32_t position) { return -double(position) * M_PI / 45; }

double TKnob::AngleToPosition(double angle) const {
    const int32_t step = Step > 0 ? Step : 1;
    // With a Step of 4, an angle worth 7 positions gives floor(1.75 + 0.5) * 4 = 8.
    return std::floor(angle * 45 / M_PI / step + 0.5) * step;
}

void TKnob::SetPosition(int32_t value) {
    if (value == Position) return;
    Position = value;
    if (OnChange) OnChange(this);
    repaintNow();
}

bool TKnob::mouseAngle(int32_t x, int32_t y, double& angle) const {
    const double dx = x - Width * 0.5, dy = y - Height * 0.5;
    const double r = std::sqrt(dx * dx + dy * dy);
    if (r == 0) return false;
    double a = std::acos(std::clamp(dx / r, -1.0, 1.0));
    // acos covers only the lower half, 0 to pi; points above the centre are mirrored.
    if (y < Height * 0.5) a = 2 * M_PI - a;
    angle = a;
    return true;
}

namespace {

// Positions far outside the 32-bit range are held at its ends.
int32_t positionOf(double value) {
    if (!(value == value)) return 0;
    return int32_t(std::trunc(std::clamp(value, -2147483648.0, 2147483647.0)));
}

}  // namespace

void TKnob::MouseDown(bool leftHeld, int32_t x, int32_t y) {
    double a;
    if (leftHeld && mouseAngle(x, y, a)) grabAngle = a;
}

void TKnob::MouseMove(bool leftHeld, int32_t x, int32_t y) {
    double a;
    if (!leftHeld || !mouseAngle(x, y, a)) return;
    double d = a - grabAngle;
    if (d < 0) d += 2 * M_PI;
    // Brings the difference into half a turn either way, so crossing three o'clock from 350 to 10
    // degrees counts as +20, not -340.
    if (d > M_PI) d -= 2 * M_PI;
    turnAngle = baseAngle + d;
    // Past 45 degrees the grab point moves along, which keeps differences short and lets full
    // turns add up.
    if (std::fabs(d) > M_PI / 4) {
        grabAngle = a;
        baseAngle = turnAngle;
    }
    SetPosition(positionOf(AngleToPosition(turnAngle)));
}

// Without this the next drag would start from an older base and jump back.
void TKnob::MouseUp() { baseAngle = turnAngle; }

void TKnob::DoMouseWheelDown() {
    turnAngle += M_PI / 45;
    baseAngle = turnAngle;
    SetPosition(positionOf(AngleToPosition(turnAngle)));
}

void TKnob::DoMouseWheelUp() {
    turnAngle -= M_PI / 45;
    baseAngle = turnAngle;
    SetPosition(positionOf(AngleToPosition(turnAngle)));
}

void TKnob::Paint(TCanvas& canvas, const TRect& c, bool enabled) const {
    const TColor pen = enabled ? clBlack : clBtnShadow;
    canvas.Pen.Color = pen;
    canvas.Pen.Mode = pmCopy;
    canvas.Pen.Style = psSolid;
    const int32_t side = std::min(c.Right - c.Left, c.Bottom - c.Top);
    const int32_t left = int32_t((c.Left + c.Right - side) * 0.5), right = left + side;
    const int32_t top = int32_t((c.Top + c.Bottom - side) * 0.5), bottom = top + side;
    canvas.Pen.Width = 1;
    canvas.Brush.Style = bsSolid;
    canvas.Brush.Color = Color;
    canvas.ellipse(left, top, right, bottom);
    const double t = PositionToAngle(Position);
    // For a side of 100 the marks run from radius 46 to 42 and the pointer sits at 44.
    const int32_t r = side / 2, ro = r - 4, ri = ro - 4;
    for (int i = 0; i < 32; ++i) {
        const double f = i * 2 * M_PI / 32 + t;
        canvas.lineFromTo(int32_t(left + r + std::sin(f) * ro), int32_t(top + r + std::cos(f) * ro),
                          int32_t(left + r + std::sin(f) * ri), int32_t(top + r + std::cos(f) * ri));
    }
    // The pointer and the centre: dots of the pen width 5.
    auto dot = [&](int32_t x, int32_t y) {
        canvas.Brush.Color = pen;
        canvas.ellipse(x - 2, y - 2, x + 3, y + 3);
    };
    const double mid = (ro + ri) * 0.5;
    dot(int32_t(left + r + std::sin(t) * mid), int32_t(top + r + std::cos(t) * mid));
    dot(int32_t((left + right) * 0.5), int32_t((top + bottom) * 0.5));
    canvas.Brush.Color = Color;
}

}  // namespace ko
