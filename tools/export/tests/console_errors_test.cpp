// What the console programs say when something is wrong, as child
// processes: the exit status and a message that names the file and the
// reason in words (no class names, no temporary files), given before the
// camera search and the measurement where the fault is in what the user
// named; an unknown option gives the usage and status 2.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <sstream>
#include <set>
#include <vector>

#include <unistd.h>

#include "base/tests/program_folder.h"
#include "base/text.h"
#include "base/visible_text.h"
#include "console_run.h"

namespace {

namespace fs = std::filesystem;

class ConsoleErrors : public vxtest::ConsoleRun {
protected:
    void SetUp() override {
        ConsoleRun::SetUp();
        ASSERT_NO_FATAL_FAILURE(makeFrames());
        fs::create_directories(dir / "empty");
        fs::create_directories(dir / "afolder");
    }
    void write(const std::string& name, const std::string& text) { std::ofstream(dir / name, std::ios::binary) << text; }
    // The command that starts a child in a mount namespace of its own where
    // it may mount (vxtest::mountNamespace); empty when the kernel refuses
    // one, `refusal` then holding its answers.
    std::string mountNamespace(std::string& refusal) const {
        const std::string options = vxtest::mountNamespace(dir.path(), refusal);
        return options.empty() ? options : "unshare " + options;
    }
    std::string fvfm() const { return q(bundle("protocols/fvfm.p")); }

