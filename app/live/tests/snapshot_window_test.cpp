/*
 * Checks how a snapshot window renders, composes, saves and exports frames of two-byte pixels. The
 * test palettes write palette number and step into the colour, so a rendered pixel can be decoded
 * back to the step that drew it. The rendering and file tests build a Window, which joins a view,
 * a palette bar and scripted dialog answers to one TSnapshotWindow, then show a frame and read the
 * view's bitmap, the composed picture or the written files. Palette and range are set before the
 * first frame, because rendering depends on both.
 */
#include "app/live/snapshot_window.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "base/exception.h"
#include "base/tests/python_util.h"
#include "base/tests/test_util.h"

using verdilux::TFrPalette;
using verdilux::TFrView;
using verdilux::TSnapshotWindow;

namespace snapshot_test {

// Palette i: entry k is the colour 0x00RRGGBB = i << 20 | k, so a pixel's
// colour tells which palette and which step drew it.
std::unique_ptr<ko::TPaletteList> paletteList(int n) {
    auto list = std::make_unique<ko::TPaletteList>();
    for (int i = 0; i < n; ++i) {
        auto* p = new ko::TPalette;
        p->setName("p" + std::to_string(i));
        p->setCount(4096);
        // The top nibble of red holds i + 1, so step 0 of palette 0 is 0x100000 and differs from
        // black. Step 42 of palette 2 becomes 0x30002A. The nibble has room for 15 palettes.
        for (int32_t k = 0; k < 4096; ++k) p->setColor(k, (uint32_t(i + 1) << 20) | uint32_t(k));
        list->append(p);
    }
    return list;
}

void writeFile(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// The step of palette `palette` that coloured a pixel.
int32_t stepOf(const ko::RGB_PIXEL& p) { return int32_t(uint32_t(p.red & 0x0F) << 16 | uint32_t(p.green) << 8 | p.blue); }
int32_t paletteOf(const ko::RGB_PIXEL& p) { return (p.red >> 4) - 1; }

// Fills the frame row by row and repeats the values when they run out: {0, 1000, 4095} puts 1000
// at pixels 1, 4, 7 and so on. The list must not be empty, since its size is the divisor.
ko::TFrameData frame(int32_t w, int32_t h, int32_t bits, std::vector<uint16_t> values) {
    ko::TFrameData f(w, h, bits, 2);
    auto* p = reinterpret_cast<uint16_t*>(f.pixels());
    for (int64_t i = 0; i < f.pixelCount(); ++i) p[i] = values[size_t(i) % values.size()];
    return f;
}

// Plays the person at the dialogs: an empty path means Cancel, and the questions are kept so a
// test can check their number and wording.
struct Ask : verdilux::TSnapshotAsk {
    std::string picture, raw;
    std::vector<bool> answers;  // to the questions, in turn; yes when they run out
    std::vector<std::string> questions;
    bool choosePictureFile(std::string& path) override {
        path = picture;
        return !picture.empty();
    }
    bool chooseRawFile(std::string& path) override {
        path = raw;
        return !raw.empty();
    }
    bool askYesNo(const std::string& text) override {
        questions.push_back(text);
        // The question was stored just before, so the first one finds size 1 and takes answers[0].
        // Earlier questions count too: a test that sets new answers later has to clear the list
        // first.
        const bool a = questions.size() <= answers.size() ? answers[questions.size() - 1] : true;
        return a;
    }
};

// A window over its own view, bar and palettes, palette 0 selected and the
// range 0 .. 4095, as the live page sets it up.
struct Window {
    Window() : list(paletteList(3)), bar(list.get()), window(view, bar, ask) {
        window.setPalette(0);
        ko::CAMERA_RESOLUTION r;
        window.setFrame(r);
        // 4096 values over 4096 steps make a pixel's value its own step.
        window.setRange(0, 4095);
        window.updatePalette();
    }
    // Declaration order matters: the list is built before the bar, and view, bar and ask before
    // the window that uses them; destruction runs the other way.
    std::unique_ptr<ko::TPaletteList> list;
    TFrView view;
    TFrPalette bar;
    Ask ask;
    TSnapshotWindow window;
};

}  // namespace snapshot_test

using snapshot_test::Window;

TEST(SnapshotWindow, RendersTheFullScaleOrTheFramesOwnRange) {
    Window w;
    w.window.showFrame(snapshot_test::frame(4, 1, 12, {0, 4095, 2048, 5000}), false, false);
    // A reference, not a copy: the same bitmap is read again below after the second frame is
    // shown.
    const verdilux::TBitmap24& b = w.view.bitmap();
    ASSERT_EQ(b.width, 4);
    EXPECT_EQ(snapshot_test::stepOf(b.at(0, 0)), 0);
    EXPECT_EQ(snapshot_test::stepOf(b.at(1, 0)), 4095);
    EXPECT_EQ(snapshot_test::stepOf(b.at(2, 0)), 2048);
    EXPECT_EQ(snapshot_test::stepOf(b.at(3, 0)), 4095) << "above the range: the top colour";
    EXPECT_EQ(snapshot_test::paletteOf(b.at(0, 0)), 0);

    // Its own range: 100 .. 300 spread over the steps.
    w.window.showFrame(snapshot_test::frame(3, 1, 12, {100, 300, 200}), false, true);
    EXPECT_TRUE(w.window.autoRange());
    EXPECT_EQ(snapshot_test::stepOf(b.at(0, 0)), 0);
    EXPECT_EQ(snapshot_test::stepOf(b.at(1, 0)), 4095);
    // (200 - 100) * 4095 / 200 = 2047.5, cut to 2047.
    EXPECT_EQ(snapshot_test::stepOf(b.at(2, 0)), 2047);
}

TEST(SnapshotWindow, StretchSpreadsThePixelsOverTheirBits) {
    Window w;
    w.window.showFrame(snapshot_test::frame(3, 1, 12, {100, 300, 200}), true, false);
    // Stretching rewrites the pixel values of the window's own frame, not just the colours: 100 ..
    // 300 is spread over 0 .. 4095, the largest 12-bit value.
    const auto* p = reinterpret_cast<const uint16_t*>(w.window.frame().pixels());
    EXPECT_EQ(p[0], 0);
    EXPECT_EQ(p[1], 4095);
    EXPECT_EQ(p[2], 2047);
    // A flat frame becomes 0 and shows the palette's first colour.
    w.window.showFrame(snapshot_test::frame(2, 2, 12, {777}), true, false);
    p = reinterpret_cast<const uint16_t*>(w.window.frame().pixels());
    for (int i = 0; i < 4; ++i) EXPECT_EQ(p[i], 0);
    EXPECT_EQ(snapshot_test::stepOf(w.view.bitmap().at(1, 1)), 0);
    // The caller's frame stays as it was.
    const ko::TFrameData original = snapshot_test::frame(2, 1, 12, {10, 20});
    w.window.showFrame(original, true, false);
    EXPECT_EQ(reinterpret_cast<const uint16_t*>(original.pixels())[0], 10);
}

TEST(SnapshotWindow, OtherPixelSizesAndMissingPalettes) {
    Window w;
    w.window.showFrame(snapshot_test::frame(2, 1, 12, {5, 6}), false, false);
    // A copy, so that a redraw of the view would show up as a difference.
    const verdilux::TBitmap24 before = w.view.bitmap();
    ko::TFrameData bytes(3, 1, 8, 1);
    w.window.showFrame(bytes, false, false);
    EXPECT_EQ(w.view.bitmap().pixels, before.pixels) << "only 2-byte frames are rendered";
    try {
        // The frame's own range needs its minimum and maximum, and that search throws for one-byte
        // pixels, so here the caller gets an error instead of an unchanged view.
        w.window.showFrame(bytes, false, true);
        ADD_FAILURE() << "no error";
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "TFrameData::getMinMax unsuported data format");
    }
    // Without a selected palette nothing is drawn.
    auto empty = std::make_unique<ko::TPaletteList>();
    TFrView view;
    TFrPalette bar(empty.get());
    snapshot_test::Ask ask;
    TSnapshotWindow window(view, bar, ask);
    window.showFrame(snapshot_test::frame(2, 1, 12, {5, 6}), false, false);
    EXPECT_TRUE(view.isEmpty());
}

