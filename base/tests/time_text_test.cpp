#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "base/exception.h"
#include "base/time.h"

using ko::TIME;

// Typed text: sign, decimals and the three units; anything else is refused.
TEST(TimeText, TypedTextReadsSignDecimalsAndUnits) {
    const struct {
        const char* text;
        int64_t us;
    } good[] = {
        {"2s", 2000000},     {"250", 250000},  {"250ms", 250000},  {"7us", 7},
        {"1.5s", 1500000},   {"-5us", -5},     {"90", 90000},      {"90s", 90000000},
        {"0.0015s", 1500},   {"+3ms", 3000},   {" 5s ", 5000000},  {".5s", 500000},
        {"2.", 2000},        {"0us", 0},       {"-0.5ms", -500},   {"1.0000005s", 1000001},
        {"0.4us", 0},        {"-0.5us", -1},   {"9223372036854775807us", std::numeric_limits<int64_t>::max()},
        {"-9223372036854775808us", std::numeric_limits<int64_t>::min()},
    };
    for (const auto& c : good) {
        TIME t(77);
        EXPECT_TRUE(TIME::tryParse(c.text, t)) << c.text;
        EXPECT_EQ(t.value, c.us) << c.text;
        EXPECT_EQ(TIME::fromUserText(c.text).value, c.us) << c.text;
    }
    const char* bad[] = {"",      "abc",  "1,5s",  "5 s", "2sec", "-",  "us", "1.5.2s", "1e3",
                         "10min", "--5",  "5usx",  ".",   "s",    "1 2", "9223372036854775808us",
                         "99999999999999999999s"};
    for (const char* text : bad) {
        TIME t(77);
        EXPECT_FALSE(TIME::tryParse(text, t)) << text;
        EXPECT_EQ(t.value, 77) << text;
        try {
            TIME::fromUserText(text);
            ADD_FAILURE() << text;
        } catch (const Exception& e) {
            EXPECT_NE(std::string(e.what()).find(std::string("'") + text + "' is not a time"), std::string::npos) << e.what();
        }
    }
}

// What toString writes reads back unchanged through both readers, negative
// counts included.
TEST(TimeText, WrittenTimesReadBackUnchanged) {
    for (int64_t v : {int64_t(0), int64_t(1), int64_t(-5), int64_t(1500000), int64_t(-2500000),
                      std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::min()}) {
        const std::string text = TIME(v).toString();
        EXPECT_EQ(TIME::fromText(text).value, v) << text;
        EXPECT_EQ(TIME::fromUserText(text).value, v) << text;
    }
}

// The archive reader keeps the old reading of every text an archive holds
// (digits and a unit letter, the first byte after the number deciding) and
// now also reads a sign and decimals; it never refuses.
TEST(TimeText, ArchiveTextKeepsItsReading) {
    const struct {
        const char* text;
        int64_t us;
    } cases[] = {
        {"250", 250000}, {"2s", 2000000}, {"15us", 15}, {"7ms", 7000}, {"", 0},       {"abc", 0},
        {"7min", 7000},  {"5x", 5},       {" 5s", 0},   {"3sec", 3000000}, {"12u", 12}, {"1500000us", 1500000},
        {"1.5s", 1500000}, {"-5us", -5},  {"99999999999999999999s", std::numeric_limits<int64_t>::max()},
        {"-99999999999999999999s", std::numeric_limits<int64_t>::min()},
    };
    for (const auto& c : cases) EXPECT_EQ(TIME::fromText(c.text).value, c.us) << c.text;
}
