// Surroundings of the calibration tests: the simulated camera on a modes
// file of the test's own (lights for the plate and the NDVI pair, a thermal
// camera), prompts that answer as the test says, and a calibration plate in
// front of the camera whose picture follows the camera's shutter,
// sensitivity and lights.
#pragma once

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/sync.h"
#include "config/folders.h"
#include "config/registry.h"
#include "devices/own/testcam.h"
#include "devices/tests/device_env.h"
#include "devices/tests/testcam_env.h"
#include "processing/calibration_prompts.h"

namespace vxtest {

// Mode 0: the plate light on "event_bit0", the NDVI pair "Red" and
// "FarRed" (switches on "event_bit1" and "event_bit2"), a thermal camera.
// Mode 1: a single calibration light. Modes 2 and 3 are read only as
// descriptions: one light on an output mode 0 has no switch for, one on a
// switch of mode 0 without an intensity of its caption ("Plate").
inline const char* const CALIBRATION_MODES = R"(<?xml version="1.0" encoding="utf-8"?>
<DEVICES>
  <DEVICE name="Calibration imager" id="3001">
    <ShutterLimit value="100"/>
    <Quanto type="QUANTO3"/>
    <Calibration>
      <Light caption="Red light" type="event_bit1" mask="1" percent="100"/>
      <Light caption="Far red light" type="event_bit2" mask="2"/>
    </Calibration>
    <CHECKBOX caption="Red" var="event_bit1"/>
    <CHECKBOX caption="FarRed" var="event_bit2"/>
    <CHECKBOX caption="Super" var="super_on"/>
    <CHECKBOX caption="Plate" var="event_bit0"/>
    <TRACKBAR caption="Red" var="ad5311_1" min="0" max="1023"/>
    <TRACKBAR caption="FarRed" var="ad5311_2" min="0" max="1023"/>
  </DEVICE>
  <DEVICE name="One light" id="3002">
    <Calibration>
      <Light caption="Red light" type="event_bit1" mask="1"/>
    </Calibration>
    <CHECKBOX caption="Red" var="event_bit1"/>
    <TRACKBAR caption="Red" var="ad5311_1" min="0" max="1023"/>
  </DEVICE>
  <DEVICE name="Unknown output" id="3003">
    <Calibration>
      <Light caption="Nowhere" type="event_bit9" mask="1"/>
      <Light caption="Red light" type="event_bit1" mask="2"/>
    </Calibration>
  </DEVICE>
  <DEVICE name="No intensity" id="3004">
    <Calibration>
      <Light caption="Plate light" type="event_bit0" mask="1"/>
      <Light caption="Red light" type="event_bit1" mask="2"/>
    </Calibration>
  </DEVICE>
</DEVICES>
)";

// A plate's picture of 64 x 64 pixels: the dark background's peak falls off
// over four bins of 100 (values 0 .. 3700 in 37 bins) down to one pixel in
// bin 4, the valley; the plate's 300 pixels sit at 3700.
inline ko::TFrameData plateFigure() {
    ko::TFrameData f(64, 64, 12, 2);
    auto* p = reinterpret_cast<uint16_t*>(f.pixels());
    const std::pair<int, uint16_t> runs[] = {{1, 0}, {999, 50}, {2000, 150}, {600, 250}, {195, 350}, {1, 450}, {300, 3700}};
    for (const auto& [count, value] : runs) p = std::fill_n(p, count, value);
    return f;
}

inline void writeFrameFile(const std::string& path, const ko::TFrameData& f) {
    ko::TMStream out;
    f.save(out);
    writeText(path, out.toBytes());
}

class ScriptedPrompts : public verdilux::TCalibrationPrompts {
public:
    bool askOkCancel(const std::string& text) override {
        asked.push_back(text);
        return onAsk ? onAsk(text) : true;
    }
    void showInfo(const std::string& text) override { infos.push_back(text); }
    void showError(const std::string& text) override { errors.push_back(text); }
    bool askPlateArea(int32_t pixels, double& area) override {
        shownPixels.push_back(pixels);
        if (!onArea) return false;
        return onArea(pixels, area);
    }
    bool askTemperature(int32_t pass, double& temperature) override {
        passes.push_back(pass);
        if (size_t(pass - 1) >= temperatures.size()) return false;
        temperature = temperatures[size_t(pass - 1)];
        if (beforeAnswer) beforeAnswer(pass);
        return true;
    }
    bool chooseLight(const verdilux::TDeviceInfo& mode, int32_t& index) override {
        lightsOffered = mode.getLightCalibrationCount();
        if (chosenLight < 0) return false;
        index = chosenLight;
        return true;
    }

    std::function<bool(const std::string&)> onAsk;
    std::function<bool(int32_t pixels, double& area)> onArea;
    std::vector<double> temperatures;  // one per answered pass
    std::function<void(int32_t pass)> beforeAnswer;
    int32_t chosenLight = -1;

