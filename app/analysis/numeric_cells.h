// The Result page's picture grid and numeric tables as texts and small
// pictures: the size column, the cells of "Numeric" and " Numeric Avg", the
// thumbnail grid's rows and its 128 x 128 samples, and the group colours of
// the thumbnail captions. Texts are Windows-1252 bytes: the "±" of a mean
// with its deviation is byte 0xB1 until the widget shows it.
#pragma once

#include <cstdint>
#include <string>

#include "base/matrix.h"
#include "experiment/sections/sub_pic_list.h"

namespace verdilux {

// The grids show three thumbnails of 128 x 128 to a row.
inline constexpr int32_t kThumbnailSize = 128;
inline constexpr int32_t kThumbnailColumns = 3;
// An area without statistics (or without its average, in " Numeric Avg").
inline constexpr const char* kNoValueCell = "  ----  ";

// The experiment's pixel size when it counts: above 0 and the size
// calibration on; -1 otherwise.
double sizeScale(double pixelSize, bool sizeCalibration);
// "size [mm2]" for a scale above 0, "size [pixels]" otherwise.
std::string sizeTitle(double scale);
// Column 0: the area's name, "Area <row>" when it has none (row = area + 1).
std::string areaNameCell(const std::string& name, int32_t row);
// Column 1: the pixel count over the scale with two decimals, or the count.
std::string sizeCell(int32_t pixelCount, double scale);
// A picture column of "Numeric": the mean with the picture's decimals, with
// " ± " and the standard deviation when asked.
std::string numericCell(const ko::TAreaResult& r, int32_t accuracy, bool standardDeviation);
// A picture column of " Numeric Avg": the averaged-kinetics value.
std::string avgNumericCell(const ko::TAreaResult& r, int32_t accuracy);

// Rows of the thumbnail grid for n visible pictures: one when there are none.
inline int32_t thumbnailRows(int32_t n) { return (n - 1) / kThumbnailColumns + 1; }

// The 128 x 128 sample of a picture (nearest lower pixel, no averaging).
void sampleThumbnail(const ko::TFloatMatrix& picture, ko::TFloatMatrix& out);
// The same of the label map, keeping the whole label: area 257 stays 257.
void sampleLabels(const ko::TIntMatrix& labels, ko::TIntMatrix& out);

// Caption colours of a thumbnail (0x00BBGGRR as the original's colours);
// a negative group is black on white.
struct TCaptionColors {
    uint32_t background = 0xFFFFFF;
    uint32_t text = 0x000000;
};
TCaptionColors groupCaptionColors(int32_t group);

}  // namespace verdilux
