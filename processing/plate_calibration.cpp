#include "processing/plate_calibration.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "base/logger.h"
#include "base/sync.h"
#include "config/registry.h"
#include "base/stream.h"
#include "imaging/histogram.h"

namespace verdilux {

int32_t calibrationTimeoutMs() {
    const int32_t ms = TRegIniFile().ReadInteger("Calibration", "Timeout", 30000);
    return ms > 0 ? ms : 30000;
}

// ---- the exposure control -------------------------------------------------------

TDeviceControl::TExposureState& TDeviceControl::exposureState() {
    static TExposureState state;
    return state;
}

TDeviceControl::TDeviceControl(TVerdilux* camera, const std::string& outputName)
    : camera(camera), outputName(outputName), m_slot(std::make_shared<TSlot>()) {
    camera->lock();
}

TDeviceControl::~TDeviceControl() {
    try {
        releaseControl();
        if (ko::TBoolVar* light = plateLight()) light->set(false);
    } catch (const std::exception& e) {
        ko::Logger("TDeviceControl").error("~TDeviceControl -> %s", e.what());
    }
    camera->unlock();
}

ko::TBoolVar* TDeviceControl::plateLight() {
    return camera->getVars().findSwitch(TDeviceInfo::getOutputIndex(outputName));
}

void TDeviceControl::prepare() {
    TVerdiluxVar& vars = camera->getVars();
    vars.shutter.set(2);
    vars.sensitivity.set(int32_t(std::trunc(vars.sensitivity.getMaximum() * 0.5)));
    if (ko::TBoolVar* light = plateLight()) light->set(true);
    vars.frame.subscribe(ko::TVarChange(this, &TDeviceControl::adjustExposure));
    m_watching = true;
}

void TDeviceControl::releaseControl() {
    if (!m_watching) return;
    camera->getVars().frame.unsubscribe(ko::TVarChange(this, &TDeviceControl::adjustExposure));
    m_watching = false;
}

void TDeviceControl::adjustExposure(uint8_t code, void* variable) {
    if (code != ko::VAR_CHANGED) return;
    TExposureState& state = exposureState();
    if (--state.frames > 0) return;
    state.frames = 4;
    auto* frames = ko::checkedCast<ko::TFrameVar>(static_cast<ko::TDynVar*>(variable));
    int32_t bits = 0;
    {
        types::locker hold(frames);
        bits = frames->frame.bits();
    }
    const int32_t target = int32_t(std::trunc(std::ldexp(1.0, bits) * 0.75));
    // a frame without significant bits has no scale to steer towards
    if (target <= 0) return;
    const int32_t level = frames->rangeHigh.load();
    TVerdiluxVar& vars = camera->getVars();
    const int32_t maximum = vars.sensitivity.getMaximum();
    int32_t goal = (target - level) * 200 / target + vars.sensitivity.getValue();
    int32_t shutterStep = vars.shutter.getValue();
    if (goal < 0) {
        if (shutterStep > 0) {
            --shutterStep;
            vars.shutter.set(shutterStep);
            goal = int32_t(std::trunc(maximum * 0.25));
        } else {
            goal = 0;
        }
    }
    if (goal > maximum) {
        ++shutterStep;
        if (shutterStep > vars.shutter.getMaximum()) shutterStep = vars.shutter.getMaximum();
        vars.shutter.set(shutterStep);
        goal = vars.shutter.getValue() == shutterStep ? int32_t(std::trunc(maximum * 0.75)) : maximum;
    }
    goal = (goal + state.lastGoal) / 2;
    vars.sensitivity.set(goal);
    state.lastGoal = goal;
}

// ---- the snapshot ----------------------------------------------------------------

ko::TFrameData& TDeviceControl::grabFrame() {
    // a fresh slot per snapshot: one that answers late writes into its own
    m_slot = std::make_shared<TSlot>();
    std::weak_ptr<TSlot> slot = m_slot;
    camera->getPreview().snapshot([slot](ko::TBase* frame) {
        if (std::shared_ptr<TSlot> s = slot.lock()) {
            if (auto* f = ko::checkedCast<ko::TFrameData>(frame)) {
                s->frame = *f;
                s->empty = false;
            }
            s->event.set();
        }
    });
    if (m_slot->event.wait(calibrationTimeoutMs()) != ko::WAIT_SIGNALED)
        throw Exception("TDeviceControl::grabFrame -> Timeout detected");
    if (m_slot->empty) throw Exception("TDeviceControl::grabFrame -> no frame from the camera");
    return m_slot->frame;
}

void TDeviceControl::onSnapshot(ko::TBase*, ko::TBase* frame) {
    m_slot->frame = *ko::checkedCast<ko::TFrameData>(frame);
    m_slot->empty = false;
    m_slot->event.set();
}

namespace {

// The smallest and largest of 16-bit pixels. Compared as signed numbers
// after flipping the top bit (the same order), which the processor does
// eight at a time.
void pixelRange(const uint16_t* p, int64_t n, uint16_t& lo, uint16_t& hi) {
    int16_t a = INT16_MAX, b = INT16_MIN;
    for (int64_t i = 0; i < n; ++i) {
        const int16_t v = int16_t(p[i] ^ 0x8000);
        a = std::min(a, v);
        b = std::max(b, v);
    }
    lo = uint16_t(uint16_t(a) ^ 0x8000);
    hi = uint16_t(uint16_t(b) ^ 0x8000);
}

// The frame's histogram as `ko::THistogram::compute` makes it, from a count
// of every pixel value: the bin of a pixel depends on its value alone, so
// each value is binned once. Four interleaved counts keep the increments of
// neighbouring pixels apart. False for frames whose values reach 2^14 or
// more (the counts would not stay small); the caller then takes the general
// way.
bool histogramByValue(const ko::TFrameData& frame, int32_t bins, ko::THistogram& histogram) {
    const int64_t n = frame.pixelCount();
    if (frame.bytesPerPixel() != 2 || n <= 0 || bins <= 0) return false;
    const auto* p = reinterpret_cast<const uint16_t*>(frame.pixels());
    uint16_t lo = 0, hi = 0;
    pixelRange(p, n, lo, hi);
    if (hi >= (1 << 14)) return false;
    const int32_t entries = hi + 1;
    std::vector<int32_t> counts(size_t(entries) * 4, 0);
    int32_t* c0 = counts.data();
    int32_t* c1 = c0 + entries;
    int32_t* c2 = c1 + entries;
    int32_t* c3 = c2 + entries;
    int64_t i = 0;
    for (; i + 4 <= n; i += 4) {
        ++c0[p[i]];
        ++c1[p[i + 1]];
        ++c2[p[i + 2]];
        ++c3[p[i + 3]];
    }
    for (; i < n; ++i) ++c0[p[i]];
    std::vector<int32_t> b(size_t(bins), 0);
    const double min = lo, span = double(hi) - double(lo), kd = bins;
    for (int32_t v = lo; v <= hi; ++v) {
        const int32_t count = c0[v] + c1[v] + c2[v] + c3[v];
        if (count == 0) continue;
        int32_t idx = span == 0 ? 0 : int32_t((double(v) - min) * kd / span);
        if (idx >= bins) idx = bins - 1;
        b[size_t(idx)] += count;
    }
    ko::TMStream stream;
    stream << bins;
    for (int32_t count : b) stream << count;
    stream.seek(0, 0);
    histogram.load(stream);
    return true;
}

}  // namespace

// ---- light calibration -----------------------------------------------------------

void smoothCalibrationFrame(const ko::TFrameData& source, ko::TFrameData& out) {
    const int32_t w = source.width(), h = source.height();
    if (w < 3) throw Exception("TLightCalibration::smooth -> the frame is " + std::to_string(w) +
                               " pixels wide; at least 3 are needed");
    if (source.bytesPerPixel() != 2) throw Exception("TLightCalibration::smooth -> not a 16-bit frame");
    out.setSize(w, h, source.bits(), source.bytesPerPixel());
    // S / 9 rounded half up, that is (S + 4) / 9 in whole numbers: the
    // ninths never fall on the half
    const auto* p = reinterpret_cast<const uint16_t*>(source.pixels());
    uint16_t bottom = 0, top = 0;
    pixelRange(p, source.pixelCount(), bottom, top);
    if (top <= 4095) {
        // 12-bit values: nine of them and the 4 still fit 16 bits
        std::vector<uint16_t> column(size_t(w), 0);
        for (int32_t y = 0; y < h; ++y) {
            const auto* up = reinterpret_cast<const uint16_t*>(source.getRow(y > 0 ? y - 1 : 0));
            const auto* mid = reinterpret_cast<const uint16_t*>(source.getRow(y));
            const auto* down = reinterpret_cast<const uint16_t*>(source.getRow(y < h - 1 ? y + 1 : h - 1));
            uint16_t* v = column.data();
            for (int32_t x = 0; x < w; ++x) v[x] = uint16_t(up[x] + mid[x] + down[x]);
            auto* o = reinterpret_cast<uint16_t*>(out.getRow(y));
            for (int32_t x = 1; x < w - 1; ++x) o[x] = uint16_t(uint16_t(v[x - 1] + v[x] + v[x + 1] + 4) / 9);
            o[0] = uint16_t((v[0] + 2 * v[1] + 4) / 9);
            o[w - 1] = uint16_t((v[w - 1] + 2 * v[w - 2] + 4) / 9);
        }
        return;
    }
    // wider values in single precision: S is at most 9 x 65535, and its
    // error stays far below the 1/18 that parts a ninth from the half
    std::vector<float> column(size_t(w), 0.0f);
    const float ninth = 1.0f / 9.0f;
    for (int32_t y = 0; y < h; ++y) {
        const auto* up = reinterpret_cast<const uint16_t*>(source.getRow(y > 0 ? y - 1 : 0));
        const auto* mid = reinterpret_cast<const uint16_t*>(source.getRow(y));
        const auto* down = reinterpret_cast<const uint16_t*>(source.getRow(y < h - 1 ? y + 1 : h - 1));
        float* v = column.data();
        for (int32_t x = 0; x < w; ++x) v[x] = float(int32_t(up[x]) + int32_t(mid[x]) + int32_t(down[x]));
        auto* o = reinterpret_cast<uint16_t*>(out.getRow(y));
        for (int32_t x = 1; x < w - 1; ++x) o[x] = uint16_t(int32_t((v[x - 1] + v[x] + v[x + 1]) * ninth + 0.5f));
        o[0] = uint16_t(int32_t((v[0] + 2.0f * v[1]) * ninth + 0.5f));
        o[w - 1] = uint16_t(int32_t((v[w - 1] + 2.0f * v[w - 2]) * ninth + 0.5f));
    }
}

TLightCalibration::TLightCalibration(TVerdilux* camera, const std::string& outputName, TCalibrationPrompts& prompts)
    : TDeviceControl(camera, outputName), m_prompts(prompts) {}

int TLightCalibration::run() {
    prepare();
    const bool ok = m_prompts.askOkCancel("Insert calibration plate and wait 30 seconds");
    releaseControl();
    if (!ok) return -1;
    smooth(grabFrame());
    return 0;
}

void TLightCalibration::smooth(const ko::TFrameData& source) { smoothCalibrationFrame(source, frame); }

// ---- size calibration ------------------------------------------------------------

int64_t TSizeCalibrationNumber::countPixels(const ko::TFrameData& frame) {
    ko::THistogram histogram;
    const int32_t bins = ko::THistogram::suggestBinCount(frame.pixelCount());
    if (!histogramByValue(frame, bins, histogram)) histogram.compute(frame, bins);
    return THistogramAnalyzer::sumFrom(histogram, THistogramAnalyzer::findLevel(histogram));
}

float TSizeCalibrationNumber::compute(int64_t pixels, int32_t area) { return float(double(pixels) / area); }

TSizeCalibration::TSizeCalibration(TVerdilux* camera, TCalibrationPrompts& prompts)
    : TDeviceControl(camera, "event_bit0"), m_prompts(prompts) {}

int TSizeCalibration::run() {
    result = -1.0f;
    prepare();
    const bool ok = m_prompts.askOkCancel("Insert Calibration Plate");
    releaseControl();
    if (!ok) return -1;
    const int64_t pixels = countPixels(grabFrame());
    double area = 1.0;
    if (!m_prompts.askPlateArea(int32_t(pixels), area)) return -1;
    // the form's range keeps the area at 1 or more; a seam that does not
    // is held to it, so the division always has a whole divisor
    const int32_t whole = area >= 1.0 ? int32_t(std::trunc(std::min(area, 10000.0))) : 1;
    result = compute(pixels, whole);
    return 0;
}

}  // namespace verdilux
