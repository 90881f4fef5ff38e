#include <gtest/gtest.h>

#include <algorithm>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "base/instance_lock.h"
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <vector>

#include "app/gui/tests/window_program.h"
#include "base/tests/program_folder.h"
#include "base/tests/test_util.h"
#include "devices/tests/netcam_simulator.h"

namespace fs = std::filesystem;

namespace {

// Starts the program with every per-user folder below stateHome and ends
// it once it is up. Its settings keep the network camera search off unless
// the test gave others.
int runProgram(const std::string& exe, const std::string& stateHome,
               const std::string& settings = "[NetCam]\nNetworks=none\n") {
    vxtest::addProgramSettings(stateHome + "/config", "Verdilux7", settings);
    vxtest::WindowRun run;
    run.argv = {exe};
    run.logDir = stateHome + "/OVU/Verdilux7/log";
    run.setup = [stateHome] {
        // every per-user folder below the test's own: never the real home
        ::setenv("XDG_STATE_HOME", stateHome.c_str(), 1);
        ::setenv("HOME", (stateHome + "/home").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (stateHome + "/config").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (stateHome + "/data").c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", stateHome.c_str(), 1);  // the instance lock
    };
    return vxtest::runWindowProgram(run);
}

}  // namespace

TEST(Startup, TwoStartsWriteTwoLogsThatBeginWithTheStartupLines) {
    char templ[] = "/tmp/vxstart-XXXXXX";
    ASSERT_NE(::mkdtemp(templ), nullptr);
    const std::string state = templ;
    const std::string exe = std::string(VX_BUNDLE_DIR) + "/Verdilux7";
    ASSERT_EQ(runProgram(exe, state), 0);
    ASSERT_EQ(runProgram(exe, state), 0);

    const fs::path logDir = fs::path(state) / "OVU" / "Verdilux7" / "log";
    EXPECT_EQ(fs::status(logDir).permissions() & fs::perms::all, fs::perms::owner_all);
    std::set<std::string> files;
    for (const auto& e : fs::directory_iterator(logDir)) files.insert(e.path().string());
    ASSERT_EQ(files.size(), 2u);

    const std::regex stamp(R"(\d{2}-\d{2}-\d{4} \d{2}:\d{2}:\d{2} - \[Main\] - INFO - )");
    for (const std::string& f : files) {
        std::ifstream in(f);
        std::vector<std::string> lines;
        for (std::string l; std::getline(in, l);) lines.push_back(l);
        ASSERT_GE(lines.size(), 4u) << f;
        std::smatch m;
        ASSERT_TRUE(std::regex_search(lines[0], m, stamp) && m.position(0) == 0) << lines[0];
        EXPECT_EQ(m.suffix().str().rfind("Program: Verdilux7    Version: ", 0), 0u) << lines[0];
        ASSERT_TRUE(std::regex_search(lines[1], m, stamp)) << lines[1];
        EXPECT_EQ(m.suffix().str().rfind("PC Name: ", 0), 0u) << lines[1];
        ASSERT_TRUE(std::regex_search(lines[2], m, stamp));
        EXPECT_EQ(m.suffix().str(), "Init");
        ASSERT_TRUE(std::regex_search(lines.back(), m, stamp));
        EXPECT_EQ(m.suffix().str(), "Done");
    }
    fs::remove_all(state);
}

TEST(Startup, ASecondInstanceEndsAtOnce) {
    char templ[] = "/tmp/vxstart-XXXXXX";
    ASSERT_NE(::mkdtemp(templ), nullptr);
    const std::string state = templ;
    const int held = ko::acquireInstanceLock(state + "/Verdilux7.lock");
    ASSERT_GE(held, 0);
    EXPECT_EQ(runProgram(std::string(VX_BUNDLE_DIR) + "/Verdilux7", state), 0);
    EXPECT_FALSE(fs::exists(fs::path(state) / "OVU" / "Verdilux7" / "log"));  // it never started
    ko::releaseInstanceLock(held);
    fs::remove_all(state);
}

TEST(Startup, SeedsTheDataFolderAndWritesTheSessionAtExit) {
    char templ[] = "/tmp/vxstart-XXXXXX";
    ASSERT_NE(::mkdtemp(templ), nullptr);
    const std::string state = templ;
    const std::string exe = std::string(VX_BUNDLE_DIR) + "/Verdilux7";
    ASSERT_EQ(runProgram(exe, state), 0);
    const fs::path data = fs::path(state) / "data" / "OVU" / "Verdilux7";
    EXPECT_TRUE(fs::exists(data / "config" / "verdilux.config"));
    EXPECT_TRUE(fs::is_directory(data / "include"));
    EXPECT_TRUE(fs::is_directory(data / "calibration"));
    // the exit wrote every configuration entry into the session
    const fs::path session = data / "config" / "verdilux.session";
    std::ifstream in(session, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find("analyse.mode=0\r\nanalyse.optimal-range=false\r\n"), std::string::npos) << text.str();
    // nothing in the home but the remote-control file area of the documents folder
    std::vector<std::string> inHome;
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(fs::path(state) / "home", ec))
        inHome.push_back(fs::relative(e.path(), fs::path(state) / "home").string());
    std::sort(inHome.begin(), inHome.end());
    EXPECT_EQ(inHome, (std::vector<std::string>{"Documents", "Documents/Verdilux7", "Documents/Verdilux7/masks",
                                                "Documents/Verdilux7/protocols"}));
    fs::remove_all(state);
}

