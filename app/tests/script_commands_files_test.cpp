// The script commands of the operator's dialogs, the clock, the stage,
// protocol compiling, pictures and bitmap files through the real
// interpreter on the program's simulated camera, with the window's dialogs
// answered by the test; bitmaps checked by `file` and Python PIL. And the
// built-in measurement scripts: "Multiple" records and saves on the
// simulated camera and ends at once when stopped.
#include "app/script_commands.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <regex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/tests/script_program.h"
#include "base/frame_data.h"
#include "base/sync.h"
#include "base/tests/python_util.h"
#include "base/tests/test_util.h"
#include "config/dynvar.h"
#include "config/folders.h"
#include "config/registry.h"
#include "config/typed_vars.h"
#include "devices/other/lucam/rgbcam.h"
#include "devices/own/webcam.h"
#include "devices/verdilux.h"
#include "experiment/experiment.h"
#include "protocol/protocol_manager.h"
#include "scheme/port.h"
#include "scripting/msgbus/msg_server.h"
#include "scripting/script_manager.h"

using namespace verdilux;

namespace {

// What the window's dialogs answer, and what the commands asked of it.
struct SfWindow {
    // The number of measurements and the seconds between them. Left empty, this and the other
    // optional answers mean that the operator cancelled.
    std::optional<std::pair<int32_t, int32_t>> repeat;
    // barCode is used once the list below is used up. Left empty there, it cancels the dialog and
    // so ends a run that asks for one code after another.
    std::optional<std::string> barCode, folder, file;
    std::vector<std::string> barCodes;  // answered first, one a call
    // A fixed moment, so the archive names can be foretold; it turns up in them as
    // 17-12-2026-13-45-10.
    std::string dateTime = "17.12.2026 13:45:10";
    bool lightInc = true;
    int32_t page = 0, sourcePage = 0;
    // Grows together with threads: entry i of both belongs to the same request.
    std::vector<std::string> calls;
    std::vector<std::thread::id> threads;

    void asked(const std::string& what) {
        calls.push_back(what);
        threads.push_back(std::this_thread::get_id());
    }
};

// The window, the program and its interpreter are shared by the suite; only the window's answers
// are renewed for each test.
class SfCommandsTest : public vxtest::ScriptTest {
protected:
    static void SetUpTestSuite() {
        // Made before the program, whose host closures keep a reference to it, and deleted after
        // the program for the same reason.
        window = new SfWindow;
        program = new vxtest::TScriptProgram(
            [](TScriptHost& host, server::IMsgServer& server) { fillHost(host, *window, server); });
        // Shortcuts into the program, which owns both; they are not to be deleted and are of no
        // use once the program is gone.
        objects = &program->objects;
        commands = program->commands.get();
    }
    static void TearDownTestSuite() {
        delete program;
        delete window;
    }
    static void fillHost(TScriptHost& host, SfWindow& w, server::IMsgServer& server) {
        host.setPage = [&w](int32_t page, int32_t source) {
            w.asked("page " + std::to_string(page) + " " + std::to_string(source));
        };
        host.showDeviceError = [&w](const std::string& text) { w.asked("box " + text); };
        // Status texts are dropped, so that calls holds just the requests the tests compare.
        host.setStatusText = [](const std::string&) {};
        host.server = &server;
        host.askRepeatParams = [&w] {
            w.asked("repeat");
            return w.repeat;
        };
        host.readBarCode = [&w]() -> std::optional<std::string> {
            w.asked("barcode");
            // The queued codes go first, one for each call. With "a" and "b" queued and barCode
            // empty, the third call is a cancel.
            if (w.barCodes.empty()) return w.barCode;
            const std::string code = w.barCodes.front();
            w.barCodes.erase(w.barCodes.begin());
            return code;
        };
        host.selectDir = [&w](const std::string& folder) {
            w.asked("dir " + folder);
            return w.folder;
        };
        host.selectFile = [&w](const std::string& folder, const std::string& filter) {
            w.asked("file " + folder + " [" + filter + "]");
            return w.file;
        };
        // This and the next three closures only report a state and leave no entry in calls.
        host.localeDateTime = [&w] { return w.dateTime; };
        host.writeLightInc = [&w] { return w.lightInc; };
        host.activePage = [&w] { return w.page; };
        host.liveSourcePage = [&w] { return w.sourcePage; };
        host.setLiveSourcePage = [&w](int32_t page) {
            w.asked("source " + std::to_string(page));
            // Remembered, so that a later command finds the page it switched to earlier.
            w.sourcePage = page;
        };
        // Notes the length and returns at once, so a pause of 5000 ms costs the test no time.
        host.pause = [&w](int32_t ms) { w.asked("pause " + std::to_string(ms)); };
    }
    void SetUp() override {
        *window = SfWindow();
        ScriptTest::SetUp();
    }

