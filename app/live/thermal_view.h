// The thermal camera's picture on the Live page: the last frame and its
// contrast-stretched copy, the value range turned into temperatures (the
// mode's infrared calibration and the emissivity), the ring of the last
// eight frames, the difference from a reference frame, the 16384-entry
// colour table, the value under the mouse and the thermal snapshot's frame
// and range. Plain state the widget copies; everything runs on the main
// thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/live/live_page.h"
#include "base/frame_data.h"
#include "imaging/palette.h"

namespace verdilux {

// The infrared calibration of the camera's current mode:
// temperature = raw x gain + offset.
struct TIrCalibration {
    bool exists = false;
    float gain = 1.0f;
    float offset = 0.0f;
    float third = 0.0f;
};

// The calibration of the current mode of the camera "verdilux" (none when
// there is no camera or the mode has none).
TIrCalibration currentIrCalibration();

// The last eight thermal frames.
class TCircleBuffer {
public:
    static constexpr int32_t kSlots = 8;

    // Copies the frame into the slot at the write index and moves the index on.
    void add(const ko::TFrameData& frame);
    int32_t index() const { return m_index; }
    // Frames stored so far, at most eight.
    int32_t stored() const { return m_stored; }
    const ko::TFrameData& slot(int32_t i) const { return m_slots[size_t(i)]; }
    // The newest frame (empty while none is stored).
    const ko::TFrameData& last() const { return m_slots[size_t((m_index + kSlots - 1) % kSlots)]; }
    // The truncated mean of the eight slots when all eight hold 2-byte
    // frames of one size; otherwise the last stored frame. False (out
    // untouched) while the ring is empty.
    bool getAverage(ko::TFrameData& out) const;
    // Whether the mean would average (eight frames of one size).
    bool canAverage() const;

private:
    std::array<ko::TFrameData, kSlots> m_slots;
    int32_t m_index = 0;
    int32_t m_stored = 0;
};

// The page's thermal state.
struct IR_INFO {
    float tRef = 20.0f;
    float rangeMin = 0.0f;
    float rangeMax = 0.0f;
    double emissivity = 0.92;
    ko::TFrameData display;    // the picture painted
    // (the last frame as received is the ring's newest: `TThermalView::raw`)
    ko::TFrameData reference;  // the reference frame
    std::vector<ko::RGB_PIXEL> irColorTable;
    std::vector<int16_t> difference;  // width x height
    // the capture series' part (app/live/thermal_series.h)
    bool hasReference = false;
    bool referenceAdded = false;
    bool seriesStartPending = true;
    int64_t seriesStart = 0;  // milliseconds of the series clock
    int32_t frameNumber = 0;
    bool automatedRunning = false;
    int32_t capturesDone = 0;
};

struct TThermalRange {
    float low = 0.0f;
    float high = 0.0f;
};

// The thermal snapshot window's content.
struct TThermalShot {
    ko::TFrameData frame;
    ko::CAMERA_RESOLUTION resolution;
    TThermalRange range;
    bool automaticRange = false;
};

class TThermalView {
public:
    static constexpr int32_t kTableSize = 16384;

    // A thermal frame arrived; `subtracting` is "Subtract Reference"
    // checked and enabled. Frames of other than 2 bytes per pixel are
    // ignored (answers false).
    bool onThermalFrame(const ko::TFrameData& frame, bool subtracting, const TIrCalibration& calibration);
    // Paints `display` through the colour table; answers the range for the
    // palette bar.
    TThermalRange paintThermal(TRgbSurface& picture) const;
    // Paints display - reference, stretched to its own range; answers the
    // smoothed range for the palette bar. Without a reference of the
    // display's size it paints as `paintThermal`.
    TThermalRange paintThermalDifference(TRgbSurface& picture, const TIrCalibration& calibration);
    // The picture as the draw handler paints it.
    TThermalRange paint(TRgbSurface& picture, bool subtracting, const TIrCalibration& calibration);
    // The colour table of palette k with 16384 entries; k below 0, or no
    // such palette, leaves it as it is.
    void updateThermalColorTable(int k);
    // The colour of a pixel value: the last entry above the table, black
    // while the table is empty.
    ko::RGB_PIXEL colorOf(uint32_t value) const;

    // The last frame as received.
    const ko::TFrameData& raw() const { return frameRing.last(); }
    // Whether the reference can be subtracted from a frame of that size.
    bool referenceFits(const ko::TFrameData& frame) const;
    // "Value: %.1f" of the pixel (x, y) of the last frame; nothing when it
    // lies outside that frame.
    std::optional<std::string> readout(int32_t x, int32_t y, bool subtracting, const TIrCalibration& calibration) const;
    // The snapshot window's frame and range of an averaged snapshot F; with
    // `subtract` the reference (of F's size) is taken off first.
    TThermalShot snapshot(const ko::TFrameData& frame, bool subtract, const TIrCalibration& calibration) const;

    // The calibrated and emissivity-corrected temperature of a value.
    float toTemperature(float value, const TIrCalibration& calibration) const;

    IR_INFO thermal;
    TCircleBuffer frameRing;
    // The difference view's smoothed range, shared by the whole program.
    static float shownLo;
    static float shownHi;

private:
    ko::TFrameData m_scratch;
    std::vector<uint16_t> m_stretch;
};

}  // namespace verdilux
