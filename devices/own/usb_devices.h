// The program-wide list of the own USB controllers, the singleton
// "TUsbDevices": one device object per interface path, opened when its
// controller arrives and closed when it goes. The paths come from the device
// list's source: the udev enumerator for real controllers, or, when the
// setting "Usb"/"Source" is "simulator", the simulator folder
// (`ko::usbSimFolder()`), where every controller simulator publishes its
// interface folder.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>

#include "base/factory.h"
#include "devices/device_list.h"
#include "devices/own/usb_camera.h"

namespace ko {

// Simulated controllers: the sub-folders of one folder whose simulator is
// alive (it holds the lock of the folder's "lock" file while it runs), in
// name order. Arrivals and removals are seen within a quarter second, also
// of a simulator that was killed.
class TUsbSimEnumerator : public TDeviceEnumerator {
public:
    explicit TUsbSimEnumerator(const std::string& folder);
    ~TUsbSimEnumerator() override;
    bool enumerate(std::vector<std::string>& paths) override;
    int changeHandle() override { return m_poll; }
    int readChange(std::string& name) override;

    static bool isAlive(const std::string& interfacePath);

private:
    std::string m_folder;
    int m_poll = -1, m_notify = -1, m_timer = -1;
    std::set<std::string> m_seen;
};

class TUsbDevices : public TDeviceList, public TPersist {
public:
    // The source the setting names.
    TUsbDevices();
    // A source given explicitly (null: none).
    explicit TUsbDevices(std::unique_ptr<TDeviceEnumerator> source);
    // Deletes every device (an open one is closed first, telling its
    // listeners), whatever its reference count.
    ~TUsbDevices() override;

    static TUsbDevices* instance();
    // The device of the path, created when missing and opened when closed,
    // with one reference added for the caller; callers test isOpen.
    TUsbDevice* getDevice(const std::string& path);
    void onConnectChange(TBase* sender, int event, const std::string& path);

    // The source the setting "Usb"/"Source" names.
    static std::unique_ptr<TDeviceEnumerator> configuredSource();

private:
    void init(std::unique_ptr<TDeviceEnumerator> source);
    TUsbDevice* device(const std::string& path);
    std::map<std::string, TUsbDevice*> m_devices;
    Logger m_log{"TUsbDevices"};
};

// "TUsbDevices" as a list its user builds and owns instead of the singleton
// (the console demo and the tests, on a simulator folder): hands out what
// the pointer it watches holds at the time.
class TUsbDevicesFactory : public TFactory {
public:
    explicit TUsbDevicesFactory(TUsbDevices*& list) : m_list(list) {}
    TBase* create(const std::string&) override { return m_list; }
    bool matches(const std::string& name) const override { return name == "TUsbDevices"; }

private:
    TUsbDevices*& m_list;
};

// Registers the singleton "TUsbDevices" and the own USB camera's detection.
void registerUsbClasses();

}  // namespace ko