    struct Case {
        std::string args;
        int status;
        std::string message;  // a part of the output
        bool beforeStart;     // refused before the camera search
    };
    void check(const std::string& name, const Case& c) {
        fs::remove_all(dir / "state");
        int status = 0;
        const std::string out = run(name, c.args, status);
        EXPECT_EQ(status, c.status) << c.args << "\n" << out;
        EXPECT_NE(out.find(c.message), std::string::npos) << c.args << "\n" << out;
        for (const char* internal : {"$$$", "::", "basic_string", "-->"})
            EXPECT_EQ(out.find(internal), std::string::npos) << c.args << "\n" << out;
        if (c.beforeStart) {
            EXPECT_FALSE(started(name)) << c.args << "\n" << out;
        }
    }
};

TEST_F(ConsoleErrors, ProtocolsThatCannotBeMeasuredAreNamedWithTheCompilersLine) {
    const std::string head = "include default.inc\ninclude light.inc\nTS=20ms\n";
    write("syntax.p", head + "<0s>=>mflash\n<1s=>mflash\n");
    write("unknown.p", head + "<0s>=>mflash\n<20ms>=>flashh\n");
    write("empty.p", "");
    write("blank.p", " \r\n\t\n");
    write("noframes.p", head + "<0s>=>flash\n<1s>=>checkPoint(\"end\")\n");
    write("sequence.p", head + "big = 1" + std::string(300, '0') + "\nPulses={big * big, 1s}\n<0s>=>mflash\n");
    for (const Case& c : {Case{"--frames frames syntax.p out.tar", 1, "syntax.p:5: error:", false},
                          Case{"--frames frames unknown.p out.tar", 1, "unknown.p:5: error: unknown action 'flashh'", false},
                          Case{"--frames frames empty.p out.tar", 1, "the protocol empty.p cannot be measured", true},
                          Case{"--frames frames empty.p out.tar", 1, "no frames to capture", true},
                          Case{"--frames frames blank.p out.tar", 1, "no frames to capture", true},
                          Case{"--frames frames noframes.p out.tar", 1, "no frames to capture", false},
                          Case{"--frames frames sequence.p out.tar", 1,
                               "sequence.p:5: error: a sequence element must be a finite number", false}})
        check("vx-measure", c);
    EXPECT_FALSE(fs::exists(dir / "out.tar"));
}

TEST_F(ConsoleErrors, WhatTheUserNamedIsCheckedBeforeTheCameraSearch) {
    write("afile", "not a folder");
    // larger than any protocol may be, without writing its bytes
    write("huge.p", "TS=20ms\n");
    ASSERT_EQ(::truncate((dir / "huge.p").c_str(), 16 * 1024 * 1024 + 1), 0);
    // a reader that waits for a writer nobody starts
    ASSERT_EQ(::mkfifo((dir / "pipe.p").c_str(), 0600), 0);
    write("broken.nmx", "<?xml version=\"1.0\"?>\n<NUMERIX>\n  <FVFM type=\"none\">\n    <FORMULA var=\"Fo\"");
    const std::string p = fvfm();
    for (const Case& c : {
             Case{"afolder out.tar", 1, "cannot read the protocol afolder: it is a folder, not a file", true},
             Case{"fvfmm.p out.tar", 1, "cannot read the protocol fvfmm.p: No such file or directory", true},
             Case{"huge.p out.tar", 1, "cannot read the protocol huge.p: it is larger than 16777216 bytes", true},
             Case{"pipe.p out.tar", 1, "cannot read the protocol pipe.p: it is no regular file", true},
             Case{p + " ''", 1, "the archive name is empty", true},
             Case{p + " afolder", 1, "the archive afolder is a folder", true},
             Case{p + " afile/exp.tar", 1, "afile is no folder", true},
             Case{"--frames nothere " + p + " out.tar", 1, "the frame folder nothere does not exist", true},
             Case{"--frames empty " + p + " out.tar", 1, "the frame folder empty holds no frame files", true},
             Case{"--frames afile " + p + " out.tar", 1, "the frame folder afile is no folder", true},
             Case{"--area frames/disc9.mask " + p + " out.tar", 1,
                  "cannot read the mask frames/disc9.mask: No such file or directory", true},
             Case{"--definitions missing.nmx " + p + " out.tar", 1,
                  "cannot read the definitions file missing.nmx: No such file or directory", true},
             Case{"--area frames/manifest.ini " + p + " out.tar", 1, "the mask frames/manifest.ini is no stored byte matrix",
                  false},
             Case{"--definitions broken.nmx " + p + " out.tar", 1,
                  "the definitions file broken.nmx is no Numerix definitions document: the text ends before the "
                  "document is complete",
                  false},
             Case{"--bogus " + p, 2, "vx-measure: unknown option --bogus\nusage: vx-measure", true},
             Case{p + " out.tar --bogus", 2, "usage: vx-measure", true},
             Case{"", 2, "usage: vx-measure", true},
             Case{"--help", 0, "usage: vx-measure", true},
         })
        check("vx-measure", c);
    EXPECT_FALSE(fs::exists(dir / "out.tar"));
}

// Where the archive goes is checked before the measurement: a read-only
// file system and a full one, each a file system of this test's own (a
// tmpfs mounted in a mount namespace of the child).
TEST_F(ConsoleErrors, AnArchiveThatCannotBeCreatedIsRefusedBeforeTheMeasurement) {
    std::string refusal;
    const std::string unshare = mountNamespace(refusal);
    if (unshare.empty()) GTEST_SKIP() << "the kernel refuses a mount namespace here: " << refusal;
    fs::create_directories(dir / "ro");
    fs::create_directories(dir / "full");
    const std::string p = fvfm();
    struct Mount {
        const char* folder;
        const char* options;
        const char* archive;
        const char* message;
    };
    for (const Mount& m : {Mount{"ro", "ro", "ro/out/exp.tar", "cannot make the folder "},
                           Mount{"ro", "ro", "ro/exp.tar", "cannot create the archive ro/exp.tar in "},
                           Mount{"full", "size=64k", "full/exp.tar", "No space left on device"}}) {
        fs::remove_all(dir / "state");
        int status = 0;
        const std::string prefix = unshare + " sh -c 'mount -t tmpfs -o " + std::string(m.options) + " vxtest " +
                                   q(dir / m.folder) + " && exec \"$0\" \"$@\"' ";
        const std::string out = run("vx-measure", "--frames frames " + p + " " + m.archive, status, prefix);
        EXPECT_EQ(status, 1) << m.archive << "\n" << out;
        EXPECT_NE(out.find(m.message), std::string::npos) << m.archive << "\n" << out;
        EXPECT_FALSE(started("vx-measure")) << out;
    }
}

// A setting of the session that is not of its installed default's type ends
// the run at its start, as a session line that cannot be read does, with the
// setting, the file and the value; the session stays as the user left it.
TEST_F(ConsoleErrors, ASessionSettingOfTheWrongTypeIsNamedWithItsFileAndValue) {
    fs::create_directories(dir / "data/OVU/vx-measure/config");
    const std::string session = "data/OVU/vx-measure/config/verdilux.session";
    const std::string path = dir / session;
    // a zero byte inside the value is text after the digits (once read as 1)
    for (const std::string& value : {std::string("nan"), std::string("inf"), std::string("-"),
                                     std::string("1") + '\0' + "abc"}) {
        const std::string text = "options.measuring-mode=" + value + "\r\n";
        write(session, text);
        check("vx-measure", Case{"--frames frames " + fvfm() + " out.tar", 1,
                                 "vx-measure: Config entry options.measuring-mode in " + path + ": the value '" +
                                     ko::visibleText(value) + "' is not an integer, as its installed default 0 is",
                                 false});
        EXPECT_EQ(vxtest::readFile(path), text);
        EXPECT_FALSE(fs::exists(dir / "out.tar"));
    }
    // a line that cannot be read ends the run the same way, with the file
    // and the line's number
    write(session, "options.measuring-mode=1\r\nmy.f03=\"abc\r\n");
    check("vx-measure", Case{"--frames frames " + fvfm() + " out.tar", 1,
                             "vx-measure: This line is not valid: line 2 of " + path + "\n my.f03=\"abc\n", false});
    EXPECT_EQ(vxtest::readFile(path), "options.measuring-mode=1\r\nmy.f03=\"abc\r\n");
}

// A text a person typed into the session for a text setting (unquoted
// "/dev/ttyUSB0"), whose installed default a newer program folder no longer
// has: every start goes on with the text, and the session keeps it so that
// it reads back as a text. An installed default that reads as no type ends
// the start naming the whole entry, the installed file and its line.
TEST_F(ConsoleErrors, ASessionTextWhoseInstalledDefaultWentStaysATextAtEveryStart) {
    const std::string session = dir / "data/OVU/vx-measure/config/verdilux.session";
    fs::create_directories(fs::path(session).parent_path());
    auto start = [&](const std::string& folder, int& status) {
        int raw = 0;
        const std::string out = vxtest::shellOutput("cd " + q(dir.path()) + " && env " + env() + q(folder + "/vx-measure") +
                                                        " --frames frames " + fvfm() + " out.tar 2>&1",
                                                    raw);
        status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        fs::remove(dir / "out.tar");
        return out;
    };
    const std::string older = vxtest::programFolderWithInstalledConfig(dir / "older", {"vx-measure"}, "my.path=COM1\n");
    const std::string newer = vxtest::programFolderWithInstalledConfig(dir / "newer", {"vx-measure"}, "");
    // typed while the default was there, and typed after it went
    for (const std::string& first : {older, newer}) {
        write("data/OVU/vx-measure/config/verdilux.session", "my.path=/dev/ttyUSB0\r\n");
        for (const std::string& folder : {first, newer, newer}) {
            int status = 0;
            const std::string out = start(folder, status);
            EXPECT_EQ(status, 0) << folder << "\n" << out;
            EXPECT_EQ(vxtest::heldForms(session), (std::map<std::string, std::string>{{"my.path", "\"/dev/ttyUSB0\""}}))
                << folder << "\n" << out;
        }
    }
    const std::string installed = vxtest::readFile(std::string(vxBundleDir()) + "/config/verdilux.config");
    const std::string broken = vxtest::programFolderWithInstalledConfig(dir / "broken", {"vx-measure"}, "my.dev=5.x\n");
    int status = 0;
    const std::string out = start(broken, status);
    EXPECT_EQ(status, 1) << out;
    const int line = int(std::count(installed.begin(), installed.end(), '\n')) + 1;
    EXPECT_NE(out.find("vx-measure: Unknown type value in config for:dev (the entry 'my.dev=5.x' in line " +
                       std::to_string(line) + " of " + broken + "/config/verdilux.config)"),
              std::string::npos)
        << out;
}

// Installed defaults in the forms the configuration reads by the "%i" rule
// (up to the first character that is no digit, 0 octal, 0x hex), and a
// real one read up to a text: every start takes the session the one before
// wrote, each setting with the value its installed text reads as, which
// the session then holds. A session that holds the installed texts as they
// came (as earlier versions wrote it) is taken the same way; a text of that
// form a person typed in place of the default's stays refused.
TEST_F(ConsoleErrors, EveryStartTakesTheSessionTheStartBeforeWrote) {
    const vxtest::TInstalledForms forms = vxtest::installedForms();
    const std::string& added = forms.added;
    const std::string& asTheyCame = forms.asTheyCame;
    const std::map<std::string, std::string>& written = forms.written;
    const std::string folder = vxtest::programFolderWithInstalledConfig(dir / "program", {"vx-measure"}, added);
    const std::string session = dir / "data/OVU/vx-measure/config/verdilux.session";
    auto start = [&](int& status) {
        int raw = 0;
        const std::string out = vxtest::shellOutput("cd " + q(dir.path()) + " && env " + env() + q(folder + "/vx-measure") +
                                                        " --frames frames " + fvfm() + " out.tar 2>&1",
                                                    raw);
        status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        fs::remove(dir / "out.tar");
        return out;
    };
    // what the session holds of these settings
    auto held = [&] { return vxtest::heldForms(session); };
    for (int round = 1; round <= 2; ++round) {
        int status = 0;
        const std::string out = start(status);
        EXPECT_EQ(status, 0) << round << "\n" << out;
        EXPECT_EQ(held(), written) << round << "\n" << out;
    }
    write("data/OVU/vx-measure/config/verdilux.session", asTheyCame);
    int status = 0;
    std::string out = start(status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_EQ(held(), written) << out;

    write("data/OVU/vx-measure/config/verdilux.session", "my.mix=13abc\r\n");
    out = start(status);
    EXPECT_EQ(status, 1) << out;
    EXPECT_NE(out.find("vx-measure: Config entry my.mix in " + session +
                       ": the value '13abc' is not an integer, as its installed default 12abc is"),
              std::string::npos)
        << out;
    EXPECT_EQ(vxtest::readFile(session), "my.mix=13abc\r\n");
}

// A run whose settings cannot be saved at its end (the settings folder is on
// a read-only file system of the child's own) says so and ends with an
// error, though the measurement itself went well.
TEST_F(ConsoleErrors, SettingsThatCannotBeSavedAtTheEndFailTheRun) {
    std::string refusal;
    const std::string unshare = mountNamespace(refusal);
    if (unshare.empty()) GTEST_SKIP() << "the kernel refuses a mount namespace here: " << refusal;
    int status = 0;
    const std::string config = q(dir / "config");
    const std::string prefix = unshare + " sh -c 'mount --bind " + config + " " + config + " && mount -o remount,bind,ro " +
                               config + " " + config + " && exec \"$0\" \"$@\"' ";
    const std::string out = run("vx-measure", "--frames frames " + fvfm() + " out.tar", status, prefix);
    EXPECT_EQ(status, 1) << out;
    EXPECT_NE(out.find("vx-measure: The settings of this run could not be saved: "), std::string::npos) << out;
    EXPECT_NE(out.find("Read-only file system"), std::string::npos) << out;
    EXPECT_TRUE(fs::exists(dir / "out.tar")) << out;
}

// A measurement through a scratch disk that fills up: the frames go to the
// scratch file beside the archive, on a file system of the child's own (a
// small tmpfs in a mount namespace of its own) that has room for a few of
// them. The archive's name there is a link to a folder that has room, as
// where a person keeps the archives, so the save has room. The frames the
// scratch file could not take are kept in memory while the frame budget (1
// MiB, four frames) allows; the rest are lost. The program says how many and
// why, saves the frames it has (GNU tar lists them, each one a frame the
// camera gave) and exits with 1.
TEST_F(ConsoleErrors, AFullScratchDiskLosesOnlyTheFramesThatFoundNoRoom) {
    std::string refusal;
    const std::string unshare = mountNamespace(refusal);
    if (unshare.empty()) GTEST_SKIP() << "the kernel refuses a mount namespace here: " << refusal;
    int status = 0;
    const std::string made = run("vx-framegen", "big", status);  // 512 x 256: 256 KiB a frame
    ASSERT_EQ(status, 0) << made;
    constexpr int kFrames = 12;
    write("twelve.p", "include default.inc\ninclude light.inc\nTS=20ms\n<0s..0.22s every 20ms>=>mflash\n");
    fs::create_directories(dir / "data/OVU/vx-measure/config");
    write("data/OVU/vx-measure/config/verdilux.session", "experiment.frame-budget=1\n");
    fs::create_directories(dir / "full");
    fs::create_directories(dir / "roomy");
    write("roomy/exp.tar", "");
    // room for the measurement's probe (1 MiB) and five frames in the scratch file
    const std::string prefix =
        unshare + " sh -c 'mount -t tmpfs -o size=1536k vxtest full && ln -s ../roomy/exp.tar full/exp.tar && "
        "exec \"$0\" \"$@\"' ";
    const std::string out = run("vx-measure", "--frames big twelve.p full/exp.tar", status, prefix);
    EXPECT_EQ(status, 1) << out;
    const std::string said = "vx-measure: ";
    const std::string reason = " frames of the measurement could not be stored: ";
    const size_t at = out.find(reason);
    ASSERT_NE(at, std::string::npos) << out;
    EXPECT_NE(out.find("No space left on device", at), std::string::npos) << out;
    EXPECT_EQ(out.find("::"), std::string::npos) << out;
    const size_t line = out.rfind(said, at);
    ASSERT_NE(line, std::string::npos) << out;
    const int lost = std::stoi(out.substr(line + said.size(), at - line - said.size()));
    EXPECT_GT(lost, 0) << out;
    EXPECT_LT(lost, kFrames) << out;

    const std::string archive = q(dir / "roomy/exp.tar");
    int listed = -1;
    const std::string members = vxtest::shellOutput("tar -tf " + archive, listed);
    ASSERT_EQ(listed, 0) << members;
    EXPECT_EQ(vxtest::shellRun("tar -xOf " + archive + " ./data.xml | grep -c '<FRAME '"),
              std::to_string(kFrames - lost) + "\n");
    std::set<std::string> played;
    for (const auto& e : fs::directory_iterator(dir / "big"))
        if (e.path().extension() == ".dumm") played.insert(vxtest::readFile(e.path()));
    int frames = 0;
    for (size_t p = members.find("./camera0/"); p != std::string::npos; p = members.find("./camera0/", p + 1)) {
        const std::string member = members.substr(p, members.find('\n', p) - p);
        EXPECT_EQ(played.count(vxtest::shellRun("tar -xOf " + archive + " " + q(member))), 1u) << member;
        ++frames;
    }
    EXPECT_EQ(frames, kFrames - lost) << members;
    // the archive's folder holds the archive alone: no temporary file is left
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "roomy"), fs::directory_iterator()), 1);
}

