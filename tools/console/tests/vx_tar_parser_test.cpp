/*
 * Runs the built converter as a separate program on archives made for each test, then compares its
 * exit code, its messages and the folder tree it leaves behind. Experiment supplies a complete
 * archive whose members a test can alter or leave out, runParser converts it into an output folder
 * below a TempDir, and the checks read that folder back. Tests that convert several times into one
 * folder rely on the state the converter keeps there between runs. Two tests call dateText and
 * splitLine directly. The picture checks need the pngcheck tool, and the sample test needs
 * python3.
 */
#include "tools/console/vx_tar_parser.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "console_test_util.h"

using vxtest::ArchiveBuilder;
using vxtest::readFile;
using vxtest::TempDir;
using vxtest::TRun;

namespace {

const std::string kProgram = std::string(VX_BUNDLE_DIR) + "/VxTarParser";
// The first run into a fresh output folder gets round 001 and tray 001, so tests that use these
// paths start without earlier trays.
const std::string kTray = "rounds/001/trays/001/";
// Must stay below kTray: globals of one file are initialised in the order they are written.
const std::string kAreas = kTray + "analyse/vx/areas/";

// Passes exactly two arguments. Tests of options, missing arguments or the working directory call
// runProgram themselves.
TRun runParser(const std::string& archive, const std::string& out) { return vxtest::runProgram({kProgram, archive, out}); }

// Builds the title line, a rule, the header and the rows. Each title is preceded by a tab, so the
// header's first field is empty and stands over the row names: titles A and B give "\tA\tB", three
// fields. A row must therefore bring its name plus one value per title, or the converter drops it.
std::string numericExport(const std::vector<std::string>& titles, const std::vector<std::string>& rows) {
    std::string text = "Verdilux7 Numeric Export File\r\n-----------------------------------\r\n";
    for (const auto& t : titles) text += "\t" + t;
    text += "\r\n";
    for (const auto& r : rows) text += r + "\r\n";
    return text;
}

// An experiment archive as the main program writes it: the document, frames
// the converter passes over, the protocol, a web-camera picture, the exports.
struct Experiment {
    std::string protocol = "include default.inc\r\nact1(20, 100)\r\n";
    // The same gradient is what the decoded PNG is compared with, so the size here and in the
    // first test must agree.
    std::string image = vxtest::imageMember(5, 3, vxtest::gradient(5, 3));
    std::string numeric = numericExport({"Area 1", "Area 2"}, {"Size [pixels]\t1200\t980", "Fo\t100.5\t101.25"});
    // False leaves the member out of the archive altogether, which the converter treats
    // differently from a member with empty text.
    bool withProtocol = true, withImage = true, withNumeric = true;

    // The file name is input too: the converter takes the dates from its leading numbers and the
    // tray name from what follows "Pos_". An archive that could not be written gives an empty
    // string, which callers can check for.
    std::string build(const std::string& folder, const std::string& name = "15-03-2012-10-20-30_Pos_A1.tar") const {
        ArchiveBuilder b;
        b.add("data.xml", "<FSDATA/>");
        if (withProtocol) b.add("protocol", protocol);
        b.addFolder("camera0");
        // Sizes 700 to 702 are no multiple of tar's 512-byte block, so the reader has to step over
        // padding to find the members behind them.
        for (int i = 0; i < 3; ++i) b.add("camera0/" + std::to_string(i) + ".dumm", std::string(700 + i, char('a' + i)));
        if (withImage) b.add("webcam/image0.dat", image);
        if (withNumeric) b.add("export/numeric_frame.txt", numeric);
        // A name close to that of the wanted export, but a different member; it must not be taken
        // for numeric_frame.txt.
        b.add("export/numeric_avgframe.txt", "Verdilux7 Numeric Avg Export File\r\n");
        const std::string path = folder + "/" + name;
        return b.build(path) ? path : std::string();
    }
};

// The first line break must also be the last character, so a second line or a missing break fails.
// Empty output is refused by the prefix test before size() - 1 could wrap round.
bool oneLineMessage(const TRun& r) {
    return r.err.rfind("VxTarParser: ", 0) == 0 && r.err.find('\n') == r.err.size() - 1;
}

}  // namespace

