/*
 * Checks that a selection, meaning two shape lists and two interval sets, survives being stored
 * and read again. The fixture fills a source selection and an XML tree. Tests store these as
 * archive members, as single selection or interval files, or through a real document's save, then
 * mostly load into fresh objects and compare. Where the bytes matter, external tar, od and xmllint
 * read the archive, so a fault shared by the writer and the reader would still show. Refused input
 * is covered too: damaged files, a member that cannot be written, and range ends that are no
 * number.
 */
#include "app/preprocess/selection_io.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <filesystem>
#include <limits>
#include <fstream>

#include "base/raster_canvas.h"
#include "base/storage/tar_storage.h"
#include "base/text.h"
#include "base/sync.h"
#include "base/tests/test_util.h"
#include "base/xml/xml_doc.h"
#include "experiment/exp_data.h"
#include "experiment/tests/analysis_util.h"
#include "imaging/shape.h"

using namespace verdilux;
namespace fs = std::filesystem;

namespace {

// The static is initialised on the first call, so the shape classes are registered once per
// process however many tests call this from SetUp.
void registerOnce() {
    static const bool done = [] {
        registerShapeClasses();
        return true;
    }();
    (void)done;
}

// The source side of the round trips. Tests that read back into local objects compare those with
// these members, so an equal result cannot come from untouched source data.
struct SelectionFixture : ::testing::Test {
    void SetUp() override {
        registerOnce();
        // The process id keeps test processes running at the same time apart. Tests within one
        // process share the folder name, which is why TearDown removes the folder.
        dir = fs::path(::testing::TempDir()) / ("preproc_sel_" + std::to_string(::getpid()));
        fs::create_directories(dir);
        for (auto* set : {&a, &b}) set->setCount(5, 4096);
        // The sets get different cuts, boundary 1 at 1500 in one and boundary 2 at 3000 in the
        // other, so a load that swapped them would fail the comparison of limits.
        a.setBoundary(1, 1500);
        b.setBoundary(2, 3000);
        // Must come before add, which puts the shape into the current list. The rectangle thus
        // lands in list 1 and list 0 stays empty, as the tests expect.
        shapes.setCurrent(1);
        auto* r = new TRectangleShape;
        r->setPoint(10, 10);
        r->setEnd(50, 30);
        r->name = "Leaf";
        shapes.add(r);
        sel.shapes = &shapes;
        sel.intervals[0] = &a;
        sel.intervals[1] = &b;
        // The save puts its PREPROC entry below FSDATA/VISUAL. VISUAL starts without children, so
        // its count shows exactly what a save added.
        auto* fsdata = new ko::TXmlNode("FSDATA", "");
        fsdata->add(new ko::TXmlNode("VISUAL", ""));
        data.add(fsdata);
    }
    void TearDown() override { fs::remove_all(dir); }

    // Writes to the same path each time, while `data` carries its entry over from one call to the
    // next. The page number ends up in `data`, so a test has to hand that tree to the load to get
    // the page back.
    std::string saveArchive(int32_t page) {
        const std::string path = (dir / "exp.tar").string();
        ko::TTarStorage tar;
        tar.openWrite(path);
        tar.createFolder("/visual");
        saveActualSettings(tar, data, sel, page);
        tar.close();
        return path;
    }

