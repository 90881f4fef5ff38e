/*
 * Drives the selector as the Qt form would, but without widgets: a command line loads the lists, a
 * grid is activated, a cell is set, and ok() or cancel() writes to a string that the tests compare
 * byte by byte. The ProgramDir tests write their own small configuration into a temporary program
 * folder. The gradient and cell tests paint on a raster canvas and read single pixels. The last
 * two tests run the shipped sample configuration, down to compiling the texts it produces.
 */
#include "tools/stepsmith/selector.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "base/platform.h"
#include "base/raster_canvas.h"
#include "base/stream.h"
#include "tools/stepsmith/gen_log.h"
#include "tools/stepsmith/tests/compile.h"
#include "tools/stepsmith/tests/fake_ui.h"

namespace {

// Gives each test a program folder with the three subfolders the selector reads from. All
// selectors of a test append to the same string out, so a test clears it between runs.
class ProgramDir : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/stepsmith-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir = tmpl;
        for (const char* sub : {"config", "protocols", "wizards"}) ko::makeDirs(ko::joinPath(dir, sub));
    }
    void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }

    // Binary mode keeps line ends and byte counts exactly as given. The temporary stream closes at
    // the end of the statement, so the file is complete before a selector reads it.
    void put(const std::string& rel, const std::string& text) {
        std::ofstream(ko::joinPath(dir, rel), std::ios::binary) << text;
    }
    TSelector selector(const std::vector<std::string>& args) {
        // The output function holds a pointer to the fixture and not to the selector, so returning
        // the selector by value does no harm to it.
        TSelector s(dir, &ui, [this](const std::string& bytes) { out += bytes; });
        // Judges by the name alone, so no test needs a real picture. It must be set before
        // parseCommandLine, which already loads the tiles.
        s.pictureLoader = [](const std::string& path) { return path.size() > 4 && path.substr(path.size() - 4) == ".bmp"; };
        s.parseCommandLine(args);
        return s;
    }

    std::string dir;
    std::string out;
    FakeUi ui;
};

// Holds the awkward cases: a comment between the devices, a device with an empty id, a wizard
// between two protocols, and the id 2000 twice. The file missing.p is listed but never written.
const char* const kProtocols =
    "<?xml version=\"1.0\"?>\n"
    "<DEVICES>\n"
    "  <!-- a comment is no device -->\n"
    "  <CAM id=\"\"><PROTOCOL caption=\"none\" file=\"none.p\"/></CAM>\n"
    "  <CAM id=\"2000\"><PROTOCOL caption=\"A\" file=\"a.p\"/><WIZARD/><PROTOCOL caption=\"Empty\" "
    "file=\"empty.p\"/><PROTOCOL caption=\"Missing\" file=\"missing.p\"/></CAM>\n"
    "  <CAM id=\"2000\"><PROTOCOL caption=\"second\" file=\"b.p\"/></CAM>\n"
    "  <CAM id=\"3000\"><PROTOCOL caption=\"B\" file=\"b.p\"/></CAM>\n"
    "</DEVICES>\n";

}  // namespace

// The last -v wins, and an unknown switch such as -x is passed over. An empty argument ends the
// reading, so a -v after it has no effect. Without an id the selector looks for the empty one and
// finds the device whose only protocol is "none".
TEST_F(ProgramDir, CommandLineTakesTheLastDeviceId) {
    put("config/protocols.xml", kProtocols);
    struct Case {
        std::vector<std::string> args;
        const char* id;
        const char* first;
    } cases[] = {
        {{"-p", "config\\protocols.ini", "-w", "config\\wizards.ini", "-v", "2000"}, "2000", "A"},
        {{"-v", "2000", "-v", "3000"}, "3000", "B"},
        {{"-x", "-v", "2000"}, "2000", "A"},
        {{"", "-v", "2000"}, "", "none"},
        {{"-v"}, "", "none"},
        {{}, "", "none"},
    };
    for (const Case& c : cases) {
        TSelector s = selector(c.args);
        EXPECT_EQ(s.deviceId(), c.id);
        ASSERT_FALSE(s.protocols().empty());
        EXPECT_EQ(s.protocols()[0].caption, c.first);
    }
    TSelector s = selector({"-v", "2000"});
    ASSERT_EQ(s.protocols().size(), 3u);  // the first device of the id only
    EXPECT_EQ(s.protocols()[1].file, dir + "/protocols/empty.p");
    EXPECT_EQ(s.protocols()[0].topColor, rgb(0, 64, 128));
    // An id that no device carries gives an empty list, not an error.
    EXPECT_TRUE(selector({"-v", "4000"}).protocols().empty());
}