TEST(SnapshotWindow, PaletteChangeRerendersOnlyThisWindow) {
    Window w;
    TFrPalette live(w.list.get());  // the live page's bar over the same list
    live.fillMenu();
    live.setPaletteIndex(1);
    int liveRenders = 0;
    live.onChange = [&liveRenders](const verdilux::TFrSender&) { ++liveRenders; };
    w.window.showFrame(snapshot_test::frame(1, 1, 12, {42}), false, false);
    EXPECT_EQ(snapshot_test::paletteOf(w.view.bitmap().at(0, 0)), 0);
    const int64_t repaints = w.view.repaints;
    // No new frame is shown here: the window redraws the one it kept, so value 42 stays at step 42
    // while the palette goes from 0 to 2.
    w.bar.menuItemClick(2);
    EXPECT_EQ(snapshot_test::paletteOf(w.view.bitmap().at(0, 0)), 2);
    EXPECT_EQ(snapshot_test::stepOf(w.view.bitmap().at(0, 0)), 42);
    EXPECT_GT(w.view.repaints, repaints);
    EXPECT_EQ(liveRenders, 0);
    EXPECT_EQ(live.selected(), 1);
}

// The camera's ratios, or an archive's, may hold any number and the zoom
// has no top: a picture no BMP file holds is refused with the reason before
// anything is made; one that shrinks to nothing is no picture.
TEST(SnapshotWindow, APictureNoBmpHoldsIsRefused) {
    // Width is 512 * ratio * zoom / 100 plus 100 columns for the scale; height has no such
    // addition. Zoom 10000 gives 51300 x 51200, at three bytes a pixel 7,879,680,000 bytes, more
    // than the 32-bit size in a BMP header can hold. The 1e-9 ratio leaves 0 columns, and an empty
    // picture gets no scale either.
    const struct {
        float xRatio, yRatio;
        int32_t zoom;
        const char* refused;  // null: a picture of `width` columns
        int32_t width;
    } cases[] = {
        {2147483648.0f, 1.0f, 100, "An image of 1099511627876 x 512 pixels does not fit a BMP file", 0},
        {1e30f, 1e30f, 100,
         "An image of 512000007704302704576864693780480 x 512000007704302704576864693780480 pixels does not fit a "
         "BMP file",
         0},
        {1.0f, 1.0f, INT32_MAX, "An image of 10995116372 x 10995116272 pixels does not fit a BMP file", 0},
        {1.0f, 1.0f, 10000, "An image of 51300 x 51200 pixels does not fit a BMP file", 0},
        {1.0f, 1.0f, 100, nullptr, 612},
        {1e-9f, 1.0f, 100, nullptr, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.xRatio);
        Window w;
        ko::CAMERA_RESOLUTION r;
        r.width = r.height = 512;
        r.xRatio = c.xRatio;
        r.yRatio = c.yRatio;
        w.window.setFrame(r);
        w.view.setZoom(c.zoom);
        w.window.showFrame(snapshot_test::frame(512, 512, 12, {0, 1000, 4095}), false, false);
        verdilux::TBitmap24 picture;
        if (c.refused) {
            try {
                w.window.composePicture(picture);
                ADD_FAILURE() << "no refusal";
            } catch (const Exception& e) {
                EXPECT_EQ(e.Message, c.refused);
            }
            EXPECT_EQ(picture.width, 0);
        } else {
            w.window.composePicture(picture);
            EXPECT_EQ(picture.width, c.width);
        }
    }
}

