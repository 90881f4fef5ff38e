// The sections' own rules: times and nearest lookups, check point names,
// frame lists and their members, signal curves, the chlorophyll calibration,
// description, pixel size, protocol and thermal frames.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>

#include "base/storage/tar_storage.h"
#include "base/text.h"
#include "exp_test_util.h"
#include "base/tests/test_util.h"

using namespace verdilux;
using vxtest::attrOf;
using vxtest::flatFrame;
using vxtest::pixelOf;

namespace {

// The tests put entries straight into the document's tree and then call a section's loadFrom, with
// a null storage where no archive member is needed. A section knows nothing of an added entry
// until that call.
class SectionTest : public vxtest::ExperimentTest {
protected:
    ko::TXmlNode* camera() { return cameraNode(&doc.tree()); }
    // The element name follows from the container's first letter: E gives EVENT, F gives FRAME,
    // and anything else gives CHECK_POINT. A container beginning with another letter would need
    // its own case here.
    void addEntry(const char* node, std::initializer_list<std::pair<const char*, std::string>> attrs) {
        auto* e = new ko::TXmlNode(node[0] == 'E' ? "EVENT" : node[0] == 'F' ? "FRAME" : "CHECK_POINT");
        for (const auto& a : attrs) e->attributes().add(new ko::TXmlAttr(a.first, a.second));
        (*camera())[node]->add(e);
    }
    TExpData doc;
    vxtest::TempDir dir;
};

// A number without a unit is milliseconds while the count is in microseconds, so "250" becomes
// 250000. toString writes the count with "us", which is why storing and reading back loses
// nothing.
TEST(Time, TextFormsAndTheStoredForm) {
    EXPECT_EQ(ko::TIME::fromText("250"), ko::TIME(250000));
    EXPECT_EQ(ko::TIME::fromText("2s"), ko::TIME(2000000));
    EXPECT_EQ(ko::TIME::fromText("15us"), ko::TIME(15));
    EXPECT_EQ(ko::TIME::fromText("7ms"), ko::TIME(7000));
    EXPECT_EQ(ko::TIME::fromText(""), ko::TIME(0));
    EXPECT_EQ(ko::TIME(2000000).toString(), "2000000us");
    EXPECT_EQ(ko::TIME::fromText(ko::TIME(123456789).toString()), ko::TIME(123456789));
}

TEST_F(SectionTest, NearestEventAndFrameTiesGoToTheLaterOne) {
    for (int t : {0, 100, 200}) {
        addEntry("EVENTS", {{"time", std::to_string(t)}, {"value", std::to_string(t + 1)}});
        addEntry("FRAMES", {{"time", std::to_string(t)}, {"file", "/camera0/" + std::to_string(t) + ".dumm"}});
        // Each entry names a different file and so needs a stored frame of its own. Without this
        // append the load would drop the entry.
        doc.Frames.appendFrame(flatFrame(2, 2, 1));
    }
    doc.Events.loadFrom(nullptr, &doc.tree());
    doc.Frames.loadFrom(nullptr, &doc.tree());
    // Events and frames lie at 0, 100 and 200 ms. 49 is nearer to 0, while 50 and 150 are exact
    // halves and go to the later neighbour. Times outside the span, -5 and 250, take the first and
    // the last entry.
    const struct {
        int64_t ms;
        int32_t index;
    } cases[] = {{49, 0}, {50, 1}, {250, 2}, {-5, 0}, {150, 2}, {149, 1}};
    for (const auto& c : cases) {
        EXPECT_EQ(doc.Events.findNearest(ko::TIME(c.ms * 1000)), c.index) << c.ms;
        EXPECT_EQ(doc.Frames.findNearestFrame(ko::TIME(c.ms * 1000)), c.index) << c.ms;
    }
    // The frame at 200 ms takes the value of the event nearest to it, stored above as 200 + 1.
    EXPECT_EQ(doc.Frames.eventValue(2), 201);
}

// An archive's times may lie at the microsecond count's limits (a text
// beyond them is held there), and so may a protocol's check points: the
// nearest event and frame are found across the whole count.
TEST_F(SectionTest, NearestEventAndFrameAcrossTheWholeCount) {
    // Twenty nines exceed 64 bits even before the conversion from milliseconds, so both texts end
    // at the limits of the count.
    const char* low = "-99999999999999999999";
    const char* high = "99999999999999999999";
    int value = 0;
    for (const char* t : {low, "0", high}) addEntry("EVENTS", {{"time", t}, {"value", std::to_string(++value)}});
    for (const char* t : {low, high}) {
        // This compares pointers, not text. It works because the loop runs over the variables low
        // and high themselves.
        addEntry("FRAMES", {{"time", t}, {"file", std::string("/camera0/") + (t == low ? "0" : "1") + ".dumm"}});
        doc.Frames.appendFrame(flatFrame(2, 2, 1));
    }
    doc.Events.loadFrom(nullptr, &doc.tree());
    doc.Frames.loadFrom(nullptr, &doc.tree());
    EXPECT_EQ(doc.Frames.eventValue(0), 1);
    EXPECT_EQ(doc.Frames.eventValue(1), 3);
    // With events at the lower limit, 0 and the upper limit, -2^62 is an exact half and goes to
    // the later event, while 2^62 is one nearer to the upper limit. The two frames have their
    // middle between -1 and 0, so -1 takes frame 0 and 0 takes frame 1. Distances here reach 2^64
    // - 1, which a signed 64-bit difference cannot hold.
    const struct {
        int64_t micros;
        int32_t event, frame;
    } cases[] = {
        {INT64_MIN, 0, 0}, {INT64_MIN + 1, 0, 0}, {-4611686018427387904, 1, 0}, {-1, 1, 0},
        {0, 1, 1},         {1, 1, 1},             {4611686018427387904, 2, 1},   {INT64_MAX, 2, 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(doc.Events.findNearest(ko::TIME(c.micros)), c.event) << c.micros;
        EXPECT_EQ(doc.Frames.findNearestFrame(ko::TIME(c.micros)), c.frame) << c.micros;
    }
}

TEST_F(SectionTest, FramesWithoutEventsHaveEventValueZero) {
    addEntry("FRAMES", {{"time", "10"}, {"file", "/camera0/0.dumm"}});
    doc.Frames.appendFrame(flatFrame(2, 2, 1));
    doc.Events.loadFrom(nullptr, &doc.tree());
    doc.Frames.loadFrom(nullptr, &doc.tree());
    // An empty event list answers -1, and the frame's event value falls back to 0.
    EXPECT_EQ(doc.Events.findNearest(ko::TIME(0)), -1);
    EXPECT_EQ(doc.Frames.eventValue(0), 0);
    // The frame list treats the same question differently: with no frames the lookup raises an
    // error instead of returning an index.
    EXPECT_EQ(vxtest::errorOf([&] { TExpData().Frames.findNearestFrame(ko::TIME(0)); }), "stop");
}

TEST_F(SectionTest, CheckPointNamesAreUniqueAndCaseSensitive) {
    TExpCheckpoints& c = doc.Checkpoints;
    EXPECT_TRUE(c.add(TFsCheck(ko::TIME(2000000), "Fm")));
    EXPECT_TRUE(c.add(TFsCheck(ko::TIME(1), "fm")));
    // The two adds above marked the document, so the mark is reset before checking that a refused
    // add leaves it alone.
    doc.setModified(false);
    EXPECT_FALSE(c.add(TFsCheck(ko::TIME(5), "Fm")));
    EXPECT_FALSE(doc.isModified());
    // An entry may be replaced under its own name, since the check for duplicates leaves out the
    // entry itself. Taking the name of the other entry is refused on the next line.
    EXPECT_TRUE(c.replace(0, TFsCheck(ko::TIME(3), "Fm")));
    EXPECT_FALSE(c.replace(0, TFsCheck(ko::TIME(3), "fm")));
    doc.setModified(false);
    c.remove("none");
    EXPECT_FALSE(doc.isModified());
    TFsCheck found;
    EXPECT_TRUE(c.findByName("fm", found));
    EXPECT_EQ(found.time, ko::TIME(1));
    c.saveTo(nullptr, &doc.tree());
    ko::TXmlNode* node = (*camera())["CHECK_POINTS"];
    ASSERT_EQ(node->count(), 2);
    EXPECT_EQ(attrOf(node, 0, "time"), "3us");
    EXPECT_EQ(node->attributes().count(), 0);
    // duplicates in a file all load
    addEntry("CHECK_POINTS", {{"time", "2000000us"}, {"name", "Fm"}});
    c.loadFrom(nullptr, &doc.tree());
    EXPECT_EQ(c.count(), 3);
    EXPECT_EQ(c.getTime(2), ko::TIME(2000000));
    // The loaded order is Fm, fm, Fm. Removing by name takes out just the first match, which
    // leaves fm at index 0 and the second Fm behind it.
    c.remove("Fm");
    EXPECT_EQ(c.count(), 2);
    EXPECT_EQ(c.getName(0), "fm");
}

// Check points as archives hold them keep their times; a negative time a
// dialog now accepts is stored and read back unchanged.
TEST_F(SectionTest, StoredCheckPointTimesReadAsBefore) {
    const std::pair<std::string, int64_t> stored[] = {
        {"1000000us", 1000000}, {"2500000us", 2500000}, {"0us", 0}, {"250", 250000}, {"2s", 2000000}, {"7ms", 7000}};
    int n = 0;
    for (const auto& [text, us] : stored) addEntry("CHECK_POINTS", {{"time", text}, {"name", "c" + std::to_string(n++)}});
    doc.Checkpoints.loadFrom(nullptr, &doc.tree());
    ASSERT_EQ(doc.Checkpoints.count(), 6);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(doc.Checkpoints.getTime(i).value, stored[i].second) << stored[i].first;
    doc.Checkpoints.add(TFsCheck(ko::TIME::fromUserText("-5us"), "before"));
    doc.Checkpoints.add(TFsCheck(ko::TIME::fromUserText("1.5s"), "half"));
    doc.Checkpoints.saveTo(nullptr, &doc.tree());
    TExpData back;
    back.Checkpoints.loadFrom(nullptr, &doc.tree());
    // Six stored entries and two added ones make 8. If the save appended to the entries already in
    // the tree there would be 14.
    ASSERT_EQ(back.Checkpoints.count(), 8);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(back.Checkpoints.getTime(i), doc.Checkpoints.getTime(i)) << i;
    EXPECT_EQ(back.Checkpoints.getTime(6), ko::TIME(-5));
    EXPECT_EQ(back.Checkpoints.getTime(7), ko::TIME(1500000));
}

TEST_F(SectionTest, SharedMembersAreReadAndWrittenOncePerRun) {
    // entries A A A B: one frame for the run of A
    const char* files[] = {"camera0/5.dumm", "/camera0/5.dumm", "/camera0/5.dumm", "/camera0/6.dumm"};
    for (int i = 0; i < 4; ++i) addEntry("FRAMES", {{"time", std::to_string(i * 10)}, {"file", files[i]}});
    doc.Frames.appendFrame(flatFrame(512, 256, 5));
    doc.Frames.appendFrame(flatFrame(512, 256, 6));
    doc.Frames.loadFrom(nullptr, &doc.tree());
    ASSERT_EQ(doc.Frames.count(), 4);
    EXPECT_EQ(doc.Frames.frameInfos()[0].file, "/camera0/5.dumm");
    // The first three entries share stored frame 0 and the change of name moves on to frame 1.
    // That is why two appended frames are enough for four entries.
    EXPECT_EQ(doc.Frames.frameInfos()[2].storeIndex, 0);
    EXPECT_EQ(doc.Frames.frameInfos()[3].storeIndex, 1);
    const std::string path = dir / "f.tar";
    ko::TTarStorage tar;
    tar.openWrite(path);
    doc.Frames.saveTo(&tar, &doc.tree());
    tar.close();
    tar.openRead(path);
    // Four entries lead to two archive members, one for each run.
    EXPECT_EQ(tar.index().size(), 2u);
    EXPECT_EQ(camera()->attributes()["yratio"]->asString(), "1");  // kept: no frame size known before
    TExpData back;
    // The entries are cloned because a node belongs to the tree that holds it. Only the FRAMES
    // entries are copied, not the camera's attributes, so the new document has no yratio to read
    // and has to derive it from the frame size: 512 / 256 = 2.
    for (int i = 0; i < 4; ++i) (*cameraNode(&back.tree()))["FRAMES"]->add(dynamic_cast<ko::TXmlNode*>((*(*camera())["FRAMES"])[i]->clone()));
    back.Frames.loadFrom(&tar, &back.tree());
    EXPECT_EQ(back.Frames.storedCount(), 2);
    EXPECT_EQ(back.Frames.yratio, 2);  // 512 x 256 without the attribute
    // Frames are addressed by entry, not by stored frame: entry 3 leads to stored frame 1, whose
    // pixels are 6.
    EXPECT_EQ(pixelOf(*back.Frames.rawFrame(3), 0), 6);
    ko::TFrameData copy;
    back.Frames.getFrame(1, copy);
    EXPECT_EQ(pixelOf(copy, 7), 5);
    ko::TFloatMatrix m;
    back.Frames.getCorrectedFrame(3, m);
    EXPECT_EQ(m.width(), 512);
    EXPECT_FLOAT_EQ(*m.at(3, 3), 6.0f);
    EXPECT_FLOAT_EQ(back.Frames.getCorrectedPixel(0, 1, 1), 5.0f);
    // Index 4 is one past the last entry and raises an error instead of returning a null frame.
    EXPECT_EQ(vxtest::errorOf([&] { back.Frames.rawFrame(4); }), "Error");
}

// Two entries meet one stored frame. The second entry is dropped on loading, and the list of times
// shrinks with it so that times and frames keep the same indexes.
TEST_F(SectionTest, EntriesWithoutAStoredFrameAreRefused) {
    addEntry("FRAMES", {{"time", "0"}, {"file", "/camera0/0.dumm"}});
    addEntry("FRAMES", {{"time", "10"}, {"file", "/camera0/1.dumm"}});
    doc.Frames.appendFrame(flatFrame(4, 4, 5));
    doc.Frames.loadFrom(nullptr, &doc.tree());
    EXPECT_EQ(doc.Frames.count(), 1);
    EXPECT_EQ(doc.Frames.getTimes().count(), 1);
}

TEST_F(SectionTest, SignalCurvesStepWithTheEvents) {
    // The first value holds the bits 0x10000 and 0x2, the second just 0x10000. A signal that
    // depends on 0x2 therefore falls at 500 ms, while one that depends on 0x10000 stays on.
    addEntry("EVENTS", {{"time", "0"}, {"value", std::to_string(0x10002)}});
    addEntry("EVENTS", {{"time", "500"}, {"value", std::to_string(0x10000)}});
    doc.Events.loadFrom(nullptr, &doc.tree());
    // The word "default" selects the built-in table of eight signals and is not taken as a file
    // name.
    doc.Signals.loadDefinitions("default");
    doc.Signals.loadFrom(nullptr, &doc.tree());
    ASSERT_EQ(doc.Signals.count(), 8);
    // Each event gives two points at the same time, the value before it and the value after it, so
    // that a drawn curve steps instead of sloping. Before the first event a signal is 0, which
    // makes signal 2 run 0, 1, 1, 0.
    EXPECT_EQ(doc.Signals.getTimes().items(),
              (std::vector<ko::TIME>{ko::TIME(0), ko::TIME(0), ko::TIME(500000), ko::TIME(500000)}));
    EXPECT_EQ(doc.Signals.getName(2), "Actinic Light");
    EXPECT_EQ(doc.Signals.getSignal(2)->items(), (std::vector<float>{0, 1, 1, 0}));
    EXPECT_EQ(doc.Signals.getSignal(0)->items(), (std::vector<float>{0, 1, 1, 1}));
    doc.Signals.saveTo(nullptr, &doc.tree());
    ko::TXmlNode* signals = (*fsdataNode(&doc.tree()))["SIGNALS"];
    ASSERT_EQ(signals->count(), 8);
    EXPECT_EQ(attrOf(signals, 7, "name"), "Average");
    // Masks are written in decimal, although a definitions file may give them in hexadecimal.
    EXPECT_EQ(attrOf(signals, 7, "mask"), "2228224");
}

TEST_F(SectionTest, SignalDefinitionsFile) {
    const std::string path = dir / "signals.xml";
    {
        FILE* f = std::fopen(path.c_str(), "w");
        std::fputs("<SIGNALS><SIGNAL name=\"A\" mask=\"0x10\"/><!-- B --><SIGNAL name=\"B\" mask=\"3\"/></SIGNALS>", f);
        std::fclose(f);
    }
    doc.Signals.loadDefinitions(path);
    ASSERT_EQ(doc.Signals.definitionCount(), 2);
    // The mask may be hexadecimal, 0x10 being 16, or decimal, and the comment between the two
    // signals is passed over.
    EXPECT_EQ(doc.Signals.definitionMask(0), 16);
    EXPECT_EQ(doc.Signals.definitionName(1), "B");
    doc.Signals.loadDefinitions(dir / "missing.xml");
    // A file that does not exist brings back the eight built-in definitions in place of the two
    // read before.
    EXPECT_EQ(doc.Signals.definitionCount(), 8);
    {
        FILE* f = std::fopen(path.c_str(), "w");
        std::fputs("<SIGNALS><SIGNAL name=\"A\" mask=\"ten\"/></SIGNALS>", f);
        std::fclose(f);
    }
    EXPECT_NE(vxtest::errorOf([&] { doc.Signals.loadDefinitions(path); }), "no error");
}

// A mask is 32 event bits: what names them is taken, the sign or the
// top bit included; a mask beyond 32 bits is refused rather than cut, and
// so is one that is no integer, naming the file, the signal and the mask.
// An archive's masks are read by the same rule (experiment_test.cpp).
TEST_F(SectionTest, SignalMasksBeyond32BitsAreRefused) {
    const std::string path = dir / "signals.xml";
    // Accepted masks run from -2^31 to 2^32 - 1, and the upper half shares its bits with the
    // negative numbers: 4294967295 and -1 both read as -1. One step outside, at -2147483649 or
    // 4294967296, the mask is refused. Because 0 marks a refusal in this table, a valid mask of 0
    // cannot be listed as a case.
    const struct {
        const char* mask;
        int32_t read;  // 0: refused, for the reason below
        const char* why = "does not fit 32 bits";
    } cases[] = {
        {"0xFFFFFFFF", -1},
        {"4294967295", -1},
        {"-1", -1},
        {"0x80000000", INT32_MIN},
        {"-2147483648", INT32_MIN},
        {"0x7FFFFFFF", INT32_MAX},
        {"0x100000000", 0},
        {"0x100000001", 0},  // once read as 1
        {"4294967296", 0},
        {"-2147483649", 0},
        {"99999999999999999999999", 0},  // beyond the 64-bit reading as well
        {"-0x100000001", 0},
        {"ten", 0, "is not an integer"},
        {"", 0, "is not an integer"},
        {"16 ", 0, "is not an integer"},
    };
    for (const auto& c : cases) {
        {
            FILE* f = std::fopen(path.c_str(), "w");
            std::fprintf(f, "<SIGNALS><SIGNAL name=\"Flash\" mask=\"%s\"/></SIGNALS>", c.mask);
            std::fclose(f);
        }
        const std::string error = vxtest::errorOf([&] { doc.Signals.loadDefinitions(path); });
        if (c.read != 0) {
            EXPECT_EQ(error, "no error") << c.mask;
            ASSERT_EQ(doc.Signals.definitionCount(), 1) << c.mask;
            EXPECT_EQ(doc.Signals.definitionMask(0), c.read) << c.mask;
        } else {
            EXPECT_EQ(error, "Signal definitions " + path + ": the mask '" + c.mask + "' of the signal \"Flash\" " +
                                 c.why)
                << c.mask;
        }
    }
    // a zero byte inside the mask ends nothing: it makes the file no text
    // (an archive's mask reads it as text after the digits)
    {
        // The zero byte is streamed as a character of its own, since a C string would end there.
        // Bytes are counted from 1: 36 stand before the mask's digits and the digits are 37 and
        // 38, so the zero byte is number 39.
        std::ofstream(path, std::ios::binary) << "<SIGNALS><SIGNAL name=\"Flash\" mask=\"16" << '\0'
                                              << "abc\"/></SIGNALS>";
    }
    EXPECT_EQ(vxtest::errorOf([&] { doc.Signals.loadDefinitions(path); }),
              "Signal definitions " + path + ": it is no text: its byte 39 is a zero byte");
}

// A definitions file that is there is read whole or refused, naming the
// file and what is wrong in it: never the built-in table in its place,
// never a part of it. Only where no file is does the table come.
TEST_F(SectionTest, ADefinitionsFileThatCannotBeReadIsRefusedWithWhy) {
    namespace fs = std::filesystem;
    const std::string path = dir / "signals.xml";
    // This text is 31 bytes long and the <SIGNALS> tag 9, which gives the positions expected
    // below: a byte right after the two is number 41, and one after the 10 bytes of the end tag is
    // number 51.
    const std::string flash = "<SIGNAL name=\"Flash\" mask=\"1\"/>";
    // An empty `why` marks a file that must be read, and `read` counts only in that case. The text
    // is a std::string so that its zero bytes reach the file.
    const struct {
        const char* what;
        std::string text;
        std::string why;  // empty: read, as `read` signals
        int read = 0;
    } cases[] = {
        {"cut short", "<?xml version=\"1.0\"?><SIGNALS>" + flash, "the text ends before the document is complete"},
        {"cut inside a tag", "<SIGNALS><SIGNAL name=\"Fl", "the text ends before the document is complete"},
        {"empty", "", "it is empty"},
        {"blanks", " \r\n\t\n", "it holds nothing but blanks"},
        {"a zero byte", "<SIGNALS>" + flash + "</SIGNALS>" + std::string(1, '\0') + "\x9B\xFF",
         "it is no text: its byte 51 is a zero byte"},
        {"text without markup", "Flash 1\n", "it holds no <SIGNALS> element, only text"},
        {"a control byte", "<SIGNALS>" + flash + "\x1B[2J</SIGNALS>", "it is no text: its byte 41 is the control byte 0x1B"},
        {"a DEL, which XML text may hold", "\x7F<SIGNALS>" + flash + "</SIGNALS>",
         "it holds the text '\\x7F' outside its elements"},
        {"Windows-1252 letters", "<SIGNALS><SIGNAL name=\"Licht \xB0\xE4\" mask=\"1\"/></SIGNALS>", "", 1},
        {"text outside", "Flash<SIGNALS>" + flash + "</SIGNALS>", "it holds the text 'Flash' outside its elements"},
        {"no root", "<?xml version=\"1.0\"?><!-- none -->", "it holds no <SIGNALS> element"},
        {"another root", "<OTHER>" + flash + "</OTHER>", "its root element is <OTHER>, not <SIGNALS>"},
        {"two roots", "<SIGNALS>" + flash + "</SIGNALS><SIGNALS/>",
         "it holds an element <SIGNALS> after its root element <SIGNALS>"},
        {"nested", "<SIGNALS><SIGNALS>" + flash + "</SIGNALS></SIGNALS>",
         "<SIGNALS> holds an element <SIGNALS>, where only <SIGNAL> elements stand"},
        {"another element", "<SIGNALS>" + flash + "<OTHER/></SIGNALS>",
         "<SIGNALS> holds an element <OTHER>, where only <SIGNAL> elements stand"},
        {"another case", "<SIGNALS><signal name=\"Flash\" mask=\"1\"/></SIGNALS>",
         "<SIGNALS> holds an element <signal>, where only <SIGNAL> elements stand"},
        {"text in SIGNALS", "<SIGNALS>" + flash + "Light</SIGNALS>", "<SIGNALS> holds the text 'Light', which is no signal"},
        {"an attribute of SIGNALS", "<SIGNALS version=\"2\">" + flash + "</SIGNALS>",
         "<SIGNALS> has an attribute 'version', which is not read"},
        {"no name", "<SIGNALS>" + flash + "<SIGNAL mask=\"2\"/></SIGNALS>", "the SIGNAL element 2 has no name"},
        {"an empty name", "<SIGNALS><SIGNAL name=\"\" mask=\"2\"/></SIGNALS>", "the SIGNAL element 1 has an empty name"},
        {"no mask", "<SIGNALS><SIGNAL name=\"Flash\"/></SIGNALS>", "the signal \"Flash\" has no mask"},
        {"a name twice", "<SIGNALS>" + flash + "<SIGNAL name=\"Flash\" mask=\"2\"/></SIGNALS>",
         "the signal \"Flash\" is defined twice"},
        {"an attribute twice", "<SIGNALS><SIGNAL name=\"Flash\" mask=\"1\" mask=\"2\"/></SIGNALS>",
         "<SIGNAL> has the attribute 'mask' twice"},
        {"another attribute", "<SIGNALS><SIGNAL name=\"Flash\" mask=\"1\" colour=\"red\"/></SIGNALS>",
         "the signal \"Flash\" has an attribute 'colour', which is not read (a signal has a name and a mask)"},
        {"an element in a signal", "<SIGNALS><SIGNAL name=\"Flash\" mask=\"1\"><MASK/></SIGNAL></SIGNALS>",
         "the signal \"Flash\" holds an element <MASK>, which is not read"},
        {"text in a signal", "<SIGNALS><SIGNAL name=\"Flash\" mask=\"1\">2</SIGNAL></SIGNALS>",
         "the signal \"Flash\" holds the text '2', which is not read"},
        {"tags that do not match", "<SIGNALS><SIGNAL name=\"Flash\" mask=\"1\"></SIGNALS>",
         "the element <SIGNAL> ends with </SIGNALS>"},
        {"an end tag alone", "</SIGNALS>", "the end tag </SIGNALS> has no start tag"},
        {"a document type", "<!DOCTYPE signals><SIGNALS/>",
         "it holds a document type declaration ('<!DOCTYPE'), which is not read"},
        {"a comment without its end", "<SIGNALS><!-- Flash", "a comment has no end ('-->')"},
        {"a value without quotes", "<SIGNALS><SIGNAL name=Flash mask=\"1\"/></SIGNALS>",
         "an attribute's value is not in quotes"},
        // what it quotes of the file, as a terminal shows it
        {"a name with control bytes", "<SIGNALS><SIGNAL name=\"Fl&#27;]0;t&#7;ash\" mask=\"1\" colour=\"x\"/></SIGNALS>",
         "the signal \"Fl\\x1B]0;t\\x07ash\" has an attribute 'colour', which is not read (a signal has a name and a "
         "mask)"},
        {"a bad mask of a name with a control byte", "<SIGNALS><SIGNAL name=\"Fl&#27;[2Jash\" mask=\"ten\"/></SIGNALS>",
         "the mask 'ten' of the signal \"Fl\\x1B[2Jash\" is not an integer"},
        {"a text with a control byte", "<SIGNALS>\x9B" "2J</SIGNALS>", "<SIGNALS> holds the text '\\x9B2J', which is no signal"},
        // what is read
        {"comments and the declaration", "<?xml version=\"1.0\"?>\n<!-- mine -->\n<SIGNALS>\n  <!-- a -->\n  " + flash +
                                             "\n</SIGNALS>\n<!-- end -->\n",
         "", 1},
        {"a byte-order mark", "\xEF\xBB\xBF<SIGNALS>" + flash + "</SIGNALS>", "", 1},
        {"no signals", "<SIGNALS/>", "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The temporary stream closes at the end of the statement, so the whole text is on disk
        // before the load opens the same path.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << c.text;
        // the definitions of the last good read stay
        doc.Signals.loadDefinitions("default");
        const std::string error = vxtest::errorOf([&] { doc.Signals.loadDefinitions(path); });
        if (c.why.empty()) {
            EXPECT_EQ(error, "no error");
            // The built-in table of eight is in place before each case, so a count of 0 or 1 must
            // come from the file. An empty <SIGNALS/> thus means no signals and does not bring the
            // table back.
            EXPECT_EQ(doc.Signals.definitionCount(), c.read);
        } else {
            EXPECT_EQ(error, "Signal definitions " + path + ": " + c.why);
        }
    }
    // every cut of a good file is refused, never read as its first signals
    const std::string good = "<?xml version=\"1.0\"?>\n<SIGNALS>\n  " + flash +
                             "\n  <SIGNAL name=\"Light\" mask=\"0x2\"/>\n</SIGNALS>\n";
    // The cuts stop short of the last '>'. Once that character is there the document is complete,
    // and a text that lacks only the final line break would rightly load.
    for (size_t cut = 0; cut < good.rfind('>'); ++cut) {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << good.substr(0, cut);
        EXPECT_NE(vxtest::errorOf([&] { doc.Signals.loadDefinitions(path); }), "no error") << good.substr(0, cut);
    }
    std::ofstream(path, std::ios::binary | std::ios::trunc) << good;
    doc.Signals.loadDefinitions(path);
    EXPECT_EQ(doc.Signals.definitionCount(), 2);
    // what stands there and is no file it can read
    fs::remove(path);
    // Each entry puts something other than a readable file at the same path. The large file is one
    // byte over the limit, 1048577 bytes, and is stretched after its stream has closed.
    const struct {
        const char* what;
        std::function<void()> make;
        std::string why;
    } entries[] = {
        {"a folder", [&] { fs::create_directory(path); }, "it is a folder, not a file"},
        {"a link to nothing", [&] { fs::create_symlink(dir / "gone.xml", path); },
         "it is a link to '" + (dir / "gone.xml") + "', which does not exist"},
        {"a link to a folder", [&] { fs::create_directory_symlink(dir.path(), path); }, "it is a folder, not a file"},
        {"a device", [&] { fs::create_symlink("/dev/null", path); }, "it is no regular file"},
        {"too large", [&] { std::ofstream(path) << "<SIGNALS/>"; fs::resize_file(path, (1 << 20) + 1); },
         "it is larger than 1 MiB"},
        {"a link in a loop", [&] { fs::create_symlink(path, path); }, "Too many levels of symbolic links"},
    };
    for (const auto& e : entries) {
        SCOPED_TRACE(e.what);
        e.make();
        EXPECT_EQ(vxtest::errorOf([&] { doc.Signals.loadDefinitions(path); }), "Signal definitions " + path + ": " + e.why);
        // The path must be free again before the next entry can be made. remove_all takes away a
        // link itself and does not follow it, so the linked folder and the device stay.
        fs::remove_all(path);
    }
    // a pipe nobody writes: its open and its read would wait for good
    {
        ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
        // The read runs in a thread of its own, on a section of its own, so that a blocked open
        // can be noticed here and the thread does not touch the fixture's document.
        auto read = std::async(std::launch::async, [&] {
            TExpSignals signals(nullptr, nullptr);
            return vxtest::errorOf([&] { signals.loadDefinitions(path); });
        });
        // Thirty seconds is just the bound for a failure. A read that refuses the pipe at once
        // ends the wait at once.
        if (read.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
            ADD_FAILURE() << "the read of a pipe waits for a writer";
            // writers that come and go end the wait
            for (int i = 0; i < 100 && read.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready; ++i) {
                // With O_NONBLOCK this open fails instead of waiting when nobody reads the pipe,
                // so the loop cannot hang itself. When a reader is waiting the open succeeds and
                // releases it, and the close then gives it the end of the file.
                const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                if (fd >= 0) ::close(fd);
            }
        }
        // get() waits for the thread to finish, so the pipe is removed only when nobody uses it
        // any more.
        EXPECT_EQ(read.get(), "Signal definitions " + path + ": it is no regular file");
        fs::remove(path);
    }
    // where no file is, the built-in table
    doc.Signals.loadDefinitions(path);
    EXPECT_EQ(doc.Signals.definitionCount(), 8);
    // A missing folder counts as a missing file and not as an error.
    doc.Signals.loadDefinitions(dir / "no folder/signals.xml");
    EXPECT_EQ(doc.Signals.definitionCount(), 8);
}

TEST_F(SectionTest, ChlorophyllCalibrationIsStoredWithItsLight) {
    EXPECT_FALSE(doc.Chlorophyl.isEnabled());
    EXPECT_EQ(doc.Chlorophyl.lightName, "Act1");
    ko::iptr<ko::TFloatMatrix> m(new ko::TFloatMatrix(3, 2));
    m->fill(0.5f);
    doc.Chlorophyl.setMatrix(m);
    // isEnabled turns true as soon as there is a matrix. The `enabled` field is something else:
    // the save below still writes it as "false".
    EXPECT_TRUE(doc.Chlorophyl.isEnabled());
    const std::string path = dir / "c.tar";
    ko::TTarStorage tar;
    tar.openWrite(path);
    doc.Chlorophyl.saveTo(&tar, &doc.tree());
    tar.close();
    ko::TXmlNode* par = (*camera())["PAR"];
    EXPECT_EQ(par->attributes()["file"]->asString(), "/camera0/chlorophyl.mtx");
    EXPECT_EQ(par->attributes()["enabled"]->asString(), "false");
    EXPECT_EQ(par->attributes()["koefA"]->asString(), "0.0");
    par->attributes()["enabled"]->setValue("Yes");
    par->attributes()["lightName"]->setValue("Act2");
    par->attributes()["koefA"]->setValue("1.5");
    // The attributes are rebuilt with four names and without koefB, so that the load has to fall
    // back to 0.0 for the missing one.
    par->attributes().clear();
    par->attributes().add(new ko::TXmlAttr("file", "/camera0/chlorophyl.mtx"));
    par->attributes().add(new ko::TXmlAttr("enabled", "Yes"));
    par->attributes().add(new ko::TXmlAttr("lightName", "Act2"));
    par->attributes().add(new ko::TXmlAttr("koefA", "1.5"));
    tar.openRead(path);
    doc.Chlorophyl.loadFrom(&tar, &doc.tree());
    // "Yes" is read as true although the section itself writes "false" in lower case, so the
    // reader takes more spellings than the writer makes.
    EXPECT_TRUE(doc.Chlorophyl.enabled);
    EXPECT_EQ(doc.Chlorophyl.lightName, "Act2");
    EXPECT_EQ(doc.Chlorophyl.koefA, 1.5);
    EXPECT_EQ(doc.Chlorophyl.koefB, 0.0);
    ASSERT_NE(doc.Chlorophyl.getMatrix(), nullptr);
    EXPECT_FLOAT_EQ(*doc.Chlorophyl.getMatrix()->at(2, 1), 0.5f);
    doc.setModified(false);
    doc.Chlorophyl.clear();
    EXPECT_TRUE(doc.isModified());
    // Saving without a calibration removes the PAR node that the earlier save left in the tree.
    // Otherwise the old entry would still name a matrix file.
    doc.Chlorophyl.saveTo(&tar, &doc.tree());
    EXPECT_LT(camera()->indexOf("PAR"), 0);
    ko::TXmlNode* n = ensureChlorophylNode(&doc.tree());
    // A second call returns the same node, so callers may ask for it repeatedly without making a
    // duplicate. A node created this way has an empty file name.
    EXPECT_EQ(ensureChlorophylNode(&doc.tree()), n);
    EXPECT_EQ(n->attributes()["file"]->asString(), "");
}

TEST_F(SectionTest, DescriptionPixelSizeAndProtocol) {
    (*fsdataNode(&doc.tree()))["DESCRIPTION"]->attributes()["file"]->setValue("missing");
    // A description whose member cannot be read gives an empty text and no error.
    doc.Description.loadFrom(nullptr, &doc.tree());
    EXPECT_EQ(doc.Description.getText(), "");
    doc.setModified(false);
    doc.PixelPS.setPixelSize(-1.0);
    EXPECT_FALSE(doc.isModified());
    doc.PixelPS.setPixelSize(0.025);
    EXPECT_TRUE(doc.isModified());
    doc.PixelPS.saveTo(nullptr, &doc.tree());
    // The second save finds the attribute already there and must leave the same value behind.
    doc.PixelPS.saveTo(nullptr, &doc.tree());
    EXPECT_EQ(camera()->attributes()["pixelPS"]->asString(), "0.025");
    TProtocolData p;
    p.setSource("TS=20\n");
    // The temporary vector ends with this statement, so the pointer passed here is good for the
    // call only.
    p.setLowWords(std::vector<uint16_t>{0, 1}.data(), 2);
    p.setHighWords(std::vector<uint16_t>{1, 1}.data(), 2);
    doc.Protocol.setProtocol(p);
    doc.setModified(false);
    // Setting a protocol equal to the present one is no change and must not mark the document.
    doc.Protocol.setProtocol(p);
    EXPECT_FALSE(doc.isModified());
    EXPECT_EQ(doc.Protocol.getVariable("none"), 0.0);
    const std::string path = dir / "p.tar";
    ko::TTarStorage tar;
    tar.openWrite(path);
    doc.Description.saveTo(&tar, &doc.tree());
    doc.Protocol.saveTo(&tar, &doc.tree());
    tar.close();
    tar.openRead(path);
    // An empty description still gets its member in the archive, which reads back as an empty
    // text.
    EXPECT_TRUE(tar.exists("/description"));
    EXPECT_EQ(readMember(&tar, "/description"), "");
    TExpProtocol back(nullptr);
    back.loadFrom(&tar, &doc.tree());
    EXPECT_EQ(back.getProtocol(), "TS=20\n");
    EXPECT_EQ(back.getProtocolData().getStepCount(), 2);
    (*camera())["PROTOCOL"]->attributes()["file"]->setValue("");
    // The protocol is stricter than the description: an empty file name in its node raises an
    // error instead of giving an empty protocol.
    EXPECT_EQ(vxtest::errorOf([&] { back.loadFrom(&tar, &doc.tree()); }), "Can not find protocol");
}

TEST_F(SectionTest, ThermalFramesAndTheirCoefficients) {
    doc.IrFrames.addFrame(ko::TIME(1500), flatFrame(2, 2, 0xFFFF, 16), 21.5);
    doc.IrFrames.addFrame(ko::TIME(3000), flatFrame(2, 2, 10, 16), 22.0);
    doc.IrFrames.setCoefficients(2.0, 1.0, 0.9);
    ko::TFloatVector k;
    doc.IrFrames.getKinetic(1, 1, k);
    // A value is a * pixel + b with the pixel taken as a signed 16-bit number: 0xFFFF is -1 and
    // gives 2 * -1 + 1 = -1, and 10 gives 21. The third coefficient does not enter here.
    EXPECT_EQ(k.items(), (std::vector<float>{-1.0f, 21.0f}));
    const std::string path = dir / "q.tar";
    ko::TTarStorage tar;
    tar.openWrite(path);
    doc.IrFrames.saveTo(&tar, &doc.tree());
    tar.close();
    ko::TXmlNode* quanto = (*(*fsdataNode(&doc.tree()))["CAMERAS"])["QUANTO"];
    // Members are numbered by the frame's position in the list, not by its time.
    EXPECT_EQ(attrOf((*quanto)["FRAMES"], 1, "file"), "/quanto/1.dumm");
    EXPECT_EQ(attrOf((*quanto)["FRAMES"], 0, "time"), "1500us");
    // A factor this close to zero would flatten all temperatures to the offset. The load replaces
    // it with 1.0 and keeps the other coefficients as stored.
    quanto->attributes()["a"]->setValue("0.0000005");
    tar.openRead(path);
    TExpIrFrames back(nullptr);
    back.loadFrom(&tar, &doc.tree());
    EXPECT_EQ(back.count(), 2);
    EXPECT_EQ(back.a, 1.0);
    EXPECT_EQ(back.c, 0.9);
    EXPECT_EQ(back.getTime(1), ko::TIME(3000));
    EXPECT_EQ(back.getTemperature(0), 21.5);
    // 2250 lies exactly between 1500 and 3000, and as with the camera's frames the tie goes to the
    // later one.
    EXPECT_EQ(back.findNearestFrame(ko::TIME(2250)), 1);
}

}  // namespace