    static vxtest::TScriptProgram* program;
    static vxtest::TProgramObjects* objects;
    static TScriptCommands* commands;
    static SfWindow* window;
};

vxtest::TScriptProgram* SfCommandsTest::program = nullptr;
vxtest::TProgramObjects* SfCommandsTest::objects = nullptr;
TScriptCommands* SfCommandsTest::commands = nullptr;
SfWindow* SfCommandsTest::window = nullptr;

}  // namespace

TEST_F(SfCommandsTest, TheDialogsAnswerOnTheMainThreadAndCancelGivesTheEmptyList) {
    const std::thread::id mainThread = std::this_thread::get_id();
    window->repeat = std::make_pair(2, 10);
    window->barCode = "A-12/b";
    // The code comes back as it was read, with its slash; making it fit for a file name is not the
    // command's work.
    EXPECT_EQ(run("(list (ask-repeat-param) (read-barcode))"), "((2 10) \"A-12/b\")") << console.text;
    window->repeat.reset();
    window->barCode.reset();
    EXPECT_EQ(run("(list (ask-repeat-param) (read-barcode) (null? (read-barcode)))"), "(() () #t)");
    // Covers the answered and the cancelled dialogs alike, five requests in all.
    for (const std::thread::id& id : window->threads) EXPECT_EQ(id, mainThread);
}

TEST_F(SfCommandsTest, FolderAndFileDialogsStartWhereEitherChoseLast) {
    // The remembered folder is kept in the settings, so an earlier test could have left one there.
    TRegIniFile().EraseSection("History");
    // at first the documents folder; a cancel remembers nothing
    EXPECT_EQ(run("(select-dir)"), "()");
    EXPECT_EQ(window->calls.back(), "dir " + getDocumentsDir());
    window->folder = "/data/plants";
    EXPECT_EQ(run("(select-dir)"), "\"/data/plants\"");
    EXPECT_EQ(TRegIniFile().ReadString("History", "Path", ""), "/data/plants");

    const struct {
        const char* args;
        // The mask serves both as the shown text and as the pattern. Without an argument it is
        // *.*, and an argument after the first has no effect.
        const char* filter;
    } filters[] = {{"", "*.* | *.*"}, {" \"*.tar\"", "*.tar | *.tar"}, {" \"*.txt\" \"ignored\"", "*.txt | *.txt"}};
    for (const auto& f : filters) {
        window->calls.clear();
        // No file is set, so each row is a cancel and the remembered folder stays /data/plants for
        // the next row.
        EXPECT_EQ(run(std::string("(select-file") + f.args + ")"), "()") << f.args;
        EXPECT_EQ(window->calls, std::vector<std::string>{std::string("file /data/plants [") + f.filter + "]"});
    }
    // the chosen file's folder, with its '/', is where both start next
    window->file = "/data/runs/day 1.tar";
    EXPECT_EQ(run("(select-file \"*.tar\")"), "\"/data/runs/day 1.tar\"");
    EXPECT_EQ(TRegIniFile().ReadString("History", "Path", ""), "/data/runs/");
    // The folder dialog is cancelled again, because only the folder it starts in matters here.
    window->folder.reset();
    window->calls.clear();
    run("(select-dir)");
    EXPECT_EQ(window->calls, std::vector<std::string>{"dir /data/runs/"});
    // a main-thread command's error ends the script
    console.text.clear();
    // If the error did not end the script, the result would be 7.
    EXPECT_EQ(run("(select-file 1) 7"), "<error>");
    EXPECT_NE(console.text.find("Can not cast from: TScmNumber to: scm::TScmString"), std::string::npos)
        << console.text;
}

