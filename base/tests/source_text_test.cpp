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

TEST(SourceText, ASummaryIsTheSizeAndTheFirstLineCut) {
    const std::string longLine(ko::kMaxSummaryLine, 'x');
    const struct {
        std::string text;
        std::string summary;
    } cases[] = {
        {"", "0 bytes, first line: "},
        {"TS=20ms\n<0s>=>mflash\n", "21 bytes, first line: TS=20ms"},
        {"; dos\r\nTS=20ms\r\n", "16 bytes, first line: ; dos"},
        {"\nTS=20ms", "8 bytes, first line: "},
        {std::string("a\0b\n", 4), "4 bytes, first line: a"},
        {longLine, std::to_string(longLine.size()) + " bytes, first line: " + longLine},
        {longLine + "y\n", std::to_string(longLine.size() + 2) + " bytes, first line: " + longLine + "..."},
    };
    for (const auto& c : cases) EXPECT_EQ(ko::sourceSummary(c.text), c.summary) << c.text.substr(0, 40);
    // a text at the cap without a line end: the line is cut, the size whole
    const std::string full(size_t(ko::kMaxSourceSize), 'a');
    EXPECT_EQ(ko::sourceSummary(full), "16777216 bytes, first line: " + std::string(ko::kMaxSummaryLine, 'a') + "...");
}

TEST(SourceText, TheSizeCheckAndItsWords) {
    EXPECT_EQ(ko::sourceTooLarge("Script file 'x.scm'"), "Script file 'x.scm' is larger than 16777216 bytes");
    EXPECT_NO_THROW(ko::checkSourceSize(ko::kMaxSourceSize, "Protocol text"));
    EXPECT_THROW(ko::checkSourceSize(int64_t(ko::kMaxSourceSize) + 1, "Protocol text"), Exception);
    EXPECT_THROW(ko::checkSourceSize(INT64_MAX, "Protocol text"), Exception);
}

}  // namespace
