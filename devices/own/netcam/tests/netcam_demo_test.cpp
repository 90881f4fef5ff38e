// The console demo vx-netcam as a child process: it finds the simulator on
// the given network, runs the shipped Fv/Fm protocol in the video mode
// ("SR") and in the trigger mode ("SG", the camera busy twice) and saves
// archives that GNU tar lists. In a pair of network namespaces it finds the
// camera on the machine's own networks by broadcast.
#include <gtest/gtest.h>
#include <unistd.h>

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <csignal>
#include <thread>

#include "base/visible_text.h"

#include "netcam_fixture.h"
#include "base/tests/held_program.h"

using namespace vxtest;

namespace {

// A description with the lights the shipped protocols use, 10 frames per
// second (100 ms steps, as the trigger mode's).
const std::string DEMO_DI =
    "<DEVICE><NAME>CamA</NAME><ID>12</ID><VERSION>1.15.0.3</VERSION><TRIGGER/><MODES><FULL><WIDTH>8</WIDTH>"
    "<HEIGHT>4</HEIGHT><YRATIO>1</YRATIO><BITSPERPIXEL>12</BITSPERPIXEL><FRAMEPERSEC>10</FRAMEPERSEC></FULL>"
    "</MODES><SETTINGS><CHECKBOX caption=\"Flashes\" var=\"event_bit0\"/><CHECKBOX caption=\"Act1\" "
    "var=\"event_bit1\"/><CHECKBOX caption=\"Super\" var=\"super_on\"/><TRACKBAR caption=\"Flashes\" "
    "var=\"dac_adr_1_reg_0\"/><TRACKBAR caption=\"Act1\" var=\"ad5311_1\"/><TRACKBAR caption=\"Super\" "
    "var=\"ad5311_2\"/></SETTINGS></DEVICE>";

std::string q(const std::string& s) { return "'" + s + "'"; }

// The demo's description with another camera name.
std::string describedAs(const std::string& name) {
    std::string di = DEMO_DI;
    const std::string own = "<NAME>CamA</NAME>";
    return di.replace(di.find(own), own.size(), "<NAME>" + name + "</NAME>");
}

// The bytes a terminal obeys (base/visible_text.h); a line break ends a line.
bool holdsControlBytes(const std::string& out) {
    for (const char ch : out) {
        const auto c = static_cast<unsigned char>(ch);
        if ((c < 0x20 && c != '\n') || (c >= 0x7F && c <= 0x9F)) return true;
    }
    return false;
}

class NetcamDemo : public ::testing::Test {
protected:
    std::string env() const {
        return "HOME=" + q(dir / "home") + " XDG_CONFIG_HOME=" + q(dir / "config") + " XDG_DATA_HOME=" +
               q(dir / "data") + " XDG_STATE_HOME=" + q(dir / "state") + " XDG_CACHE_HOME=" + q(dir / "cache") + " ";
    }
    std::string demo(const std::string& args) {
        return shellRun("cd " + q(dir.path()) + " && " + env() + "timeout 120 " + q(bin + "/vx-netcam") + " " + args +
                        " 2>&1");
    }
    // The output of the demo; `status` gets its exit status (-1 for a signal).
    std::string demo(const std::string& args, int& status) {
        int raw = 0;
        const std::string out = shellOutput(
            "cd " + q(dir.path()) + " && " + env() + "timeout 120 " + q(bin + "/vx-netcam") + " " + args + " 2>&1", raw);
        status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        return out;
    }
    // Whether the demo ran its start (it logs from there on).
    bool started() const {
        std::error_code ec;
        return std::filesystem::exists(dir / "state/OVU/vx-netcam/log", ec);
    }
    int count(const std::string& archive, const char* element) {
        return std::stoi(shellRun("tar -xOf " + q(archive) + " ./data.xml | xmllint --xpath 'count(//" + element +
                                  ")' -"));
    }
    TempDir dir;
    const std::string bin = VX_BUNDLE_DIR;
};

TEST_F(NetcamDemo, RunsTheProtocolInVideoAndTriggerModeIntoArchives) {
    const std::string protocol = q(bin + "/protocols/fvfm.p");
    std::string video, trigger;
    {
        NetcamSimulator sim({"--tcp-address", "127.0.0.2", "--udp", "127.0.0.2", "--di", DEMO_DI, "--log",
                             dir / "video.log"});
        video = demo("--adapter 127.0.0.2/255.255.255.255 --port " + std::to_string(sim.port()) + " " + protocol +
                     " video.tar");
    }
    {
        NetcamSimulator sim({"--tcp-address", "127.0.0.2", "--udp", "127.0.0.2", "--di", DEMO_DI, "--busy", "RM",
                             "2", "--log", dir / "trigger.log"});
        trigger = demo("--adapter 127.0.0.2/255.255.255.255 --port " + std::to_string(sim.port()) + " --mode 2 " +
                       protocol + " trigger.tar");
    }
    ASSERT_NE(video.find("camera: CamA 12 at 127.0.0.2"), std::string::npos) << video;
    ASSERT_NE(video.find("video.tar: "), std::string::npos) << video;
    ASSERT_NE(trigger.find("trigger.tar: "), std::string::npos) << trigger;
    // both archives hold the same members, the frames and the document among them
    const std::string list = shellRun("tar -tf " + q(dir / "video.tar") + " | sort");
    EXPECT_EQ(shellRun("tar -tf " + q(dir / "trigger.tar") + " | sort"), list);
    for (const char* member : {"./camera0/0.dumm\n", "./data.xml\n", "./protocol\n"})
        EXPECT_NE(list.find(member), std::string::npos) << member << list;
    const std::string v = dir / "video.tar", t = dir / "trigger.tar";
    // the same frames; the trigger run repeats the busy step's event twice
    EXPECT_GT(count(v, "FRAME"), 0);
    EXPECT_EQ(count(t, "FRAME"), count(v, "FRAME"));
    EXPECT_EQ(count(t, "EVENT"), count(v, "EVENT") + 2);
    EXPECT_EQ(count(v, "CHECK_POINT"), count(t, "CHECK_POINT"));
    const auto log = [&](const char* name) { return fileLines(dir / name); };
    auto has = [](const std::vector<std::string>& lines, const std::string& name) {
        int n = 0;
        for (const std::string& l : lines) n += l.rfind(name + " ", 0) == 0;
        return n;
    };
    EXPECT_EQ(has(log("video.log"), "SR"), 1);
    EXPECT_EQ(has(log("video.log"), "SG"), 0);
    EXPECT_EQ(has(log("trigger.log"), "SG"), 1);
    EXPECT_EQ(has(log("trigger.log"), "RM"), has(log("video.log"), "RM") + 2);
}

// What the user gives is checked before the camera search and the
// measurement: a number of an option that is no number or out of its
// bounds (a measuring mode the camera has no way for among them), a
// protocol file that cannot be read (missing, no name, a folder, too large,
// a pipe or a device), and an archive that cannot be created there, with
// the texts vx-measure gives.
// The simulator hears nothing, the program does not start.
TEST_F(NetcamDemo, WhatTheUserGaveIsCheckedBeforeTheCameraSearch) {
    std::ofstream(dir / "afile") << "not a folder";
    std::filesystem::create_directories(dir / "afolder");
    // larger than any protocol may be, without writing its bytes
    std::ofstream(dir / "huge.p") << "TS=20ms\n";
    ASSERT_EQ(::truncate((dir / "huge.p").c_str(), 16 * 1024 * 1024 + 1), 0);
    // a reader that waits for a writer nobody starts
    ASSERT_EQ(::mkfifo((dir / "pipe.p").c_str(), 0600), 0);
    std::ofstream(dir / "empty.p") << "";
    std::ofstream(dir / "blank.p") << " \r\n\t\n";
    NetcamSimulator sim({"--tcp-address", "127.0.0.2", "--udp", "127.0.0.2", "--di", DEMO_DI, "--log", dir / "sim.log"});
    const std::string at = "--adapter 127.0.0.2/255.255.255.255 --port " + std::to_string(sim.port()) + " ";
    const std::string protocol = q(bin + "/protocols/fvfm.p");
    const std::string modes = " is no measuring mode; the modes are 0 (Video), 1 (Snapshot), 2 (Trigger)\n";
    const std::string ports = " is no port (1 to 65535)\n";
    const std::string networks = "ADDRESS/MASK in dotted IPv4, e.g. 192.168.1.10/255.255.255.0";
    const struct Case {
        std::string args;
        int status;
        std::string said;
    } cases[] = {
        {at + "--mode 7 " + protocol, 2, "vx-netcam: --mode 7" + modes + "usage: vx-netcam"},
        {at + "--mode 99 " + protocol, 2, "vx-netcam: --mode 99" + modes},
        {at + "--mode -1 " + protocol, 2, "vx-netcam: --mode -1" + modes},
        {at + "--mode abc " + protocol, 2, "vx-netcam: --mode abc" + modes},
        {at + "--mode 1x " + protocol, 2, "vx-netcam: --mode 1x" + modes},
        {at + "--mode '' " + protocol, 2, "vx-netcam: --mode " + modes},
        {at + "--mode 4294967297 " + protocol, 2, "vx-netcam: --mode 4294967297" + modes},
        {"--adapter 127.0.0.2/255.255.255.255 --port abc " + protocol, 2, "vx-netcam: --port abc" + ports},
        {"--adapter 127.0.0.2/255.255.255.255 --port 0 " + protocol, 2, "vx-netcam: --port 0" + ports},
        {"--adapter 127.0.0.2/255.255.255.255 --port 65536 " + protocol, 2, "vx-netcam: --port 65536" + ports},
        {"--adapter 127.0.0.2/255.255.255.255 --port 4000.5 " + protocol, 2, "vx-netcam: --port 4000.5" + ports},
        // a network the option names, as ADDRESS/MASK
        {"--adapter 127.0.0.2 " + protocol, 2,
         "vx-netcam: --adapter 127.0.0.2 is no network: give " + networks + "\nusage: vx-netcam"},
        {"--adapter 127.0.0/255.255.255.255 " + protocol, 2,
         "vx-netcam: --adapter 127.0.0/255.255.255.255 is no network: 127.0.0 is no dotted IPv4 address; give " +
             networks + "\n"},
        {"--adapter 127.0.0.2/32 " + protocol, 2,
         "vx-netcam: --adapter 127.0.0.2/32 is no network: 32 is no dotted IPv4 mask; give " + networks + "\n"},
        {"--adapter '' " + protocol, 2, "vx-netcam: --adapter  is no network: it is empty; give " + networks + "\n"},
        {"--adapter '127.0.0.2/255.255.255.255 127.0.0.3/255.255.255.255' " + protocol, 2,
         "vx-netcam: --adapter 127.0.0.2/255.255.255.255 127.0.0.3/255.255.255.255 is no network: it names 2 "
         "networks; give each its own --adapter\n"},
        {"--adapter '127.0.0.2/255.255.255.255,lo' " + protocol, 2,
         "vx-netcam: --adapter 127.0.0.2/255.255.255.255,lo is no network: lo is no " + networks + "\n"},
        {"--adapter \"$(printf 'lo\\033[2J')\" " + protocol, 2,
         "vx-netcam: --adapter lo\\x1B[2J is no network: give " + networks + "\n"},
        {at + protocol + " afolder", 1,
         "vx-netcam: the archive afolder is a folder; give a file name, e.g. " + (dir / "afolder/exp.tar") + "\n"},
        {at + protocol + " afile/x.tar", 1,
         "vx-netcam: cannot save the archive afile/x.tar: " + (dir / "afile") + " is no folder\n"},
        {at + protocol + " ''", 1, "vx-netcam: the archive name is empty\n"},
        // the protocol file, with vx-measure's texts
        {at + "missing.p", 1, "vx-netcam: cannot read the protocol missing.p: No such file or directory\n"},
        {at + "''", 1, "vx-netcam: cannot read the protocol : no file name given\n"},
        {at + "afolder", 1, "vx-netcam: cannot read the protocol afolder: it is a folder, not a file\n"},
        {at + "huge.p", 1, "vx-netcam: cannot read the protocol huge.p: it is larger than 16777216 bytes\n"},
        {at + "pipe.p", 1, "vx-netcam: cannot read the protocol pipe.p: it is no regular file\n"},
        {at + "/dev/zero", 1, "vx-netcam: cannot read the protocol /dev/zero: it is no regular file\n"},
        {at + "empty.p", 1,
         "vx-netcam: the protocol empty.p cannot be measured:\nError: Protocol contains no valid measure events - no "
         "frames to capture.\n"},
        {at + "blank.p", 1, "vx-netcam: the protocol blank.p cannot be measured:\nError: Protocol contains no valid"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        std::filesystem::remove_all(dir / "state");
        int status = 0;
        const std::string out = demo(c.args, status);
        EXPECT_EQ(status, c.status) << out;
        EXPECT_EQ(out.rfind(c.said, 0), 0u) << out;
        EXPECT_FALSE(started()) << out;
    }
    EXPECT_TRUE(fileLines(dir / "sim.log").empty()) << readFile(dir / "sim.log");
    EXPECT_FALSE(std::filesystem::exists(dir / "afile/x.tar"));
    EXPECT_TRUE(std::filesystem::is_empty(dir / "afolder"));
}

// What cameras say of themselves reaches the terminal as every console
// message shows outside text: a name that would set the terminal's title
// and clear it shows its control bytes as "\xNN", a name of 20,000 bytes
// shows its first 200, and so do the chooser's rows of two cameras that
// answer the search; the archive's name in the closing line too.
TEST_F(NetcamDemo, ACamerasTextsAreShownVisibleAndBounded) {
    const std::string title = "Cam\x1B]0;title\x07\x1B[2J", titleShown = "Cam\\x1B]0;title\\x07\\x1B[2J";
    const struct Case {
        std::string name;
        std::string shown;  // the camera line's name
    } cases[] = {
        {title, titleShown + " 12"},
        {"N\x1B[2J" + std::string(20000, 'N'), "N\\x1B[2J" + std::string(195, 'N') + "..."},
    };
    const std::string archive = "exp\x1B]0;t\x07.tar";
    for (const Case& c : cases) {
        SCOPED_TRACE(ko::quotedText(c.shown));
        std::filesystem::remove(dir / archive);
        int status = -5;
        std::string out;
        {
            NetcamSimulator first({"--tcp-address", "127.0.0.2", "--udp", "127.0.0.2", "--udp-name", title, "--di",
                                   describedAs(c.name)});
            NetcamSimulator second(
                {"--tcp-address", "127.0.0.3", "--udp", "127.0.0.3", "--udp-name", "\x9B" "2J", "--di", DEMO_DI},
                first.port());
            out = demo("--adapter 127.0.0.2/255.255.255.255 --adapter 127.0.0.3/255.255.255.255 --port " +
                           std::to_string(first.port()) + " " + q(bin + "/protocols/fvfm.p") + " " + q(archive),
                       status);
        }
        const std::string seen = ko::visibleText(out);
        EXPECT_EQ(status, 0) << seen;
        EXPECT_FALSE(holdsControlBytes(out)) << seen;
        EXPECT_NE(out.find("\ncamera: " + c.shown + " at 127.0.0.2\n"), std::string::npos) << seen;
        EXPECT_NE(out.find("answer: " + titleShown + " : simulated camera on  : 127.0.0.2\n"), std::string::npos)
            << seen;
        EXPECT_NE(out.find("answer: \\x9B2J : simulated camera on  : 127.0.0.3\n"), std::string::npos) << seen;
        EXPECT_NE(out.find((dir / "exp\\x1B]0;t\\x07.tar") + ": "), std::string::npos) << seen;
        EXPECT_TRUE(std::filesystem::exists(dir / archive)) << seen;
    }
}

// A camera that answers the search but whose description fails (an error
// reply, none, one that is no document or lacks its modes) is named, by its
// answer's name and address, with the reason: visible, as every console
// message shows outside text. No archive is made.
TEST_F(NetcamDemo, ACameraWhoseDescriptionFailsIsNamedWithItsReason) {
    const std::string head = "vx-netcam: no network camera: NetCam simulator at 127.0.0.2 answered the search but did "
                             "not open: ";
    const struct Case {
        std::vector<std::string> options;
        std::string said;
    } cases[] = {
        {{"--di", DEMO_DI, "--error", "DI", "No description"}, head + "No description\n"},
        {{"--di", ""}, head + "Command DI return empty string\n"},
        {{"--di", "<DEVICE><NAME>CamA"}, head + "the text ends before the document is complete\n"},
        {{"--di", "<DEVICE><NAME>CamA</NAME></DEVICE>"}, head + "TXMLNode::operator[] node: MODES not exist\n"},
        {{"--di", DEMO_DI, "--error", "DI", ""}, head + "the camera's error reply gave no reason\n"},
        {{"--di", DEMO_DI, "--udp-name", "Cam\x1B]0;title\x07", "--error", "DI", "Lens\x1B[2J lost\x9B"},
         "vx-netcam: no network camera: Cam\\x1B]0;title\\x07 at 127.0.0.2 answered the search but did not open: "
         "Lens\\x1B[2J lost\\x9B\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(ko::quotedText(c.said));
        int status = -5;
        std::string out;
        {
            std::vector<std::string> options = {"--tcp-address", "127.0.0.2", "--udp", "127.0.0.2"};
            options.insert(options.end(), c.options.begin(), c.options.end());
            NetcamSimulator sim(options);
            out = demo("--adapter 127.0.0.2/255.255.255.255 --port " + std::to_string(sim.port()) + " " +
                           q(bin + "/protocols/fvfm.p") + " none.tar",
                       status);
        }
        const std::string seen = ko::visibleText(out);
        EXPECT_EQ(status, 1) << seen;
        EXPECT_NE(out.find(c.said), std::string::npos) << seen;
        EXPECT_FALSE(holdsControlBytes(out)) << seen;
        EXPECT_FALSE(std::filesystem::exists(dir / "none.tar")) << seen;
    }
}

// A camera's error reply during the measurement is the reason the program
// ends with: the camera's words, visible and bounded as any outside text,
// and a reply without words still gives a reason. No archive is made.
TEST_F(NetcamDemo, ACamerasErrorReplyIsTheReasonOfTheFailure) {
    const std::string said = "vx-netcam: the measurement recorded nothing: ";
    const struct Case {
        std::string reply;
        std::string reason;
    } cases[] = {
        {"Sensor overheated", "Sensor overheated"},
        {"", "the camera's error reply gave no reason"},
        {"\x1B]0;title\x07" + std::string(20000, 'x'), "\\x1B]0;title\\x07" + std::string(190, 'x') + "..."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(ko::quotedText(c.reason));
        int status = -5;
        std::string out;
        {
            NetcamSimulator sim({"--tcp-address", "127.0.0.2", "--udp", "127.0.0.2", "--di", DEMO_DI, "--error", "RM",
                                 c.reply});
            out = demo("--adapter 127.0.0.2/255.255.255.255 --port " + std::to_string(sim.port()) + " " +
                           q(bin + "/protocols/fvfm.p") + " failed.tar",
                       status);
        }
        const std::string seen = ko::visibleText(out);
        EXPECT_EQ(status, 1) << seen;
        EXPECT_NE(out.find(said + c.reason + "\n"), std::string::npos) << seen;
        EXPECT_FALSE(holdsControlBytes(out)) << seen;
        EXPECT_FALSE(std::filesystem::exists(dir / "failed.tar")) << seen;
    }
}

// A session whose measuring mode the camera has no way for (the value a
// run of an older demo stored) costs no camera: the camera opens in video,
// the log says why, the run measures and the session keeps the mode it ran in.
TEST_F(NetcamDemo, ASessionModeTheCameraHasNoWayForIsRefusedInTheLog) {
    const std::string config = dir / "data/OVU/vx-netcam/config";
    std::filesystem::create_directories(config);
    std::ofstream(config + "/verdilux.session") << "options.measuring-mode=7\n";
    std::string out;
    int status = -5;
    {
        NetcamSimulator sim({"--tcp-address", "127.0.0.2", "--udp", "127.0.0.2", "--di", DEMO_DI});
        out = demo("--adapter 127.0.0.2/255.255.255.255 --port " + std::to_string(sim.port()) + " " +
                       q(bin + "/protocols/fvfm.p") + " session.tar",
                   status);
    }
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("camera: CamA 12 at 127.0.0.2"), std::string::npos) << out;
    EXPECT_NE(out.find("session.tar: "), std::string::npos) << out;
    std::string logged;
    for (const auto& file : std::filesystem::directory_iterator(dir / "state/OVU/vx-netcam/log"))
        logged += readFile(file.path());
    EXPECT_NE(logged.find("the measuring mode 7 (cfg.options.measuring-mode) is none the network camera has; the modes "
                        "are 0 (Video), 1 (Snapshot), 2 (Trigger): 0 (Video) taken"),
              std::string::npos)
        << logged;
    const std::string session = readFile(config + "/verdilux.session");
    EXPECT_NE(session.find("options.measuring-mode=0"), std::string::npos) << session;
    EXPECT_EQ(session.find("options.measuring-mode=7"), std::string::npos) << session;
}

// Two network namespaces joined by a virtual Ethernet pair, veth0
// 10.199.7.1/24 in the first and veth1 10.199.7.2/24 in the second; `inA`
// and `inB` start a command in one of them. They are made with ip netns
// where the kernel grants this process network namespaces (root with
// CAP_SYS_ADMIN); else each is held by a sleeping child in a user namespace
// of the test's own, where the test has the rights (anyone else, and a
// container's root without CAP_SYS_ADMIN), and entered with nsenter. Empty
// prefixes when the kernel refuses both ways; `refusal` then says its
// answers.
class NamespacePair {
public:
    NamespacePair() {
        const std::string tag = "vxnc" + std::to_string(::getpid());
        m_a = tag + "a";
        m_b = tag + "b";
        const std::string made = shellRun("(" + setup("ip netns add " + m_a + " && ip netns add " + m_b, "ip -n " + m_a,
                                                      "ip -n " + m_b, m_b) + ") 2>&1");
        if (made == "ok\n") {
            m_named = true;
            inA = {programPath("ip"), "netns", "exec", m_a};
            inB = {programPath("ip"), "netns", "exec", m_b};
            return;
        }
        refusal = "ip netns: " + made;
        shellRun("ip netns del " + m_a + " 2>/dev/null; ip netns del " + m_b + " 2>/dev/null");
        // the first holder makes the user namespace and its network; the
        // second joins that user namespace with a network of its own
        m_holderA.emplace(spawn({"unshare", "-Urn", "sleep", "600"}));
        if (!waitForOwnNetwork(m_holderA->pid(), ::getpid())) return;
        const std::string a = std::to_string(m_holderA->pid());
        m_holderB.emplace(
            spawn({"nsenter", "-t", a, "-U", "-n", "--preserve-credentials", "unshare", "-n", "sleep", "600"}));
        if (!waitForOwnNetwork(m_holderB->pid(), m_holderA->pid())) return;
        const std::string b = std::to_string(m_holderB->pid());
        const std::string nsenter = programPath("nsenter");
        const std::vector<std::string> enterA = {nsenter, "-t", a, "-U", "-n", "--preserve-credentials"};
        const std::vector<std::string> enterB = {nsenter, "-t", b, "-U", "-n", "--preserve-credentials"};
        const std::string held = shellRun("(" + setup("true", join(enterA) + " ip", join(enterB) + " ip", b) + ") 2>&1");
        if (held != "ok\n") {
            refusal += "; a user namespace of its own: " + held;
            return;
        }
        inA = enterA;
        inB = enterB;
    }
    ~NamespacePair() {
        if (m_named) shellRun("ip netns del " + m_a + " 2>/dev/null; ip netns del " + m_b + " 2>/dev/null");
    }
    bool made() const { return !inA.empty(); }
    // The prefix as shell words.
    static std::string join(const std::vector<std::string>& words) {
        std::string out;
        for (const std::string& w : words) out += q(w) + " ";
        return out;
    }

    std::vector<std::string> inA, inB;
    std::string refusal;

private:
    // The shell command that makes the namespaces (`make`) and joins them;
    // `ipA` and `ipB` run ip in each, `b` names the second for the link.
    static std::string setup(const std::string& make, const std::string& ipA, const std::string& ipB,
                             const std::string& b) {
        return make + " && " + ipA + " link add veth0 type veth peer name veth1 netns " + b + " && " + ipA +
               " addr add 10.199.7.1/24 dev veth0 && " + ipB + " addr add 10.199.7.2/24 dev veth1 && " + ipA +
               " link set veth0 up && " + ipB + " link set veth1 up && " + ipB + " link set lo up && echo ok";
    }
    // Where the shell finds the program (the simulator is started by path).
    static std::string programPath(const std::string& name) {
        std::string path = shellRun("command -v " + name);
        while (!path.empty() && path.back() == '\n') path.pop_back();
        return path;
    }
    static pid_t spawn(const std::vector<std::string>& words) {
        std::vector<char*> argv;
        for (const std::string& w : words) argv.push_back(const_cast<char*>(w.c_str()));
        argv.push_back(nullptr);
        pid_t pid = 0;
        return ::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) == 0 ? pid : 0;
    }
    static std::string networkOf(pid_t pid) {
        std::error_code ec;
        return std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/ns/net", ec).string();
    }
    // Waits until the holder has a network namespace other than `parent`'s
    // (it has unshared); false, with the reason in `refusal`, when it ended
    // or did not within the time.
    bool waitForOwnNetwork(pid_t holder, pid_t parent) {
        const std::string theirs = networkOf(parent);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (holder > 0 && std::chrono::steady_clock::now() < until) {
            int status = 0;
            if (::waitpid(holder, &status, WNOHANG) == holder) break;
            const std::string own = networkOf(holder);
            if (!own.empty() && own != theirs) return true;
            ::usleep(5000);
        }
        refusal += "; a user namespace of its own: the holder (unshare -Urn, nsenter) did not get a network namespace";
        return false;
    }

    std::string m_a, m_b;
    bool m_named = false;
    std::optional<ScopedChild> m_holderA, m_holderB;
};

// The simulator answers in one namespace of a pair, the demo searches the
// machine's networks in the other (no loopback, a real broadcast address,
// the camera port 4000).
TEST_F(NetcamDemo, FindsTheCameraByBroadcastInANamespacePair) {
    std::string ip = shellRun("command -v ip");
    while (!ip.empty() && ip.back() == '\n') ip.pop_back();
    ASSERT_EQ(ip.rfind('/', 0), 0u) << "ip is not installed (package iproute2; scripts/setup installs it): " << ip;
    NamespacePair pair;
    if (!pair.made()) GTEST_SKIP() << "the kernel refuses network namespaces here: " << pair.refusal;
    ko::TProcess sim;
    std::vector<std::string> simArgs = pair.inB;
    simArgs.insert(simArgs.end(), {bin + "/netcam-sim", "--port", "4000", "--tcp-address", "10.199.7.2", "--udp",
                                   "10.199.7.2", "--udp-bind", "0.0.0.0", "--di", DEMO_DI});
    ASSERT_TRUE(sim.start(simArgs));
    std::string line;
    for (int i = 0; i < 500 && line.rfind("port ", 0) != 0; ++i) {
        line = sim.readOutput();
        if (line.empty()) ::usleep(10000);
    }
    ASSERT_EQ(line.rfind("port 4000", 0), 0u) << line;
    const std::string out =
        shellRun("cd " + q(dir.path()) + " && " + env() + "timeout 120 " + NamespacePair::join(pair.inA) +
                 q(bin + "/vx-netcam") + " --port 4000 " + q(bin + "/protocols/fvfm.p") + " ns.tar 2>&1");
    sim.kill();
    sim.wait(5000);
    EXPECT_NE(out.find("network: veth0 10.199.7.1/255.255.255.0"), std::string::npos) << out;
    EXPECT_EQ(out.find("network: lo"), std::string::npos) << out;
    EXPECT_NE(out.find("camera: CamA 12 at 10.199.7.2"), std::string::npos) << out;
    EXPECT_NE(out.find("ns.tar: "), std::string::npos) << out;
    EXPECT_NE(shellRun("tar -tf " + q(dir / "ns.tar")).find("./data.xml"), std::string::npos);
}

}  // namespace

// SIGTERM while vx-netcam measures on the simulator stops the run; the
// frames recorded up to there are saved into the archive named, and the
// program says so and ends with 1.
TEST_F(NetcamDemo, SigtermDuringTheMeasurementKeepsTheFramesInTheArchive) {
    std::ofstream(dir / "long.p") << "include default.inc\ninclude light.inc\n\nTS=100ms\nShutter=2\nSensitivity=50\n\n"
                                     "<0s>=>SI_Flash(20)\n<0.2s..300s every 100ms>=>mflash\n";
    NetcamSimulator sim({"--tcp-address", "127.0.0.2", "--udp", "127.0.0.2", "--di", DEMO_DI});
    const std::string command = "cd " + q(dir.path()) + " && exec env " + env() + q(bin + "/vx-netcam") +
                                " --adapter 127.0.0.2/255.255.255.255 --port " + std::to_string(sim.port()) +
                                " long.p cut.tar >out.txt 2>err.txt";
    const char* argv[] = {"/bin/sh", "-c", command.c_str(), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(::posix_spawn(&pid, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ), 0);
    ScopedChild child(pid);
    const auto logged = [&](const std::string& text) {
        std::error_code ec;
        const std::filesystem::path folder = dir / "state/OVU/vx-netcam/log";
        if (!std::filesystem::is_directory(folder, ec)) return false;
        for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
            if (readFile(entry.path()).find(text) != std::string::npos) return true;
        return false;
    };
    // bounded: the program's end or the time ends the wait as well
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!logged("MEASURING first frame") && ::waitpid(pid, nullptr, WNOHANG) == 0 &&
           std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(logged("MEASURING first frame")) << readFile(dir / "err.txt");
    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    EXPECT_EQ(child.wait(std::chrono::seconds(120)), 1) << readFile(dir / "err.txt");
    const std::string said = readFile(dir / "err.txt");
    const std::string head = "vx-netcam: the measurement was cut by signal SIGTERM at frame ";
    const size_t at = said.find(head);
    ASSERT_NE(at, std::string::npos) << said;
    const int frames = std::atoi(said.c_str() + at + head.size());
    EXPECT_GT(frames, 0) << said;
    EXPECT_NE(said.find("; the frames up to there are kept in " + std::string(dir / "cut.tar") + "\n"),
              std::string::npos)
        << said;
    const std::string list = shellRun("tar -tf " + q(dir / "cut.tar"));
    EXPECT_NE(list.find("./data.xml\n"), std::string::npos) << list;
    EXPECT_EQ(count(dir / "cut.tar", "FRAME"), frames);
}

// A signal during vx-netcam's start (held where the start opens its log,
// before the camera search): one line, status 128 + the signal's number,
// no archive.
TEST_F(NetcamDemo, ASignalDuringTheStartEndsTheProgramWithItsStatus) {
    NetcamSimulator sim({"--tcp-address", "127.0.0.2", "--udp", "127.0.0.2", "--di", DEMO_DI});
    const std::string command = "cd " + q(dir.path()) + " && exec env " + env() + q(bin + "/vx-netcam") +
                                " --adapter 127.0.0.2/255.255.255.255 --port " + std::to_string(sim.port()) + " " +
                                q(bin + "/protocols/fvfm.p") + " start.tar >out.txt 2>err.txt";
    const char* argv[] = {"/bin/sh", "-c", command.c_str(), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(::posix_spawn(&pid, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ), 0);
    ScopedChild child(pid);
    bool ended = false;
    const THeld held = holdAt(pid, opensBelow(std::string(dir / "state/OVU/vx-netcam/log/")), [&](THeld& h) {
        // the signal thread ends the program while its start is held
        ended = ::kill(pid, SIGTERM) == 0 && waitForTheEndWhileHeld(pid, h, std::chrono::seconds(120));
    });
    ASSERT_TRUE(held.held) << held.why << "\n" << readFile(dir / "err.txt");
    child.wait(std::chrono::seconds(120));
    ASSERT_TRUE(ended) << readFile(dir / "err.txt");
    EXPECT_EQ(held.ended, 128 + SIGTERM) << readFile(dir / "err.txt");
    EXPECT_EQ(readFile(dir / "err.txt"), "vx-netcam: ended by signal SIGTERM before the measurement started\n");
    EXPECT_FALSE(std::filesystem::exists(dir / "start.tar"));
}

// vx-netcam started under nohup (SIGHUP ignored when it starts): a SIGHUP
// while it measures on the simulator, and another, change nothing; the run
// ends on its own, whole, and nothing is said of them.
TEST_F(NetcamDemo, UnderNohupASighupChangesNothing) {
    std::ofstream(dir / "short.p") << "include default.inc\ninclude light.inc\n\nTS=100ms\nShutter=2\nSensitivity=50\n\n"
                                      "<0s>=>SI_Flash(20)\n<0.2s..3s every 100ms>=>mflash\n";
    NetcamSimulator sim({"--tcp-address", "127.0.0.2", "--udp", "127.0.0.2", "--di", DEMO_DI});
    const std::string command = "cd " + q(dir.path()) + " && trap '' HUP && exec env " + env() +
                                q(bin + "/vx-netcam") + " --adapter 127.0.0.2/255.255.255.255 --port " +
                                std::to_string(sim.port()) + " short.p nohup.tar >out.txt 2>err.txt";
    const char* argv[] = {"/bin/sh", "-c", command.c_str(), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(::posix_spawn(&pid, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ), 0);
    ScopedChild child(pid);
    const std::filesystem::path folder = dir / "state/OVU/vx-netcam/log";
    const auto logged = [&](const std::string& text) {
        std::error_code ec;
        if (!std::filesystem::is_directory(folder, ec)) return false;
        for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
            if (readFile(entry.path()).find(text) != std::string::npos) return true;
        return false;
    };
    // bounded: the program's end or the time ends the wait as well
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!logged("MEASURING first frame") && ::waitpid(pid, nullptr, WNOHANG) == 0 &&
           std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(logged("MEASURING first frame")) << readFile(dir / "err.txt");
    ::kill(pid, SIGHUP);
    ::kill(pid, SIGHUP);
    EXPECT_EQ(child.wait(std::chrono::seconds(120)), 0) << readFile(dir / "err.txt");
    EXPECT_EQ(readFile(dir / "err.txt"), "");
    const std::string out = readFile(dir / "out.txt");
    const std::string head = "nohup.tar: ";
    const size_t at = out.find(head);
    ASSERT_NE(at, std::string::npos) << out;
    const int frames = std::atoi(out.c_str() + at + head.size());
    // every frame of the protocol's 2.8 s, 100 ms apart
    EXPECT_EQ(frames, 29) << out;
    EXPECT_EQ(count(dir / "nohup.tar", "FRAME"), frames);
    EXPECT_TRUE(logged("MEASURING END -> OK"));
    EXPECT_FALSE(logged("SIGHUP"));
}
