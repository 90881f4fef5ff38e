// The present device paths of one kind of USB device, kept current as
// devices arrive and go, with listeners told which paths appeared and which
// vanished (all removals of one refresh before its arrivals).
//
// Where the paths come from is a seam: a `ko::TDeviceEnumerator` lists the
// devices present and offers a descriptor that becomes readable when devices
// come or go. `ko::TUdevEnumerator` watches USB devices of one vendor and
// product id through libudev; the own camera's list adds a simulator source.
// The list runs on the main thread: a watcher thread waits on the
// descriptor and hands each change to the main thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/logger.h"
#include "base/object.h"
#include "base/sync.h"
#include "config/method.h"

namespace ko {

class TDeviceEnumerator {
public:
    virtual ~TDeviceEnumerator() = default;
    // The paths present now, in a stable order; false when the query
    // failed (the list then keeps what it has).
    virtual bool enumerate(std::vector<std::string>& paths) = 0;
    // Readable when devices came or went; -1 when the source cannot tell.
    virtual int changeHandle() { return -1; }
    // Watcher thread, after the handle became readable: takes the pending
    // change notices; returns 1 for an arrival, 2 for a removal, 0 for
    // anything else, with the device's name for the log.
    virtual int readChange(std::string& name) {
        (void)name;
        return 0;
    }
};

// USB devices with the vendor and product id, by their device node (their
// sysfs path when they have none).
class TUdevEnumerator : public TDeviceEnumerator {
public:
    TUdevEnumerator(uint16_t vendor, uint16_t product);
    ~TUdevEnumerator() override;
    bool enumerate(std::vector<std::string>& paths) override;
    int changeHandle() override;
    int readChange(std::string& name) override;

    // The id the program watches: settings section "Usb", values "Vendor"
    // and "Product" (hexadecimal text), defaults 0x0547 and 0x1002.
    static void watchedId(uint16_t& vendor, uint16_t& product);

private:
    struct Impl;
    std::unique_ptr<Impl> m;
};

class TDeviceList : public virtual TBase {
public:
    // sender (the list), kind (1 connected, 2 disconnected), path
    using TConnectChange = TMethod<TBase*, int, const std::string&>;

    TDeviceList();
    // Stops watching; listeners are not told.
    ~TDeviceList() override;

    // Takes the source over and starts watching it (main thread). Called
    // once, before the first refresh.
    void registerNotification(std::unique_ptr<TDeviceEnumerator> source);
    void findDevices(std::vector<std::string>& list);
    // Brings the paths up to date and announces the differences; the reason
    // (0 start, 1 arrival, 2 removal) changes nothing. A failed query keeps
    // the list as it is.
    void refresh(int reason);
    void raiseEvent(int kind, const std::string& path);
    int count() const { return int(paths.size()); }
    // Raises for an index outside 0..count-1.
    std::string getPath(int index) const;

    std::vector<TConnectChange> listeners;

protected:
    std::vector<std::string> paths;

private:
    void watch();
    std::unique_ptr<TDeviceEnumerator> m_source;
    std::thread m_watcher;
    TEvent m_stop;
    TEvent m_finished;
};

}  // namespace ko
