// The main window's script commands through the real interpreter on the
// program's stand-in camera: the registration order and the argument
// conventions, the measurement start and its waits, the countdown text,
// archive names, the plant id and values for remote clients, outside
// programs run as real children, device variables and the experiment's
// save read back by GNU tar.
#include "app/script_commands.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "app/main_notifications.h"
#include "app/tests/script_program.h"
#include "base/error_show.h"
#include "base/source_text.h"
#include "base/sync.h"
#include "base/tests/test_util.h"
#include "config/dynvar.h"
#include "config/registry.h"
#include "config/typed_vars.h"
#include "devices/other/plc.h"
#include "devices/verdilux.h"
#include "experiment/experiment.h"
#include "protocol/protocol_data.h"
#include "protocol/protocol_manager.h"
#include "scheme/env.h"
#include "scheme/port.h"
#include "scripting/msgbus/msg_server.h"
#include "scripting/script_manager.h"

using namespace verdilux;

namespace {

// A server that keeps the values sent and answers a plant id.
struct ScServer : server::TInactiveMsgServer {
    // The text is read at the moment of the call, so a test that assigns plant gets the new id
    // from its next plant-get-id without registering the commands again.
    std::string plantId() const override { return plant; }
    void sendValue(const std::string& name, double value) override {
        // Six significant digits at most come out of %g, and a name too long for the 64 bytes
        // would be cut, not overrun. The pair "Fv" and 0.25 is kept as "Fv=0.25".
        char text[64];
        std::snprintf(text, sizeof text, "%s=%g", name.c_str(), value);
        values.emplace_back(text);
    }
    std::string plant = "EMPTY";
    std::vector<std::string> values;
};

// One program, with its camera and its commands, serves the whole suite, because the statics are
// filled once in SetUpTestSuite. What a test changes in it stays for the next one, so tests put
// back what SetUp does not clear.
class ScriptCommandsTest : public vxtest::ScriptTest {
protected:
    static void SetUpTestSuite() {
        // The server comes first, since the program takes it and the host keeps its address.
        srv = new ScServer;
        program = new vxtest::TScriptProgram(
            [](TScriptHost& host, server::IMsgServer& server) {
                // The host's calls are noted in a static vector, so the lambdas capture nothing
                // and stay valid although each test runs on a fixture object of its own. The
                // line's form is "page <page> <source>", as in "page 1 -1".
                host.setPage = [](int32_t page, int32_t source) {
                    calls.push_back("page " + std::to_string(page) + " " + std::to_string(source));
                };
                host.showDeviceError = [](const std::string& text) { calls.push_back("box " + text); };
                host.setStatusText = [](const std::string& text) { calls.push_back("status " + text); };
                host.server = &server;
            },
            srv);
        // These three point into the program and own nothing; their targets go when the program is
        // deleted.
        objects = &program->objects;
        notes = &program->notes;
        commands = program->commands.get();
    }
    // The reverse order of the set-up: the program's host refers to the server, so the program has
    // to be gone before the server is deleted.
    static void TearDownTestSuite() {
        delete program;
        delete srv;
        program = nullptr;
    }
    // Only the notes of calls and of sent values start empty for each test. The server's plant
    // text, the protocol manager's text and the measuring end event keep the state the last test
    // left.
    void SetUp() override {
        calls.clear();
        srv->values.clear();
        ScriptTest::SetUp();
    }

    static ScServer* srv;
    static vxtest::TScriptProgram* program;
    static vxtest::TProgramObjects* objects;
    static TMainNotifications* notes;
    static TScriptCommands* commands;
    static std::vector<std::string> calls;
};

ScServer* ScriptCommandsTest::srv = nullptr;
vxtest::TScriptProgram* ScriptCommandsTest::program = nullptr;
vxtest::TProgramObjects* ScriptCommandsTest::objects = nullptr;
TMainNotifications* ScriptCommandsTest::notes = nullptr;
TScriptCommands* ScriptCommandsTest::commands = nullptr;
std::vector<std::string> ScriptCommandsTest::calls;

}  // namespace