TEST_F(ProgramDir, FaultyListsAreEmptiedAndLogged) {
    char tmpl[] = "/tmp/stepsmith-log-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    const std::string log = std::string(tmpl) + "/gen.log";
    // The loaders report faults to the log and do not throw, so it has to be open before the first
    // selector is made.
    ASSERT_EQ(ko::logOpen(log.c_str()), 1);

    // The second protocol lacks its caption. One faulty entry empties the whole list, the good
    // first entry included.
    put("config/protocols.xml", "<DEVICES><D id=\"1\"><PROTOCOL caption=\"x\" file=\"x.p\"/><PROTOCOL file=\"y.p\"/></D></DEVICES>");
    std::string wizards = "<DEVICES><D id=\"1\">";
    // Three good tiles come before the faulty fourth, so the grid has already grown to three
    // columns when the list is dropped.
    for (int i = 0; i < 3; ++i) wizards += "<WIZARD file=\"w.wzd\" image=\"w.bmp\" caption=\"w\"/>";
    wizards += "<WIZARD file=\"w.wzd\" image=\"w.bmp\"/></D></DEVICES>";
    put("config/wizards.xml", wizards);
    TSelector s = selector({"-v", "1"});
    EXPECT_TRUE(s.protocols().empty());
    EXPECT_TRUE(s.wizards().empty());
    EXPECT_EQ(s.maxColumn(), 2);  // the grid keeps the size of three tiles
    EXPECT_EQ(s.maxRow(), 0);

    // The closing tag of DEVICES is missing here, so the XML itself is faulty and not just an
    // entry.
    put("config/protocols.xml", "<DEVICES><D><PROTOCOL caption=\"x\" file=\"x.p\"/></D>");
    EXPECT_TRUE(selector({"-v", "1"}).protocols().empty());
    ko::logClose();
    const std::string text = ko::fileToString(log);
    // The order shows that protocols are loaded before wizards. The third line comes from the
    // second selector.
    EXPECT_NE(text.find("Error -> load protocols from xml\nError -> load wizards from xml\n"
                        "Error -> load protocols from xml\n"),
              std::string::npos)
        << text;
    std::system(("rm -rf '" + std::string(tmpl) + "'").c_str());
}

TEST_F(ProgramDir, TilesFillThreeARowAndOnlyTheirCellsCanBeChosen) {
    std::string wizards = "<DEVICES><D id=\"7\"><PROTOCOL caption=\"p\" file=\"p.p\"/>";
    // Only tile 3 has an empty picture name; it still takes its cell, with a replacement caption.
    for (int i = 0; i < 7; ++i)
        wizards += "<WIZARD file=\"w" + std::to_string(i) + ".wzd\" image=\"" + (i == 3 ? "" : "w.bmp") + "\" caption=\"w\"/>";
    put("config/wizards.xml", wizards + "</D></DEVICES>");
    TSelector s = selector({"-v", "7"});
    ASSERT_EQ(s.wizards().size(), 7u);
    // Tile i belongs in column i % 3 and row i / 3, so tile 5 is at (2, 1) and tile 6 starts the
    // third row.
    const int cells[7][2] = {{0, 0}, {1, 0}, {2, 0}, {0, 1}, {1, 1}, {2, 1}, {0, 2}};
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(s.wizards()[size_t(i)].column, cells[i][0]);
        EXPECT_EQ(s.wizards()[size_t(i)].row, cells[i][1]);
    }
    EXPECT_EQ(s.wizards()[3].caption, "Unable to display bitmap");  // empty "image"
    EXPECT_EQ(s.wizards()[0].caption, "w");
    EXPECT_EQ(s.wizards()[0].file, dir + "/wizards/w0.wzd");
    EXPECT_EQ(s.wizardColumns(), 3);
    EXPECT_EQ(s.wizardRows(), 3);
    EXPECT_TRUE(s.canSelectWizard(0, 2));
    EXPECT_FALSE(s.canSelectWizard(1, 2));
    EXPECT_TRUE(s.protocols().empty());  // no protocols.xml
    // With no protocols the grid still shows one row, but that row cannot be chosen.
    EXPECT_EQ(s.protocolRows(), 1);
    EXPECT_FALSE(s.canSelectProtocol(0));

    s.activate(TSelector::WIZARDS);
    s.setWizardCell(1, 1);
    EXPECT_TRUE(s.highlighted(TSelector::WIZARDS, 1, 1));
    // Row 0 is the protocol grid's current row from the start, but only the active grid highlights
    // its cell.
    EXPECT_FALSE(s.highlighted(TSelector::PROTOCOLS, 0, 0));
    s.setWizardCell(1, 2);  // an empty cell: OK does nothing
    EXPECT_FALSE(s.ok());
    EXPECT_TRUE(out.empty());
}