TEST(VxTarParser, FirstRunWritesTheWholeTree) {
    TempDir dir;
    const Experiment e;
    const std::string archive = e.build(dir.path());
    ASSERT_FALSE(archive.empty());
    const TRun r = runParser(archive, dir / "out");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "");

    const std::string out = dir / "out/";
    const std::string date = "03/15/2012 10:20:30";
    // The whole list is compared, so a stray file fails the test as surely as a missing one. The
    // names stand in byte order, with the full paths compared.
    EXPECT_EQ(vxtest::filesBelow(out),
              (std::vector<std::string>{
                  "description.txt", "end-flag.txt", "name.txt", "protocol.txt", "responsible.txt",
                  "rounds/001/end-flag.txt", "rounds/001/id.txt", "rounds/001/protocol.txt",
                  "rounds/001/start-date.txt", "rounds/001/stop-date.txt", kAreas + "Area 1.txt", kAreas + "Area 2.txt",
                  kTray + "rgbs/02/image.png", kTray + "rgbs/02/start-date.txt", kTray + "vx/end-flag.txt",
                  kTray + "vx/height.txt", kTray + "vx/protocol.txt", kTray + "vx/start-date.txt", "start-date.txt",
                  "stop-date.txt"}));
    // The name gives the day first, the written text the month first: 15-03-2012 becomes
    // 03/15/2012. The experiment's and the round's protocol.txt stay empty; the archive's protocol
    // goes to the tray. Column files end without a line break because the converter puts breaks
    // between rows only.
    const std::pair<std::string, std::string> contents[] = {
        {"start-date.txt", date},
        {"stop-date.txt", date},
        {"description.txt", "No description"},
        {"end-flag.txt", "Ok"},
        {"name.txt", "Verdilux script-driven experiment"},
        {"protocol.txt", ""},
        {"responsible.txt", "Verdilux"},
        {"rounds/001/start-date.txt", date},
        {"rounds/001/stop-date.txt", date},
        {"rounds/001/end-flag.txt", "Ok"},
        {"rounds/001/protocol.txt", ""},
        {"rounds/001/id.txt", "001\tA1"},
        {kTray + "vx/protocol.txt", e.protocol},
        {kTray + "vx/start-date.txt", date},
        {kTray + "vx/height.txt", "666"},
        {kTray + "vx/end-flag.txt", "1"},
        {kTray + "rgbs/02/start-date.txt", date},
        {kAreas + "Area 1.txt", "Size [pixels]\t1200\r\nFo\t100.5"},
        {kAreas + "Area 2.txt", "Size [pixels]\t980\r\nFo\t101.25"},
    };
    for (const auto& [file, text] : contents) EXPECT_EQ(readFile(out + file), text) << file;

    const std::string png = out + kTray + "rgbs/02/image.png";
    // pngcheck judges the file's structure independently of the test's own decoder, which then
    // checks size and pixels.
    EXPECT_EQ(vxtest::runProgram({"pngcheck", "-q", png}).code, 0);
    const vxtest::TPngPixels pixels = vxtest::decodePng(png);
    ASSERT_TRUE(pixels.ok);
    EXPECT_EQ(pixels.width, 5u);
    EXPECT_EQ(pixels.height, 3u);
    EXPECT_EQ(pixels.rgb, vxtest::gradient(5, 3));
}

