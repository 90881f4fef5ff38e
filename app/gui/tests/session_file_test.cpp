// The user's configuration files as the window reads them at its start and
// writes them at its exit: a session or a settings file an editor saved
// with a byte-order mark, a line the reader passes over, numbers whose
// installed default goes, an installed entry below a value of the session.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "app/gui/tests/window_program.h"
#include "base/tests/program_folder.h"
#include "base/tests/test_util.h"

namespace fs = std::filesystem;

namespace {

class SessionFile : public ::testing::Test {
protected:
    std::string state() const { return dir.path(); }
    std::string session() const { return dir / "data/OVU/Verdilux7/config/verdilux.session"; }
    std::string settings() const { return dir / "config/OVU/Verdilux7.ini"; }
    std::string logDir() const { return dir / "OVU/Verdilux7/log"; }
    void writeSession(const std::string& text) const {
        fs::create_directories(fs::path(session()).parent_path());
        std::ofstream(session(), std::ios::binary | std::ios::trunc) << text;
    }
    // Starts the window of the program folder, every per-user folder below
    // the test's own, and ends it once it is up; the exit code, with what
    // it said on its error output in `said`.
    int start(const std::string& folder, std::string& said) const {
        vxtest::addProgramSettings(dir / "config", "Verdilux7", "[NetCam]\nNetworks=none\n");
        const std::string out = dir / "said.txt";
        const std::string home = state();
        vxtest::WindowRun run;
        run.argv = {folder + "/Verdilux7"};
        run.logDir = logDir();
        run.setup = [home, out] {
            ::setenv("XDG_STATE_HOME", home.c_str(), 1);
            ::setenv("HOME", (home + "/home").c_str(), 1);
            ::setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
            ::setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
            ::setenv("XDG_RUNTIME_DIR", home.c_str(), 1);
            const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (fd >= 0) ::dup2(fd, 2);
        };
        const int status = vxtest::runWindowProgram(run);
        said = vxtest::readFile(out);
        return status;
    }
    int start(std::string& said) const { return start(VX_BUNDLE_DIR, said); }
    // Every log the runs wrote.
    std::string logs() const {
        std::string text;
        for (const std::string& f : vxtest::logFilesIn(logDir())) text += vxtest::readFile(f);
        return text;
    }

    vxtest::TempDir dir;
};

const std::string kByteOrderMark = "\xEF\xBB\xBF";

}  // namespace

// A session an editor saved with a UTF-8 byte-order mark: the first
// setting is taken as the others are, and the session the exit writes keeps
// it (and no mark); a bad value on that line is refused as on any other.
TEST_F(SessionFile, ASessionLedByAByteOrderMarkKeepsItsFirstSetting) {
    writeSession(kByteOrderMark + "analyse.avg-mode=true\r\nanalyse.mode=1\r\n");
    std::string said;
    ASSERT_EQ(start(said), 0) << said;
    const std::string written = vxtest::readFile(session());
    EXPECT_EQ(written.rfind("analyse.avg-mode=true\r\nanalyse.axis-view=false\r\n", 0), 0u) << written;
    EXPECT_NE(written.find("\r\nanalyse.mode=1\r\n"), std::string::npos) << written;

    const std::string bad = kByteOrderMark + "options.measuring-mode=nan\r\n";
    writeSession(bad);
    EXPECT_EQ(start(said), 1);
    EXPECT_NE(said.find("Verdilux7: Config entry options.measuring-mode in " + session() +
                        ": the value 'nan' is not an integer, as its installed default 0 is"),
              std::string::npos)
        << said;
    EXPECT_EQ(vxtest::readFile(session()), bad);
}

