// The export tables: kinetics, numeric (frames and averaged) and histogram
// tables as exact bytes (CR LF line ends, TAB between cells, '.' as decimal
// point, Windows-1252 text such as 0xB0 for the degree sign), and the
// "*.fimg" float-matrix file. The writers take plain data that the caller
// gathers from the experiment's sections, check every length before the
// first byte, and give the whole file; `saveExportFile` puts it on disk
// completely or not at all.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/matrix.h"
#include "base/time.h"
#include "imaging/histogram.h"

namespace verdilux {

// The averaged kinetics of the areas over the time axis.
struct TKineticTable {
    std::vector<ko::TIME> times;               // microseconds, one row each
    bool withThermo = false;                   // the thermometer section holds samples
    std::vector<double> temperatures;          // its value at each time (withThermo only)
    std::vector<std::string> areaNames;        // area i
    std::vector<std::vector<float>> kinetics;  // area i: one value per time
    std::vector<bool> visible;                 // the chart parameters' Visible flags, area i
};

// "Verdilux7 Kinetics Export File": every area (allData) or the visible ones.
// Raises before writing when a list is shorter than the table needs.
std::string kineticTable(const TKineticTable& table, bool allData);

// One picture's result in one area.
struct TNumericResult {
    float mean = 0;
    float deviation = 0;
    float kinetic = 0;  // the value computed from the area's averaged kinetic
};

struct TNumericPicture {
    std::string name;
    int32_t accuracy = 0;                 // decimals; held to 0 .. 15
    std::vector<TNumericResult> results;  // area i
};

struct TNumericTable {
    std::vector<std::string> areaNames;
    std::vector<int32_t> areaPixels;
    float pixelSize = 0;                       // the mm2 figures only when above 0
    std::vector<TNumericPicture> pictures;     // in the order written
    const std::vector<bool>* visible = nullptr;  // null: every area
};

enum : int32_t { kLayoutByColumn = 0, kLayoutByRow = 1 };

// "Verdilux7 Numeric Export File": the mean of each picture in each area,
// with the standard deviation ("12.35 ± 0.80") when asked.
std::string framesNumericTable(const TNumericTable& table, int32_t layout, bool withDeviation);
// "Verdilux7 Numeric Avg Export File": the value from each area's kinetic.
std::string avgNumericTable(const TNumericTable& table, int32_t layout);

// "Verdilux7 Histogram Export File": index, value and count of every bin,
// and a last line with the bin count and the upper end.
std::string histogramTable(const ko::THistogram& histogram);

// The "*.fimg" file: width, height (32-bit) and the floats row by row.
std::string fimgBytes(const ko::TFloatMatrix& matrix);

// Writes the bytes as the file, whole or not at all; raises on failure.
void saveExportFile(const std::string& path, const std::string& bytes);

}  // namespace verdilux
