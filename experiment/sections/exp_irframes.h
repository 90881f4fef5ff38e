#pragma once
// The thermal camera's frames of an experiment: raw frames, their times,
// one temperature reading per frame and the coefficients that turn a raw
// pixel value p into a temperature (p * a + b).
#include <cstdint>
#include <deque>
#include <memory>

#include "base/frame_data.h"
#include "base/vector.h"
#include "experiment/exp_base.h"

namespace ko {
struct CAMERA_RESOLUTION;
}

namespace verdilux {

class TExpIrFrames : public TExpBase {
public:
    using TExpBase::TExpBase;
    void clear() override;
    void loadFrom(ko::TStorage* storage, ko::TXmlNode* root) override;
    void saveTo(ko::TStorage* storage, ko::TXmlNode* root) override;

    int32_t count() const { return int32_t(m_store.size()); }
    void getFrame(int32_t i, ko::TPersist& target) const { target.assign(*m_store[size_t(i)]); }
    // One temperature per frame; a pixel outside a frame reads its nearest
    // edge pixel.
    void getKinetic(int32_t x, int32_t y, ko::TFloatVector& out) const;
    // Frame i, borrowed (i in [0, count)), and the temperature of one of
    // its pixels as getKinetic reads it.
    const ko::TFrameData& frame(int32_t i) const { return *m_store[size_t(i)]; }
    float temperatureAt(const ko::TFrameData& f, int32_t x, int32_t y) const;
    int32_t findNearestFrame(ko::TIME t) const;
    ko::TIME getTime(int32_t i) const { return m_times.at(i); }
    const ko::TTimeVector& getTimes() const { return m_times; }
    double getTemperature(int32_t i) const { return m_temperatures.at(i); }
    // width, height and significant bits of frame 0 (unchanged when empty)
    void getFrameSize(int32_t& width, int32_t& height, int32_t& bits) const;
    // Takes the frame over.
    void addFrame(ko::TIME time, ko::TFrameData* frame, double temperature);
    void setCoefficients(double a, double b, double c);

    double a = 1.0;
    double b = 0.0;
    double c = 0.0;
    double d = 0.0;

private:
    std::deque<std::unique_ptr<ko::TFrameData>> m_store;
    ko::TTimeVector m_times;
    ko::TDoubleVector m_temperatures;
};

}  // namespace verdilux
