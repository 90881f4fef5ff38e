// The BMP writer: a 24-bit Windows bitmap file (14-byte file header,
// 40-byte info header, no colour table) holding a `TBitmap24`. Its pixel
// rows are those of a device-independent bitmap: bottom-up, three bytes per
// pixel (blue, green, red), each row padded with zeros to a multiple of 4
// bytes; the AVI writer stores its frames in the same rows and shares
// `writeDibRows` with it. The file is written beside the target and renamed
// over it, so a failed save leaves no half file and keeps an older one.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/storage/safe_file.h"
#include "experiment/bitmap24.h"

namespace verdilux {

// Bytes of one stored row: 3 per pixel, rounded up to a multiple of 4.
constexpr uint64_t dibRowBytes(int32_t width) { return (uint64_t(width > 0 ? width : 0) * 3 + 3) & ~uint64_t(3); }

// Appends the bitmap's rows to the file, last row first, each padded with
// zeros; `row` is a buffer the caller may keep for the next call.
void writeDibRows(ko::TSafeFile& file, const TBitmap24& bitmap, std::vector<uint8_t>& row);

// The size of the BMP file of a bitmap of that size (headers and rows).
uint64_t bmpFileBytes(int32_t width, int32_t height);
// Raises "An image of W x H pixels does not fit a BMP file" when no BMP file
// holds a picture of that size. The sizes are whole numbers in double, as
// ratios and zooms from the camera or an archive give them, so that any
// size is checked before it becomes an integer.
void requireBmpFits(double width, double height);

// Writes the bitmap as a BMP file. Raises for a bitmap without pixels, for
// one whose file would pass the format's 4 GB size field, and when the file
// cannot be written (the target then stays as it was).
void saveBmp(const std::string& path, const TBitmap24& bitmap);

}  // namespace verdilux
