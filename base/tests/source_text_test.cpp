// Source texts read whole (scripts, protocols): a file up to the cap comes
// whole, zero bytes included; one beyond it is refused with the size, also
// when its size does not fit 32 bits (a sparse file of 4 GiB and 16 bytes,
// which a 32-bit size would take for 16 bytes).
#include "base/source_text.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "base/exception.h"
#include "base/tests/test_util.h"

namespace {

TEST(SourceText, AFileUpToTheCapIsReadWholeAndALargerOneRefused) {
    vxtest::TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    const struct {
        const char* name;
        int64_t size;
        bool taken;
    } cases[] = {
        {"empty", 0, true},
        {"one byte under the cap", ko::kMaxSourceSize - 1, true},
        {"the cap", ko::kMaxSourceSize, true},
        {"one byte over the cap", int64_t(ko::kMaxSourceSize) + 1, false},
        {"2 GiB", int64_t(1) << 31, false},
        {"4 GiB and 16 bytes", (int64_t(1) << 32) + 16, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir / "text.p";
        std::ofstream(path, std::ios::binary | std::ios::trunc) << std::string("; a\0b", 5);
        ASSERT_EQ(::truncate(path.c_str(), off_t(c.size)), 0);
        if (c.taken) {
            const std::string text = ko::sourceFileToString(path, "Protocol");
            ASSERT_EQ(int64_t(text.size()), c.size);
            if (c.size > 0) {
                EXPECT_EQ(text.substr(0, 5), std::string("; a\0b", 5));
            }
            continue;
        }
        try {
            ko::sourceFileToString(path, "Protocol");
            ADD_FAILURE() << "taken";
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message, "Protocol file '" + path + "' is larger than 16777216 bytes");
        }
    }
}

TEST(SourceText, TheSizeCheckAndItsWords) {
    EXPECT_EQ(ko::sourceTooLarge("Script file 'x.scm'"), "Script file 'x.scm' is larger than 16777216 bytes");
    EXPECT_NO_THROW(ko::checkSourceSize(ko::kMaxSourceSize, "Protocol text"));
    EXPECT_THROW(ko::checkSourceSize(int64_t(ko::kMaxSourceSize) + 1, "Protocol text"), Exception);
    EXPECT_THROW(ko::checkSourceSize(INT64_MAX, "Protocol text"), Exception);
}

}  // namespace
