/*
 * Turns two typed temperatures and two thermal snapshots into a straight line from raw signal to
 * temperature. collect gathers one temperature and one frame per pass, onFrame delivers the frame
 * and wakes the waiting pass, and evaluate averages both frames under one circular mask and passes
 * on slope, offset and focal-plane temperature. The steps share member vectors that are appended
 * to and not cleared, while evaluate demands exactly two entries in each, so an object serves one
 * calibration.
 */
#include "processing/ir_calibration.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/logger.h"
#include "config/typed_vars.h"
#include "devices/other/quanto.h"

namespace ir {

namespace {

ko::Logger& channel() {
    static ko::Logger log("TIRCalibration");
    return log;
}

}  // namespace

// Walks the columns and fills, in each, the rows within ry * sqrt(1 - dx^2 / rx^2) of cy. With
// left 270 and right 370, cx is 320 and rx 50, so the outermost column 270 has half 0 and gets a
// single pixel.
void fillEllipse(int32_t left, int32_t top, int32_t right, int32_t bottom, ko::TByteMatrix& matrix, int32_t ox,
                 int32_t oy, uint8_t value, int32_t columns, int32_t rows) {
    // Equal left and right would make rx zero and the division below invalid.
    if (right == left || bottom == top) return;
    columns = std::min(columns, matrix.width());
    rows = std::min(rows, matrix.height());
    const float cx = float(left + right) * 0.5f;
    const float rx = float(std::max(left, right)) - cx;
    const float cy = float(top + bottom) * 0.5f;
    const float ry = float(std::max(top, bottom)) - cy;
    for (int32_t x = int32_t(std::trunc(cx - rx + 0.5f)); float(x) <= cx + rx + 0.5f; ++x) {
        const float dx = float(x) - cx;
        const float radicand = (rx * rx - dx * dx) * ry * ry / (rx * rx);
        if (radicand < 0.0f) continue;
        const float half = std::sqrt(radicand);
        for (int32_t y = int32_t(std::trunc(cy - half + 0.5f)); float(y) <= cy + half + 0.5f; ++y) {
            const int32_t mx = x - ox, my = y - oy;
            if (mx >= 0 && mx < columns && my >= 0 && my < rows) matrix.set(mx, my, value);
        }
    }
}

TIRCalibration::TIRCalibration(verdilux::TVerdilux* camera, verdilux::TCalibrationPrompts& prompts)
    : camera(camera), m_prompts(prompts), m_slot(std::make_shared<TSlot>()) {}

int TIRCalibration::run() {
    ko::TLock<verdilux::TVerdilux> hold(camera);
    // On while the operator places the object, because evaluate averages inside a circle of this
    // same size.
    ko::getBoolVar("cfg.live.show-circle")->set(true);
    collect();
    const bool ok = evaluate();
    m_prompts.showInfo(ok ? "Calibration Successful" : "Calibration Failed");
    ko::getBoolVar("cfg.live.show-circle")->set(false);
    return 1;
}

void TIRCalibration::collect() {
    for (int32_t pass = 1; pass <= 2; ++pass) {
        ko::TQuantoCam* thermal = camera->getQuantoCam();
        if (!thermal) {
            channel().warn("collect -> the camera has no thermal part");
            return;
        }
        double temperature = 0.0;
        if (!m_prompts.askTemperature(pass, temperature)) return;
        // Overwritten in each pass, so a successful run stores the reading of the second one.
        fpaTemperature = float(thermal->GetFPATemp());
        // Entered before the snapshot arrives: a pass that times out leaves temperatures longer
        // than frames, and the size test in evaluate then fails the run.
        temperatures.push_back(temperature);
        means.push_back(0.0);
        // a fresh slot per snapshot: one that answers after the time-out
        // finds its own, not the next pass's
        m_slot = std::make_shared<TSlot>();
        std::weak_ptr<TSlot> slot = m_slot;
        // The callback holds the slot weakly and touches this object only if the slot still
        // exists.
        thermal->grabber().snapshot([this, slot](ko::TBase* frame) {
            if (std::shared_ptr<TSlot> s = slot.lock()) onFrame(nullptr, frame);
        });
        if (m_slot->event.wait(verdilux::calibrationTimeoutMs()) != ko::WAIT_SIGNALED) {
            channel().error("collect -> Timeout detected: no thermal snapshot");
            return;
        }
    }
}

void TIRCalibration::onFrame(ko::TBase*, ko::TBase* frame) {
    // The frame must be stored before the event is set, since the woken pass goes straight on to
    // the next step.
    frames.push_back(*ko::checkedCast<ko::TFrameData>(frame));
    m_slot->event.set();
}

double TIRCalibration::meanInMask(const ko::TFrameData& frame, const ko::TByteMatrix& mask) {
    const int64_t n = std::min(frame.pixelCount(), mask.count());
    const auto* pixels = reinterpret_cast<const uint16_t*>(frame.pixels());
    const uint8_t* m = mask.elements();
    float sum = 0.0f, count = 0.0f;
    for (int64_t i = 0; i < n; ++i)
        if (m[i]) {
            sum += float(pixels[i]);
            count += 1.0f;
        }
    if (count == 0.0f) return std::numeric_limits<double>::quiet_NaN();
    return double(sum / count);
}

bool TIRCalibration::evaluate() {
    if (frames.size() != 2 || means.size() != 2 || temperatures.size() != 2) return false;
    const int32_t d = ko::getIntValue("cfg.live.size-circle");
    const int32_t w = frames[0].width(), h = frames[0].height();
    // One mask serves both frames, and meanInMask reads the pixels as 16-bit values, so size and
    // pixel width must match.
    if (frames[1].width() != w || frames[1].height() != h || frames[0].bytesPerPixel() != 2 ||
        frames[1].bytesPerPixel() != 2)
        return false;
    ko::TByteMatrix mask(w, h);
    mask.fill(0);
    fillEllipse((w - d) / 2, (h - d) / 2, (w + d) / 2, (h + d) / 2, mask, 0, 0, 1, w, h);
    means[0] = meanInMask(frames[0], mask);
    means[1] = meanInMask(frames[1], mask);
    // an empty circle has no mean: both tests below fail on NaN
    if (!(std::fabs(temperatures[0] - temperatures[1]) > 1.0 && std::fabs(means[0] - means[1]) > 20.0)) return false;
    // Temperatures 20 and 40 with means 1000 and 1400 give k = -20 / -400 = 0.05 and q = 20 - 50 =
    // -30.
    const float k = float((temperatures[0] - temperatures[1]) / (means[0] - means[1]));
    const float q = float(temperatures[0] - double(k) * means[0]);
    verdilux::TDeviceInfo info;
    if (!camera->getMode(-2, info)) return false;
    channel().info("k=%g q=%g fpa=%g", double(k), double(q), double(fpaTemperature));
    return info.setIRCalibration(k, q, fpaTemperature);
}

}  // namespace ir
