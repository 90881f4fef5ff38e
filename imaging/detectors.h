// The program's detector set: one interval detector (index 0) and one shape
// detector (index 1), one of them current. The pre-processing page and the
// scripts reach the automatic area detection only through it. A singleton
// of the class factories ("TDetectors").
#pragma once

#include "imaging/interval_detect.h"
#include "imaging/shape_detect.h"

namespace verdilux {

class TDetectors : public TDetect, public TDetectContext {
public:
    TDetectors();
    ~TDetectors() override = default;
    TDetectors(const TDetectors&) = delete;
    TDetectors& operator=(const TDetectors&) = delete;

    // The set registered as "TDetectors" (made on the first request).
    static TDetectors* instance();

    // To the current detector.
    void start(ko::TSyncCallback finish) override;
    int wait() override;
    void stop() override;
    ko::TBase* getResult(int32_t kind) override;
    // To both, index 0 first.
    void reset() override;
    ko::TBase* base() override { return this; }

    // To both, the interval detector first.
    void setSource(const ko::TFloatMatrix& matrix, float min, float max) override;
    void setFrame(const ko::TFrameData& frame) override;
    void setMask(const ko::TIntMatrix& mask) override;
    void setMinSize(int32_t n) override;
    // To the current detector only.
    void setIntervals(const std::vector<uint8_t>& lookup) override;
    void setBoundaries(bool keep) override;
    void setShapes(const TShapeList& list) override;
    TNameWizard* nameWizard() override;

    // Detector i's result, whichever is current. The index may come from a
    // stored page: one other than 0 or 1 raises "TDetectors::getResult ->
    // invalid detector index %d" (a kind other than 0, 1, 2 gives null).
    ko::TBase* getResult(int32_t i, int32_t kind);
    // Stops the current detector (without waiting) and makes i current; an
    // index other than 0 or 1 raises "TDetectors::setCurrent -> invalid
    // detector index %d" and changes nothing.
    void setCurrent(int32_t i);
    int32_t getCurrent() const { return current; }

    TIntervalDetect intervalDetect;
    TShapeDetect shapeDetect;
    std::vector<TDetect*> detectors;
    int32_t current = 0;

private:
    TDetectContext* currentContext();
};

// Registers "TDetectors" as a singleton.
void registerDetectors();

}  // namespace verdilux