TEST_F(ProgramDir, ProtocolOkWritesTheFileAndAZeroByte) {
    put("config/protocols.xml", kProtocols);
    put("protocols/a.p", "TS=20ms\r\n<0ms>=>act1\r\n");
    put("protocols/empty.p", "");
    {
        TSelector s = selector({"-v", "2000"});
        // Row 0 is already current, yet OK does nothing until a grid has been activated.
        EXPECT_FALSE(s.ok());  // no grid clicked yet
        s.activate(TSelector::PROTOCOLS);
        s.setProtocolRow(0);
        EXPECT_TRUE(s.ok());
        // The file's bytes go out unchanged, CR LF included, and the zero byte from closing marks
        // the end.
        EXPECT_EQ(out, std::string("TS=20ms\r\n<0ms>=>act1\r\n") + '\0');
        EXPECT_EQ(s.result(), 2);
        s.close();  // closes once
        // The text has 9 + 13 = 22 bytes, and the closing byte makes 23. The ok() call has already
        // closed the form, so the extra close() must not add a second zero.
        EXPECT_EQ(out.size(), 23u);
    }
    out.clear();
    {
        TSelector s = selector({"-v", "2000"});
        s.activate(TSelector::PROTOCOLS);
        s.setProtocolRow(1);
        EXPECT_TRUE(s.ok());
        // An empty protocol writes the same single byte as Cancel does; only the result, 2 against
        // -1, tells them apart.
        EXPECT_EQ(out, std::string(1, '\0'));
        EXPECT_EQ(exitStatus(s.result()), 2);
    }
    out.clear();
    {
        TSelector s = selector({"-v", "2000"});
        s.activate(TSelector::PROTOCOLS);
        s.setProtocolRow(2);
        try {
            s.ok();
            // Reached only when ok() did not throw; without it a missing exception would go
            // unnoticed.
            ADD_FAILURE() << "no error";
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message, "TFStream::open -> Cannot open file '" + dir + "/protocols/missing.p': " +
                                     std::strerror(ENOENT));
        }
        // The failed OK leaves no trace: no byte, no result, and the form still open. The cancel()
        // that follows therefore writes the one zero byte, and the result -1 ends as exit status
        // 255.
        EXPECT_TRUE(out.empty());
        EXPECT_EQ(s.result(), -1);
        EXPECT_FALSE(s.closed());
        s.cancel();
        EXPECT_EQ(out, std::string(1, '\0'));
        EXPECT_EQ(exitStatus(s.result()), 255);
    }
}