// The first raw control byte of the output (C0 but the line break, DEL,
// C1), as "\xNN"; empty when there is none. The test's paths are ASCII.
std::string rawControl(const std::string& out) {
    for (char c : out) {
        const auto u = static_cast<unsigned char>(c);
        if ((u < 0x20 && u != '\n') || (u >= 0x7F && u <= 0x9F)) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", u);
            return hex;
        }
    }
    return "";
}

// Outside text the console programs quote: a mask whose stored class name
// would set the terminal's title and clear its screen, one whose name runs
// on for 100 KB, a protocol with a DEL (through vx-measure and through the
// compiler itself), a protocol word of 100 KB, names with escape bytes. The
// terminal gets the control bytes as "\xNN" and at most a bounded quote.
TEST_F(ConsoleErrors, OutsideTextReachesTheTerminalVisibleAndBounded) {
    const std::string screen = "\x1b]0;title\x07\x1b[2J\x9b"
                               "2J";
    const std::string shown = "\\x1B]0;title\\x07\\x1B[2J\\x9B2J";
    write("esc.mask", "XX" + screen + std::string(1, '\0') + "rest");
    write("long.mask", std::string(100000, 'A') + screen + std::string(1, '\0'));
    const std::string head = "include default.inc\ninclude light.inc\nTS=20ms\n";
    write("del.p", head + "<0s>=>mflash\x7f\n");
    // the compiler alone needs no include files
    write("raw.p", "<0s>=>mflash\x7f\n");
    write("word.p", "<0s>=>" + std::string(100000, 'w') + "\n");
    write("afile", "not a folder");
    const std::string p = fvfm();
    struct Quote {
        std::string program;
        std::string args;
        std::string message;  // a part of the output
    };
    for (const Quote& c : {
             // the class a mask names is the log's (below)
             Quote{"vx-measure", "--frames frames --area esc.mask " + p + " out.tar",
                   "vx-measure: the mask esc.mask is no stored byte matrix\n"},
             Quote{"vx-measure", "--frames frames --area long.mask " + p + " out.tar",
                   "vx-measure: the mask long.mask is no stored byte matrix\n"},
             Quote{"vx-measure", "--frames frames del.p out.tar", "del.p:4: error: unexpected character '\\x7F'\n"},
             Quote{"compiler", "-i " + q(bundle("include")) + " raw.p",
                   "raw.p:1: error: unexpected character '\\x7F'\n"},
             Quote{"compiler", "-i " + q(bundle("include")) + " word.p",
                   "word.p:1: error: unknown action '" + std::string(ko::kMaxQuoted, 'w') + "...'\n"},
             Quote{"vx-measure", "--frames frames --area " + q("m" + screen + ".mask") + " " + p + " out.tar",
                   "cannot read the mask m" + shown + ".mask: No such file or directory\n"},
             Quote{"vx-export", q("a" + screen + ".tar") + " tables", "a" + shown + ".tar"},
             Quote{"vx-framegen", q("afile/" + screen), "afile/" + shown},
         }) {
        fs::remove_all(dir / "state");
        int status = 0;
        const std::string out = run(c.program, c.args, status);
        EXPECT_EQ(status, 1) << c.args << "\n" << out;
        EXPECT_NE(out.find(c.message), std::string::npos) << c.args << "\n" << out;
        EXPECT_EQ(rawControl(out), "") << c.args << "\n" << out;
        EXPECT_LT(out.size(), 2000u) << c.args;
    }
}

