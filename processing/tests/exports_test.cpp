// The export commands: the operator's answers through the installed
// questions, the files compared with the golden tables by cmp, Cancel at
// every step, the overwrite question of the image export, and the archive
// form of the numeric exports.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <sys/wait.h>

#include "base/frame_data.h"
#include "base/stream.h"
#include "base/tests/test_util.h"
#include "golden_util.h"
#include "processing/exports.h"

using namespace verdilux;
using vxtest::golden;

namespace {

// Each answer is read from the public fields at the moment of the question, so a test steers the
// next dialog by setting them before execute(). The dialog methods log a short tag, while askYesNo
// logs its whole text.
struct FakeAsk : TExportAsk {
    bool askKinetics(bool& allData, std::string& fileName) override {
        asked.push_back("kinetics");
        // The outputs are filled even when `ok` is false, so an export that ignored the return
        // value would write to `path` and be caught by the check for the file.
        allData = all;
        fileName = path;
        return ok;
    }
    bool askNumeric(TNumericChoice& c) override {
        asked.push_back("numeric");
        c = choice;
        return ok;
    }
    bool chooseTextFile(std::string& p) override {
        asked.push_back("text");
        p = path;
        // An empty path plays Cancel here. `ok` has no say in the two file choosers, so a numeric
        // export can be stopped at its first dialog by `ok` and at its second by clearing `path`.
        return !path.empty();
    }
    bool chooseFimgFile(std::string& p) override {
        asked.push_back("fimg");
        p = path;
        return !path.empty();
    }
    bool askYesNo(const std::string& text) override {
        asked.push_back(text);
        return yes;
    }
    bool ok = true, all = false, yes = false;
    std::string path;
    TNumericChoice choice;
    std::vector<std::string> asked;
};

// The data of the golden tables, behind the callbacks the sections bind.
class ExportsTest : public ::testing::Test {
protected:
    void SetUp() override {
        setExportAsk(&ask);
        names = {"Leaf 1", "", "Stem"};
        pixels = {120, 45, 7};
        // The callbacks capture the fixture and read its members on every call. A test can
        // therefore replace `names` or `pixelSize` after SetUp and the exports see the new value
        // without a new binding. The at() calls throw on an index out of range instead of reading
        // past the end.
        areas.count = [this] { return int32_t(names.size()); };
        areas.getName = [this](int32_t i) { return names.at(size_t(i)); };
        areas.getPixelCount = [this](int32_t i) { return pixels.at(size_t(i)); };
        // Each picture holds three results, one for each name in `names`, because getAreaResult
        // takes the area number as the index into them.
        pictures = {{"Fv/Fm", 3, {{0.8123f, 0.0456f, 0.79f}, {0.5f, 0.01f, 0.49f}, {0.25f, 0.1f, 0.2f}}},
                    {"NPQ", 0, {{12.6f, 0.4f, 13.2f}, {1.49f, 2.5f, 1}, {0, 0, 0}}},
                    {"Foreign", 99, {{0.1f, 0.2f, 0.3f}, {1, 2, 3}, {4, 5, 6}}}};
        results.count = [this] { return int32_t(pictures.size()); };
        results.getName = [this](int32_t p) { return pictures.at(size_t(p)).name; };
        results.getAccuracy = [this](int32_t p) { return pictures.at(size_t(p)).accuracy; };
        results.getAreaResult = [this](int32_t p, int32_t i) { return pictures.at(size_t(p)).results.at(size_t(i)); };
        results.pixelSize = [this] { return pixelSize; };

        // Microseconds: 3000000000 is 50 minutes and no longer fits 32 bits, so the times need the
        // 64-bit type all the way through.
        times.items() = {0, 1500000, 3000000000LL};
        // The keys must repeat the frame times exactly, since valueAt looks them up with at() and
        // throws for a time that is not in the map.
        temperatures = {{0, 21.456}, {1500000, 21.5}, {3000000000LL, -3.125}};
        thermo.count = [this] { return int32_t(temperatures.size()); };
        thermo.valueAt = [this](ko::TIME t) { return temperatures.at(t.microseconds()); };
        // The middle kinetic is all nines and is named "hidden" below, so it stands out if a table
        // of visible areas lets it through.
        const std::vector<std::vector<float>> k = {{0.1f, 0.25f, 1234.5678f}, {9, 9, 9}, {-1.0005f, 0, 2}};
        kinetics.resize(3);
        for (size_t i = 0; i < 3; ++i) kinetics[i].items() = k[i];
        kineticNames = {"Leaf 1", "hidden", ""};
    }
    // `ask` is a member of the fixture, so the installed pointer would dangle once the test object
    // is destroyed.
    void TearDown() override { setExportAsk(nullptr); }

