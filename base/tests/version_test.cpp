/*
 * Checks how versions are parsed and compared, what file information the build reports and which
 * lines are logged at startup. Startup lines go through the global logger list, so the last test
 * puts a recording logger there and empties the list before and after.
 */
#include <gtest/gtest.h>

#include "base/logger.h"
#include "base/platform.h"
#include "base/version.h"

TEST(Version, ParseAndText) {
    ko::TVersion v;
    v.parse("1.2.3.4");
    EXPECT_EQ(v.toString(), "1.2.3.4");
    // A dash separates parts as a dot does, and a part keeps its low 8 bits: 300 - 256 = 44.
    v.parse("1-2-3-300");
    EXPECT_EQ(v.toString(), "1.2.3.44");
    v.parse("7.1");  // shorter text: missing parts are 0, nothing read beyond its end
    EXPECT_EQ(v.toString(), "7.1.0.0");
    v.parse("");
    EXPECT_EQ(v.toString(), "0.0.0.0");
}

TEST(Version, ComparesUnsigned) {
    auto ver = [](const char* t) {
        ko::TVersion v;
        v.parse(t);
        return v;
    };
    EXPECT_TRUE(ver("1.10.0.0") > ver("1.9.255.255"));
    EXPECT_FALSE(ver("2.0.0.0") > ver("2.0.0.0"));
    // As a signed byte 200 would be -56 and rank below 1.
    EXPECT_TRUE(ver("200.0.0.0") > ver("1.0.0.0"));
    EXPECT_FALSE(ver("1.0.0.0") > ver("200.0.0.0"));
}

TEST(Version, FileInfo) {
    ko::TFileInfo none{{}};
    EXPECT_EQ(none.getValue("FileVersion"), "");
    EXPECT_EQ(none.translation(), "");
    ko::TFileInfo own;
    EXPECT_EQ(own.getValue("FileVersion"), ko::buildVersion());
    EXPECT_EQ(own.translation(), "040904E4");
    EXPECT_EQ(own.getValue("NoSuchKey"), "");
}

namespace {
// Leaves out the time, which differs from run to run. The output vector is not owned and must
// outlive the logger.
class Capture : public ko::Logger {
public:
    Capture(std::vector<std::string>* out) : Logger("c"), m_out(out) {}
    void write(double, int level, const std::string& name, const std::string& message) override {
        m_out->push_back(name + "|" + std::to_string(level) + "|" + message);
    }
    std::vector<std::string>* m_out;
};
}  // namespace

TEST(Version, StartupLines) {
    ko::freeLoggers();
    std::vector<std::string> got;
    ko::Logger::add(new Capture(&got));
    // Emptied so that its size after the call can be compared with the number of lines captured.
    ko::startupInfo().clear();
    ko::logStartupInfo();
    ko::freeLoggers();
    ASSERT_GE(got.size(), 2u);
    EXPECT_EQ(got[0], std::string("Main|1|Program: base_tests    Version: ") + ko::buildVersion());
    EXPECT_EQ(got[1], "Main|1|PC Name: " + ko::hostName() + "  User:" + ko::userName());
    EXPECT_EQ(ko::startupInfo().size(), got.size());
}
