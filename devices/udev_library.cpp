#include "devices/udev_library.h"

#include "base/loaded_library.h"

namespace ko {

namespace {

TUdev load() {
    static const TLoadedLibrary library("libudev.so.1");
    TUdev u;
#define VX_UDEV_FIND(name) library.find(#name, u.name);
    VX_UDEV_FUNCTIONS(VX_UDEV_FIND)
#undef VX_UDEV_FIND
    return u;
}

}  // namespace

const TUdev& udevLibrary() {
    // made once, by the first call that gets it whole
    static const TUdev functions = load();
    return functions;
}

}  // namespace ko