TEST_F(SfCommandsTest, CurrentTimeIsTheLocaleTextMadeFitForFileNames) {
    const struct {
        const char* locale;
        // Each dot, slash, colon and space becomes one '-', while letters and digits stay, so the
        // PM of the second row survives.
        const char* stamp;
    } cases[] = {
        {"17.12.2026 13:45:10", "17-12-2026-13-45-10"},
        {"12/17/26 1:45:10 PM", "12-17-26-1-45-10-PM"},
        {"2026-12-17 13:45:10", "2026-12-17-13-45-10"},
    };
    for (const auto& c : cases) {
        window->dateTime = c.locale;
        EXPECT_EQ(run("(current-time)"), std::string("\"") + c.stamp + "\"") << c.locale;
    }
    // without the window's locale: day.month.year and the time
    TScriptHost host;
    TScriptCommands plain(std::move(host));
    // Binds the command names in the shared interpreter to plain, whose host has no closures, so
    // current-time has to build its text itself.
    plain.registerPrimitives(GetScriptManager()->getScript(), nullptr);
    const std::string stamp = run("(current-time)");
    // The quotes belong to the printed value. Day and month may have one digit, the other parts
    // are of fixed width. An EXPECT lets the test go on to the line below, which has to run in any
    // case.
    EXPECT_TRUE(std::regex_match(stamp, std::regex("\"[0-9]{1,2}-[0-9]{1,2}-[0-9]{4}-[0-9]{2}-[0-9]{2}-[0-9]{2}\"")))
        << stamp;
    // plain ends with this test, so the names must go back to the program's own commands before
    // another test uses them.
    commands->registerPrimitives(GetScriptManager()->getScript(), nullptr);
}

TEST_F(SfCommandsTest, XyMoveSetsTheStagePositionTruncated) {
    ASSERT_TRUE(ko::hasVar(var::root(), "verdilux.xy.x")) << "the simulated camera's first mode has a stage";
    auto* x = dynamic_cast<ko::TIntVar*>(ko::getVar(var::root(), "verdilux.xy.x"));
    auto* y = dynamic_cast<ko::TIntVar*>(ko::getVar(var::root(), "verdilux.xy.y"));
    // The casts give null when a variable is of another type, so this stands before the first use
    // of either pointer.
    ASSERT_TRUE(x && y);
    EXPECT_EQ(run("(xy-move 12.9 7)"), "void");
    // 12.9 is cut to 12, not rounded to 13.
    EXPECT_EQ(x->getValue(), 12);
    EXPECT_EQ(y->getValue(), 7);
    // a position outside the stage's range changes nothing
    run("(xy-move 500 8)");
    EXPECT_EQ(x->getValue(), 12);
    // The coordinates are judged one by one: 500 is refused and x keeps 12, while the valid 8 is
    // taken over for y.
    EXPECT_EQ(y->getValue(), 8);
    console.text.clear();
    EXPECT_EQ(run("(list (vx:get-property \"verdilux.xy.x\") (xy-move \"a\" 1))"), "<error>");
    EXPECT_NE(console.text.find("Can not cast from: TScmString to: scm::TScmNumber"), std::string::npos)
        << console.text;
    EXPECT_EQ(x->getValue(), 12);
}

TEST_F(SfCommandsTest, CompileProtocolCompilesTheProtocolsOwnText) {
    compileForCamera(vxtest::kShortProtocol);
    // a copy made from the editor's text, compiled again
    EXPECT_EQ(run("(define p (current-protocol)) (list (compile-protocol p) (is-protocol? p))"), "(#t #t)")
        << console.text << messages.text;
    // A compile that succeeds shows no box.
    EXPECT_TRUE(window->calls.empty());
    // a text the compiler refuses: #f and the box (no remote control)
    GetProtocols()->setText("include default.inc\nthis is no protocol\n");
    EXPECT_EQ(run("(compile-protocol (current-protocol))"), "#f");
    EXPECT_EQ(window->calls, std::vector<std::string>{"box Error in the protocol"});
    // a light.inc that cannot be written refuses the compile
    GetProtocols()->setText(vxtest::kShortProtocol);
    window->calls.clear();
    window->lightInc = false;
    EXPECT_EQ(run("(compile-protocol (current-protocol))"), "#f");
    // Unlike an error in the text, this refusal brings up no box; the script sees just the #f.
    EXPECT_TRUE(window->calls.empty());
    window->lightInc = true;
    console.text.clear();
    EXPECT_EQ(run("(compile-protocol 5)"), "<error>");
    EXPECT_NE(console.text.find("Can not cast from: TScmNumber to: scm::TScmWrap"), std::string::npos)
        << console.text;
}