TEST(SnapshotWindow, SaveWritesWhatIsSeenWithScaleAndAxis) {
    vxtest::TempDir dir;
    Window w;
    w.view.setZoom(200);
    w.window.showFrame(snapshot_test::frame(512, 512, 12, {0, 1000, 4095}), false, false);
    verdilux::TBitmap24 picture;
    w.window.composePicture(picture);
    ASSERT_EQ(picture.width, 1124);
    ASSERT_EQ(picture.height, 1024);
    EXPECT_EQ(picture.at(0, 0), w.view.bitmap().at(0, 0));
    EXPECT_EQ(picture.at(3, 0), w.view.bitmap().at(1, 0)) << "each pixel twice";
    EXPECT_EQ(picture.at(1023, 1023), w.view.bitmap().at(511, 511));
    // The colour bar: the top colour at its top row, the first near its bottom.
    EXPECT_EQ(snapshot_test::stepOf(picture.at(1024 + 25, 10)), 4095);
    // The bar fills rows 10 .. 1013, 1004 rows for 4096 steps, so a row covers about four steps
    // and the last one need not be exactly step 0.
    EXPECT_LT(snapshot_test::stepOf(picture.at(1024 + 25, 1024 - 11)), 10);
    EXPECT_EQ(picture.at(1024 + 25, 5), ko::RGB_PIXEL(255, 255, 255)) << "white above the bar";
    int ticks = 0;
    for (int32_t y = 10; y < 1014; ++y) ticks += picture.at(1074 + 2, y) == ko::RGB_PIXEL(0, 0, 0);
    EXPECT_GT(ticks, 10) << "the axis' ticks";

    w.ask.picture = dir / "snap.bmp";
    EXPECT_TRUE(w.window.save());
    // Pillow reads the file independently of the code that wrote it. At zoom 200 the pixels (0, 0)
    // and (1, 1) come from one source pixel, so they must be equal.
    EXPECT_EQ(vxtest::runPython("import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1])\n"
                                "print(im.format, im.size[0], im.size[1], im.getpixel((1, 1)) == im.getpixel((0, 0)))",
                                {w.ask.picture}),
              "BMP 1124 1024 True\n");
    EXPECT_TRUE(w.ask.questions.empty());

    // Replacing it asks; No keeps the file, Cancel writes nothing.
    const std::string before = vxtest::readFile(w.ask.picture);
    // Another zoom makes another picture, so an overwrite despite the No would change the file's
    // bytes.
    w.view.setZoom(100);
    w.ask.answers = {false};
    EXPECT_FALSE(w.window.save());
    ASSERT_EQ(w.ask.questions.size(), 1u);
    EXPECT_NE(w.ask.questions[0].find("snap.bmp \nalready exists."), std::string::npos);
    EXPECT_EQ(vxtest::readFile(w.ask.picture), before);
    w.ask.picture.clear();
    EXPECT_FALSE(w.window.save());
}