TEST_F(ScriptCommandsTest, RowsAreBoundInTableOrderWithTheirCountsAndCasts) {
    // The order of the rows is compared as well as the names, so a command added, removed or moved
    // in the table has to be changed here at the same place.
    const std::vector<std::string> names = TScriptCommands::registeredNames();
    const std::vector<std::string> expected = {
        "set-page", "xy-move", "open-protocol", "current-protocol", "is-protocol?", "empty-protocol?",
        "compile-protocol", "upload-protocol", "set-protocol", "protocol-load", "load-protocol", "start-measuring",
        "wait-for-end-measuring", "end-measuring?", "set-property", "vx:set-property", "vx:get-property", "ask-repeat-param",
        "wait-start", "wait-end", "wait-progress", "save-exp", "select-dir", "current-time",
        "gen-exp-name", "read-barcode", "exp-add-image", "exp-add-thermo", "web-cam-get-image", "exp-save",
        "exp-set-pixel-ps", "set-selection-auto", "set-selection-manual", "background-exclusion", "exp-analyse", "shapes-load",
        "vx:shapes-load", "vx:shapes-pixel-ps", "intervals-load", "select-file", "plc-waitfor-ready", "plc-set-measure-end",
        "plc-set-measure-busy", "plc-read-word", "plc-write-word", "plc-read-bit", "plc-write-bit", "plc-wait-for-bit",
        "rfid-get-id", "exist-rgblucam", "rgblucam-get-image", "save-image", "verdilux-send-via-serial", "plant-get-id",
        "analyse-get-value", "msgbus-send-value", "shell-execute", "read/shell-execute", "service:get-property", "service:set-property"};
    EXPECT_EQ(names, expected);
    // A name counts as bound when the interpreter itself answers that it holds a procedure; the
    // table alone would not show that the registration reached the environment.
    for (const std::string& name : names) EXPECT_EQ(run("(procedure? " + name + ")"), "#t") << name;
    // the experiment's own module comes after them
    EXPECT_EQ(run("(procedure? experiment-current)"), "#t") << console.text;

    // Two kinds of refusal: a wrong count of arguments, and an argument of the wrong class. A max
    // of -1 sets no upper count: set-page wants at least one argument, and the call with three
    // numbers at the end of this test passes.
    const struct {
        const char* text;
        const char* message;
    } failures[] = {
        {"(start-measuring 1)", "TScmFunc::eval wrong count args min:0 max:0 count:1"},
        {"(msgbus-send-value 1 2)", "Can not cast from: TScmNumber to: scm::TScmString"},
        {"(msgbus-send-value \"a\" \"1\")", "Can not cast from: TScmString to: scm::TScmNumber"},
        {"(shell-execute 5)", "Can not cast from: TScmNumber to: scm::TScmString"},
        {"(set-page)", "TScmFunc::eval wrong count args min:1 max:-1 count:0"},
        {"(plc-read-word \"a\")", "Can not cast from: TScmString to: scm::TScmNumber"},
    };
    for (const auto& f : failures) {
        // Both are emptied for each row, so that the message found belongs to this script and an
        // empty list of calls proves that the refused command did not reach the window.
        console.text.clear();
        calls.clear();
        run(f.text);
        EXPECT_NE(console.text.find(f.message), std::string::npos) << f.text << "\n" << console.text;
        EXPECT_TRUE(calls.empty()) << f.text;
    }
    // a main-thread command's error ends the script as the others' do
    console.text.clear();
    // The 7 behind the failing call is the probe: had the script gone on, the result would be 7
    // and not the error.
    EXPECT_EQ(run("(gen-exp-name 1 \"s\") 7"), "<error>");
    EXPECT_NE(console.text.find("Can not cast from: TScmNumber to: scm::TScmString"), std::string::npos)
        << console.text;
    // every command leaves one value, those without one the void constant
    EXPECT_EQ(run("(list (wait-start) (wait-end))"), "(void void)");
    // a number taken as an integer is truncated toward zero; a third ignored
    calls.clear();
    // Truncated, -2.9 gives -2, where rounding down would give -3. The second call leaves the
    // source out, and the window then gets 0 for it.
    run("(set-page 2.9 -2.9 7) (set-page 0)");
    EXPECT_EQ(calls, (std::vector<std::string>{"page 2 -2", "page 0 0"}));
}

TEST_F(ScriptCommandsTest, WaitProgressShowsWholeSecondsAndWaitEndClears) {
    // The shown number fits the whole seconds cut toward zero, plus one: 999 ms is 0 + 1 = 1, 1500
    // ms is 1 + 1 = 2, and -1500 ms is -1 + 1 = 0. An exact 0 therefore still shows 1, and the
    // half millisecond in 2000.5 changes nothing.
    const struct {
        const char* ms;
        const char* shown;
    } cases[] = {{"0", "1"}, {"999", "1"}, {"1500", "2"}, {"2000.5", "3"}, {"-1500", "0"}};
    for (const auto& c : cases) {
        calls.clear();
        EXPECT_EQ(run(std::string("(wait-progress \"x\" ") + c.ms + ")"), "void") << console.text;
        EXPECT_EQ(calls, std::vector<std::string>{std::string("status Time to the next measuring: ") + c.shown + " s"})
            << c.ms;
    }
    // The status line is cleared by sending an empty text, so the note is "status " with nothing
    // behind the space.
    calls.clear();
    run("(wait-end)");
    EXPECT_EQ(calls, std::vector<std::string>{"status "});
}

TEST_F(ScriptCommandsTest, ArchiveNamesAndPlantIds) {
    defineText("stamp", "1.2 3:4");
    // The name is the folder, "/Exp_", the stamp, then "_" and the third text if there is one, and
    // ".tar". In the stamp the dot, the space and the colon become underscores, while a dash and a
    // slash stay: "1.2 3:4" gives "1_2_3_4". A slash at the folder's end is not merged, an empty
    // third text adds no underscore, and a fourth argument is ignored.
    const struct {
        const char* args;
        const char* name;
    } names[] = {
        {"\"d\" stamp \"A1\"", "d/Exp_1_2_3_4_A1.tar"},
        {"\"/data\" \"15-12-2026-13-45-10\"", "/data/Exp_15-12-2026-13-45-10.tar"},
        {"\"/data/\" \"a/b\" \"\"", "/data//Exp_a/b.tar"},
        {"\"d\" \"s\" \"x\" 99", "d/Exp_s_x.tar"},
    };
    // A string result is printed with its quotes, so the expected name is wrapped in them.
    for (const auto& n : names)
        EXPECT_EQ(run(std::string("(gen-exp-name ") + n.args + ")"), std::string("\"") + n.name + "\"") << n.args;

    for (const auto& [plant, id] : std::vector<std::pair<std::string, std::string>>{
             {"EMPTY", "EMPTY"}, {"A-12/b", "A_12_b"}, {"\xB0x y.z", "_x_y_z"}, {"", ""}}) {
        // Stricter than the archive names: here the dash and the slash turn into underscores too,
        // and so does the single byte B0. An empty id stays empty, with nothing put in its place.
        srv->plant = plant;
        EXPECT_EQ(run("(plant-get-id)"), "\"" + id + "\"") << plant;
    }
    // SetUp does not reset the plant, and the server lives for the whole suite, so the default is
    // put back by hand.
    srv->plant = "EMPTY";
    EXPECT_EQ(run("(msgbus-send-value \"Fv\" 0.25)"), "void");
    EXPECT_EQ(srv->values, std::vector<std::string>{"Fv=0.25"});
}

