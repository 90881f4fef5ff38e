// A data source of the Pre-processing page: what the "Source" list offers
// (the measured fluorescence frames, the thermal frames or one result
// picture). The page and the averaged kinetics read frames and times through
// it; the sources hold no data of their own.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/matrix.h"
#include "base/time.h"
#include "base/vector.h"

namespace verdilux {

class TSource {
public:
    virtual ~TSource() = default;

    virtual void getFrame(int32_t index, ko::TFloatMatrix& frame) = 0;
    virtual void getFrameAt(ko::TIME time, ko::TFloatMatrix& frame) = 0;
    virtual void getKinetic(int32_t x, int32_t y, std::vector<float>& values) = 0;
    virtual int32_t count() = 0;
    virtual ko::TTimeVector times() = 0;
    // Raises for an index outside the times.
    virtual ko::TIME time(int32_t index) = 0;

    std::string name;
    bool hasFrames = false;
    bool integerData = false;
    int32_t pictureIndex = 0;
    int32_t fullScale = 0;
    // The thermal source: its values are converted with the document's
    // thermal scale and offset.
    bool thermal = false;
};

}  // namespace verdilux
