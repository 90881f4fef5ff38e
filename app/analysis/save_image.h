// "Save Image": the picture as the view shows it, at the camera's aspect
// ratios, with the palette bar to its right (the end of the palette at the
// top, 10 pixels clear of the top and bottom) and the bar's value axis
// beside it: a bitmap 100 pixels wider than the picture.
#pragma once

#include "experiment/bitmap24.h"
#include "imaging/palette.h"

namespace verdilux {

// W = picture width x xRatio and H = picture height x yRatio (truncated);
// the picture stretched into (0, 0, W, H), the bar into (W, 10, W + 50,
// H - 10), the axis from minimum (bottom) to maximum (top) into (W + 50, 10,
// W + 100, H - 10), on white. No bar without a palette.
TBitmap24 composeSavedImage(const TBitmap24& picture, float xRatio, float yRatio, const ko::TPalette* palette,
                            double minimum, double maximum);

}  // namespace verdilux
