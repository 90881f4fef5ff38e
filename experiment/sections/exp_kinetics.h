#pragma once
// The time course ("kinetic") of one pixel over all frames of the
// experiment: over the fluorescence frames through the correction chain,
// and over the thermal frames in temperature units. Neither section keeps
// data of its own; both read the frames sections.
#include <cstdint>

#include "base/vector.h"
#include "experiment/exp_base.h"

namespace verdilux {

class TExpFrames;
class TExpIrFrames;

class TExpKinetics : public TExpBase {
public:
    TExpKinetics(TAttrChanged* changed, TExpFrames* frames) : TExpBase(changed), m_frames(frames) {}
    void clear() override {}
    void loadFrom(ko::TStorage*, ko::TXmlNode*) override {}
    void saveTo(ko::TStorage*, ko::TXmlNode*) override {}

    // The corrected pixel (clamped into the frame) of every frame entry;
    // out takes one value per entry. Returns the number of entries.
    int32_t getKinetic(int32_t x, int32_t y, ko::TFloatVector& out) const;
    int32_t count() const;
    const ko::TTimeVector& getTimes() const;
    TExpFrames* frames() const { return m_frames; }

private:
    TExpFrames* m_frames;
};

class TExpIrKinetics : public TExpBase {
public:
    TExpIrKinetics(TAttrChanged* changed, TExpIrFrames* frames) : TExpBase(changed), m_frames(frames) {}
    void clear() override {}
    void loadFrom(ko::TStorage*, ko::TXmlNode*) override {}
    void saveTo(ko::TStorage*, ko::TXmlNode*) override {}

    // The temperature at the pixel in every thermal frame. A pixel outside
    // a frame reads that frame's nearest edge pixel.
    int32_t getKinetic(int32_t x, int32_t y, ko::TFloatVector& out) const;
    int32_t count() const;
    const ko::TTimeVector& getTimes() const;
    TExpIrFrames* frames() const { return m_frames; }

private:
    TExpIrFrames* m_frames;
};

}  // namespace verdilux