// Runs seven archives into one output folder. A tray joins the last round unless that round
// already has its folder; then a new round is opened, and ids start at 001 again.
TEST(VxTarParser, TraysFillRoundsAndARepeatedTrayOpensANewRound) {
    TempDir dir;
    const Experiment e;
    const std::string out = dir / "out";
    // The archive name is put together from both arguments, so one experiment can stand for
    // different trays and times.
    auto run = [&](const std::string& tray, const std::string& date) {
        const std::string archive = e.build(dir.path(), date + "_Pos_" + tray + ".tar");
        return runParser(archive, out).code;
    };
    ASSERT_EQ(run("B2", "01-02-2013-08-00-00"), 0);
    ASSERT_EQ(run("A1", "01-02-2013-08-10-00"), 0);
    // Ids follow arrival, lines follow the name: B2 came first and keeps 001, A1 came second and
    // got 002, yet A1 is listed first.
    EXPECT_EQ(readFile(out + "/rounds/001/id.txt"), "002\tA1\r\n001\tB2");  // in name order
    EXPECT_TRUE(std::filesystem::is_directory(out + "/rounds/001/trays/002"));
    // Each tray added to a round moves the round's stop date.
    EXPECT_EQ(readFile(out + "/rounds/001/stop-date.txt"), "02/01/2013 08:10:00");
    EXPECT_EQ(readFile(out + "/start-date.txt"), "02/01/2013 08:00:00");  // first run only

    ASSERT_EQ(run("A1", "01-02-2013-09-00-00"), 0);  // A1 has a folder in round 001 already
    EXPECT_EQ(readFile(out + "/rounds/002/id.txt"), "001\tA1");
    EXPECT_TRUE(std::filesystem::is_regular_file(out + "/rounds/002/trays/001/vx/height.txt"));
    EXPECT_EQ(readFile(out + "/rounds/002/start-date.txt"), "02/01/2013 09:00:00");
    // Opening round 002 leaves round 001 as it was; the stop date of the whole experiment moves
    // on.
    EXPECT_EQ(readFile(out + "/rounds/001/stop-date.txt"), "02/01/2013 08:10:00");
    EXPECT_EQ(readFile(out + "/stop-date.txt"), "02/01/2013 09:00:00");

    // id.txt is read back between runs: the fourth tray of the round gets 004.
    ASSERT_EQ(run("C3", "01-02-2013-09-10-00"), 0);
    // B2 has a folder in round 001, but the last round alone decides. Round 002 has none for it,
    // so it becomes tray 003 there and no round 003 appears.
    ASSERT_EQ(run("B2", "01-02-2013-09-20-00"), 0);
    ASSERT_EQ(run("D4", "01-02-2013-09-30-00"), 0);
    EXPECT_EQ(readFile(out + "/rounds/002/id.txt"), "001\tA1\r\n003\tB2\r\n002\tC3\r\n004\tD4");
    EXPECT_TRUE(std::filesystem::is_directory(out + "/rounds/002/trays/004/rgbs/02"));
    EXPECT_FALSE(std::filesystem::exists(out + "/rounds/003"));
}

TEST(VxTarParser, NumericExportRows) {
    struct Case {
        const char* what;
        std::string member;
        // Listed in byte order of the file names, since the list is compared with the folder's
        // listing as it stands.
        std::vector<std::pair<std::string, std::string>> files;  // in the areas folder
    };
    const std::string head = "Verdilux7 Numeric Export File\r\n---\r\n";
    // Longer than several 512-byte tar blocks, so one line has to be put together from more than
    // one of them.
    const std::string longName(3000, 'n');
    // In the trimming case the header splits into "x", "A", "" and "B": the first is ignored and
    // the empty title becomes "_.txt". The header without rows needs its extra blank line, since
    // an export that ends with its third line is refused as too short; the blank line itself has
    // one field against the header's two and is skipped. In the NUL case the cut comes before the
    // split, so "\tmore" is gone and the row has the two fields it needs.
    const Case cases[] = {
        {"rows of another width are left out", head + "\tA\tB\r\nr1\t1\t2\r\nshort\t1\r\nwide\t1\t2\t3\r\nr2\t3\t4\r\n",
         {{"A.txt", "r1\t1\r\nr2\t3"}, {"B.txt", "r1\t2\r\nr2\t4"}}},
        {"last row without line break is kept", head + "\tA\nr1\t1\nr2\t2", {{"A.txt", "r1\t1\r\nr2\t2"}}},
        {"fields are trimmed, CR and blanks", head + "x\t  A \t\tB\r\n r1 \t 1\r\t\t2 \r\n",
         {{"A.txt", "r1\t1"}, {"B.txt", "r1\t2"}, {"_.txt", "r1\t"}}},
        {"one-column header writes nothing", head + "only\r\nr1\r\n", {}},
        {"header but no rows: empty files", head + "\tA\r\n\r\n", {{"A.txt", ""}}},
        {"long lines are whole", head + "\tA\r\n" + longName + "\t" + longName + "\r\n",
         {{"A.txt", longName + "\t" + longName}}},
        {"a NUL ends the line's text", head + "\tA\r\nr1\t1" + std::string(1, '\0') + "junk\tmore\r\n",
         {{"A.txt", "r1\t1"}}},
    };
    for (const Case& c : cases) {
        // A new folder for each case: a second run for tray A1 in the same one would open round
        // 002, away from kAreas.
        TempDir dir;
        Experiment e;
        e.numeric = c.member;
        const TRun r = runParser(e.build(dir.path()), dir / "out");
        EXPECT_EQ(r.code, 0) << c.what << ": " << r.err;
        std::vector<std::string> expected;
        for (const auto& [file, text] : c.files) {
            expected.push_back(file);
            EXPECT_EQ(readFile(dir / ("out/" + kAreas + file)), text) << c.what;
        }
        EXPECT_EQ(vxtest::filesBelow(dir / ("out/" + kAreas)), expected) << c.what;
    }
}

