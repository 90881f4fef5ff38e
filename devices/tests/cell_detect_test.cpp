/*
 * Draws small frames from text or squares and runs them through thresholding, labelling, area
 * building and tracking. CellChain holds the four detectors, and each reads the result of the one
 * before, so their order is fixed. Tracking compares a frame with the cells left by the previous
 * run, which is why some tests call run several times on one chain, while a new chain starts
 * without cells. Cell numbers are shared by the chains, so names are checked against
 * nextCellNumber and not against fixed numbers.
 */
#include "devices/other/cell_detect.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/tests/test_util.h"

namespace {

// A 16-bit frame (12 significant bits) drawn from text rows: '#' is 1000,
// '+' is 801, '=' is 800, anything else 0.
ko::TFrameData cellFrame(const std::vector<std::string>& rows) {
    // The first row sets the width, so there must be at least one row and the others must be as
    // long.
    const int32_t w = int32_t(rows[0].size()), h = int32_t(rows.size());
    ko::TFrameData f(w, h, 12, 2);
    auto* px = reinterpret_cast<uint16_t*>(f.pixels());
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            const char c = rows[size_t(y)][size_t(x)];
            // The values sit around the default level 800: '=' lies exactly on it and '+' one
            // above.
            px[y * w + x] = c == '#' ? 1000 : c == '+' ? 801 : c == '=' ? 800 : 0;
        }
    return f;
}

// x and y are the top left corner, so a square of side 3 at 9, 9 has its centre at 10, 10.
struct CellSquare {
    int32_t x, y, side;
    uint16_t value;
};

// A frame of squares on black.
ko::TFrameData squaresFrame(int32_t w, int32_t h, const std::vector<CellSquare>& squares) {
    ko::TFrameData f(w, h, 14, 2);
    auto* px = reinterpret_cast<uint16_t*>(f.pixels());
    std::fill(px, px + f.pixelCount(), uint16_t(0));
    // The squares must lie within the frame, as nothing is clipped here. Where two overlap, the
    // later one wins.
    for (const CellSquare& s : squares)
        for (int32_t y = s.y; y < s.y + s.side; ++y)
            for (int32_t x = s.x; x < s.x + s.side; ++x) px[y * w + x] = s.value;
    return f;
}

// The four detectors run in their order on one frame.
struct CellChain {
    ko::TLevelDetect level;
    ko::TSolidDetect solid;
    ko::TAreaDetect areas;
    ko::TCompareDetect tracked;
    // The least pixel count and the least mean for group 1; both limits are inclusive.
    ko::TSortRule rule{200, 1000};

    // Lets a single pixel count as a piece. A test that needs a larger minimum sets it afterwards.
    CellChain() { solid.setMinSize(1); }
    // The counted pointer keeps the returned list alive after a later run has replaced it in the
    // detector. Without the rule the tracker gets a null pointer and leaves the cells ungrouped.
    ko::iptr<ko::TAreaList> run(const ko::TFrameData& frame, bool withRule = true) {
        level.detect(frame);
        solid.detect(level);
        areas.detect(solid, frame);
        tracked.compare(areas, withRule ? &rule : nullptr);
        return tracked.getAreas();
    }
    std::string labels() const {
        std::string text;
        for (int32_t y = 0; y < solid.labels.height(); ++y) {
            // One digit per pixel, which is readable only for labels up to 9.
            for (int32_t x = 0; x < solid.labels.width(); ++x) text += char('0' + *solid.labels.at(x, y));
            text += '\n';
        }
        return text;
    }
};

std::vector<std::string> namesOf(const ko::TAreaList& list) {
    std::vector<std::string> names;
    for (const auto& cell : list) names.push_back(cell->getName());
    return names;
}

TEST(CellDetect, LevelMaskIsStrictlyAboveTheLevel) {
    ko::TLevelDetect level;
    EXPECT_EQ(level.level, 800);
    level.setPercent(50);
    EXPECT_EQ(level.level, 0) << "no frame yet: full scale 0";
    level.detect(cellFrame({"=+#."}));
    // The full scale follows the 12 significant bits, 2^12 - 1 = 4095, and not the 16 bits in
    // which a pixel is stored.
    EXPECT_EQ(level.fullScale, 4095);
    // setPercent has left the level at 0, so it is put back for the comparison: 800 stays out, 801
    // and 1000 are in.
    level.level = 800;
    level.detect(cellFrame({"=+#."}));
    // The length is given because the mask holds zero bytes, at which a plain C string would end.
    EXPECT_EQ(std::string(level.mask.elements(), level.mask.elements() + 4), std::string("\0\1\1\0", 4));
    level.setPercent(25.0f);
    EXPECT_EQ(level.level, 1023);  // 4095 x 0.25, truncated
}

