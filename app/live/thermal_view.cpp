/*
 * Turns 16-bit thermal frames into a coloured picture with a temperature range for the palette
 * bar. A frame enters through onThermalFrame, which builds the display image, computes its range
 * and files the untouched frame in the ring. Painting then works from the display image and the
 * colour table, while readout uses the newest raw frame. The subtracting flag must agree between
 * the two steps: with it set, the display holds raw values, which paintThermalDifference needs to
 * compare with the reference.
 */
#include "app/live/thermal_view.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/text.h"
#include "devices/device_info.h"

namespace verdilux {

// Both start at 0 and outlive any single view, so the first difference paints approach the true
// range gradually: about 65 % of a constant range is reached after ten paints.
float TThermalView::shownLo = 0.0f;
float TThermalView::shownHi = 0.0f;

namespace {

// Joins two bytes, low byte first: 0x34, 0x12 reads as 0x1234. Nothing is checked here, so callers
// must have made sure of 2 bytes per pixel and of k lying inside the frame.
uint16_t pixelAt(const ko::TFrameData& f, int64_t k) {
    const uint8_t* p = f.pixels() + k * 2;
    return uint16_t(p[0] | (p[1] << 8));
}

void setPixel(ko::TFrameData& f, int64_t k, uint16_t v) {
    uint8_t* p = f.pixels() + k * 2;
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

bool sameSize(const ko::TFrameData& a, const ko::TFrameData& b) {
    return a.width() == b.width() && a.height() == b.height() && a.bytesPerPixel() == b.bytesPerPixel();
}

}  // namespace

// Each early return hands back the default record, whose exists flag is false; toTemperature then
// passes values through unconverted.
TIrCalibration currentIrCalibration() {
    TIrCalibration c;
    TVerdilux* cam = GetVerdilux();
    if (!cam) return c;
    TDeviceInfo mode;
    if (!cam->getMode(-2, mode)) return c;
    float g = 1.0f, o = 0.0f, t = 0.0f;
    if (mode.getIRCalibration(g, o, t)) {
        c.exists = true;
        c.gain = g;
        c.offset = o;
        c.third = t;
    }
    return c;
}

// ---- ring -------------------------------------------------------------------

void TCircleBuffer::add(const ko::TFrameData& frame) {
    // The slot is written before the index moves, so last() finds the newest frame one step behind
    // the index, wrapping from 0 to slot 7.
    m_slots[size_t(m_index)] = frame;
    m_index = (m_index + 1) % kSlots;
    m_stored = std::min(m_stored + 1, kSlots);
}

// A partly filled ring or one frame of another size rules the mean out, so after a size change
// averaging resumes only once eight frames of the new size have replaced the old ones.
bool TCircleBuffer::canAverage() const {
    if (m_stored < kSlots) return false;
    const ko::TFrameData& first = m_slots[0];
    if (first.bytesPerPixel() != 2 || first.pixelCount() == 0) return false;
    for (const ko::TFrameData& s : m_slots)
        if (!sameSize(s, first)) return false;
    return true;
}

bool TCircleBuffer::getAverage(ko::TFrameData& out) const {
    if (m_stored == 0) return false;
    if (!canAverage()) {
        out = last();
        return true;
    }
    const ko::TFrameData& first = m_slots[0];
    const int64_t n = first.pixelCount();
    // Eight 16-bit values add up to at most 524280, so 32-bit sums cannot overflow.
    std::vector<uint32_t> sum(size_t(n), 0);
    for (const ko::TFrameData& s : m_slots)
        for (int64_t k = 0; k < n; ++k) sum[size_t(k)] += pixelAt(s, k);
    ko::TFrameData mean(first.width(), first.height(), first.bits(), first.bytesPerPixel());
    // Shifting by 3 divides by the eight slots and drops the fraction: 100 to 107 sum to 828 and
    // give 103. The shift must change together with kSlots.
    for (int64_t k = 0; k < n; ++k) setPixel(mean, k, uint16_t(sum[size_t(k)] >> 3));
    out = mean;
    return true;
}

// ---- frame path ---------------------------------------------------------------

float TThermalView::toTemperature(float value, const TIrCalibration& c) const {
    if (!c.exists) return value;
    float t = c.gain * value + c.offset;
    const float eps = float(thermal.emissivity);
    return t + (t - thermal.tRef) * (1.0f - eps);
}

bool TThermalView::onThermalFrame(const ko::TFrameData& frame, bool subtracting, const TIrCalibration& calibration) {
    if (frame.bytesPerPixel() != 2) return false;
    // the picture is built in the buffer the previous picture left
    ko::TFrameData& s = m_scratch;
    const int32_t bits = std::clamp(frame.bits(), 1, 16);
    // The largest value of the frame's bit depth, 16383 for 14 bits. The clamp above keeps the
    // shift and the result within 16 bits.
    const float m = float((1u << bits) - 1u);
    float lo = 0.0f, hi = m;
    if (subtracting) {
        // The display keeps raw values here because the reference is taken off at paint time; the
        // range reported is the full 0 to m.
        s = frame;
    } else {
        s.setSize(frame.width(), frame.height(), frame.bits(), 2);
        const int64_t n = frame.pixelCount();
        // pixels are stored little-endian, as this machine reads them
        const auto* in = reinterpret_cast<const uint16_t*>(frame.pixels());
        uint16_t mn = 0, mx = 0;
        // Starting from the first pixel keeps the initial 0 from posing as the minimum; an empty
        // frame stays at 0 and 0.
        if (n > 0) mn = mx = in[0];
        for (int64_t k = 0; k < n; ++k) {
            mn = std::min(mn, in[k]);
            mx = std::max(mx, in[k]);
        }
        lo = mn;
        hi = mx;
        // one division per value that occurs rather than per pixel; the
        // results are those of the per-pixel formula
        m_stretch.assign(size_t(mx - mn) + 1, 0);
        // A flat frame would divide by zero, so its single entry stays 0. Otherwise, for 14 bits
        // and a range of 1000 to 3000, the value 2000 maps to 1000 x 16383 / 2000, truncated to
        // 8191. The 32-bit counter lets the loop end even when mx is 65535.
        if (lo != hi)
            for (uint32_t v = mn; v <= mx; ++v)
                m_stretch[v - mn] = uint16_t(std::trunc((float(v) - lo) * m / (hi - lo)));
        auto* out = reinterpret_cast<uint16_t*>(s.pixels());
        const uint16_t* map = m_stretch.data();
        for (int64_t k = 0; k < n; ++k) out[k] = map[in[k] - mn];
    }
    // The limits become temperatures only now, since the stretch above needs them as raw values.
    lo = toTemperature(lo, calibration);
    hi = toTemperature(hi, calibration);
    // The ring receives the frame as it arrived, not the stretched copy, so readout and getAverage
    // work on raw values.
    frameRing.add(frame);
    thermal.display.swap(s);
    thermal.rangeMin = lo;
    thermal.rangeMax = hi;
    return true;
}

ko::RGB_PIXEL TThermalView::colorOf(uint32_t value) const {
    const auto& table = thermal.irColorTable;
    if (table.empty()) return ko::RGB_PIXEL();
    return table[std::min<size_t>(value, table.size() - 1)];
}

TThermalRange TThermalView::paintThermal(TRgbSurface& picture) const {
    const ko::TFrameData& d = thermal.display;
    picture.setSize(d.width(), d.height());
    const auto& table = thermal.irColorTable;
    for (int32_t y = 0; y < d.height(); ++y) {
        uint8_t* out = picture.row(y);
        // Without colours or a 2-byte display the row is cleared to black, so no old picture
        // content remains.
        if (table.empty() || d.bytesPerPixel() != 2) {
            std::memset(out, 0, size_t(d.width()) * 3);
            continue;
        }
        const uint32_t last = uint32_t(table.size() - 1);
        const ko::RGB_PIXEL* colours = table.data();
        const auto* in = reinterpret_cast<const uint16_t*>(d.getRow(y));
        for (int32_t x = 0; x < d.width(); ++x, out += 3) {
            // Values past the table's end take its last colour, the same rule as colorOf, applied
            // inline with the table pointer and last index fetched once per row.
            const ko::RGB_PIXEL& c = colours[std::min<uint32_t>(in[x], last)];
            out[0] = c.blue;
            out[1] = c.green;
            out[2] = c.red;
        }
    }
    return {thermal.rangeMin, thermal.rangeMax};
}

bool TThermalView::referenceFits(const ko::TFrameData& frame) const {
    return thermal.reference.bytesPerPixel() == 2 && frame.bytesPerPixel() == 2 && frame.pixelCount() > 0 &&
           sameSize(thermal.reference, frame);
}

TThermalRange TThermalView::paintThermalDifference(TRgbSurface& picture, const TIrCalibration& calibration) {
    const ko::TFrameData& d = thermal.display;
    // The fallback leaves the smoothed range untouched and reports the plain one.
    if (!referenceFits(d)) return paintThermal(picture);
    picture.setSize(d.width(), d.height());
    const int64_t n = d.pixelCount();
    auto& diff = thermal.difference;
    diff.resize(size_t(n));
    int16_t mn = 0, mx = 0;
    for (int64_t k = 0; k < n; ++k) {
        // The difference wraps at 16 bits and is then read as signed: 1000 - 1200 gives 65336,
        // which is -200.
        const int16_t v = int16_t(uint16_t(pixelAt(d, k) - pixelAt(thermal.reference, k)));
        diff[size_t(k)] = v;
        if (k == 0 || v < mn) mn = v;
        if (k == 0 || v > mx) mx = v;
    }
    float lo = mn, hi = mx;
    const int32_t bits = std::clamp(d.bits(), 1, 16);
    const float m = float((1u << bits) - 1u);
    if (lo == hi) {
        std::fill(diff.begin(), diff.end(), int16_t(0));
    } else {
        // Stretched values can reach 65535 and are kept in the signed vector as bit patterns,
        // which is why the paint loop casts them back to uint16_t before looking up the colour.
        for (int16_t& v : diff) v = int16_t(uint16_t(std::trunc((float(v) - lo) * m / (hi - lo))));
    }
    // Only the gain applies, because the offset is the same in both frames and cancels in a
    // difference.
    if (calibration.exists) {
        lo = calibration.gain * lo;
        hi = calibration.gain * hi;
    }
    // Each paint moves the shown limits a tenth of the way to the new ones: from 0 with lo = -10,
    // shownLo becomes -1. Only the reported range is smoothed; the colours follow the current
    // frame's limits.
    shownLo = 0.9f * shownLo + 0.1f * lo;
    shownHi = 0.9f * shownHi + 0.1f * hi;
    int64_t k = 0;
    for (int32_t y = 0; y < d.height(); ++y) {
        uint8_t* out = picture.row(y);
        for (int32_t x = 0; x < d.width(); ++x, ++k, out += 3) {
            const ko::RGB_PIXEL c = colorOf(uint16_t(diff[size_t(k)]));
            out[0] = c.blue;
            out[1] = c.green;
            out[2] = c.red;
        }
    }
    return {shownLo, shownHi};
}

TThermalRange TThermalView::paint(TRgbSurface& picture, bool subtracting, const TIrCalibration& calibration) {
    return subtracting ? paintThermalDifference(picture, calibration) : paintThermal(picture);
}

void TThermalView::updateThermalColorTable(int k) {
    // A rejected index returns before generate is called, so the table in use survives.
    if (k < 0) return;
    ko::TPaletteList* list = GetPalettes();
    if (!list || k >= list->count()) return;
    list->get(k)->generate(kTableSize, thermal.irColorTable);
}

// ---- readout and snapshot -------------------------------------------------------

std::optional<std::string> TThermalView::readout(int32_t x, int32_t y, bool subtracting,
                                                 const TIrCalibration& calibration) const {
    const ko::TFrameData& raw = this->raw();
    if (raw.bytesPerPixel() != 2 || x < 0 || y < 0 || x >= raw.width() || y >= raw.height()) return std::nullopt;
    const float g = calibration.exists ? calibration.gain : 1.0f;
    const float o = calibration.exists ? calibration.offset : 0.0f;
    // Widening y first keeps the product from overflowing 32 bits.
    const int64_t k = int64_t(y) * raw.width() + x;
    double v;
    if (subtracting && referenceFits(raw)) {
        // A difference takes the gain alone, without offset or emissivity term, matching the range
        // of the difference view.
        v = double(int16_t(uint16_t(pixelAt(raw, k) - pixelAt(thermal.reference, k)))) * g;
    } else {
        const double t = double(int16_t(pixelAt(raw, k))) * g + o;
        v = t + (t - 20.0) * (1.0 - thermal.emissivity);
    }
    return types::format("Value: %.1f", v);
}

TThermalShot TThermalView::snapshot(const ko::TFrameData& frame, bool subtract, const TIrCalibration& calibration) const {
    TThermalShot shot;
    shot.frame = frame;
    shot.resolution.width = frame.width();
    shot.resolution.height = frame.height();
    shot.resolution.bitsPerPixel = frame.bits();
    shot.resolution.xRatio = 1.0f;
    shot.resolution.yRatio = 1.0f;
    shot.automaticRange = subtract;
    // Such a frame goes back with its size and flag filled in but the range still 0 to 0.
    if (frame.bytesPerPixel() != 2) return shot;
    if (subtract && referenceFits(frame)) {
        const int64_t n = frame.pixelCount();
        for (int64_t k = 0; k < n; ++k)
            setPixel(shot.frame, k, uint16_t(pixelAt(shot.frame, k) - pixelAt(thermal.reference, k)));
    }
    uint16_t lo = 0, hi = 0;
    // An empty frame has no minimum or maximum, so both limits stay 0 before conversion.
    if (shot.frame.pixelCount() > 0) shot.frame.getMinMax(lo, hi);
    shot.range = {toTemperature(lo, calibration), toTemperature(hi, calibration)};
    return shot;
}

}  // namespace verdilux
