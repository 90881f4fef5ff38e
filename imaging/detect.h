// Automatic area detection: what every detector shares. A detector turns an
// image (12-bit codes), a value lookup table, an area mask and drawn shapes
// into named areas of interest. It runs its steps as one cancellable pool
// job; each step is at the same time the result it produces and keeps that
// result while its inputs stay unchanged, so a new start only redoes the
// steps whose inputs changed.
//
// Threads: every operation here belongs to the main thread; the steps run on
// a pool thread, and the finish closure given to `start` runs on the main
// thread after the job (never for a cancelled job). Results are read there,
// after checking `valid`. Results are parts of their detector: never hold a
// counted reference (`ko::iptr`) on one.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/frame_data.h"
#include "base/matrix.h"
#include "base/thread.h"
#include "imaging/area.h"
#include "imaging/shape_list.h"

namespace verdilux {

// Codes are 12 bits; the lookup table has one class per code.
constexpr int32_t kDetectCodes = 4096;
constexpr uint16_t kMaxDetectCode = kDetectCodes - 1;

class TNameWizard;

class TDResult : public virtual ko::TBase {
public:
    // Atomic because the main thread may look at it (a rename, a poll)
    // while a step on the pool thread sets it.
    std::atomic<bool> valid{false};

    virtual void clear();
    ~TDResult() override = default;
};

class TMaskResult : public TDResult {
public:
    // 0 = not detected, otherwise the pixel's class.
    ko::TByteMatrix mask;
    // In the units of the source image, over the detected cells.
    float minValue = 0.0f;
    float maxValue = 0.0f;

    void clear() override;
};

class TAreaDetResult : public TDResult {
public:
    ~TAreaDetResult() override;

    // One counted reference on each, in detection order.
    std::vector<ko::TArea*> areas;
    // Per pixel the 1-based position in `areas` of the area covering it.
    ko::TIntMatrix labels;

    void clear() override;
    int32_t count() const { return int32_t(areas.size()); }
    // No range test: 0 <= i < count().
    ko::TArea* getArea(int32_t i) const { return areas[size_t(i)]; }
    void addArea(ko::TArea* area);
};

// The inputs the steps of one detector read.
struct TDetectSource {
    ko::TWordMatrix codes;
    // Non-zero cells take part; a run resets a mask of another size to all 1.
    ko::TIntMatrix areaMask;
    // Code -> class, 0 = none; a run brings it to kDetectCodes entries.
    std::vector<uint8_t> lookup;
    int32_t minSize = 100;
    // true keeps the classes apart, false merges them into class 1.
    bool boundaries = false;
    TShapeList shapes;
    TNameWizard* wizard = nullptr;
};

// The job's cancelled flag; a step run without a job (a benchmark, a test
// of one step) is never cancelled.
inline bool isCancelled(const ko::TJob* job) { return job && job->isCancelled(); }

class TDetectPart : public virtual ko::TBase {
public:
    virtual void run(ko::TJob* job) = 0;
    ~TDetectPart() override = default;
};

// What both detectors' mask steps read: the inputs and the scale and offset
// that turn codes into values. The detector fills them before the step runs.
class TMaskPart : public TDetectPart, public TMaskResult {
public:
    TDetectSource* source = nullptr;
    float scale = 1.0f;
    float offset = 0.0f;
};

class TDetect : public virtual ko::TBase {
public:
    virtual void start(ko::TSyncCallback finish) = 0;
    virtual int wait() = 0;
    virtual void stop() = 0;
    virtual void reset() = 0;
    virtual ko::TBase* base() = 0;
    // 0: the mask result, 1: the area result (2: the shape detector's shape
    // list); null for any other kind.
    virtual ko::TBase* getResult(int32_t kind) = 0;
    ~TDetect() override = default;
};

class TDetectContext : public virtual ko::TBase {
public:
    virtual void setSource(const ko::TFloatMatrix& matrix, float min, float max) = 0;
    virtual void setFrame(const ko::TFrameData& frame) = 0;
    virtual void setMask(const ko::TIntMatrix& mask) = 0;
    virtual void setIntervals(const std::vector<uint8_t>& lookup) = 0;
    virtual void setMinSize(int32_t n) = 0;
    virtual void setBoundaries(bool keep) = 0;
    virtual void setShapes(const TShapeList& list) = 0;
    virtual TNameWizard* nameWizard() = 0;
    ~TDetectContext() override = default;
};

class TNameWizard : public virtual ko::TBase {
public:
    virtual void rename(int32_t index) = 0;
    virtual std::string name(int32_t index) = 0;
    ~TNameWizard() override = default;
};

// "Area " and index + 1.
std::string defaultAreaName(int32_t index);

// The common start of every mask step: size and clear the result, make the
// area mask and the lookup table fit, classify every pixel (a row at a time,
// checking the job before each row). Codes above the table's last entry,
// which frames of more than 12 bits give, take the class of the last entry.
void classifyPixels(TMaskResult& result, TDetectSource& source, ko::TJob* job);
// The smallest and largest code under the detected cells, as values.
void findValueRange(TMaskResult& result, const ko::TWordMatrix& codes, float scale, float offset);

// The machinery both detectors share: the source, the job, the input
// operations and the remembered names. A detector adds its steps, says which
// results an input change spoils and runs its steps in `runSteps`.
class TDetectBase : public TDetect, public TDetectContext, public TNameWizard {
public:
    TDetectBase();
    ~TDetectBase() override;
    TDetectBase(const TDetectBase&) = delete;
    TDetectBase& operator=(const TDetectBase&) = delete;

