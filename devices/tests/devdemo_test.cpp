// The console demo as a child process, in a home of its own: it finds the
// stand-in camera without hardware and its settings outlive a restart.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "base/tests/test_util.h"

namespace {

// Runs the demo through a shell and returns what it printed, stderr included. HOME and the XDG
// folders all point below the given home, so two calls with the same home share their settings.
std::string run(const vxtest::TempDir& home, const std::string& args) {
    const std::string cmd = "env HOME='" + home.path() + "' XDG_CONFIG_HOME='" + home.path() + "/config' XDG_DATA_HOME='" +
                            home.path() + "/data' XDG_STATE_HOME='" + home.path() + "/state' '" +
                            std::string(VX_BUNDLE_DIR) + "/devdemo' " + args + " 2>&1";
    FILE* p = ::popen(cmd.c_str(), "r");
    EXPECT_NE(p, nullptr);
    std::string out;
    char buf[4096];
    size_t n;
    while (p && (n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    // The pipe is read to its end before pclose, which waits for the child. A status of 0 means it
    // exited normally with code 0; otherwise the output is shown.
    EXPECT_EQ(p ? ::pclose(p) : -1, 0) << out;
    return out;
}

// The added newline makes the match reach the end of a line: "mode 1: verdilux.xy absent" would
// not match a longer line that starts the same way.
bool has(const std::string& out, const std::string& line) { return out.find(line + "\n") != std::string::npos; }

TEST(DevDemo, WithoutHardware) {
    vxtest::TempDir home;
    const std::string out = run(home, "--gain 12");
    EXPECT_TRUE(has(out, "devices: verdilux")) << out;
    EXPECT_TRUE(has(out, "rgbcam: none"));
    // the variables in the record's order
    const size_t flash = out.find("  verdilux.flash_on ="), actinic = out.find("  verdilux.actinic_on ="),
                 time = out.find("  verdilux.time-step = 20");
    EXPECT_TRUE(flash != std::string::npos && flash < actinic && actinic < time) << out;
    EXPECT_TRUE(has(out, "mode 1: verdilux.xy absent"));
    EXPECT_TRUE(has(out, "mode 0: verdilux.xy present"));
    EXPECT_TRUE(has(out, "shutter 5 (El. Shutter(5): 500 us): flash_on off"));
    EXPECT_TRUE(has(out, "flash on, shutter 5 asked: shutter 2"));
    EXPECT_TRUE(has(out, "after 2 s: super_on off"));
    EXPECT_TRUE(has(out, "settings: cds_gain 63"));
    // The first run printed 63 although it was given 12. This run gets no gain argument, so its 12
    // comes from what the first one left in the shared home.
    EXPECT_TRUE(has(run(home, ""), "settings: cds_gain 12"));
}

}  // namespace
