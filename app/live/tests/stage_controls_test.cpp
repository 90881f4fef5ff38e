// The stage panels on a variable tree of their own: the position files byte
// for byte, Store and Move on the three stages, the move order on the timer,
// the units, the joystick mapping, track bars and knobs, the door window and
// the bindings through the page's binder.
#include "app/live/stage_controls.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>

#include <fstream>
#include <sstream>

#include "base/main_timer.h"
#include "base/storage/safe_file.h"
#include "base/stop_event.h"
#include "base/tests/test_util.h"
#include "config/tconfig.h"
#include "devices/tests/device_env.h"

using verdilux::TStageControls;

namespace {

std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeAll(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// The list runs from item0 to the first item that is missing or has an empty name or value; items
// after that gap are dropped. The section name is matched without regard to case or surrounding
// blanks, and quotes around a value are removed.
TEST(PositionsFile, ReadingTheProfileText) {
    using verdilux::TPositionList;
    // Numbers are read from their leading characters: 3x gives 3 and +4 gives 4, while a blank
    // before the digits or a missing field gives 0. Commas split the value blindly, so a,b,1,2 is
    // the name a with 0, 1, 2. Values beyond 32 bits stop at the limit: 99999999999 becomes
    // 2147483647. A blank before the first comma stays part of the name.
    struct Case {
        const char* what;
        std::string text;
        TPositionList expected;
    } cases[] = {
        {"CR LF", "[position]\r\nitem0=HOME,0,0,0\r\nitem1=A,-5,7,9\r\n", {{"HOME", {0, 0, 0}}, {"A", {-5, 7, 9}}}},
        {"LF and blanks", "[ Position ]\nitem0 = B ,3x, 5,+4,\n", {{"B ", {3, 0, 4}}}},
        {"no item0", "[position]\nitem1=A,1,2,3\n", {}},
        {"an empty name ends the list", "[position]\nitem0=A,1,2,3\nitem1=,4,5,6\nitem2=C,7,8,9\n",
         {{"A", {1, 2, 3}}}},
        {"an empty value ends it", "[position]\nitem0=\nitem1=C,7,8,9\n", {}},
        {"a comma in a name", "[position]\nitem0=a,b,1,2\n", {{"a", {0, 1, 2}}}},
        {"missing and bad fields", "[position]\nitem0=N\nitem1=M,x,,-\n", {{"N", {}}, {"M", {}}}},
        {"numbers past 32 bits", "[position]\nitem0=F,99999999999,-99999999999,2147483647\n",
         {{"F", {2147483647, -2147483647 - 1, 2147483647}}}},
        {"other sections first", "[other]\nitem0=X,1,1,1\n[position]\nitem0=Y,2,2,2\n[more]\nitem1=Z,3,3,3\n",
         {{"Y", {2, 2, 2}}}},
        {"quoted value", "[position]\nitem0=\"Q,1,2,3\"\n", {{"Q", {1, 2, 3}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(verdilux::parsePositions(c.text), c.expected);
    }
}

TEST(PositionsFile, WritingKeepsOtherSectionsAndTheProfileBytes) {
    const verdilux::TPositionList home = {{"HOME", {0, 0, 0}}};
    EXPECT_EQ(verdilux::replacePositions("", home), "[position]\r\nitem0=HOME,0,0,0\r\n");
    // The old section is cut out and the new one goes to the end, so [keep] comes to stand ahead
    // of it with its own lines as they were.
    EXPECT_EQ(verdilux::replacePositions("[position]\r\nitem0=A,1,1,1\r\nitem1=B,2,2,2\r\n[keep]\r\na=1\r\n",
                                         {{"C", {-1, 2, -3}}, {"D", {4, 5, 6}}}),
              "[keep]\r\na=1\r\n[position]\r\nitem0=C,-1,2,-3\r\nitem1=D,4,5,6\r\n");
    // An empty list writes no section. The unfinished last line still gets its CR LF, and a file
    // that held nothing but positions becomes empty.
    EXPECT_EQ(verdilux::replacePositions("[keep]\na=1", {}), "[keep]\na=1\r\n");
    EXPECT_EQ(verdilux::replacePositions("[position]\r\nitem0=A,1,1,1\r\n", {}), "");
    EXPECT_EQ(verdilux::formatPosition({-2147483647 - 1, 0, 2147483647}), "-2147483648,0,2147483647");
    // a written list reads back as it was
    const verdilux::TPositionList list = {{"one", {1, 2, 3}}, {"two words", {-4, -5, -6}}};
    EXPECT_EQ(verdilux::parsePositions(verdilux::replacePositions("", list)), list);
}

// A node tree with the stage variables a test adds; the position files in
// the configuration folder of a scratch home.
class StageControls : public vxtest::ProgramEnv {
protected:
    // xy hangs in the tree from the start, while axio and zeiss are enabled but unattached, so a
    // test with a microscope has to call addMicroscope.
    void SetUp() override {
        registerProgramClasses();
        ProgramEnv::SetUp();
        verdilux::GetConfig()->options.us.set(false);
        for (ko::TDynVar* n : {&xy, &axio, &zeiss}) n->setEnabled(true);
        xy.setParent(&verdilux);
        verdilux.setEnabled(true);
        verdilux.setParent(root());
        stage = std::make_unique<TStageControls>();
        // Without a joystick the timer reads no real device; a test that needs one puts in its
        // own.
        stage->joystick = nullptr;
        // Messages to the person are collected in told, so a test can check their number and text.
        stage->inform = [this](const std::string& text) { told.push_back(text); };
        // The pauses of a move run on this manual clock, so two seconds pass when the test calls
        // advance.
        ko::setTimerClock(&clock);
    }
    void TearDown() override {
        // The panels go first, while the nodes they may be bound to are still in the tree. The
        // clock is uninstalled below before the fixture, which owns it, is destroyed.
        stage.reset();
        for (ko::TDynVar* v : added) v->setParent(nullptr);
        for (ko::TDynVar* n : {&xy, &axio, &zeiss}) n->setParent(nullptr);
        verdilux.setParent(nullptr);
        verdilux::GetConfig()->options.us.set(false);
        ko::setTimerClock(nullptr);
        ProgramEnv::TearDown();
    }
    ko::TIntVar& addInt(ko::TIntVar& v, ko::TDynVar& parent, int value) {
        v.setEnabled(true);
        v.setParent(&parent);
        v.set(value);
        added.insert(added.begin(), &v);
        return v;
    }
    void addMicroscope(ko::TDynVar& node) {
        node.setParent(&verdilux);
    }
    // The variables of a test live in its body: this unbinds and detaches
    // them before they go.
    struct Detach {
        StageControls* test;
        // Declare the Detach after the variables: locals are destroyed in reverse order, so this
        // runs while they are alive. Unbinding comes before detaching, and the cleared list keeps
        // TearDown from touching pointers to variables that are gone.
        ~Detach() {
            test->stage->bindVariables(false);
            for (ko::TDynVar* v : test->added) v->setParent(nullptr);
            test->added.clear();
        }
    };
    const verdilux::TControlView& view(const std::string& name) { return stage->control(name); }
    // Index -1 with a text stands for a typed name; an index with an empty text picks the entry at
    // that place.
    void type(const std::string& list, const std::string& name) { stage->userSelect(list, -1, name); }

    // Advances the manual clock and runs what became due.
    void advance(int ms) {
        clock.advance(ms);
        EXPECT_TRUE(ko::settleTimers(10000));
        while (ko::pumpSyncRequests(0) > 0) {
        }
    }

    ko::TManualClock clock;  // outlives its installation
    ko::TDynVar verdilux{"verdilux"}, xy{"xy"}, axio{"axio"}, zeiss{"zeiss"};
    std::vector<ko::TDynVar*> added;
    std::unique_ptr<TStageControls> stage;
    std::vector<std::string> told;
};

TEST_F(StageControls, XYStoreWritesTheFileAndMoveGoesBack) {
    ko::TIntVar x("x", 0, 7600), y("y", 0, 5000);
    addInt(x, xy, 1200);
    addInt(y, xy, 300);
    Detach detach{this};
    std::remove(stage->xyFile.c_str());
    stage->loadXYPositions();
    EXPECT_EQ(view("cbPositionXY").items, std::vector<std::string>{"HOME"});
    EXPECT_FALSE(std::ifstream(stage->xyFile)) << "loading writes nothing";

    type("cbPositionXY", "HOME");
    stage->userClick("btStoreXY");  // the same name again: the XY list keeps both
    EXPECT_EQ(readAll(stage->xyFile), "[position]\r\nitem0=HOME,0,0,0\r\nitem1=HOME,1200,300,0\r\n");
    // Two entries are named HOME, so the index decides: entry 0 goes to 0, 0 and entry 1 to 1200,
    // 300. XY moves take effect within the click, with no pause to wait for.
    stage->userSelect("cbPositionXY", 0, "");
    stage->userClick("btMove");
    EXPECT_EQ(std::make_pair(x.getValue(), y.getValue()), std::make_pair(0, 0));
    stage->userSelect("cbPositionXY", 1, "");
    stage->userClick("btMove");
    EXPECT_EQ(std::make_pair(x.getValue(), y.getValue()), std::make_pair(1200, 300));

    // Delete rewrites the file; Delete All writes HOME at the axes' minima
    stage->userSelect("cbPositionXY", 0, "");
    stage->userClick("btDeleteXY");
    // The later entry moves up and is written as item0; a gap in the numbers would end the list
    // when the file is read.
    EXPECT_EQ(readAll(stage->xyFile), "[position]\r\nitem0=HOME,1200,300,0\r\n");
    // With the minimum raised to 100, the new HOME has 100 for x instead of 0.
    x.setRange(100, 7600);
    stage->userClick("btDeleteAll");
    EXPECT_EQ(readAll(stage->xyFile), "[position]\r\nitem0=HOME,100,0,0\r\n");

    // a reload of the file brings the same list
    TStageControls again;
    again.loadXYPositions();
    EXPECT_EQ(again.positions(0), stage->positions(0));
}

// A store is written through the project's durable write: its folder sync
// after the rename, which only that write does, failing is the store's
// failure. The person is told, and the log says why, once; a folder that
// is a file is told the same way.
TEST_F(StageControls, AStoreThatCannotBeSavedIsToldAndLoggedOnce) {
    ko::TIntVar x("x", 0, 7600), y("y", 0, 5000);
    addInt(x, xy, 1200);
    addInt(y, xy, 300);
    Detach detach{this};
    std::remove(stage->xyFile.c_str());
    stage->loadXYPositions();
    const std::string folder = stage->xyFile.substr(0, stage->xyFile.rfind('/'));
    writeAll(folder + "/blocked", "a file");
    // Makes the folder sync report an I/O error while this object is alive. The destructor takes
    // the hook out again, so it does not reach the second case or other tests.
    struct SyncFails {
        bool on;
        explicit SyncFails(bool fail) : on(fail) {
            if (on)
                ko::safeFileSeams().syncFolder = [](int) {
                    errno = EIO;
                    return -1;
                };
        }
        ~SyncFails() {
            if (on) ko::safeFileSeams().syncFolder = nullptr;
        }
    };
    const struct {
        const char* what;
        bool syncFails;
        std::string file;
        const char* cause;
    } cases[] = {
        {"the folder sync fails", true, stage->xyFile, "durability is unknown"},
        {"the folder is a file", false, folder + "/blocked/positions.ini", ""},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        told.clear();
        stage->xyFile = c.file;
        vxtest::LogCapture log;
        {
            SyncFails fails(c.syncFails);
            type("cbPositionXY", "P" + std::to_string(++n));
            stage->userClick("btStoreXY");
        }
        ASSERT_EQ(told.size(), 1u);
        // rfind from position 0 can match at the start alone, so this is a prefix test: the
        // message must name the file before the cause.
        EXPECT_EQ(told[0].rfind("The positions could not be saved to " + c.file + ": ", 0), 0u) << told[0];
        EXPECT_NE(told[0].find(c.cause), std::string::npos) << told[0];
        EXPECT_EQ(log.errors(), 1);
    }
    std::remove((folder + "/blocked").c_str());
}

TEST_F(StageControls, NamesThatCannotBeReadBackAreRefused) {
    stage->loadXYPositions();
    stage->loadAxioPositions();
    stage->loadZeissPositions();
    const struct {
        const char *list, *store;
    } stages[] = {{"cbPositionXY", "btStoreXY"}, {"cbAxioXYZ", "btAxioStore"}, {"ZeissComboBoxPos", "ZeissButtonStore"}};
    // Both names would be lost in the file format: an empty one ends the list when it is read, and
    // a,b comes back as the name a with b, read as 0, for the first number. Each stage must refuse
    // them with one message and leave its list as it was.
    for (const auto& s : stages)
        for (const char* name : {"", "a,b"}) {
            SCOPED_TRACE(std::string(s.list) + " '" + name + "'");
            told.clear();
            type(s.list, name);
            stage->userClick(s.store);
            EXPECT_EQ(told, std::vector<std::string>{TStageControls::kBadName});
            EXPECT_EQ(view(s.list).items, std::vector<std::string>{"HOME"});
        }
    EXPECT_FALSE(std::ifstream(stage->axioFile));
    EXPECT_FALSE(std::ifstream(stage->zeissFile));
}

TEST_F(StageControls, AxioPositionsAreFractionsOfTheRangeRoundedToTheNearest) {
    addMicroscope(axio);
    // Positions are stored in millionths of the range: 333 of 0 .. 1000 is 333000, and 50 of -50
    // .. 50 is the top, 1000000. z has a span of 0, which cannot serve as a divisor, and is stored
    // as 0.
    ko::TIntVar x("x", 0, 1000), y("y", -50, 50), z("z", 7, 7);
    addInt(x, axio, 333);
    addInt(y, axio, 50);
    addInt(z, axio, 7);
    Detach detach{this};
    EXPECT_EQ(stage->axioFile.substr(0, stage->axioFile.rfind('/')), stage->xyFile.substr(0, stage->xyFile.rfind('/')))
        << "the microscope files lie beside XY.ini";
    stage->loadAxioPositions();
    type("cbAxioXYZ", "P");
    stage->userClick("btAxioStore");
    EXPECT_EQ(readAll(stage->axioFile), "[position]\r\nitem0=HOME,0,0,0\r\nitem1=P,333000,1000000,0\r\n");
    // Both axes leave the stored place, so the move has something to restore: 0 + 0.333 * 1000 =
    // 333 and -50 + 1 * 100 = 50.
    x.set(900);
    y.set(-50);
    stage->userSelect("cbAxioXYZ", 1, "");
    stage->userClick("btAxioMove");
    advance(2000);  // the focus range is empty: the focus first, then X and Y
    EXPECT_EQ(x.getValue(), 333);
    EXPECT_EQ(y.getValue(), 50);

    // storing a name again (in any case) replaces the entry
    type("cbAxioXYZ", "p");
    stage->userClick("btAxioStore");
    EXPECT_EQ(view("cbAxioXYZ").items, (std::vector<std::string>{"HOME", "p"}));
    // Delete and Delete All reach the file at once
    stage->userSelect("cbAxioXYZ", 1, "");
    stage->userClick("AxioButtonDel");
    EXPECT_EQ(readAll(stage->axioFile), "[position]\r\nitem0=HOME,0,0,0\r\n");
    // A list without HOME, written by hand, shows that Delete All puts a fresh HOME in place of
    // what was loaded.
    writeAll(stage->axioFile, "[position]\r\nitem0=A,1,2,3\r\n");
    stage->loadAxioPositions();
    stage->userClick("btAxioDelete");
    EXPECT_EQ(readAll(stage->axioFile), "[position]\r\nitem0=HOME,0,0,0\r\n");
    TStageControls again;
    again.loadAxioPositions();
    EXPECT_EQ(again.positions(1), (verdilux::TPositionList{{"HOME", {0, 0, 0}}}));
}

// A fraction in the file far beyond the range gives a position beyond the
// integers: that axis stays where it is (it once wrapped round to a position
// inside the range and went there), the others go to theirs.
TEST_F(StageControls, AxioFractionsFarBeyondTheRangeLeaveTheirAxis) {
    addMicroscope(axio);
    // A span of 2,000,000,000 makes one millionth 2000: 500000 gives 1,000,000,000, and 1000001
    // gives 2,000,002,000, which still fits 32 bits but lies above the range, so x stays.
    // 99999999999 is already held at 2147483647 when the file is read.
    ko::TIntVar x("x", 0, 2000000000), y("y", -50, 50);
    addInt(x, axio, 1000);
    addInt(y, axio, 0);
    Detach detach{this};
    const struct {
        const char* fraction;
        int32_t x;
    } cases[] = {
        {"2397484", 1000},     // 4,794,968,000: wrapped, it was 500,000,704
        {"2147483647", 1000},  {"-2147483648", 1000}, {"99999999999", 1000},
        {"1000001", 1000},     {"500000", 1000000000},
    };
    for (const auto& c : cases) {
        x.set(1000);
        y.set(0);
        writeAll(stage->axioFile, std::string("[position]\r\nitem0=HOME,0,0,0\r\nitem1=FAR,") + c.fraction + ",0,0\r\n");
        stage->loadAxioPositions();
        stage->userSelect("cbAxioXYZ", 1, "");
        stage->userClick("btAxioMove");
        EXPECT_EQ(x.getValue(), c.x) << c.fraction;
        // Fraction 0 of y is its minimum, -50. It is reached at once: this test has no focus
        // variable, so the clock need not advance.
        EXPECT_EQ(y.getValue(), -50) << c.fraction;
    }
}

TEST_F(StageControls, ZeissKeepsRawValues) {
    addMicroscope(zeiss);
    // Zeiss stores the value as it is: -333 stays -333, where the Axio rule would write (-333 +
    // 1000) / 2000, or 333500 millionths.
    ko::TIntVar x("x", -1000, 1000), y("y", 0, 100), z("z", 0, 5000);
    addInt(x, zeiss, -333);
    addInt(y, zeiss, 42);
    addInt(z, zeiss, 10);
    Detach detach{this};
    stage->loadZeissPositions();
    type("ZeissComboBoxPos", "Z1");
    stage->userClick("ZeissButtonStore");
    EXPECT_EQ(readAll(stage->zeissFile), "[position]\r\nitem0=HOME,0,0,0\r\nitem1=Z1,-333,42,10\r\n");
}

// The move order: a higher focus after X and Y, a lower one before them;
// the panel answers meanwhile (the timer, not a wait, keeps the pause).
class StageMoves : public StageControls {};

TEST_F(StageMoves, HigherFocusAfterOneSecondLowerFocusFirst) {
    // The target focus is 500. From 100 it has to rise, so X and Y go first and the focus follows
    // after 1000 ms; from 900 the focus goes down first and X and Y follow after 2000 ms. At 500,
    // setting the focus changes nothing, so no event is recorded, yet the longer pause still
    // applies.
    struct Case {
        bool zeiss;
        int z;                                 // focus before the move
        std::vector<std::string> first, last;  // axes set at once, after the pause
        int pause;
    } cases[] = {
        {false, 100, {"x", "y"}, {"z"}, 1000},
        {false, 900, {"z"}, {"x", "y"}, 2000},
        {false, 500, {}, {"x", "y"}, 2000},  // at the target: the focus (unchanged) first
        {true, 100, {"y", "x"}, {"z"}, 1000},
        {true, 900, {"z"}, {"x", "y"}, 2000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.zeiss ? "zeiss " : "axio ") + std::to_string(c.z));
        ko::TDynVar& node = c.zeiss ? zeiss : axio;
        addMicroscope(node);
        ko::TIntVar x("x", 0, 1000), y("y", 0, 1000), z("z", 0, 1000);
        addInt(x, node, 0);
        addInt(y, node, 0);
        addInt(z, node, c.z);
        std::vector<std::string> order;
        struct Rec {
            std::vector<std::string>* order;
            std::string name;
            void change(uint8_t code, void*) {
                if (code == ko::VAR_CHANGED) order->push_back(name);
            }
        } rx{&order, "x"}, ry{&order, "y"}, rz{&order, "z"};
        // Subscribed after addInt, so the starting values do not appear in the order.
        x.subscribe({&rx, &Rec::change});
        y.subscribe({&ry, &Rec::change});
        z.subscribe({&rz, &Rec::change});
        stage->bindVariables(true);
        const char* list = c.zeiss ? "ZeissComboBoxPos" : "cbAxioXYZ";
        const char* move = c.zeiss ? "ZeissSpeedButtonMove" : "btAxioMove";
        // Both files aim at 300, 400, 500: Axio in millionths of 0 .. 1000, Zeiss in raw values.
        if (c.zeiss) {
            writeAll(stage->zeissFile, "[position]\r\nitem0=T,300,400,500\r\n");
            stage->loadZeissPositions();
        } else {
            writeAll(stage->axioFile, "[position]\r\nitem0=T,300000,400000,500000\r\n");
            stage->loadAxioPositions();
        }
        stage->userSelect(list, 0, "");
        stage->userClick(move);
        // The first step runs inside the click itself, before the clock moves.
        EXPECT_EQ(order, c.first);
        EXPECT_FALSE(view(move).enabled);
        EXPECT_TRUE(stage->moveRunning());
        // meanwhile the panel follows the variables
        const std::string text = c.zeiss ? "ZeissTextX" : "stAxioX";
        // Stopping 10 ms short and then adding 10 ms checks that the second step comes at the end
        // of the pause and not earlier.
        advance(c.pause - 10);
        EXPECT_EQ(order, c.first);
        // A change that comes from the variable, not from a panel control, updates the text and
        // does not end the move.
        x.set(x.getValue() + 1);
        EXPECT_EQ(view(text).text, TStageControls::fixedText(x.getValue() * 0.001, 5, 3));
        // Removes the x that the test itself just caused.
        order.pop_back();
        advance(10);
        std::vector<std::string> all = c.first;
        all.insert(all.end(), c.last.begin(), c.last.end());
        EXPECT_EQ(order, all);
        EXPECT_TRUE(view(move).enabled);
        EXPECT_FALSE(stage->moveRunning());
        EXPECT_EQ(z.getValue(), 500);
        EXPECT_EQ(y.getValue(), 400);
        // The variables end with this pass of the loop, so they are unbound and detached here, and
        // the node leaves the tree so that the next case has one microscope.
        stage->bindVariables(false);
        for (ko::TDynVar* v : added) v->setParent(nullptr);
        added.clear();
        node.setParent(nullptr);
    }
}

// The operator's own command during a move's pause wins over the step
// still pending: Down retracts the objective and it stays retracted, and an
// axis taken over by hand keeps the operator's value.
TEST_F(StageMoves, DownOrAHandOnAnAxisDuringThePauseEndsTheMove) {
    struct Case {
        bool zeiss;
        bool down;  // else the focus track by hand
    } cases[] = {{false, true}, {true, true}, {false, false}, {true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.zeiss ? "zeiss " : "axio ") + (c.down ? "Down" : "track"));
        ko::TDynVar& node = c.zeiss ? zeiss : axio;
        addMicroscope(node);
        ko::TIntVar x("x", 0, 1000), y("y", 0, 1000), z("z", 0, 1000);
        addInt(x, node, 0);
        addInt(y, node, 0);
        addInt(z, node, 100);  // below the target: X and Y first, the focus after the pause
        stage->bindVariables(true);
        const char* list = c.zeiss ? "ZeissComboBoxPos" : "cbAxioXYZ";
        const char* move = c.zeiss ? "ZeissSpeedButtonMove" : "btAxioMove";
        const char* down = c.zeiss ? "ZeissSpeedButtonDown" : "btDown";
        const char* up = c.zeiss ? "ZeissSpeedButtonUp" : "btUp";
        if (c.zeiss) {
            writeAll(stage->zeissFile, "[position]\r\nitem0=T,300,400,500\r\n");
            stage->loadZeissPositions();
        } else {
            writeAll(stage->axioFile, "[position]\r\nitem0=T,300000,400000,500000\r\n");
            stage->loadAxioPositions();
        }
        stage->userSelect(list, 0, "");
        stage->userClick(move);
        ASSERT_TRUE(stage->moveRunning());
        EXPECT_EQ(y.getValue(), 400);
        // X and Y are done and the focus step is due at 1000 ms, so the command below falls in the
        // middle of the pause.
        advance(500);
        int held = 0;
        if (c.down) {
            ASSERT_TRUE(view(down).enabled) << "Down stays the way out during a move";
            stage->userClick(down);
            held = z.getMinimum();
        } else {
            const std::string track = c.zeiss ? "ZeissTrackZ" : "trAxioZ";
            // The track counts tens from the top of the range, so 5 positions less raise the focus
            // by 50.
            stage->userTrack(track, view(track).position - 5);
            held = z.getValue();
            ASSERT_NE(held, 100);
        }
        EXPECT_FALSE(stage->moveRunning());
        // Well past the 500 ms that were left, so a step still pending would have fired and set
        // the focus to 500.
        advance(2000);
        EXPECT_EQ(z.getValue(), held) << "no pending step drives the focus back";
        EXPECT_EQ(view(move).enabled, !c.down) << "after Down, Move waits for Up";
        EXPECT_EQ(view(up).enabled, c.down);
        if (c.down) {
            stage->userClick(up);
            // Down saved 100, the focus when it was pressed, not the 500 the ended move was
            // heading for.
            EXPECT_EQ(z.getValue(), 100) << "Up goes back to the focus Down left";
            EXPECT_TRUE(view(move).enabled);
        }
        stage->bindVariables(false);
        for (ko::TDynVar* v : added) v->setParent(nullptr);
        added.clear();
        node.setParent(nullptr);
    }
}

TEST_F(StageMoves, DownAndUpKeepTheFocus) {
    addMicroscope(axio);
    ko::TIntVar z("z", 10, 1000);
    addInt(z, axio, 640);
    Detach detach{this};
    stage->loadAxioPositions();
    EXPECT_TRUE(view("btDown").enabled);
    EXPECT_FALSE(view("btUp").enabled);
    stage->userClick("btDown");
    // Down goes to the minimum of the range, here 10, and keeps the focus it left in savedFocus.
    EXPECT_EQ(z.getValue(), 10);
    EXPECT_EQ(stage->savedFocus, 640);
    EXPECT_FALSE(view("btAxioMove").enabled);
    // If this click took effect, savedFocus would become 10 and Up could no longer bring the focus
    // back to 640.
    stage->userClick("btDown");  // disabled now: nothing
    EXPECT_EQ(stage->savedFocus, 640);
    stage->userClick("btUp");
    EXPECT_EQ(z.getValue(), 640);
    EXPECT_TRUE(view("btAxioMove").enabled);
}

TEST_F(StageControls, InchesTypedAndShown) {
    ko::TIntVar x("x", 0, 7600);
    addInt(x, xy, 0);
    Detach detach{this};
    stage->bindVariables(true);
    verdilux::GetConfig()->options.us.set(true);
    stage->setDisplayUnits();
    EXPECT_EQ(view("StaticText1").text, "[inch]");
    stage->setXYRange(0, x.getMinimum(), x.getMaximum(), x.getValue(), true);
    // 7600 / 25.4 = 299.21, shown with one decimal; the variable itself stays in millimetres.
    EXPECT_EQ(view("lbMaxXYx").text, "299.2");
    stage->userEdit("edXYx", "1", true);
    // 1 inch is 25.4, cut to 25 because the variable holds integers. The field keeps the typed 1,
    // and the track, which runs from the top in single units, stands at 7575.
    EXPECT_EQ(x.getValue(), 25);
    EXPECT_EQ(view("edXYx").text, "1");
    EXPECT_EQ(view("trXYx").position, 7600 - 25);
    // The whole text must be a number: 1x is refused here, while the positions file reads 3 from
    // 3x.
    for (const char* bad : {"", "abc", "1x"}) {
        stage->userEdit("edXYx", bad, false);
        EXPECT_EQ(x.getValue(), 25) << bad;
    }
    verdilux::GetConfig()->options.us.set(false);
    stage->setDisplayUnits();
    stage->userEdit("edXYx", "7000.9", false);  // leaving the field acts as Enter
    EXPECT_EQ(x.getValue(), 7000);
    EXPECT_EQ(view("edXYx").text, "7000");
    stage->userEdit("edXYx", "9000", true);  // out of range: ignored
    // The value is not held at the top either, which would give 7600.
    EXPECT_EQ(x.getValue(), 7000);
    stage->bindVariables(false);
}

// A joystick whose readings the test sets: 32768 is the centre of each axis, and ok = false means
// the device cannot be read.
class FakeStick : public verdilux::TJoystick {
public:
    bool read(int& x, int& y) override {
        x = rx;
        y = ry;
        return ok;
    }
    int rx = 32768, ry = 32768;
    bool ok = true;
};

TEST_F(StageControls, JoystickDeflectionMovesTheTrackBars) {
    ko::TIntVar x("x", 0, 7600), y("y", 0, 5000);
    addInt(x, xy, 1000);
    addInt(y, xy, 1000);
    Detach detach{this};
    stage->bindVariables(true);
    stage->updateStages();
    EXPECT_TRUE(stage->joyTimerOn());
    auto stick = std::make_unique<FakeStick>();
    // Taken before the move: the stage owns the stick from the next line on, and the test still
    // steers it through this reference.
    FakeStick& s = *stick;
    stage->joystick = std::move(stick);
    // Deflections up to 8169 from the centre count as rest; 8170 gives one unit and full
    // deflection 200 units per tick. The Y axis is turned round, so a reading below the centre
    // raises y.
    struct Case {
        int rx, ry, dx, dy;
    } cases[] = {
        {32768 + 8169, 32768 - 8169, 0, 0},
        {32768 + 8170, 32768, 1, 0},
        {32768 - 8170, 32768 - 8170, -1, 1},  // away from the operator: up
        {65535, 0, 200, 200},
        {0, 65535, -200, -200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.rx) + "," + std::to_string(c.ry));
        const int x0 = x.getValue(), y0 = y.getValue();
        s.rx = c.rx;
        s.ry = c.ry;
        stage->TimerJoyTimer();
        EXPECT_EQ(x.getValue() - x0, c.dx);
        EXPECT_EQ(y.getValue() - y0, c.dy);
    }
    // at the end of the range the track stops; an unreadable stick does nothing
    x.set(7550);
    s.rx = 65535;
    stage->TimerJoyTimer();
    EXPECT_EQ(x.getValue(), 7600);
    s.ok = false;
    // A reading that would move x by -200 if it were used.
    s.rx = 0;
    stage->TimerJoyTimer();
    EXPECT_EQ(x.getValue(), 7600);
    stage->bindVariables(false);
}

TEST_F(StageControls, MicroscopeTrackIsCoarseAndTheKnobFine) {
    addMicroscope(axio);
    addMicroscope(zeiss);
    ko::TIntVar ax("x", 0, 25000), az("z", 0, 1000), zx("x", 0, 25000);
    addInt(ax, axio, 12345);
    addInt(az, axio, 10);
    addInt(zx, zeiss, 12345);
    Detach detach{this};
    stage->bindVariables(true);
    stage->updateStages();
    EXPECT_EQ(view("trAxioX").minimum, 0);
    // The track works in tens, so 0 .. 25000 becomes 0 .. 2500, and it runs downwards: position 0
    // is the top of the range.
    EXPECT_EQ(view("trAxioX").maximum, 2500);
    EXPECT_EQ(view("trAxioX").frequency, 250);
    EXPECT_EQ(view("trAxioX").position, 1265);  // trunc(2500 - 1234.5)
    EXPECT_EQ(view("stAxioX").text, "12.345");
    EXPECT_EQ(view("lbAxioXmax").text, "25.000");
    // The focus reads in ten-thousandths, 10 as 0.0010, while X reads in thousandths, 12345 as
    // 12.345.
    EXPECT_EQ(view("stAxioZ").text, "0.0010");
    // Zeiss cuts 1234.5 to 1234 before subtracting and gets 1266; the Axio panel subtracts first
    // and gets 1265.
    EXPECT_EQ(view("ZeissTrackX").position, 2500 - 1234);
    EXPECT_TRUE(view("btAxioMove").enabled);

    // the track moves in tens, the knob adds units
    stage->userTrack("trAxioX", 2500 - 1000);
    EXPECT_EQ(ax.getValue(), 10000);
    stage->knob(TStageControls::AXIO, 1).SetPosition(7);
    EXPECT_EQ(ax.getValue(), 10007);
    stage->userTrack("ZeissTrackX", 0);
    EXPECT_EQ(zx.getValue(), 25000);
    // past the range: nothing
    stage->knob(TStageControls::ZEISS, 1).SetPosition(1);
    EXPECT_EQ(zx.getValue(), 25000);
    stage->userTrack("trAxioZ", 0);  // 100 x 10 + 0 = 1000
    EXPECT_EQ(az.getValue(), 1000);
    stage->knob(TStageControls::AXIO, 3).SetPosition(3);
    EXPECT_EQ(az.getValue(), 1000);
    // under the suppression guard the controls write nothing
    {
        // Position 2500 would mean 0 if the write went through. The braces end the guard before
        // the drag below, which has to write again.
        ko::STOP_EVENT stop;
        stage->userTrack("trAxioX", 2500);
    }
    EXPECT_EQ(ax.getValue(), 10007);

    // dragging on the live picture turns the knob of the active sheet (Axio)
    ko::TKnob& knob = stage->knob(TStageControls::AXIO, 1);
    const int before = knob.Position;
    EXPECT_TRUE(stage->dragBound());
    stage->userSheet("AxioPageControl", 0);
    stage->liveMouse(0, true, 400, 100, 400, 400);  // three o'clock of the knob
    stage->liveMouse(1, true, 200, 400, 400, 400);  // six o'clock: a quarter turn on
    stage->liveMouse(2, false, 200, 400, 400, 400);
    EXPECT_NE(knob.Position, before);
    // Track and knob together make one value: ten times the distance from the track's end, plus
    // the knob's units.
    EXPECT_EQ(ax.getValue(), (2500 - view("trAxioX").position) * 10 + knob.Position);
    stage->userSheet("AxioPageControl", -1);
    EXPECT_EQ(stage->activeKnob(), nullptr);
    stage->bindVariables(false);
    EXPECT_FALSE(stage->dragBound());
}

TEST_F(StageControls, DoorWindowRule) {
    // An open door comes before initialising: while it is open the label says so, and Initializing
    // shows once the door is closed with InitRun still set. With neither set the window is hidden.
    ko::TBoolVar door("door"), init("InitRun");
    door.setEnabled(true);
    init.setEnabled(true);
    door.setParent(&xy);
    init.setParent(&xy);
    added = {&init, &door};
    Detach detach{this};
    int shown = 0;
    stage->onDoorChanged = [&] { ++shown; };
    stage->bindVariables(true);
    door.set(true);
    EXPECT_EQ(stage->doorLabel(), "Door Opened");
    EXPECT_TRUE(stage->doorVisible());
    init.set(true);  // the door still open: the label stays
    EXPECT_EQ(stage->doorLabel(), "Door Opened");
    EXPECT_TRUE(stage->doorVisible());
    door.set(false);  // closed while initialising
    EXPECT_EQ(stage->doorLabel(), "Initializing");
    EXPECT_TRUE(stage->doorVisible());
    init.set(false);
    EXPECT_FALSE(stage->doorVisible());
    init.set(true);
    EXPECT_EQ(stage->doorLabel(), "Initializing");
    EXPECT_TRUE(stage->doorVisible());
    // One call for each of the five changes above, also for the second, where the label stays the
    // same; binding itself makes none.
    EXPECT_EQ(shown, 5);
    stage->bindVariables(false);
    door.set(true);
    EXPECT_EQ(shown, 5) << "unbound";
}

TEST_F(StageControls, TheBinderShowsThePanelsAndBindsTheRows) {
    ko::TIntVar x("x", 0, 7600), z("z", 0, 2);
    addInt(x, xy, 100);
    addInt(z, xy, 0);
    addMicroscope(axio);
    ko::TIntVar ay("y", 0, 1000);
    addInt(ay, axio, 500);
    Detach detach{this};
    // The panels join the binder through their constructor, so binding and updating the binder
    // reaches them. They are declared after it and so destroyed before it.
    verdilux::TLiveControls binder(nullptr);
    TStageControls panels(&binder);
    binder.bindVariables(true);
    binder.updateControls();
    EXPECT_TRUE(binder.control("pnXY").visible);
    EXPECT_TRUE(binder.control("pnAxio").visible);
    // The zeiss node is not in the tree, so its panel is hidden and adds nothing to the width
    // checked next.
    EXPECT_FALSE(binder.control("pnZeiss").visible);
    EXPECT_EQ(binder.control("pgControls").width,
              binder.control("pnCamera").width + binder.control("pnAxio").width + 20);
    EXPECT_TRUE(panels.joyTimerOn());
    // The tag ties a control to its variable: set by binding, null again after the unbinding
    // below.
    EXPECT_EQ(panels.control("trXYx").tag, &x);
    EXPECT_EQ(panels.control("ButtonDownXY").tag, &z);
    // The XY track counts single units, 7600 - 100 = 7500; the Axio track counts tens, (1000 -
    // 500) / 10 = 50.
    EXPECT_EQ(panels.control("trXYx").position, 7500);
    EXPECT_EQ(panels.control("trAxioY").position, 50);
    // the variables' changes reach the panels, the panels' changes the variables
    x.set(200);
    EXPECT_EQ(panels.control("trXYx").position, 7400);
    EXPECT_EQ(panels.control("edXYx").text, "200");
    panels.userTrack("trXYx", 7000);
    EXPECT_EQ(x.getValue(), 600);
    // z takes three values here: 1 while Up is held, 0 once it is released, and 2 while Down is
    // held.
    panels.userPress("ButtonUpXY", true);
    EXPECT_EQ(z.getValue(), 1);
    panels.userPress("ButtonUpXY", false);
    EXPECT_EQ(z.getValue(), 0);
    panels.userPress("ButtonDownXY", true);
    EXPECT_EQ(z.getValue(), 2);
    // a disabled axis disables the Axio positions
    ay.setEnabled(false);
    binder.updateControls();
    EXPECT_FALSE(panels.control("btAxioStore").enabled);
    EXPECT_FALSE(panels.control("trAxioY").enabled);
    // bound twice: one subscription each
    binder.bindVariables(true);
    EXPECT_EQ(x.handlerCount(), 1u);
    binder.bindVariables(false);
    EXPECT_EQ(x.handlerCount(), 0u);
    EXPECT_EQ(panels.control("trXYx").tag, nullptr);
}

}  // namespace
