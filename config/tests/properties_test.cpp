#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/logger.h"
#include "base/text.h"
#include "config/properties.h"
#include "test_env.h"

using verdilux::TProperties;
using verdilux::TValueType;

TEST(Properties, LineForms) {
    TProperties p;
    p.load("a.size=1\r\na.label = x\n\n\r\n# comment\n1digit=3\n blank=4\nsingle\nc  ==  d\ntabbed=\tt\rlast=2");
    EXPECT_EQ(p.entries(), (TProperties::Map{{"a.label", "x"}, {"a.size", "1"}, {"c", "d"}, {"last", "2"},
                                              {"single", ""}, {"tabbed", "\tt"}}));
    EXPECT_EQ(p.save(), "a.label=x\r\na.size=1\r\nc=d\r\nlast=2\r\nsingle=\r\ntabbed=\tt\r\n");
}

TEST(Properties, InvalidLineStopsTheLoadKeepingEarlierEntries) {
    TProperties p;
    try {
        p.load("a=1\na.width = 2 3\nb=2\n");
        FAIL();
    } catch (const ko::PersistException& e) {
        EXPECT_EQ(e.Message, "This line is not valid: line 2\n a.width = 2 3");
    }
    EXPECT_EQ(p.entries(), (TProperties::Map{{"a", "1"}}));
    for (const char* bad : {"x=\"unterminated", "x=\"a\"b", "x=\"a\" b"}) {
        TProperties q;
        EXPECT_THROW(q.load(bad), ko::PersistException) << bad;
    }
}

// The message of a line that cannot be read names the file and the line's
// number, counted at each LF, CR LF or lone CR (blank lines and comments
// count), and shows the line's control bytes visibly.
TEST(Properties, AnInvalidLineIsNamedWithItsFileAndNumber) {
    vxtest::TempDir dir;
    const std::string path = dir / "verdilux.session";
    const struct {
        std::string text;
        const char* message;  // %s: the file
    } cases[] = {
        {"my.f03=\"abc", "This line is not valid: line 1 of %s\n my.f03=\"abc"},
        {"a=1\r\nb=2\r\nmy.f03=\"abc\r\n", "This line is not valid: line 3 of %s\n my.f03=\"abc"},
        {"a=1\n\n# comment\n\nb 2 3\n", "This line is not valid: line 5 of %s\n b 2 3"},
        {"a=1\r\r\rb 2 3", "This line is not valid: line 4 of %s\n b 2 3"},
        {"a=1\r\n\r\nb 2 3", "This line is not valid: line 3 of %s\n b 2 3"},
        {"a=1\n\r\nb 2 3", "This line is not valid: line 3 of %s\n b 2 3"},
        {std::string("x=\"a\0b\" c", 9), "This line is not valid: line 1 of %s\n x=\"a\\x00b\" c"},
        {"x a\x1b[2J b", "This line is not valid: line 1 of %s\n x a\\x1B[2J b"},
    };
    for (const auto& c : cases) {
        vxtest::writeFile(path, c.text);
        TProperties p;
        EXPECT_EQ(vxtest::errorOf([&] { p.loadFile(path); }), types::format(c.message, path.c_str())) << c.text;
    }
    // the line of each entry's value: the last line that set it
    vxtest::writeFile(path, "# head\r\na=1\r\n\r\nb=2\ra=3\n");
    TProperties p;
    p.loadFile(path);
    EXPECT_EQ(p.lineOf("a"), 5);
    EXPECT_EQ(p.lineOf("b"), 4);
    EXPECT_EQ(p.lineOf("c"), 0);
}

TEST(Properties, LaterLinesWin) {
    TProperties p;
    p.load("a=1\na=2\n");
    p.load("a=3\nb=4\n");
    EXPECT_EQ(p["a"], "3");
    EXPECT_EQ(p["b"], "4");
    EXPECT_EQ(p["new"], "");
    EXPECT_EQ(p.size(), 3u);
}

TEST(Properties, TypeGuessing) {
    struct Case {
        const char* value;
        TValueType type;
    } cases[] = {
        {"", TValueType::Text},         {"true", TValueType::Boolean},  {"false", TValueType::Boolean},
        {"TRUE", TValueType::Text},     {"x", TValueType::Text},        {"010", TValueType::Integer},
        {"0x10", TValueType::Integer},  {"1e5", TValueType::Float},   {"-7", TValueType::Integer},
        {"12abc", TValueType::Integer}, {"1.5e3", TValueType::Float},   {".5", TValueType::Float},
        {"1.5E3", TValueType::Float},   {"5.", TValueType::Float},    {"1.2.3", TValueType::Unknown},
        {"+", TValueType::Unknown},     {"#1", TValueType::Unknown},    {"/dev/ttyS0", TValueType::Unknown},
        {"\"3\"", TValueType::Text},    {"\"a b\"", TValueType::Text},
    };
    for (const Case& c : cases) EXPECT_EQ(int(verdilux::guessType(c.value)), int(c.type)) << c.value;
}

