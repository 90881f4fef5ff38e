/*
 * Turns each drawn shape into at most one area. The mask part classifies the pixels and clears
 * those outside the shapes' union; the area part then cuts each shape's cells by that mask. Each
 * part's valid flag lets a repeated run skip finished work, and a cancelled part stays invalid.
 */
#include "imaging/shape_detect.h"

#include "base/factory.h"

namespace verdilux {

void TShapeMaskPart::run(ko::TJob* job) {
    if (valid) return;
    classifyPixels(*this, *source, job);
    if (!isCancelled(job)) {
        ko::TByteMatrix inside(mask.width(), mask.height());
        inside.fill(0);
        for (int32_t i = 0; i < source->shapes.count() && !isCancelled(job); ++i)
            source->shapes.get(i)->toMask(inside, 1);
        // A union cut short by cancelling would wipe pixels of the shapes not yet drawn.
        if (!isCancelled(job)) {
            // Outside every shape nothing is detected; inside, the class
            // stays as it is (a bitwise AND with the union's 1 would turn
            // even classes into "not detected").
            uint8_t* m = mask.elements();
            const uint8_t* in = inside.elements();
            for (int64_t i = 0, n = mask.count(); i < n; ++i)
                if (!in[i]) m[i] = 0;
        }
    }
    if (!isCancelled(job)) findValueRange(*this, source->codes, scale, offset);
    valid = !isCancelled(job);
}

void TShapeAreaPart::run(ko::TJob* job) {
    if (valid) return;
    clear();
    const int32_t w = source->codes.width(), h = source->codes.height();
    labels.resize(w, h);
    labels.fill(0);
    // Both masks share one index below, so with differing sizes every cell counts as undetected.
    const bool masked = mask->width() == w && mask->height() == h;
    ko::TByteMatrix cells(w, h);
    for (int32_t s = 0; s < source->shapes.count() && !isCancelled(job); ++s) {
        cells.fill(0);
        source->shapes.get(s)->toMask(cells, 1);
        uint8_t* c = cells.elements();
        const uint8_t* m = mask->elements();
        int64_t detected = 0;
        for (int64_t i = 0, n = cells.count(); i < n; ++i) {
            if (c[i] && !(masked && m[i])) c[i] = 0;
            // Cells hold 0 or 1 here, so the sum is the number of detected cells.
            detected += c[i];
        }
        if (detected < source->minSize) continue;
        ko::iptr<ko::TArea> area(new ko::TArea(cells));
        // Skipped shapes shift the positions: if shape 1 of 0, 1, 2 is too small, the second area
        // still carries tag 2, which renamed() needs.
        area->setTag(s);
        addArea(area);
        area->setName(source->wizard->name(s));
        area->forEachLine(ko::TFillLines(labels, count()));
    }
    valid = !isCancelled(job);
}

TShapeDetect::~TShapeDetect() { endJob(); }

ko::TBase* TShapeDetect::getResult(int32_t kind) {
    return kind == 2 ? &source.shapes : TDetectBase::getResult(kind);
}

// The shape's own name wins, then the one remembered for this index, then the default, which is
// remembered too.
std::string TShapeDetect::name(int32_t index) {
    types::locker hold(this);
    const TBaseShape* shape = index >= 0 && index < source.shapes.count() ? source.shapes.get(index) : nullptr;
    std::string& entry = names[index];
    if (shape && !shape->name.empty()) entry = shape->name;
    if (entry.empty()) entry = defaultAreaName(index);
    return entry;
}

void TShapeDetect::renamed(int32_t, ko::TArea& area) {
    types::locker hold(this);
    const int32_t s = area.tag();
    names[s] = area.getName();
    // The list may have changed since the detection (setShapes, reset).
    if (s >= 0 && s < source.shapes.count()) source.shapes.get(s)->name = area.getName();
}

// The minimum size is applied only in the area part, so changing it keeps the classified mask.
void TShapeDetect::invalidate(bool sizeOnly) {
    if (!sizeOnly) maskPart.valid = false;
    areaPart.valid = false;
}

void TShapeDetect::runSteps(ko::TJob* job) {
    if (!isCancelled(job)) {
        runMaskPart(maskPart, job);
    }
    if (!isCancelled(job)) {
        areaPart.source = &source;
        areaPart.mask = &maskPart.mask;
        areaPart.run(job);
    }
}

void registerShapeDetect() { ko::registerClass<TShapeDetect>("TShapeDetect"); }

}  // namespace verdilux
