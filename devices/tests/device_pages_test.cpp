// The device set-up's mode pages without their forms: the serial ports they
// offer (socat pseudo-terminals under device names), the page each mode
// needs and where its texts go, and the filter-name grid.
#include "devices/device_pages.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "config/registry.h"
#include "config/typed_vars.h"
#include "devices/serial_ports.h"
#include "devices/tests/device_env.h"
#include "devices/tests/pty_links.h"

using namespace verdilux;

namespace device_pages_tests {

// Modes for every page: an Olympus filter beside an Axio microscope, an Axio
// alone, a Zeiss microscope, nothing, the own filter wheel.
const char* const PAGE_MODES = R"(<?xml version="1.0" encoding="utf-8"?>
<DEVICES>
  <DEVICE name="Olympus on Axio" id="301">
    <Filter type="olympus" value="Red,Green,Blue"/>
    <Axio type="axio_imager"/>
  </DEVICE>
  <DEVICE name="Axio" id="302"><Axio/></DEVICE>
  <DEVICE name="Zeiss" id="303"><Axio type="zeiss_imager"/></DEVICE>
  <DEVICE name="Plain" id="304"/>
  <DEVICE name="Wheel" id="305"><Filter value="UV,,Far red"/></DEVICE>
</DEVICES>
)";

// The events a variable raised, with what each carried.
struct EventLog {
    // Keeps the data as a bare pointer: the tests compare it by address with the variable they
    // expect and do not read through it.
    void on(uint8_t event, void* data) { seen.emplace_back(event, data); }
    std::vector<std::pair<int, void*>> seen;
};

class DevicePages : public vxtest::ProgramEnv {
protected:
    void SetUp() override {
        ProgramEnv::SetUp();
        vxtest::writeText(dir / "modes.xml", PAGE_MODES);
        camera = new vxtest::TestCamera(dir / "modes.xml", dir / "settings");
        // The counted reference keeps the camera alive for the whole test; the raw pointer beside
        // it is for calling the test camera's own methods.
        hold = camera;
        camera->open(root());
    }
    void TearDown() override {
        // Closed while hold still keeps the object, since camera dangles once that reference was
        // the last one. The environment goes after the camera, because the camera was opened below
        // its root.
        camera->close();
        hold = nullptr;
        ProgramEnv::TearDown();
    }
    // The index counts the entries of PAGE_MODES from 0 in file order, so mode(0) is id 301 and
    // mode(4) is id 305. An index without a mode fails the test here, and the caller goes on with
    // an empty info.
    TDeviceInfo mode(int index) {
        TDeviceInfo info;
        EXPECT_TRUE(camera->getMode(index, info));
        return info;
    }
    vxtest::TestCamera* camera = nullptr;
    ko::iptr<vxtest::TestCamera> hold;
};

TEST_F(DevicePages, TheSystemsPortsComeByKindAndNumberThenTheMappedComNames) {
    const std::string dev = dir / "dev", sys = dir / "sys";
    std::filesystem::create_directories(dev);
    // the serial driver's empty "ttyS" slots say type 0
    vxtest::writeText(sys + "/ttyS1/type", "0\n");
    vxtest::writeText(sys + "/ttyS0/type", "4\n");
    vxtest::PtyLinks ptys;
    ptys.pair(dev + "/ttyS0", dev + "/ttyS1");
    ptys.pair(dev + "/ttyUSB10", dev + "/ttyUSB2");
    ptys.pair(dev + "/ttyACM0", dir / "elsewhere");
    ptys.pair(dev + "/ttyUSB", dev + "/ttyS2x");  // no number: not a port
    vxtest::writeText(dev + "/ttyUSB3", "");       // not a device
    TRegIniFile().WriteString("Ports", "12", "/dev/ttyUSB7");
    TRegIniFile().WriteString("Ports", "3", dev + "/ttyACM0");
    TRegIniFile().WriteString("Ports", "5", "");    // maps nothing
    TRegIniFile().WriteString("Ports", "07", "x");  // the serial layer never asks for "07"

    // The kinds come as ttyS, ttyUSB, ttyACM, and within a kind the number decides: 2 stands
    // before 10, where sorting by text would turn them round. ttyS1 exists as a terminal but drops
    // out for its type 0. A mapped name is offered whatever it points to: COM3 although its target
    // ttyACM0 is listed as well, COM12 although this dev directory has no ttyUSB7.
    const std::vector<std::string> expected = {dev + "/ttyS0", dev + "/ttyUSB2", dev + "/ttyUSB10",
                                               dev + "/ttyACM0", "COM3", "COM12"};
    EXPECT_EQ(TPortSource(dev, sys).ports(), expected);
    EXPECT_EQ(settingsPortNames(), (std::vector<std::string>{"COM3", "COM12"}));

    // the forms take the installed list
    setSerialPorts([&] { return TPortSource(dev, sys).ports(); });
    EXPECT_EQ(serialPorts(), expected);
    // The installed function refers to this test's local dev and sys, so it has to be taken out
    // before they go.
    setSerialPorts(nullptr);
    // With the mapped names gone, what is left to check is that a missing device directory gives
    // an empty list and no error.
    TRegIniFile().EraseSection("Ports");
    EXPECT_EQ(TPortSource(dir / "none", sys).ports(), std::vector<std::string>{});
}