TEST_F(ProgramDir, WizardOkWritesTheGeneratedText) {
    put("config/wizards.xml",
        "<DEVICES><D id=\"1\"><WIZARD file=\"bad.wzd\" image=\"b.bmp\" caption=\"bad\"/>"
        "<WIZARD file=\"good.wzd\" image=\"g.bmp\" caption=\"good\"/></D></DEVICES>");
    // The variable x is opened but never ended, so the fault appears only when OK reads the file.
    put("wizards/bad.wzd", "%define_group('g')\n%define_var('x')\n");
    // The variable n starts at 3. The line after %end_group is the output text, with %n% as the
    // place for the value.
    put("wizards/good.wzd", "%define_group('g')\n%define_var('n')\ntype(int)\ninit_value(3)\n%end_var\n%end_group\nN=%n%\n");
    TSelector s = selector({"-v", "1"});
    s.activate(TSelector::WIZARDS);
    s.setWizardCell(0, 0);
    try {
        s.ok();
        ADD_FAILURE() << "no error";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message, "Wizard error: missing %end_var.");
    }
    // After the error the same selector goes on to the next tile, as a user could.
    EXPECT_FALSE(s.closed());

    s.setWizardCell(1, 0);
    ui.script = [](FakeDialog&) { return false; };  // the wizard's own Cancel
    EXPECT_FALSE(s.ok());
    EXPECT_TRUE(out.empty());
    // The field is never left after typing. The 4 in the output shows that pressing OK takes over
    // a pending input.
    ui.script = [](FakeDialog& d) {
        d.control("n").type("4");
        return d.pressOk();
    };
    EXPECT_TRUE(s.ok());
    // The wizard file ends its lines with LF; the generated text has CR LF.
    EXPECT_EQ(out, std::string("N=4\r\n") + '\0');
    EXPECT_EQ(s.result(), 1);
}

TEST(Gradient, LinesAndWeights) {
    EXPECT_TRUE(gradientColors(0, 0xffffff, 1).empty());
    EXPECT_EQ(gradientColors(rgb(10, 20, 30), 0xffffff, 2), std::vector<uint32_t>{rgb(10, 20, 30)});
    const auto lines = gradientColors(rgb(0, 64, 128), rgb(255, 255, 255), 5);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], rgb(0, 64, 128));
    EXPECT_EQ(lines[3], rgb(191, 207, 223));
    // Only the one channel is raised to 255; the other two keep their values.
    EXPECT_EQ(highlightProtocol(rgb(0, 64, 128)), rgb(0, 64, 255));
    EXPECT_EQ(highlightTile(rgb(0, 144, 75)), rgb(0, 255, 75));
}

TEST(Gradient, PaintsOneLineFewerThanTheRectangleHolds) {
    // The background colour occurs in none of the gradients, so a pixel that still has it was not
    // painted.
    ko::TRasterCanvas c(8, 8, 0x123456);
    fillGradient(c, Rect(1, 1, 4, 6), rgb(0, 64, 128), rgb(255, 255, 255), true);
    EXPECT_EQ(c.pixel(1, 1), rgb(0, 64, 128));
    EXPECT_EQ(c.pixel(3, 4), rgb(191, 207, 223));
    EXPECT_EQ(c.pixel(2, 5), 0x123456u);  // the last row is left as it was
    EXPECT_EQ(c.pixel(4, 1), 0x123456u);
    fillGradient(c, Rect(0, 7, 8, 8), 0, 0xffffff, true);  // one row: nothing
    EXPECT_EQ(c.pixel(0, 7), 0x123456u);
    // Three columns give s = 2, so column 6 is the even mix, 255 / 2 = 127, and column 7 stays as
    // it was.
    fillGradient(c, Rect(5, 0, 8, 2), rgb(255, 0, 0), 0, false);  // columns
    EXPECT_EQ(c.pixel(5, 1), rgb(255, 0, 0));
    EXPECT_EQ(c.pixel(6, 0), rgb(127, 0, 0));
    EXPECT_EQ(c.pixel(7, 0), 0x123456u);
}