TEST_F(SfCommandsTest, PicturesFromTheCamerasAndBitmapFiles) {
    // the web camera 0 grabs a pattern: pixel (x, y) is (x, y, 7) as B, G, R
    ko::TWebCam::setControl(0, [](ko::TFrameData& frame) {
        // The values are cut to a byte, so the pattern repeats after 256 columns: x = 300 gives
        // 44. The pixels examined below stay under that limit.
        for (int32_t y = 0; y < frame.height(); ++y)
            for (int32_t x = 0; x < frame.width(); ++x) {
                uint8_t* p = frame.getRow(y) + x * 3;
                p[0] = uint8_t(x);
                p[1] = uint8_t(y);
                p[2] = 7;
            }
        return true;
    });
    // Another page than the Live page, with the first source shown, so the command has to switch
    // both.
    window->page = 2;
    window->sourcePage = 0;
    const std::string path = objects->path() + "/web.bmp";
    // The camera number 0.7 is cut to 0, the camera that was given the pattern.
    EXPECT_EQ(run("(define w (web-cam-get-image 0.7)) (list (is-protocol? w) (save-image w \"" + path + "\"))"),
              "(#f #t)")
        << console.text;
    // The pattern source belongs to the whole process, so it is taken away as soon as the picture
    // is saved.
    ko::TWebCam::setControl(0, {});
    // the Live page shows the camera's preview page first and gives it time
    EXPECT_EQ(window->calls, (std::vector<std::string>{"page 0 -1", "source 1", "pause 5000", "source 1"}));
    window->calls.clear();
    // The source page is still the 1 that the first command set, so now the preview is already
    // there.
    window->page = 0;
    run("(web-cam-get-image 0)");
    EXPECT_EQ(window->calls, std::vector<std::string>{"source 1"}) << "a preview already shown: no pause";

    const std::string kind = vxtest::shellRun("file -b '" + path + "'");
    EXPECT_NE(kind.find("PC bitmap"), std::string::npos) << kind;
    EXPECT_NE(kind.find("640 x 480 x 24"), std::string::npos) << kind;
    const std::string pil = vxtest::runPython(
        "import sys\nfrom PIL import Image\ni = Image.open(sys.argv[1])\n"
        "print(i.format, i.size, i.mode, i.getpixel((5, 9)), i.getpixel((200, 0)))",
        {path});
    // PIL gives red, green, blue. Pixel (5, 9) was written as blue 5, green 9, red 7 and must read
    // (7, 9, 5); this also shows that the rows are not upside down.
    EXPECT_EQ(pil, "BMP (640, 480) RGB (7, 9, 5) (7, 0, 200)\n");

    // every failure gives #f: not a frame, no object, a frame of 2 bytes
    // per pixel, a folder that cannot be written
    define("sfWide", new scm::TScmWrap(new ko::TFrameData(8, 4, 16, 2)));
    // A wrapper around no object at all, which must be refused before anything is read from it.
    define("sfNone", new scm::TScmWrap(nullptr));
    const std::string dir = objects->path();
    // The last save has a number for its path and still gives #f, whereas select-file ends the
    // script on a wrong argument.
    EXPECT_EQ(run("(list (save-image \"w\" \"" + dir + "/a.bmp\") (save-image sfNone \"" + dir +
                  "/b.bmp\") (save-image sfWide \"" + dir + "/c.bmp\") (save-image (web-cam-get-image 0) \"" + dir +
                  "/none/d.bmp\") (save-image (web-cam-get-image 0) 5))"),
              "(#f #f #f #f #f)")
        << console.text;
    // A refused save must leave no file behind, not even an empty one.
    for (const char* name : {"a.bmp", "b.bmp", "c.bmp", "none/d.bmp"})
        EXPECT_FALSE(std::filesystem::exists(dir + "/" + name)) << name;

    // the colour camera: a picture when it is there and open, else the blank one
    TDevice* device = GetRgbCam();
    // Whether the colour camera exists depends on the machine, so the expected answer is worked
    // out here and the test passes with or without one.
    const bool colour = device && dynamic_cast<rgbcam::TRgbCam*>(device)->isOpen();
    EXPECT_EQ(run("(exist-rgblucam)"), colour ? "#t" : "#f");
    EXPECT_EQ(run("(save-image (rgblucam-get-image 20 0) \"" + dir + "/rgb.bmp\")"), "#t");
    // The file tool prints the bits per pixel last among the dimensions, so this asks for a 24-bit
    // bitmap without fixing its size.
    EXPECT_NE(vxtest::shellRun("file -b '" + dir + "/rgb.bmp'").find("x 24"), std::string::npos);
    // the simulated camera has no serial line: nothing, void
    EXPECT_EQ(run("(verdilux-send-via-serial (make-buffer 300))"), "void") << console.text;
    EXPECT_EQ(run("(verdilux-send-via-serial \"abc\")"), "<error>");
    EXPECT_NE(console.text.find("Can not cast from: TScmString to: scm::TScmBuffer"), std::string::npos)
        << console.text;
}