TEST_F(ScriptCommandsTest, AMeasurementStartsAndItsEndIsWaitedFor) {
    // A start needs a compiled protocol; with an empty, uncompiled one the camera refuses, as the
    // next test shows.
    compileForCamera(vxtest::kShortProtocol);
    // Whether the event is set here depends on the tests that ran before, so the command is
    // compared with the event itself. A wait of 0 only asks for the state and does not block.
    EXPECT_EQ(run("(end-measuring?)"), notes->measureEnd().wait(0) == ko::WAIT_SIGNALED ? "#t" : "#f");
    calls.clear();
    // The four values tell the story in the order of evaluation: the start succeeds, the end is
    // then not yet reached, the wait returns the code 0, and after it the end is reached. A start
    // that left the event set from an earlier measurement would show #t in the second place.
    EXPECT_EQ(run("(list (start-measuring) (end-measuring?) (wait-for-end-measuring) (end-measuring?))"),
              "(#t #f 0 #t)")
        << console.text;
    // The whole list is compared, so a good start means exactly one page change and no error box.
    EXPECT_EQ(calls, std::vector<std::string>{"page 1 -1"});
    // The value differs from run to run, so it is held to a range: above zero because the start
    // has set it, and below 1.0.
    EXPECT_GT(commands->startTime, 0.0);
    EXPECT_LT(commands->startTime, 1.0);
    // once ended, the wait returns at once until the next start
    EXPECT_EQ(run("(wait-for-end-measuring)"), "0");

    // the experiment saved under a generated name is an archive GNU tar lists
    const std::string path = objects->path() + "/saved/Exp_a.tar";
    std::filesystem::create_directories(objects->path() + "/saved");
    EXPECT_EQ(run("(save-exp \"" + path + "\")"), "#t") << console.text;
    const std::string listing = vxtest::shellRun("tar -tvf '" + path + "'");
    EXPECT_NE(listing.find("./data.xml"), std::string::npos) << listing;
    EXPECT_EQ(listing.find("exit status"), std::string::npos) << listing;
    // Saving also remembers the folder, without the file name, under History in the settings.
    EXPECT_EQ(TRegIniFile().ReadString("History", "DiskName", ""), objects->path() + "/saved");
    // a folder that cannot be made: a file is in the way
    vxtest::shellRun("touch '" + objects->path() + "/file'");
    // A path through a regular file can not become a folder, so the save has to report #f and must
    // not end the script with an error.
    EXPECT_EQ(run("(exp-save \"" + objects->path() + "/file/x.tar\")"), "#f");
}

TEST_F(ScriptCommandsTest, AStartTheCameraRefusesEndsTheWaitWithItsCode) {
    // An empty text that is also marked as not compiled is what makes the camera refuse the start.
    GetProtocols()->setText("");
    GetProtocols()->setCompiled(false);
    calls.clear();
    // Only the first seven characters, "(#f #t ", are fixed; the camera's code follows them. The
    // refusal must leave the end event set, since the wait in the same list has no measurement
    // that could end it.
    EXPECT_EQ(run("(list (start-measuring) (end-measuring?) (wait-for-end-measuring))").substr(0, 7), "(#f #t ")
        << console.text;
    // The count is asserted before the two entries are read by index. The page changes first and
    // the box comes after it, so the message appears on the live page.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0], "page 1 -1");
    EXPECT_EQ(calls[1].rfind("box ", 0), 0u);
    EXPECT_NE(notes->lastMeasuringStatus(), 0);
    // The code is kept after the first wait, so a second wait gives the same number again and not
    // 0.
    EXPECT_EQ(run("(wait-for-end-measuring)"), std::to_string(notes->lastMeasuringStatus()));
}

TEST_F(ScriptCommandsTest, AStopEndsTheWaitForTheMeasuringEnd) {
    // With the event reset and no measurement running, nothing but the stop can end the wait.
    notes->measureEnd().reset();
    // The ends are counted before the run begins; an end that came quickly would otherwise be
    // taken for an old one and the loop below would wait in vain.
    const size_t before = ends.ends.size();
    ASSERT_TRUE(GetScriptManager()->run("(display 1) (wait-for-end-measuring)"));
    // the run is inside the wait once it has printed
    ASSERT_TRUE(pumpUntil([&] { return !console.text.empty(); }));
    GetScriptManager()->stop();
    EXPECT_TRUE(pumpUntil([&] { return ends.ends.size() > before; }));
    // The suite shares the event, and no measurement will set it here, so it is set again for the
    // tests that follow.
    notes->measureEnd().set();
}