// A line of the session that begins with a byte no one sees as a comment's
// sign (a letter beyond ASCII, a byte-order mark inside the file) is passed
// over as the format has it, and the log names the file and the line.
TEST_F(SessionFile, ALinePassedOverIsNamedInTheLog) {
    writeSession("analyse.mode=1\r\n# a comment\r\n\xC3\xA9t\xC3\xA9=1\r\n" + kByteOrderMark + "analyse.separate=true\r\n");
    std::string said;
    ASSERT_EQ(start(said), 0) << said;
    const std::string log = logs();
    EXPECT_NE(log.find("[TProperties] - WARN - Line 3 of " + session() + " is passed over: it begins with the byte 0xC3"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("[TProperties] - WARN - Line 4 of " + session() + " is passed over: it begins with the byte 0xEF"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("Line 2 of " + session()), std::string::npos) << log;  // the comment
    const std::string written = vxtest::readFile(session());
    EXPECT_NE(written.find("\r\nanalyse.mode=1\r\n"), std::string::npos) << written;
    EXPECT_NE(written.find("\r\nanalyse.separate=false\r\n"), std::string::npos) << written;
}

// The settings file an editor saved with a byte-order mark keeps its first
// section: the start reads it (the network camera search stays off) and
// the exit's save keeps it.
TEST_F(SessionFile, ASettingsFileLedByAByteOrderMarkKeepsItsFirstSection) {
    fs::create_directories(fs::path(settings()).parent_path());
    std::ofstream(settings(), std::ios::binary) << kByteOrderMark << "[NetCam]\nNetworks=none\n[Mine]\nKept=1\n";
    std::string said;
    ASSERT_EQ(start(said), 0) << said;
    const std::string log = logs();
    EXPECT_EQ(log.find("broadcast"), std::string::npos) << log;
    const std::string written = vxtest::readFile(settings());
    EXPECT_NE(written.find("[NetCam]"), std::string::npos) << written;
    EXPECT_NE(written.find("Networks=none"), std::string::npos) << written;
    EXPECT_NE(written.find("[Mine]"), std::string::npos) << written;
}

// Session numbers of settings whose installed defaults are reals
// ("my.ratio=1.5"), and of settings without a default: what the exit
// writes reads back as the same value at every later start, with the
// default or after a newer program folder has dropped it ("1e5" stays
// 100000, never 1; "2." stays a real; a whole number beyond 32 bits keeps
// its value).
TEST_F(SessionFile, ASessionNumberKeepsItsValueOnceItsInstalledDefaultIsGone) {
    const std::string older =
        vxtest::programFolderWithInstalledConfig(dir / "older", {"Verdilux7"}, "my.ratio=1.5\nmy.half=1.5\nmy.two=1.5\n");
    const std::string newer = vxtest::programFolderWithInstalledConfig(dir / "newer", {"Verdilux7"}, "");
    writeSession("my.ratio=1e5\r\nmy.half=2.\r\nmy.two=2\r\nmy.big=99999999999\r\nmy.exp=1E5\r\nmy.count=-7\r\n");
    const std::map<std::string, std::string> held = {{"my.ratio", "1e5"},         {"my.half", "2."},
                                                     {"my.two", "2.000000"},      {"my.big", "99999999999"},
                                                     {"my.exp", "1E5"},           {"my.count", "-7"}};
    for (const std::string& folder : {older, newer, newer, older}) {
        std::string said;
        EXPECT_EQ(start(folder, said), 0) << folder << "\n" << said;
        EXPECT_EQ(vxtest::heldForms(session()), held) << folder;
    }
}

// A session holding a value where the installed file has a group of
// entries ("analyse=1" over "analyse.avg-mode", ...): the start is refused
// naming the session's line, which the person wrote, before the installed
// entry's.
TEST_F(SessionFile, AValueAboveInstalledEntriesNamesTheSessionsLine) {
    const std::string folder = vxtest::programFolderWithInstalledConfig(dir / "program", {"Verdilux7"}, "");
    const std::string installed = folder + "/config/verdilux.config";
    const std::string text = vxtest::readFile(installed);
    const size_t at = text.find("\nanalyse.avg-mode=");
    ASSERT_NE(at, std::string::npos) << text;
    const int line = int(std::count(text.begin(), text.begin() + long(at), '\n')) + 2;
    writeSession("analyse=1\r\n");
    std::string said;
    EXPECT_EQ(start(folder, said), 1);
    EXPECT_NE(said.find("Verdilux7: Config entry analyse.avg-mode lies below the value analyse (the value in line 1 of " +
                        session() + ", the entry in line " + std::to_string(line) + " of " + installed + ")"),
              std::string::npos)
        << said;
    EXPECT_EQ(vxtest::readFile(session()), "analyse=1\r\n");
}
