// libudev, loaded when the USB device list is first made (see
// base/loaded_library.h): a program that never looks at a USB device
// (an export of an archive) does not load it.
#pragma once

#include <libudev.h>

#define VX_UDEV_FUNCTIONS(F)                                                                                    \
    F(udev_new)                                                                                                 \
    F(udev_unref)                                                                                               \
    F(udev_monitor_new_from_netlink)                                                                            \
    F(udev_monitor_filter_add_match_subsystem_devtype)                                                          \
    F(udev_monitor_enable_receiving)                                                                            \
    F(udev_monitor_get_fd)                                                                                      \
    F(udev_monitor_receive_device)                                                                              \
    F(udev_monitor_unref)                                                                                       \
    F(udev_enumerate_new)                                                                                       \
    F(udev_enumerate_add_match_subsystem)                                                                       \
    F(udev_enumerate_add_match_sysattr)                                                                         \
    F(udev_enumerate_scan_devices)                                                                              \
    F(udev_enumerate_get_list_entry)                                                                            \
    F(udev_enumerate_unref)                                                                                     \
    F(udev_list_entry_get_next)                                                                                 \
    F(udev_list_entry_get_name)                                                                                 \
    F(udev_device_new_from_syspath)                                                                             \
    F(udev_device_get_devnode)                                                                                  \
    F(udev_device_get_syspath)                                                                                  \
    F(udev_device_get_devtype)                                                                                  \
    F(udev_device_get_sysattr_value)                                                                            \
    F(udev_device_get_property_value)                                                                           \
    F(udev_device_get_action)                                                                                   \
    F(udev_device_unref)

namespace ko {

// The functions the device list calls, under their libudev names.
struct TUdev {
#define VX_UDEV_MEMBER(name) decltype(&::name) name = nullptr;
    VX_UDEV_FUNCTIONS(VX_UDEV_MEMBER)
#undef VX_UDEV_MEMBER
};

// The library, loaded by the first call of the process. Throws Exception
// when the library or one of its functions cannot be found; a later call
// tries again.
const TUdev& udevLibrary();

}  // namespace ko