    std::vector<std::string> asked, infos, errors;
    std::vector<int32_t> shownPixels, passes;
    int32_t lightsOffered = -1;
};

// Waits on the main thread, serving main-thread calls, until `done` holds;
// false when `ms` ran out first.
inline bool pumpUntil(const std::function<bool()>& done, int ms = 20000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        ko::pumpSyncRequests(5);
    }
    return true;
}

// The progress window: shown modally, it serves main-thread calls until
// the calibration closes it, or says Cancel once `cancelWhen` holds.
class ScriptedProgress : public verdilux::TCalibrationProgress {
public:
    void setText(const std::string& text) override { texts.push_back(text); }
    void setPosition(int32_t percent) override { positions.push_back(percent); }
    bool showModal() override {
        ++shown;
        bool cancel = false;
        const bool ended = pumpUntil(
            [&] {
                if (closed) return true;
                if (cancelWhen && cancelWhen(*this)) cancel = true;
                return cancel;
            },
            120000);
        if (!ended) ADD_FAILURE() << "the progress window stayed open";
        return ended && !cancel;
    }
    void closeOk() override { closed = true; }
    bool sawText(const std::string& text) const {
        for (const std::string& t : texts)
            if (t == text) return true;
        return false;
    }

    std::function<bool(ScriptedProgress&)> cancelWhen;
    std::vector<std::string> texts;
    std::vector<int32_t> positions;
    int shown = 0;
    bool closed = false;
};

// A plate in front of the camera: a worker publishes 40 x 30 frames of
// 12 bits into the camera's frame variable, as the camera's live preview
// does, each pixel the value the model gives for the camera's settings now.
class Plate {
public:
    using Model = std::function<uint16_t(verdilux::TVerdiluxVar& vars)>;
    Plate(verdilux::TVerdilux* camera, Model model) : m_camera(camera), m_model(std::move(model)) {
        m_thread = std::thread([this] { run(); });
    }
    ~Plate() { stop(); }
    // Stops publishing, serving the frame passes that wait for the main
    // thread meanwhile.
    void stop() {
        m_stop = true;
        pumpUntil([this] { return m_ended.load(); }, 60000);
        if (m_thread.joinable()) m_thread.join();
    }
    void pause(bool paused) { m_paused = paused; }
    int64_t published() const { return m_published.load(); }

    // Red and far red reflect 1 : 3; the signal grows with the
    // sensitivity and the shutter, clipped at 12 bits.
    static uint16_t ndviPlate(verdilux::TVerdiluxVar& v) {
        const double light = (v.flash_on.getValue() ? v.actinic.getValue() : 0) +
                             3.0 * (v.actinic_on.getValue() ? v.super.getValue() : 0);
        const double signal = light * v.sensitivity.getValue() * (v.shutter.getValue() + 1) / 3000.0;
        return uint16_t(std::min(4095.0, std::trunc(signal)));
    }

private:
    void run() {
        ko::TFrameVar& var = m_camera->getVars().frame;
        while (!m_stop) {
            if (m_paused) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                continue;
            }
            const uint16_t value = m_model(m_camera->getVars());
            {
                types::locker hold(&var);
                var.frame.setSize(40, 30, 12, 2);
                auto* p = reinterpret_cast<uint16_t*>(var.frame.pixels());
                for (int64_t i = 0; i < var.frame.pixelCount(); ++i) p[i] = value;
            }
            var.rangeLow = value;
            var.rangeHigh = value;
            var.raiseChanged();
            ++m_published;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        m_ended = true;
    }

    verdilux::TVerdilux* m_camera;
    Model m_model;
    std::thread m_thread;
    std::atomic<bool> m_stop{false}, m_paused{false}, m_ended{false};
    std::atomic<int64_t> m_published{0};
};

// The simulated camera opened on CALIBRATION_MODES, its frame files in the
// test's "testcam" folder.
class CalibrationEnv : public ProgramEnv {
protected:
    void SetUp() override {
        ProgramEnv::SetUp();
        writeText(dir / "program/config/verdilux.xml", CALIBRATION_MODES);
        verdilux::setProgramDir(dir / "program");
        verdilux::TTestcam::setFrameFolder(dir / "testcam");
        cam = new verdilux::TTestcam;
        cam->open(root());
    }
    void TearDown() override {
        cam->close();
        cam = nullptr;
        verdilux::TTestcam::setFrameFolder("");
        ProgramEnv::TearDown();
    }
    static void setTimeout(int32_t ms) { verdilux::TRegIniFile().WriteInteger("Calibration", "Timeout", ms); }

    ko::iptr<verdilux::TTestcam> cam;
    ScriptedPrompts prompts;
};

}  // namespace vxtest
