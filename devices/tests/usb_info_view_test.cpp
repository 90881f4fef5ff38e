// What the "Device Information" window shows, on the controller simulator:
// the identity and status rows, codes outside the eight texts, blocks shorter
// than 32 bytes, the tick that skips while another thread holds the
// controller, and the list following a simulator that is killed and comes
// back.
#include "devices/own/usb_info_view.h"

#include <gtest/gtest.h>

#include <thread>

#include "device_env.h"
#include "usb_sim_fixture.h"

namespace {

// Puts a simulator, a device list that searches its folder and the view on that list together.
// Tests call start() with the simulator's options and then watchDeviceList() to fill the rows.
class UsbInfoView : public vxtest::DeviceEnv {
protected:
    void SetUp() override {
        DeviceEnv::SetUp();
        simFolder = dir / "usb";
        ko::makeDirs(simFolder, 0700);
    }
    void TearDown() override {
        // The view was given a plain pointer to the list, so it goes first, then the list, and the
        // simulator last.
        view.reset();
        list.reset();
        sim.reset();
        DeviceEnv::TearDown();
    }
    void start(std::vector<std::string> options) {
        // The simulator must be up before the list is made, so that it is found at the first
        // search.
        sim = std::make_unique<vxtest::UsbSim>(simFolder, std::move(options));
        list = std::make_unique<ko::TUsbDevices>(std::make_unique<ko::TUsbSimEnumerator>(simFolder));
        view = std::make_unique<ko::TUsbInfoView>();
        view->setDeviceList(list.get());
        view->onChanged = [this] { ++changes; };
    }
    std::vector<std::string> values() const {
        std::vector<std::string> v;
        for (int r = 0; r < ko::TUsbInfoView::ROWS; ++r) v.push_back(view->value(r));
        return v;
    }
    // Pumps main-thread calls until the condition holds, up to 10 s.
    template <class F>
    static bool pumpUntil(F done) {
        // The limit keeps a condition that never comes true from hanging the test; the caller then
        // gets false and fails.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!done() && std::chrono::steady_clock::now() < end) ko::pumpSyncRequests(10);
        return done();
    }

    std::string simFolder;
    std::unique_ptr<vxtest::UsbSim> sim;
    std::unique_ptr<ko::TUsbDevices> list;
    std::unique_ptr<ko::TUsbInfoView> view;
    int changes = 0;
};

}  // namespace

TEST(UsbInfoRows, StatusCodesAreSignedAndTheUnknownOnesSayTheirNumber) {
    struct Case {
        uint8_t byte;
        const char* text;
    } cases[] = {{0, "No Error"},        {1, "Unknown Error"}, {3, "Prog Error"},     {7, "Out Of Memrmory"},
                 {8, "Unknown (8)"},     {9, "Unknown (9)"},   {127, "Unknown (127)"}, {0x80, "Unknown (-128)"},
                 {0xFF, "Unknown (-1)"}};
    // The status byte is read as signed: 0x80 gives -128 and 0xFF gives -1. Codes outside 0 to 7
    // show their number.
    for (const Case& c : cases) EXPECT_EQ(ko::TUsbInfoView::statusText(int8_t(c.byte)), c.text) << int(c.byte);
}