TEST_F(SfCommandsTest, TheBuiltInScriptsAreShippedAndOffered) {
    const std::string folder = folders().getScriptsDir();
    for (const char* file : {"multiple-plc.scm", "multiple.scm", "barcode.scm", "multipleXY.scm", "multipleXY2.scm",
                             "multipleX.scm"})
        EXPECT_TRUE(std::filesystem::is_regular_file(folder + "/" + file)) << file;
    TScriptList* list = GetScriptManager()->getMultipleList();
    std::vector<std::string> names;
    for (int i = 0; i < list->count(); ++i) names.push_back(list->getName(i));
    // The offered list holds one name more than the files checked above: "User Script".
    for (const char* name : {"Multiple PLC", "Multiple", "Multiple With Barcode", "Multiple XY", "Multiple XY2",
                             "Multiple X", "User Script"})
        EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
    // each one ends cleanly when its first dialog is cancelled
    for (const char* name : {"Multiple", "Multiple With Barcode", "Multiple XY", "Multiple XY2", "Multiple X",
                             "Multiple PLC"}) {
        console.text.clear();
        // The window still has its empty answers from SetUp, so whichever dialog a script opens
        // first is a cancel. The value is a pair of a code and a detail, here 1 and the word.
        EXPECT_EQ(run(builtin(name)), "(1 . \"cancelled\")") << name << "\n" << console.text;
    }
}

TEST_F(SfCommandsTest, MultipleRecordsAndSavesEachMeasurement) {
    compileForCamera(vxtest::kShortProtocol);
    const std::string folder = objects->path() + "/multiple";
    std::filesystem::create_directories(folder);
    // Two measurements, one second apart.
    window->repeat = std::make_pair(2, 1);
    window->folder = folder;
    window->dateTime = "17.12.2026 13:45:10";
    // Code 0 with the number of measurements made.
    EXPECT_EQ(run(builtin("Multiple")), "(0 . 2)") << console.text;
    const std::vector<std::string> archives = archivesIn(folder);
    EXPECT_EQ(archives, (std::vector<std::string>{folder + "/Exp_17-12-2026-13-45-10_1.tar",
                                                  folder + "/Exp_17-12-2026-13-45-10_2.tar"}));
    for (const std::string& a : archives) {
        const std::string listing = vxtest::shellRun("tar -tf '" + a + "'");
        EXPECT_NE(listing.find("./data.xml"), std::string::npos) << listing;
        EXPECT_NE(listing.find("./camera0/0.dumm"), std::string::npos) << listing.substr(0, 500);
    }
    // The questions come once, before the first measurement; after that there is one page change
    // for each of the two measurements.
    ASSERT_EQ(window->calls.size(), 4u);
    EXPECT_EQ(window->calls[0], "repeat");
    // Only the beginning is compared, because the folder offered depends on what earlier tests
    // left remembered.
    EXPECT_EQ(window->calls[1].rfind("dir ", 0), 0u);
    EXPECT_EQ(window->calls[2], "page 1 -1");
    EXPECT_EQ(window->calls[3], "page 1 -1");
}

TEST_F(SfCommandsTest, StopEndsARunningMultipleAtOnce) {
    compileForCamera(vxtest::kShortProtocol);
    const std::string folder = objects->path() + "/stopped";
    std::filesystem::create_directories(folder);
    // ten minutes between the measurements
    window->repeat = std::make_pair(3, 600);
    window->folder = folder;
    const size_t before = ends.ends.size();
    // Started through the manager, which leaves the test free to stop the run while it is under
    // way.
    ASSERT_TRUE(GetScriptManager()->run(builtin("Multiple")));
    // The first archive is there, so two measurements are still to come and the run has its long
    // wait ahead.
    ASSERT_TRUE(pumpUntil([&] { return archivesIn(folder).size() == 1; })) << console.text;
    GetScriptManager()->stop();
    // The limit of 60 seconds is far below the pause of 600, so a run that sat out its wait would
    // fail here.
    ASSERT_TRUE(pumpUntil([&] { return ends.ends.size() > before; }, std::chrono::seconds(60)))
        << "the run still waits";
    // A stopped run ends with void and not with the pair of code and count that a finished one
    // gives.
    EXPECT_EQ(ends.ends.back(), "void");
    EXPECT_EQ(archivesIn(folder).size(), 1u);
    EXPECT_FALSE(GetScriptManager()->isRunning());
}

