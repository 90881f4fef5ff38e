// The thermal camera's controls on the Live page ("Quanto"): the reference
// frame for the difference view, flat-field correction, the emissivity,
// the camera temperature, and the capture series that store thermal frames
// into the experiment - a reference ("reftime"), frames added by hand and
// frames taken every period for a duration ("time1", "time2", ...), each
// with its time since the series began and the camera's temperature.
//
// `TThermalSeries` holds the rules and the two timers; the widget copies
// `controls` after every change (`TThermalSeriesView::showControls`) and
// writes the operator's settings back into it before calling a handler.
// Everything runs on the main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "app/live/thermal_view.h"
#include "base/frame_data.h"
#include "base/logger.h"
#include "base/main_timer.h"

namespace ko {
class TQuantoCam;
}

namespace verdilux {

// The state of the "Quanto" page's controls.
struct TThermalControls {
    // "View"
    double epsct = 0.6;                 // `Epsct`, 0.6 .. 0.9999
    bool subtractChecked = false;       // `CheckBoxSubtract`
    bool subtractEnabled = false;
    bool getReferenceEnabled = true;    // `Button2` "Get Referenece"
    bool ffcEnabled = true;             // `Button12` "Do FFC"
    bool autoFfcChecked = true;         // `CheckBox1` "Automatic FFC"
    bool avgExpChecked = false;         // `CheckBoxAvgExp`
    bool avgExpEnabled = true;
    std::string cameraTemperature;      // `CameraTemperature`
    // "Manual Experiment"
    bool clearEnabled = true;           // `Button4` "Clear All Data"
    bool addReferenceEnabled = true;    // `Button10` "Add Reference"
    bool addFrameEnabled = true;        // `Button11` "Add Frame"
    bool timeEnabled = true;
    std::string timeText = "0 s";       // `StaticTextTime`
    // "Automated Experiment"
    int32_t periodSeconds = 1;          // `FrameTime1`
    int32_t durationSeconds = 1;        // `FrameTime2`
    bool frameTimesEnabled = true;
    bool expSubtractChecked = false;    // `CheckBoxExpSubstract`
    bool expSubtractEnabled = false;
    std::string startCaption = "Start"; // `Button3`
    // panel 3 of the thermal view's status bar
    std::string statusText;

    bool subtracting() const { return subtractChecked && subtractEnabled; }
};

class TThermalSeriesView {
public:
    virtual ~TThermalSeriesView() = default;
    virtual void showControls(const TThermalControls& controls) = 0;
    // A box with Yes and No: true for Yes.
    virtual bool askYesNo(const std::string& text) = 0;
    virtual void showError(const std::string& text) = 0;
};

class TThermalSeries {
public:
    static constexpr const char* kSaveQuestion = "All data will be destroyed!\nSave data to experiment?";

    // `clock` drives the series clock (null: the steady system clock); it
    // must be the one the timers run on.
    TThermalSeries(TThermalView& view, TThermalSeriesView& out, ko::TTimerClock* clock = nullptr);
    ~TThermalSeries();
    TThermalSeries(const TThermalSeries&) = delete;
    TThermalSeries& operator=(const TThermalSeries&) = delete;

    TThermalControls controls;
    // The thermal part of the camera "verdilux" (replaceable; null: none).
    std::function<ko::TQuantoCam*()> camera;

    void updateThermalControls();
    // The focal-plane temperature, also written into `CameraTemperature`;
    // 0 without a thermal part.
    double readCameraTemperature();
    // Microseconds since the series began (the first call after a reset
    // starts the clock and answers 0).
    int64_t seriesTime();
    // The frame to store: the ring's mean with "Averaging Experiment" (the
    // last frame while the ring does not hold eight of one size), else the
    // last frame. False when no frame has arrived.
    bool captureFrame(ko::TFrameData& out);
    void addThermalFrame(const ko::TFrameData& frame, const std::string& name);

    void Button2Click();  // "Get Referenece"
    void onReferenceTaken(const ko::TFrameData& frame);
    void CheckBoxSubtractClick() { updateThermalControls(); }
    void CheckBoxIRcontrastClick() { updateThermalControls(); }
    void Button4Click();   // "Clear All Data"
    void Button10Click();  // "Add Reference"
    void Button11Click();  // "Add Frame"
    void TimerManualExpTimer();
    void Button3Click();  // "Start" / "Stop"
    void TimerAutomatedExpTimer();
    void Button12Click();  // "Do FFC"
    void CheckBox1Click();  // "Automatic FFC"
    // Ctrl+A (code 1) takes `Epsct` as the emissivity.
    void EpsctKeyPress(char key);

    // A reference is being taken.
    bool busy() const { return m_busy; }
    // The page may not be left while an automated series runs.
    bool automatedRunning() const { return m_view.thermal.automatedRunning; }
    bool thermalPresent();
    ko::TMainTimer& manualTimer() { return *m_manual; }
    ko::TMainTimer& automatedTimer() { return *m_automated; }

private:
    int64_t nowMs() const;
    // The save question; false when the data could not be saved (the
    // caller then keeps them).
    bool offerSave();
    void show() { m_out.showControls(controls); }

    TThermalView& m_view;
    TThermalSeriesView& m_out;
    ko::TTimerClock* m_clock;
    std::unique_ptr<ko::TMainTimer> m_manual;
    std::unique_ptr<ko::TMainTimer> m_automated;
    bool m_busy = false;
    bool m_inStartStop = false;
    std::shared_ptr<TThermalSeries*> m_alive;
    ko::Logger m_log{"TLiveTab"};
};

}  // namespace verdilux