TEST(UsbInfoRows, AShortBlockFillsOnlyTheRowsItWhollyHolds) {
    uint8_t block[32];
    // The letters serve as filler that can be recognised: byte 4 is 'E' and byte 28 is 'C', which
    // is where "EFGH" and "CDEF" below come from.
    for (int i = 0; i < 32; ++i) block[i] = uint8_t('A' + i % 26);
    block[0] = 1, block[1] = 5, block[2] = 0, block[3] = 51;
    block[20] = 2, block[21] = 0x20, block[22] = 0x13, block[23] = 0x86;
    // Stored low byte first, these four bytes read as 0x01414093.
    block[24] = 0x93, block[25] = 0x40, block[26] = 0x41, block[27] = 0x01;
    block[8] = 0;  // the name ends at its first zero byte
    // the size a row needs: rows 0..6
    const int needs[7] = {20, 4, 32, 28, 22, 24, 21};
    const char* full[7] = {"EFGH", "1.5.0.51", "CDEF", "0x01414093", "0x20", "0x86 0x13", "2"};
    // The sizes lie on both sides of each limit, such as 19 and 20 for the name.
    for (int size : {0, 3, 4, 19, 20, 21, 22, 23, 24, 27, 28, 31, 32}) {
        // New strings for each size, so that a row filled by an earlier size cannot pass for one
        // of this size.
        std::string values[ko::TUsbInfoView::ROWS];
        ko::TUsbInfoView::infoRows(block, size, values);
        for (int r = 0; r < 7; ++r) EXPECT_EQ(values[r], size >= needs[r] ? full[r] : "") << size << " row " << r;
        for (int r = 7; r < ko::TUsbInfoView::ROWS; ++r) EXPECT_EQ(values[r], "");
    }
}

TEST(UsbInfoRows, FlagsByTheirBits) {
    // 0x45 sets bits 0, 2 and 6. The two low ones make rows 9 and 11 true, and bit 6 is the 1 in
    // row 14.
    const uint8_t status[2] = {0, 0x45};
    std::string v[ko::TUsbInfoView::ROWS];
    ko::TUsbInfoView::statusRows(status, v);
    EXPECT_EQ(std::vector<std::string>(v + 7, v + 15),
              (std::vector<std::string>{"No Error", "False", "True", "False", "True", "False", "False", "1"}));
    const uint8_t all[2] = {2, 0x3F};
    // The same array is used again, so the call must also overwrite rows set before: row 14 goes
    // from 1 back to 0.
    ko::TUsbInfoView::statusRows(all, v);
    EXPECT_EQ(std::vector<std::string>(v + 7, v + 15),
              (std::vector<std::string>{"Invalid Command", "True", "True", "True", "True", "True", "True", "0"}));
}

TEST_F(UsbInfoView, TheControllersRowsOnTheSimulator) {
    start({"--firmware", "1.5.0.51", "--status", "0,0x45"});
    view->watchDeviceList();
    ASSERT_EQ(view->paths(), std::vector<std::string>{sim->path()});
    EXPECT_EQ(view->selectedIndex(), 0);
    ASSERT_NE(view->selectedDevice(), nullptr);
    EXPECT_EQ(view->label(0), "Device");
    EXPECT_EQ(view->label(14), "Bank Switch");
    // The name keeps the blanks that pad it to its 16 bytes.
    EXPECT_EQ(values(), (std::vector<std::string>{"VX-USB CCD      ", "1.5.0.51", "VX01", "0x01414093", "0x20",
                                                  "0x86 0x13", "2", "No Error", "False", "True", "False", "True",
                                                  "False", "False", "1"}));
    EXPECT_TRUE(view->timerRunning());
    EXPECT_TRUE(view->tick());
    EXPECT_EQ(view->value(14), "1");
    EXPECT_GT(changes, 0);
    view->closeQuery();
    EXPECT_FALSE(view->timerRunning());
    // After closeQuery() a tick called by hand does nothing either, not just the timer.
    EXPECT_FALSE(view->tick());
}

TEST_F(UsbInfoView, StatusNineAndATwentyByteBlock) {
    // Twenty bytes hold the version and the name only, so rows 2 to 6 stay empty. The status rows
    // do not depend on the block and are filled all the same.
    start({"--status", "9,0", "--info-size", "20"});
    view->watchDeviceList();
    EXPECT_EQ(values(), (std::vector<std::string>{"VX-USB CCD      ", "1.5.0.52", "", "", "", "", "", "Unknown (9)",
                                                  "False", "False", "False", "False", "False", "False", "0"}));
}