// A mask that is no stored byte matrix: the terminal says what the file is
// not, and the system's reason where one is read; the class the file names
// in its place (a stored class name of control bytes, of 100 KB, of another
// kind of object) goes to the log, visible and bounded.
TEST_F(ConsoleErrors, AMaskThatIsNoByteMatrixIsSaidSoWithoutAClass) {
    const std::string screen = "\x1b]0;title\x07\x1b[2J";
    const std::string zero(1, '\0');
    // a byte matrix of 4 x 4 whose elements end after 3 bytes
    const std::string size("\x04\0\0\0\x04\0\0\0", 8);
    write("esc.mask", "XX" + screen + zero + "rest");
    write("long.mask", std::string(100000, 'A') + zero);
    write("other.mask", "TWordMatrix" + zero + size + std::string(32, 'w'));
    write("short.mask", "TByteMatrix" + zero + size + "abc");
    struct Said {
        std::string mask;
        std::string message;  // the whole line
        std::string logged;   // a part of the program's log
    };
    for (const Said& c : {
             Said{"esc.mask", "vx-measure: the mask esc.mask is no stored byte matrix\n",
                  "Expect TByteMatrix receive XX\\x1B]0;title\\x07\\x1B[2J"},
             Said{"long.mask", "vx-measure: the mask long.mask is no stored byte matrix\n",
                  "Expect TByteMatrix receive " + std::string(ko::kMaxQuoted, 'A') + "...\n"},
             Said{"other.mask", "vx-measure: the mask other.mask is no stored byte matrix\n",
                  "Expect TByteMatrix receive TWordMatrix\n"},
             Said{"short.mask", "vx-measure: the mask short.mask is no stored byte matrix: 16 bytes expected, 3 left\n",
                  "TMatrix::load -> 16 bytes expected, 3 left"},
         }) {
        SCOPED_TRACE(c.mask);
        fs::remove_all(dir / "state");
        int status = 0;
        const std::string out = run("vx-measure", "--frames frames --area " + c.mask + " " + fvfm() + " out.tar", status);
        EXPECT_EQ(status, 1) << out;
        EXPECT_NE(out.find(c.message), std::string::npos) << out;
        for (const char* internal : {"TByteMatrix", "TWordMatrix", "Expect", "receive", "::", " -> "})
            EXPECT_EQ(out.find(internal), std::string::npos) << internal << "\n" << out;
        EXPECT_EQ(rawControl(out), "") << out;
        std::string log;
        std::error_code ec;
        for (const auto& f : fs::directory_iterator(dir / "state/OVU/vx-measure/log", ec))
            log += vxtest::readFile(f.path().string());
        EXPECT_NE(log.find(c.logged), std::string::npos) << log.substr(0, 4000);
        EXPECT_EQ(rawControl(log), "");
    }
    EXPECT_FALSE(fs::exists(dir / "out.tar"));
}