    void expectGolden(const std::string& path, const std::string& name) { vxtest::expectSameAsGolden(path, name); }
    // The pointers lead into `kinetics`. Resizing that vector while an export holds them would
    // leave them dangling.
    std::vector<const ko::TFloatVector*> kineticList() const {
        return {&kinetics[0], &kinetics[1], &kinetics[2]};
    }

    FakeAsk ask;
    vxtest::TempDir dir;
    std::vector<std::string> names, kineticNames;
    std::vector<int32_t> pixels;
    std::vector<TNumericPicture> pictures;
    double pixelSize = 2.5;
    TExportAreas areas;
    TExportResults results;
    TExportThermo thermo;
    ko::TTimeVector times;
    std::map<int64_t, double> temperatures;
    std::vector<ko::TFloatVector> kinetics;
};

TEST_F(ExportsTest, KineticsFollowTheDialogsChoices) {
    names = kineticNames;
    const TVisibleFlags visible = {true, false, true};
    TKineticExport e(kineticList(), visible, times, areas, thermo);
    ask.path = dir / "visible.txt";
    e.execute();
    expectGolden(ask.path, "kinetics_visible.txt");
    // The same export object runs again: it asks anew, and the second answer replaces the first.
    ask.all = true;
    ask.path = dir / "all.txt";
    e.execute();
    EXPECT_TRUE(e.allData);
    expectGolden(ask.path, "kinetics_all.txt");

    // Cancel, or no file chosen: nothing written
    ask.path = dir / "none.txt";
    ask.ok = false;
    e.execute();
    ask.ok = true;
    ask.path.clear();
    e.execute();
    // With no asker installed, execute() must return without writing and without a crash.
    setExportAsk(nullptr);
    e.execute();
    EXPECT_FALSE(std::filesystem::exists(dir / "none.txt"));
    // Four questions: the visible run, the full run, the cancelled one and the one with an empty
    // path. The run without an asker adds none.
    EXPECT_EQ(ask.asked.size(), 4u);

    // written into a stream: the same bytes
    ko::TMStream s;
    // write() asks nothing and works with the choices the object holds. `ask.all` stayed true
    // through the cancelled runs, so the bytes to compare are those of all.txt.
    e.write(s);
    EXPECT_EQ(s.toBytes(), vxtest::readFile(dir / "all.txt"));
}

TEST_F(ExportsTest, KineticsOfMoreAreasThanNamesRaiseAndWriteNothing) {
    // Two names against three kinetics, all flagged visible, so the third column has no name to
    // take.
    names = {"one", "two"};
    const TVisibleFlags visible = {true, true, true};
    TKineticExport e(kineticList(), visible, times, areas, thermo);
    ask.path = dir / "short.txt";
    EXPECT_EQ(vxtest::errorOf([&] { e.execute(); }), "TKineticExport::write -> area names: 2 entries, 3 needed");
    // The counts have to be checked before the file comes into being, or a failed export would
    // leave a partial table behind.
    EXPECT_FALSE(std::filesystem::exists(ask.path));
}

TEST_F(ExportsTest, NumericExportsMatchTheGoldenTables) {
    // The first member of each choice is the "All Data" answer, and `frames` selects which of the
    // two export classes is run.
    const struct {
        bool frames;
        TNumericChoice choice;
        const char* file;
    } cases[] = {
        {true, {true, kLayoutByColumn, false}, "numeric_column.txt"},
        {true, {true, kLayoutByColumn, true}, "numeric_column_deviation.txt"},
        {true, {true, kLayoutByRow, true}, "numeric_row_deviation.txt"},
        {false, {true, kLayoutByColumn, true}, "numeric_avg_column.txt"},
    };
    for (const auto& c : cases) {
        ask.choice = c.choice;
        ask.path = dir / c.file;
        // "All Data" writes every picture whatever list the export was given
        if (c.frames)
            TFramesNumericExport({1}, nullptr, areas, results).execute();
        else
            TAvgNumericExport({1}, nullptr, areas, results).execute();
        expectGolden(ask.path, c.file);
    }
    // "Visible Data Only": the export's own pictures; the areas follow the flags
    const TVisibleFlags visible = {false, true, true};
    pixelSize = 0;
    ask.choice = {false, kLayoutByRow, false};
    ask.path = dir / "visible.txt";
    // Area 0, "Leaf 1", is hidden here, which leaves the area with the empty name and "Stem". The
    // flags are handed over by pointer, so they must outlive the export.
    TAvgNumericExport({0, 1, 2}, &visible, areas, results).execute();
    expectGolden(ask.path, "numeric_avg_row_visible.txt");
    // Writes over the file of the run before. With picture 0 alone in the list, the name of
    // picture 1 must be gone.
    TAvgNumericExport({0}, &visible, areas, results).execute();
    EXPECT_EQ(vxtest::readFile(ask.path).find("NPQ"), std::string::npos);

    // Cancel in either dialog writes nothing
    ask.path = dir / "cancelled.txt";
    ask.ok = false;
    TFramesNumericExport({0}, nullptr, areas, results).execute();
    ask.ok = true;
    ask.path.clear();
    TFramesNumericExport({0}, nullptr, areas, results).execute();
    EXPECT_FALSE(std::filesystem::exists(dir / "cancelled.txt"));
}

TEST_F(ExportsTest, SaveToWritesEveryAreaByColumnWithoutDeviation) {
    pixelSize = 2.5;
    ko::TMStream frames, avg;
    // A null flags pointer hides no area. The list names all three pictures, which is why the
    // result can equal the golden table of the "All Data" run.
    TFramesNumericExport({0, 1, 2}, nullptr, areas, results).saveTo(frames);
    TAvgNumericExport({0, 1, 2}, nullptr, areas, results).saveTo(avg);
    EXPECT_EQ(frames.toBytes(),
              vxtest::readFile(golden("numeric_column.txt")));
    EXPECT_EQ(avg.toBytes(),
              vxtest::readFile(golden("numeric_avg_column.txt")));
}

TEST_F(ExportsTest, HistogramExportWritesTheTableOrRaises) {
    ko::TFloatMatrix m(3, 2);
    const float values[] = {0.5f, 1, 1.5f, 2, 3.5f, 4};
    for (int i = 0; i < 6; ++i) m.elements()[i] = values[i];
    ko::THistogram h;
    h.compute(m, 4);
    ask.path = dir / "h.txt";
    THistogramExport(&h).execute();
    expectGolden(ask.path, "histogram.txt");
    // a folder that does not exist: the failure is reported
    ask.path = dir / "missing/h.txt";
    // Only the presence of an error is checked, not its text.
    EXPECT_NE(vxtest::errorOf([&] { THistogramExport(&h).execute(); }), "no error");
    ask.path.clear();
    THistogramExport(&h).execute();
    // One question for each run, including the one that failed and the one that was cancelled.
    EXPECT_EQ(ask.asked, (std::vector<std::string>{"text", "text", "text"}));
}

TEST_F(ExportsTest, FrameExportAsksBeforeReplacing) {
    ko::TFrameData f(3, 2, 12, 2);
    for (int k = 0; k < 6; ++k) {
        // Two bytes per pixel, low byte first: pixel k holds 10 * k, from 0 to 50.
        f.pixels()[2 * k] = uint8_t(10 * k);
        f.pixels()[2 * k + 1] = 0;
    }
    TFrameExport e(&f);
    // The matrix is there before execute(), so the constructor has already converted the frame.
    ASSERT_EQ(e.getMatrix().width(), 3);
    ask.path = dir / "image.fimg";
    e.execute();
    const std::string bytes = vxtest::readFile(ask.path);
    // Eight bytes ahead of the cells, then 3 * 2 floats of 4 bytes: 8 + 24 = 32.
    ASSERT_EQ(bytes.size(), 32u);
    float v = 0;
    // Offset 20 is 8 + 3 * 4, the fourth cell. With a width of 3 that is the start of row 1, and
    // pixel 3 was set to 30.
    std::memcpy(&v, bytes.data() + 20, 4);
    EXPECT_EQ(v, 30.0f);  // row 1, column 0

    // an existing file: No leaves it, Yes replaces it
    ko::TFloatMatrix other(1, 1);
    other.elements()[0] = 7;
    TFrameExport second(&other);
    // `ask.yes` is still false, so this run is answered with No and the old bytes must survive.
    second.execute();
    EXPECT_EQ(ask.asked.back(), ask.path + " \nalready exists.\nDo you want to replace it?");
    EXPECT_EQ(vxtest::readFile(ask.path), bytes);
    ask.yes = true;
    second.execute();
    // The 1 x 1 matrix takes 8 + 4 bytes, which shows that the 32-byte file was replaced and not
    // written into.
    EXPECT_EQ(vxtest::readFile(ask.path).size(), 12u);

    TFrameExport empty(nullptr);
    ask.path = dir / "empty.fimg";
    empty.execute();
    // A null frame gives an empty matrix, and its file is just the eight leading bytes, all zero.
    EXPECT_EQ(vxtest::readFile(ask.path), std::string(8, '\0'));
}

}  // namespace