TEST_F(ScriptCommandsTest, OutsideProgramsRunWithoutAShell) {
    // The shell commands are handed over as script variables, which spares a second level of
    // quoting inside the script's own string literals.
    defineText("exit3", "exit 3");
    defineText("twoLines", "echo a; echo b");
    defineText("blank", "a b");
    defineText("noEnd", "printf 'no end'");
    defineText("toError", "printf 'e\\t1\\n' >&2; exit 255");
    defineText("fiveLines", "for i in 1 2 3 4 5; do echo line$i; done");
    // Five million letters in one line, then a line with "b". With the line ends dropped the
    // collected text has 5000000 + 1 = 5000001 characters, the length the case below expects.
    defineText("large", "head -c 5000000 /dev/zero | tr '\\0' a; echo; echo b");
    // The read form gives a pair of the exit code and the collected text, the plain form the code
    // alone, and -1 stands for a program that did not start. The printf row shows the arguments
    // one by one, as printf repeats its format for each: "a b" stays whole, $HOME is not expanded,
    // and 0.1 arrives as its nearest single-precision value written with 15 digits.
    const struct {
        const char* text;
        const char* result;
    } cases[] = {
        {"(shell-execute \"sh\" \"-c\" exit3)", "3"},
        {"(read/shell-execute \"sh\" \"-c\" twoLines)", "(0 . \"ab\")"},
        // each value one argument: no word splitting, no expansion
        {"(read/shell-execute \"printf\" \"%s|\" blank \"$HOME;x\" 2.5 0.1 #t #f)",
         "(0 . \"a b|$HOME;x|2.5|0.100000001490116|#t|#f|\")"},
        {"(read/shell-execute \"/bin/sh\" \"-c\" noEnd)", "(0 . \"no end\")"},
        // the error pipe too; control characters dropped
        {"(read/shell-execute \"sh\" \"-c\" toError)", "(255 . \"e1\")"},
        // a collected text larger than the room kept between runs, then a small one again
        {"(let ((r (read/shell-execute \"sh\" \"-c\" large))) (list (car r) (string-length (cdr r))))",
         "(0 5000001)"},
        {"(read/shell-execute \"sh\" \"-c\" twoLines)", "(0 . \"ab\")"},
        {"(shell-execute \"no-such-program-here\")", "-1"},
        {"(read/shell-execute \"/no/such/program\" 1)", "(-1 . \"\")"},
    };
    // The rows run in this order on one set of commands, which the large text needs: the small one
    // after it shows that nothing of the long text is left over.
    for (const auto& c : cases) {
        console.text.clear();
        EXPECT_EQ(run(c.text), c.result) << c.text << "\n" << console.text;
    }
    // The console is emptied before each row, so this reads the text of the last row alone. A row
    // added to the table belongs above that one.
    EXPECT_NE(console.text.find("shell-execute: can not start /no/such/program\r\n"), std::string::npos)
        << console.text;
    // the lines reach the console in order
    console.text.clear();
    EXPECT_EQ(run("(shell-execute \"sh\" \"-c\" fiveLines)"), "0");
    // Five lines of seven characters, the line end included, make 35. The cut leaves out what the
    // console prints after them, such as the value of the run.
    EXPECT_EQ(console.text.substr(0, 35), "line1\r\nline2\r\nline3\r\nline4\r\nline5\r\n");
}

TEST_F(ScriptCommandsTest, AStopKillsASilentChild) {
    const std::string marker = objects->path() + "/child.pid";
    const size_t before = ends.ends.size();
    defineText("silent", vxtest::silentChild(marker));
    ASSERT_TRUE(GetScriptManager()->run("(shell-execute \"sh\" \"-c\" silent)"));
    // The stop has to wait for the marker, which the child writes once it runs. An earlier stop
    // could end the script before there is a child to kill, and the test would prove nothing.
    ASSERT_TRUE(pumpUntil([&] { return vxtest::markerWritten(marker); }));
    GetScriptManager()->stop();
    // The end of the run comes first: only then has the command returned, and the process can be
    // looked for.
    ASSERT_TRUE(pumpUntil([&] { return ends.ends.size() > before; }));
    // the command has reaped it: no such process is left
    EXPECT_TRUE(vxtest::processGone(marker)) << "the child still runs";
}

