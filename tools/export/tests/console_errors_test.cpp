// What the console programs say when something is wrong, as child
// processes: the exit status and a message that names the file and the
// reason in words (no class names, no temporary files), given before the
// camera search and the measurement where the fault is in what the user
// named; an unknown option gives the usage and status 2.
#include <gtest/gtest.h>

#include <fstream>

#include "console_run.h"

namespace {

namespace fs = std::filesystem;

class ConsoleErrors : public vxtest::ConsoleRun {
protected:
    void SetUp() override {
        ConsoleRun::SetUp();
        int status = 0;
        const std::string out = run("vx-framegen", "frames --width 64 --height 32", status);
        ASSERT_EQ(status, 0) << out;
        fs::create_directories(dir / "empty");
        fs::create_directories(dir / "afolder");
    }
    void write(const std::string& name, const std::string& text) { std::ofstream(dir / name, std::ios::binary) << text; }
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
    write("noframes.p", head + "<0s>=>flash\n<1s>=>checkPoint(\"end\")\n");
    for (const Case& c : {Case{"--frames frames syntax.p out.tar", 1, "syntax.p:5: error:", false},
                          Case{"--frames frames unknown.p out.tar", 1, "unknown.p:5: error: unknown action 'flashh'", false},
                          Case{"--frames frames empty.p out.tar", 1, "the protocol empty.p cannot be measured", false},
                          Case{"--frames frames empty.p out.tar", 1, "no frames to capture", false},
                          Case{"--frames frames noframes.p out.tar", 1, "no frames to capture", false}})
        check("vx-measure", c);
    EXPECT_FALSE(fs::exists(dir / "out.tar"));
}

TEST_F(ConsoleErrors, WhatTheUserNamedIsCheckedBeforeTheCameraSearch) {
    write("afile", "not a folder");
    write("broken.nmx", "<?xml version=\"1.0\"?>\n<NUMERIX>\n  <FVFM type=\"none\">\n    <FORMULA var=\"Fo\"");
    const std::string p = fvfm();
    for (const Case& c : {
             Case{"afolder out.tar", 1, "cannot read the protocol afolder: it is a folder, not a file", true},
             Case{"fvfmm.p out.tar", 1, "cannot read the protocol fvfmm.p: No such file or directory", true},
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
    const std::string probe = vxtest::shellRun("unshare -m true 2>&1");
    if (!probe.empty()) GTEST_SKIP() << "the kernel refuses a mount namespace here: " << probe;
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
        const std::string prefix = "unshare -m sh -c 'mount -t tmpfs -o " + std::string(m.options) + " vxtest " +
                                   q(dir / m.folder) + " && exec \"$0\" \"$@\"' ";
        const std::string out = run("vx-measure", "--frames frames " + p + " " + m.archive, status, prefix);
        EXPECT_EQ(status, 1) << m.archive << "\n" << out;
        EXPECT_NE(out.find(m.message), std::string::npos) << m.archive << "\n" << out;
        EXPECT_FALSE(started("vx-measure")) << out;
    }
}

// A run whose settings cannot be saved at its end (the settings folder is on
// a read-only file system of the child's own) says so and ends with an
// error, though the measurement itself went well.
TEST_F(ConsoleErrors, SettingsThatCannotBeSavedAtTheEndFailTheRun) {
    const std::string probe = vxtest::shellRun("unshare -m true 2>&1");
    if (!probe.empty()) GTEST_SKIP() << "the kernel refuses a mount namespace here: " << probe;
    int status = 0;
    const std::string config = q(dir / "config");
    const std::string prefix = "unshare -m sh -c 'mount --bind " + config + " " + config + " && mount -o remount,bind,ro " +
                               config + " " + config + " && exec \"$0\" \"$@\"' ";
    const std::string out = run("vx-measure", "--frames frames " + fvfm() + " out.tar", status, prefix);
    EXPECT_EQ(status, 1) << out;
    EXPECT_NE(out.find("vx-measure: The settings of this run could not be saved: "), std::string::npos) << out;
    EXPECT_NE(out.find("Read-only file system"), std::string::npos) << out;
    EXPECT_TRUE(fs::exists(dir / "out.tar")) << out;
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