// With 200 columns a pass, 450 columns take three: 0 to 199, 200 to 399 and 400 to 449. Each pass
// must start again at the first row, or the later files would come out empty.
TEST(VxTarParser, ManyColumnsAreAllWritten) {
    // More columns than files held open at once.
    TempDir dir;
    std::vector<std::string> titles;
    std::string row1 = "r1", row2 = "r2";
    for (int j = 0; j < 450; ++j) {
        titles.push_back(std::string("c").append(std::to_string(j)));
        row1.append("\t").append(std::to_string(j));
        row2.append("\t").append(std::to_string(j * 2));
    }
    Experiment e;
    e.numeric = numericExport(titles, {row1, row2});
    ASSERT_EQ(runParser(e.build(dir.path()), dir / "out").code, 0);
    EXPECT_EQ(vxtest::filesBelow(dir / ("out/" + kAreas)).size(), 450u);
    // The first column, both sides of the first batch boundary, and the last column. For 200 the
    // file reads "r1\t200\r\nr2\t400", which shows that values stay with their own title across
    // batches.
    for (int j : {0, 199, 200, 449})
        EXPECT_EQ(readFile(dir / ("out/" + kAreas + std::string("c").append(std::to_string(j)) + ".txt")),
                  "r1\t" + std::to_string(j) + "\r\nr2\t" + std::to_string(j * 2));
}

// Titles come from the archive and become file names, so slashes, dots, control bytes, empty text
// and overlong text must all end as plain names in one folder.
TEST(VxTarParser, HostileColumnTitlesStayInTheAreasFolder) {
    TempDir dir;
    Experiment e;
    const std::string longTitle(300, 'L');
    // The literal is split after \x01 because the c of "ctl" is a hex digit and would be read as
    // part of the escape. The row numbers the nine columns, so a value tells which title its file
    // came from.
    e.numeric = numericExport({"../../../escaped", "/abs/path", "", "..", ".", "a\\b", "tab\x01" "ctl", longTitle, "ok"},
                              {"r\t1\t2\t3\t4\t5\t6\t7\t8\t9"});
    // The output lies one level down, so a file written beside it would still be inside the
    // temporary folder and be found below.
    const TRun r = runParser(e.build(dir.path()), dir / "sub/out");
    ASSERT_EQ(r.code, 0) << r.err;
    std::vector<std::string> expected = {"_.txt",         "..txt",      "...txt",  ".._.._.._escaped.txt",
                                         "_abs_path.txt", "a_b.txt",    "ok.txt",  "tab_ctl.txt",
                                         std::string(250, 'L') + ".txt"};
    // The names above are grouped for reading; the listing they are compared with is in byte
    // order.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(vxtest::filesBelow(dir / ("sub/out/" + kAreas)), expected);
    EXPECT_EQ(readFile(dir / ("sub/out/" + kAreas + ".._.._.._escaped.txt")), "r\t1");
    // The title ".." is the fourth column. With the suffix it is the ordinary file name "...txt".
    EXPECT_EQ(readFile(dir / ("sub/out/" + kAreas + "...txt")), "r\t4");
    // Nothing outside the output folder.
    const auto all = vxtest::filesBelow(dir.path());
    for (const auto& f : all) EXPECT_TRUE(f.rfind("sub/out/", 0) == 0 || f.find(".tar") != std::string::npos) << f;
}

