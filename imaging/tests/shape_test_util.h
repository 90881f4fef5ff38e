// Helpers shared by the tests of shapes, shape lists and their editors.
#pragma once

#include "base/object.h"
#include "imaging/shape_set.h"

namespace vxtest {

// The shape classes in the class factory, registered once per test program.
inline void registerShapesOnce() {
    static const bool done = [] {
        verdilux::registerShapeClasses();
        return true;
    }();
    (void)done;
}

// The shape as its own class; raises for a shape of another class.
template <class T>
T* as(verdilux::TBaseShape* s) {
    return ko::checkedCast<T>(static_cast<ko::TBase*>(s));
}

}  // namespace vxtest