// Labelling cases: the labels drawn as digits, at a minimum size.
TEST(CellDetect, LabelsFourConnectedPiecesOfAtLeastTheMinimumSize) {
    // Dropped pieces use up no number. With a minimum of 3, the pieces of 4 and 3 pixels both
    // stay, while a piece of 2 becomes 0. The arms of the U meet only in its last row, so labels
    // begun separately must be joined there.
    const struct {
        const char* what;
        std::vector<std::string> frame;
        int32_t minSize;
        const char* labels;
        int32_t count;
    } cases[] = {
        {"corner touch: two pieces", {"#..", ".#.", "..."}, 1, "100\n020\n000\n", 2},
        {"U shape: one piece", {"#.#", "#.#", "###"}, 1, "101\n101\n111\n", 1},
        {"exactly the minimum survives", {"##.#", "##.#", "...#"}, 3, "1102\n1102\n0002\n", 2},
        {"one pixel less is dropped", {"##.#", "#..#", "...."}, 3, "1100\n1000\n0000\n", 1},
        {"numbered by first pixel, row-major", {"...#", "#..#", "#..."}, 1, "0001\n2001\n2000\n", 2},
        {"nothing survives", {"#...", "...#"}, 2, "0000\n0000\n", 0},
        {"empty frame", {"...", "..."}, 1, "000\n000\n", 0},
        {"run ends beside a seed of the row below", {"###.#", "#.###", "#...#"}, 1, "11101\n10111\n10001\n", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CellChain chain;
        chain.solid.setMinSize(c.minSize);
        chain.run(cellFrame(c.frame));
        EXPECT_EQ(chain.labels(), c.labels);
        EXPECT_EQ(chain.solid.count, c.count);
        // Each label that survives becomes exactly one area.
        EXPECT_EQ(chain.areas.getAreas()->count(), c.count);
    }
}

TEST(CellDetect, LabelsAreFullWidthIntegers) {
    // 300 x 300 single pixels: more pieces than 16 bits can number
    const int32_t side = 600;
    std::vector<CellSquare> dots;
    // Steps of 2 leave a black pixel between neighbouring dots, so none of them join.
    for (int32_t y = 0; y < side; y += 2)
        for (int32_t x = 0; x < side; x += 2) dots.push_back({x, y, 1, 1000});
    ko::TFrameData frame = squaresFrame(side, side, dots);
    ko::TLevelDetect level;
    ko::TSolidDetect solid;
    solid.setMinSize(1);
    level.detect(frame);
    solid.detect(level);
    EXPECT_EQ(solid.count, 90000);
    EXPECT_EQ(*solid.labels.at(0, 0), 1);
    EXPECT_EQ(*solid.labels.at(side - 2, side - 2), 90000);
    // Column 198 is dot 99 of its row and row 466 is dot row 233, so the label is 233 x 300 + 99 +
    // 1 = 70000, beyond the 65535 of a 16-bit label.
    EXPECT_EQ(*solid.labels.at(198, 466), 70000);
}

TEST(CellDetect, OtherPixelSizesAreRefusedAndTheListsStay) {
    CellChain chain;
    chain.run(squaresFrame(40, 40, {{5, 5, 4, 1000}}));
    const ko::iptr<ko::TAreaList> before = chain.tracked.getAreas();
    ko::TFrameData bytes(40, 40, 8, 1);
    const std::string error = vxtest::errorOf([&] { chain.run(bytes); });
    EXPECT_NE(error.find("bytes per pixel"), std::string::npos) << error;
    // The very same list object is still there, so the error came before the tracker put a new one
    // in its place.
    EXPECT_EQ(chain.tracked.getAreas().get(), before.get());
    EXPECT_EQ(chain.areas.getAreas()->count(), 1);
}

TEST(CellDetect, AreasCarryTheirMeanAndCentre) {
    ko::TFrameData frame = squaresFrame(30, 20, {{2, 3, 4, 1000}, {20, 10, 3, 2000}});
    auto* px = reinterpret_cast<uint16_t*>(frame.pixels());
    // Row 3, column 2 is the square's first pixel. The mean is (15 x 1000 + 1100) / 16.
    px[3 * 30 + 2] = 1100;  // one brighter pixel: the mean 1006.25
    CellChain chain;
    chain.run(frame);
    const ko::iptr<ko::TAreaList> areas = chain.areas.getAreas();
    ASSERT_EQ(areas->count(), 2);
    // Areas carry the plain name; the number is added by the tracker, as in "Cell:7".
    EXPECT_EQ(areas->get(0)->getName(), "Cell");
    EXPECT_EQ(areas->get(0)->pixelCount(), 16);
    EXPECT_FLOAT_EQ(areas->get(0)->mean, 1006.25f);
    // Columns 2 to 5 have their middle at 3.5 and rows 3 to 6 at 4.5; both are truncated.
    EXPECT_EQ(areas->get(0)->getCenter(), (TPoint{3, 4}));
    EXPECT_EQ(areas->get(1)->getCenter(), (TPoint{21, 11}));
    // the same runs as an area made from the labels
    ko::TArea same(chain.solid.labels, 2);
    // Labels start at 1 and list positions at 0, so label 2 is the area at position 1.
    EXPECT_EQ(areas->get(1)->lines(), same.lines());
}

// Tracking cases: one 3 x 3 cell, then its next position.
TEST(CellDetect, TracksACellWithinTwentyPixels) {
    // Distances run between centres, which lie one pixel inside the corners given. The diagonal
    // step is 12 across and 16 down, exactly 20. A cell that continues moves to the mean of old
    // and new centre, 10 and 30 giving 20, while a new cell stands where it was found.
    const struct {
        const char* what;
        int32_t fromX, fromY, toX, toY;
        bool continues;
        TPoint centre;  // after the second frame
    } cases[] = {
        {"20 pixels away continues", 9, 9, 29, 9, true, {20, 10}},
        {"21 pixels away is a new cell", 9, 9, 30, 9, false, {31, 10}},
        {"diagonal within 20", 9, 9, 21, 25, true, {16, 18}},
        {"smoothing truncates: 10 and 13 give 11", 9, 9, 12, 9, true, {11, 10}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CellChain chain;
        const ko::iptr<ko::TAreaList> first = chain.run(squaresFrame(80, 60, {{c.fromX, c.fromY, 3, 1000}}));
        ASSERT_EQ(first->count(), 1);
        const std::string name = first->get(0)->getName();
        // The number the next new cell will get, so the cell just made has the one before it.
        const int32_t next = ko::TCompareDetect::nextCellNumber();
        EXPECT_EQ(name, "Cell:" + std::to_string(next - 1));
        const ko::iptr<ko::TAreaList> second = chain.run(squaresFrame(80, 60, {{c.toX, c.toY, 3, 1000}}));
        ASSERT_EQ(second->count(), 1);
        EXPECT_EQ(second->get(0)->getName(), c.continues ? name : "Cell:" + std::to_string(next));
        EXPECT_EQ(second->get(0)->getCenter(), c.centre);
        // the list read before is another list, unchanged
        EXPECT_NE(first.get(), second.get());
        EXPECT_EQ(first->get(0)->getCenter(), (TPoint{c.fromX + 1, c.fromY + 1}));
    }
}

TEST(CellDetect, TrackedCellsSmoothTheirMeanAndKeepNameFlagAndGroup) {
    CellChain chain;
    // The cells have 9 pixels and a mean of 1000, well above both limits, so only their column
    // decides the group.
    chain.rule = ko::TSortRule(4, 500);
    ko::iptr<ko::TAreaList> cells = chain.run(squaresFrame(300, 60, {{150, 10, 3, 1000}, {10, 30, 3, 1000}}));
    ASSERT_EQ(cells->count(), 2);
    EXPECT_EQ(cells->get(0)->group, 1);
    EXPECT_EQ(cells->get(1)->group, 0) << "left of column 100";
    // Sets the flag through the detector, on the cells it tracks; the next run must carry it over
    // into its new list.
    chain.tracked.withCells([](ko::TAreaList& list) { list[0]->flag = true; });
    const std::vector<std::string> names = namesOf(*cells);
    // Both squares move by two pixels, near enough to be followed, and only the first changes its
    // brightness.
    cells = chain.run(squaresFrame(300, 60, {{152, 10, 3, 2000}, {12, 30, 3, 1000}}));
    ASSERT_EQ(cells->count(), 2);
    EXPECT_EQ(namesOf(*cells), names);
    EXPECT_FLOAT_EQ(cells->get(0)->mean, 1100.0f);  // 1000 x 0.9 + 2000 x 0.1
    EXPECT_TRUE(cells->get(0)->flag) << "the sorter's flag is carried";
    EXPECT_FALSE(cells->get(1)->flag);
    EXPECT_EQ(cells->get(0)->group, 1);
    // a clone starts unflagged and unsorted
    ko::iptr<ko::TAreaList> copy(ko::checkedCast<ko::TAreaList>(cells->clone()));
    EXPECT_FALSE(copy->get(0)->flag);
    EXPECT_EQ(copy->get(0)->group, 0);
    // Name and smoothed mean do go along with the clone.
    EXPECT_EQ(copy->get(0)->getName(), names[0]);
    EXPECT_FLOAT_EQ(copy->get(0)->mean, 1100.0f);
}

TEST(CellDetect, GroupIsSetOnceFromColumnHundredOn) {
    CellChain chain;
    chain.rule = ko::TSortRule(9, 500);
    // a 3 x 3 cell whose centre walks from column 98 to 100 and 102
    ko::iptr<ko::TAreaList> cells = chain.run(squaresFrame(200, 30, {{97, 5, 3, 1000}}));
    EXPECT_EQ(cells->get(0)->group, 0);
    cells = chain.run(squaresFrame(200, 30, {{99, 5, 3, 1000}}));
    // The square's own centre is at 100, but smoothing gives (98 + 100) / 2 = 99. The group goes
    // by the smoothed column, so the cell is still left of 100.
    EXPECT_EQ(cells->get(0)->getCenter().x, 99);
    EXPECT_EQ(cells->get(0)->group, 0);
    cells = chain.run(squaresFrame(200, 30, {{101, 5, 3, 1000}}));
    // (99 + 102) / 2 = 100.5 is truncated to 100, the first column that counts.
    EXPECT_EQ(cells->get(0)->getCenter().x, 100);
    EXPECT_EQ(cells->get(0)->group, 1);
    // smaller and darker later: the group stays
    chain.rule = ko::TSortRule(100, 5000);
    // With 4 pixels and a mean below 5000 this cell would now be group 2 if it were sorted again.
    cells = chain.run(squaresFrame(200, 30, {{103, 5, 2, 900}}));
    EXPECT_EQ(cells->get(0)->group, 1);
    // without a rule nothing is sorted
    CellChain plain;
    cells = plain.run(squaresFrame(200, 30, {{150, 5, 3, 1000}}), false);
    EXPECT_EQ(cells->get(0)->group, 0);
}

TEST(CellDetect, ClassifiesBySizeAndMean) {
    // Left of column 100 a cell stays 0 however large and bright it is. From there on, 200 pixels
    // with a mean of 1000 just reach group 1, and missing either limit gives group 2.
    const struct {
        int32_t column, size;
        float mean;
        int32_t group;
    } cases[] = {{99, 500, 5000, 0}, {100, 200, 1000, 1}, {100, 199, 1000, 2}, {300, 200, 999.5f, 2}};
    const ko::TSortRule rule(200, 1000);
    for (const auto& c : cases) {
        ko::TAreaInfo cell;
        // One run in row 0 with exactly size pixels: column 100 and size 200 give the columns 0 to
        // 199.
        std::vector<ko::TAreaLine> lines{{0, c.column - c.size / 2, c.column - c.size / 2 + c.size - 1}};
        cell.setLines(lines);
        cell.setCenter({c.column, 0});
        cell.mean = c.mean;
        EXPECT_EQ(ko::classifyCell(rule, cell), c.group) << c.column << " " << c.size << " " << c.mean;
    }
}

TEST(CellDetect, AnEmptyFrameDropsEveryCellAndNumberingGoesOn) {
    CellChain chain;
    chain.run(squaresFrame(100, 50, {{5, 5, 3, 1000}, {50, 20, 3, 1000}}));
    const int32_t next = ko::TCompareDetect::nextCellNumber();
    EXPECT_EQ(chain.run(squaresFrame(100, 50, {}))->count(), 0);
    EXPECT_EQ(chain.areas.getAreas()->count(), 0);
    // The cell is back in its old place but gets a new number: one frame without it ends the
    // tracking, and its old number is not used again.
    const ko::iptr<ko::TAreaList> cells = chain.run(squaresFrame(100, 50, {{5, 5, 3, 1000}}));
    EXPECT_EQ(namesOf(*cells), (std::vector<std::string>{"Cell:" + std::to_string(next)}));
}

TEST(CellDetect, TwoCellsMayFollowOneAreaAndTheFirstMatchWins) {
    CellChain chain;
    // two cells 8 pixels apart, then one piece between them and one further on
    chain.run(squaresFrame(120, 40, {{10, 10, 3, 1000}, {18, 10, 3, 1000}}));
    // The old centres are at columns 11 and 19, the new ones at 15 and 31, and all lie within 20
    // pixels of each other. Both cells take the first area in the list, giving (11 + 15) / 2 = 13
    // and (19 + 15) / 2 = 17. The area at 31 was taken by neither, so it is added at the end as a
    // new cell.
    const ko::iptr<ko::TAreaList> cells = chain.run(squaresFrame(120, 40, {{14, 10, 3, 1000}, {30, 10, 3, 1000}}));
    ASSERT_EQ(cells->count(), 3) << "the piece further on is a new cell";
    EXPECT_EQ(cells->get(0)->getCenter(), (TPoint{13, 11}));
    EXPECT_EQ(cells->get(1)->getCenter(), (TPoint{17, 11}));
    EXPECT_EQ(cells->get(2)->getCenter(), (TPoint{31, 11}));
}

}  // namespace
