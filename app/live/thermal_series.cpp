/*
 * Runs the reference, correction and capture controls of the thermal camera and stores captured
 * frames with their times in the experiment. Button handlers and two timers change the shared
 * state in m_view.thermal, and updateThermalControls derives from it which controls are enabled
 * and passes them to the widget. Manual and automated captures both go through captureFrame and
 * addThermalFrame, which take their time from one series clock. That clock restarts at the first
 * seriesTime call after seriesStartPending is set, so a new series sets the flag before it stores
 * anything.
 */
#include "app/live/thermal_series.h"

#include <chrono>
#include <cmath>

#include "base/exception.h"
#include "base/text.h"
#include "devices/other/quanto.h"
#include "experiment/experiment.h"

namespace verdilux {

TThermalSeries::TThermalSeries(TThermalView& view, TThermalSeriesView& out, ko::TTimerClock* clock)
    : m_view(view), m_out(out), m_clock(clock), m_alive(std::make_shared<TThermalSeries*>(this)) {
    // The camera is looked up at each call and not kept, so the handlers work with whichever part
    // is present at that moment.
    camera = [] {
        TVerdilux* cam = GetVerdilux();
        return cam ? cam->getQuantoCam() : nullptr;
    };
    m_manual = std::make_unique<ko::TMainTimer>(100, [this] { TimerManualExpTimer(); }, false);
    m_automated = std::make_unique<ko::TMainTimer>(10, [this] { TimerAutomatedExpTimer(); }, false);
}

TThermalSeries::~TThermalSeries() {
    *m_alive = nullptr;
    // The timer callbacks capture this directly, with no handle to check, so the timers are
    // destroyed while the other members still exist.
    m_manual.reset();
    m_automated.reset();
}

int64_t TThermalSeries::nowMs() const {
    if (m_clock) return m_clock->now();
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool TThermalSeries::thermalPresent() {
    ko::TQuantoCam* q = camera ? camera() : nullptr;
    return q && q->isOpen();
}

void TThermalSeries::updateThermalControls() {
    const IR_INFO& t = m_view.thermal;
    const bool r = t.hasReference;
    const bool a = t.automatedRunning;
    TThermalControls& c = controls;
    // Losing the reference also unticks both boxes, so taking a new one later does not switch
    // subtraction back on by itself.
    if (!r) c.subtractChecked = c.expSubtractChecked = false;
    c.subtractEnabled = r;
    c.expSubtractEnabled = r && !a;
    // without a thermal part there is nothing to take a reference or an
    // FFC from
    const bool thermal = thermalPresent();
    c.getReferenceEnabled = !a && thermal;
    c.ffcEnabled = thermal;
    c.clearEnabled = c.addFrameEnabled = c.timeEnabled = c.frameTimesEnabled = c.avgExpEnabled = !a;
    c.addReferenceEnabled = !a && !t.referenceAdded;
    show();
}

double TThermalSeries::readCameraTemperature() {
    ko::TQuantoCam* q = camera ? camera() : nullptr;
    const double t = q ? q->GetFPATemp() : 0.0;
    controls.cameraTemperature = ko::formatGeneral(t);
    show();
    return t;
}

int64_t TThermalSeries::seriesTime() {
    IR_INFO& t = m_view.thermal;
    if (t.seriesStartPending) {
        t.seriesStartPending = false;
        t.seriesStart = nowMs();
        return 0;
    }
    // Milliseconds become microseconds: 2500 ms after the start gives 2500000.
    return (nowMs() - t.seriesStart) * 1000;
}

bool TThermalSeries::captureFrame(ko::TFrameData& out) {
    if (controls.avgExpChecked) return m_view.frameRing.getAverage(out);
    if (m_view.raw().pixelCount() == 0) return false;
    out = m_view.raw();
    return true;
}

void TThermalSeries::addThermalFrame(const ko::TFrameData& frame, const std::string& name) {
    // Read once, so that the frame and its checkpoint carry the same time. For the first frame
    // after a reset this call may itself start the clock and give 0.
    const int64_t t = seriesTime();
    const double temperature = readCameraTemperature();
    TExperiment* exp = GetExperiment();
    TExpData* doc = GetExpData();
    // The coefficients are set only while the data is empty, so a calibration or emissivity
    // changed during a series does not alter them. Without a calibration, gain 1 and offset 0 are
    // used.
    if (doc->isEmpty()) {
        const TIrCalibration cal = currentIrCalibration();
        const double gain = cal.exists ? cal.gain : 1.0;
        const double offset = cal.exists ? cal.offset : 0.0;
        doc->IrFrames.setCoefficients(gain, offset, controls.epsct);
    }
    doc->IrFrames.addFrame(ko::TIME(t), new ko::TFrameData(frame), temperature);
    if (!name.empty()) doc->Checkpoints.add(TFsCheck(ko::TIME(t), name));
    doc->setModified(true);
    exp->notifyLoaded();
}

// ---- reference, FFC, emissivity -------------------------------------------------

void TThermalSeries::Button2Click() {
    ko::TQuantoCam* q = camera ? camera() : nullptr;
    if (!q || !q->isOpen()) return;
    // Stays set until the grabber answers: onReferenceTaken clears it for a frame, and the
    // callback itself does so for any other result.
    m_busy = true;
    std::weak_ptr<TThermalSeries*> alive = m_alive;
    q->grabber().snapshot([alive](ko::TBase* frame) {
        auto self = alive.lock();
        if (!self || !*self) return;
        auto* f = dynamic_cast<ko::TFrameData*>(frame);
        if (f) {
            (*self)->onReferenceTaken(*f);
        } else {
            (*self)->m_busy = false;
        }
    });
}

void TThermalSeries::onReferenceTaken(const ko::TFrameData& frame) {
    m_busy = false;
    m_view.thermal.reference = frame;
    // referenceAdded is left alone, because this reference serves the difference view and has not
    // been stored in the experiment.
    m_view.thermal.hasReference = true;
    updateThermalControls();
}

void TThermalSeries::Button12Click() {
    ko::TQuantoCam* q = camera ? camera() : nullptr;
    if (q && q->isOpen()) q->doFFC();
}

void TThermalSeries::CheckBox1Click() {
    ko::TQuantoCam* q = camera ? camera() : nullptr;
    if (q && q->isOpen()) q->setFFCmode(controls.autoFfcChecked ? 1 : 0);
}

void TThermalSeries::EpsctKeyPress(char key) {
    if (key == 1) m_view.thermal.emissivity = controls.epsct;
}

// ---- manual series --------------------------------------------------------------

bool TThermalSeries::offerSave() {
    TExperiment* exp = GetExperiment();
    // True means the caller may discard the data: there was nothing unsaved, the operator said No,
    // or the save succeeded. A failed save or a caught exception gives false.
    if (exp->isEmpty() || !exp->isModified()) return true;
    if (!m_out.askYesNo(kSaveQuestion)) return true;
    try {
        // the experiment shows its own failures
        return exp->save();
    } catch (const Exception& e) {
        m_log.error(types::format("meSaveTarClick %s", e.Message.c_str()));
        m_out.showError(e.Message);
        return false;
    }
}

void TThermalSeries::Button4Click() {
    m_manual->setEnabled(false);
    m_automated->setEnabled(false);
    // unsaved frames are not thrown away when the save failed
    if (!offerSave()) return;
    IR_INFO& t = m_view.thermal;
    t.seriesStartPending = true;
    t.frameNumber = 0;
    t.capturesDone = 0;
    t.automatedRunning = false;
    t.hasReference = false;
    t.referenceAdded = false;
    GetExperiment()->newExperiment();
    controls.timeText = "0 s";
    updateThermalControls();
}

void TThermalSeries::Button10Click() {
    // The timer's tick reads seriesTime, so after a clear it can start the series clock even if no
    // frame could be captured here.
    m_manual->setEnabled(true);
    IR_INFO& t = m_view.thermal;
    if (t.hasReference) return;
    ko::TFrameData f;
    if (!captureFrame(f)) return;
    t.reference = f;
    t.hasReference = true;
    t.referenceAdded = true;
    addThermalFrame(f, "reftime");
    updateThermalControls();
}

void TThermalSeries::Button11Click() {
    m_manual->setEnabled(true);
    ko::TFrameData f;
    if (!captureFrame(f)) return;
    IR_INFO& t = m_view.thermal;
    // Counted only after a successful capture, so the checkpoint names have no gaps.
    t.frameNumber += 1;
    addThermalFrame(f, "time" + std::to_string(t.frameNumber));
}

void TThermalSeries::TimerManualExpTimer() {
    const int64_t t = seriesTime();
    controls.timeText = types::format("%.1f s", double(t) / 1e6);
    show();
}

// ---- automated series -------------------------------------------------------------

void TThermalSeries::Button3Click() {
    // Turns away a second call that arrives while the first is still working, for instance with
    // the save question open.
    if (m_inStartStop) return;
    m_inStartStop = true;
    IR_INFO& t = m_view.thermal;
    if (t.automatedRunning) {
        m_automated->setEnabled(false);
        controls.startCaption = "Start";
        t.automatedRunning = false;
        controls.statusText.clear();
        controls.avgExpEnabled = true;
    } else {
        // Locks the averaging choice before the question is shown. If the save then fails,
        // updateThermalControls enables it again, because automatedRunning is still false.
        controls.avgExpEnabled = false;
        m_manual->setEnabled(false);
        m_automated->setEnabled(false);
        show();
        // a failed save keeps the unsaved series: nothing starts
        if (offerSave()) {
            t.seriesStartPending = true;
            t.frameNumber = 0;
            t.capturesDone = 0;
            t.automatedRunning = false;
            GetExperiment()->newExperiment();
            // Stored after newExperiment, so it lands in the new data, and as the first entry it
            // starts the clock at time 0.
            if (t.hasReference && controls.expSubtractChecked) addThermalFrame(t.reference, "reftime");
            m_automated->setInterval(10);
            m_automated->setEnabled(true);
            controls.startCaption = "Stop";
            t.automatedRunning = true;
            // The guard is lowered for the immediate first tick, because that tick may have to
            // stop the series through Button3Click. With a duration of 0 it captures once and
            // stops at once.
            m_inStartStop = false;
            TimerAutomatedExpTimer();
            m_inStartStop = true;
        }
    }
    m_inStartStop = false;
    updateThermalControls();
}

void TThermalSeries::TimerAutomatedExpTimer() {
    IR_INFO& t = m_view.thermal;
    if (!t.automatedRunning) return;
    const int64_t s = seriesTime() / 1000000;
    const int64_t period = controls.periodSeconds;
    // Captures are due at multiples of the period, counted from the start, so a late tick does not
    // shift the later ones. With period 2 and duration 5 they fall at 0, 2 and 4 s.
    if (s >= period * t.capturesDone) {
        ko::TFrameData f;
        // Counts the attempt even if no frame is available, so a failed capture is skipped and not
        // retried on the next tick.
        t.capturesDone += 1;
        if (captureFrame(f)) {
            t.frameNumber += 1;
            addThermalFrame(f, "time" + std::to_string(t.frameNumber));
        }
    }
    const int64_t duration = controls.durationSeconds;
    // Checked after the capture, so a frame due exactly at the end is still stored: period 2 and
    // duration 4 also capture at 4 s.
    if (s >= duration) {
        Button3Click();
        controls.statusText.clear();
        show();
    } else {
        // The duration is above zero here, since s is not negative and is less than it, so the
        // division is defined. At 3 s of 10 the text reads 30% and 7s.
        controls.statusText = types::format("Measuring: %d%%  Remain: %ds", int(s * 100 / duration), int(duration - s));
        show();
    }
}

}  // namespace verdilux
