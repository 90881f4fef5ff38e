#include "imaging/area.h"

#include <gtest/gtest.h>

#include <memory>

#include "base/factory.h"
#include "base/raster_canvas.h"
#include "test_util.h"

using namespace ko;
using vxtest::errorOf;

namespace {

TByteMatrix mask(int32_t w, int32_t h, const std::vector<uint8_t>& bytes) {
    TByteMatrix m(w, h);
    std::copy(bytes.begin(), bytes.end(), m.elements());
    return m;
}

std::vector<TAreaLine> linesOf(const TArea& a) { return a.lines(); }

TArea areaOf(const std::vector<TAreaLine>& lines, const std::string& name = "") {
    // Built through the stored form, as areas from archives are.
    ko::TMStream m;
    m << int32_t(lines.size());
    int64_t pixels = 0;
    for (const TAreaLine& l : lines) {
        m << l.first << l.last << l.row;
        pixels += int64_t(l.last) - l.first + 1;
    }
    m << TPoint{0, 0} << name << int32_t(pixels);
    m.seek(0, 0);
    TArea a;
    a.load(m);
    a.countPixels();
    a.calcCenter();
    return a;
}

}  // namespace

TEST(Area, RunsFromMaskRowsAndLabels) {
    // Row 0: 0 1 1 0 1 -> two runs; row 1: the last column set closes at w - 1.
    const TByteMatrix m = mask(5, 2, {0, 1, 1, 0, 1, /**/ 0, 0, 0, 7, 1});
    const TArea a(m);
    EXPECT_EQ(linesOf(a), (std::vector<TAreaLine>{{0, 1, 2}, {0, 4, 4}, {1, 3, 4}}));
    EXPECT_EQ(a.pixelCount(), 5);

    TIntMatrix labels(4, 2);
    const int32_t v[] = {2, 2, 3, 2, /**/ 3, 3, 3, 3};
    std::copy(std::begin(v), std::end(v), labels.elements());
    const TArea two(labels, 2);
    EXPECT_EQ(linesOf(two), (std::vector<TAreaLine>{{0, 0, 1}, {0, 3, 3}}));
    EXPECT_EQ(two.pixelCount(), 3);

    const TArea empty(mask(3, 3, std::vector<uint8_t>(9, 0)));
    EXPECT_EQ(empty.lineCount(), 0);
    EXPECT_EQ(empty.pixelCount(), 0);
    EXPECT_EQ(empty.getCenter(), Point(0, 0));
}

TEST(Area, CentreIsTheMeanOfTheRunMiddles) {
    const TArea a = areaOf({{2, 10, 20}, {4, 0, 0}});
    EXPECT_EQ(a.getCenter(), Point(7, 3));
    // Sums beyond 32 bits still give the right mean.
    const TArea wide = areaOf({{2000000000, 2000000000, 2000000001}, {2000000000, 2000000000, 2000000001}});
    EXPECT_EQ(wide.getCenter(), Point(2000000000, 2000000000));
}

TEST(Area, StoredFormMatchesFixtureAndReadsBack) {
    TArea a = areaOf({{5, 2, 3}}, "A");
    ASSERT_EQ(a.getCenter(), Point(2, 5));
    a.setTag(9);
    const std::string bytes = vxtest::fixture("area/one_line.stored");
    EXPECT_EQ(vxtest::stored(a, true), bytes);

    registerAreaClasses();
    vxtest::Reader r(bytes);
    std::unique_ptr<TBase> o(TStorable::createObject(r.stream));
    const TArea* back = checkedCast<TArea>(o.get());
    EXPECT_EQ(linesOf(*back), linesOf(a));
    EXPECT_EQ(back->getCenter(), Point(2, 5));
    EXPECT_EQ(back->getName(), "A");
    EXPECT_EQ(back->pixelCount(), 2);
    EXPECT_EQ(back->tag(), 0);
    EXPECT_TRUE(r.stream.eof());
}

TEST(Area, TruncatedOrLyingStreamsFailCleanly) {
    const std::string body = vxtest::fixture("area/one_line.stored").substr(6);
    for (size_t n = 0; n < body.size() - 4; ++n) {
        vxtest::Reader r(body.substr(0, n));
        TArea a = areaOf({{1, 1, 1}}, "old");
        EXPECT_THROW(a.load(r.stream), PersistException) << "prefix " << n;
        EXPECT_EQ(a.getName(), "old");
    }
    // A line count far beyond the bytes there, and a negative one.
    for (int32_t n : {0x7fffffff, -1}) {
        std::string lying = body;
        std::memcpy(lying.data(), &n, 4);
        vxtest::Reader r(lying);
        TArea a;
        EXPECT_THROW(a.load(r.stream), PersistException);
    }
}