TEST_F(SfCommandsTest, MultipleWithBarcodeNamesEachPlantByItsCode) {
    compileForCamera(vxtest::kShortProtocol);
    const std::string folder = objects->path() + "/barcode";
    std::filesystem::create_directories(folder);
    window->folder = folder;
    // a code cannot name another folder: what is not a letter, digit or '-' becomes '_'
    window->barCodes = {"../up one", "P-7"};
    EXPECT_EQ(run(builtin("Multiple With Barcode")), "(0 . 2)") << console.text;
    // The two dots, the slash and the space of the first code each become '_', giving ___up_one
    // after the separating '_'. The list is in order of name, not of measurement: 'P' sorts before
    // '_'.
    EXPECT_EQ(archivesIn(folder), (std::vector<std::string>{folder + "/Exp_17-12-2026-13-45-10_P-7.tar",
                                                            folder + "/Exp_17-12-2026-13-45-10____up_one.tar"}));
    // The folder that "../" would have led to has received no archive.
    EXPECT_TRUE(archivesIn(objects->path()).empty());
}

TEST_F(SfCommandsTest, TheStageScriptsMeasureAtEachPositionOfTheFile) {
    compileForCamera(vxtest::kShortProtocol);
    auto* x = dynamic_cast<ko::TIntVar*>(ko::getVar(var::root(), "verdilux.xy.x"));
    auto* y = dynamic_cast<ko::TIntVar*>(ko::getVar(var::root(), "verdilux.xy.y"));
    ASSERT_TRUE(x && y);
    const std::string dir = objects->path();
    // Pairs in brackets for the XY scripts, bare numbers for the X script, and a list of three
    // numbers that none of them accepts as positions.
    vxtest::shellRun("printf '(10 20)\\n(30 40)\\n' > '" + dir + "/xy.txt'; printf '15 35' > '" + dir +
                     "/x.txt'; printf '(1 2 3)' > '" + dir + "/bad.txt'");
    const struct {
        const char* script;
        const char* file;
        std::pair<int32_t, int32_t> repeat;
        // The round and then the position within it: "Multiple X" makes one round over two
        // positions and gives 1-1 and 1-2, while two rounds over two positions give four archives.
        std::vector<const char*> suffixes;
        // Where the stage stands at the end, the last position of the file. "Multiple X" moves x
        // alone, so its 40 for y is left from the row before and the order of the rows matters.
        std::pair<int, int> last;
    } cases[] = {
        {"Multiple XY", "xy.txt", {2, 0}, {"1-1", "1-2", "2-1", "2-2"}, {30, 40}},
        {"Multiple XY2", "xy.txt", {2, 0}, {"1-1", "1-2", "2-1", "2-2"}, {30, 40}},
        {"Multiple X", "x.txt", {1, 0}, {"1-1", "1-2"}, {35, 40}},
    };
    for (const auto& c : cases) {
        const std::string folder = dir + "/" + c.script;
        std::filesystem::create_directories(folder);
        window->file = dir + "/" + c.file;
        window->folder = folder;
        window->repeat = c.repeat;
        // Moved away first, so that the final x is known to come from this script.
        x->set(0);
        EXPECT_EQ(run(builtin(c.script)), "(0 . " + std::to_string(c.suffixes.size()) + ")")
            << c.script << "\n" << console.text;
        std::vector<std::string> expected;
        for (const char* s : c.suffixes) expected.push_back(folder + "/Exp_17-12-2026-13-45-10_" + s + ".tar");
        EXPECT_EQ(archivesIn(folder), expected) << c.script;
        EXPECT_EQ(std::make_pair(x->getValue(), y->getValue()), c.last) << c.script;
    }
    // a file without positions
    window->file = dir + "/bad.txt";
    // The folder and the repeat answer are still set from the last row, so the position file is
    // what ends the run. The value is -1 with the path of that file.
    for (const char* script : {"Multiple XY", "Multiple XY2", "Multiple X"})
        EXPECT_EQ(run(builtin(script)), "(-1 . \"" + dir + "/bad.txt\")") << script;
}
