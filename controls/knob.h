// The rotary knob without its widget: a dial of 32 marks and a pointer dot,
// turned by dragging with the left button or by the wheel in steps of 4
// degrees; each step changes `Position` by one and raises `OnChange`.
// Turning clockwise raises the position. The turning angle is kept apart
// from `Position`: setting the position from outside does not move it.
// The Qt knob (controls/gui/knob_widget.h) derives from this class.
#pragma once

#include <cstdint>
#include <functional>

#include "base/canvas.h"

namespace ko {

class TKnob {
public:
    TKnob() = default;
    TKnob(const TKnob&) = delete;
    TKnob& operator=(const TKnob&) = delete;
    virtual ~TKnob() = default;

    // -position * pi / 45: the dial's turn for a position.
    static double PositionToAngle(int32_t position);
    // The nearest whole number of steps (a half goes up), as a multiple of Step.
    double AngleToPosition(double angle) const;
    // Stores a different value, raises OnChange and repaints.
    void SetPosition(int32_t value);

    // The angle of a client point around the centre, clockwise from three
    // o'clock, in [0, 2 pi); false at the centre itself, which has none.
    bool mouseAngle(int32_t x, int32_t y, double& angle) const;

    // leftHeld: the left button is down during the event.
    void MouseDown(bool leftHeld, int32_t x, int32_t y);
    void MouseMove(bool leftHeld, int32_t x, int32_t y);
    void MouseUp();
    // Towards the user: clockwise, one step up; away: one step down.
    void DoMouseWheelDown();
    void DoMouseWheelUp();

    // The dial in the client rectangle.
    void Paint(TCanvas& canvas, const TRect& client, bool enabled) const;

    // The surface: a repaint at once (the widget), nothing without one.
    virtual void repaintNow() {}

    int32_t Position = 0;
    int32_t Step = 1;
    std::function<void(TKnob* sender)> OnChange;
    int32_t Width = 100;
    int32_t Height = 100;
    TColor Color = clBtnFace;
    double turnAngle = 0;
    double baseAngle = 0;
    double grabAngle = 0;
};

}  // namespace ko
