#include "app/analysis/save_image.h"

#include <cmath>

#include "base/raster_canvas.h"
#include "experiment/bmp_file.h"
#include "imaging/axis.h"

namespace verdilux {

namespace {

// The bar's margins and the widths of bar and axis.
constexpr int32_t kMargin = 10;
constexpr int32_t kBarWidth = 50;
constexpr int32_t kAxisWidth = 50;

}  // namespace

TBitmap24 composeSavedImage(const TBitmap24& picture, float xRatio, float yRatio, const ko::TPalette* palette,
                            double minimum, double maximum) {
    TBitmap24 out;
    // The ratios come from the camera or an archive, which may hold any
    // integer: a picture whose BMP file cannot hold it is refused before
    // anything is made.
    const double wide = std::trunc(double(picture.width) * xRatio), high = std::trunc(double(picture.height) * yRatio);
    if (!(wide >= 1 && high >= 1) || picture.pixels.empty()) return out;
    requireBmpFits(wide + kBarWidth + kAxisWidth, high);
    const int32_t w = int32_t(wide), h = int32_t(high);
    ko::TRasterCanvas canvas(w + kBarWidth + kAxisWidth, h, ko::clWhite);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            canvas.setPixel(x, y,
                            picture.at(int32_t(int64_t(x) * picture.width / w), int32_t(int64_t(y) * picture.height / h))
                                .toColor());
    if (palette) ko::paintPaletteScale(canvas, w, kMargin, w + kBarWidth, h - kMargin, *palette, true);
    ko::TLinAxis axis;
    axis.value0 = minimum;
    axis.value1 = maximum;
    canvas.Pen.Color = ko::clBlack;
    canvas.Font.Color = ko::clBlack;
    canvas.Brush.Style = ko::bsClear;
    ko::paintAxisToBitmap(canvas, Rect(w + kBarWidth, kMargin, w + kBarWidth + kAxisWidth, h - kMargin), axis,
                          false);
    out.setSize(canvas.width(), canvas.height());
    for (int32_t y = 0; y < out.height; ++y)
        for (int32_t x = 0; x < out.width; ++x) {
            const ko::TColor c = canvas.pixel(x, y);
            out.at(x, y) = ko::RGB_PIXEL(uint8_t(c & 0xFF), uint8_t((c >> 8) & 0xFF), uint8_t((c >> 16) & 0xFF));
        }
    return out;
}

}  // namespace verdilux