TEST(SnapshotWindow, ExportWritesTheFrameAndItsValueTable) {
    vxtest::TempDir dir;
    Window w;
    w.window.showFrame(snapshot_test::frame(3, 2, 12, {1, 2, 3, 4095, 0, 7}), false, false);
    w.ask.raw = dir / "shot.vximg";
    ASSERT_TRUE(w.window.exportRaw());
    // The frame file is four little-endian 32-bit integers, then the pixels: 16 + 6 * 2 = 28
    // bytes. The table ends with CR LF, so splitting leaves an empty last piece, dropped before
    // the 4096 lines, one for each 12-bit value, are counted.
    const char* check = R"(
import struct, sys
raw = open(sys.argv[1], 'rb').read()
w, h, bits, bpp = struct.unpack('<4i', raw[:16])
px = struct.unpack('<%dH' % (w * h), raw[16:])
lines = open(sys.argv[2], 'rb').read().split(b'\r\n')
assert lines[-1] == b''
lines = lines[:-1]
first = lines[0].split(b'\t')
last = lines[-1].split(b'\t')
print(w, h, bits, bpp, len(raw), list(px), len(lines), int(first[0]), float(first[1]), int(last[0]), float(last[1]), lines[1].decode())
)";
    EXPECT_EQ(vxtest::runPython(check, {w.ask.raw, dir / "shot.txt"}),
              "3 2 12 2 28 [1, 2, 3, 4095, 0, 7] 4096 0 0.0 4095 4095.0 1\t1.000000\n");
    EXPECT_TRUE(w.ask.questions.empty());
}