// A number's type is never guessed by cutting it short: an exponent or a
// '.' at the end makes a real, a whole number beyond 32 bits is a real of
// its value, hexadecimal digits are no exponent; what no setting can hold
// ("1e400", an octal number beyond 32 bits) is of no type.
TEST(Properties, NumberFormsAreGuessedWhole) {
    const struct {
        const char* value;
        TValueType type;
    } cases[] = {
        {"-7", TValueType::Integer},          {"+1", TValueType::Integer},
        {"-0", TValueType::Integer},          {"0x1e5", TValueType::Integer},
        {"0X1E5", TValueType::Integer},       {"-0x10", TValueType::Integer},
        {"2147483647", TValueType::Integer},  {"-2147483648", TValueType::Integer},
        {"08", TValueType::Integer},          {"12abc", TValueType::Integer},
        {"1e", TValueType::Integer},          {"0x", TValueType::Integer},
        {"1e5", TValueType::Float},           {"1E5", TValueType::Float},
        {"1e+5", TValueType::Float},          {"1e-5", TValueType::Float},
        {"-1e5", TValueType::Float},          {"0e0", TValueType::Float},
        {"2.", TValueType::Float},            {"-2.", TValueType::Float},
        {"5.e3", TValueType::Float},          {"-0.0", TValueType::Float},
        {"1e5abc", TValueType::Float},        {"1e-400", TValueType::Float},
        {"0x1.8", TValueType::Float},         {"12abc.5", TValueType::Float},
        {"2147483648", TValueType::Float},    {"-2147483649", TValueType::Float},
        {"99999999999", TValueType::Float},   {"0x100000000", TValueType::Float},
        {"99999999999999999999999", TValueType::Float},
        {"1e400", TValueType::Unknown},       {"-1e400", TValueType::Unknown},
        {"1.5e400", TValueType::Unknown},     {"1e400abc", TValueType::Unknown},
        {"040000000000", TValueType::Unknown}, {"5.x", TValueType::Unknown},
        {"-inf", TValueType::Unknown},        {"+nan", TValueType::Unknown},
        {"nan", TValueType::Text},            {"inf", TValueType::Text},
        {"NaN", TValueType::Text},
    };
    for (const auto& c : cases) EXPECT_EQ(int(verdilux::guessType(c.value)), int(c.type)) << c.value;
    // what the program writes of a value reads back as its type
    for (int v : {0, -1, 7, INT32_MIN, INT32_MAX})
        EXPECT_EQ(int(verdilux::guessType(types::format("%d", v))), int(TValueType::Integer)) << v;
    for (double v : {0.0, -0.0, 2.0, 1e5, 1e-7, 99999999999.0, 1e300, -5e-324, 2147483648.0})
        EXPECT_EQ(int(verdilux::guessType(verdilux::encodeFloat(v))), int(TValueType::Float)) << v;
}

// A UTF-8 byte-order mark before the first line is read as nothing: the
// first line is an entry as any other, and is still line 1.
TEST(Properties, AByteOrderMarkAtTheStartIsReadAsNothing) {
    const std::string bom = "\xEF\xBB\xBF";
    TProperties p;
    p.load(bom + "a.first=true\r\nb=2\r\n");
    EXPECT_EQ(p.entries(), (TProperties::Map{{"a.first", "true"}, {"b", "2"}}));
    EXPECT_EQ(p.lineOf("a.first"), 1);
    TProperties blank;
    blank.load(bom + "\r\n\r\nc=3");
    EXPECT_EQ(blank.entries(), (TProperties::Map{{"c", "3"}}));
    EXPECT_EQ(blank.lineOf("c"), 3);
    for (const std::string& text : {bom, std::string()}) {
        TProperties none;
        none.load(text);
        EXPECT_EQ(none.size(), 0u);
    }
    // the first line's fault is said of the line, without the mark
    TProperties bad;
    EXPECT_EQ(vxtest::errorOf([&] { bad.load(bom + "a 1 2\n"); }), "This line is not valid: line 1\n a 1 2");
    // from a file too
    vxtest::TempDir dir;
    vxtest::writeFile(dir / "verdilux.session", bom + "analyse.avg-mode=true\r\n");
    TProperties file;
    file.loadFile(dir / "verdilux.session");
    EXPECT_EQ(file.entries(), (TProperties::Map{{"analyse.avg-mode", "true"}}));
}