TEST_F(ScriptCommandsTest, DeviceVariablesBySetProperty) {
    // The variables hang in the program's own tree during the test and are taken out at its end.
    // The checks are all EXPECT for that reason: an ASSERT that failed would leave the test before
    // the clean-up.
    ko::TDynVar* node = ko::getVar(var::root(), "cfg");
    auto* wide = new ko::TIntVar("sc-wide", 0, 4095);
    auto* narrow = new ko::TIntVar("sc-narrow", 100, 200);
    auto* free = new ko::TIntVar("sc-free", -100, 100);
    auto* flag = new ko::TBoolVar("sc-flag");
    auto* real = new ko::TFloatVar("sc-real");
    node->add(wide);
    node->add(narrow);
    node->add(free);
    node->add(flag);
    node->add(real);
    narrow->set(120);
    // For an integer variable set-property takes a percentage of its range. 50 on 0 to 4095 is
    // 2047.5, cut to 2047; 50 on 100 to 200 is 100 + 50 = 150, and the 120 set before plays no
    // part. A boolean is taken as it is.
    run("(set-property \"cfg.sc-wide\" 50) (set-property \"cfg.sc-narrow\" 50) (set-property \"cfg.sc-flag\" #t)");
    EXPECT_EQ(wide->getValue(), 2047);
    EXPECT_EQ(narrow->getValue(), 150);
    EXPECT_TRUE(flag->getValue());
    for (const auto& [value, expected] :
         std::vector<std::pair<std::string, int>>{{"2.5", 3}, {"2.4", 2}, {"-1.7", -1}, {"99.9", 100}}) {
        // The direct form takes the value itself. The results fit adding a half and then cutting
        // the fraction: 2.5 becomes 3.0 and gives 3, while -1.7 becomes -1.2 and gives -1, not -2.
        run("(vx:set-property \"cfg.sc-free\" " + value + ")");
        EXPECT_EQ(free->getValue(), expected) << value;
    }
    // a number beyond the integer's range is held at its limit, which the
    // variable's own range then takes or refuses; so is a percentage of it
    const std::string huge = "1" + std::string(300, '0');  // 1e300: its square is infinite
    // Its range is the integer's whole range, so it accepts the limits themselves and shows what a
    // too large number was turned into. The narrower variables refuse the same number and keep
    // their value.
    auto* all = new ko::TIntVar("sc-all", INT32_MIN, INT32_MAX);
    node->add(all);
    // The rows build on each other, as a refused value leaves the one before it. The variable
    // sc-free starts at 100 from the loop above, goes to -7 in the row with -7.5, and holds that
    // through the percentages; sc-wide starts at 0, refuses -7 and stays at 2047.
    const struct {
        std::string command, value;
        int32_t all, free, wide;
    } beyond[] = {
        {"vx:set-property", "(* 100000 100000)", INT32_MAX, 100, 2047},
        {"vx:set-property", "(- 0 (* " + huge + " " + huge + "))", INT32_MIN, 100, 2047},
        {"vx:set-property", "(- 0 (* 100000 100000))", INT32_MIN, 100, 2047},
        {"vx:set-property", "-7.5", -7, -7, 2047},
        {"set-property", "(* " + huge + " " + huge + ")", INT32_MAX, -7, 2047},
        {"set-property", "(* 100000 100000)", INT32_MAX, -7, 2047},
        {"set-property", "(- 0 (* 100000 100000))", INT32_MIN, -7, 2047},
    };
    for (const auto& b : beyond) {
        for (const char* name : {"cfg.sc-all", "cfg.sc-free", "cfg.sc-wide"})
            run("(" + b.command + " \"" + name + "\" " + b.value + ")");
        EXPECT_EQ(all->getValue(), b.all) << b.command << " " << b.value;
        EXPECT_EQ(free->getValue(), b.free) << b.command << " " << b.value;
        EXPECT_EQ(wide->getValue(), b.wide) << b.command << " " << b.value;
    }
    // Out of the tree first, then deleted, so that the tree at no time holds a pointer to a
    // variable that is gone.
    node->remove(all);
    delete all;
    run("(vx:set-property \"cfg.sc-free\" 100)");
    run("(vx:set-property \"cfg.sc-real\" 0.125)");
    // An exact comparison is fine here, because 0.125 is a power of two and has no rounding in
    // binary.
    EXPECT_EQ(real->getValue(), 0.125);
    EXPECT_EQ(run("(list (vx:get-property \"cfg.sc-free\") (vx:get-property \"cfg.sc-flag\") "
                  "(vx:get-property \"cfg.sc-real\"))"),
              "(100 #t 0.125)");
    console.text.clear();
    // An unknown name is only reported on the console: both commands give void and the script goes
    // on, unlike a value of the wrong class below.
    EXPECT_EQ(run("(list (set-property \"cfg.sc-none\" 1) (vx:get-property \"cfg.sc-none\"))"), "(void void)");
    EXPECT_NE(console.text.find("set-property -> unknown name:cfg.sc-none"), std::string::npos) << console.text;
    EXPECT_NE(console.text.find("vx:set-property -> unknown name:cfg.sc-none"), std::string::npos) << console.text;
    // a value of the wrong class for the kind ends the script
    EXPECT_EQ(run("(vx:set-property \"cfg.sc-flag\" 1)"), "<error>");
    for (ko::TDynVar* v : std::vector<ko::TDynVar*>{wide, narrow, free, flag, real}) {
        node->remove(v);
        delete v;
    }
}

TEST_F(ScriptCommandsTest, ProtocolsAreCopiesOfTheManagersProtocol) {
    compileForCamera(vxtest::kShortProtocol);
    // The text is kept to show at the end that the script has put the manager's protocol back as
    // it was.
    const std::string source = GetProtocols()->getSource();
    ASSERT_FALSE(source.empty());
    EXPECT_EQ(run("(list (is-protocol? 1) (is-protocol? \"a\") (is-protocol? (current-protocol)) "
                  "(empty-protocol? (current-protocol)))"),
              "(#f #f #t #f)");
    // a file that is not there gives an empty protocol; uploaded, the
    // manager's editor keeps only its time-step line
    const std::string missing = objects->path() + "/missing.p";
    // The object kept is taken before the upload and must not change with it, otherwise
    // set-protocol would put back the nearly empty text. The last load names the missing file
    // again: it gives an empty protocol and leaves the restored one in the manager.
    EXPECT_EQ(run("(define kept (current-protocol)) (define p (protocol-load \"" + missing +
                  "\")) (list (empty-protocol? p) (upload-protocol p) (empty-protocol? (current-protocol)) "
                  "(set-protocol kept) (empty-protocol? (load-protocol \"" + missing + "\")))"),
              "(#t #t #f void #t)");
    EXPECT_EQ(GetProtocols()->getSource(), source);
    // The restored protocol counts as compiled again, not only its text.
    EXPECT_TRUE(GetProtocols()->isCompiled());
    // a protocol argument that is not a protocol ends the script
    console.text.clear();
    EXPECT_EQ(run("(empty-protocol? 5)"), "<error>");
    EXPECT_NE(console.text.find("Can not cast from: TScmNumber to: scm::TScmWrap"), std::string::npos)
        << console.text;
}

