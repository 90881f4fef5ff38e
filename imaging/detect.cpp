#include "imaging/detect.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "base/dialog.h"
#include "base/text.h"

namespace verdilux {

// ---------------------------------------------------------------- results

void TDResult::clear() { valid = false; }

void TMaskResult::clear() {
    types::locker hold(this);
    mask.fill(0);
    valid = false;
}

TAreaDetResult::~TAreaDetResult() {
    for (ko::TArea* area : areas) area->release();
}

void TAreaDetResult::clear() {
    types::locker hold(this);
    std::vector<ko::TArea*> old;
    old.swap(areas);
    for (ko::TArea* area : old) area->release();
    valid = false;
}

void TAreaDetResult::addArea(ko::TArea* area) {
    areas.push_back(area);
    area->addRef();
}

std::string defaultAreaName(int32_t index) { return "Area " + ko::intToStr(index + 1); }

// ------------------------------------------------------ shared mask steps

namespace {

template <class A, class B>
bool sameSize(const ko::TMatrix<A>& a, const ko::TMatrix<B>& b) {
    return a.width() == b.width() && a.height() == b.height();
}

}  // namespace

void classifyPixels(TMaskResult& result, TDetectSource& source, ko::TJob* job) {
    const int32_t w = source.codes.width(), h = source.codes.height();
    result.mask.resize(w, h);
    result.clear();
    if (!sameSize(source.areaMask, source.codes)) {
        source.areaMask.resize(w, h);
        source.areaMask.fill(1);
    }
    source.lookup.resize(kDetectCodes, 0);
    uint8_t table[kDetectCodes];
    for (int32_t i = 0; i < kDetectCodes; ++i) {
        const uint8_t c = source.lookup[size_t(i)];
        table[i] = source.boundaries || c == 0 ? c : 1;
    }
    for (int32_t y = 0; y < h; ++y) {
        if (isCancelled(job)) break;
        const uint16_t* codes = source.codes.getRow(y);
        const int32_t* take = source.areaMask.getRow(y);
        uint8_t* out = result.mask.getRow(y);
        for (int32_t x = 0; x < w; ++x)
            if (take[x]) out[x] = table[std::min(codes[x], kMaxDetectCode)];
    }
}

void findValueRange(TMaskResult& result, const ko::TWordMatrix& codes, float scale, float offset) {
    // Without branches, so the loop vectorises: undetected cells count as
    // the top code for the minimum and as 0 for the maximum.
    uint16_t lo = 0xFFFF, hi = 0;
    uint8_t any = 0;
    const uint8_t* m = result.mask.elements();
    const uint16_t* c = codes.elements();
    const int64_t n = sameSize(result.mask, codes) ? codes.count() : 0;
    for (int64_t i = 0; i < n; ++i) {
        const bool in = m[i] != 0;
        lo = std::min<uint16_t>(lo, in ? c[i] : uint16_t(0xFFFF));
        hi = std::max<uint16_t>(hi, in ? c[i] : uint16_t(0));
        any |= m[i];
    }
    if (!any) lo = hi = 0;
    result.minValue = float(lo) * scale + offset;
    result.maxValue = float(hi) * scale + offset;
}

// ------------------------------------------------------------ the detector

TDetectBase::TDetectBase() { source.wizard = this; }

TDetectBase::~TDetectBase() { endJob(); }

void TDetectBase::endJob() noexcept {
    try {
        stopAndWait();
    } catch (...) {
    }
}

ko::TBase* TDetectBase::getResult(int32_t kind) {
    switch (kind) {
        case 0: return &maskResult();
        case 1: return &areaResult();
        default: return nullptr;
    }
}

void TDetectBase::runMaskPart(TMaskPart& part, ko::TJob* job) {
    part.source = &source;
    part.scale = scale;
    part.offset = offset;
    part.run(job);
}

void TDetectBase::start(ko::TSyncCallback finish) {
    stopAndWait();
    // The job holds its own share of the lock: a pool thread may take the
    // job up only after the detector has cancelled it and ended.
    job = ko::startJob(
        [this, running = m_running](ko::TBase* sender) {
            ko::TJob* self = ko::checkedCast<ko::TJob>(sender);
            std::lock_guard<std::mutex> hold(*running);
            // Superseded before it got the inputs: a later start or input
            // operation (or the end of the detector) already cancelled it,
            // and the inputs may be new or gone.
            if (self->isCancelled()) return;
            runSteps(self);
        },
        std::move(finish), nullptr, ko::PRIORITY_NORMAL);
}

int TDetectBase::wait() {
    if (job.empty()) return ko::WAIT_SIGNALED;
    const ko::iptr<ko::TJob> waited = job;
    const int r = waited->wait(-1, -1);
    // A cancelled job's wait ends at once, while its steps may still run.
    std::lock_guard<std::mutex> hold(*m_running);
    return r;
}

void TDetectBase::stop() {
    if (!job.empty()) job->cancel();
}

void TDetectBase::stopAndWait() {
    if (job.empty()) return;
    job->cancel();
    job->wait(-1, -1);
    // The steps poll the flag, so this lasts at most one row or region;
    // a job that has not begun will see the flag and touch nothing.
    { std::lock_guard<std::mutex> hold(*m_running); }
    job = nullptr;
}

void TDetectBase::reset() {
    stopAndWait();
    source.shapes.clear();
    source.areaMask.fill(1);
    invalidate(false);
    types::locker hold(this);
    names.clear();
}

void TDetectBase::setSource(const ko::TFloatMatrix& matrix, float min, float max) {
    stopAndWait();
    invalidate(false);
    ko::TWordMatrix codes(matrix.width(), matrix.height());
    const float range = max - min;
    const float* v = matrix.elements();
    uint16_t* out = codes.elements();
    for (int64_t i = 0, n = matrix.count(); i < n; ++i) {
        float x = v[i];
        if (x < min || std::isnan(x)) x = min;
        if (x > max) x = max;
        if (max == min) {
            out[i] = 0;
        } else if (x == max) {
            // Exactly, whatever the rounding of the division below.
            out[i] = kMaxDetectCode;
        } else {
            // Not-a-number bounds or an infinite range still give a code.
            const float code = (x - min) * float(kMaxDetectCode) / range;
            out[i] = !(code > 0.0f) ? 0 : code >= float(kMaxDetectCode) ? kMaxDetectCode : uint16_t(code);
        }
    }
    source.codes.swap(codes);
    scale = range / float(kMaxDetectCode);
    offset = min;
}

void TDetectBase::setFrame(const ko::TFrameData& frame) {
    stopAndWait();
    invalidate(false);
    // Converted aside, so an unsupported frame leaves the old codes whole.
    ko::TWordMatrix codes;
    codes.createFrom(frame);
    source.codes.swap(codes);
    scale = 1.0f;
    offset = 0.0f;
}

void TDetectBase::setMask(const ko::TIntMatrix& mask) {
    stopAndWait();
    invalidate(false);
    source.areaMask = mask;
}

void TDetectBase::setIntervals(const std::vector<uint8_t>& lookup) {
    stopAndWait();
    invalidate(false);
    source.lookup = lookup;
}

void TDetectBase::setMinSize(int32_t n) {
    stopAndWait();
    invalidate(true);
    source.minSize = n;
}

void TDetectBase::setBoundaries(bool keep) {
    stopAndWait();
    invalidate(false);
    source.boundaries = keep;
}

void TDetectBase::setShapes(const TShapeList& list) {
    stopAndWait();
    invalidate(false);
    source.shapes.assign(list);
}

std::string TDetectBase::name(int32_t index) {
    types::locker hold(this);
    std::string& entry = names[index];
    if (entry.empty()) entry = defaultAreaName(index);
    return entry;
}

std::map<int32_t, std::string> TDetectBase::getNames() {
    types::locker hold(this);
    return names;
}

void TDetectBase::renamed(int32_t index, ko::TArea& area) {
    types::locker hold(this);
    names[index] = area.getName();
}

void TDetectBase::rename(int32_t index) {
    ko::iptr<ko::TArea> area;
    {
        // A running detection is rebuilding the result: nothing to rename.
        std::unique_lock<std::mutex> idle(*m_running, std::try_to_lock);
        if (!idle.owns_lock()) return;
        TAreaDetResult& result = areaResult();
        if (!result.valid || index < 0 || index >= result.count()) return;
        // Counted, so a detection started while the dialog is open cannot
        // free it under the dialog.
        area = result.getArea(index);
    }
    std::unique_ptr<ko::TDialog> dialog(ko::createDialog(ko::TBase::shortClassName(area.get()) + "Rename"));
    if (!dialog) return;
    dialog->setObject(area.get());
    if (dialog->execute()) renamed(index, *area);
}

}  // namespace verdilux
