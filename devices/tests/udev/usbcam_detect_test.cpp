// Detection of the own USB camera over the real libudev in a umockdev test
// bed: a device of the watched id (0547:1002) is listed, but no backend can
// open it (it is no controller of ours), so it is no camera and the
// detection goes on to the next camera.
#include <gtest/gtest.h>
#include <umockdev.h>

#include <cstdlib>
#include <string>

#include "devices/device.h"
#include "devices/own/usb_devices.h"
#include "devices/own/usbcam.h"
#include "devices/standin_camera.h"
#include "devices/tests/device_env.h"

namespace {

class UsbcamDetect : public vxtest::DeviceEnv {
protected:
    void SetUp() override {
        DeviceEnv::SetUp();
        bed = umockdev_testbed_new();
        const char* preload = std::getenv("LD_PRELOAD");
        ASSERT_TRUE(preload && std::string(preload).find("libumockdev-preload") != std::string::npos)
            << "run under umockdev-wrapper";
        ko::registerUsbClasses();
    }
    void TearDown() override {
        for (int slot = 0; slot < verdilux::DETECT_SLOTS; ++slot) verdilux::setDetectFunction(slot, nullptr);
        if (bed) g_object_unref(bed);
        DeviceEnv::TearDown();
    }
    UMockdevTestbed* bed = nullptr;
};

TEST_F(UsbcamDetect, AListedControllerThatDoesNotOpenIsNoCamera) {
    gchar* path = umockdev_testbed_add_device(bed, "usb", "cam1", nullptr, "idVendor", "0547", "idProduct", "1002",
                                              nullptr, "DEVTYPE", "usb_device", "ID_VENDOR_ID", "0547",
                                              "ID_MODEL_ID", "1002", nullptr);
    const std::string sysfs = path;
    g_free(path);
    vxtest::LogCapture log;
    ko::TUsbDevices* list = ko::TUsbDevices::instance();
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->count(), 1);  // listed: presence is judged by enumeration
    const std::string listed = list->getPath(0);

    verdilux::SEARCH_DEVICE search;
    EXPECT_FALSE(verdilux::TUsbcam::detect(search));
    EXPECT_EQ(search.device, nullptr);
    EXPECT_EQ(log.count("TUsbcam", "detect -> the controller " + listed + " does not open", ko::LOG_WARN), 1)
        << ::testing::PrintToString(log.texts());

    // the device manager goes on to the simulated camera's slot
    {
        verdilux::TDeviceManager manager;
        verdilux::TDevice* camera = manager.find("verdilux");
        ASSERT_NE(camera, nullptr);
        EXPECT_EQ(dynamic_cast<verdilux::TUsbcam*>(camera), nullptr);
        EXPECT_NE(dynamic_cast<verdilux::TStandInCamera*>(camera), nullptr);
        manager.closeAll();
    }
    EXPECT_EQ(list->count(), 1);  // still listed
}

}  // namespace
