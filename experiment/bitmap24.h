// A 24-bit picture in memory: width x height pixels of three bytes (blue,
// green, red), rows from the top. The AVI export and the JPEG exports draw
// frames into it before they encode them.
#pragma once

#include <cstdint>
#include <vector>

#include "imaging/palette.h"

namespace verdilux {

struct TBitmap24 {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<ko::RGB_PIXEL> pixels;  // row y starts at y * width

    // New size; the content is black.
    void setSize(int32_t w, int32_t h) {
        width = w > 0 && h > 0 ? w : 0;
        height = w > 0 && h > 0 ? h : 0;
        pixels.assign(size_t(width) * size_t(height), ko::RGB_PIXEL());
    }
    ko::RGB_PIXEL& at(int32_t x, int32_t y) { return pixels[size_t(y) * size_t(width) + size_t(x)]; }
    const ko::RGB_PIXEL& at(int32_t x, int32_t y) const { return pixels[size_t(y) * size_t(width) + size_t(x)]; }
};

}  // namespace verdilux
