// The USB device list over the real libudev, with devices that come and go
// in a umockdev test bed. Runs under umockdev-wrapper, which redirects the
// process's view of sysfs and of the udev monitor to the test bed.
#include <gtest/gtest.h>
#include <umockdev.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "base/sync.h"
#include "base/tests/test_util.h"
#include "devices/device_list.h"

namespace {

struct Recorder {
    std::vector<std::string> events;
    void onChange(ko::TBase*, int kind, const std::string& path) {
        events.push_back((kind == 1 ? "+" : "-") + path.substr(path.rfind('/') + 1));
    }
};

class HotPlug : public ::testing::Test {
protected:
    void SetUp() override {
        ko::initSync();
        bed = umockdev_testbed_new();
        const char* preload = std::getenv("LD_PRELOAD");
        ASSERT_TRUE(preload && std::string(preload).find("libumockdev-preload") != std::string::npos)
            << "run under umockdev-wrapper";
    }
    void TearDown() override {
        if (bed) g_object_unref(bed);
        ko::doneSync();
    }
    // A USB device of the vendor and product; returns its sysfs path.
    std::string add(const char* name, const char* vendor, const char* product) {
        gchar* path = umockdev_testbed_add_device(bed, "usb", name, nullptr, "idVendor", vendor, "idProduct", product,
                                                  nullptr, "DEVTYPE", "usb_device", "ID_VENDOR_ID", vendor,
                                                  "ID_MODEL_ID", product, nullptr);
        std::string p = path;
        g_free(path);
        return p;
    }
    void remove(const std::string& path) {
        umockdev_testbed_uevent(bed, path.c_str(), "remove");
        umockdev_testbed_remove_device(bed, path.c_str());
    }
    // Serves the list's hand-overs until `n` events arrived (at most 5 s).
    void serveUntil(Recorder& r, size_t n) {
        for (int i = 0; i < 100 && r.events.size() < n; ++i) ko::pumpSyncRequests(50);
    }

    UMockdevTestbed* bed = nullptr;
};

TEST_F(HotPlug, DevicesOfTheWatchedIdComingAndGoingAreAnnounced) {
    vxtest::LogCapture log;
    const std::string first = add("cam1", "0547", "1002");
    add("other", "1234", "5678");
    ko::TDeviceList list;
    Recorder rec;
    list.listeners.push_back(ko::TDeviceList::TConnectChange(&rec, &Recorder::onChange));
    list.registerNotification(std::make_unique<ko::TUdevEnumerator>(0x0547, 0x1002));
    list.refresh(0);
    EXPECT_EQ(rec.events, std::vector<std::string>{"+cam1"});
    EXPECT_EQ(list.count(), 1);

    const std::string second = add("cam2", "0547", "1002");
    umockdev_testbed_uevent(bed, second.c_str(), "add");
    serveUntil(rec, 2);
    EXPECT_EQ(rec.events, (std::vector<std::string>{"+cam1", "+cam2"}));

    // one removed and another added before the list looks: removal first
    remove(first);
    const std::string third = add("cam3", "0547", "1002");
    umockdev_testbed_uevent(bed, third.c_str(), "add");
    serveUntil(rec, 4);
    ASSERT_GE(rec.events.size(), 4u);
    EXPECT_EQ(rec.events[2], "-cam1");
    EXPECT_EQ(rec.events[3], "+cam3");
    EXPECT_EQ(list.count(), 2);
    EXPECT_GE(log.count("TDeviceList", "Connect by hook"), 3);
    EXPECT_EQ(log.count("TDeviceList", "Disconnect by hook"), 1);
    for (int i = 0; i < 5; ++i) ko::pumpSyncRequests(20);  // late notices change nothing
    EXPECT_EQ(rec.events.size(), 4u);
}

}  // namespace