TEST(VxTarParser, NumericExportProblemsComeAfterTheTrayFiles) {
    struct Case {
        const char* what;
        bool withNumeric;
        std::string member;
        int code;
    };
    // The export is too short when nothing follows its third line, so three lines without rows
    // give 252. The averaged export is long enough to pass that check and fails on its title:
    // "Avg" stands inside the phrase the converter looks for, which gives 251.
    const Case cases[] = {
        {"no numeric export", false, "", 253},
        {"two lines", true, "Verdilux7 Numeric Export File\r\n---\r\n", 252},
        {"three lines, no rows", true, "Verdilux7 Numeric Export File\r\n---\r\n\tA\r\n", 252},
        {"empty member", true, "", 252},
        {"averaged export", true, "Verdilux7 Numeric Avg Export File\r\n---\r\n\tA\r\nr\t1\r\n", 251},
    };
    for (const Case& c : cases) {
        TempDir dir;
        Experiment e;
        e.withNumeric = c.withNumeric;
        e.numeric = c.member;
        const TRun r = runParser(e.build(dir.path()), dir / "out");
        EXPECT_EQ(r.code, c.code) << c.what;
        EXPECT_TRUE(oneLineMessage(r)) << c.what << ": " << r.err;
        // The export is converted last, so its failure must leave the tray's files and picture in
        // place, and an areas folder that exists but is empty.
        EXPECT_EQ(readFile(dir / ("out/" + kTray + "vx/height.txt")), "666") << c.what;
        EXPECT_TRUE(std::filesystem::is_regular_file(dir / ("out/" + kTray + "rgbs/02/image.png"))) << c.what;
        EXPECT_TRUE(std::filesystem::is_directory(dir / ("out/" + kAreas))) << c.what;
        EXPECT_TRUE(vxtest::filesBelow(dir / ("out/" + kAreas)).empty()) << c.what;
    }
}

// Protocol and picture are optional: without them the run still succeeds, and the rgbs folder is
// not even made.
TEST(VxTarParser, MissingPictureAndProtocolAreLeftOut) {
    TempDir dir;
    Experiment e;
    e.withImage = false;
    e.withProtocol = false;
    const TRun r = runParser(e.build(dir.path()), dir / "out");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_FALSE(std::filesystem::exists(dir / ("out/" + kTray + "rgbs")));
    EXPECT_FALSE(std::filesystem::exists(dir / ("out/" + kTray + "vx/protocol.txt")));
    EXPECT_EQ(readFile(dir / ("out/" + kAreas + "Area 1.txt")), "Size [pixels]\t1200\r\nFo\t100.5");
}

