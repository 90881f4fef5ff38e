// Images of an experiment for the "/export/" members of its archive: camera
// frames as PNG images that keep the raw 16-bit values, frames and analysed
// pictures as false-colour JPEG images, and the names of those members.
//
// The PNG keeps a raw value v as a 16-bit RGB565 pixel: bits 15-11 are the
// red field, 10-5 green, 4-0 blue. A PNG has 8-bit samples, so each field is
// widened by bit replication (red r5 -> r5 << 3 | r5 >> 2, green
// g6 -> g6 << 2 | g6 >> 4, blue like red); the raw value comes back as
// (R >> 3) << 11 | (G >> 2) << 5 | B >> 3.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "base/frame_data.h"
#include "base/matrix.h"
#include "experiment/bitmap24.h"
#include "imaging/palette.h"

namespace verdilux {

// The value range of each analysed picture, by picture name.
class TAnalyseExport {
public:
    void setRange(const std::string& name, float min, float max);
    // False (outputs untouched) when the name has no range.
    bool getRange(const std::string& name, float& min, float& max) const;

private:
    struct TRange {
        float min = 0;
        float max = 0;
    };
    std::map<std::string, TRange> ranges;
};

// "0000", "0037", "12345": at least four digits.
std::string frameFileName(int32_t index);
// The picture name with "/", "-", "+", "(", ")", "*" and blanks replaced
// ("L", "M", "P", "Z", "Z", "K", "_"), as Numerix names them.
std::string exportMemberName(const std::string& pictureName);

// A pixel of a frame as a 16-bit value: 2-byte frames as they are, 1-byte
// frames widened, 4-byte frames held to 65535. False for other pixel sizes.
bool frameIsReadable(const ko::TFrameData& frame);

// PNG of the frame's raw values as RGB565 (see above). Raises when the frame
// cannot be read or the encoder fails.
std::string encodeFramePng(const ko::TFrameData& frame);

// The frame encoders of the exports with buffers kept from one frame to the
// next: the output's capacity stays with the caller's string and the
// encoder keeps one row, so a long export does not take fresh memory for
// every frame. The bytes are those of `encodeFramePng` and of `encodeJpeg`
// over `renderFrame`. One encoder per thread.
class TFrameEncoder {
public:
    // Raises like encodeFramePng; `out` is replaced.
    void png(const ko::TFrameData& frame, std::string& out);
    // The frame in false colour (as renderFrame) as JPEG (as encodeJpeg);
    // raises like them; `out` is replaced.
    void jpeg(const ko::TFrameData& frame, const std::vector<ko::RGB_PIXEL>& table, std::string& out,
              int quality = 90);

private:
    std::vector<uint8_t> m_row;             // a PNG row
    std::vector<ko::RGB_PIXEL> m_pixels;    // a false-colour row
};

// JPEG (baseline, quality 90, 24-bit colour) of the bitmap; raises when the
// encoder fails.
std::string encodeJpeg(const TBitmap24& bitmap, int quality = 90);

// The 4096 colours of a palette for the frame rendering; a palette of fewer
// colours repeats its last one (black when it has none).
std::vector<ko::RGB_PIXEL> colorTable(const ko::TPalette& palette);

// Each raw value v takes table entry v; values above 4095 take the last one.
void renderFrame(const ko::TFrameData& frame, const std::vector<ko::RGB_PIXEL>& table, TBitmap24& bitmap);

// Pixels outside the areas (label below 1) black; inside, the value clamped
// to min .. max (NaN to min) selects one of the 4096 colours. False (bitmap
// untouched) when the label map is not of the picture's size.
bool renderPicture(const ko::TFloatMatrix& picture, const ko::TIntMatrix& labels, float min, float max,
                   const std::vector<ko::RGB_PIXEL>& table, TBitmap24& bitmap);

}  // namespace verdilux
