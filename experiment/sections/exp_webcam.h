#pragma once
// Data from devices beside the fluorescence camera: the web camera's colour
// pictures, each with a name and the area of green plant material found in
// it, and the thermometer's readings over time with the reading at any time
// by linear interpolation (the kinetics export adds it as a column).
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/frame_data.h"
#include "base/time.h"
#include "experiment/exp_base.h"
#include "imaging/area.h"
#include "imaging/palette.h"

namespace verdilux {

class TExpWebCam : public TExpBase {
public:
    struct TData {
        ko::iptr<ko::TFrameData> frame;  // 3 bytes per pixel: blue, green, red
        std::string name;
        std::unique_ptr<ko::TArea> area;  // the plant area, made by compute
    };

    using TExpBase::TExpBase;
    ~TExpWebCam() override;

    // Forgets the pictures and their areas; colour and distance stay.
    void clear() override;
    void loadFrom(ko::TStorage* storage, ko::TXmlNode* root) override;
    void saveTo(ko::TStorage* storage, ko::TXmlNode* root) override;
    // The plant area of every picture: pixels whose green exceeds 30 and
    // whose blue is at most `distance` percent of their green.
    void compute() override;

    // Keeps a reference to the frame; nothing is computed or marked.
    void add(ko::TFrameData* frame, const std::string& name);
    int32_t count() const { return int32_t(m_images.size()); }
    // ERangeError outside [0, count).
    ko::TFrameData* getImage(int32_t i) const;
    const std::string& getName(int32_t i) const;
    // Null before compute.
    const ko::TArea* getArea(int32_t i) const;

    ko::RGB_PIXEL colour{20, 200, 70};
    int32_t distance = 60;

private:
    const TData& item(int32_t i) const;

    std::vector<TData> m_images;
};

class TExpThermo : public TExpBase {
public:
    struct TData {
        ko::TIME time;
        double value = 0.0;
    };

    using TExpBase::TExpBase;
    void clear() override { m_samples.clear(); }
    // "/thermo/data.csv": one "time<TAB>value" line per sample, up to the
    // first empty line.
    void loadFrom(ko::TStorage* storage, ko::TXmlNode* root) override;
    void saveTo(ko::TStorage* storage, ko::TXmlNode* root) override;

    void add(ko::TIME time, double value) { m_samples.push_back({time, value}); }
    int32_t count() const { return int32_t(m_samples.size()); }
    const std::vector<TData>& samples() const { return m_samples; }
    // The reading at the time (microseconds), interpolated on the first
    // segment that holds it, or extrapolated from the last one; segments of
    // two samples at one time are passed over.
    double valueAt(int64_t time) const;

private:
    std::vector<TData> m_samples;
};

}  // namespace verdilux
