// Helpers shared by the tests of shapes, shape lists and their editors.
#pragma once

#include "base/factory.h"
#include "base/object.h"
#include "imaging/shape_set.h"

namespace vxtest {

// The shape classes in the class factory: registered when the factory does
// not hold them (at the first test, and again after a test freed the
// factories).
inline void registerShapesOnce() {
    if (!ko::TFactories::instance()->find("TLineShape")) verdilux::registerShapeClasses();
}

// The shape as its own class; raises for a shape of another class.
template <class T>
T* as(verdilux::TBaseShape* s) {
    return ko::checkedCast<T>(static_cast<ko::TBase*>(s));
}

}  // namespace vxtest
