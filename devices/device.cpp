/*
 * Finds the devices at start-up, opens them under the variable tree's root and keeps them by name.
 * The manager's constructor runs the whole search: each detector walks its slots, a found device
 * goes into the map, which holds a counted reference, and is then opened. If opening fails, the
 * device is dropped and the same detector is asked again from the next slot. One SEARCH_DEVICE
 * carries the position through all of this. Replacement detect functions therefore have to be set
 * before the manager is built.
 */
#include "devices/device.h"

#include "base/factory.h"
#include "base/logger.h"
#include "base/sync.h"
#include "devices/standin_camera.h"
#include "devices/verdilux.h"
#include "protocol/protocol_manager.h"

namespace verdilux {

namespace {

ko::Logger& deviceLog() {
    static ko::Logger log("TDevice");
    return log;
}

ko::Logger& mapLog() {
    static ko::Logger log("TDevMap");
    return log;
}

bool noDevice(SEARCH_DEVICE&) { return false; }

TDetectFunction defaultDetect(int slot) { return slot == DETECT_TESTCAM ? &TStandInCamera::detect : &noDevice; }

// Answers a reference, so setDetectFunction can write through it. Callers check the range first,
// as the index is used unchecked.
TDetectFunction& slotFunction(int slot) {
    static TDetectFunction slots[DETECT_SLOTS] = {&noDevice, &noDevice, &noDevice, &TStandInCamera::detect,
                                                  &noDevice};
    return slots[slot];
}

// A detect function that throws must not cost the program its camera.
bool tryDetect(int slot, SEARCH_DEVICE& search) {
    const TDetectFunction detect = getDetectFunction(slot);
    try {
        return detect(search);
    } catch (const std::exception& e) {
        mapLog().error("detect(%d) -> exception: %s", slot, e.what());
    } catch (...) {
        mapLog().error("detect(%d) -> exception", slot);
    }
    return false;
}

// Runs a hook on the main thread; the class library's exceptions are
// logged and swallowed, others pass.
void runHook(ko::TBase* sender, const std::function<void()>& hook) {
    try {
        ko::syncExecute(sender, [&hook](ko::TBase*) { hook(); });
    } catch (const Exception& e) {
        deviceLog().error(e.Message);
    }
}

}  // namespace

// ---------------------------------------------------------------- TDevice

TDevice::TDevice(const std::string& name) : node(name) {}

// Derived parts are already gone here, so only the base's own node work runs, and nothing more
// happens if the device was closed before.
TDevice::~TDevice() {
    deviceLog().debug("~TDevice");
    closeDevice();
}

void TDevice::open(ko::TDynVar* parent) {
    // A node that already has a parent stays where it is; without a parent argument the node is
    // only enabled.
    if (parent && !node.getParent()) node.setParent(parent);
    node.setEnabled(true);
}

void TDevice::close() { closeDevice(); }

void TDevice::closeDevice() {
    deviceLog().debug("close");
    if (closed) return;
    if (node.isEnabled()) node.setEnabled(false);
    if (node.getParent()) node.setParent(nullptr);
    closed = true;
}

void TDevice::lock() {
    // Locks nest: only the step from 0 to 1 disables the node and runs onLock. With two locks, the
    // first unlock takes the count from 2 to 1 and changes nothing, the second reaches 0 and
    // enables the node again.
    if (++lockCount != 1) return;
    node.setEnabled(false);
    runHook(this, [this] { onLock(); });
}

void TDevice::unlock() {
    int32_t n = lockCount.load();
    do {
        // A failed exchange reloads n, so this test is repeated on the fresh count and concurrent
        // unlocks can't push it below zero.
        if (n <= 0) return;  // an unlock without a lock
    } while (!lockCount.compare_exchange_weak(n, n - 1));
    if (n - 1 != 0) return;
    node.setEnabled(true);
    runHook(this, [this] { onUnlock(); });
}

// ---------------------------------------------------------------- TDevMap

TDevMap::~TDevMap() {
    for (auto& [name, device] : m_devices) device->release();
    m_devices.clear();
}

void TDevMap::add(const std::string& name, TDevice* device) {
    mapLog().debug("add(%s)", name.c_str());
    // Refused before the map is touched: overwriting the entry would lose a pointer whose
    // reference was never released.
    if (m_devices.count(name)) ko::raiseError("TDevMap::add can not add device %s", name.c_str());
    m_devices[name] = device;
    device->addRef();
}

void TDevMap::remove(const std::string& name) {
    auto it = m_devices.find(name);
    if (it == m_devices.end()) return;
    TDevice* device = it->second;
    // The entry goes first, since release may destroy the device and the map must not still point
    // to it.
    m_devices.erase(it);
    device->release();
}

bool TDevMap::exists(const std::string& name) const { return m_devices.count(name) != 0; }

TDevice* TDevMap::operator[](const std::string& name) const {
    auto it = m_devices.find(name);
    if (it == m_devices.end()) ko::raiseError("TDevMap::operator[] -> device %s not exist", name.c_str());
    return it->second;
}

// ---------------------------------------------------------------- detection

void setDetectFunction(int slot, TDetectFunction detect) {
    if (slot < 0 || slot >= DETECT_SLOTS) return;
    // Null puts the slot's default back.
    slotFunction(slot) = detect ? detect : defaultDetect(slot);
}

TDetectFunction getDetectFunction(int slot) {
    if (slot < 0 || slot >= DETECT_SLOTS) return &noDevice;
    return slotFunction(slot);
}

bool detectCamera(SEARCH_DEVICE& search) {
    for (int slot : {DETECT_LUCAM, DETECT_USBCAM, DETECT_NETCAM, DETECT_TESTCAM}) {
        // Slots before search.slot were tried in an earlier call. If slot 1 answered, the search
        // resumes at 2, which works because the list is in ascending slot order.
        if (slot < search.slot) continue;
        if (tryDetect(slot, search)) {
            search.slot = slot + 1;
            return true;
        }
    }
    search.slot = DETECT_TESTCAM + 1;
    return false;
}

bool detectRgbCam(SEARCH_DEVICE& search) {
    if (search.slot > DETECT_RGBCAM) return false;
    // Moved on before the attempt, so this slot is tried once per pass whatever the outcome.
    search.slot = DETECT_RGBCAM + 1;
    return tryDetect(DETECT_RGBCAM, search);
}

// ---------------------------------------------------------------- TDeviceManager

TDeviceManager::TDeviceManager() {
    // The order here is the search order: cameras first, then the RGB camera.
    detectors.push_back(&detectCamera);
    detectors.push_back(&detectRgbCam);
    search();
}

TDeviceManager::~TDeviceManager() = default;

// Answers null for an unknown name, where the map's operator[] raises an error.
TDevice* TDeviceManager::find(const std::string& name) const {
    auto it = devices.devices().find(name);
    return it == devices.devices().end() ? nullptr : it->second;
}

void TDeviceManager::closeAll() {
    // Closed devices stay in the map; their references are released when the map is destroyed.
    for (auto& [name, device] : devices.devices()) device->close();
}

void TDeviceManager::search() {
    auto* root = dynamic_cast<ko::TDynVar*>(var::root());
    if (root) root->setEnabled(true);
    SEARCH_DEVICE state;
    // the slot after the last failed open of the entry asked again: an entry
    // that does not move on through its slots is not asked once more
    int32_t retriedIndex = -1, retriedSlot = -1;
    for (bool found = searchFirst(state); found; found = searchNext(state)) {
        TDevice* device = state.device;
        state.device = nullptr;
        const std::string where = std::move(state.where);
        state.where.clear();
        try {
            devices.add(state.name, device);
        } catch (...) {
            // A count of 0 means the map took no reference, as with a duplicate name, so the
            // device still belongs to this function.
            if (device->refCount() == 0) {
                device->close();
                delete device;
            }
            throw;
        }
        if (openDevice(state, device, root, where)) {
            // The next detector has to start at its first slot.
            state.slot = 0;
            continue;
        }
        // the same entry goes on with the slots after the one that answered
        const int32_t entry = state.index - 1;
        if (entry != retriedIndex || state.slot > retriedSlot) {
            retriedIndex = entry;
            retriedSlot = state.slot;
            // Stepping back makes searchNext ask the same detector again with the slot kept. Say
            // slot 1 fails to open: state.slot is 2, so the detector goes on from there. If a
            // later failure shows no higher slot, the else branch moves on to the next detector,
            // which keeps the loop finite.
            --state.index;
        } else {
            state.slot = 0;
        }
    }
}

// After false the device pointer must not be used, because removing it from the map may have
// destroyed it.
bool TDeviceManager::openDevice(SEARCH_DEVICE& state, TDevice* device, ko::TDynVar* root, const std::string& where) {
    std::string reason;
    try {
        device->open(root);
        return true;
    } catch (const std::exception& e) {
        reason = e.what();
    } catch (...) {
        reason = "unknown error";
    }
    mapLog().warn("open(%s) -> %s: %s; left out", state.name.c_str(), device->className(), reason.c_str());
    leftOut.push_back({state.name, device->className(), where, reason});
    try {
        device->close();
    } catch (const std::exception& e) {
        mapLog().error("close(%s) -> %s", state.name.c_str(), e.what());
    }
    devices.remove(state.name);  // the map held the only reference
    return false;
}

bool TDeviceManager::searchFirst(SEARCH_DEVICE& state) {
    state.index = 0;
    state.slot = 0;
    return searchNext(state);
}

bool TDeviceManager::searchNext(SEARCH_DEVICE& state) {
    while (state.index < int32_t(detectors.size())) {
        TDetectFunction detect = detectors[size_t(state.index)];
        ++state.index;
        if (detect(state)) return true;
        state.slot = 0;
    }
    return false;
}

// ---------------------------------------------------------------- registration

void registerDeviceClasses() {
    ko::registerSingleton<TDeviceManager>("TDevManager");
    // Runs at each lookup, not at registration. It answers false, leaving id alone, when there is
    // no camera, no current mode, or getID raises the library's exception.
    TProtocolManager::setCameraModeLookup([](int& id) {
        TVerdilux* camera = GetVerdilux("verdilux");
        TDeviceInfo info;
        if (!camera || !camera->getMode(-2, info)) return false;
        try {
            id = info.getID();
        } catch (const Exception&) {
            return false;
        }
        return true;
    });
}

TDeviceManager* GetDeviceManager() {
    return ko::checkedCast<TDeviceManager>(ko::createObject("TDevManager"));
}

TVerdilux* GetVerdilux(const std::string& name) {
    TDeviceManager* manager = GetDeviceManager();
    return manager ? ko::checkedCast<TVerdilux>(manager->find(name)) : nullptr;
}

TDevice* GetRgbCam() {
    TDeviceManager* manager = GetDeviceManager();
    return manager ? manager->find("rgbcam") : nullptr;
}

}  // namespace verdilux
