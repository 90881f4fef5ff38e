// The interval detector: finds areas by value. Every pixel whose code falls
// into a switched-on value interval takes that interval's class, 4-connected
// pixels of one class form a region, regions below the minimum size are
// dropped and every other region becomes one named area, numbered in the
// order of its first pixel (top to bottom, left to right).
#pragma once

#include "imaging/detect.h"

namespace verdilux {

// Classifies the pixels; drawn shapes clear their inside, so no area
// reaches into them.
class TIntervalMaskPart : public TMaskPart {
public:
    void run(ko::TJob* job) override;
};

// Grows the regions (an iterative span fill: one row span per popped point,
// no recursion, so a region as large as the image needs no deep calls) and
// numbers those of at least the minimum size 1 .. count.
class TIntervalSolidPart : public TDetectPart, public TDResult {
public:
    struct TStackPoint {
        int32_t x;
        int32_t y;
    };

    void run(ko::TJob* job) override;
    void clear() override;

    const TDetectSource* source = nullptr;
    const ko::TByteMatrix* mask = nullptr;
    ko::TByteMatrix work;
    ko::TIntMatrix labels;
    int32_t count = 0;
    std::vector<TStackPoint> stack;

private:
    // A filled row span of one region; the numbers are written into
    // `labels` only once the small regions are known, so every cell is
    // written once and no pass over the whole image renumbers them.
    struct TSpan {
        int32_t y;
        int32_t first;
        int32_t last;
        int32_t region;
    };

    void fill(uint8_t value, int32_t number, ko::TJob* job);
    // Regions below the minimum size get 0, the others 1 .. count in order.
    void numberRegions();

    std::vector<TSpan> m_spans;
    // Pixels per provisional region number (index 0 unused).
    std::vector<int64_t> m_pixels;
};

// One named area per region, the first kMaxAreas regions only.
class TIntervalAreaPart : public TDetectPart, public TAreaDetResult {
public:
    // Regions beyond this many stay numbered in `labels` but make no area.
    static constexpr int32_t kMaxAreas = 1024;

    void run(ko::TJob* job) override;

    const TDetectSource* source = nullptr;
    const ko::TIntMatrix* regions = nullptr;
    int32_t regionCount = 0;
};

class TIntervalDetect : public TDetectBase {
public:
    TIntervalDetect() = default;
    ~TIntervalDetect() override;

    TIntervalMaskPart maskPart;
    TIntervalSolidPart solidPart;
    TIntervalAreaPart areaPart;

protected:
    void invalidate(bool sizeOnly) override;
    void runSteps(ko::TJob* job) override;
    TMaskResult& maskResult() override { return maskPart; }
    TAreaDetResult& areaResult() override { return areaPart; }
};

// Registers "TIntervalDetect": a new detector per request.
void registerIntervalDetect();

}  // namespace verdilux
