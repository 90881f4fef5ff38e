/*
 * Builds the export files in memory as byte strings; saveExportFile then hands the bytes to the
 * file writer. The two numeric tables share numericTable and differ in title, value and deviation,
 * while kinetics, histogram and float matrix have builders of their own. The numeric and kinetic
 * builders compare their input vectors with the area and row counts before indexing them, and
 * throw Exception when one is too short. Text lines end in CR LF and cells are separated by tabs.
 */
#include "processing/export_tables.h"

#include <cstring>

#include "base/exception.h"
#include "base/storage/safe_file.h"
#include "base/text.h"

namespace verdilux {

namespace {

const char kRule[] = "-----------------------------------\r\n";  // 35 hyphens

// Precision from a stored accuracy: a foreign archive may hold anything.
int clampedAccuracy(int32_t accuracy) { return accuracy < 0 ? 0 : accuracy > 15 ? 15 : int(accuracy); }

// Only too few entries raise; surplus ones are ignored. The message reads like
// "TKineticExport::write -> area names: 2 entries, 3 needed".
void requireSize(size_t have, size_t need, const char* where, const char* what) {
    if (have < need)
        throw Exception(types::format("%s -> %s: %zu entries, %zu needed", where, what, have, need));
}

// The areas written: every area without a list, else the visible ones.
std::vector<size_t> exportedAreas(size_t count, const std::vector<bool>* visible, const char* where) {
    // The result holds original area indexes in ascending order: visible flags true, false, true
    // give 0 and 2. A null list means all areas, whereas an empty list raises as soon as there is
    // an area.
    if (visible) requireSize(visible->size(), count, where, "chart parameters");
    std::vector<size_t> areas;
    for (size_t i = 0; i < count; ++i)
        if (!visible || (*visible)[i]) areas.push_back(i);
    return areas;
}

// The number comes from the area's original position, so hiding areas does not renumber the rest:
// index 2 without a name is always Object3. The cell brings its own leading tab.
void appendNameCell(std::string& out, const std::string& name, size_t index) {
    if (name.empty())
        out += types::format("\tObject%d", int(index + 1));
    else
        out += "\t" + name;
}

std::string numericTable(const TNumericTable& t, int32_t layout, bool avg, bool withDeviation) {
    const char* where = avg ? "TAvgNumericExport::write" : "TFramesNumericExport::write";
    // Must come first, because the else branch below would write any other value as the row
    // layout.
    if (layout != kLayoutByColumn && layout != kLayoutByRow)
        throw Exception(types::format("%s -> layout %d", where, layout));
    const size_t n = t.areaNames.size();
    requireSize(t.areaPixels.size(), n, where, "area sizes");
    const std::vector<size_t> areas = exportedAreas(n, t.visible, where);
    // The indexes ascend, so the last one decides how many results are read: areas 0 and 2 need 3
    // entries per picture, although area 1 is hidden.
    for (const TNumericPicture& p : t.pictures)
        requireSize(p.results.size(), areas.empty() ? 0 : areas.back() + 1, where, p.name.c_str());
    // Also keeps the division in mm2Cell away from zero. The size counts pixels per mm2: 500
    // pixels at 200 give 2.50.
    const bool mm2 = t.pixelSize > 0;

    std::string out = avg ? "Verdilux7 Numeric Avg Export File\r\n" : "Verdilux7 Numeric Export File\r\n";
    out += kRule;
    auto pixelsCell = [&](size_t i) { out += types::format("\t%d", int(t.areaPixels[i])); };
    auto mm2Cell = [&](size_t i) { out += types::format("\t%.2f", double(float(t.areaPixels[i]) / t.pixelSize)); };
    // The digits follow each picture's own accuracy, so they may differ between pictures. The
    // average table takes the kinetic value and ignores withDeviation. The plus-minus sign is the
    // single byte B1, not UTF-8.
    auto valueCell = [&](const TNumericPicture& p, size_t i) {
        const int digits = clampedAccuracy(p.accuracy);
        const TNumericResult& r = p.results[i];
        if (avg)
            out += types::format("\t%.*f", digits, double(r.kinetic));
        else if (withDeviation)
            out += types::format("\t%.*f \xB1 %.*f", digits, double(r.mean), digits, double(r.deviation));
        else
            out += types::format("\t%.*f", digits, double(r.mean));
    };

    // One column per area, one line per picture. The name cells start with a tab, which leaves the
    // corner cell above the picture names empty.
    if (layout == kLayoutByColumn) {
        for (size_t i : areas) appendNameCell(out, t.areaNames[i], i);
        out += "\r\nSize [pixels]";
        for (size_t i : areas) pixelsCell(i);
        out += "\r\n";
        if (mm2) {
            out += "Size [mm2]";
            for (size_t i : areas) mm2Cell(i);
            out += "\r\n";
        }
        for (const TNumericPicture& p : t.pictures) {
            out += p.name;
            for (size_t i : areas) valueCell(p, i);
            out += "\r\n";
        }
    } else {
        // Two tabs, because each area line starts with an empty cell before its name; the sizes
        // then stand below their headings.
        out += "\t\tsize [pixels]";
        if (mm2) out += "\tsize [mm2]";
        for (const TNumericPicture& p : t.pictures) out += "\t" + p.name;
        out += "\r\n";
        for (size_t i : areas) {
            appendNameCell(out, t.areaNames[i], i);
            pixelsCell(i);
            if (mm2) mm2Cell(i);
            for (const TNumericPicture& p : t.pictures) valueCell(p, i);
            out += "\r\n";
        }
    }
    return out;
}

}  // namespace

std::string kineticTable(const TKineticTable& t, bool allData) {
    const char* where = "TKineticExport::write";
    const size_t k = t.kinetics.size(), rows = t.times.size();
    requireSize(t.visible.size(), k, where, "chart parameters");
    requireSize(t.areaNames.size(), k, where, "area names");
    if (t.withThermo) requireSize(t.temperatures.size(), rows, where, "temperatures");
    std::vector<size_t> areas;
    for (size_t i = 0; i < k; ++i)
        if (allData || t.visible[i]) {
            // Only exported series need a value for each time, so a hidden one may be shorter. The
            // flags and names above are needed for every series.
            requireSize(t.kinetics[i].size(), rows, where, "kinetic values");
            areas.push_back(i);
        }

    std::string out = "Verdilux7 Kinetics Export File\r\n";
    out += kRule;
    out += "[us]";
    // The literal is split because a hex escape swallows all hex digits after it, and C is one.
    if (t.withThermo) out += "\t[\xB0" "C]";
    for (size_t i : areas) out += "\t" + t.areaNames[i];
    out += "\r\n";
    for (size_t j = 0; j < rows; ++j) {
        out += types::format("%lld", (long long)t.times[j].value);
        if (t.withThermo) out += types::format("\t%.2f", t.temperatures[j]);
        for (size_t i : areas) out += types::format("\t%.3f", double(t.kinetics[i][j]));
        out += "\r\n";
    }
    return out;
}

std::string framesNumericTable(const TNumericTable& table, int32_t layout, bool withDeviation) {
    return numericTable(table, layout, false, withDeviation);
}

std::string avgNumericTable(const TNumericTable& table, int32_t layout) {
    return numericTable(table, layout, true, false);
}

std::string histogramTable(const ko::THistogram& h) {
    std::string out = "Verdilux7 Histogram Export File\r\n";
    out += kRule;
    out += "index\tvalue\tcount\r\n";
    const int32_t n = h.count();
    for (int32_t i = 0; i < n; ++i) out += types::format("%d\t%.3f\t%d\r\n", i, double(h.binValue(i)), h.at(i));
    out += types::format("%d\t%.3f\r\n", n, double(h.binValue(n)));
    return out;
}

// Layout: width, height, then the values row by row, 4 bytes each. A matrix 2 wide and 1 high
// gives 16 bytes; an empty one gives two zeros, 8 bytes.
std::string fimgBytes(const ko::TFloatMatrix& m) {
    const int32_t w = m.count() > 0 ? m.width() : 0, hgt = m.count() > 0 ? m.height() : 0;
    std::string out;
    out.reserve(8 + size_t(w) * size_t(hgt) * 4);
    // Shifting puts the low byte first on any host: 258 becomes 02 01 00 00.
    for (int32_t v : {w, hgt})
        for (int b = 0; b < 4; ++b) out += char(uint32_t(v) >> (8 * b));
    for (int32_t y = 0; y < hgt; ++y) {
        const float* row = m.getRow(y);
        for (int32_t x = 0; x < w; ++x) {
            uint32_t bits;
            static_assert(sizeof bits == sizeof *row);
            // Copies the float's bit pattern unconverted; reading it through a cast pointer would
            // break the aliasing rules.
            std::memcpy(&bits, row + x, 4);
            for (int b = 0; b < 4; ++b) out += char(bits >> (8 * b));
        }
    }
    return out;
}

void saveExportFile(const std::string& path, const std::string& bytes) { ko::writeFileSafely(path, bytes); }

}  // namespace verdilux
