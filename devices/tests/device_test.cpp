#include "devices/device.h"

#include <gtest/gtest.h>

#include "devices/standin_camera.h"
#include "device_env.h"

using namespace verdilux;

namespace {

class Devices : public vxtest::DeviceEnv {
protected:
    void TearDown() override {
        for (int slot = 0; slot < DETECT_SLOTS; ++slot) setDetectFunction(slot, nullptr);
        DeviceEnv::TearDown();
    }
};

// A device that counts its hooks.
class Counting : public TDevice {
public:
    explicit Counting(const std::string& name) : TDevice(name) {}
    void onLock() override {
        ++locks;
        if (throwing) throw Exception("hook failed");
    }
    void onUnlock() override { ++unlocks; }
    int locks = 0, unlocks = 0;
    bool throwing = false;
};

std::vector<std::string> g_calls;

bool lucam(SEARCH_DEVICE& s) {
    g_calls.push_back("lucam");
    s.name = "verdilux";
    s.device = new TStandInCamera;
    return true;
}
bool usbcam(SEARCH_DEVICE&) {
    g_calls.push_back("usbcam");
    return true;
}
bool throwing(SEARCH_DEVICE&) {
    g_calls.push_back("throwing");
    throw Exception("no driver");
}
bool rgbcam(SEARCH_DEVICE& s) {
    s.name = "rgbcam";
    s.device = new Counting("rgbcam");
    return true;
}

TEST_F(Devices, WithoutHardwareTheStandInIsTheCameraAndThereIsNoColourCamera) {
    TDeviceManager manager;
    ASSERT_NE(manager.find("verdilux"), nullptr);
    EXPECT_NE(dynamic_cast<TStandInCamera*>(manager.find("verdilux")), nullptr);
    EXPECT_EQ(manager.find("rgbcam"), nullptr);
    EXPECT_FALSE(manager.exists("rgbcam"));
    // the device's variables hang below the root by dotted name
    EXPECT_TRUE(ko::hasVar(var::root(), "verdilux.shutter"));
    manager.closeAll();
    EXPECT_FALSE(ko::hasVar(var::root(), "verdilux"));
}

TEST_F(Devices, TheFirstCameraThatAnswersWinsAndLaterOnesAreNotAsked) {
    g_calls.clear();
    setDetectFunction(DETECT_LUCAM, &lucam);
    setDetectFunction(DETECT_USBCAM, &usbcam);
    TDeviceManager manager;
    EXPECT_EQ(g_calls, std::vector<std::string>{"lucam"});
    manager.closeAll();
}

TEST_F(Devices, AThrowingDetectFunctionIsLoggedAndTheNextCameraIsTried) {
    vxtest::LogCapture log;
    g_calls.clear();
    setDetectFunction(DETECT_USBCAM, &throwing);
    TDeviceManager manager;
    EXPECT_EQ(g_calls, std::vector<std::string>{"throwing"});
    EXPECT_NE(dynamic_cast<TStandInCamera*>(manager.find("verdilux")), nullptr);
    EXPECT_EQ(log.count("TDevMap", "detect(1) -> exception: no driver", ko::LOG_ERROR), 1);
    manager.closeAll();
}

// A camera that answers its slot but does not open, as a network camera
// whose description is broken.
class Refusing : public TStandInCamera {
public:
    explicit Refusing(std::string why) : why(std::move(why)) { ++alive; }
    ~Refusing() override { --alive; }
    void open(ko::TDynVar*) override { throw Exception(why); }
    void close() override {
        ++closes;
        TStandInCamera::close();
    }
    std::string why;
    static int alive, closes;
};
int Refusing::alive = 0;
int Refusing::closes = 0;

bool refusingUsb(SEARCH_DEVICE& s) {
    g_calls.push_back("usb");
    s.name = "verdilux";
    s.device = new Refusing("Camera not opened");
    return true;
}
bool refusingNet(SEARCH_DEVICE& s) {
    g_calls.push_back("net");
    s.name = "verdilux";
    s.device = new Refusing("TNetcam::run: DI -> broken description");
    return true;
}
bool refusingRgb(SEARCH_DEVICE& s) {
    g_calls.push_back("rgb");
    s.name = "rgbcam";
    s.device = new Refusing("no colour camera");
    return true;
}
bool standIn(SEARCH_DEVICE& s) {
    g_calls.push_back("testcam");
    return TStandInCamera::detect(s);
}

// Every camera that answers but fails to open is logged with its reason,
// closed and dropped, and the slots after it are asked: the simulated camera
// still becomes the camera. The colour camera's entry does the same and is
// asked no second time.
TEST_F(Devices, ACameraThatFailsToOpenIsLoggedAndTheNextSlotIsTried) {
    vxtest::LogCapture log;
    g_calls.clear();
    Refusing::closes = 0;
    setDetectFunction(DETECT_USBCAM, &refusingUsb);
    setDetectFunction(DETECT_NETCAM, &refusingNet);
    setDetectFunction(DETECT_TESTCAM, &standIn);
    setDetectFunction(DETECT_RGBCAM, &refusingRgb);
    {
        TDeviceManager manager;
        EXPECT_EQ(g_calls, (std::vector<std::string>{"usb", "net", "testcam", "rgb"}));
        ASSERT_NE(manager.find("verdilux"), nullptr);
        EXPECT_NE(dynamic_cast<TStandInCamera*>(manager.find("verdilux")), nullptr);
        EXPECT_EQ(dynamic_cast<Refusing*>(manager.find("verdilux")), nullptr);
        EXPECT_EQ(manager.find("rgbcam"), nullptr);
        EXPECT_EQ(manager.getDevices().devices().size(), 1u);
        EXPECT_TRUE(ko::hasVar(var::root(), "verdilux.shutter"));
        // the refused ones are closed and gone
        EXPECT_EQ(Refusing::closes, 3);
        EXPECT_EQ(Refusing::alive, 0);
        manager.closeAll();
    }
    // the class is named as the type says; the reasons as the devices gave them
    const std::string refusing = ko::typeName(typeid(Refusing));
    EXPECT_EQ(log.texts("TDevMap"),
              (std::vector<std::string>{
                  "DEBUG add(verdilux)", "WARN open(verdilux) -> " + refusing + ": Camera not opened; left out",
                  "DEBUG add(verdilux)",
                  "WARN open(verdilux) -> " + refusing + ": TNetcam::run: DI -> broken description; left out",
                  "DEBUG add(verdilux)", "DEBUG add(rgbcam)",
                  "WARN open(rgbcam) -> " + refusing + ": no colour camera; left out"}));
}

// A camera whose open fails after its adaptor is bound to its variables,
// and whose own close then raises before the base's close (as a network
// camera's did with a closure left unbound): its adaptor was never closed.
class FailingLate : public TStandInCamera {
public:
    FailingLate() { ++alive; }
    ~FailingLate() override { --alive; }
    void open(ko::TDynVar* parent) override {
        TStandInCamera::open(parent);
        ASSERT_NE(getAdaptor(), nullptr);
        throw Exception("the camera went away");
    }
    void close() override { throw Exception("the camera's stop failed"); }
    static int alive;
};
int FailingLate::alive = 0;

bool failingLate(SEARCH_DEVICE& s) {
    s.name = "verdilux";
    s.device = new FailingLate;
    return true;
}

// A camera that goes with its adaptor still bound to its variables, after
// an open and a close that failed, or never closed at all (a manager that
// ends without closing its devices), goes without calling the adaptor it
// deleted: its variables tell their handlers as they leave the tree, and
// the adaptor's must be gone from them by then. The sanitizers' builds see
// a call into the deleted adaptor.
TEST_F(Devices, ACameraThatGoesUnclosedCallsNoAdaptorItDeleted) {
    {
        vxtest::LogCapture log;
        setDetectFunction(DETECT_USBCAM, &failingLate);
        {
            TDeviceManager manager;
            EXPECT_NE(dynamic_cast<TStandInCamera*>(manager.find("verdilux")), nullptr);
            EXPECT_EQ(dynamic_cast<FailingLate*>(manager.find("verdilux")), nullptr);
            EXPECT_EQ(FailingLate::alive, 0);
            manager.closeAll();
        }
        EXPECT_EQ(log.count("TDevMap", "close(verdilux) -> the camera's stop failed", ko::LOG_ERROR), 1);
        setDetectFunction(DETECT_USBCAM, nullptr);
    }
    {
        TDeviceManager manager;
        auto* camera = dynamic_cast<TStandInCamera*>(manager.find("verdilux"));
        ASSERT_NE(camera, nullptr);
        ASSERT_NE(camera->getAdaptor(), nullptr);
        EXPECT_FALSE(camera->isClosed());
    }
    EXPECT_FALSE(ko::hasVar(var::root(), "verdilux"));
}

// An entry of the list that does not go through the slots (it answers the
// same whatever it was asked before) is asked again once, not for ever.
TEST_F(Devices, AnEntryThatAnswersTheSameAfterAFailedOpenIsNotAskedForEver) {
    struct Manager : TDeviceManager {
        Manager() {
            detectors = {&refusingRgb};
            search();
        }
    };
    g_calls.clear();
    {
        Manager manager;
        EXPECT_EQ(g_calls, (std::vector<std::string>{"rgb", "rgb"}));
        EXPECT_EQ(manager.find("rgbcam"), nullptr);
        EXPECT_NE(manager.find("verdilux"), nullptr);  // from the first detection
        manager.closeAll();
    }
    EXPECT_EQ(Refusing::alive, 0);
}

TEST_F(Devices, CloseAllClosesInNameOrder) {
    setDetectFunction(DETECT_RGBCAM, &rgbcam);
    TDeviceManager manager;
    ASSERT_NE(manager.find("rgbcam"), nullptr);
    vxtest::LogCapture log;
    manager.closeAll();
    // "rgbcam" logs its close first, then the camera its own and its base's
    std::vector<std::string> lines;
    for (const auto& l : log.lines())
        if (l.message == "close") lines.push_back(l.name);
    EXPECT_EQ(lines, (std::vector<std::string>{"TDevice", "TVerdilux", "TDevice"}));
    EXPECT_TRUE(manager.find("rgbcam")->isClosed());
    EXPECT_TRUE(manager.find("verdilux")->isClosed());
}

TEST_F(Devices, MapRefusesADuplicateAndAnUnknownName) {
    TDevMap map;
    auto* a = new Counting("a");
    map.add("a", a);
    EXPECT_EQ(a->refCount(), 1);
    auto* b = new Counting("b");
    EXPECT_EQ(vxtest::errorOf([&] { map.add("a", b); }), "TDevMap::add can not add device a");
    delete b;
    EXPECT_EQ(vxtest::errorOf([&] { map["x"]; }), "TDevMap::operator[] -> device x not exist");
    EXPECT_EQ(map["a"], a);
}

TEST_F(Devices, CountedLockRunsTheHooksOnceAndNeverGoesBelowZero) {
    Counting d("dev");
    d.open(root());
    for (int i = 0; i < 3; ++i) d.lock();
    EXPECT_EQ(d.locks, 1);
    EXPECT_FALSE(d.getNode()->isEnabled());
    d.unlock();
    d.unlock();
    EXPECT_EQ(d.unlocks, 0);
    EXPECT_FALSE(d.getNode()->isEnabled());
    d.unlock();
    EXPECT_EQ(d.unlocks, 1);
    EXPECT_TRUE(d.getNode()->isEnabled());
    // an unlock without a lock: the next lock is a first lock again
    d.unlock();
    EXPECT_EQ(d.getLockCount(), 0);
    EXPECT_EQ(d.unlocks, 1);
    d.lock();
    EXPECT_EQ(d.locks, 2);
    d.unlock();
    // a scoped lock on the object takes the counted lock
    {
        ko::TLock<ko::TBase> hold(&d);
        EXPECT_EQ(d.getLockCount(), 1);
    }
    EXPECT_EQ(d.getLockCount(), 0);
    d.close();
}

TEST_F(Devices, AFailingLockHookIsLoggedAndTheLockStaysCounted) {
    vxtest::LogCapture log;
    Counting d("dev");
    d.throwing = true;
    d.lock();
    EXPECT_EQ(d.getLockCount(), 1);
    EXPECT_EQ(log.count("TDevice", "hook failed", ko::LOG_ERROR), 1);
    d.unlock();
}

TEST_F(Devices, LockFromAWorkerRunsTheHookOnTheMainThread) {
    std::thread::id hookThread;
    struct Hooked : Counting {
        using Counting::Counting;
        std::thread::id* where = nullptr;
        void onLock() override { *where = std::this_thread::get_id(); }
    } h("h");
    h.where = &hookThread;
    std::thread worker([&] { h.lock(); });
    while (hookThread == std::thread::id()) ko::pumpSyncRequests(50);
    worker.join();
    EXPECT_EQ(hookThread, std::this_thread::get_id());
    h.unlock();
}

TEST_F(Devices, CloseTwiceChangesOnceAndOpenKeepsTheFirstParent) {
    vxtest::LogCapture log;
    ko::TDynVar other("other");
    Counting d("dev");
    d.open(root());
    d.open(&other);
    EXPECT_EQ(d.getNode()->getParent(), root());
    EXPECT_TRUE(d.getNode()->isEnabled());
    d.close();
    EXPECT_TRUE(d.isClosed());
    EXPECT_EQ(d.getNode()->getParent(), nullptr);
    d.close();
    EXPECT_EQ(log.count("TDevice", "close", ko::LOG_DEBUG), 2);
}

TEST_F(Devices, TheSingletonIsTheProgramsManagerAndAnswersTheModeId) {
    TVerdilux* camera = GetVerdilux("verdilux");
    ASSERT_NE(camera, nullptr);
    EXPECT_EQ(GetVerdilux("verdilux"), camera);
    EXPECT_EQ(GetRgbCam(), nullptr);
    EXPECT_EQ(GetVerdilux("nothing"), nullptr);
    // the shipped definitions: the first mode's id goes to the generator
    TDeviceInfo info;
    ASSERT_TRUE(camera->getMode(-2, info));
    EXPECT_EQ(info.getID(), 2001);
    GetDeviceManager()->closeAll();  // the tree of this test goes
}

}  // namespace
