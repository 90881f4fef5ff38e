/*
 * Feeds small XML definition documents to ko::TNumCmd and checks what comes out: the command
 * texts, the lists that run parallel to them, the known names and the lines logged. readDoc is the
 * common path: it parses the text, lets the command object read it against a list of names and
 * flattens each command into one string that a test can compare whole. The names list is input and
 * output at once, since EXIST and NOEXIST look into it and accepted formulas append their variable
 * to it. Capture collects the log lines of failing documents. The last test carries the commands
 * on into an image engine and checks pixels.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "base/logger.h"
#include "base/xml/xml_tree.h"
#include "numerix/num_cmd.h"
#include "numerix/tests/fmtx_test_util.h"

namespace {

using Names = std::vector<std::string>;

// Registered for exactly its own lifetime, so one declared in a loop body starts with no lines and
// leaves nothing registered for the next case.
class Capture : public ko::Logger {
public:
    Capture() : Logger("capture") { ko::Logger::add(this); }
    ~Capture() override { ko::Logger::remove(this); }
    void write(double, int level, const std::string& name, const std::string& message) override {
        std::lock_guard<std::mutex> hold(m_mutex);
        // Level and text become one line, as in "4 create can not create numerix command". Lines
        // of other loggers are dropped, so the tests can count back from the end of the list.
        if (name == "TNumCmd") lines.push_back(std::to_string(level) + " " + message);
    }
    std::vector<std::string> lines;

private:
    std::mutex m_mutex;
};

// Reads a document; the commands as "text|accuracy|visible|export|group|frame".
std::vector<std::string> readDoc(const std::string& xml, Names& names, ko::TNumCmd* into = nullptr) {
    ko::TXmlTree tree;
    tree.loadFromString(xml);
    ko::TNumCmd local;
    // With a given object the caller can look at it, or read into it again, afterwards. Without
    // one a local object serves and only the strings survive.
    ko::TNumCmd& cmd = into ? *into : local;
    cmd.read(names, tree);
    std::vector<std::string> out;
    // The loop uses one index for six parallel lists, so count() has to agree with the length of
    // the command list.
    EXPECT_EQ(cmd.count(), int32_t(cmd.commands.size()));
    for (int32_t i = 0; i < cmd.count(); ++i)
        out.push_back(cmd.commands[size_t(i)] + "|" + std::to_string(cmd.accuracy[size_t(i)]) + "|" +
                      (cmd.visible[size_t(i)] ? "v" : "-") + "|" + (cmd.exported[size_t(i)] ? "x" : "-") + "|" +
                      std::to_string(cmd.group[size_t(i)]) + "|" + (cmd.frameBased[size_t(i)] ? "f" : "-"));
    return out;
}

// For tests that only look at the commands: the known names start empty, and those the read adds
// are dropped.
std::vector<std::string> readDoc(const std::string& xml) {
    Names names;
    return readDoc(xml, names);
}

// Each replaced character becomes exactly one other, so the length stays the same. The mapping can
// not be undone, because both brackets become Z: "R(3)" gives "RZ3Z". A dot is kept.
TEST(NumerixName, SevenCharactersAreReplaced) {
    EXPECT_EQ(ko::toNumerixName("Fv/Fm"), "FvLFm");
    EXPECT_EQ(ko::toNumerixName("a-b+c(d)*e f.g"), "aMbPcZdZKe_f.g");
    EXPECT_EQ(ko::toNumerixName(""), "");
}

TEST(RepeatFormat, IntegerConversionsOnly) {
    struct Case {
        const char* format;
        const char* result;
    } cases[] = {
        {"P%d", "P7"},         {"k[%i]", "k[7]"},   {"%02d", "07"},   {"%-3d|", "7  |"},  {"%+d", "+7"},
        {"%d%%", "7%"},        {"100%%", "100%"},   {"plain", "plain"}, {"%d and %d", "7 and 7"}, {"%.3d", "007"},
    };
    // The one number serves every conversion, so "%d and %d" gives 7 twice. "%%" uses no number
    // and yields a single percent sign.
    for (const Case& c : cases) EXPECT_EQ(ko::formatRepeat(c.format, 7), c.result) << c.format;

    // Refused are conversions of another type, a length modifier, a star or huge width, and a
    // percent sign that no conversion letter follows.
    const char* bad[] = {"%s", "%n", "%x", "%ld", "%", "abc%", "%5", "%*d", "%99999d", "%f"};
    for (const char* f : bad) EXPECT_THROW(ko::formatRepeat(f, 7), Exception) << f;
    // Sixteen conversions pass and a seventeenth throws, so 16 is the limit when none is given.
    // The third argument sets another one, here 1, which "%d%d" exceeds.
    std::string sixteen, seventeen;
    for (int i = 0; i < 16; ++i) sixteen += "%d,";
    seventeen = sixteen + "%d";
    EXPECT_NO_THROW(ko::formatRepeat(sixteen, 1));
    EXPECT_THROW(ko::formatRepeat(seventeen, 1), Exception);
    EXPECT_THROW(ko::formatRepeat("%d%d", 1, 1), Exception);
    EXPECT_THROW(ko::formatRepeat("%4000d%4000d", 1), Exception);  // beyond 4095 characters
}

// A failing EXIST or NOEXIST ends its item but keeps the formulas before it: g and i stay while h
// and j are dropped. The tests compare the name as written with the replaced form in the list, so
// FvLFm is found and Fv/Fm is not. The item typed "None" gives nothing because the type is
// case-sensitive, and the second NUMERIX is not read.
TEST(NumCmd, PlainItemsAttributesAndOrder) {
    Names names{"CP1"};
    ko::TNumCmd cmd;
    auto out = readDoc(R"(<?xml version="1.0"?>
<!-- definitions -->
<NUMERIX>
  <!-- a comment needs no type -->
  <ITEM type="none">
    <FORMULA var="p" term="q+r"/>
    <FORMULA var="Fv/Fm" term="(Fm-F0)/Fm" accuracy="0x10" visible="yes" export="TRUE" group="2"/>
    <FORMULA var="frameX" term="1" accuracy="010" visible="Yes" export="no"/>
    <FORMULA var="a" term="x%d" accuracy="2.7" visible="1"/>
    <FORMULA var="b" term="Frame" visible="on"/>
    <FORMULA var="c" term="irframe{0}" visible=""/>
    <OTHER var="ignored" term="1"/>
  </ITEM>
  <ITEM type="None"><FORMULA var="skipped" term="1"/></ITEM>
  <ITEM type="none"><EXIST name="FvLFm"/><FORMULA var="d" term="FvLFm*2"/></ITEM>
  <ITEM type="none"><EXIST name="Fv/Fm"/><FORMULA var="e" term="1"/></ITEM>
  <ITEM type="none"><FORMULA var="g" term="1"/><EXIST name="missing"/><FORMULA var="h" term="1"/></ITEM>
  <ITEM type="none"><FORMULA var="i" term="1"/><NOEXIST name="CP1"/><FORMULA var="j" term="1"/></ITEM>
</NUMERIX>
<NUMERIX><ITEM type="none"><FORMULA var="second" term="1"/></ITEM></NUMERIX>)",
                       names, &cmd);
    // Accuracy follows the C prefixes and is cut to an integer: 0x10 gives 16, 010 gives 8, 2.7
    // gives 2, and 3 stands in when it is absent. "yes" and "Yes" make a formula visible, but "1",
    // "on" and an empty text do not. The last column looks for a lower-case "frame" on either side
    // of the equals sign, so frameX=1 has it and b=Frame does not.
    EXPECT_EQ(out, (std::vector<std::string>{
                       "p=q+r|3|v|-|-1|-",
                       "Fv/Fm=(Fm-F0)/Fm|16|v|x|2|-",
                       "frameX=1|8|v|-|-1|f",
                       "a=x%d|2|-|-|-1|-",
                       "b=Frame|3|-|-|-1|-",
                       "c=irframe{0}|3|-|-|-1|f",
                       "d=FvLFm*2|3|v|-|-1|-",
                       "g=1|3|v|-|-1|-",
                       "i=1|3|v|-|-1|-",
                   }));
    EXPECT_EQ(names, (Names{"CP1", "p", "FvLFm", "frameX", "a", "b", "c", "d", "g", "i"}));
    EXPECT_FALSE(cmd.isEmpty());
    EXPECT_TRUE(ko::TNumCmd::isFrameCommand("frameABS"));

    // A second read starts from empty lists.
    Names none;
    readDoc("<NUMERIX/>", none, &cmd);
    EXPECT_TRUE(cmd.isEmpty());
}

// A repeat item runs in passes k = 1, 2, 3 and so on, with k put into names and terms, until one
// of its tests fails. Tests and formulas take effect in written order, so the place of the test
// decides whether the last pass still leaves a command.
TEST(NumCmd, RepeatedItems) {
    // k[1] .. k[3] exist, k[4] does not.
    const char* testFirst = R"(<NUMERIX><R type="repeat">
        <EXIST name="k[%d]"/><FORMULA var="P%d" term="k[%d]*2+%d%%"/></R></NUMERIX>)";
    Names names{"k[1]", "k[2]", "k[3]"};
    EXPECT_EQ(readDoc(testFirst, names), (std::vector<std::string>{"P1=k[1]*2+1%|3|v|-|-1|-", "P2=k[2]*2+2%|3|v|-|-1|-",
                                                                    "P3=k[3]*2+3%|3|v|-|-1|-"}));
    EXPECT_EQ(names, (Names{"k[1]", "k[2]", "k[3]", "P1", "P2", "P3"}));

    // The test after the formula: k = 4 is added before its test fails.
    Names names2{"k[1]", "k[2]", "k[3]"};
    EXPECT_EQ(readDoc(R"(<NUMERIX><R type="repeat"><FORMULA var="P%02d" term="1"/><EXIST name="k[%d]"/></R></NUMERIX>)",
                      names2)
                  .size(),
              4u);
    EXPECT_EQ(names2.back(), "P04");

    // A formula may test for the ones before it: NOEXIST stops at the first known name.
    Names names3{"Q3"};
    // Passes 1 and 2 find no Q1 or Q2 and add them. Pass 3 meets the Q3 given at the start and
    // ends the item, which leaves two commands.
    EXPECT_EQ(readDoc(R"(<NUMERIX><R type="repeat"><NOEXIST name="Q%d"/><FORMULA var="Q%d" term="%d"/></R></NUMERIX>)",
                      names3)
                  .size(),
              2u);

    // Without a test: 999 passes, k = 1 .. 999.
    auto all = readDoc(R"(<NUMERIX><R type="repeat"><FORMULA var="x%d" term="1"/><FORMULA var="y" term="2"/></R></NUMERIX>)");
    // Each pass adds both formulas, and y, which has no conversion, is added again every time.
    // That makes 2 * 999 commands with x999 last but one. The check is an ASSERT because the
    // indexes below need a filled list.
    ASSERT_EQ(all.size(), 2u * 999);
    EXPECT_EQ(all[0].substr(0, 5), "x1=1|");
    EXPECT_EQ(all[all.size() - 2].substr(0, 7), "x999=1|");
}

// One bad item discards the whole document: in the first case item 1 is complete, yet its command
// a=1 does not survive the missing type in item 2. Items are counted from 1 and named with their
// tag.
TEST(NumCmd, MalformedDocumentsGiveNoCommands) {
    struct Case {
        const char* xml;
        const char* reason;  // the line logged before the usual one
    } cases[] = {
        {R"(<NUMERIX><A type="none"><FORMULA var="a" term="1"/></A><B/></NUMERIX>)",
         "item 2 <B>: TXmlAttrList::operator[] attr: type not exist"},
        {R"(<NUMERIX><A type="none"><FORMULA var="a"/></A></NUMERIX>)",
         "item 1 <A>: TXmlAttrList::operator[] attr: term not exist"},
        {R"(<NUMERIX><A type="none"><EXIST/></A></NUMERIX>)", "item 1 <A>: TXmlAttrList::operator[] attr: name not exist"},
        {R"(<NUMERIX><A type="none"><FORMULA var="a" term="1"/></A><R type="repeat"><FORMULA var="v%s" term="1"/></R></NUMERIX>)",
         "item 2 <R>: FORMULA var: format 'v%s': conversion '%s' is not an integer conversion"},
        {R"(<NUMERIX><R type="repeat"><EXIST name="a%d%d"/></R></NUMERIX>)",
         "item 1 <R>: EXIST name: format 'a%d%d': more than 1 conversions"},
        {R"(<NUMERIX><R type="repeat"><FORMULA var="v" term="%n"/></R></NUMERIX>)",
         "item 1 <R>: FORMULA term: format '%n': conversion '%n' is not an integer conversion"},
    };
    for (const Case& c : cases) {
        Capture log;
        Names names;
        EXPECT_TRUE(readDoc(c.xml, names).empty()) << c.xml;
        // Guards the index size() - 2 below, which would wrap around on a shorter list.
        ASSERT_GE(log.lines.size(), 2u) << c.xml;
        EXPECT_EQ(log.lines[log.lines.size() - 2], std::string("4 ") + c.reason) << c.xml;
        EXPECT_EQ(log.lines.back(), "4 create can not create numerix command") << c.xml;
    }
    // No NUMERIX, or one without items: nothing, and nothing logged.
    for (const char* xml : {"<OTHER/>", "<NUMERIX/>", "<!-- only --><NUMERIX><!-- c --></NUMERIX>"}) {
        Capture log;
        EXPECT_TRUE(readDoc(xml).empty()) << xml;
        EXPECT_TRUE(log.lines.empty()) << xml;
    }
}

// The commands read from a definitions document, evaluated on the image
// engine in list order as the parameter computation does, give the
// parameter images built into the frames.
TEST(NumCmd, DefinitionsComputeParameterImages) {
    using namespace nxtest;
    FrameSource src;
    src.width = 4;
    src.height = 3;
    src.times = {0, kSecond, 2 * kSecond, 3 * kSecond};
    // F0 = 200 at 0, Fm = 200 / (1 - r) at 1 s with r = 0.1 * (x + 1);
    // then frames 2 and 3 hold Fm times 2 and 3.
    auto r = [](int32_t x) { return 0.1 * (x + 1); };
    // For x = 0, r is 0.1 and Fm is about 222.2, so (Fm - F0) / Fm gives 0.1 again. The ratio is r
    // itself in every column, which is what the check on FvLFm relies on.
    src.pixel = [&](int32_t i, int32_t x, int32_t) { return i == 0 ? 200.0f : float(200 / (1 - r(x)) * i); };
    Engine e;
    e.setVar("frame", src.makeSeries());
    // The names and the engine's variables have to agree: EXIST asks this list while the document
    // is read, and the terms look up t1 to t3 in the engine later.
    Names names{"t1", "t2", "t3"};
    e.setNumber("t1", 1 * kSecond);
    e.setNumber("t2", 2 * kSecond);
    e.setNumber("t3", 3 * kSecond);
    ko::TNumCmd cmd;
    readDoc(R"x(<NUMERIX>
  <ITEM type="none">
    <FORMULA var="F0" term="frame{0}"/>
    <FORMULA var="Fm" term="frame{t1}"/>
    <FORMULA var="Fv/Fm" term="(Fm - F0) / Fm"/>
  </ITEM>
  <ITEM type="repeat">
    <EXIST name="t%d"/>
    <NOEXIST name="never"/>
    <FORMULA var="R(%d)" term="frame{t%d} / Fm"/>
  </ITEM>
  <ITEM type="none"><EXIST name="FvLFm"/><FORMULA var="NPQ" term="(Fm * 3 - RZ3Z * Fm) / Fm + log10(100)"/></ITEM>
</NUMERIX>)x",
            names, &cmd);
    // Three formulas, then R(1) to R(3) because t4 is unknown, then NPQ. The NOEXIST on "never"
    // passes each time.
    ASSERT_EQ(cmd.count(), 7);
    // List order matters, as later terms use images that earlier ones assign. Only the part before
    // the first '=' goes through toNumerixName, since converting the term as well would replace
    // its operators. R(3) is stored as RZ3Z, the name the NPQ term uses.
    for (const std::string& c : cmd.commands) {
        const size_t eq = c.find('=');
        const std::string v = ko::toNumerixName(c.substr(0, eq));
        e.evaluate(v + " = " + c.substr(eq + 1));
    }
    EXPECT_TRUE(e.stack().empty());
    ko::TFloatMatrix fvfm = e.image("FvLFm");
    ko::TFloatMatrix r3 = e.image("RZ3Z");
    ko::TFloatMatrix npq = e.image("NPQ");
    // Frame 3 is 3 * Fm, so R(3) is 3, and NPQ is (3 * Fm - 3 * Fm) / Fm + 2 = 2 in every column.
    for (int32_t x = 0; x < 4; ++x) {
        EXPECT_NEAR(*fvfm.at(x, 2), r(x), 1e-6) << x;
        EXPECT_NEAR(*r3.at(x, 1), 3.0, 1e-6) << x;
        EXPECT_NEAR(*npq.at(x, 0), 2.0, 1e-5) << x;
    }
}

}  // namespace
