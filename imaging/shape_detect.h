// The shape detector: turns drawn shapes into areas. Each shape of its list
// yields one area of the classified pixels inside it, when at least the
// minimum size of them is left; the area carries the shape's index in its
// tag, and its name goes by that index (a shape's own name wins).
#pragma once

#include "imaging/detect.h"

namespace verdilux {

// Classifies the pixels and keeps only those inside some shape, each with
// its own class (so "Boundaries" classes survive inside the shapes).
class TShapeMaskPart : public TMaskPart {
public:
    void run(ko::TJob* job) override;
};

// One area per shape that keeps enough detected pixels, in shape order.
// `labels` holds the full 1-based position of the area (a later shape wins
// where shapes overlap).
class TShapeAreaPart : public TDetectPart, public TAreaDetResult {
public:
    void run(ko::TJob* job) override;

    const TDetectSource* source = nullptr;
    const ko::TByteMatrix* mask = nullptr;
};

class TShapeDetect : public TDetectBase {
public:
    TShapeDetect() = default;
    ~TShapeDetect() override;

    // 0: the mask step, 1: the area step, 2: the shape list; null otherwise.
    ko::TBase* getResult(int32_t kind) override;
    // The name of shape i when it has one, else the remembered or default
    // name; whichever it is, it is remembered.
    std::string name(int32_t index) override;

    TShapeMaskPart maskPart;
    TShapeAreaPart areaPart;

protected:
    void invalidate(bool sizeOnly) override;
    void runSteps(ko::TJob* job) override;
    TMaskResult& maskResult() override { return maskPart; }
    TAreaDetResult& areaResult() override { return areaPart; }
    // Remembered under the area's shape index and written into that shape.
    void renamed(int32_t index, ko::TArea& area) override;
};

// Registers "TShapeDetect": a new detector per request.
void registerShapeDetect();

}  // namespace verdilux
