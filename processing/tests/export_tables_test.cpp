/*
 * Checks the text tables and the binary matrix file of the exports byte by byte. Two fixtures
 * supply tables with awkward entries, such as unnamed or hidden areas and out-of-range accuracies;
 * the cases spoil copies of them to provoke the length errors. Larger outputs are compared with
 * golden files, small ones with literals. Python and iconv then read some of the files
 * independently, so that an encoding or layout error does not hide in a golden file.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "base/exception.h"
#include "base/tests/python_util.h"
#include "base/tests/test_util.h"
#include "golden_util.h"
#include "processing/export_tables.h"

using namespace verdilux;
using vxtest::golden;

namespace {

// Saves the bytes and compares them with the golden file by cmp. Set
// VX_WRITE_GOLDEN=1 to write the golden files from the current output.
void expectGolden(const vxtest::TempDir& dir, const std::string& name, const std::string& bytes) {
    // Only the variable's presence counts, so even an empty value turns this on. The golden file
    // is then replaced before the comparison, which makes that run compare the output with itself.
    if (std::getenv("VX_WRITE_GOLDEN")) saveExportFile(golden(name), bytes);
    const std::string path = dir / name;
    saveExportFile(path, bytes);
    vxtest::expectSameAsGolden(path, name);
}

// The inner lists of kinetics run over the times, one list per area. Area 1 is hidden, and its
// nines would stand out if they leaked into the visible table.
TKineticTable kineticFixture() {
    TKineticTable t;
    t.times = {0, 1500000, 3000000000LL};  // the last above 2^31 microseconds
    t.withThermo = true;
    t.temperatures = {21.456, 21.5, -3.125};
    t.areaNames = {"Leaf 1", "hidden", ""};
    t.kinetics = {{0.1f, 0.25f, 1234.5678f}, {9, 9, 9}, {-1.0005f, 0, 2}};
    t.visible = {true, false, true};
    return t;
}

// Each result begins with the value and its deviation. The accuracy is the number of decimals, and
// 99 lies beyond the limit of 15 on purpose.
TNumericTable numericFixture() {
    TNumericTable t;
    t.areaNames = {"Leaf 1", "", "Stem"};
    t.areaPixels = {120, 45, 7};
    t.pixelSize = 2.5f;
    t.pictures = {{"Fv/Fm", 3, {{0.8123f, 0.0456f, 0.79f}, {0.5f, 0.01f, 0.49f}, {0.25f, 0.1f, 0.2f}}},
                  {"NPQ", 0, {{12.6f, 0.4f, 13.2f}, {1.49f, 2.5f, 1}, {0, 0, 0}}},
                  {"Foreign", 99, {{0.1f, 0.2f, 0.3f}, {1, 2, 3}, {4, 5, 6}}}};
    return t;
}

}  // namespace

TEST(ExportTables, KineticsMatchGoldenFilesAndReadAsCp1252) {
    vxtest::TempDir dir;
    const TKineticTable t = kineticFixture();
    expectGolden(dir, "kinetics_visible.txt", kineticTable(t, false));
    expectGolden(dir, "kinetics_all.txt", kineticTable(t, true));

    // Outside readers: iconv sees the degree sign, Python's csv the cells.
    FILE* p = ::popen(("iconv -f cp1252 -t utf-8 '" + (dir / "kinetics_visible.txt") + "' | head -3").c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string head;
    char buf[256];
    // The pipe is read to its end before pclose. That call returns the status of head, the last
    // command, so a failing iconv would show in the compared text instead.
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) head.append(buf, n);
    EXPECT_EQ(::pclose(p), 0);
    // The literal is split after \xB0 because the C that follows is a hexadecimal digit and would
    // be taken into the escape.
    EXPECT_EQ(head, "Verdilux7 Kinetics Export File\r\n-----------------------------------\r\n"
                    "[us]\t[\xC2\xB0" "C]\tLeaf 1\t\r\n");
    const std::string rows = vxtest::runPython(
        "import csv, sys\n"
        "with open(sys.argv[1], encoding='cp1252', newline='') as f:\n"
        "    rows = list(csv.reader(f, delimiter='\\t'))\n"
        "print(len(rows), rows[2], rows[5])\n",
        {dir / "kinetics_visible.txt"});
    // Six rows are the title, the dashes, the heading and three times. The fourth heading is empty
    // because an unnamed area keeps its empty name here. The tie -3.125 is rounded to the even
    // digit, -3.12.
    EXPECT_EQ(rows, "6 ['[us]', '[°C]', 'Leaf 1', ''] ['3000000000', '-3.12', '1234.568', '2.000']\n");

    // No thermometer, nothing visible: the time alone.
    TKineticTable plain = t;
    // The temperatures are cleared along with the flag, so their length must not be checked when
    // there is no thermometer.
    plain.withThermo = false;
    plain.temperatures.clear();
    plain.visible = {false, false, false};
    EXPECT_EQ(kineticTable(plain, false),
              "Verdilux7 Kinetics Export File\r\n-----------------------------------\r\n[us]\r\n0\r\n1500000\r\n"
              "3000000000\r\n");
}

TEST(ExportTables, KineticsCheckLengthsBeforeWriting) {
    struct Case {
        const char* what;
        // A plain function pointer is enough, since the lambdas below capture nothing. Each one
        // shortens a single list of a fresh fixture, so only one check can fail.
        void (*spoil)(TKineticTable&);
        bool allData;
        const char* error;
    } cases[] = {
        {"short chart list", [](TKineticTable& t) { t.visible.pop_back(); }, true,
         "TKineticExport::write -> chart parameters: 2 entries, 3 needed"},
        {"short kinetic", [](TKineticTable& t) { t.kinetics[2].pop_back(); }, false,
         "TKineticExport::write -> kinetic values: 2 entries, 3 needed"},
        {"short temperatures", [](TKineticTable& t) { t.temperatures.pop_back(); }, false,
         "TKineticExport::write -> temperatures: 2 entries, 3 needed"},
        {"short names", [](TKineticTable& t) { t.areaNames.pop_back(); }, false,
         "TKineticExport::write -> area names: 2 entries, 3 needed"},
    };
    for (const Case& c : cases) {
        TKineticTable t = kineticFixture();
        c.spoil(t);
        // The first case asks for all data and still fails, so the chart list's length is checked
        // even when it does not select the areas.
        EXPECT_EQ(vxtest::errorOf([&] { kineticTable(t, c.allData); }), c.error) << c.what;
    }
    // A hidden area's short kinetic is never read.
    TKineticTable t = kineticFixture();
    t.kinetics[1].clear();
    EXPECT_NO_THROW(kineticTable(t, false));
}

TEST(ExportTables, NumericTablesMatchGoldenFiles) {
    vxtest::TempDir dir;
    TNumericTable t = numericFixture();
    expectGolden(dir, "numeric_column.txt", framesNumericTable(t, kLayoutByColumn, false));
    expectGolden(dir, "numeric_column_deviation.txt", framesNumericTable(t, kLayoutByColumn, true));
    expectGolden(dir, "numeric_row_deviation.txt", framesNumericTable(t, kLayoutByRow, true));
    expectGolden(dir, "numeric_avg_column.txt", avgNumericTable(t, kLayoutByColumn));
    const std::vector<bool> visible = {false, true, true};
    // The table stores only a pointer, so the list has to outlive the call that uses it.
    t.visible = &visible;
    t.pixelSize = 0;
    expectGolden(dir, "numeric_avg_row_visible.txt", avgNumericTable(t, kLayoutByRow));

    const std::string cells = vxtest::runPython(
        "import csv, sys\n"
        "with open(sys.argv[1], encoding='cp1252', newline='') as f:\n"
        "    rows = list(csv.reader(f, delimiter='\\t'))\n"
        "print(rows[2], rows[5], rows[7][3])\n",
        {dir / "numeric_column_deviation.txt"});
    // The unnamed second area becomes "Object2", numbered from 1. The last cell shows 99 cut to 15
    // decimals; 4 and 5 are exact as floats, so no rounding noise appears in the digits.
    EXPECT_EQ(cells, "['', 'Leaf 1', 'Object2', 'Stem'] ['Fv/Fm', '0.812 ± 0.046', '0.500 ± 0.010', '0.250 ± 0.100'] "
                     "4.000000000000000 ± 5.000000000000000\n");
}

TEST(ExportTables, NumericEdges) {
    TNumericTable none;
    none.pictures = {{"P", 2, {}}};
    // Without areas the heading line is empty, and the picture's line holds its name alone.
    EXPECT_EQ(framesNumericTable(none, kLayoutByColumn, false),
              "Verdilux7 Numeric Export File\r\n-----------------------------------\r\n\r\nSize [pixels]\r\nP\r\n");
    // The accuracy of a foreign archive is held to 0 .. 15.
    TNumericTable t = numericFixture();
    t.pictures[2].accuracy = -7;
    // An accuracy of -7 becomes 0, so 0.1, 1 and 4 appear without decimals.
    EXPECT_NE(framesNumericTable(t, kLayoutByColumn, false).find("Foreign\t0\t1\t4\r\n"), std::string::npos);
    const std::vector<bool> shortList = {true};
    t.visible = &shortList;
    EXPECT_EQ(vxtest::errorOf([&] { framesNumericTable(t, kLayoutByColumn, false); }),
              "TFramesNumericExport::write -> chart parameters: 1 entries, 3 needed");
    // A null list shows every area. Without this reset the short list would raise first and the
    // missing result would not be reached.
    t.visible = nullptr;
    t.pictures[1].results.pop_back();
    EXPECT_EQ(vxtest::errorOf([&] { avgNumericTable(t, kLayoutByRow); }),
              "TAvgNumericExport::write -> NPQ: 2 entries, 3 needed");
    EXPECT_THROW(avgNumericTable(numericFixture(), 2), Exception);
}

TEST(ExportTables, HistogramAndFloatMatrixFiles) {
    vxtest::TempDir dir;
    ko::TFloatMatrix m(3, 2);
    const float values[] = {0.5f, 1, 1.5f, 2, 3.5f, 4};
    for (int i = 0; i < 6; ++i) m.elements()[i] = values[i];
    ko::THistogram h;
    h.compute(m, 4);
    expectGolden(dir, "histogram.txt", histogramTable(h));
    // An empty histogram still gives one line, which ends after the value and has no count.
    EXPECT_EQ(histogramTable(ko::THistogram()),
              "Verdilux7 Histogram Export File\r\n-----------------------------------\r\nindex\tvalue\tcount\r\n"
              "0\t0.000\r\n");

    const std::string bytes = fimgBytes(m);
    // The size is 8 bytes for width and height plus 3 * 2 floats of 4 bytes, 32 in all. Rows
    // follow one another, so [1][0] below is the fourth value, 2.
    ASSERT_EQ(bytes.size(), 32u);
    saveExportFile(dir / "m.fimg", bytes);
    EXPECT_EQ(vxtest::runPython("import numpy, sys\n"
                                "a = numpy.fromfile(sys.argv[1], dtype='<f4', offset=8)\n"
                                "s = numpy.fromfile(sys.argv[1], dtype='<i4', count=2)\n"
                                "print(list(s), a.reshape(s[1], s[0])[1][0])\n",
                                {dir / "m.fimg"}),
              "[3, 2] 2.0\n");
    // An empty matrix still has its header, with both sizes 0.
    EXPECT_EQ(fimgBytes(ko::TFloatMatrix()), std::string(8, '\0'));

    // A file that cannot be written raises and leaves nothing behind.
    EXPECT_THROW(saveExportFile(dir / "missing/h.txt", "x"), Exception);
}