// A line that does not begin with a letter is passed over, as the format
// has it; a comment (a blank, a tab, "#", ";", a digit or another visible
// ASCII sign first) quietly, a line that begins with a byte no one sees as
// such a sign (the start of a byte-order mark cut short, one not at the
// file's start, a letter beyond ASCII, a control byte) with a warning that
// names the file and the line.
TEST(Properties, ALineBeginningWithAnInvisibleByteIsPassedOverAndSaid) {
    vxtest::TempDir dir;
    const std::string path = dir / "verdilux.session";
    const struct {
        std::string text;
        const char* warning;  // nullptr: none; %s: the file
    } cases[] = {
        {"# comment\n; comment\n a=1\n\tb=2\n1c=3\n-d=4\n_e=5\n.f=6\n/g=7\n~h=8\nkept=9\n", nullptr},
        {"kept=9\n\xEF\xBB\xBFsecond=1\n",
         "Line 2 of %s is passed over: it begins with the byte 0xEF, where an entry begins with a letter and a comment "
         "with a blank or a sign such as '#'\n \xEF\xBB\xBFsecond=1"},
        {"\xEF\xBBlost=1\nkept=9\n",
         "Line 1 of %s is passed over: it begins with the byte 0xEF, where an entry begins with a letter and a comment "
         "with a blank or a sign such as '#'\n \xEF\xBBlost=1"},
        {"kept=9\r\n\r\n\xC3\xA9t\xC3\xA9=1\r\n",
         "Line 3 of %s is passed over: it begins with the byte 0xC3, where an entry begins with a letter and a comment "
         "with a blank or a sign such as '#'\n \xC3\xA9t\xC3\xA9=1"},
        {std::string("kept=9\n\0x=1\n", 12),
         "Line 2 of %s is passed over: it begins with the byte 0x00, where an entry begins with a letter and a comment "
         "with a blank or a sign such as '#'\n \\x00x=1"},
        {"kept=9\n\x1b[2Jx=1\n",
         "Line 2 of %s is passed over: it begins with the byte 0x1B, where an entry begins with a letter and a comment "
         "with a blank or a sign such as '#'\n \\x1B[2Jx=1"},
        {"kept=9\n\x7fx=1\n",
         "Line 2 of %s is passed over: it begins with the byte 0x7F, where an entry begins with a letter and a comment "
         "with a blank or a sign such as '#'\n \\x7Fx=1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        vxtest::writeFile(path, c.text);
        vxtest::LogCapture log;
        TProperties p;
        p.loadFile(path);
        EXPECT_EQ(p.entries(), (TProperties::Map{{"kept", "9"}}));
        std::vector<std::string> warnings;
        for (const auto& line : log.lines())
            if (line.level == ko::LOG_WARN) warnings.push_back(line.name + ": " + line.message);
        if (c.warning)
            EXPECT_EQ(warnings, std::vector<std::string>{"TProperties: " + types::format(c.warning, path.c_str())});
        else
            EXPECT_EQ(warnings, std::vector<std::string>{});
    }
}

// Every text, written and read back through a file line, is the same text.
TEST(Properties, TextsRoundTrip) {
    const char* texts[] = {"plain", "", "two words", "a=b", "/dev/ttyUSB0", "3", "true", "false", "1.5",
                           "\"quoted\"", "back\\slash", "C:\\Data\\x y", "line\nbreak\r", "tab\there", "x\"y", "25\xB0" "C", "\xE9t\xE9"};
    for (const char* t : texts) {
        const std::string stored = verdilux::encodeText(t);
        TProperties p;
        p.load("k=" + stored + "\r\n");
        EXPECT_EQ(int(verdilux::guessType(p["k"])), int(TValueType::Text)) << t;
        EXPECT_EQ(verdilux::decodeText(p["k"]), t);
    }
    // texts the plain form already keeps are written unchanged
    for (const char* t : {"plain", "", "tab\there", "back\\slash", "x\"y", "TRUE"}) EXPECT_EQ(verdilux::encodeText(t), t);
}

TEST(Properties, FloatsRoundTripAsFloats) {
    EXPECT_EQ(verdilux::encodeFloat(0.1), "0.100000");
    EXPECT_EQ(verdilux::encodeFloat(1500), "1500.000000");
    EXPECT_EQ(verdilux::encodeFloat(1e-7), "1.0E-07");
    for (double v : {0.1, 1e-7, -2.5e-12, 0.123456789, 1.0 / 3.0, 1e300, -0.0}) {
        const std::string text = verdilux::encodeFloat(v);
        EXPECT_EQ(int(verdilux::guessType(text)), int(TValueType::Float)) << text;
        EXPECT_EQ(types::fromText<double>(text), v) << text;
    }
}

TEST(Properties, FilesAreReplacedWhole) {
    vxtest::TempDir dir;
    TProperties p;
    p["b"] = "2";
    p["a"] = "1";
    p.saveFile(dir / "s.session");
    EXPECT_EQ(vxtest::readFile(dir / "s.session"), "a=1\r\nb=2\r\n");
    TProperties q;
    q.loadFile(dir / "s.session");
    EXPECT_EQ(q.entries(), p.entries());
    EXPECT_THROW(q.loadFile(dir / "missing"), ko::PersistException);
    EXPECT_THROW(p.saveFile(dir / "no-folder/s.session"), ko::PersistException);
}