// The runs must hold the stored pixel count: a member whose run spans
// columns 1..2147483647 of an area of 16 pixels, a run that ends before it
// starts, or a count that does not match the runs, is refused.
TEST(Area, RunsThatDoNotFitThePixelCountAreRefused) {
    struct Case {
        std::vector<TAreaLine> lines;
        int32_t pixels;
        const char* error;
    };
    const Case cases[] = {
        {{{0, 1, 2147483647}}, 16, "TArea::load -> runs of more than the 16 pixels the area holds"},
        {{{0, 1, 2147483647}, {0, -2147483647 - 1, 0}}, 2147483647,
         "TArea::load -> runs of more than the 2147483647 pixels the area holds"},
        {{{3, 5, 4}}, 0, "TArea::load -> run 5..4 of row 3 runs backwards"},
        {{{0, 0, 3}, {1, 0, 3}}, 9, "TArea::load -> runs of 8 pixels for an area of 9"},
        {{{0, 0, 3}}, -1, "TArea::load -> runs of more than the -1 pixels the area holds"},
    };
    for (const Case& c : cases) {
        ko::TMStream m;
        m << int32_t(c.lines.size());
        for (const TAreaLine& l : c.lines) m << l.first << l.last << l.row;
        m << TPoint{0, 0} << std::string("Area 1") << c.pixels;
        m.seek(0, 0);
        TArea a = areaOf({{1, 1, 1}}, "old");
        EXPECT_EQ(errorOf([&] { a.load(m); }), c.error);
        EXPECT_EQ(a.getName(), "old");
        EXPECT_EQ(a.pixelCount(), 1);
    }
    // runs reaching left of the image or above it still load when they
    // hold the count
    ko::TMStream m;
    m << int32_t(1) << int32_t(-3) << int32_t(2) << int32_t(-1) << TPoint{0, 0} << std::string("edge") << int32_t(6);
    m.seek(0, 0);
    TArea a;
    a.load(m);
    EXPECT_EQ(a.pixelCount(), 6);
}

TEST(Area, CopyAndAssign) {
    TArea a = areaOf({{1, 2, 4}}, "leaf");
    a.setTag(5);
    const TArea copy(a);
    EXPECT_EQ(copy.tag(), 0);
    EXPECT_EQ(copy.getName(), "leaf");
    std::unique_ptr<TBase> c(a.clone());
    EXPECT_EQ(checkedCast<TArea>(c.get())->tag(), 0);

    // A mask area gives its runs, their centre and its name.
    TMaskArea ma(3, 2);
    const uint8_t bytes[] = {0, 1, 1, 1, 0, 0};
    std::copy(std::begin(bytes), std::end(bytes), ma.elements());
    ma.setName("mask");
    TArea b = areaOf({{9, 9, 9}}, "old");
    b.setTag(3);
    b.assign(ma);
    EXPECT_EQ(linesOf(b), (std::vector<TAreaLine>{{0, 1, 2}, {1, 0, 0}}));
    EXPECT_EQ(b.getCenter(), Point(0, 0));  // (3 + 0) / 4, (0 + 2) / 4
    EXPECT_EQ(b.getName(), "mask");
    EXPECT_EQ(b.tag(), 3);
    // A plain byte matrix keeps the old name.
    b.setName("kept");
    b.assign(mask(2, 1, {1, 1}));
    EXPECT_EQ(b.getName(), "kept");
    EXPECT_EQ(b.pixelCount(), 2);
    b.assign(b);
    EXPECT_EQ(b.pixelCount(), 2);

    TFloatMatrix f(1, 1);
    EXPECT_EQ(errorOf([&] { b.assign(f); }), "TArea::assign -> ko::TFloatMatrix is not area");
}

