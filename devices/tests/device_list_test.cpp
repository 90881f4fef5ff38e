/*
 * Drives a device list through refreshes against a fake source and reads its behaviour from the
 * events the listeners record. The fixture hands the source pointers to its own path list and
 * failure flag, so a test changes what the next refresh finds by setting those two. A refresh
 * compares the paths found with the ones kept and reports the difference as "+path" or "-path".
 */
#include "devices/device_list.h"

#include <gtest/gtest.h>

#include "base/tests/test_util.h"

namespace {

// Paths as the test sets them; a query may be made to fail.
class FakeSource : public ko::TDeviceEnumerator {
public:
    explicit FakeSource(std::vector<std::string>* present, bool* fail) : present(present), fail(fail) {}
    bool enumerate(std::vector<std::string>& paths) override {
        // A failed query hands back no paths along with the false, so a list that went by the
        // paths alone would report "-a" for a device that is still there.
        paths = *fail ? std::vector<std::string>{} : *present;
        return !*fail;
    }
    std::vector<std::string>* present;
    bool* fail;
};

struct Recorder {
    std::vector<std::string> events;
    bool throwing = false;
    void onChange(ko::TBase*, int kind, const std::string& path) {
        // Noted before the throw, so a failing listener still shows that the event reached it.
        events.push_back((kind == 1 ? "+" : "-") + path);
        if (throwing) throw Exception("listener failed");
    }
};

class DeviceList : public ::testing::Test {
protected:
    void SetUp() override {
        list.registerNotification(std::make_unique<FakeSource>(&present, &fail));
        list.listeners.push_back(ko::TDeviceList::TConnectChange(&rec, &Recorder::onChange));
    }
    std::vector<std::string> present;
    bool fail = false;
    ko::TDeviceList list;
    Recorder rec;
};

TEST_F(DeviceList, StartAnnouncesEveryDeviceThenOnlyTheChanges) {
    present = {"a", "b"};
    list.refresh(0);
    EXPECT_EQ(rec.events, (std::vector<std::string>{"+a", "+b"}));
    EXPECT_EQ(list.count(), 2);
    rec.events.clear();
    // two gone at once, one new: removals first, in list order
    present = {"c"};
    list.refresh(2);
    EXPECT_EQ(rec.events, (std::vector<std::string>{"-a", "-b", "+c"}));
    EXPECT_EQ(list.count(), 1);
    EXPECT_EQ(list.getPath(0), "c");
    rec.events.clear();
    list.refresh(1);  // nothing changed: nothing said
    EXPECT_TRUE(rec.events.empty());
}

TEST_F(DeviceList, AFailedQueryKeepsTheList) {
    present = {"a"};
    list.refresh(0);
    rec.events.clear();
    fail = true;
    list.refresh(2);
    EXPECT_TRUE(rec.events.empty());
    EXPECT_EQ(list.count(), 1);
}

TEST_F(DeviceList, AThrowingListenerEndsTheEventButThePathIsKept) {
    vxtest::LogCapture log;
    Recorder later;
    list.listeners.push_back(ko::TDeviceList::TConnectChange(&later, &Recorder::onChange));
    rec.throwing = true;
    present = {"a"};
    list.refresh(0);
    // later stands behind rec among the listeners, so rec's exception keeps the event from it.
    EXPECT_EQ(rec.events.size(), 1u);
    EXPECT_TRUE(later.events.empty());
    EXPECT_EQ(list.count(), 1);
    EXPECT_EQ(log.count("TDeviceList", "raiseEvent ->exception", ko::LOG_ERROR), 1);
}

TEST_F(DeviceList, IndexesOutsideTheListAreRefused) {
    EXPECT_NE(vxtest::errorOf([&] { list.getPath(0); }), "no error");
    ko::TDeviceList empty;
    std::vector<std::string> found{"x"};
    // The old "x" has to go even though no source is registered.
    empty.findDevices(found);
    EXPECT_TRUE(found.empty());
}

}  // namespace