TEST_F(ProgramDir, CellsArePaintedOnlyWhereThereIsAnEntryAndLitInTheActiveGrid) {
    put("config/protocols.xml", "<DEVICES><D id=\"1\"><PROTOCOL caption=\"P\" file=\"p.p\"/></D></DEVICES>");
    put("config/wizards.xml", "<DEVICES><D id=\"1\"><WIZARD file=\"w.wzd\" image=\"w.bmp\" caption=\"W\"/></D></DEVICES>");
    TSelector s = selector({"-v", "1"});
    ko::TRasterCanvas c(60, 60, 0x123456);
    paintProtocolCell(c, s, 1, Rect(0, 0, 60, 30));  // no protocol in row 1
    // All 60 x 60 = 3600 pixels still have the background colour.
    EXPECT_EQ(c.countColor(0x123456), 3600);
    paintProtocolCell(c, s, 0, Rect(0, 0, 60, 30));
    EXPECT_EQ(c.pixel(0, 0), clWindow);  // plain: the frame in the window colour
    EXPECT_EQ(c.pixel(1, 1), clWindow);
    EXPECT_EQ(c.pixel(3, 3), rgb(0, 64, 128));
    // No row is set here: row 0 is current from the start, so activating the grid is enough to
    // highlight it.
    s.activate(TSelector::PROTOCOLS);
    paintProtocolCell(c, s, 0, Rect(0, 0, 60, 30));
    EXPECT_EQ(c.pixel(0, 0), clWindowText);
    EXPECT_EQ(c.pixel(3, 3), rgb(0, 64, 255));
    EXPECT_NE(c.countColor(clWindowText), 0);

    TRect area, clip;
    EXPECT_EQ(paintTileCell(c, s, 1, 0, Rect(0, 30, 60, 60), 11, area, clip), -1);
    EXPECT_EQ(paintTileCell(c, s, 0, 0, Rect(0, 30, 60, 60), 11, area, clip), 0);
    // The area lies 3 pixels inside the cell at the left, top and right. Its bottom leaves room
    // for the caption: 60 - (11 + 6) = 43.
    EXPECT_EQ(area, Rect(3, 33, 57, 43));
    // The strip starts at 26, above the cell's own top at 30, so it is not limited to the cell.
    EXPECT_EQ(clip, Rect(0, 26, 60, 60));
    EXPECT_EQ(c.pixel(0, 30), clWindow);  // the wizard grid is not the active one
    EXPECT_EQ(c.pixel(3, 33), rgb(0, 144, 75));
    s.activate(TSelector::WIZARDS);
    // The font height may also arrive negative; the gradient still begins at (3, 33), now with
    // full green.
    paintTileCell(c, s, 0, 0, Rect(0, 30, 60, 60), -11, area, clip);
    EXPECT_EQ(c.pixel(0, 30), clWindowText);
    EXPECT_EQ(c.pixel(3, 33), rgb(0, 255, 75));
}

// The shipped sample configuration: what `Stepsmith -v 2000` offers.
TEST(SampleConfiguration, EveryEntryForDevice2000Works) {
    FakeUi ui;
    // Accepts each wizard with its initial values.
    ui.script = [](FakeDialog& d) { return d.pressOk(); };
    std::string out;
    TSelector s(VX_BUNDLE_DIR, &ui, [&out](const std::string& b) { out += b; });
    s.parseCommandLine({"-v", "2000"});
    ASSERT_EQ(s.protocols().size(), 2u);
    ASSERT_EQ(s.wizards().size(), 2u);
    // A picture that fails to load shows up only in this caption. No loader is set here, so the
    // default one has to read the shipped files.
    for (const TWizard& w : s.wizards()) EXPECT_NE(w.caption, "Unable to display bitmap") << w.picture;
    for (int32_t row = 0; row < 2; ++row) {
        // A new selector for each row, because a successful OK closes the one it was called on.
        TSelector p(VX_BUNDLE_DIR, &ui, [&out](const std::string& b) { out += b; });
        p.parseCommandLine({"-v", "2000"});
        out.clear();
        p.activate(TSelector::PROTOCOLS);
        p.setProtocolRow(row);
        ASSERT_TRUE(p.ok());
        // The line feed in front demands that TS starts a line and is not the first text of the
        // protocol.
        EXPECT_NE(out.find("\nTS="), std::string::npos);  // a protocol text with its time step
        EXPECT_EQ(out.back(), '\0');
    }
    // Indexed by tile column and compared byte by byte, so a change to a shipped wizard's text or
    // initial values needs the same change here.
    const char* expected[] = {
        "; Pulse train from the pulse wizard\r\ninclude default.inc\r\ninclude light.inc  ;Includes standard options, do not remove it !\r\n"
        "TS=20ms\r\nShutter=2\r\n; the sample was dark-adapted\r\n"
        "DarkAdapted=1\r\n<0ms>=>mflash\r\n<1500ms>=>super\r\n",
        "; Light steps from the light step wizard\r\ninclude default.inc\r\ninclude light.inc  ;Includes standard options, do not remove it !\r\n"
        "TS=40ms\r\nShutter=2\r\nLevel=50\r\n<0ms>=>act1\r\n"
        "<15000ms>=>mflash\r\n<30000ms>=>super\r\n",
    };
    for (int32_t col = 0; col < 2; ++col) {
        TSelector w(VX_BUNDLE_DIR, &ui, [&out](const std::string& b) { out += b; });
        w.parseCommandLine({"-v", "2000"});
        out.clear();
        w.activate(TSelector::WIZARDS);
        w.setWizardCell(col, 0);
        ASSERT_TRUE(w.ok());
        EXPECT_EQ(out, std::string(expected[col]) + '\0');
        EXPECT_EQ(w.result(), 1);
    }
}