TEST(VxTarParser, DamagedArchivesEndWithTheirCode) {
    struct Case {
        const char* what;
        // Called twice: before the build with an empty path, to change the experiment, and after
        // it with the archive's path, to change the file. Cases that work on the file must do
        // nothing on an empty path.
        void (*damage)(Experiment& e, const std::string& archive);
        // Whether the column files still appear. A bad picture does not stop the export behind it
        // from being converted; a damaged export or a missing archive does.
        bool columnsWritten;
        bool pictureWritten = false;
    };
    // The 13-byte picture member holds "TFrameData", its NUL and two more bytes, short of the 16
    // the size block takes. Its length is given explicitly because the literal contains NULs.
    const Case cases[] = {
        {"picture larger than its member",
         [](Experiment& e, const std::string&) { e.image = vxtest::imageMember(5000, 5000, vxtest::gradient(5, 3)); },
         true},
        {"picture whose byte count wraps in 64 bits",
         [](Experiment& e, const std::string&) {
             // The pixel count is about 4.6e18 and fits a signed 64-bit integer; three bytes a
             // pixel make about 1.4e19, which does not.
             e.image = vxtest::imageMember(2147483647, 2147483647, vxtest::gradient(5, 3));
         },
         true},
        {"negative picture size",
         [](Experiment& e, const std::string&) { e.image = vxtest::imageMember(-5, 3, vxtest::gradient(5, 3)); }, true},
        {"zero picture size",
         [](Experiment& e, const std::string&) { e.image = vxtest::imageMember(0, 0, ""); }, true},
        {"picture without end of its type text", [](Experiment& e, const std::string&) { e.image = "TFrameData"; },
         true},
        {"picture without its size", [](Experiment& e, const std::string&) { e.image = std::string("TFrameData\0\1\0", 13); },
         true},
        {"archive cut inside the numeric export",
         [](Experiment&, const std::string& a) {
             if (a.empty()) return;
             // The name field opens a tar header, so the place where the name is found is also
             // where the header begins.
             const size_t header = readFile(a).find("export/numeric_frame.txt");
             // Keeps the 512-byte header and the first 1000 bytes of an export of more than 3000,
             // so the cut falls inside its data.
             std::filesystem::resize_file(a, header + 512 + 1000);
         },
         false, true},
        {"oversize size field",
         [](Experiment&, const std::string& a) {
             if (a.empty()) return;
             std::string bytes = readFile(a);
             const size_t at = bytes.find("export/numeric_frame.txt");
             // The size field of a tar header starts at byte 124 and is octal. Eleven sevens claim
             // 8589934591 bytes, far more than the file has.
             bytes.replace(at + 124, 11, "77777777777");
             vxtest::writeFile(a, bytes);
         },
         false, true},
        {"archive that is not there", [](Experiment&, const std::string& a) {
             if (!a.empty()) std::filesystem::remove(a);
         }, false},
    };
    for (const Case& c : cases) {
        TempDir dir;
        Experiment e;
        // The added blank lines have one field and are skipped as rows, so the expected columns
        // stay the same.
        e.numeric += std::string(3000, '\n');  // so the numeric export spans blocks
        c.damage(e, "");
        const std::string archive = e.build(dir.path());
        ASSERT_FALSE(archive.empty()) << c.what;
        c.damage(e, archive);
        const TRun r = runParser(archive, dir / "out");
        EXPECT_EQ(r.code, 250) << c.what << ": " << r.err;
        // The converter must end by its own exit code, not by a signal from a crash.
        EXPECT_EQ(r.signal, 0) << c.what;
        EXPECT_TRUE(oneLineMessage(r)) << c.what << ": " << r.err;
        EXPECT_EQ(r.err.rfind("VxTarParser: archive " + archive + ": ", 0), 0u) << c.what << ": " << r.err;
        EXPECT_EQ(std::filesystem::exists(dir / ("out/" + kTray + "rgbs/02/image.png")), c.pictureWritten) << c.what;
        EXPECT_EQ(std::filesystem::exists(dir / ("out/" + kAreas + "Area 1.txt")), c.columnsWritten) << c.what;
    }
}

TEST(VxTarParser, ArgumentsAndTrayName) {
    TempDir dir;
    const Experiment e;
    const std::string good = e.build(dir.path());
    struct Case {
        const char* what;
        std::vector<std::string> args;
        int code;
        bool outMade;
    };
    // None of the three misnamed archives exists; the name is refused before the archive would be
    // opened. In "_Pos.tar" the tray name would start four characters after the P, which is
    // already past the dot, so nothing is left for it.
    const Case cases[] = {
        {"no arguments", {kProgram}, 255, false},
        {"one argument", {kProgram, good}, 255, false},
        {"empty output folder", {kProgram, good, ""}, 255, false},
        {"no Pos", {kProgram, dir / "15-03-2012-10-20-30_A1.tar", dir / "out"}, 254, true},
        {"nothing after Pos", {kProgram, dir / "15-03-2012_Pos.tar", dir / "out"}, 254, true},
        {"Pos at the very end", {kProgram, dir / "xPos", dir / "out"}, 254, true},
    };
    for (const Case& c : cases) {
        // The cases share one folder, so what an earlier case made must go before outMade can be
        // checked.
        std::filesystem::remove_all(dir / "out");
        const TRun r = vxtest::runProgram(c.args);
        EXPECT_EQ(r.code, c.code) << c.what;
        EXPECT_TRUE(oneLineMessage(r)) << c.what << ": " << r.err;
        // The output folder is made before the tray name is checked, so it exists after a 254, but
        // without a rounds folder.
        EXPECT_EQ(std::filesystem::is_directory(dir / "out"), c.outMade) << c.what;
        EXPECT_FALSE(std::filesystem::exists(dir / "out/rounds")) << c.what;
    }
}