TEST_F(UsbInfoView, AnEmptyBlockAndANegativeCode) {
    start({"--status", "-1,0x20", "--info-size", "0"});
    view->watchDeviceList();
    EXPECT_EQ(view->value(1), "");
    EXPECT_EQ(view->value(7), "Unknown (-1)");
    // 0x20 is bit 5, which belongs to row 8.
    EXPECT_EQ(view->value(8), "True");
}

TEST_F(UsbInfoView, NoControllerNoRowsAndNoTimer) {
    list = std::make_unique<ko::TUsbDevices>(std::make_unique<ko::TUsbSimEnumerator>(simFolder));
    ko::TUsbInfoView empty;
    empty.setDeviceList(list.get());
    empty.watchDeviceList();
    EXPECT_TRUE(empty.paths().empty());
    for (int r = 0; r < ko::TUsbInfoView::ROWS; ++r) EXPECT_EQ(empty.value(r), "");
    EXPECT_FALSE(empty.timerRunning());
    EXPECT_FALSE(empty.tick());
    // An index beyond the list is accepted and leaves nothing selected.
    empty.selectPath(3);  // no such path
    EXPECT_EQ(empty.selectedDevice(), nullptr);
}

TEST_F(UsbInfoView, TheTickSkipsWhileAnotherThreadHoldsTheController) {
    start({"--status", "0,0x40"});
    view->watchDeviceList();
    ASSERT_TRUE(view->timerRunning());
    auto* controller = dynamic_cast<ko::TUsbCamera*>(view->selectedDevice());
    ASSERT_NE(controller, nullptr);
    // The first event says that the thread has the lock, so the tick cannot come too early; the
    // second keeps the lock until the tick has returned.
    ko::TEvent held, release;
    std::thread job([&] {
        types::locker hold(controller);
        held.set();
        ko::waitFor(release.handle(), -1);
    });
    ASSERT_EQ(ko::waitFor(held.handle(), 10000), 1);
    const int before = sim->count("getStatus");
    EXPECT_FALSE(view->tick());  // returns at once, nothing sent
    EXPECT_EQ(view->skippedTicks(), 1);
    release.set();
    job.join();
    EXPECT_EQ(sim->count("getStatus"), before);
    // With the lock free again the tick reads the status, and bit 6 of 0x40 shows as 1 in row 14.
    EXPECT_TRUE(view->tick());
    EXPECT_EQ(view->value(14), "1");
}

TEST_F(UsbInfoView, AKilledSimulatorLeavesTheListAndARestartedOneComesBack) {
    start({});
    view->watchDeviceList();
    ASSERT_EQ(view->paths().size(), 1u);
    ASSERT_TRUE(view->timerRunning());
    // A plain pointer that adds no reference. Reading its count after the removal relies on a
    // holder other than the view.
    ko::TUsbDevice* first = view->selectedDevice();
    const int32_t refs = first->refCount();
    sim->kill();
    ASSERT_TRUE(pumpUntil([&] { return view->paths().empty(); }));
    EXPECT_FALSE(view->timerRunning());
    EXPECT_EQ(view->selectedDevice(), nullptr);
    EXPECT_EQ(first->refCount(), refs - 1);  // the view let go of it
    for (int r = 0; r < ko::TUsbInfoView::ROWS; ++r) EXPECT_EQ(view->value(r), "") << r;
    // Only the values are cleared; the labels stay.
    EXPECT_EQ(view->label(9), "Event Loaded");
    sim->start();
    ASSERT_TRUE(pumpUntil([&] { return view->paths().size() == 1; }));
    // The restarted simulator has the same folder and name, hence the same path, and the view
    // selects it and reads its rows without being asked.
    EXPECT_EQ(view->paths()[0], sim->path());
    EXPECT_TRUE(view->timerRunning());
    EXPECT_EQ(view->value(1), "1.5.0.52");
    view->closeQuery();
    // no longer told
    sim->kill();
    // Waits for the list itself to drop the controller, so the path still in the view shows that
    // it no longer follows the list.
    ASSERT_TRUE(pumpUntil([&] { return list->count() == 0; }));
    EXPECT_EQ(view->paths().size(), 1u);
}