TEST(SnapshotWindow, ExportAsksBeforeReplacingEitherFile) {
    vxtest::TempDir dir;
    Window w;
    w.window.showFrame(snapshot_test::frame(1, 1, 12, {9}), false, false);
    w.ask.raw = dir / "a.vximg";
    snapshot_test::writeFile(dir / "a.txt", "keep me");
    w.ask.answers = {false};
    EXPECT_FALSE(w.window.exportRaw());
    ASSERT_EQ(w.ask.questions.size(), 1u);
    EXPECT_EQ(w.ask.questions[0], dir / "a.txt" + " \nalready exists.\nDo you want to replace it?");
    EXPECT_FALSE(std::filesystem::exists(dir / "a.vximg")) << "a refusal writes neither file";
    EXPECT_EQ(vxtest::readFile(dir / "a.txt"), "keep me");

    snapshot_test::writeFile(dir / "a.vximg", "old frame");
    // Answers are matched by the number of questions so far, so the earlier question has to go.
    w.ask.questions.clear();
    w.ask.answers = {true, true};
    EXPECT_TRUE(w.window.exportRaw());
    EXPECT_EQ(w.ask.questions.size(), 2u);
    EXPECT_EQ(std::filesystem::file_size(dir / "a.vximg"), 18u);
    EXPECT_EQ(vxtest::readFile(dir / "a.txt").substr(0, 12), "0\t0.000000\r\n");

    // A frame file named like its table would be overwritten by it.
    w.ask.raw = dir / "b.txt";
    // tablePath maps b.txt to itself, so frame and table would share a path; the export throws
    // before it creates the file.
    EXPECT_THROW(w.window.exportRaw(), Exception);
    EXPECT_FALSE(std::filesystem::exists(dir / "b.txt"));
    w.ask.raw.clear();
    EXPECT_FALSE(w.window.exportRaw());
}

TEST(SnapshotWindow, TablePathsAndTables) {
    struct Case {
        const char* frame;
        const char* table;
    };
    // Only an extension in the last path part is replaced, and only from its last dot: the dot in
    // /d.x stays, and a.b.vximg becomes a.b.txt.
    for (const Case& c : {Case{"/d/shot.vximg", "/d/shot.txt"}, Case{"/d/shot", "/d/shot.txt"},
                          Case{"/d.x/shot", "/d.x/shot.txt"}, Case{"/d/a.b.vximg", "/d/a.b.txt"},
                          Case{"shot.vximg", "shot.txt"}})
        EXPECT_EQ(TSnapshotWindow::tablePath(c.frame), c.table) << c.frame;
    // 2^bits lines run evenly from the minimum to the maximum. Zero bits give one line with the
    // minimum, where the divisor 2^0 - 1 would be 0; two bits over 20 .. 26 step by 6 / 3 = 2.
    EXPECT_EQ(TSnapshotWindow::valueTable(0, 5, 9), "0\t0.000000\r\n");
    EXPECT_EQ(TSnapshotWindow::valueTable(1, -1, 1), "0\t-1.000000\r\n1\t1.000000\r\n");
    EXPECT_EQ(TSnapshotWindow::valueTable(2, 20, 26), "0\t20.000000\r\n1\t22.000000\r\n2\t24.000000\r\n3\t26.000000\r\n");
    EXPECT_THROW(TSnapshotWindow::valueTable(32, 0, 1), Exception);
    EXPECT_THROW(TSnapshotWindow::valueTable(-1, 0, 1), Exception);
}