// The console says the file meant and the system's reason, as the window's
// boxes do; the class and method that raised the failure stay in the log:
// frames for a folder that cannot be made (a file in the way, a read-only
// file system: the reason is the folder's, not that its file is missing)
// and a frame file that is no stored frame.
TEST_F(ConsoleErrors, FailuresNameTheFileAndTheReasonWithoutTheirClasses) {
    write("afile", "not a folder");
    fs::create_directories(dir / "bad");
    write("bad/0.dumm", std::string(64, 'x'));
    struct Said {
        std::string program;
        std::string args;
        std::string message;
        std::string prefix;
        std::string logged;  // a part of the program's log
    };
    std::vector<Said> cases = {
        {"vx-framegen", "afile/frames", "vx-framegen: the folder 'afile/frames' cannot be made: Not a directory\n", "",
         ""},
        {"vx-measure", "--frames bad " + fvfm() + " out.tar",
         "vx-measure: the measurement recorded nothing: the frame file '" + (dir / "bad/0.dumm") +
             "' is no stored frame: invalid size ",
         "", "TFrameData::load -> invalid size "},
    };
    std::string refusal;
    const std::string unshare = mountNamespace(refusal);
    fs::create_directories(dir / "ro");
    if (!unshare.empty())
        cases.push_back({"vx-framegen", "ro/sub/frames",
                         "vx-framegen: the folder 'ro/sub/frames' cannot be made: Read-only file system\n",
                         unshare + " sh -c 'mount -t tmpfs -o ro vxtest ro && exec \"$0\" \"$@\"' ", ""});
    for (const Said& c : cases) {
        fs::remove_all(dir / "state");
        int status = 0;
        const std::string out = run(c.program, c.args, status, c.prefix);
        EXPECT_EQ(status, 1) << c.args << "\n" << out;
        EXPECT_NE(out.find(c.message), std::string::npos) << c.args << "\n" << out;
        for (const char* internal : {"::", " -> ", "No such file"})
            EXPECT_EQ(out.find(internal), std::string::npos) << c.args << "\n" << out;
        if (c.logged.empty()) continue;
        std::string log;
        std::error_code ec;
        for (const auto& f : fs::directory_iterator(dir / ("state/OVU/" + c.program + "/log"), ec))
            log += vxtest::readFile(f.path().string());
        EXPECT_NE(log.find(c.logged), std::string::npos) << log;
    }
    if (unshare.empty()) GTEST_SKIP() << "the kernel refuses a mount namespace here: " << refusal;
}