TEST_F(DevicePages, EachModeGetsItsPageAndSetStoresWhereItsEquipmentReads) {
    EXPECT_EQ(portPage(mode(0)), PORTS_OLYMPUS);  // the filter unit before the microscope
    EXPECT_EQ(portPage(mode(1)), PORTS_AXIO);
    EXPECT_EQ(portPage(mode(2)), PORTS_ZEISS);
    EXPECT_EQ(portPage(mode(3)), PORTS_NONE);
    EXPECT_EQ(portPage(mode(4)), PORTS_NONE);

    // The texts go by position: the first to the page's own equipment, the last to the router's
    // port, which the three pages share.
    storePagePorts(PORTS_OLYMPUS, {"/dev/ttyUSB0", "COM3"});
    EXPECT_EQ(ko::getStringValue("cfg.olympus.port"), "/dev/ttyUSB0");
    EXPECT_EQ(ko::getStringValue("cfg.ovu-router.port"), "COM3");
    EXPECT_EQ(pagePorts(PORTS_OLYMPUS), (std::vector<std::string>{"/dev/ttyUSB0", "COM3"}));

    storePagePorts(PORTS_AXIO, {"/dev/ttyS0", ""});
    EXPECT_EQ(GetConfig()->axio.port.value, "/dev/ttyS0");
    // The empty text is stored too: it replaces the "COM3" that the Olympus page left in the
    // shared router port.
    EXPECT_EQ(ko::getStringValue("cfg.ovu-router.port"), "");
    EXPECT_EQ(pagePorts(PORTS_AXIO), (std::vector<std::string>{"/dev/ttyS0", ""}));

    storePagePorts(PORTS_ZEISS, {"a", "b", "c"});
    const TZeissCfg& zeiss = GetConfig()->zeiss;
    // Joining the three values shows in one comparison that each text reached its own place and
    // that none were swapped.
    EXPECT_EQ(zeiss.mcx.value + zeiss.axn.value + zeiss.drv.value, "abc");
    // The third text is stored twice, as the Zeiss drv port and as the router's.
    EXPECT_EQ(ko::getStringValue("cfg.ovu-router.port"), "c");
    EXPECT_EQ(pagePorts(PORTS_ZEISS), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_TRUE(pagePorts(PORTS_NONE).empty());
}

TEST_F(DevicePages, FilterNamesGoToTheCurrentModeAndTheFilterVariable) {
    std::string names;
    EXPECT_TRUE(filterPage(mode(0), names));
    EXPECT_EQ(names, "Red,Green,Blue");
    EXPECT_FALSE(filterPage(mode(1), names));
    EXPECT_TRUE(filterPage(mode(4), names));
    EXPECT_EQ(names, "UV,,Far red");

    EventLog events;
    ko::TListVar& filter = camera->getVars().filter;
    // The same closure is needed again to unsubscribe, which has to happen while events still
    // exists.
    const ko::TVarChange watch(&events, &EventLog::on);
    filter.subscribe(watch);
    camera->setMode(0);
    storeFilterNames(camera, "Red,Yellow,Blue");
    filter.unsubscribe(watch);
    // Subscribed before setMode, so this one entry covers both calls: choosing the mode and
    // storing the names raise a single range event between them, and it carries the variable's own
    // address.
    EXPECT_EQ(events.seen, (std::vector<std::pair<int, void*>>{{ko::VAR_RANGE, &filter}}));
    ASSERT_EQ(filter.itemCount(), 3);
    EXPECT_EQ(filter.getItem(1), "Yellow");
    // Asked afresh from the camera, so the new names are in the mode itself as well as in the
    // variable.
    EXPECT_TRUE(filterPage(mode(0), names));
    EXPECT_EQ(names, "Red,Yellow,Blue");
    storeFilterNames(nullptr, "x");  // no camera: nothing
}

TEST(FilterNames, SetNamesFillsRowsUpToTheFirstEmptyFieldAndOnlyGrows) {
    // before is set first and text over it. An empty field ends the filling, so "Red,,Blue" gives
    // one row, while rows beyond the new text stay: "Red,Green" over "A,B,C,D" leaves C and D. An
    // empty text still leaves one empty row.
    const struct {
        const char* before;
        const char* text;
        std::vector<std::string> rows;
    } cases[] = {
        {"", "Red,Green,Blue", {"Red", "Green", "Blue"}},
        {"", "", {""}},
        {"", "Red,,Blue", {"Red"}},
        {"", ",Red", {""}},
        {"", "Red,Green,", {"Red", "Green"}},
        {"A,B,C,D", "Red,Green", {"Red", "Green", "C", "D"}},
    };
    for (const auto& c : cases) {
        TFilterNames grid;
        grid.setNames(c.before);
        grid.setNames(c.text);
        EXPECT_EQ(grid.rows(), c.rows) << c.text;
    }
    TFilterNames grid;
    grid.setNames("Red,Green,Blue");
    std::string message;
    EXPECT_TRUE(grid.setCell(1, "Yellow", message));
    EXPECT_EQ(grid.joined(), "Red,Yellow,Blue");
    // a name with "," would come back as two names
    EXPECT_FALSE(grid.setCell(2, "Blue,Green", message));
    EXPECT_NE(message.find("\",\""), std::string::npos) << message;
    EXPECT_EQ(grid.joined(), "Red,Yellow,Blue");
    // Three names make rows 0 to 2. Editing a cell does not add a row, so row 3 is refused.
    EXPECT_FALSE(grid.setCell(3, "x", message));
    // A single cell may be emptied even in the middle; whether the result can be stored is judged
    // later, for the grid as a whole.
    EXPECT_TRUE(grid.setCell(1, "", message));
    EXPECT_EQ(grid.joined(), "Red,,Blue");
    EXPECT_EQ(TFilterNames().joined(), "");
}

TEST(FilterNames, AGapBeforeANameIsNotStorableEmptyNamesAtTheEndAre) {
    const struct {
        std::vector<std::string> rows;
        bool storable;
    } cases[] = {
        {{"Red", "Green", "Blue"}, true},
        {{"Red", "", "Blue"}, false},  // would read back as "Red" alone
        {{"", "Green", "Blue"}, false},
        {{"Red", "", "", "Blue"}, false},
        {{"Red", "Green", ""}, true},
        {{"Red", "", ""}, true},
        {{"", "", ""}, true},
        {{""}, true},
    };
    for (const auto& c : cases) {
        // as many rows as the case has, then each cell edited
        TFilterNames grid;
        // The gaps can't come in through setNames, which stops at the first empty field. Filler
        // names make the rows, and setCell then puts the empty ones in: three rows start as
        // "x,x,x".
        std::string text = "x";
        for (size_t i = 1; i < c.rows.size(); ++i) text += ",x";
        grid.setNames(text);
        ASSERT_EQ(grid.rows().size(), c.rows.size());
        std::string message;
        for (size_t i = 0; i < c.rows.size(); ++i) ASSERT_TRUE(grid.setCell(i, c.rows[i], message));
        message.clear();
        EXPECT_EQ(grid.storable(message), c.storable) << grid.joined();
        EXPECT_EQ(message.empty(), c.storable) << message;
        if (!c.storable) {
            EXPECT_NE(message.find("no gap"), std::string::npos) << message;
            continue;
        }
        // what is stored reads back as every name, the empty ones at the end
        // left off
        std::vector<std::string> names = c.rows;
        while (names.size() > 1 && names.back().empty()) names.pop_back();
        // {"Red", "", ""} joins to "Red,,", and reading stops after "Red". Three empty names come
        // back as one empty row, which is why the loop above leaves at least one name.
        TFilterNames again;
        again.setNames(grid.joined());
        EXPECT_EQ(again.rows(), names) << grid.joined();
    }
}

TEST(PortChoice, ListsChooseByTextAndSetNeedsTheFirstList) {
    TPortChoice ports(3, {"/dev/ttyS0", "/dev/ttyUSB0", "COM3"});
    std::vector<std::string> texts;
    EXPECT_FALSE(ports.choice(texts));
    // Each text is looked up in the offered ports: "COM3" is at index 2 and "/dev/ttyS0" at 0. The
    // second list finds no match and stays without a choice, which comes back as an empty text.
    ports.setPorts({"COM3", "/dev/gone", "/dev/ttyS0"});
    EXPECT_EQ(ports.selected(0), 2);
    EXPECT_EQ(ports.selected(1), -1);  // a port the system no longer offers
    ASSERT_TRUE(ports.choice(texts));
    EXPECT_EQ(texts, (std::vector<std::string>{"COM3", "", "/dev/ttyS0"}));
    // The third list still has its choice, but without one in the first there is nothing to set.
    ports.select(0, -1);
    EXPECT_FALSE(ports.choice(texts));
    ports.select(0, 7);  // beyond the list: none
    EXPECT_EQ(ports.selected(0), -1);
    TPortChoice empty(2, {});
    // An empty text matches no entry when no ports are offered, so the first list stays without a
    // choice.
    empty.setPorts({"", ""});
    EXPECT_FALSE(empty.choice(texts));
}

}  // namespace device_pages_tests
