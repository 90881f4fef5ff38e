#pragma once
// The chlorophyll calibration of an experiment: a float matrix of the frame
// size measured by the camera's calibration run, the light whose intensity
// the protocol gives and two light coefficients. Also the lookups of the
// correction chain's elements of "/data.xml".
#include <string>

#include "base/matrix.h"
#include "experiment/exp_base.h"

namespace verdilux {

class TExpChlorophyl : public TExpBase {
public:
    using TExpBase::TExpBase;
    ~TExpChlorophyl() override { clear(); }
    void clear() override;
    void loadFrom(ko::TStorage* storage, ko::TXmlNode* root) override;
    void saveTo(ko::TStorage* storage, ko::TXmlNode* root) override;

    void setMatrix(ko::iptr<ko::TFloatMatrix> m);
    ko::TFloatMatrix* getMatrix() const { return m_matrix.get(); }
    bool isEnabled() const { return computed; }

    bool enabled = false;
    std::string lightName = "Act1";
    double koefA = 0.0;
    double koefB = 0.0;

private:
    ko::iptr<ko::TFloatMatrix> m_matrix;
};

// FSDATA/CHLOROPHYL and FSDATA/BADPIXELS, each added with an empty "file"
// attribute when missing, and FSDATA/CALIBRATION (the light calibrations),
// added empty. Each call adds at most one element: callers that make several
// make them one statement after the other, in the order they are stored.
ko::TXmlNode* ensureChlorophylNode(ko::TXmlNode* root);
ko::TXmlNode* ensureBadPixelsNode(ko::TXmlNode* root);
ko::TXmlNode* ensureCalibrationNode(ko::TXmlNode* root);

}  // namespace verdilux