    void start(ko::TSyncCallback finish) override;
    // Also waits until a cancelled job's steps have let go of the inputs.
    int wait() override;
    void stop() override;
    void reset() override;
    ko::TBase* base() override { return this; }

    // Each first stops a running job and waits for it, so that no job mixes
    // old and new inputs or marks a result valid for inputs it did not see.
    void setSource(const ko::TFloatMatrix& matrix, float min, float max) override;
    // The frame's pixels as codes (1 or 2 bytes per pixel); codes above 4095
    // stay as they are, so the value range keeps the frame's units, and get
    // the class of code 4095.
    void setFrame(const ko::TFrameData& frame) override;
    void setMask(const ko::TIntMatrix& mask) override;
    void setIntervals(const std::vector<uint8_t>& lookup) override;
    void setMinSize(int32_t n) override;
    void setBoundaries(bool keep) override;
    void setShapes(const TShapeList& list) override;
    TNameWizard* nameWizard() override { return this; }

    // The remembered name of the index, else its default (then remembered).
    std::string name(int32_t index) override;
    // Through the dialog "TAreaRenameDlg"; nothing when the area result is
    // not valid (a running detection included) or has no area i.
    void rename(int32_t index) override;

    // 0: the mask step, 1: the area step; null for any other kind.
    ko::TBase* getResult(int32_t kind) override;

    const TDetectSource& getSource() const { return source; }
    float getScale() const { return scale; }
    float getOffset() const { return offset; }
    std::map<int32_t, std::string> getNames();

protected:
    // Cancels a running job and waits until its steps are done with the inputs.
    void stopAndWait();
    // The same for a destructor, never raising. A detector calls it in its
    // own destructor: the job runs the detector's steps and parts, which are
    // gone by the time this base's destructor runs.
    void endJob() noexcept;
    // Gives the mask step the current inputs, then runs it.
    void runMaskPart(TMaskPart& part, ko::TJob* job);
    // Marks results not valid: all of them, or those that depend on the
    // minimum size only.
    virtual void invalidate(bool sizeOnly) = 0;
    virtual void runSteps(ko::TJob* job) = 0;
    virtual TMaskResult& maskResult() = 0;
    virtual TAreaDetResult& areaResult() = 0;
    // Remembers the name that a rename gave area `area` (index `index`).
    virtual void renamed(int32_t index, ko::TArea& area);

    TDetectSource source;
    float scale = 1.0f;
    float offset = 0.0f;
    ko::iptr<ko::TJob> job;
    // Guarded by the detector's own lock: the steps ask for names on the
    // pool thread while a rename may store one on the main thread.
    std::map<int32_t, std::string> names;

private:
    // Held by a job's steps for their whole run; shared with the jobs, which
    // may outlive the detector.
    std::shared_ptr<std::mutex> m_running = std::make_shared<std::mutex>();
};

}  // namespace verdilux
