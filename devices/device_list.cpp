#include "devices/device_list.h"

#include <poll.h>

#include <algorithm>
#include <cstdlib>

#include "config/registry.h"
#include "devices/udev_library.h"

namespace ko {

namespace {

Logger& log() {
    static Logger l("TDeviceList");
    return l;
}

bool contains(const std::vector<std::string>& list, const std::string& path) {
    return std::find(list.begin(), list.end(), path) != list.end();
}

}  // namespace

// ---------------------------------------------------------------- TUdevEnumerator

struct TUdevEnumerator::Impl {
    const TUdev* lib = nullptr;  // set while there is a context
    udev* context = nullptr;
    udev_monitor* monitor = nullptr;
    std::string vendor;
    std::string product;

    // The device's path as the list keeps it: its node, else its sysfs path.
    std::string pathOf(udev_device* d) const {
        const char* node = lib->udev_device_get_devnode(d);
        return node ? node : lib->udev_device_get_syspath(d);
    }

    bool matches(udev_device* d) const {
        const char* type = lib->udev_device_get_devtype(d);
        if (!type || std::string(type) != "usb_device") return false;
        const char* v = lib->udev_device_get_sysattr_value(d, "idVendor");
        const char* p = lib->udev_device_get_sysattr_value(d, "idProduct");
        if (v && p) return vendor == v && product == p;
        // a removed device has no attributes left; its properties remain
        const char* pv = lib->udev_device_get_property_value(d, "ID_VENDOR_ID");
        const char* pp = lib->udev_device_get_property_value(d, "ID_MODEL_ID");
        return pv && pp && vendor == pv && product == pp;
    }
};

TUdevEnumerator::TUdevEnumerator(uint16_t vendor, uint16_t product) : m(std::make_unique<Impl>()) {
    char text[8];
    std::snprintf(text, sizeof text, "%04x", vendor);
    m->vendor = text;
    std::snprintf(text, sizeof text, "%04x", product);
    m->product = text;
    const TUdev* lib = nullptr;
    try {
        lib = &udevLibrary();
    } catch (const Exception& e) {
        log().error("%s", e.Message.c_str());
        return;
    }
    m->context = lib->udev_new();
    if (!m->context) {
        log().error("udev_new -> failed");
        return;
    }
    m->lib = lib;
    m->monitor = lib->udev_monitor_new_from_netlink(m->context, "udev");
    if (m->monitor) {
        lib->udev_monitor_filter_add_match_subsystem_devtype(m->monitor, "usb", "usb_device");
        if (lib->udev_monitor_enable_receiving(m->monitor) < 0) {
            log().error("udev_monitor_enable_receiving -> failed");
            lib->udev_monitor_unref(m->monitor);
            m->monitor = nullptr;
        }
    }
}

TUdevEnumerator::~TUdevEnumerator() {
    if (m->monitor) m->lib->udev_monitor_unref(m->monitor);
    if (m->context) m->lib->udev_unref(m->context);
}

bool TUdevEnumerator::enumerate(std::vector<std::string>& paths) {
    paths.clear();
    if (!m->context) return false;
    const TUdev& lib = *m->lib;
    udev_enumerate* e = lib.udev_enumerate_new(m->context);
    if (!e) return false;
    lib.udev_enumerate_add_match_subsystem(e, "usb");
    lib.udev_enumerate_add_match_sysattr(e, "idVendor", m->vendor.c_str());
    lib.udev_enumerate_add_match_sysattr(e, "idProduct", m->product.c_str());
    if (lib.udev_enumerate_scan_devices(e) < 0) {
        log().debug("findDevices -> udev_enumerate_scan_devices -> error");
        lib.udev_enumerate_unref(e);
        return false;
    }
    for (udev_list_entry* entry = lib.udev_enumerate_get_list_entry(e); entry;
         entry = lib.udev_list_entry_get_next(entry)) {
        udev_device* d = lib.udev_device_new_from_syspath(m->context, lib.udev_list_entry_get_name(entry));
        if (!d) continue;
        if (m->matches(d)) {
            const std::string path = m->pathOf(d);
            log().debug("find: %s", path.c_str());
            paths.push_back(path);
        }
        lib.udev_device_unref(d);
    }
    lib.udev_enumerate_unref(e);
    return true;
}

int TUdevEnumerator::changeHandle() { return m->monitor ? m->lib->udev_monitor_get_fd(m->monitor) : -1; }

int TUdevEnumerator::readChange(std::string& name) {
    if (!m->monitor) return 0;
    int kind = 0;
    while (udev_device* d = m->lib->udev_monitor_receive_device(m->monitor)) {
        const char* action = m->lib->udev_device_get_action(d);
        const std::string a = action ? action : "";
        if (a == "add" || a == "remove") {
            kind = a == "add" ? 1 : 2;
            name = m->pathOf(d);
        }
        m->lib->udev_device_unref(d);
    }
    return kind;
}

void TUdevEnumerator::watchedId(uint16_t& vendor, uint16_t& product) {
    verdilux::TRegIniFile reg;
    auto read = [&](const char* name, uint16_t def) {
        const std::string text = reg.ReadString("Usb", name, "");
        char* end = nullptr;
        const unsigned long v = std::strtoul(text.c_str(), &end, 16);
        return text.empty() || *end || v > 0xFFFF ? def : uint16_t(v);
    };
    vendor = read("Vendor", 0x0547);
    product = read("Product", 0x1002);
}

// ---------------------------------------------------------------- TDeviceList

TDeviceList::TDeviceList() = default;

TDeviceList::~TDeviceList() {
    if (m_watcher.joinable()) {
        m_stop.set();
        // the watcher may be handing a change to this (main) thread: serve it
        waitFor(m_finished.handle(), -1);
        m_watcher.join();
    }
}

void TDeviceList::registerNotification(std::unique_ptr<TDeviceEnumerator> source) {
    m_source = std::move(source);
    if (m_source && m_source->changeHandle() >= 0) m_watcher = std::thread([this] { watch(); });
}

void TDeviceList::watch() {
    const int fd = m_source->changeHandle();
    for (;;) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {m_stop.handle(), POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) continue;
        if (fds[1].revents) break;
        if (!(fds[0].revents & POLLIN)) continue;
        std::string name;
        const int kind = m_source->readChange(name);
        if (kind == 0) continue;
        try {
            syncExecute(this, [this, kind, name](TBase*) {
                log().debug(kind == 1 ? "Connect" : "Disconnect");
                log().debug("%s", name.c_str());
                refresh(kind);
            });
        } catch (const std::exception& e) {
            log().error("watch -> %s", e.what());
            break;
        }
    }
    m_finished.set();
}

void TDeviceList::findDevices(std::vector<std::string>& list) {
    list.clear();
    if (m_source) m_source->enumerate(list);
}

void TDeviceList::refresh(int) {
    std::vector<std::string> found;
    // a failed query says nothing about the devices: keep the list
    if (!m_source || !m_source->enumerate(found)) return;
    for (size_t i = 0; i < paths.size();) {
        if (contains(found, paths[i])) {
            ++i;
            continue;
        }
        const std::string path = paths[i];
        log().debug("Disconnect by hook");
        paths.erase(paths.begin() + long(i));
        raiseEvent(2, path);
    }
    for (const std::string& path : found) {
        if (contains(paths, path)) continue;
        log().debug("Connect by hook");
        paths.push_back(path);
        raiseEvent(1, path);
    }
}

void TDeviceList::raiseEvent(int kind, const std::string& path) {
    for (size_t i = 0; i < listeners.size(); ++i) {
        try {
            listeners[i](this, kind, path);
        } catch (...) {
            log().error("raiseEvent ->exception");
            return;
        }
    }
}

std::string TDeviceList::getPath(int index) const {
    if (index < 0 || index >= count()) raiseError("TDeviceList::getPath index %d out of range", index);
    return paths[size_t(index)];
}

}  // namespace ko
