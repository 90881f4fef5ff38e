// Recovery files: named after the work with the date and time, each a new
// file that never replaces one already there.
#include "experiment/recovery.h"

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>

#include "base/tests/test_util.h"

namespace fs = std::filesystem;
using namespace verdilux;

namespace {

// 2023-11-14 22:13:20 UTC
constexpr std::time_t kWhen = 1700000000;

// Local time is UTC for the fixture's life.
class RecoveryFiles : public ::testing::Test {
protected:
    RecoveryFiles() : utc(std::make_unique<vxtest::ScopedEnv>("TZ", "UTC")) { tzset(); }
    ~RecoveryFiles() override {
        utc.reset();
        tzset();
    }
    std::unique_ptr<vxtest::ScopedEnv> utc;
    vxtest::TempDir dir;
};

}  // namespace

TEST_F(RecoveryFiles, NamedAfterTheWorkWithTheDateAndTime) {
    const struct {
        const char* name;
        const char* extension;
        const char* file;
    } cases[] = {
        {"/data/plants/exp.tar", "tar", "exp-recovered-20231114-221320.tar"},
        {"Untitled", "tar", "Untitled-recovered-20231114-221320.tar"},
        {"", "scm", "Untitled-recovered-20231114-221320.scm"},
        {"/data/v1.2/fvfm.p", "p", "fvfm-recovered-20231114-221320.p"},
        {"/data/v1.2/noext", "p", "noext-recovered-20231114-221320.p"},
        {"/data/.hidden", "scm", ".hidden-recovered-20231114-221320.scm"},
        {"protocol from the database", "p", "protocol from the database-recovered-20231114-221320.p"},
    };
    for (const auto& c : cases) {
        const std::string path = createRecoveryFile(dir / "documents", c.name, c.extension, kWhen);
        EXPECT_EQ(path, dir / "documents" + "/" + c.file) << c.name;
        EXPECT_EQ(fs::file_size(path), 0u) << c.name;
    }
}

TEST_F(RecoveryFiles, ANameThatIsTakenIsNeverReplaced) {
    const std::string folder = dir / "documents";
    fs::create_directories(folder);
    // a person's file, and a folder, under the names the work would take
    std::ofstream(folder + "/exp-recovered-20231114-221320.tar", std::ios::binary) << "a person's archive";
    fs::create_directories(folder + "/exp-recovered-20231114-221320-2.tar");
    const std::string first = createRecoveryFile(folder, "/data/exp.tar", "tar", kWhen);
    EXPECT_EQ(first, folder + "/exp-recovered-20231114-221320-3.tar");
    const std::string text = writeRecoveryText(folder, "/data/exp.tar", "tar", "kept text", kWhen);
    EXPECT_EQ(text, folder + "/exp-recovered-20231114-221320-4.tar");
    EXPECT_EQ(vxtest::readFile(text), "kept text");
    EXPECT_EQ(vxtest::readFile(folder + "/exp-recovered-20231114-221320.tar"), "a person's archive");
    EXPECT_EQ(vxtest::readFile(first), "");
}