TEST(Area, AssignToWritesOnesAndRefusesLinesBeyondTheMatrix) {
    const TArea a = areaOf({{0, 1, 2}, {2, 3, 3}});
    TByteMatrix m = mask(4, 3, std::vector<uint8_t>(12, 5));
    a.assignTo(m);
    EXPECT_EQ(std::vector<uint8_t>(m.elements(), m.elements() + 12),
              (std::vector<uint8_t>{5, 1, 1, 5, /**/ 5, 5, 5, 5, /**/ 5, 5, 5, 1}));

    const TArea low = areaOf({{0, 0, 0}, {3, 0, 0}});
    TByteMatrix m2 = mask(4, 3, std::vector<uint8_t>(12, 0));
    EXPECT_EQ(errorOf([&] { low.assignTo(m2); }), "TArea::assignTo worng size of matrix");
    EXPECT_EQ(m2.elements()[0], 1);  // written before the bad line
    EXPECT_EQ(errorOf([&] { areaOf({{0, 0, 4}}).assignTo(m2); }), "TArea::assignTo worng size of matrix");

    // Runs left of or above the image (a damaged archive) are clipped.
    TByteMatrix m3 = mask(4, 2, std::vector<uint8_t>(8, 0));
    areaOf({{-1, 0, 3}, {1, -5, 1}, {0, -3, -1}}).assignTo(m3);
    EXPECT_EQ(std::vector<uint8_t>(m3.elements(), m3.elements() + 8),
              (std::vector<uint8_t>{0, 0, 0, 0, /**/ 1, 1, 0, 0}));

    // Any other target assigns the area.
    TArea target;
    a.assignTo(target);
    EXPECT_EQ(linesOf(target), linesOf(a));
}

TEST(Area, FillLinesAlongRuns) {
    const TArea a = areaOf({{0, 1, 2}, {1, 0, 9}, {5, 0, 0}});
    TIntMatrix labels(4, 2);
    labels.fill(0);
    a.forEachLine(TFillLines(labels, 7));
    EXPECT_EQ(std::vector<int32_t>(labels.elements(), labels.elements() + 8),
              (std::vector<int32_t>{0, 7, 7, 0, /**/ 7, 7, 7, 7}));
    int32_t rows = 0;
    a.forEachLine([&](int32_t row, int32_t, int32_t) { rows += row; });
    EXPECT_EQ(rows, 6);
}

TEST(Area, OutlineInRasterCanvas) {
    // A 3 x 3 block at rows 0..2, columns 1..3 of a 6 x 4 image: its outline is the ring.
    std::vector<uint8_t> bytes(24, 0);
    for (int y = 0; y < 3; ++y)
        for (int x = 1; x < 4; ++x) bytes[size_t(y * 6 + x)] = 1;
    const TArea a(mask(6, 4, bytes));
    TRasterCanvas c(6, 4);
    a.paintOutline(c, 1.0f, 1.0f, 100);
    std::string picture;
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 6; ++x) picture += c.pixel(x, y) == clRed ? '#' : '.';
        picture += '\n';
    }
    EXPECT_EQ(picture,
              ".###..\n"
              ".#.#..\n"
              ".###..\n"
              "......\n");

    // Zoom 200 spreads the outline pixels apart.
    TRasterCanvas z(12, 8);
    a.paintOutline(z, 1.0f, 1.0f, 200);
    EXPECT_EQ(z.pixel(2, 0), clRed);
    EXPECT_EQ(z.pixel(6, 4), clRed);
    EXPECT_EQ(z.pixel(4, 2), clBlack);
    EXPECT_EQ(z.countColor(clRed), 8);
}

TEST(Area, OutlineOfRunsBeyondTheOldTablesAndOutsideTheImage) {
    // Columns past 2047 get their top and bottom, and negative or huge
    // coordinates from a damaged archive neither crash nor draw off the view.
    const TArea wide = areaOf({{1, 2100, 2102}, {3, 2101, 2101}, {-4, -10, 5}, {2, 0x7ffffff0, 0x7fffffff}});
    TRasterCanvas c(2200, 5);
    wide.paintOutline(c, 1.0f, 1.0f, 100);
    EXPECT_EQ(c.pixel(2101, 1), clRed);  // top of the middle column
    EXPECT_EQ(c.pixel(2101, 3), clRed);  // its bottom
    EXPECT_EQ(c.pixel(2101, 2), clBlack);
}