TEST(Startup, ABrokenSessionFileStopsTheStartWithItsMessage) {
    char templ[] = "/tmp/vxstart-XXXXXX";
    ASSERT_NE(::mkdtemp(templ), nullptr);
    const std::string state = templ;
    const fs::path config = fs::path(state) / "data" / "OVU" / "Verdilux7" / "config";
    fs::create_directories(config);
    std::ofstream(config / "verdilux.session", std::ios::binary) << "analyse.mode = 1 2\r\n";
    const std::string exe = std::string(VX_BUNDLE_DIR) + "/Verdilux7";
    EXPECT_EQ(runProgram(exe, state), 1);
    std::ifstream in(config / "verdilux.session", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "analyse.mode = 1 2\r\n");  // left as the user has it
    fs::remove_all(state);
}

// A session setting that is not of its installed default's type ends the
// start as a broken line does, saying which setting in which file holds
// which value.
TEST(Startup, ASessionSettingOfTheWrongTypeStopsTheStartNamingIt) {
    vxtest::TempDir dir;
    const std::string state = dir.path();
    const fs::path config = fs::path(state) / "data" / "OVU" / "Verdilux7" / "config";
    fs::create_directories(config);
    std::ofstream(config / "verdilux.session", std::ios::binary) << "options.measuring-mode=nan\r\n";
    vxtest::addProgramSettings(state + "/config", "Verdilux7", "[NetCam]\nNetworks=none\n");
    const std::string said = state + "/said.txt";
    vxtest::WindowRun run;
    run.argv = {std::string(VX_BUNDLE_DIR) + "/Verdilux7"};
    run.logDir = state + "/OVU/Verdilux7/log";
    run.setup = [state, said] {
        ::setenv("XDG_STATE_HOME", state.c_str(), 1);
        ::setenv("HOME", (state + "/home").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (state + "/config").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (state + "/data").c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", state.c_str(), 1);
        // what the program says on its error output
        const int fd = ::open(said.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd >= 0) ::dup2(fd, 2);
    };
    EXPECT_EQ(vxtest::runWindowProgram(run), 1);
    const std::string text = vxtest::readFile(said);
    EXPECT_NE(text.find("Verdilux7: Config entry options.measuring-mode in " + (config / "verdilux.session").string() +
                        ": the value 'nan' is not an integer, as its installed default 0 is"),
              std::string::npos)
        << text;
    EXPECT_EQ(vxtest::readFile((config / "verdilux.session").string()), "options.measuring-mode=nan\r\n");
}

// Installed defaults in the forms the configuration reads by the "%i" rule
// (up to the first character that is no digit, 0 octal, 0x hex), and a
// real one read up to a text: every start of the window takes the session
// the start before wrote, each setting with the value its installed text
// reads as, which the session then holds; so is a session that holds the
// installed texts as they came (as earlier versions wrote it).
TEST(Startup, EveryStartTakesTheSessionTheStartBeforeWrote) {
    vxtest::TempDir dir;
    const std::string state = dir.path();
    const vxtest::TInstalledForms forms = vxtest::installedForms();
    const std::string& added = forms.added;
    const std::string& asTheyCame = forms.asTheyCame;
    const std::map<std::string, std::string>& written = forms.written;
    const std::string exe =
        vxtest::programFolderWithInstalledConfig(state + "/program", {"Verdilux7"}, added) + "/Verdilux7";
    const fs::path session = fs::path(state) / "data" / "OVU" / "Verdilux7" / "config" / "verdilux.session";
    // what the session holds of these settings
    auto held = [&] { return vxtest::heldForms(session.string()); };
    for (int round = 1; round <= 2; ++round) {
        EXPECT_EQ(runProgram(exe, state), 0) << round;
        EXPECT_EQ(held(), written) << round;
    }
    std::ofstream(session, std::ios::binary) << asTheyCame;
    EXPECT_EQ(runProgram(exe, state), 0);
    EXPECT_EQ(held(), written);
}

// A text a person typed into the session for a text setting (unquoted
// "/dev/ttyUSB0") whose installed default a newer program folder no longer
// has: the window starts every time, and the session keeps the text so
// that it reads back as a text. A line of the session that cannot be read
// stops the start naming the file and the line.
TEST(Startup, ASessionTextWhoseInstalledDefaultWentStartsTheWindow) {
    vxtest::TempDir dir;
    const std::string state = dir.path();
    const fs::path session = fs::path(state) / "data" / "OVU" / "Verdilux7" / "config" / "verdilux.session";
    fs::create_directories(session.parent_path());
    const std::string older =
        vxtest::programFolderWithInstalledConfig(state + "/older", {"Verdilux7"}, "my.path=COM1\n") + "/Verdilux7";
    const std::string newer = vxtest::programFolderWithInstalledConfig(state + "/newer", {"Verdilux7"}, "") + "/Verdilux7";
    const std::string said = state + "/said.txt";
    auto start = [&](const std::string& exe) {
        vxtest::addProgramSettings(state + "/config", "Verdilux7", "[NetCam]\nNetworks=none\n");
        vxtest::WindowRun run;
        run.argv = {exe};
        run.logDir = state + "/OVU/Verdilux7/log";
        run.setup = [state, said] {
            ::setenv("XDG_STATE_HOME", state.c_str(), 1);
            ::setenv("HOME", (state + "/home").c_str(), 1);
            ::setenv("XDG_CONFIG_HOME", (state + "/config").c_str(), 1);
            ::setenv("XDG_DATA_HOME", (state + "/data").c_str(), 1);
            ::setenv("XDG_RUNTIME_DIR", state.c_str(), 1);
            // what the program says on its error output
            const int fd = ::open(said.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (fd >= 0) ::dup2(fd, 2);
        };
        return vxtest::runWindowProgram(run);
    };
    std::ofstream(session, std::ios::binary) << "my.path=/dev/ttyUSB0\r\n";
    for (const std::string& exe : {older, newer, newer}) {
        EXPECT_EQ(start(exe), 0) << exe << "\n" << vxtest::readFile(said);
        EXPECT_EQ(vxtest::heldForms(session.string()),
                  (std::map<std::string, std::string>{{"my.path", "\"/dev/ttyUSB0\""}}))
            << exe;
    }
    std::ofstream(session, std::ios::binary) << "analyse.mode=1\r\nmy.f03=\"abc\r\n";
    EXPECT_EQ(start(newer), 1);
    const std::string text = vxtest::readFile(said);
    EXPECT_NE(text.find("Verdilux7: This line is not valid: line 2 of " + session.string() + "\n my.f03=\"abc"),
              std::string::npos)
        << text;
    EXPECT_EQ(vxtest::readFile(session.string()), "analyse.mode=1\r\nmy.f03=\"abc\r\n");
}

TEST(Startup, LoadsThePaletteFileAndGoesOnWithoutIt) {
    char templ[] = "/tmp/vxstart-XXXXXX";
    ASSERT_NE(::mkdtemp(templ), nullptr);
    const std::string state = templ;
    const std::string exe = std::string(VX_BUNDLE_DIR) + "/Verdilux7";
    const fs::path config = fs::path(state) / "data" / "OVU" / "Verdilux7" / "config";
    const fs::path logDir = fs::path(state) / "OVU" / "Verdilux7" / "log";
    fs::create_directories(config);
    auto lastLog = [&] {
        std::string text;
        for (const auto& e : fs::directory_iterator(logDir)) {
            std::ifstream in(e.path(), std::ios::binary);
            std::stringstream s;
            s << in.rdbuf();
            text += s.str();
            fs::remove(e.path());
        }
        return text;
    };

    // One plain palette named "grey" without entries.
    const char list[] = "TPaletteList\0\1\0\0\0TPalette\0grey\0\0\0\0\0";
    std::ofstream(config / "colors", std::ios::binary).write(list, sizeof list - 1);
    ASSERT_EQ(runProgram(exe, state), 0);
    EXPECT_EQ(lastLog().find("Palettes not loaded"), std::string::npos);

    std::ofstream(config / "colors", std::ios::binary) << std::string("TArea\0", 6);
    ASSERT_EQ(runProgram(exe, state), 0);
    EXPECT_NE(lastLog().find("WARN - Palettes not loaded: TStorable::loadFrom -> Expect TPaletteList receive TArea"),
              std::string::npos);
    fs::remove_all(state);
}

// A fresh installation starts clean: no warning in the log, the shipped
// palettes seeded and loaded, every configuration key of the installed file
// in place (the group of numeric constants included).
TEST(Startup, AFreshStartLogsNoWarning) {
    char templ[] = "/tmp/vxstart-XXXXXX";
    ASSERT_NE(::mkdtemp(templ), nullptr);
    const std::string state = templ;
    ASSERT_EQ(runProgram(std::string(VX_BUNDLE_DIR) + "/Verdilux7", state), 0);
    auto read = [](const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    };
    std::string log;
    for (const auto& e : fs::directory_iterator(fs::path(state) / "OVU" / "Verdilux7" / "log")) log += read(e.path());
    EXPECT_NE(log.find("Init"), std::string::npos) << log;
    EXPECT_EQ(log.find("WARN"), std::string::npos) << log;
    EXPECT_EQ(log.find("ERROR"), std::string::npos) << log;
    const fs::path config = fs::path(state) / "data" / "OVU" / "Verdilux7" / "config";
    const std::string colors = read(config / "colors");
    EXPECT_EQ(colors, read(fs::path(VX_BUNDLE_DIR) / "config" / "colors"));
    EXPECT_EQ(colors.rfind(std::string("TPaletteList\0\3\0\0\0TFalseColor\0false colors\0", 42), 0), 0u);
    EXPECT_NE(colors.find(std::string("grey scale\0\2\0\0\0\0\0\0\xFF\xFF\xFF", 21)), std::string::npos);
    EXPECT_NE(read(config / "verdilux.session").find("\r\nnumerix.constant.pi=3.141593\r\n"), std::string::npos);
    fs::remove_all(state);
}

namespace {

std::string startLog(const std::string& state) {
    std::string text;
    for (const auto& e : fs::directory_iterator(fs::path(state) / "OVU" / "Verdilux7" / "log"))
        text += vxtest::readFile(e.path().string());
    return text;
}

}  // namespace

TEST(Startup, WithoutANetworkToSearchNothingIsBroadcast) {
    vxtest::TempDir dir;
    ASSERT_EQ(runProgram(std::string(VX_BUNDLE_DIR) + "/Verdilux7", dir.path()), 0);
    const std::string log = startLog(dir.path());
    EXPECT_EQ(log.find("broadcast"), std::string::npos) << log;
    EXPECT_NE(log.find("[TDevMap] - DEBUG - add(verdilux)"), std::string::npos) << log;
}

// The first look at the camera runs the detection: "PING" to the one
// network of the settings, the simulator answers, and the network camera
// becomes the device "verdilux" and is opened (it asks for "DI").
TEST(Startup, FindsTheNetworkCameraOnTheNetworkOfItsSettings) {
    vxtest::TempDir dir;
    const std::string di =
        "<DEVICE><NAME>CamA</NAME><ID>12</ID><VERSION>1.15.0.3</VERSION><MODES><FULL><WIDTH>8</WIDTH><HEIGHT>4</HEIGHT>"
        "<YRATIO>1</YRATIO><BITSPERPIXEL>12</BITSPERPIXEL><FRAMEPERSEC>10</FRAMEPERSEC></FULL></MODES><SETTINGS>"
        "<CHECKBOX caption=\"Flashes\" var=\"event_bit0\"/></SETTINGS></DEVICE>";
    NetcamSimulator sim({"--tcp-address", "127.0.0.2", "--udp", "127.0.0.2", "--di", di, "--log", dir / "requests.log"});
    ASSERT_EQ(runProgram(std::string(VX_BUNDLE_DIR) + "/Verdilux7", dir.path(), vxtest::loopbackNetcamSearch(sim.port())),
              0);
    sim.kill();

    const std::string log = startLog(dir.path());
    const size_t broadcast = log.find("[TNetcam] - DEBUG - broadcast :127.0.0.2\n");
    const size_t answer = log.find("[TNetcam] - DEBUG - 127.0.0.2\n");
    const size_t added = log.find("[TDevMap] - DEBUG - add(verdilux)\n");
    const size_t opened = log.find("[TCamera] - DEBUG - <DEVICE><NAME>CamA</NAME>");
    ASSERT_NE(broadcast, std::string::npos) << log;
    ASSERT_NE(answer, std::string::npos) << log;
    ASSERT_NE(added, std::string::npos) << log;
    ASSERT_NE(opened, std::string::npos) << log;
    EXPECT_TRUE(broadcast < answer && answer < added && added < opened) << log;
    EXPECT_EQ(log.find("add(", opened), std::string::npos) << log;  // one camera

    const std::string requests = vxtest::readFile(dir / "requests.log");
    EXPECT_EQ(requests.rfind("UDP PING\nDI ", 0), 0u) << requests;
}
