// Frame display of the Pre-processing page without a widget: the choice of
// the reference frame, the value ranges, painting through a palette into a
// 24-bit bitmap (blue, green, red), the detection mask laid over it, the
// pixel text, the layout switch, and the two small script dialogs' rules.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/matrix.h"
#include "experiment/bitmap24.h"
#include "imaging/palette.h"

namespace verdilux {

// The check point whose frame is subtracted: "subtract" before "reftime";
// empty when "Subtract" is not both enabled and checked, or neither exists.
std::string referenceCheckpoint(bool subtractUsable, bool hasSubtract, bool hasReftime);

// Minimum and maximum of a frame, or of its pixels whose area number is
// not 0 when `areas` is given (same size); both 0 when nothing counts.
void frameLimits(const ko::TFloatMatrix& frame, const ko::TIntMatrix* areas, float& min, float& max);

// Display range of `drawFrame`: the source's full bit range for raw integer
// data without "Contrast", else the frame's own.
void drawRange(bool integerData, bool contrast, int32_t bits, float frameMin, float frameMax, double& lo, double& hi);

// The palette bar's range: thermal values as temperatures (scale and offset,
// both as 32-bit floats; the offset left out while subtracting).
void paletteRange(bool thermal, double scale, double offset, bool subtracting, double& a, double& b);

// Palette index 0..4095 of a value: clamped into [lo, hi], NaN as lo, 0 for
// an empty range.
int32_t paletteIndexOf(float v, double lo, double hi);

// Paints the frame through the palette into the image view's bitmap (sized
// to the frame); with `areas`, pixels whose area number is below 1 are black.
void paintFrame(const ko::TFloatMatrix& frame, const ko::TPalette& palette, double lo, double hi,
                const ko::TIntMatrix* areas, TBitmap24& bitmap);
// Lays the mask over the bitmap: shaded green by value between the limits
// when they differ in their thousandths, else pure blue.
void paintMask(const ko::TFloatMatrix& frame, const ko::TByteMatrix& mask, float lower, float upper,
               TBitmap24& bitmap);

// "X:%d Y:%d Value:%.1f" for the thermal source (scaled, offset unless
// subtracting), "X:%d Y:%d Value:%.2f" for the others (raw).
std::string pixelValueText(int32_t x, int32_t y, float raw, bool thermal, double scale, double offset,
                           bool subtracting);

// The layout switch: both, image only, chart only, both again.
struct TPreprocLayout {
    bool image = true;
    bool chart = true;
    bool splitter = true;
    int32_t chartHeight = 0;
    int32_t glyph = 2;
};
class TLayoutSwitch {
public:
    // One click with the chart panel's and the left panel's heights now.
    TPreprocLayout click(int32_t chartHeight, int32_t leftHeight);
    int32_t state() const { return m_state; }

private:
    int32_t m_state = 0;
    int32_t m_savedHeight = 0;
};

// The bar-code dialog: Enter (13) closes it with OK.
inline bool barCodeKeyCloses(char key) { return key == 13; }
// The repeat dialog's answer: (count, delay in seconds) on OK, nothing else.
struct TRepeatParams {
    int32_t count = 2;
    int32_t delay = 10;
};
std::optional<std::pair<int32_t, int32_t>> repeatAnswer(bool ok, const TRepeatParams& params);

}  // namespace verdilux