// Runs in any row order, overlapping, with holes and reaching left of the
// image: every column gets the top and bottom row of the runs that reach
// it, as a plain per-column scan finds them, plus both ends of every run.
TEST(Area, OutlineMatchesAPlainColumnScan) {
    uint32_t seed = 12345;
    auto next = [&](int32_t n) {
        seed = seed * 1103515245u + 12345u;
        return int32_t((seed >> 8) % uint32_t(n));
    };
    for (int round = 0; round < 40; ++round) {
        std::vector<TAreaLine> lines;
        const int32_t count = 1 + next(30);
        for (int32_t i = 0; i < count; ++i) {
            const int32_t first = next(70) - 10;
            lines.push_back({next(40) - 2, first, first + next(25)});
        }
        TArea a;
        a.setLines(lines);
        TRasterCanvas ours(64, 40);
        a.paintOutline(ours, 1.0f, 1.0f, 100);
        TRasterCanvas plain(64, 40);
        for (int32_t c = 0; c < 90; ++c) {
            int32_t top = -1, bottom = -1;
            for (const TAreaLine& l : lines)
                if (l.row >= 0 && l.first <= c && c <= l.last) {
                    if (top == -1 || l.row < top) top = l.row;
                    if (bottom == -1 || l.row > bottom) bottom = l.row;
                }
            if (top != -1) {
                plain.setPixel(c, top, clRed);
                plain.setPixel(c, bottom, clRed);
            }
        }
        for (const TAreaLine& l : lines)
            if (l.row >= 0) {
                plain.setPixel(l.first, l.row, clRed);
                plain.setPixel(l.last, l.row, clRed);
            }
        ASSERT_EQ(ours.pixels(), plain.pixels()) << "round " << round;
    }
}

TEST(Area, NameLabelIsAnArrowHeadAndWhiteTextOnBlue) {
    TArea a = areaOf({{20, 10, 10}}, "A");
    ASSERT_EQ(a.getCenter(), Point(10, 20));
    TRasterCanvas c(60, 60);
    c.Font.Height = 10;
    a.paintNameAt(c, 1.0f, 1.0f, 100);
    // Arrow head: column X + d holds rows Y - d .. Y + d for d = 0 .. 4.
    EXPECT_EQ(c.pixel(10, 20), clBlue);
    EXPECT_EQ(c.pixel(14, 16), clBlue);
    EXPECT_EQ(c.pixel(14, 24), clBlue);
    EXPECT_EQ(c.pixel(10, 21), clBlack);
    // Text " A " at (X + 5, Y - 5): a blue box with one white glyph.
    EXPECT_EQ(c.pixel(15, 15), clBlue);
    EXPECT_EQ(c.pixel(21, 17), clWhite);  // inside the glyph of 'A', the second cell
    EXPECT_EQ(c.pixel(29, 24), clBlue);   // last pixel of the text box
    EXPECT_EQ(c.pixel(30, 24), clBlack);

    TRasterCanvas l(60, 60);
    l.Font.Height = 10;
    a.paintLabel(l, 1.0f, 1.0f, 100, "B");
    EXPECT_EQ(l.pixel(17, 27), clWhite);  // the second text starts at (X + 5, Y + 5)
}

TEST(MaskArea, StoredFormAssignAndFactory) {
    registerMaskAreaClasses();
    const std::string bytes = vxtest::fixture("area/leaf_mask.stored");
    vxtest::Reader r(bytes);
    std::unique_ptr<TBase> o(TStorable::createObject(r.stream));
    auto* ma = checkedCast<TMaskArea>(o.get());
    EXPECT_EQ(ma->getName(), "leaf");
    EXPECT_EQ(ma->width(), 3);
    EXPECT_EQ(vxtest::stored(*ma, true), bytes);

    const TArea a(*ma);
    EXPECT_EQ(a.pixelCount(), 3);

    TMaskArea target;
    target.setName("mine");
    target.assign(mask(2, 1, {1, 0}));
    EXPECT_EQ(target.getName(), "mine");
    EXPECT_EQ(target.width(), 2);
    target.assign(*ma);
    EXPECT_EQ(target.getName(), "leaf");
    EXPECT_EQ(target.height(), 2);
    EXPECT_EQ(errorOf([&] { target.assign(a); }), "TMaskArea::assign -> ko::TArea is not area");
    std::unique_ptr<TBase> c(target.clone());
    EXPECT_EQ(checkedCast<TMaskArea>(c.get())->getName(), "leaf");
}
