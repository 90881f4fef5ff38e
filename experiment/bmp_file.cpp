/*
 * Stores a 24-bit picture as a BMP file and supplies the row writer that the AVI export uses too.
 * saveBmp checks the picture, builds the 54-byte header in memory, sends header and rows to the
 * file and commits it. bmpFileBytes is the one size formula behind both requireBmpFits and the
 * check in saveBmp.
 */
#include "experiment/bmp_file.h"

#include <cstring>

#include "base/exception.h"
#include "base/text.h"

namespace verdilux {

namespace {

constexpr uint32_t kFileHeaderBytes = 14;
constexpr uint32_t kInfoHeaderBytes = 40;
constexpr uint32_t kPixelsAt = kFileHeaderBytes + kInfoHeaderBytes;
// 96 pixels per inch, the screen's resolution, in pixels per metre.
constexpr uint32_t kPixelsPerMetre = 3780;
// The file size is a 32-bit field.
constexpr uint64_t kLargestFile = 0xFFFFFFFFull;

void put16(std::vector<uint8_t>& b, uint16_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}

void put32(std::vector<uint8_t>& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}

}  // namespace

void writeDibRows(ko::TSafeFile& file, const TBitmap24& bitmap, std::vector<uint8_t>& row) {
    const size_t rowBytes = size_t(dibRowBytes(bitmap.width));
    // Sized anew on each call, as the buffer may come from a bitmap of another width. The copy
    // below leaves the zeros at the end alone, and they become the padding: width 2 fills 6 of 8
    // bytes.
    row.assign(rowBytes, 0);
    for (int32_t y = bitmap.height - 1; y >= 0; --y) {
        std::memcpy(row.data(), &bitmap.at(0, y), size_t(bitmap.width) * 3);
        file.write(row.data(), rowBytes);
    }
}

uint64_t bmpFileBytes(int32_t width, int32_t height) {
    // Computed in 64 bits so that an oversized picture shows as such instead of wrapping; 2x2
    // gives 54 + 16 = 70.
    return kPixelsAt + dibRowBytes(width) * uint64_t(height > 0 ? height : 0);
}

void requireBmpFits(double width, double height) {
    // The negated comparison also refuses NaN, and it stands before the casts because a double
    // above INT32_MAX has no defined conversion.
    if (!(width <= INT32_MAX && height <= INT32_MAX) || bmpFileBytes(int32_t(width), int32_t(height)) > kLargestFile)
        throw Exception(types::format("An image of %.0f x %.0f pixels does not fit a BMP file", width, height));
}

void saveBmp(const std::string& path, const TBitmap24& bitmap) {
    if (bitmap.width <= 0 || bitmap.height <= 0 ||
        bitmap.pixels.size() != size_t(bitmap.width) * size_t(bitmap.height))
        throw Exception(types::format("saveBmp -> '%s': no picture (%dx%d)", path.c_str(), bitmap.width,
                                      bitmap.height));
    const uint64_t total = bmpFileBytes(bitmap.width, bitmap.height);
    if (total > kLargestFile)
        throw Exception(types::format("saveBmp -> '%s': a picture of %dx%d does not fit a BMP file", path.c_str(),
                                      bitmap.width, bitmap.height));
    std::vector<uint8_t> h;
    h.reserve(kPixelsAt);
    h.push_back('B');
    h.push_back('M');
    put32(h, uint32_t(total));
    put32(h, 0);  // reserved
    put32(h, kPixelsAt);
    put32(h, kInfoHeaderBytes);
    put32(h, uint32_t(bitmap.width));
    put32(h, uint32_t(bitmap.height));  // positive: bottom-up rows
    put16(h, 1);                        // planes
    put16(h, 24);                       // bits per pixel
    put32(h, 0);                        // no compression
    put32(h, uint32_t(total - kPixelsAt));
    put32(h, kPixelsPerMetre);
    put32(h, kPixelsPerMetre);
    put32(h, 0);  // colours used: none, no table
    put32(h, 0);  // important colours: all
    // Created after the checks, so a refused picture touches no file.
    ko::TSafeFile file(path);
    file.write(h.data(), h.size());
    std::vector<uint8_t> row;
    writeDibRows(file, bitmap, row);
    file.commit();
}

}  // namespace verdilux
