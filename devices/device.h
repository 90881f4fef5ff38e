// Devices by name. Every piece of equipment found at start-up is a
// `verdilux::TDevice` with a branch of the variable tree of its own; the
// singleton "TDevManager" runs the detection once, when it is first asked
// for, and keeps the devices under their names ("verdilux", "rgbcam") until
// the program ends.
//
// Detection calls an ordered list of detect functions. The camera entry
// tries the camera kinds in a fixed order (slots below) and takes the first
// that answers; a camera module installs its detect function in its slot
// with `setDetectFunction` before the manager is created (at start-up, never
// from a static initialiser). A slot without a camera answers false; the
// last camera slot holds a stand-in that always answers, so a camera always
// exists.
#pragma once

#include <atomic>
#include <map>
#include <string>
#include <vector>

#include "base/object.h"
#include "config/dynvar.h"

namespace verdilux {

class TDevice : public virtual ko::TBase {
public:
    explicit TDevice(const std::string& name);
    // Closes the device with this class's own `close`.
    ~TDevice() override;

    // Attaches the node under the parent (a second parent is ignored) and
    // enables it.
    virtual void open(ko::TDynVar* parent);
    // Disables and detaches the node, once; logs "close" on every call.
    virtual void close();
    // Counted lock: the first lock disables the node and runs `onLock` on
    // the main thread (waiting for it); the last unlock enables the node and
    // runs `onUnlock`. Any thread may call them. An unlock without a lock
    // does nothing (the count never goes below 0).
    void lock() override;
    void unlock() override;
    virtual void onLock() {}
    virtual void onUnlock() {}

    ko::TDynVar* getNode() { return &node; }
    int32_t getLockCount() const { return lockCount.load(); }
    bool isClosed() const { return closed; }
    const std::string& getErrorText() const { return errorText; }
    void setErrorText(const std::string& text) { errorText = text; }

protected:
    ko::TDynVar node;
    std::atomic<int32_t> lockCount{0};
    bool closed = false;
    std::string errorText;

private:
    void closeDevice();
};

// Name to device, in byte order of the names; holds one reference to each.
class TDevMap : public virtual ko::TBase {
public:
    ~TDevMap() override;
    // Raises "TDevMap::add can not add device %s" for a name already there.
    void add(const std::string& name, TDevice* device);
    bool exists(const std::string& name) const;
    // Raises "TDevMap::operator[] -> device %s not exist" for an absent name.
    TDevice* operator[](const std::string& name) const;
    // Drops the map's reference of the device of that name (none: nothing).
    void remove(const std::string& name);
    const std::map<std::string, TDevice*>& devices() const { return m_devices; }

private:
    std::map<std::string, TDevice*> m_devices;
};

// State of one detection run.
struct SEARCH_DEVICE {
    std::string name;              // written by the detect function that answers
    TDevice* device = nullptr;     // a new device, reference count 0
    // What the detect function saw of the device, as a person finds it
    // again (a network camera's name in its answer and its address); may
    // stay empty.
    std::string where;
    int32_t index = 0;             // next detect function of the manager's list
    // The first slot the current detect function of the list may still
    // try: a camera that answered but did not open is left out, and the
    // same entry is asked again from the slot after it.
    int32_t slot = 0;
};

using TDetectFunction = bool (*)(SEARCH_DEVICE& search);

// The camera slots, in the order they are tried, and the colour camera.
enum TDetectSlot : int {
    DETECT_LUCAM = 0,
    DETECT_USBCAM = 1,
    DETECT_NETCAM = 2,
    DETECT_TESTCAM = 3,  // the simulated camera: always answers
    DETECT_RGBCAM = 4,
    DETECT_SLOTS = 5,
};

// Installs the detect function of a slot; null puts the slot's default back
// (false for every slot but DETECT_TESTCAM, whose default is a stand-in
// camera without hardware). Takes effect for a manager created afterwards.
void setDetectFunction(int slot, TDetectFunction detect);
TDetectFunction getDetectFunction(int slot);

// The two entries of the manager's list, each trying its slots from
// `search.slot` on and leaving it after the slot that answered. A detect
// function that throws is logged on "TDevMap" and counts as not answering.
bool detectCamera(SEARCH_DEVICE& search);
bool detectRgbCam(SEARCH_DEVICE& search);

// A device that answered the search but did not open.
struct TLeftOutDevice {
    std::string name;       // the search's name ("verdilux")
    std::string className;  // the device's class ("netcam::TNetcam")
    std::string where;      // SEARCH_DEVICE::where
    std::string reason;     // what its open raised
};

class TDeviceManager : public virtual ko::TBase {
public:
    // Runs the detection. A device that answers but fails to open is logged
    // (WARN on "TDevMap", with the reason), closed and left out, and the
    // slots after its own are tried: a camera that does not open never
    // stops the start, the simulated camera still answers.
    TDeviceManager();
    ~TDeviceManager() override;

    bool exists(const std::string& name) const { return devices.exists(name); }
    // The device of that name, null when none was detected.
    TDevice* find(const std::string& name) const;
    // `close` of every device, in name order.
    virtual void closeAll();
    void shutdown() override { closeAll(); }

    const TDevMap& getDevices() const { return devices; }
    // The devices the detection left out, in the order they were tried,
    // so that a program that needs one can say why it has none.
    const std::vector<TLeftOutDevice>& getLeftOut() const { return leftOut; }

protected:
    void search();
    // Opens the device just added under the search's name; one that fails
    // is logged, kept in `leftOut` with `where`, closed and removed again
    // (false).
    bool openDevice(SEARCH_DEVICE& state, TDevice* device, ko::TDynVar* root, const std::string& where);
    bool searchFirst(SEARCH_DEVICE& state);
    bool searchNext(SEARCH_DEVICE& state);

    std::vector<TDetectFunction> detectors;
    TDevMap devices;
    std::vector<TLeftOutDevice> leftOut;
};

// Registers the singleton "TDevManager" and the device classes, and answers
// the protocol manager's question for the camera's mode id.
void registerDeviceClasses();
// The manager (created, and detection run, on first use).
TDeviceManager* GetDeviceManager();

}  // namespace verdilux
