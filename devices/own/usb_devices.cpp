/*
 * Finds simulated controllers in a folder and keeps one device object per interface path. The
 * enumerator compares the live simulators with those it saw last and reports an arrival as 1 and a
 * removal as 2. TUsbDevices subscribes to its own listeners, so such a change opens or closes the
 * matching device. A device object stays in the map after its controller has gone, which keeps
 * users' pointers valid and lets a return on the same path reuse it.
 */
#include "devices/own/usb_devices.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/factory.h"
#include "config/registry.h"

namespace ko {

// ---- TUsbSimEnumerator ------------------------------------------------------------

TUsbSimEnumerator::TUsbSimEnumerator(const std::string& folder) : m_folder(folder) {
    // One epoll descriptor combines the folder watch and the timer, so changeHandle can give the
    // waiting code a single handle.
    m_poll = ::epoll_create1(EPOLL_CLOEXEC);
    m_notify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_notify >= 0)
        ::inotify_add_watch(m_notify, folder.c_str(), IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB);
    // a killed simulator leaves its folder behind: only the lock tells
    m_timer = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    itimerspec t{};
    // First expiry and period are both 250,000,000 ns, a quarter second.
    t.it_value.tv_nsec = t.it_interval.tv_nsec = 250 * 1000000L;
    ::timerfd_settime(m_timer, 0, &t, nullptr);
    for (int fd : {m_notify, m_timer}) {
        epoll_event e{};
        e.events = EPOLLIN;
        e.data.fd = fd;
        // A descriptor that could not be created is left out; the other one still wakes the
        // waiter.
        if (fd >= 0 && m_poll >= 0) ::epoll_ctl(m_poll, EPOLL_CTL_ADD, fd, &e);
    }
    std::vector<std::string> now;
    enumerate(now);
    // Simulators already running count as seen, so readChange does not report them as arrivals.
    m_seen.insert(now.begin(), now.end());
}

TUsbSimEnumerator::~TUsbSimEnumerator() {
    for (int fd : {m_poll, m_notify, m_timer})
        if (fd >= 0) ::close(fd);
}

// Probes with a shared lock that does not wait: being refused means a simulator holds the file
// exclusively. Two probes at once do not refuse each other, and closing the descriptor gives back
// a lock that was obtained.
bool TUsbSimEnumerator::isAlive(const std::string& interfacePath) {
    int fd = ::open((interfacePath + "/lock").c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return false;
    bool held = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return held;
}

bool TUsbSimEnumerator::enumerate(std::vector<std::string>& paths) {
    paths.clear();
    DIR* dir = ::opendir(m_folder.c_str());
    if (!dir) return true;  // no folder: no simulator
    while (dirent* e = ::readdir(dir)) {
        if (e->d_name[0] == '.') continue;
        std::string path = m_folder + "/" + e->d_name;
        if (isAlive(path)) paths.push_back(path);
    }
    ::closedir(dir);
    // readdir gives no particular order; sorting keeps the list stable between calls.
    std::sort(paths.begin(), paths.end());
    return true;
}

int TUsbSimEnumerator::readChange(std::string& name) {
    char buffer[4096];
    // Both descriptors have to be emptied, or the epoll handle stays signalled and the waiter
    // wakes again at once. The events' contents are not used, as the folder is scanned afresh
    // below.
    if (m_notify >= 0)
        while (::read(m_notify, buffer, sizeof buffer) > 0) {
        }
    uint64_t ticks;
    if (m_timer >= 0) (void)!::read(m_timer, &ticks, sizeof ticks);
    std::vector<std::string> now;
    enumerate(now);
    std::set<std::string> current(now.begin(), now.end());
    int kind = 0;
    for (const std::string& p : m_seen)
        if (!current.count(p)) {
            kind = 2;
            name = p;
        }
    if (kind == 0)
        for (const std::string& p : current)
            if (!m_seen.count(p)) {
                kind = 1;
                name = p;
            }
    m_seen = std::move(current);
    return kind;
}

// ---- TUsbDevices ----------------------------------------------------------------------

std::unique_ptr<TDeviceEnumerator> TUsbDevices::configuredSource() {
    verdilux::TRegIniFile reg;
    // A missing setting reads as "udev", and any value other than "simulator" selects udev as
    // well.
    if (reg.ReadString("Usb", "Source", "udev") == "simulator")
        return std::make_unique<TUsbSimEnumerator>(usbSimFolder());
    uint16_t vendor = 0, product = 0;
    TUdevEnumerator::watchedId(vendor, product);
    return std::make_unique<TUdevEnumerator>(vendor, product);
}

TUsbDevices::TUsbDevices() {
    init(configuredSource());
}

TUsbDevices::TUsbDevices(std::unique_ptr<TDeviceEnumerator> source) {
    init(std::move(source));
}

void TUsbDevices::init(std::unique_ptr<TDeviceEnumerator> source) {
    registerNotification(std::move(source));
    // Subscribed before the refresh, so a change told during it already reaches onConnectChange.
    subscribe(listeners, TConnectChange(this, &TUsbDevices::onConnectChange));
    refresh(0);
}

TUsbDevices::~TUsbDevices() {
    for (auto& [path, device] : m_devices) {
        delete device;
        // Deleting an open device tells its listeners, so entries already deleted are nulled to
        // keep a lookup from finding a dead pointer.
        device = nullptr;
    }
    m_devices.clear();
}

TUsbDevices* TUsbDevices::instance() {
    return checkedCast<TUsbDevices>(createObject("TUsbDevices"));
}

void TUsbDevices::onConnectChange(TBase*, int event, const std::string& path) {
    if (event == 1) {
        device(path)->open(path);
    } else if (event == 2) {
        // Looks up with find because device() would create an object for an unknown path.
        auto it = m_devices.find(path);
        if (it != m_devices.end() && it->second) it->second->close();
    }
}

// The result of open is ignored: the caller gets the device even when it stayed closed, and owes
// one release either way.
TUsbDevice* TUsbDevices::getDevice(const std::string& path) {
    m_log.debug("getDevice: %s", path.c_str());
    TUsbDevice* d = device(path);
    d->open(path);
    d->addRef();
    return d;
}

TUsbDevice* TUsbDevices::device(const std::string& path) {
    // A reference to the map slot, null for a new path, so the assignment below stores the new
    // device in the list.
    TUsbDevice*& d = m_devices[path];
    if (!d) {
        d = new TUsbCamera;
        d->addRef();  // the list's own: users' releases never delete it
    }
    return d;
}

}  // namespace ko