// What the selector hands over is loaded as a new protocol and compiled with
// the program's compiler: every shipped protocol and every wizard's text
// (with the initial values and with other choices) must compile.
TEST(SampleConfiguration, EveryTextCompiles) {
    auto compiles = vxtest::compileProtocol;
    FakeUi ui;
    std::string out;
    // Serves only to count the entries; the loops make a fresh selector for each OK.
    TSelector s(VX_BUNDLE_DIR, &ui, [&out](const std::string& b) { out += b; });
    s.parseCommandLine({"-v", "2000"});
    for (int32_t row = 0; row < int32_t(s.protocols().size()); ++row) {
        TSelector p(VX_BUNDLE_DIR, &ui, [&out](const std::string& b) { out += b; });
        p.parseCommandLine({"-v", "2000"});
        out.clear();
        p.activate(TSelector::PROTOCOLS);
        p.setProtocolRow(row);
        ASSERT_TRUE(p.ok());
        // The closing zero byte is not part of the protocol and is cut off. An empty answer from
        // the compile helper means success.
        EXPECT_EQ(compiles(out.substr(0, out.size() - 1)), "") << p.protocols()[size_t(row)].file;
    }
    // Each wizard with its initial values, then with every edit at its
    // minimum and every check box cleared, then at the maxima.
    for (int pass = 0; pass < 3; ++pass) {
        ui.script = [pass](FakeDialog& d) {
            // The controls are visited in the order they were built. What a trigger sets in a
            // later control is overwritten when its turn comes.
            for (auto& c : d.controls) {
                if (pass == 0) continue;
                // The box is set directly because setChecked would already raise a click; this way
                // the triggers run once, in leave(). Limits of the edits are typed as whole
                // numbers, with any fraction cut off.
                if (c->variable.type == TWzdVariable::BOOL)
                    c->box = pass == 2;
                else
                    c->type(std::to_string(int64_t(pass == 1 ? c->variable.minimum : c->variable.maximum)));
                c->leave();
            }
            return d.pressOk();
        };
        for (int32_t col = 0; col < int32_t(s.wizards().size()); ++col) {
            TSelector w(VX_BUNDLE_DIR, &ui, [&out](const std::string& b) { out += b; });
            w.parseCommandLine({"-v", "2000"});
            out.clear();
            w.activate(TSelector::WIZARDS);
            // Turns the tile's index into its cell: index 4 is column 1, row 1.
            w.setWizardCell(col % 3, col / 3);
            // This also shows that the dialog accepts its own limits, since a refused close would
            // make ok() return false.
            ASSERT_TRUE(w.ok());
            EXPECT_EQ(compiles(out.substr(0, out.size() - 1)), "") << w.wizards()[size_t(col)].file << " pass " << pass
                                                                    << "\n" << out;
        }
    }
}