    fs::path dir;
    ko::TIntervals a, b;
    TAnyShapes shapes;
    // Holds pointers to the shapes and sets above, not copies, so a change a test makes to them is
    // what the next save through it writes.
    TSelection sel;
    ko::TXmlTree data;
};

TEST_F(SelectionFixture, ArchiveMembersAreReadableByTarAndXmllintAndComeBack) {
    const std::string path = saveArchive(1);
    saveArchive(1);  // a second save keeps one PREPROC
    const ko::TXmlNode* visual = (*data["FSDATA"])["VISUAL"];
    ASSERT_EQ(visual->count(), 1);
    EXPECT_EQ((*visual)[0]->attributes()["page"]->asString(), "1");

    const std::string q = "'" + path + "'";
    // The stored form opens with the class name and a zero byte: ten letters plus the zero make
    // the 11 bytes taken here. od makes the zero visible as \0.
    EXPECT_EQ(vxtest::shellRun("tar -xOf " + q + " ./visual/shapes.sel | head -c 11 | od -An -c | tr -s ' '"),
              " T A n y S h a p e s \\0\n");
    EXPECT_EQ(vxtest::shellRun("tar -xOf " + q + " ./visual/intervalsA.sel | head -c 11 | od -An -c | tr -s ' '"),
              " T I n t e r v a l s \\0\n");
    EXPECT_EQ(vxtest::shellRun("tar -xOf " + q + " ./visual/intervalsB.sel | head -c 10"), "TIntervals");
    int status = -1;
    // The pipeline's status is that of its last command, xmllint, which is nonzero if the member
    // is not well-formed.
    vxtest::shellOutput("tar -xOf " + q + " ./visual/shapes.xsel | xmllint --noout - 2>&1", status);
    EXPECT_EQ(status, 0);

    TAnyShapes back;
    ko::TIntervals a2, b2;
    for (auto* set : {&a2, &b2}) set->setCount(5, 4096);
    TSelection into{&back, {&a2, &b2}};
    ko::TTarStorage tar;
    tar.openRead(path);
    const TLoadedSelection got = loadActualSettings(tar, data, into);
    tar.close();
    EXPECT_TRUE(got.visual);
    EXPECT_EQ(got.page, 1);
    // The stored page is also the index of the list that is current after the load.
    EXPECT_EQ(back.getCurrent(), back.getAt(1));
    ASSERT_EQ(back.getAt(1)->count(), 1);
    EXPECT_EQ(back.getAt(1)->get(0)->name, "Leaf");
    EXPECT_EQ(a2.limits(), a.limits());
    EXPECT_EQ(b2.limits(), b.limits());
}

// Both halves use one open archive that does hold the members; only the tree handed to the load
// differs.
TEST_F(SelectionFixture, WithoutVisualNothingIsReadAndOddPagesKeepTheMode) {
    const std::string path = saveArchive(0);
    ko::TXmlTree bare;
    bare.add(new ko::TXmlNode("FSDATA", ""));
    TAnyShapes back;
    ko::TIntervals a2, b2;
    // These sets are given no intervals beforehand, so empty limits afterwards prove that nothing
    // was read into them.
    TSelection into{&back, {&a2, &b2}};
    ko::TTarStorage tar;
    tar.openRead(path);
    EXPECT_FALSE(loadActualSettings(tar, bare, into).visual);
    EXPECT_EQ(back.getAt(1)->count(), 0);
    EXPECT_TRUE(a2.limits().empty());

    (*(*data["FSDATA"])["VISUAL"])["PREPROC"]->attributes()["page"]->setValue("7");
    // Page 7 matches neither list. Starting from list 1 makes a fallback to list 0 visible: the
    // load has to report -1 and leave the current list alone.
    back.setCurrent(1);
    EXPECT_EQ(loadActualSettings(tar, data, into).page, -1);
    EXPECT_EQ(back.getCurrent(), back.getAt(1));
    tar.close();
}

// Only the binary member: the binary form loads.
TEST_F(SelectionFixture, BinaryMemberLoadsWhenTheXmlOneIsMissing) {
    const std::string path = (dir / "bin.tar").string();
    {
        ko::TTarStorage tar;
        tar.openWrite(path);
        ko::iptr<ko::TStream> s = tar.open(kShapesMember, "w");
        ko::TStream::saveObject(*s, shapes);
        // Closed by hand because `s` lives to the end of the block, past the closing of the
        // archive it writes into.
        s->close();
        tar.close();
    }
    TAnyShapes back;
    ko::TIntervals a2, b2;
    TSelection into{&back, {&a2, &b2}};
    ko::TTarStorage tar;
    tar.openRead(path);
    // The archive has no interval members and the tree no PREPROC entry, so this also shows that
    // the load goes on without them.
    loadActualSettings(tar, data, into);
    tar.close();
    EXPECT_EQ(back.getAt(1)->count(), 1);
}

// A storage whose shapes XML member cannot be written.
class FailingStorage : public ko::TDirStorage {
public:
    ko::TStream* open(const std::string& name, const std::string& mode) override {
        if (name == kShapesXmlMember) ko::raiseError("disk full");
        return TDirStorage::open(name, mode);
    }
};

// The exception has to reach the caller, and the tree must not name a selection whose members were
// not all written.
TEST_F(SelectionFixture, AFailedMemberFailsTheSaveAndAddsNoEntry) {
    FailingStorage storage;
    storage.openWrite((dir / "exp").string());
    storage.createFolder("/visual");
    EXPECT_THROW(saveActualSettings(storage, data, sel, 0), std::exception);
    EXPECT_EQ((*data["FSDATA"])["VISUAL"]->count(), 0);
}

// The extensions are crossed on purpose: XML goes into a .sel file and the stored form into an
// .xsel file, so a choice made by extension would fail on both.
TEST_F(SelectionFixture, SelectionFilesLoadByTheirFirstByte) {
    const std::string xml = (dir / "plain.sel").string();  // XML whatever the extension
    saveSelectionFile(xml, shapes);
    EXPECT_EQ(vxtest::readFile(xml).substr(0, 1), "<");
    const std::string bin = (dir / "bin.xsel").string();
    {
        ko::TFStream s(bin, "wb");
        ko::TStream::saveObject(s, shapes);
    }
    for (const std::string& path : {xml, bin}) {
        TAnyShapes back;
        EXPECT_TRUE(loadSelectionFile(path, back));
        EXPECT_EQ(back.getAt(1)->count(), 1) << path;
    }
    TAnyShapes none;
    // A missing file is reported by the return value, not by an exception as an unreadable one is.
    EXPECT_FALSE(loadSelectionFile((dir / "missing.sel").string(), none));
}

// The XML form of both lists and the stored geometry: what a set holds.
std::string heldForm(const TAnyShapes& set) {
    ko::TMStream out;
    ko::TXmlDoc::saveTo(set, out);
    return out.toBytes();
}

// A file that holds neither form, or a form that does not read, is said as
// no selection file, the log says why, and the shapes of both lists stay
// as they were, the stored geometry too.
TEST_F(SelectionFixture, AFileThatIsNoSelectionIsRefusedAndLeavesTheShapes) {
    // Taken before the line and the geometry are added below, so these bytes hold an empty list 0
    // and the rectangle in list 1.
    std::string stored;
    {
        ko::TMStream s;
        ko::TStream::saveObject(s, shapes);
        stored = s.toBytes();
    }
    // Byte strings with zeros inside need their length given, or they would end at the first zero:
    // "TIntervals", its zero and four more bytes make 15. "Two leaves" begins with 'T', so it is
    // taken for the stored form and fails only further on. An empty `why` matches any message.
    const struct {
        const char* name;
        std::string bytes;
        std::string why;  // in the log
    } cases[] = {
        {"random.xsel", std::string("\x8F\x03\xFF\x00\x41", 5),
         "its first byte 0x8F is neither 'T' (the stored form) nor '<' (the XML form)"},
        {"empty.xsel", "", "the file is empty"},
        {"words.sel", "x whatever", "its first byte 0x78 is neither"},
        {"text.xsel", "Two leaves and a stem\n", "unexpected end of stream"},
        {"other.sel", std::string("TIntervals\0\x05\0\0\0", 15), "Expect TAnyShapes receive TIntervals"},
        {"foreign.xsel", "<?xml version=\"1.0\"?>\n<MASKS><MASK name=\"A\"/></MASKS>\n",
         "TXMLNode::operator[] node: TAnyShapes not exist"},
        {"cut.xsel", "<?xml version=\"1.0\"?>\n<TAnyShapes><TLineShapes/><TMultiShapes><TRectangleShape", ""},
        // the stored form cut in its second list: the first list read
        {"cut.sel", stored.substr(0, stored.size() - 6), ""},
    };
    // With a line in list 0 beside the rectangle in list 1, a load that replaced just one list
    // before failing would be noticed.
    TLineShape* line = new TLineShape;
    line->setPoint(1, 2);
    line->setEnd(30, 40);
    shapes.getAt(0)->append(line);
    shapes.setStoredGeometry(TViewGeometry{80, 60, 1.0f, 2.0f, 100}, 0.25);
    const std::string before = heldForm(shapes);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = (dir / c.name).string();
        // The temporary stream is destroyed at the end of the statement, so the bytes are on disk
        // before the load opens the file.
        std::ofstream(path, std::ios::binary) << c.bytes;
        vxtest::LogCapture log;
        EXPECT_EQ(vxtest::errorOf([&] { loadSelectionFile(path, shapes); }), "'" + path + "' is no selection file");
        const std::string head = "loadSelectionFile -> '" + path + "': ";
        // Exactly one warning may match. The length test demands some text after the head, which
        // matters for the cases whose `why` is empty.
        int said = 0;
        for (const auto& l : log.lines())
            said += l.name == "TPreprocTab" && l.level == ko::LOG_WARN && l.message.rfind(head, 0) == 0 &&
                    l.message.find(c.why) != std::string::npos && l.message.size() > head.size();
        EXPECT_EQ(said, 1) << (log.lines().empty() ? std::string() : log.lines().back().message);
        EXPECT_EQ(heldForm(shapes), before);
        EXPECT_EQ(shapes.getAt(0)->count(), 1);
        EXPECT_EQ(shapes.getAt(1)->count(), 1);
    }
    // the stored form whole still loads, over the shapes there were
    const std::string whole = (dir / "whole.sel").string();
    std::ofstream(whole, std::ios::binary) << stored;
    EXPECT_TRUE(loadSelectionFile(whole, shapes));
    // Zero, though a line was in this list: a successful load replaces both lists and does not add
    // to them.
    EXPECT_EQ(shapes.getAt(0)->count(), 0);
    EXPECT_EQ(shapes.getAt(1)->count(), 1);
    EXPECT_EQ(shapes.getAt(1)->get(0)->name, "Leaf");
}

