/*
 * Checks the frames-visible file, the texts and thumbnails of the results, and the result readers
 * against one small experiment of four pictures and two areas. The fixture fills it anew for each
 * test, and most expected values follow from the numbers set there. The reader tests build a
 * TAnalyseResults on the same document and ask it directly, while work runs, or from a second
 * thread through the service's closures. In that last case the main thread has to keep serving
 * requests until the reader is done.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <fstream>
#include <string>
#include <thread>

#include "app/analysis/analyse_results.h"
#include "app/analysis/numeric_cells.h"
#include "app/analysis/tests/analysis_fixture.h"
#include "app/analysis/visible_file.h"
#include "base/exception.h"
#include "base/tests/test_util.h"

using namespace verdilux;

namespace {

// Pictures "Fo" (visible), "Fm" (hidden), "Fv/Fm" and a second "Fo"
// (visible) over two areas; area 1 has no statistics in "Fv/Fm".
class PicturesTest : public vxanalysis::AnalysisTest {
protected:
    // In area 0 picture k gets the value 1.5 + k, the deviation 0.25 and the average 7 + k, so
    // Fv/Fm (k = 2) has 3.5 and 9. Area 1 gets no averages.
    void SetUp() override {
        AnalysisTest::SetUp();
        ko::TSubPicList& list = doc->Scripts.pictures();
        list.add("Fo", "", -1, true, 2);
        list.add("Fm", "", -1, false, 2);
        list.add("Fv/Fm", "", 0, true, 3);
        list.add("Fo", "", -1, true, 1);
        for (int32_t k = 0; k < 4; ++k) {
            list.setResult(k, 0, 0, 10, 1.5f + float(k), 0.25f, 0);
            list.setAverage(k, 0, 7.0f + float(k));
        }
        list.setResult(0, 1, 0, 10, 2.5f, 0.5f, 0);
        list.setResult(1, 1, 0, 10, 3.5f, 0.5f, 0);
        list.setResult(3, 1, 0, 10, 9.5f, 0.5f, 0);
        list.getAreaResult(2, 1);  // a record without statistics
        // The runs take in both end columns: 0-3 make 4 pixels, and 0-1 with 0-2 make 5, the sizes
        // the readers answer.
        doc->Areas.add(vxanalysis::areaOf("leaf", {{0, 0, 3}}));
        doc->Areas.add(vxanalysis::areaOf("", {{1, 0, 1}, {2, 0, 2}}));
    }
    std::vector<bool> flags() const {
        std::vector<bool> out;
        for (int32_t k = 0; k < doc->Pictures.count(); ++k) out.push_back(doc->Pictures.isVisible(k));
        return out;
    }
    // The temporary stream closes at the end of the statement, so the bytes are in the file before
    // a test loads it; binary mode keeps LF and CR LF as given.
    void write(const std::string& name, const std::string& bytes) {
        std::ofstream(path(name), std::ios::binary) << bytes;
    }
};

TEST_F(PicturesTest, VisibleFileWritesLfLinesAndReadsThemBack) {
    saveVisibleTo(path("v.opt"), doc->Pictures);
    EXPECT_EQ(vxtest::readFile(path("v.opt")),
              "Verdilux7 File of Frames Visible\nFo\ttrue\nFm\tfalse\nFv/Fm\ttrue\nFo\ttrue\n");
    // Moves two flags away from what was saved, so only a real load can bring them back.
    doc->Pictures.setVisible(1, true);
    doc->Pictures.setVisible(2, false);
    ASSERT_TRUE(loadVisibleFrom(path("v.opt"), doc->Pictures));
    EXPECT_EQ(flags(), (std::vector<bool>{true, false, true, true}));
}

TEST_F(PicturesTest, VisibleFileFlagWordsAndNames) {
    const struct {
        std::string body;
        std::vector<bool> flags;
    } cases[] = {
        {"Fm\ttrue\n", {true, true, true, true}},
        {"Fm\tTrue\n", {true, true, true, true}},
        {"Fm\tTRUE\n", {true, true, true, true}},
        {"Fm\tyes\n", {true, true, true, true}},
        {"Fm\tYES", {true, true, true, true}},
        {"\t\tFm\t\tyes\n", {true, true, true, true}},
        {"Fv/Fm\t1\n", {true, false, false, true}},
        {"Fv/Fm\ton\n", {true, false, false, true}},
        {"Fv/Fm\t\n", {true, false, false, true}},
        {"Fv/Fm\n", {true, false, true, true}},          // no TAB: the name holds the LF
        {"Fo\tfalse\n", {true, false, true, false}},     // the higher of two indexes
        {"Nope\tfalse\nFm\ttrue\tmore\n", {true, true, true, true}},
        {"", {true, false, true, true}},
    };
    for (const auto& c : cases) {
        // Each case starts from true, false, true, true, whatever the case before it set.
        for (int32_t k = 0; k < 4; ++k) doc->Pictures.setVisible(k, k != 1);
        write("v.opt", "Verdilux7 File of Frames Visible\n" + c.body);
        EXPECT_TRUE(loadVisibleFrom(path("v.opt"), doc->Pictures)) << c.body;
        EXPECT_EQ(flags(), c.flags) << c.body;
    }
}

TEST_F(PicturesTest, VisibleFileWithoutItsHeaderChangesNothing) {
    const std::vector<bool> before = flags();
    for (const std::string bytes : {"Verdilux7 File of Frames Visible\r\nFm\ttrue\r\n",
                                    "Verdilux7 File of Frames Visible", "verdilux7 file of frames visible\nFm\ttrue\n",
                                    "Verdilux6 Checkpoints File\r\n1s\tA\r\n", ""}) {
        write("v.opt", bytes);
        EXPECT_FALSE(loadVisibleFrom(path("v.opt"), doc->Pictures)) << bytes;
        EXPECT_EQ(flags(), before);
    }
    // a line longer than the line buffer goes on as the next line
    write("v.opt", "Verdilux7 File of Frames Visible\n" + std::string(4095, 'x') + "Fm\ttrue\n");
    // The 4095 x fill one line exactly, so the cut falls just before Fm and the rest is read as a
    // line of its own, which sets picture 1.
    EXPECT_TRUE(loadVisibleFrom(path("v.opt"), doc->Pictures));
    EXPECT_TRUE(doc->Pictures.isVisible(1));
    // files that cannot be read or written raise and change nothing
    doc->Pictures.setVisible(1, false);
    // Picture 1 is hidden again first, so that the flags equal `before` and the last check can
    // show that neither failure touched them.
    EXPECT_THROW(loadVisibleFrom(path("missing.opt"), doc->Pictures), Exception);
    EXPECT_THROW(saveVisibleTo(path("no/folder/v.opt"), doc->Pictures), Exception);
    EXPECT_EQ(flags(), before);
    // every prefix of a good file reads without harm
    const std::string good = formatVisibleFile(doc->Pictures);
    for (size_t n = 0; n <= good.size(); ++n) parseVisibleFile(good.substr(0, n));
}

TEST_F(PicturesTest, NumericCellTexts) {
    // Square millimetres need both a positive scale and the flag; otherwise sizes are in pixels.
    EXPECT_EQ(sizeTitle(sizeScale(0.5, true)), "size [mm2]");
    EXPECT_EQ(sizeTitle(sizeScale(0.5, false)), "size [pixels]");
    EXPECT_EQ(sizeTitle(sizeScale(0, true)), "size [pixels]");
    EXPECT_EQ(sizeTitle(sizeScale(-1, true)), "size [pixels]");
    EXPECT_EQ(sizeCell(1234, -1), "1234");
    // A positive scale divides the pixel count, 5 / 2.0 = 2.50; with -1 the count stays whole.
    EXPECT_EQ(sizeCell(5, 2.0), "2.50");
    EXPECT_EQ(areaNameCell("leaf", 1), "leaf");
    EXPECT_EQ(areaNameCell("", 2), "Area 2");

    const ko::TAreaResult fvfm = doc->Pictures.getAreaResult(2, 0);
    EXPECT_EQ(numericCell(fvfm, 3, false), "3.500");
    EXPECT_EQ(numericCell(fvfm, 3, true), "3.500 \xB1 0.250");  // 0xB1 stays a byte
    // Without decimals 3.5 rounds to 4 and 0.25 to 0.
    EXPECT_EQ(numericCell(fvfm, 0, true), "4 \xB1 0");
    EXPECT_EQ(numericCell(doc->Pictures.getAreaResult(2, 1), 3, true), "  ----  ");
    EXPECT_EQ(avgNumericCell(fvfm, 2), "9.00");
    EXPECT_EQ(avgNumericCell(doc->Pictures.getAreaResult(0, 1), 2), "  ----  ");
    EXPECT_EQ(numericCell(fvfm, -4, false), "4");

    // Three thumbnails go in a row and a started row counts whole: 4 need 2 rows, 7 need 3. No
    // pictures still give 1 row.
    for (auto [n, rows] : {std::pair{0, 1}, {1, 1}, {3, 1}, {4, 2}, {6, 2}, {7, 3}}) EXPECT_EQ(thumbnailRows(n), rows) << n;
    EXPECT_EQ(groupCaptionColors(-1).background, 0xFFFFFFu);
    EXPECT_EQ(groupCaptionColors(5).text, 0x00FFFFu);
    EXPECT_EQ(groupCaptionColors(14).background, 0xFF0000u);
}

// The label thumbnail keeps the whole label: area 257 is not area 1.
TEST_F(PicturesTest, ThumbnailsSampleTheNearestLowerPixel) {
    // Going to 128 x 128 takes steps of 2 across and 4 down, so the last sample is (254, 508) and
    // the 70000 at (255, 511) is not picked up. Label 258 cut to a byte would come out as 2.
    ko::TIntMatrix labels(256, 512);
    labels.fill(0);
    *labels.at(0, 0) = 258;
    *labels.at(2, 4) = 2;
    *labels.at(255, 511) = 70000;
    ko::TIntMatrix small;
    sampleLabels(labels, small);
    ASSERT_EQ(small.width(), 128);
    ASSERT_EQ(small.height(), 128);
    EXPECT_EQ(*small.at(0, 0), 258);
    EXPECT_EQ(*small.at(1, 1), 2);  // (2, 4) of the label map
    EXPECT_EQ(*small.at(127, 127), 0);  // (254, 508)
    ko::TFloatMatrix picture(3, 2);
    for (int32_t y = 0; y < 2; ++y)
        for (int32_t x = 0; x < 3; ++x) *picture.at(x, y) = float(10 * y + x);
    ko::TFloatMatrix thumb;
    // Source positions round down: 42 * 3 / 128 gives column 0 and 43 * 3 / 128 column 1, 63 * 2 /
    // 128 gives row 0 and 64 * 2 / 128 row 1. So (43, 64) reads 10 * 1 + 1 = 11.
    sampleThumbnail(picture, thumb);
    EXPECT_EQ(*thumb.at(42, 63), 0.0f);
    EXPECT_EQ(*thumb.at(43, 64), 11.0f);
    EXPECT_EQ(*thumb.at(127, 127), 12.0f);
    ko::TFloatMatrix none;
    sampleThumbnail(none, thumb);
    EXPECT_EQ(*thumb.at(5, 5), 0.0f);
}

// Values can be asked for by picture name, which reaches hidden pictures too, or by parameter
// index, where 0 is the size and the visible pictures follow in order.
TEST_F(PicturesTest, ResultReadersForRemoteControlAndScripts) {
    TAnalyseResults results(*doc);
    double v = -1;
    std::string area = "unset";
    EXPECT_TRUE(results.analyseGetValue("size", 1, v, area));
    EXPECT_EQ(v, 5);
    EXPECT_EQ(area, "unset");
    // the higher of two pictures named "Fo"; hidden pictures are found too
    EXPECT_TRUE(results.analyseGetValue("Fo", 0, v, area));
    EXPECT_EQ(v, 4.5);
    EXPECT_EQ(area, "leaf");
    EXPECT_TRUE(results.analyseGetValue("Fm", 1, v, area));
    EXPECT_EQ(v, 3.5);
    // a record without a value answers NaN
    EXPECT_TRUE(results.analyseGetValue("Fv/Fm", 1, v, area));
    EXPECT_TRUE(std::isnan(v));
    // Known values in both outputs show that a failed query writes neither. The queries fail by an
    // index below 0, one past the last area, a name in other letter case and an empty name.
    v = 1;
    area = "x";
    for (auto [name, index] : {std::pair{"Fo", -1}, {"Fo", 2}, {"fo", 0}, {"", 0}}) {
        EXPECT_FALSE(results.analyseGetValue(name, index, v, area)) << name << index;
        EXPECT_EQ(v, 1);
        EXPECT_EQ(area, "x");
    }

    EXPECT_EQ(results.analyseAreaCount(), 2);
    EXPECT_EQ(results.analyseAreaName(1), "");
    EXPECT_EQ(results.analyseAreaName(5), "");
    // The size and three visible pictures make 4; hidden Fm takes no index, so 2 is Fv/Fm.
    EXPECT_EQ(results.analyseParamCount(), 4);
    EXPECT_EQ(results.analyseParamName(0), "size");
    EXPECT_EQ(results.analyseParamName(2), "Fv/Fm");
    EXPECT_EQ(results.analyseParamName(4), "");
    EXPECT_EQ(results.analyseParamValue(0, 0), 4);
    EXPECT_EQ(results.analyseParamValue(0, 2), 3.5);
    EXPECT_TRUE(std::isnan(results.analyseParamValue(1, 2)));
    EXPECT_TRUE(std::isnan(results.analyseParamValue(1, 9)));

    const auto table = results.analyseNumericTables("Numeric");
    // One column stands ahead of the parameters: the size is column 1, and 2 to 4 are Fo, Fv/Fm
    // and the second Fo.
    ASSERT_EQ(table->columnCount(), 5);
    ASSERT_EQ(table->rows.size(), 2u);
    for (const auto& row : table->rows) EXPECT_EQ(row->count(), 5);
    auto cell = [&](const msgbus::TRowData& r, int i) { return dynamic_cast<msgbus::TDoubleVar&>(*r.cells[size_t(i)]).value; };
    EXPECT_EQ(cell(*table->rows[0], 1), 4);
    EXPECT_EQ(cell(*table->rows[1], 4), 9.5);
    EXPECT_TRUE(std::isnan(cell(*table->rows[1], 3)));
    const auto avg = results.analyseNumericTables("Numeric Avg");
    // Same columns, but with averages: 7 + 2 = 9 for Fv/Fm in area 0, and NaN in area 1, which has
    // none.
    EXPECT_EQ(cell(*avg->rows[0], 3), 9);
    EXPECT_TRUE(std::isnan(cell(*avg->rows[1], 2)));
    // The table's name is matched with its letter case; an unknown one gives an empty table, not a
    // null pointer.
    EXPECT_EQ(results.analyseNumericTables("numeric")->columnCount(), 0);
    EXPECT_TRUE(results.analyseNumericTables("numeric")->rows.empty());

    // the page's own list of visible pictures
    results.visiblePictures = [] { return std::vector<int32_t>{}; };
    EXPECT_EQ(results.analyseParamCount(), 1);
    EXPECT_EQ(results.analyseNumericTables("Numeric")->columnCount(), 2);
}

// While an analysis runs every reader answers nothing.
TEST_F(PicturesTest, ReadersAnswerNothingWhileAnAnalysisRuns) {
    TAnalyseResults results(*doc);
    doc->work.startWork(3, "Analyse");
    EXPECT_FALSE(results.answering());
    double v = 1;
    std::string area;
    EXPECT_FALSE(results.analyseGetValue("size", 0, v, area));
    EXPECT_EQ(results.analyseAreaCount(), 0);
    EXPECT_EQ(results.analyseParamCount(), 0);
    EXPECT_EQ(results.analyseParamName(0), "");
    EXPECT_TRUE(std::isnan(results.analyseParamValue(0, 0)));
    EXPECT_EQ(results.analyseNumericTables("Numeric")->columnCount(), 0);
    // A Load that starts and ends meanwhile does not open the readers; they stay shut until the
    // analysis itself ends.
    doc->work.startWork(1, "Load");
    doc->work.endWork(1, 0);
    EXPECT_FALSE(results.answering());
    doc->work.endWork(3, 1);
    EXPECT_TRUE(results.answering());
    EXPECT_EQ(results.analyseAreaCount(), 2);
}

// The service's closures run the readers on the main thread: a read job's
// call waits until the main thread serves it.
TEST_F(PicturesTest, ServiceClosuresRunOnTheMainThread) {
    TAnalyseResults results(*doc);
    msgbus::TVxFunctions f;
    results.fillServiceFunctions(f);
    const std::thread::id mainId = std::this_thread::get_id();
    std::thread::id ranOn;
    // Notes the thread it is called on. With the second Fo left out, the size and two pictures
    // make 3 parameters.
    results.visiblePictures = [&] {
        ranOn = std::this_thread::get_id();
        return std::vector<int32_t>{0, 2};
    };
    int32_t count = -1, params = -1;
    std::string name, pname;
    double value = 0, size = 0;
    std::string areaName;
    bool found = false;
    // Atomic because the main thread polls it while the reader may write it; the plain results are
    // read only after the join.
    std::atomic<bool> done{false};
    std::thread reader([&] {
        count = f.areaCount();
        name = f.areaName(0);
        params = f.paramCount();
        pname = f.paramName(2);
        value = f.paramValue(1, 2);
        found = f.getValue("size", 1, size, areaName);
        done = true;
    });
    // the main thread serves the calls as a GUI loop would
    while (!done) ko::pumpSyncRequests(50);
    // Joining before the loop has served every call would hang, each thread waiting for the other.
    reader.join();
    EXPECT_EQ(count, 2);
    EXPECT_EQ(name, "leaf");
    EXPECT_EQ(params, 3);
    EXPECT_EQ(pname, "Fv/Fm");
    EXPECT_TRUE(std::isnan(value));
    EXPECT_TRUE(found);
    EXPECT_EQ(size, 5);
    EXPECT_EQ(ranOn, mainId);
}

}  // namespace
