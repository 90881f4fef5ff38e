// Stored objects through the factories: every storable class registered at
// start-up is made from its stored form (class name, zero byte, body), saved,
// loaded again from what was saved and saved again; both saved forms must be
// equal and the second load must use every byte. Shapes are also measured,
// hit-tested and drawn into a small mask, as the views do with a loaded one.
#include <memory>
#include <string>

#include "base/factory.h"
#include "base/frame_data.h"
#include "base/matrix.h"
#include "base/stream.h"
#include "base/vector.h"
#include "fuzz/fuzz_target.h"
#include "imaging/area.h"
#include "imaging/palette.h"
#include "imaging/shape.h"
#include "imaging/shape_set.h"

namespace {

void registerOnce() {
    static const bool done = [] {
        ko::registerFrameClasses();
        ko::registerPaletteClasses();
        ko::registerMatrixClasses();
        verdilux::registerShapeClasses();
        ko::registerKineticsClasses();
        ko::registerMaskAreaClasses();
        ko::registerAreaClasses();
        return true;
    }();
    (void)done;
}

std::string saved(const ko::TStorable& object) {
    ko::TMStream s;
    ko::TStream::saveObject(s, object);
    return s.toBytes();
}

void useShape(verdilux::TBaseShape& shape) {
    (void)shape.width();
    (void)shape.height();
    (void)shape.contains(0, 0);
    (void)shape.contains(3, 5);
    ko::TByteMatrix mask(16, 16);
    mask.fill(0);
    shape.toMask(mask, 1);
}

}  // namespace

VX_FUZZ_TARGET(objects) {
    registerOnce();
    ko::TMStream in(data, int32_t(size), 0);
    std::unique_ptr<ko::TBase> object(ko::TStream::createObject(in));
    auto* storable = dynamic_cast<ko::TStorable*>(object.get());
    if (!storable) return;
    const std::string first = saved(*storable);

    ko::TMStream back(first.data(), int32_t(first.size()), 0);
    std::unique_ptr<ko::TBase> again;
    try {
        again.reset(ko::TStream::createObject(back));
    } catch (const Exception& e) {
        vxfuzz::fail("objects: a saved " + ko::TBase::shortClassName(object.get()) + " does not load: " + e.Message);
    }
    if (back.position() != back.size())
        vxfuzz::fail("objects: a saved " + ko::TBase::shortClassName(object.get()) + " loads without using every byte");
    if (saved(*dynamic_cast<ko::TStorable*>(again.get())) != first)
        vxfuzz::fail("objects: " + ko::TBase::shortClassName(object.get()) + " saves differently after a round trip");

    if (auto* shape = dynamic_cast<verdilux::TBaseShape*>(object.get())) useShape(*shape);
}