TEST_F(SelectionFixture, IntervalsFileRoundTripsByteForByte) {
    const std::string path = (dir / "set.ivl").string();
    saveIntervalsFile(path, a, b);
    const std::string bytes = vxtest::readFile(path);
    // two sets of range, 4 limits and 5 switches, nothing else
    EXPECT_EQ(bytes.size(), 2u * (8 + 8 + 4 + 4 * 8 + 4 + 5));
    // No interval count is set here, so it has to come from the file.
    ko::TIntervals a2, b2;
    ASSERT_TRUE(loadIntervalsFile(path, a2, b2));
    EXPECT_FALSE(loadIntervalsFile((dir / "none.ivl").string(), a2, b2));
    const std::string again = (dir / "again.ivl").string();
    saveIntervalsFile(again, a2, b2);
    EXPECT_EQ(vxtest::readFile(again), bytes);

    // A set takes 8 + 8 + 4 + 32 + 4 + 5 = 61 bytes. Cutting at 70 leaves the first set whole and
    // 9 bytes of the second, so the failure comes in the middle of the second set.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes.substr(0, 70);
    EXPECT_THROW(loadIntervalsFile(path, a2, b2), std::exception);
}

}  // namespace

namespace {

// The page's save listener on a real document: the members go into the
// archive the document writes, and PREPROC into its data.xml.
TEST_F(SelectionFixture, SavedWithTheDocumentAndRestoredFromIt) {
    // the document tells its listeners through main-thread calls
    struct Sync {
        Sync() { ko::initSync(); }
        // `sync` is declared before the document, so it is destroyed after it and the call queue
        // outlasts the document.
        ~Sync() { ko::doneSync(); }
    } sync;
    TExpData doc;
    vxtest::addFrames(doc, 2, 4, 3, [](int32_t i, int32_t x, int32_t) { return uint16_t(i + x); });
    const std::string path = (dir / "doc.tar").string();
    ko::TTarStorage tar;
    TExpData::TCallback listener;
    // Runs inside doc.save and writes into the same open archive. The PREPROC entry has to be in
    // the document's tree before data.xml is written from it, or the page would be lost.
    listener.startWork = [&](uint8_t kind, const std::string&) {
        if (kind == acSAVE) saveActualSettings(tar, doc.tree(), sel, 1);
    };
    doc.addCallback(&listener);
    tar.openWrite(path);
    doc.save(&tar);
    tar.close();
    // The listener is declared after the document and so destroyed first; removing it keeps the
    // document from holding a pointer to a dead object.
    doc.removeCallback(&listener);

    const std::string q = "'" + path + "'";
    EXPECT_EQ(vxtest::shellRun("tar -tf " + q + " | grep visual/ | sort"),
              "./visual/intervalsA.sel\n./visual/intervalsB.sel\n./visual/shapes.sel\n./visual/shapes.xsel\n");
    EXPECT_EQ(vxtest::shellRun("tar -xOf " + q + " ./data.xml | xmllint --xpath 'string(/FSDATA/VISUAL/PREPROC/@page)' -"),
              "1\n");

    TExpData back;
    TAnyShapes shapes2;
    ko::TIntervals a2, b2;
    TSelection into{&shapes2, {&a2, &b2}};
    ko::TTarStorage in;
    in.openRead(path);
    // Has to precede loadActualSettings, which takes the page from this document's tree. Here the
    // page truly comes from data.xml, not from a tree kept in memory.
    back.load(&in);
    EXPECT_EQ(loadActualSettings(in, back.tree(), into).page, 1);
    in.close();
    ASSERT_EQ(shapes2.getAt(1)->count(), 1);
    EXPECT_EQ(shapes2.getAt(1)->get(0)->name, "Leaf");
    EXPECT_EQ(b2.limits(), b.limits());
}

// The ends of a stored range place the set on the values the bar shows: an
// end that is no number is refused by name, any other is read and the bar
// drawn, its marks and lines held to the bar.
TEST_F(SelectionFixture, IntervalsFileEndsAreNumbersAndTheBarIsDrawnWhateverTheyAre) {
    const double inf = std::numeric_limits<double>::infinity(), nan = std::nan("");
    // The accepted rows strain the arithmetic. The width of -1e308 .. 1e308 overflows a double to
    // infinity, 5 .. 5 has width zero, and 1e308 .. -1e308 runs backwards. Others lie at or one
    // past the 32-bit limits, and INT64_MAX as a double rounds up to 2^63, which no longer fits 64
    // signed bits.
    const struct {
        double low, high;
        bool read;
    } cases[] = {
        {nan, 4096, false},      {0, nan, false},          {-inf, 4096, false}, {0, inf, false},
        {-1e308, 1e308, true},   {1e308, -1e308, true},    {-DBL_MAX, DBL_MAX, true},
        {0, 1e308, true},        {-1e308, 0, true},        {INT32_MIN - 1.0, INT32_MAX + 1.0, true},
        {INT32_MIN, INT32_MAX, true}, {INT64_MIN, double(INT64_MAX), true}, {5, 5, true},
    };
    const std::string path = (dir / "ends.ivl").string();
    for (const auto& c : cases) {
        const std::string what = std::to_string(c.low) + " .. " + std::to_string(c.high);
        a.value0 = c.low;
        a.value1 = c.high;
        // The first and last of the five intervals are on, so the ones touching the range's ends
        // are drawn.
        a.setSwitch(0, true);
        a.setSwitch(4, true);
        // The set under test goes second, so the load has already read an ordinary set when it
        // meets these ends, and they come back in `b2`.
        saveIntervalsFile(path, b, a);
        ko::TIntervals a2, b2;
        for (auto* set : {&a2, &b2}) set->setCount(5, 4096);
        if (!c.read) {
            EXPECT_EQ(vxtest::errorOf([&] { loadIntervalsFile(path, a2, b2); }),
                      "TIntervals::load -> the range from " + types::format("%g to %g", c.low, c.high) +
                          " has an end that is no number")
                << what;
            continue;
        }
        ASSERT_TRUE(loadIntervalsFile(path, a2, b2)) << what;
        EXPECT_EQ(b2.value0, c.low) << what;
        EXPECT_EQ(b2.value1, c.high) << what;
        // The outermost of the canvas's 256 positions, in descending order.
        b2.pos0 = 255;
        b2.pos1 = 0;
        b2.setEnabled(true);
        ko::TRasterCanvas bar(20, 256, ko::clWhite);
        ko::intervalToPaint(bar, b2);
        // White left over means the drawing did not flood the canvas, whatever the range.
        EXPECT_GT(bar.countColor(ko::clWhite), 0) << what;
    }
}

}  // namespace