// An option it does not know gives the usage and status 2 before any file
// is touched; --help gives the usage on standard output.
TEST(VxTarParser, OptionsAreAnsweredWithTheUsage) {
    TempDir dir;
    const std::string good = Experiment().build(dir.path());
    // The unknown option stands once before and once after the other arguments; both orders must
    // be refused without making the output folder.
    for (const auto& args : std::vector<std::vector<std::string>>{{kProgram, "--bogus", good, dir / "out"},
                                                                  {kProgram, good, dir / "out", "-x"}}) {
        const TRun r = vxtest::runProgram(args);
        EXPECT_EQ(r.code, 2) << args[1];
        EXPECT_EQ(r.err.rfind("VxTarParser: unknown option ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find("usage: VxTarParser"), std::string::npos) << r.err;
        EXPECT_FALSE(std::filesystem::exists(dir / "out"));
    }
    const TRun help = vxtest::runProgram({kProgram, "--help"});
    EXPECT_EQ(help.code, 0);
    EXPECT_EQ(help.out.rfind("usage: VxTarParser", 0), 0u) << help.out;
}

// What its one line quotes of outside text (the archive's path, an
// option) reaches the terminal with its control bytes as "\xNN".
TEST(VxTarParser, ControlBytesOfWhatItQuotesAreShown) {
    TempDir dir;
    // Terminal sequences that set the window title and clear the screen. Printed raw, they would
    // act on the terminal instead of being read.
    const std::string screen = "\x1b]0;title\x07\x1b[2J";
    const std::string shown = "\\x1B]0;title\\x07\\x1B[2J";
    // The first archive does not exist, so the message about it has to quote its path. In the
    // second case the option itself is quoted.
    const struct {
        std::vector<std::string> args;
        int code;
        std::string said;
    } cases[] = {
        {{kProgram, dir / ("e" + screen + "_Pos_A1.tar"), dir / "out"}, 250,
         "VxTarParser: archive " + dir / ("e" + shown + "_Pos_A1.tar") + ": "},
        {{kProgram, "--" + screen, dir / "out"}, 2, "VxTarParser: unknown option --" + shown + "\n"},
    };
    for (const auto& c : cases) {
        const TRun r = vxtest::runProgram(c.args);
        EXPECT_EQ(r.code, c.code) << r.err;
        EXPECT_EQ(r.err.rfind(c.said, 0), 0u) << r.err;
        // The prefix check covers the quoted text; this one covers the whole message, with no raw
        // escape or bell byte anywhere.
        EXPECT_EQ(r.err.find_first_of(std::string("\x1b\x07", 2)), std::string::npos) << r.err;
    }
}

TEST(VxTarParser, OutputFolderIsMadeWithAllItsLevels) {
    // A relative one-level folder, a deep absolute one, one with a trailing '/'.
    TempDir dir;
    const std::string archive = Experiment().build(dir.path());
    // The program runs with the temporary folder as its working directory, which is where the
    // relative "plain" ends up.
    for (const std::string& out : {std::string("plain"), dir / "deep/er/out", dir / "slash/"}) {
        const TRun r = vxtest::runProgram({kProgram, archive, out}, {}, dir.path());
        EXPECT_EQ(r.code, 0) << out << ": " << r.err;
        const std::string base = out[0] == '/' ? out : dir / out;
        EXPECT_EQ(readFile(base + "/" + kAreas + "Area 1.txt"), "Size [pixels]\t1200\r\nFo\t100.5") << out;
    }
}

TEST(VxTarParser, OutputThatCannotBeWrittenIsNotSuccess) {
    TempDir dir;
    const std::string archive = Experiment().build(dir.path());
    // The output path exists but is a plain file, so no folder can be made there.
    vxtest::writeFile(dir / "file", "a file, not a folder");
    TRun r = runParser(archive, dir / "file");
    EXPECT_EQ(r.code, 249);
    EXPECT_TRUE(oneLineMessage(r)) << r.err;

    // The round's "id.txt" cannot be written: the rest is, and the code says so.
    std::filesystem::create_directories(dir / "out/rounds/001/id.txt");
    // A folder now has the name id.txt, so opening it for writing fails. Round 001 exists without
    // trays, so A1 still becomes its tray 001 and the columns land below kAreas.
    r = runParser(archive, dir / "out");
    EXPECT_EQ(r.code, 249);
    EXPECT_TRUE(oneLineMessage(r)) << r.err;
    EXPECT_NE(r.err.find("id.txt"), std::string::npos) << r.err;
    EXPECT_EQ(readFile(dir / ("out/" + kAreas + "Area 2.txt")), "Size [pixels]\t980\r\nFo\t101.25");
}

TEST(VxTarParserHelpers, DateTextFromFileNames) {
    // The day takes at most two digits before the first dash: "x15" gives 15, "ab5" gives 5. The
    // year is not padded, hence the single 0 when nothing is found. The 20-digit month stops at
    // 2147483647 instead of overflowing.
    const std::pair<const char*, const char*> cases[] = {
        {"15-03-2012-10-20-30_Pos_A1.tar", "03/15/2012 10:20:30"},
        {"5-3-2012-1-2-3_Pos_A1.tar", "03/05/2012 01:02:03"},
        {"x15-03-2012-10-20-30.tar", "03/15/2012 10:20:30"},
        {"ab5-03-2012-10-20-30.tar", "03/05/2012 10:20:30"},
        {"no-dashes-here", "00/00/0 00:00:00"},
        {"NoDashAtAll_Pos_A1.tar", "00/00/0 00:00:00"},
        {"-leading", "00/00/0 00:00:00"},
        {"", "00/00/0 00:00:00"},
        {"99-99999999999999999999-1-1-1-1", "2147483647/99/1 01:01:01"},
    };
    for (const auto& [name, text] : cases) EXPECT_EQ(dateText(name), text) << name;
}

TEST(VxTarParserHelpers, SplitLine) {
    std::vector<std::string_view> f;
    splitLine("a\tb\t\tc\r", f);
    EXPECT_EQ(f, (std::vector<std::string_view>{"a", "b", "", "c"}));
    // An empty line is one empty field, not none, so a line with n tabs has n + 1 fields without
    // exception. The converter compares these counts to choose its rows.
    splitLine("", f);
    EXPECT_EQ(f, (std::vector<std::string_view>{""}));
    splitLine("\t", f);
    EXPECT_EQ(f, (std::vector<std::string_view>{"", ""}));
    splitLine(" \x01x\xb1y \x1f", f);  // bytes above 127 are text, not blanks
    EXPECT_EQ(f, (std::vector<std::string_view>{"x\xb1y"}));
}

TEST(VxTarParser, ShippedSampleArchiveConverts) {
    // The newcomer's path in docs/console-tools.md.
    TempDir dir;
    // Climbs four levels from the test data path to the root that holds the scripts folder.
    const std::filesystem::path root =
        std::filesystem::path(VX_TEST_DATA).parent_path().parent_path().parent_path().parent_path();
    const std::string script = (root / "scripts/make-sample-archive").string();
    const TRun made = vxtest::runProgram({"/usr/bin/python3", script, dir.path()});
    ASSERT_EQ(made.code, 0) << made.err;
    // The script has to write the archive under exactly this name, as the dates and the tray are
    // read from it.
    const TRun r = runParser(dir / "15-03-2012-10-20-30_Pos_A1.tar", dir / "out");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(vxtest::runProgram({"pngcheck", "-q", dir / ("out/" + kTray + "rgbs/02/image.png")}).code, 0);
    EXPECT_EQ(vxtest::filesBelow(dir / ("out/" + kAreas)),
              (std::vector<std::string>{"Area 1.txt", "Area 2.txt", "Area 3.txt"}));
}
