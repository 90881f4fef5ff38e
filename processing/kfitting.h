// The kinetic fit: A (1 - e^(-x/t)) + off (model 3 of the curve fitter),
// fitted between the check points "startFit" and "endFit" once for every
// pixel inside an area (three result images) and once for the averaged
// kinetic of every area (the average table). x is the time since the start
// frame in the unit of the frame times, A and off are in the unit of the
// kinetic values. Registered by name as "TkFitting"; whoever creates one
// binds its environment (processing/fitting.h). Persists as an element
// "TkFitting" holding the "DATA" element of its definition.
#pragma once

#include <cstdint>
#include <vector>

#include "processing/fitting.h"
#include "processing/lma.h"

namespace verdilux {

class TkFitting : public TFitting, public zi::LMA {
public:
    TkFitting() = default;
    using TFitting::paramCount;
    ~TkFitting() override = default;

    static void registerFactory();
    static ko::TBase* create();

    void save(ko::TXmlNode& node) const override;
    void load(ko::TXmlNode& node) override;
    void compute() override;
    // Parameters "A", "t", "off" (groups 20, 21, 22; "off" hidden; accuracy
    // 2) starting at 5, 20 and 4.
    virtual void defineParams();

    // One fit over frames start .. end of the kinetic; the result goes to
    // pixel (x, y) of the result images, or to the area's column of the
    // average table. A fit that fails stores nothing. A frame outside the
    // time or kinetic vector raises "stop".
    void fitPixel(const ko::TFloatVector& kinetic, int32_t start, int32_t end, int32_t x, int32_t y);
    void fitArea(const ko::TFloatVector& kinetic, int32_t start, int32_t end, int32_t area);

    const std::vector<double>& initialValues() const { return m_initialValues; }

private:
    // Fits the kinetic into m_fitted; false when the fit did not succeed.
    bool fitKinetic(const ko::TFloatVector& kinetic, int32_t start, int32_t end);

    std::vector<double> m_initialValues;
    // reused between single fits: no allocation per pixel once grown
    ko::TFloatVector m_times;
    std::vector<zi::SrcData> m_points;
    std::vector<double> m_fitted;
};

}  // namespace verdilux