// A protocol file beyond the cap of any protocol text: the script stops
// with the refusal as its error, in the box and the console, and the
// editor keeps its text.
TEST_F(ScriptCommandsTest, AProtocolFileOverTheCapEndsTheScriptWithTheRefusal) {
    const std::string big = objects->path() + "/over16.p";
    // One byte more than the largest size allowed, so the refusal is tested at its edge.
    vxtest::writeBytes(big, std::string(size_t(ko::kMaxSourceSize) + 1, ';'));
    GetProtocols()->setText(vxtest::kShortProtocol);
    const std::string before = editor.text();
    std::vector<std::string> boxes;
    setErrorShow([&](const std::string& text) { boxes.push_back(text); });
    // The guard also works when an ASSERT leaves the test early. It is declared after the path and
    // the list of boxes, so it runs before either of them is destroyed and the handler does not
    // outlive the list it writes to.
    const vxtest::AtScopeEnd ownBoxes([&big] {
        setErrorShow({});
        std::filesystem::remove(big);
    });
    const std::string refusal = "Protocol file '" + big + "' is larger than 16777216 bytes";
    for (const char* command : {"load-protocol", "protocol-load"}) {
        SCOPED_TRACE(command);
        boxes.clear();
        console.text.clear();
        // The trailing 7 would be the result if the script went on after the refusal.
        EXPECT_EQ(run(std::string("(") + command + " \"" + big + "\") 7"), "<error>");
        EXPECT_NE(console.text.find(refusal), std::string::npos) << console.text.substr(0, 2000);
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_NE(boxes[0].find(refusal), std::string::npos) << boxes[0].substr(0, 2000);
        EXPECT_EQ(editor.text(), before);
    }
}