// A start the camera refuses says why: a protocol that asks for the
// chlorophyll calibration first, whose analysis with the default
// definitions gives no picture "a" to calibrate with.
TEST_F(ConsoleErrors, ARefusedStartIsToldWithItsReason) {
    write("calibrated.p", "include default.inc\ninclude light.inc\nTS=20ms\nChlorophylCalibration=1\n<0s>=>mflash\n");
    check("vx-measure", Case{"--frames frames calibrated.p out.tar", 1,
                             "vx-measure: the measurement did not start (7): The chlorophyll calibration's analysis "
                             "gave no picture \"a\"\n",
                             false});
    EXPECT_FALSE(fs::exists(dir / "out.tar"));
}

// The program folder's signal definitions file is read before the run: a
// mask that is no integer refuses the start, naming the file, the signal
// and the mask on the terminal, and nothing is measured or saved; a file
// that can be used gives the archive its signals, the built-in ones
// without a file.
TEST_F(ConsoleErrors, ASignalsFileWithABadMaskRefusesTheRunNamingTheFileAndTheMask) {
    const std::string folder = vxtest::programFolderWithInstalledConfig(dir / "program", {"vx-measure"}, "");
    const std::string file = folder + "/config/signals.xml";
    const struct {
        const char* what;
        const char* text;  // null: no file
        int status;
        std::string error;    // the standard error output
        std::string signals;  // what data.xml holds, or how many
    } cases[] = {
        {"no file", nullptr, 0, "", "8"},
        {"good", "<SIGNALS><SIGNAL name=\"Measuring\" mask=\"0x10000\"/><SIGNAL name=\"Flash\" mask=\"1\"/></SIGNALS>",
         0, "", "<SIGNAL name=\"Measuring\" mask=\"65536\"/><SIGNAL name=\"Flash\" mask=\"1\"/>"},
        {"a bad mask",
         "<SIGNALS><SIGNAL name=\"Measuring\" mask=\"ten\"/><SIGNAL name=\"Flash\" mask=\"1\"/></SIGNALS>", 1,
         "vx-measure: the measurement did not start (22): Signal definitions " + file +
             ": the mask 'ten' of the signal \"Measuring\" is not an integer\n",
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(file);
        if (c.text) std::ofstream(file, std::ios::binary) << c.text;
        fs::remove(dir / "out.tar");
        int raw = 0;
        const std::string out = vxtest::shellOutput("cd " + q(dir.path()) + " && env " + env() + q(folder + "/vx-measure") +
                                                        " --frames frames " + fvfm() + " out.tar 2>err.txt",
                                                    raw);
        const std::string error = vxtest::readFile(dir / "err.txt");
        EXPECT_EQ(WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, c.status) << out << error;
        EXPECT_EQ(error, c.error) << out;
        if (c.status != 0) {
            EXPECT_EQ(out, "");
            EXPECT_FALSE(fs::exists(dir / "out.tar"));
            continue;
        }
        const std::string data = "tar -xOf " + q(dir / "out.tar") + " ./data.xml | xmllint --xpath ";
        if (c.signals.size() < 3)
            EXPECT_EQ(vxtest::shellRun(data + "'count(/FSDATA/SIGNALS/SIGNAL)' -"), c.signals + "\n");
        else
            EXPECT_EQ(vxtest::shellRun(data + "'/FSDATA/SIGNALS/SIGNAL' - | tr -d '\\n'"), c.signals);
    }
}

// A signals file that is there and cannot be read refuses the run as a bad
// mask does, whatever is wrong with it: the terminal and the log name the
// file and the reason (a name's control bytes as "\xNN"), nothing is
// measured or saved, and the status is not 0. Once such a file measured,
// said success and saved the eight built-in signals in its place (or none,
// for SIGNALS inside SIGNALS).
TEST_F(ConsoleErrors, ASignalsFileThatCannotBeReadRefusesTheRunNamingTheFileAndTheReason) {
    const std::string folder = vxtest::programFolderWithInstalledConfig(dir / "program", {"vx-measure"}, "");
    const std::string file = folder + "/config/signals.xml";
    const std::string flash = "<SIGNAL name=\"Flash\" mask=\"1\"/>";
    // bytes as random as a damaged file's, fixed so a failure repeats: with
    // a zero byte, and without one
    std::string noise, noZero;
    for (uint32_t x = 2463534242u; noise.size() < 300;) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        noise += char(x >> 24);
        if (x >> 24) noZero += char(x >> 24);
    }
    ASSERT_NE(noise.find('\0'), std::string::npos);
    const size_t control = ko::firstControlByte(noZero);
    ASSERT_NE(control, std::string::npos);
    const struct {
        const char* what;
        std::function<void()> make;
        std::string why;
    } cases[] = {
        {"cut short", [&] { write("program/config/signals.xml", "<?xml version=\"1.0\"?><SIGNALS>" + flash); },
         "the text ends before the document is complete"},
        {"empty", [&] { write("program/config/signals.xml", ""); }, "it is empty"},
        {"random bytes", [&] { write("program/config/signals.xml", noise); },
         "it is no text: its byte " + std::to_string(noise.find('\0') + 1) + " is a zero byte"},
        {"random bytes without a zero byte", [&] { write("program/config/signals.xml", noZero); },
         "it is no text: its byte " + std::to_string(control + 1) + " is the control byte " +
             types::format("0x%02X", unsigned(static_cast<unsigned char>(noZero[control])))},
        {"a folder", [&] { fs::create_directory(file); }, "it is a folder, not a file"},
        {"a dangling link", [&] { fs::create_symlink(dir / "gone.xml", file); },
         "it is a link to '" + (dir / "gone.xml") + "', which does not exist"},
        {"a pipe", [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }, "it is no regular file"},
        {"no SIGNALS root", [&] { write("program/config/signals.xml", "<OTHER>" + flash + "</OTHER>"); },
         "its root element is <OTHER>, not <SIGNALS>"},
        {"SIGNALS inside SIGNALS",
         [&] { write("program/config/signals.xml", "<SIGNALS><SIGNALS>" + flash + "</SIGNALS></SIGNALS>"); },
         "<SIGNALS> holds an element <SIGNALS>, where only <SIGNAL> elements stand"},
        {"no mask", [&] { write("program/config/signals.xml", "<SIGNALS><SIGNAL name=\"Flash\"/></SIGNALS>"); },
         "the signal \"Flash\" has no mask"},
        {"no name", [&] { write("program/config/signals.xml", "<SIGNALS>" + flash + "<SIGNAL mask=\"2\"/></SIGNALS>"); },
         "the SIGNAL element 2 has no name"},
        {"a name twice",
         [&] { write("program/config/signals.xml", "<SIGNALS>" + flash + "<SIGNAL name=\"Flash\" mask=\"2\"/></SIGNALS>"); },
         "the signal \"Flash\" is defined twice"},
        {"a name with control bytes",
         [&] { write("program/config/signals.xml", "<SIGNALS><SIGNAL name=\"Fl&#27;[2Jash\" mask=\"ten\"/></SIGNALS>"); },
         "the mask 'ten' of the signal \"Fl\\x1B[2Jash\" is not an integer"},
        {"a control byte as it stands", [&] { write("program/config/signals.xml", "<SIGNALS>\x1B[2J</SIGNALS>"); },
         "it is no text: its byte 10 is the control byte 0x1B"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(file);
        fs::remove_all(dir / "state");
        c.make();
        fs::remove(dir / "out.tar");
        int raw = 0;
        // bounded: a run that waits on the pipe for good fails
        const std::string out =
            vxtest::shellOutput("cd " + q(dir.path()) + " && env " + env() + "timeout -k 5 60 " +
                                    q(folder + "/vx-measure") + " --frames frames " + fvfm() + " out.tar 2>err.txt",
                                raw);
        const std::string error = vxtest::readFile(dir / "err.txt");
        const std::string said = "Signal definitions " + file + ": " + c.why;
        EXPECT_EQ(WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, 1) << out << error;
        EXPECT_EQ(ko::visibleText(error), ko::visibleText("vx-measure: the measurement did not start (22): " + said + "\n"))
            << out;
        EXPECT_EQ(out, "");
        EXPECT_FALSE(fs::exists(dir / "out.tar"));
        std::string log;
        std::error_code ec;
        for (const auto& f : fs::directory_iterator(dir / "state/OVU/vx-measure/log", ec))
            log += vxtest::readFile(f.path().string());
        EXPECT_NE(log.find("prepareMeasure -> " + said + ": the measurement is not started\n"), std::string::npos)
            << ko::visibleText(log);
        EXPECT_EQ(log.find('\x1B'), std::string::npos) << ko::visibleText(log);
    }
    fs::remove_all(file);
}

// The closing line names the archive as every message names a file the
// user gave: a name that would set the terminal's title shows its control
// bytes as "\xNN".
TEST_F(ConsoleErrors, TheClosingLineShowsTheArchivesNameVisible) {
    const std::string name = "exp\x1B]0;t\x07.tar";
    int status = 0;
    const std::string out = run("vx-measure", "--frames frames " + fvfm() + " " + q(name), status);
    const std::string seen = ko::visibleText(out);
    EXPECT_EQ(status, 0) << seen;
    // one line, the counts after the name
    EXPECT_EQ(out.rfind((dir / "exp\\x1B]0;t\\x07.tar") + ": ", 0), 0u) << seen;
    EXPECT_EQ(out.find('\n'), out.size() - 1) << seen;
    EXPECT_EQ(out.find_first_of("\x1B\x07"), std::string::npos) << seen;
    EXPECT_TRUE(fs::exists(dir / name)) << seen;
}

// vx-export on archives it cannot use: the file and the reason.
TEST_F(ConsoleErrors, ExportNamesTheArchiveAndTheReason) {
    int status = 0;
    std::string out = run("vx-measure", "--frames frames " + fvfm() + " exp.tar", status);
    ASSERT_EQ(status, 0) << out;
    // the archive with its data.xml cut short
    const std::string cut = dir / "cut";
    fs::create_directories(cut);
    ASSERT_EQ(vxtest::shellRun("cd " + q(cut) + " && tar -xf ../exp.tar && head -c 300 data.xml > d && mv d data.xml && "
                               "tar -cf ../cut.tar ."),
              "");
    for (const Case& c : {Case{"cut.tar tables", 1, "Can not open ", true},
                          Case{"cut.tar tables", 1, "the text ends before the document is complete", true},
                          Case{"--bogus exp.tar tables", 2, "usage: vx-export", true},
                          Case{"--help", 0, "usage: vx-export", true}}) {
        Case e = c;
        e.beforeStart = false;
        check("vx-export", e);
    }
    EXPECT_FALSE(fs::exists(dir / "tables/kinetics.txt"));
}

}  // namespace
