/*
 * Passes each detection call on to one or both of two detectors held in the object. The source
 * matrix, frame, mask, minimum size and reset go to both, so they share the same input whichever
 * is current. Running, waiting, results and the interval, boundary and shape settings go only to
 * the one that `current` selects, so setCurrent has to come before them.
 */
#include "imaging/detectors.h"

#include "base/factory.h"
#include "base/logger.h"

namespace verdilux {

TDetectors::TDetectors() : detectors{&intervalDetect, &shapeDetect} {}

TDetectors* TDetectors::instance() { return ko::checkedCast<TDetectors>(ko::createObject("TDetectors")); }

void TDetectors::start(ko::TSyncCallback finish) { detectors[size_t(current)]->start(std::move(finish)); }

int TDetectors::wait() { return detectors[size_t(current)]->wait(); }

void TDetectors::stop() { detectors[size_t(current)]->stop(); }

ko::TBase* TDetectors::getResult(int32_t kind) { return detectors[size_t(current)]->getResult(kind); }

void TDetectors::reset() {
    for (TDetect* d : detectors) d->reset();
}

void TDetectors::setSource(const ko::TFloatMatrix& matrix, float min, float max) {
    intervalDetect.setSource(matrix, min, max);
    shapeDetect.setSource(matrix, min, max);
}

void TDetectors::setFrame(const ko::TFrameData& frame) {
    intervalDetect.setFrame(frame);
    shapeDetect.setFrame(frame);
}

void TDetectors::setMask(const ko::TIntMatrix& mask) {
    intervalDetect.setMask(mask);
    shapeDetect.setMask(mask);
}

void TDetectors::setMinSize(int32_t n) {
    intervalDetect.setMinSize(n);
    shapeDetect.setMinSize(n);
}

TDetectContext* TDetectors::currentContext() {
    // The list holds TDetect pointers, so the context side of the same object is reached through
    // base() and a cast.
    return ko::checkedCast<TDetectContext>(detectors[size_t(current)]->base());
}

void TDetectors::setIntervals(const std::vector<uint8_t>& lookup) { currentContext()->setIntervals(lookup); }

void TDetectors::setBoundaries(bool keep) { currentContext()->setBoundaries(keep); }

void TDetectors::setShapes(const TShapeList& list) { currentContext()->setShapes(list); }

TNameWizard* TDetectors::nameWizard() { return currentContext()->nameWizard(); }

ko::TBase* TDetectors::getResult(int32_t i, int32_t kind) {
    // Checked while still signed: as size_t, -1 would become a huge index.
    if (i < 0 || i >= int32_t(detectors.size())) ko::raiseError("TDetectors::getResult -> invalid detector index %d", i);
    return detectors[size_t(i)]->getResult(kind);
}

void TDetectors::setCurrent(int32_t i) {
    if (i < 0 || i >= int32_t(detectors.size())) ko::raiseError("TDetectors::setCurrent -> invalid detector index %d", i);
    // Stopped before `current` moves, since stop() would afterwards reach the new detector.
    // Choosing the current index again also stops its run.
    detectors[size_t(current)]->stop();
    current = i;
}

void registerDetectors() { ko::registerSingleton<TDetectors>("TDetectors"); }

}  // namespace verdilux