// A script's protocol over the person's changed text in the editor
// (load-protocol, protocol-load, open-protocol with the file chosen in its
// dialog, upload-protocol, set-protocol): nobody is asked while a script
// runs, so the changed text goes to a recovery file in the documents folder
// that the log names first; where none can be made the script's protocol is
// refused and the editor keeps the person's text.
TEST_F(ScriptCommandsTest, AScriptsProtocolOverAChangedTextKeepsItInARecoveryFileOrIsRefused) {
    namespace fs = std::filesystem;
    const std::string folder = objects->path() + "/script-over-changed";
    fs::create_directories(folder);
    const std::string own = folder + "/mine.p";
    const std::string ownText = "; my own protocol\ninclude default.inc\ninclude light.inc\n<0s>=>mflash\n";
    const std::string theirs = folder + "/theirs.p";
    const std::string theirText = "; the script's protocol\n" + std::string(vxtest::kShortProtocol);
    vxtest::writeBytes(theirs, theirText);
    const std::string documents = folder + "/Documents";
    // The folder is only named here, not made. The rows that expect a recovery file therefore also
    // show that the folder is created when it is missing.
    vxtest::ScopedEnv documentsFolder("XDG_DOCUMENTS_DIR", documents);
    // an editor that says whether the person changed its text, as the page's does
    struct ChangedEditor : vxtest::FakeEditor {
        bool isModified() const override { return modified; }
    } editor;
    // The fixture's editor is replaced for this test, since the manager has to see an editor that
    // reports changes. The local name hides the fixture's, which is why the end of the test writes
    // this->editor.
    GetProtocols()->setEditor(&editor, &messages);
    // open-protocol's file dialog, where the script's file is chosen
    struct Dialogs : TProtocolDialogs {
        std::string chosen;
        int opened = 0;
        // The chosen path is fixed and each opening is counted, so a row can tell that the dialog
        // came up exactly once.
        bool chooseOpenFile(const std::string&, std::string& path) override { return ++opened, path = chosen, true; }
        bool chooseSaveFile(std::string&) override { return false; }
        bool askYesNo(const std::string&) override { return false; }
        // Questions get the declining answer. If the manager asked one during a script, the
        // script's protocol would not get into the editor and the row would fail.
        TYesNoCancel askYesNoCancel(const std::string&) override { return TYesNoCancel::cancel; }
    } dialogs;
    dialogs.chosen = theirs;
    GetProtocols()->setDialogs(&dialogs);
    // Declared after the dialogs, so it is destroyed before them, and the manager does not keep a
    // pointer to dialogs that are gone, also after a failed ASSERT.
    struct DialogsGone {
        ~DialogsGone() { GetProtocols()->setDialogs(nullptr); }
    } dialogsGone;

    // The rows combine the ways a protocol can come from a script with the state of the editor. An
    // unchanged text is replaced without a recovery file; a changed one needs a file, or the
    // protocol is refused.
    const struct {
        const char* what;
        std::string script;
        bool changed;
        bool documentsBlocked;  // a file where the documents folder would be
        bool recovered;
    } cases[] = {
        {"load, unchanged", "(load-protocol \"" + theirs + "\")", false, false, false},
        {"load, changed", "(load-protocol \"" + theirs + "\")", true, false, true},
        {"protocol-load, changed", "(protocol-load \"" + theirs + "\")", true, false, true},
        {"open-protocol, changed", "(open-protocol)", true, false, true},
        {"set-protocol, changed", "(set-protocol theirs)", true, false, true},
        {"upload-protocol, changed", "(upload-protocol theirs)", true, false, true},
        {"load, changed, no recovery file", "(load-protocol \"" + theirs + "\")", true, true, false},
        {"set-protocol, changed, no recovery file", "(set-protocol theirs)", true, true, false},
        {"open-protocol, changed, no recovery file", "(open-protocol)", true, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Removes the folder of one row as well as the plain file that blocked it in another, so
        // each row finds nothing there.
        fs::remove_all(documents);
        vxtest::writeBytes(own, ownText);
        // the script's protocol object, as a script makes it
        ASSERT_TRUE(GetProtocols()->loadFromFile(theirs));
        // The copy is filled while theirs.p is loaded and stays apart from the manager's data.
        // Only afterwards is mine.p loaded, which makes it the current file; in the other order
        // the script's protocol would be the one to be replaced.
        auto* copy = new TProtocolData;
        copy->assign(*GetProtocols()->getData());
        define("theirs", new scm::TScmWrap(copy));
        ASSERT_TRUE(GetProtocols()->loadFromFile(own));
        if (c.documentsBlocked) vxtest::writeBytes(documents, "in the way");
        // The added line makes the editor's text differ from mine.p on disk, and the flag is set
        // by hand, as no person types here.
        if (c.changed) {
            GetProtocols()->setText(GetProtocols()->getSource() + "; typed here\n");
            editor.modified = true;
        }
        // This is the text with the typed line. A recovery file has to hold it, and a refusal has
        // to leave it in the editor; the contents of mine.p would not be enough.
        const std::string before = editor.text();

        // A new capture for each row, so that the count of warnings below belongs to this row
        // alone.
        vxtest::LogCapture log;
        console.text.clear();
        const int opened = dialogs.opened;
        const std::string result = run(c.script);
        if (c.script == "(open-protocol)") {
            EXPECT_EQ(dialogs.opened, opened + 1);
        }
        EXPECT_EQ(vxtest::readFile(own), ownText) << "the person's file is never written";
        std::vector<std::string> recoveries;
        // With a plain file in the folder's place there is nothing to list, and the list of
        // recovery files stays empty as the blocked rows expect.
        if (fs::is_directory(documents))
            for (const auto& e : fs::directory_iterator(documents)) recoveries.push_back(e.path().string());
        if (c.documentsBlocked) {
            EXPECT_EQ(editor.text(), before) << "a refusal changes nothing";
            // the refusal is the script's error, with the file it tried to
            // keep and the system's reason: the script stops there
            EXPECT_EQ(result, "<error>");
            // The check stops at the colon, since the reason behind it is the system's own text.
            EXPECT_NE(console.text.find("The script's protocol is refused: the unsaved protocol " + own +
                                        " could not be kept in the documents folder " + documents + ": "),
                      std::string::npos)
                << console.text;
        } else {
            EXPECT_NE(editor.text().find("; the script's protocol"), std::string::npos) << result << console.text;
            // a file's text keeps its file; an object's is no file's
            const bool object = c.script.find("-protocol theirs") != std::string::npos;
            // The search text "-protocol theirs" fits set-protocol and upload-protocol with the
            // script's variable. In the load rows a quote follows the space, so they count as
            // files and keep the path of theirs.p.
            EXPECT_EQ(GetProtocols()->fileName, object ? std::string("Untitled") : theirs);
        }
        if (!c.recovered) {
            EXPECT_EQ(recoveries, std::vector<std::string>());
            continue;
        }
        ASSERT_EQ(recoveries.size(), 1u);
        const std::string& kept = recoveries[0];
        // The recovery file takes its name from the person's file without the extension; what
        // follows "mine-recovered-" is left open.
        EXPECT_EQ(fs::path(kept).filename().string().rfind("mine-recovered-", 0), 0u) << kept;
        EXPECT_EQ(vxtest::readFile(kept), before);
        EXPECT_EQ(log.count("TProtocolTab",
                            "the unsaved protocol " + own + " is kept in " + kept + ": a script's protocol replaces it",
                            ko::LOG_WARN),
                  1);
    }
    fs::remove_all(documents);
    // The manager lets go of the text and the file name, and then gets the fixture's editor back,
    // because the local editor ends with this test.
    GetProtocols()->newProtocol();
    GetProtocols()->setEditor(&this->editor, &messages);
}

// The person opened mine.p; a script loads another protocol, loads mine.p
// again and puts the other one into the editor: the editor holds it as
// "Untitled", so Save asks where, and mine.p keeps the person's text.
TEST_F(ScriptCommandsTest, AScriptsProtocolObjectNeverTakesThePersonsFile) {
    namespace fs = std::filesystem;
    const std::string folder = objects->path() + "/person-file";
    fs::create_directories(folder);
    const std::string mine = folder + "/mine.p";
    const std::string ownText = "; my own protocol\ninclude default.inc\ninclude light.inc\n<0s>=>mflash\n";
    const std::string theirs = folder + "/theirs.p";
    vxtest::writeBytes(theirs, "; the script's protocol\n" + std::string(vxtest::kShortProtocol));
    // The paths become script variables, so the scripts below can name the files without quotes of
    // their own.
    defineText("mine", mine);
    defineText("theirs", theirs);
    // Save As is asked, and cancelled
    struct Dialogs : TProtocolDialogs {
        int saves = 0;
        bool chooseOpenFile(const std::string&, std::string&) override { return false; }
        // Saying no means that Save ends without writing anywhere; the counter shows that the
        // question was asked.
        bool chooseSaveFile(std::string&) override { return ++saves, false; }
        bool askYesNo(const std::string&) override { return false; }
        TYesNoCancel askYesNoCancel(const std::string&) override { return TYesNoCancel::cancel; }
    } dialogs;
    GetProtocols()->setDialogs(&dialogs);
    // Besides the dialogs, the protocol is reset too, so that the file name "theirs" or "Untitled"
    // text does not carry over into a later test.
    const vxtest::AtScopeEnd ownDialogs([] {
        GetProtocols()->setDialogs(nullptr);
        GetProtocols()->newProtocol();
    });
    for (const char* command : {"set-protocol", "upload-protocol"}) {
        SCOPED_TRACE(command);
        vxtest::writeBytes(mine, ownText);
        ASSERT_TRUE(GetProtocols()->loadFromFile(mine));
        // Loading mine.p between the two steps is the point of the test: the manager's current
        // file is then the person's when the object p goes into the editor.
        const std::string result =
            run(std::string("(define p (load-protocol theirs)) (load-protocol mine) (") + command + " p)");
        EXPECT_NE(result, "<error>") << console.text;
        EXPECT_NE(GetProtocols()->getSource().find("; the script's protocol"), std::string::npos);
        EXPECT_EQ(GetProtocols()->fileName, "Untitled");
        const int saves = dialogs.saves;
        // With "Untitled" as its name the text has no file, so Save has to ask. Had the name
        // stayed mine.p, this call would write the script's text over the person's.
        GetProtocols()->save();
        EXPECT_EQ(dialogs.saves, saves + 1) << "Save did not ask where";
        EXPECT_EQ(vxtest::readFile(mine), ownText);
    }
}

TEST_F(ScriptCommandsTest, PlcAndRfidWithoutAConnectedPlc) {
    TVerdilux* camera = GetVerdilux("verdilux");
    ASSERT_NE(camera, nullptr);
    plc::TPlcDevice* plc = camera->getPlc();
    // Either no PLC at all or one that is not connected will do; the null test comes first so that
    // the second half is not reached without an object.
    ASSERT_TRUE(plc == nullptr || !plc->isConnected());
    // Without a connection the commands do not end the script. Reading a word gives 0, reading a
    // bit and both waits give #f, the writes and the two measure commands give void, and the RFID
    // id is -1.
    EXPECT_EQ(run("(list (plc-read-word 4000) (plc-read-bit 4000 0) (plc-write-word 1 2) (plc-write-bit 1 2 #t) "
                  "(plc-wait-for-bit 1 2 3) (plc-waitfor-ready) (plc-set-measure-end) (plc-set-measure-busy) "
                  "(rfid-get-id))"),
              "(0 #f void void #f #f void void -1)");
}

TEST_F(ScriptCommandsTest, ServicePropertiesOfTheProgramsServer) {
    // The fixture's own server only keeps values, so the service properties need the program's
    // real one. It is made but not started, which is enough to read and set them.
    const std::unique_ptr<server::IMsgServer> real = server::createMsgServer();
    TScriptHost host;
    host.server = real.get();
    TScriptCommands local(std::move(host));
    // The same names are bound again, now to the local commands. These end with the test, so the
    // fixture's must be registered again before it is left, and the checks in between are EXPECT
    // so that no failure skips that step.
    local.registerPrimitives(GetScriptManager()->getScript(), nullptr);
    // The values come in the order of the calls. The id set as "A-1" is read by plant-get-id as
    // "A_1", the 2.0 is stored as the integer 2, and the list given to Status is ignored: the call
    // gives void and the 2 stays.
    EXPECT_EQ(run("(list (service:get-property \"PlantID\") (service:set-property \"PlantID\" \"A-1\") "
                  "(plant-get-id) (service:set-property \"Status\" 2.0) (service:get-property \"Status\") "
                  "(service:set-property \"Ready\" #f) (service:get-property \"Ready\") "
                  "(service:set-property \"Status\" (list 1)) (service:get-property \"Status\"))"),
              "(\"EMPTY\" void \"A_1\" void 2 void #f void 2)")
        << console.text;
    // a whole number beyond the integer's range is held at its limit
    const std::string huge = "1" + std::string(300, '0');  // 1e300: its square is infinite
    // The first four rows lie outside 32 bits and are held at the nearer limit, the infinite
    // products included. The last two show that the limit itself and an ordinary number pass
    // unchanged.
    const struct {
        std::string value;
        const char* kept;
    } beyond[] = {
        {"(* 100000 100000)", "2147483647"},
        {"(- 0 (* 100000 100000))", "-2147483648"},
        {"(* " + huge + " " + huge + ")", "2147483647"},
        {"(- 0 (* " + huge + " " + huge + "))", "-2147483648"},
        {"2147483647", "2147483647"},
        {"-7", "-7"},
    };
    for (const auto& b : beyond)
        EXPECT_EQ(run("(service:set-property \"Status\" " + b.value + ") (service:get-property \"Status\")"), b.kept)
            << b.value << console.text;
    // a real value for an integer property ends the script, as a name not in the list does
    EXPECT_EQ(run("(service:set-property \"Status\" 2.5)"), "<error>");
    EXPECT_EQ(run("(service:get-property \"nope\")"), "<error>");
    EXPECT_NE(console.text.find("Invalid Property Name:nope"), std::string::npos) << console.text;
    // the fixture's commands again
    commands->registerPrimitives(GetScriptManager()->getScript(), nullptr);
    // The same call gave an id above; that it fails now shows that the name is bound to the
    // fixture's commands and their server again.
    EXPECT_EQ(run("(service:get-property \"PlantID\")"), "<error>");
}
