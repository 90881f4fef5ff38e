/*
 * Formats area statistics as grid cell texts, samples pictures and label maps down to thumbnails
 * and picks caption colours, all without kept state. The scale from sizeScale() feeds both
 * sizeTitle() and sizeCell(), which test its sign alike so that title and cells agree on the unit.
 */
#include "app/analysis/numeric_cells.h"

#include <algorithm>
#include <cstdio>

namespace verdilux {

namespace {

// Decimals a format can take; an accuracy beyond is held to this.
constexpr int32_t kMaxDecimals = 30;

std::string fixed(double v, int32_t decimals) {
    // The largest double has 309 digits before the point; with sign, point and 30 decimals it
    // still fits.
    char buf[400];
    std::snprintf(buf, sizeof buf, "%.*f", std::clamp(decimals, 0, kMaxDecimals), v);
    return buf;
}

}  // namespace

double sizeScale(double pixelSize, bool sizeCalibration) {
    return pixelSize > 0 && sizeCalibration ? pixelSize : -1.0;
}

std::string sizeTitle(double scale) { return scale > 0 ? "size [mm2]" : "size [pixels]"; }

std::string areaNameCell(const std::string& name, int32_t row) {
    return name.empty() ? "Area " + std::to_string(row) : name;
}

// The scale counts pixels per mm2: 500 pixels at scale 200 give "2.50".
std::string sizeCell(int32_t pixelCount, double scale) {
    if (scale > 0) return fixed(double(pixelCount) / scale, 2);
    return std::to_string(pixelCount);
}

std::string numericCell(const ko::TAreaResult& r, int32_t accuracy, bool standardDeviation) {
    if (r.flags & 1) return kNoValueCell;
    if (!standardDeviation) return fixed(r.mean, accuracy);
    // 0xB1 is "±" in Windows-1252
    return fixed(r.mean, accuracy) + " \xB1 " + fixed(r.stdDev, accuracy);
}

std::string avgNumericCell(const ko::TAreaResult& r, int32_t accuracy) {
    if (r.flags & 2) return kNoValueCell;
    return fixed(r.average, accuracy);
}

// Takes the nearest source pixel without averaging: at twice the thumbnail's width, every second
// column from 0. As x stays below kThumbnailSize, the source index stays below the width.
void sampleThumbnail(const ko::TFloatMatrix& picture, ko::TFloatMatrix& out) {
    out.resize(kThumbnailSize, kThumbnailSize);
    out.fill(0.0f);
    // Held in 64 bits so that x * w cannot overflow.
    const int64_t w = picture.width();
    const int64_t h = picture.height();
    if (w <= 0 || h <= 0) return;
    for (int32_t y = 0; y < kThumbnailSize; ++y)
        for (int32_t x = 0; x < kThumbnailSize; ++x)
            *out.at(x, y) = *picture.at(int32_t(x * w / kThumbnailSize), int32_t(y * h / kThumbnailSize));
}

// Uses the same index formula as sampleThumbnail(), so labels line up with the picture. Label
// numbers must not be averaged, since a mean of two would name another area.
void sampleLabels(const ko::TIntMatrix& labels, ko::TIntMatrix& out) {
    out.resize(kThumbnailSize, kThumbnailSize);
    out.fill(0);
    const int64_t w = labels.width();
    const int64_t h = labels.height();
    if (w <= 0 || h <= 0) return;
    for (int32_t y = 0; y < kThumbnailSize; ++y)
        for (int32_t x = 0; x < kThumbnailSize; ++x)
            *out.at(x, y) = *labels.at(int32_t(x * w / kThumbnailSize), int32_t(y * h / kThumbnailSize));
}

TCaptionColors groupCaptionColors(int32_t group) {
    static const TCaptionColors kColors[12] = {
        {0xFFFF00, 0x000000}, {0xFF00FF, 0x000000}, {0xFF0000, 0xFFFFFF}, {0x00FFFF, 0x000000},
        {0x00FF00, 0x000000}, {0x0000FF, 0x00FFFF}, {0x808000, 0xFFFFFF}, {0x800080, 0x00FFFF},
        {0x800000, 0xFFFFFF}, {0x008080, 0xFFFFFF}, {0x008000, 0xFFFFFF}, {0x000080, 0xFFFFFF},
    };
    if (group < 0) return {};
    // The colours repeat after twelve groups: group 12 looks like group 0.
    return kColors[group % 12];
}

}  // namespace verdilux
