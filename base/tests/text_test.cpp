/*
 * Pins down the exact results of the text, number, colour and geometry helpers and of the array
 * and map containers, mostly through tables of input and expected output. Many rows fix edge
 * behaviour that callers may depend on, such as rounding, clamping, growth steps and what bad
 * input yields. Some tests change state of the whole process, namely the numeric locale and the
 * program's base name, and put it back before they end.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/containers.h"
#include "base/platform.h"
#include "base/tests/test_util.h"
#include "base/text.h"

using namespace ko;

TEST(Text, GetToken) {
    struct Case {
        const char* text;
        // Tokens count from 1 and a run of delimiters separates only once, so token 2 of "a,,b" is
        // "b". Number 0 gives the text before the first delimiter, which is empty for ",abc". A
        // number past the last token gives an empty text.
        int n;
        const char* delims;
        const char* want;
    } cases[] = {
        {"a,,b", 1, ",", "a"}, {"a,,b", 2, ",", "b"},   {"a,,b", 3, ",", ""},     {",,x,y", 1, ",", "x"},
        {",,x,y", 2, ",", "y"}, {"abc", 0, ",", "abc"}, {",abc", 0, ",", ""},     {"", 1, ",", ""},
        {"k = v", 2, " =", "v"}, {"one two", 2, " ", "two"},
    };
    for (const Case& c : cases) EXPECT_EQ(getToken(c.text, c.n, c.delims), c.want) << c.text << " #" << c.n;
}

TEST(Text, Split) {
    EXPECT_EQ(split(",a,,b,", ","), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(split("x y\tz", " \t"), (std::vector<std::string>{"x", "y", "z"}));
    EXPECT_TRUE(split("", ",").empty());
}

TEST(Text, Delimiters) {
    EXPECT_TRUE(isDelimiter('\0', ","));
    EXPECT_TRUE(isDelimiter(',', ","));
    EXPECT_FALSE(isDelimiter('a', ","));
    // The terminating zero is a delimiter for isDelimiter but is not found by strContains, unlike
    // with strchr, which would match it.
    EXPECT_FALSE(strContains(",", '\0'));
    EXPECT_TRUE(strContains(",;", ';'));
}

TEST(Text, FloatToStr) {
    // Up to 15 significant digits are kept, so 0.1 + 0.2 shows as 0.3 rather than
    // 0.30000000000000004. Plain notation holds up to 123456789012345 and down to 0.00001; 1e15
    // and 1e-6 switch to an exponent. A mantissa without a fraction gets ".0" after the exponent,
    // as in "1E20.0".
    struct Case {
        double v;
        const char* want;
    } cases[] = {{0, "0.0"},          {3, "3.0"},
                 {2.5, "2.5"},        {1e20, "1E20.0"},
                 {-0.125, "-0.125"},  {0.1 + 0.2, "0.3"},
                 {1e-5, "0.00001"},   {1e-6, "1E-6.0"},
                 {123456789012345.0, "123456789012345.0"},
                 {1e15, "1E15.0"},    {1.5e-7, "1.5E-7"},
                 {100, "100.0"},      {-42, "-42.0"},
                 {3.14159265358979, "3.14159265358979"}};
    for (const Case& c : cases) EXPECT_EQ(floatToStr(c.v), c.want) << c.v;
}

TEST(Text, NumbersIgnoreTheUserLocale) {
    // A locale with ',' as decimal separator must not leak into the texts.
    const char* old = std::setlocale(LC_NUMERIC, nullptr);
    // Copied because a later setlocale call may overwrite the text that the returned pointer
    // refers to.
    std::string saved = old ? old : "C";
    ASSERT_NE(std::setlocale(LC_NUMERIC, "de_DE.UTF-8"), nullptr) << "no de_DE.UTF-8 locale: scripts/setup makes it";
    ko::setNumericLocale();
    EXPECT_EQ(floatToStr(2.5), "2.5");
    EXPECT_DOUBLE_EQ(strToFloat("2.5"), 2.5);
    // The locale belongs to the whole process, so it is put back for the tests that follow.
    std::setlocale(LC_NUMERIC, saved.c_str());
}

TEST(Text, Scanners) {
    EXPECT_EQ(strToInt("42"), 42);
    EXPECT_EQ(strToInt("0x1F"), 31);
    // The prefix picks the base: 0x means hexadecimal and a leading 0 means octal, so "010" is 8.
    EXPECT_EQ(strToInt("010"), 8);
    EXPECT_EQ(strToInt("abc"), 0);
    EXPECT_FLOAT_EQ(float(strToFloat("0.1")), 0.1f);
    EXPECT_EQ(strToFloat("x"), 0);
    EXPECT_TRUE(strToBool("yes"));
    EXPECT_TRUE(strToBool("True"));
    EXPECT_FALSE(strToBool("1"));
    // The two conversions to bool differ: strToBool accepts "yes", fromText accepts "True" but not
    // "yes".
    EXPECT_FALSE(types::fromText<bool>("yes"));
    EXPECT_TRUE(types::fromText<bool>("True"));
    EXPECT_EQ(types::fromText<int>("0x10"), 16);
    EXPECT_DOUBLE_EQ(types::fromText<double>("1.25"), 1.25);
    EXPECT_EQ(boolToStr(false), "false");
    char buf[] = "abc-Z9";
    // Works in place, so it needs a writable buffer, and returns the address of the terminating
    // zero, here 6 characters on.
    EXPECT_EQ(upperCase(buf), buf + 6);
    EXPECT_STREQ(buf, "ABC-Z9");
}

// Settings files and the constants page hand their integers through these:
// a number beyond the integer's range is held at its limit, not wrapped
// round to a small one ("%i" gave 4294967298 as 2).
TEST(Text, IntegersBeyondTheirRangeAreHeldAtItsLimits) {
    // Scanning skips leading blanks and stops at the first character that can't belong to an
    // integer: "1e308" gives 1, and "nan" gives 0 because no digit comes first. Hexadecimal input
    // is clamped too.
    const struct {
        const char* text;
        int32_t value;
    } cases[] = {
        {"2147483647", INT32_MAX},
        {"2147483648", INT32_MAX},
        {"-2147483648", INT32_MIN},
        {"-2147483649", INT32_MIN},
        {"4294967298", INT32_MAX},
        {"-4294967298", INT32_MIN},
        {"0x100000002", INT32_MAX},
        {"99999999999999999999999", INT32_MAX},
        {"-99999999999999999999999", INT32_MIN},
        {"  -12", -12},
        {"1e308", 1},
        {"nan", 0},
        {"inf", 0},
        {"", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(strToInt(c.text), c.value) << c.text;
        EXPECT_EQ(types::fromText<int>(c.text), c.value) << c.text;
    }
}

TEST(Text, ParseNumber) {
    struct Case {
        const char* text;
        bool skip;
        bool ok;
        double value;
        // Where scanning stops, one past the character that ended the number: in "12,5" the comma
        // at index 2 is consumed, giving 3. A number that runs to the end of the text leaves the
        // position at its length.
        size_t pos;
    } cases[] = {
        {"abc-3.5e", true, true, -3.5, 8},  {"5.", false, false, 0, 2}, {".", false, false, 0, 1},
        {"-", false, false, 0, 1},          {"1E+5", false, true, 1e5, 4}, {"12,5", false, true, 12, 3},
        {"1..2", false, false, 0, 3},       {".5", false, true, 0.5, 2},   {"+7 ", false, true, 7, 3},
    };
    for (const Case& c : cases) {
        size_t pos = 0;
        // A marker no row expects, to show that a failed parse leaves the output value untouched.
        double v = -99;
        EXPECT_EQ(parseNumber(c.text, pos, v, c.skip), c.ok) << c.text;
        if (c.ok)
            EXPECT_DOUBLE_EQ(v, c.value) << c.text;
        else
            EXPECT_EQ(v, -99) << c.text;
        EXPECT_EQ(pos, c.pos) << c.text;
    }
}

TEST(Text, HashColoursGeometry) {
    EXPECT_EQ(strHash(""), 0);
    EXPECT_EQ(strHash("a"), 97);
    // Each step multiplies the hash by 33 and adds the next character: 97 * 33 + 98 = 3299.
    // Characters count as signed, so 0xFF adds -1.
    EXPECT_EQ(strHash("ab"), 3299);
    EXPECT_EQ(strHash("\xff"), -1);
    EXPECT_EQ(getColor(21), getColor(0));
    EXPECT_EQ(getColor(20), 0x808000u);
    // Angles run counterclockwise on a screen whose y grows downwards, so a point above gives a
    // quarter turn. Straight right gives a full turn instead of 0, and two equal points give three
    // quarters.
    EXPECT_DOUBLE_EQ(angle({0, 0}, {1, 0}), 2 * M_PI);
    EXPECT_DOUBLE_EQ(angle({0, 0}, {0, -1}), M_PI / 2);
    EXPECT_DOUBLE_EQ(angle({0, 0}, {0, 1}), 3 * M_PI / 2);
    EXPECT_DOUBLE_EQ(angle({3, 3}, {3, 3}), 3 * M_PI / 2);
    EXPECT_DOUBLE_EQ(angle({0, 0}, {-1, 0}), M_PI);
    EXPECT_DOUBLE_EQ(angle({2129920, 0}, {INT32_MIN, 0}), M_PI);  // the distance needs 33 bits
    EXPECT_DOUBLE_EQ(angle({0, INT32_MIN}, {0, INT32_MAX}), 3 * M_PI / 2);
    // The right and bottom edges belong to the rectangle: x = 10 and y = 20 both lie on a border.
    EXPECT_TRUE(ptInRect({10, 20}, Rect(10, 0, 20, 20)));
    EXPECT_FALSE(ptInRect({21, 5}, Rect(10, 0, 20, 20)));
    EXPECT_EQ(centerPoint(Rect(0, 0, 100, 50), 20, 10), Point(40, 20));
    // Half of 5 - 10 is rounded towards zero, giving -2 and not -3; a box larger than the
    // rectangle starts outside it.
    EXPECT_EQ(centerPoint(Rect(0, 0, 5, 5), 10, 10), Point(-2, -2));
}

TEST(Text, Formatting) {
    std::string long_(5000, 'x');
    EXPECT_EQ(types::format("%s", long_.c_str()).size(), 5000u);
    std::string t;
    ko::sprintf(t, "%d-%s", 7, "x");
    EXPECT_EQ(t, "7-x");
    AnsiString a;
    types::formatAnsiString(a, "%05.1f", 2.25);
    // 2.25 is an exact tie and rounds to the even digit, then zeros fill the width of 5.
    EXPECT_EQ(a, "002.2");
    EXPECT_EQ(types::toText(3.5f), "3.500000");
    EXPECT_EQ(types::toText((unsigned char)200), "200");
    int x = 0;
    EXPECT_EQ(types::toText(&x), "true");
    EXPECT_EQ(types::toAnsiString(1.5), "1.500000");
    EXPECT_THROW(types::toText(std::vector<int>{}), Exception);
}

TEST(Text, RegistryKeyUsesProgramName) {
    setProgramBaseName("Verdilux7");
    EXPECT_EQ(getRegistryKey(), "Software\\OVU\\Verdilux7");
    // An empty name brings back the one taken from the running executable, which also undoes the
    // change for later tests.
    setProgramBaseName("");
    EXPECT_EQ(programBaseName(), "base_tests");
}

// An installation renames a new file over the running program; the system
// then names the running one "<path> (deleted)". The program's place and
// name (its settings file, its log folder, its data folder) stay what they
// were at its start.
TEST(Text, TheProgramsPathAndNameStayWhenItsFileIsReplacedWhileItRuns) {
    vxtest::TempDir temp;
    // Symbolic links are resolved first, since the path the child reports is compared as text.
    const std::string folder = std::filesystem::canonical(temp.path()).string();
    const std::string program = folder + "/Verdilux7", newer = folder + "/new";
    std::filesystem::copy_file(std::string(VX_BUNDLE_DIR) + "/base_program_path_child", program);
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    // The temporary stream closes at the end of this statement, so the content is on disk before
    // the child starts.
    std::ofstream(newer) << "the new version";
    int status = -1;
    const std::string out = vxtest::shellOutput("'" + program + "' '" + newer + "'", status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_EQ(out, program + "|Verdilux7\n" + program + "|Verdilux7\n");
    // Shows that the file really was replaced during the run; otherwise the two equal output lines
    // would prove nothing.
    EXPECT_EQ(vxtest::readFile(program), "the new version");
}

TEST(Containers, ArrayGrowthAndText) {
    types::array<int> a;
    EXPECT_EQ(a.capacity(), 16);
    for (int i = 0; i < 15; ++i) a.add(i);
    EXPECT_EQ(a.capacity(), 16);
    a.add(15);  // count + 1 reaches the capacity
    EXPECT_EQ(a.capacity(), 36);
    EXPECT_EQ(a.count(), 16);
    int run[30] = {};
    a.add(run, 30);
    // 46 items don't fit into 36, so the block gets room for all of them plus 16 spare, 62 in
    // total.
    EXPECT_EQ(a.capacity(), 16 + 30 + 16);
    types::array<int> b;
    b.add(1);
    b.add(2);
    EXPECT_EQ(b.toString(), "[1,2]");
    types::array<int> c(b);
    c.resize(40, 7);
    // Resizing also leaves 16 spare places: 40 + 16.
    EXPECT_EQ(c.capacity(), 56);
    EXPECT_EQ(c.count(), 40);
    EXPECT_EQ(c[39], 7);
    EXPECT_EQ(b.count(), 2);
    types::array<double> d;
    d.add(1.0);
    EXPECT_THROW(d.toString(), Exception);
}

// Blocks, reserved room, counted storage and swaps keep every item, for
// plain bytes (copied as blocks) and for items with a copy of their own.
TEST(Containers, ArrayBlocksReserveAndSwap) {
    types::array<std::string> names;
    const std::string some[] = {"a", "bb", "ccc"};
    names.add(some, 3);
    // Reserving gives exactly the room asked for, without the spare places that adding leaves.
    names.reserve(100);
    names.reserve(10);  // never shrinks
    EXPECT_EQ(names.capacity(), 100);
    ASSERT_EQ(names.count(), 3);
    EXPECT_EQ(names[2], "ccc");
    types::array<std::string> copy(names);
    copy.add(some, 2);
    EXPECT_EQ(copy.count(), 5);
    EXPECT_EQ(copy[4], "bb");
    EXPECT_EQ(names.count(), 3);

    types::array<unsigned char> bytes, other;
    const unsigned char block[] = {1, 2, 3, 4, 5};
    bytes.add(block, 5);
    bytes.add(block + 1, 2);
    EXPECT_EQ(std::string(bytes.data(), bytes.data() + bytes.count()), std::string("\1\2\3\4\5\2\3"));
    other.reserve(64);
    std::memcpy(other.data(), "written", 7);
    // Writing through data() doesn't change the count, so it must be set afterwards, and the room
    // must have been reserved before the write.
    other.setCount(7);
    other.setCount(1000);  // at most the capacity
    EXPECT_EQ(other.count(), 64);
    other.setCount(7);
    const unsigned char* storage = other.data();
    bytes.swap(other);
    // The same address shows that swap exchanges the storage itself and copies no items; count and
    // capacity move along with it.
    EXPECT_EQ(bytes.data(), storage);
    EXPECT_EQ(std::string(bytes.data(), bytes.data() + bytes.count()), "written");
    EXPECT_EQ(bytes.capacity(), 64);
    EXPECT_EQ(other.count(), 7);
    EXPECT_EQ(other[6], 3);
}

TEST(Containers, MapKeepsInsertionOrder) {
    types::map<std::string, int> m;
    m.put("b", 1);
    m.put("a", 2);
    // Putting an existing key replaces its value but keeps its place, so "b" stays ahead of "a".
    m.put("b", 3);
    EXPECT_EQ(m.toString(), "[(b|3)(a|2)]");
    types::map<std::string, int> copy(m);
    EXPECT_TRUE(m.remove("b"));
    EXPECT_FALSE(m.remove("zz"));
    EXPECT_EQ(m.toString(), "[(a|2)]");
    EXPECT_EQ(copy.count(), 2);
}

TEST(Text, HexToInt) {
    // One lowercase "0x" is optional, and any other stray character, even a trailing blank or a
    // sign, makes the whole result 0. Eight digits fill the 32 bits, so "FFFFFFFF" is -1; a value
    // needing more bits gives 0, while leading zeros don't count.
    const struct {
        const char* text;
        int32_t value;
    } cases[] = {
        {"1A", 26},          {"0x1A", 26},     {"1a", 26},      {"0X1A", 0},        {"xyz", 0},
        {"", 0},             {"0x", 0},        {"0x0x1A", 0},   {"1A ", 0},         {"-1A", 0},
        {"0x0001", 1},       {"0x8000", 0x8000}, {"FFFFFFFF", -1}, {"7FFFFFFF", 0x7FFFFFFF},
        {"100000000", 0},    {"000000001A", 26},
    };
    for (const auto& c : cases) EXPECT_EQ(hexToInt(c.text), c.value) << '"' << c.text << '"';
}

TEST(Text, IsAsciiAlnumAndAbs64) {
    std::string alnum;
    // The counter is an int because an unsigned char could never reach 256; the upper half checks
    // bytes that are negative as a signed char.
    for (int b = 0; b < 256; ++b)
        if (isAsciiAlnum(static_cast<char>(b))) alnum += static_cast<char>(b);
    EXPECT_EQ(alnum, "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");

    EXPECT_EQ(abs64(-5), 5);
    EXPECT_EQ(abs64(5), 5);
    EXPECT_EQ(abs64(0), 0);
    EXPECT_EQ(abs64(-(int64_t(1) << 40)), int64_t(1) << 40);
    EXPECT_EQ(abs64(INT64_MAX), INT64_MAX);
    EXPECT_EQ(abs64(-INT64_MAX), INT64_MAX);
    // The smallest value has no positive counterpart in 64 bits and comes back unchanged, so a
    // caller can still get a negative result.
    EXPECT_EQ(abs64(INT64_MIN), INT64_MIN);
}
