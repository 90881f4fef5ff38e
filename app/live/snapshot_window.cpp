/*
 * Renders a captured frame into the view's false-colour bitmap and writes it out again as a
 * picture or as raw data. The constructor hooks drawFrame to the view and the bar, so a redraw
 * asked for by showFrame and a change in the bar end in the same rendering. save builds its
 * picture from the rendered bitmap, while exportRaw works from m_frame and the bar's range. Both
 * settle their questions to the user before they write a file.
 */
#include "app/live/snapshot_window.h"

#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include "base/exception.h"
#include "base/raster_canvas.h"
#include "base/storage/safe_file.h"
#include "base/stream.h"
#include "base/text.h"
#include "experiment/bmp_file.h"
#include "imaging/axis.h"

namespace verdilux {

namespace {

// The largest value of `bits` significant bits in a 16-bit pixel.
uint32_t fullScale(int32_t bits) {
    // The ends are cut off first, since a shift by 32 or more is undefined: 12 bits give 4095, 16
    // and more give 65535.
    if (bits <= 0) return 0;
    if (bits >= 16) return 0xFFFF;
    return (uint32_t(1) << bits) - 1;
}

bool fileExists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

// The system's question before a file is replaced.
bool mayReplace(TSnapshotAsk& ask, const std::string& path) {
    return !fileExists(path) ||
           ask.askYesNo(types::format("%s \nalready exists.\nDo you want to replace it?", path.c_str()));
}

}  // namespace

void TSnapshotAsk::paintOver(TBitmap24& bitmap, const std::function<void(ko::TCanvas&)>& paint) {
    // `paint` works on a copy of the pixels, and the result is copied back, so the drawing lands
    // on top of the picture already there.
    ko::TRasterCanvas canvas(bitmap.width, bitmap.height);
    for (int32_t y = 0; y < bitmap.height; ++y)
        for (int32_t x = 0; x < bitmap.width; ++x) canvas.setPixel(x, y, bitmap.at(x, y).toColor());
    paint(canvas);
    for (int32_t y = 0; y < bitmap.height; ++y)
        for (int32_t x = 0; x < bitmap.width; ++x) bitmap.at(x, y) = ko::toRgbPixel(canvas.pixel(x, y));
}

TSnapshotWindow::TSnapshotWindow(TFrView& view, TFrPalette& bar, TSnapshotAsk& ask)
    : m_view(view), m_bar(bar), m_ask(ask) {
    // The menu is filled before onChange is set, so filling it does not reach drawFrame through
    // that handler.
    m_bar.fillMenu();
    m_view.onDraw = [this](const TFrSender& sender) { drawFrame(sender); };
    m_bar.onChange = [this](const TFrSender& sender) { drawFrame(sender); };
    m_bar.view = &m_view;
    m_view.palette = &m_bar;
}

TSnapshotWindow::~TSnapshotWindow() {
    // Both handlers capture `this`, and the view and bar are references that can outlive the
    // window.
    m_view.onDraw = nullptr;
    m_bar.onChange = nullptr;
}

void TSnapshotWindow::showFrame(const ko::TFrameData& frame, bool stretch, bool autoRange) {
    m_frame = frame;
    m_autoRange = autoRange;
    // The pixel count is tested too because p[0] is read as the first minimum and maximum.
    if (stretch && m_frame.bytesPerPixel() == 2 && m_frame.pixelCount() > 0) {
        uint16_t* p = reinterpret_cast<uint16_t*>(m_frame.pixels());
        const int64_t n = m_frame.pixelCount();
        float lo = p[0];
        float hi = p[0];
        for (int64_t i = 1; i < n; ++i) {
            lo = std::min(lo, float(p[i]));
            hi = std::max(hi, float(p[i]));
        }
        // A flat frame would divide by zero below, so it becomes all 0.
        if (lo == hi) {
            for (int64_t i = 0; i < n; ++i) p[i] = 0;
        } else {
            const double top = fullScale(m_frame.bits());
            // With 12 bits, lo 100 and hi 1100, a pixel of 600 becomes 500 * 4095 / 1000 = 2047.
            for (int64_t i = 0; i < n; ++i) p[i] = uint16_t(std::trunc((double(p[i]) - lo) * top / (hi - lo)));
        }
    }
    m_view.redraw();
}

void TSnapshotWindow::drawFrame(const TFrSender& sender) {
    (void)sender;  // the window has one view and one bar
    const ko::TPalette* palette = m_bar.selectedPalette();
    if (m_frame.width() <= 0 || m_frame.height() <= 0 || !palette) return;
    uint32_t lo = 0;
    uint32_t hi = fullScale(m_frame.bits());
    if (m_autoRange) {
        uint16_t a = 0;
        uint16_t b = 0;
        m_frame.getMinMax(a, b);
        lo = a;
        hi = b;
    }
    if (m_frame.bytesPerPixel() != 2) return;
    // One colour per 16-bit value: clamped to lo .. hi, spread over the
    // palette's 4096 steps.
    std::vector<ko::RGB_PIXEL> lookup(65536);
    // With lo 100 and hi 1100, the value 600 takes step 2047; values under 100 take step 0 and
    // those over 1100 step 4095. If lo equals hi, every value takes step 0, which avoids the
    // division by zero.
    for (uint32_t v = 0; v < 65536; ++v) {
        const uint32_t c = v < lo ? lo : v > hi ? hi : v;
        const int32_t i = hi == lo ? 0 : int32_t(std::trunc(double(c - lo) * 4095.0 / double(hi - lo)));
        lookup[v] = palette->getColor(i);
    }
    TBitmap24& bitmap = m_view.bitmap();
    if (bitmap.width != m_frame.width() || bitmap.height != m_frame.height())
        bitmap.setSize(m_frame.width(), m_frame.height());
    const int32_t w = m_frame.width();
    for (int32_t y = 0; y < m_frame.height(); ++y) {
        const uint16_t* row = reinterpret_cast<const uint16_t*>(m_frame.getRow(y));
        ko::RGB_PIXEL* out = &bitmap.at(0, y);
        for (int32_t x = 0; x < w; ++x) out[x] = lookup[row[x]];
    }
}

void TSnapshotWindow::composePicture(TBitmap24& picture) {
    const TViewGeometry g = m_view.getGeometry();
    const double z = g.zoom * 0.01;
    const TBitmap24& shown = m_view.bitmap();
    // The ratios come from the camera or an archive and the zoom has no top:
    // a picture no BMP file holds is refused before anything is made.
    const double wide = std::trunc(double(shown.width) * double(g.xRatio) * z);
    const double high = std::trunc(double(shown.height) * double(g.yRatio) * z);
    // The negated test also catches a NaN from the ratios or the zoom; the caller recognises "no
    // picture" by the size 0 x 0.
    if (!(wide >= 1 && high >= 1) || m_view.isEmpty()) {
        picture.setSize(0, 0);
        return;
    }
    // The check runs on the doubles, margins included, because the casts to int32_t below need
    // values in range.
    requireBmpFits(wide + kScaleWidth + kAxisWidth, high);
    const int32_t w = int32_t(wide), h = int32_t(high);
    picture.setSize(w + kScaleWidth + kAxisWidth, h);
    // A white margin for the scale, the picture stretched into (0, 0, w, h).
    std::vector<int32_t> columns(static_cast<size_t>(w));
    // Nearest source column, computed once for all rows: 100 columns stretched to 250 map x = 249
    // to 249 * 100 / 250 = 99, the last one. The 64-bit product cannot overflow.
    for (int32_t x = 0; x < w; ++x) columns[size_t(x)] = int32_t(int64_t(x) * shown.width / w);
    const ko::RGB_PIXEL white(255, 255, 255);
    for (int32_t y = 0; y < h; ++y) {
        const ko::RGB_PIXEL* src = &shown.at(0, int32_t(int64_t(y) * shown.height / h));
        ko::RGB_PIXEL* out = &picture.at(0, y);
        for (int32_t x = 0; x < w; ++x) out[x] = src[columns[size_t(x)]];
        for (int32_t x = w; x < picture.width; ++x) out[x] = white;
    }
    const ko::TPalette* palette = m_bar.selectedPalette();
    ko::TLinAxis axis = m_bar.axis();
    m_ask.paintOver(picture, [&](ko::TCanvas& canvas) {
        if (palette)
            ko::paintPaletteScale(canvas, Rect(w, kScaleGap, w + kScaleWidth, h - kScaleGap), *palette, true);
        canvas.Pen.Color = ko::clBlack;
        canvas.Font.Color = ko::clBlack;
        canvas.Brush.Style = ko::bsClear;
        ko::paintAxisToBitmap(canvas, Rect(w + kScaleWidth, kScaleGap, w + kScaleWidth + kAxisWidth, h - kScaleGap),
                              axis, false);
    });
}

bool TSnapshotWindow::save() {
    TBitmap24 picture;
    composePicture(picture);
    // An empty picture ends here, before the user is asked for a file name.
    if (picture.width == 0 || picture.height == 0) throw Exception("TfmSnapshot::btSaveClick -> no picture to save");
    std::string path;
    if (!m_ask.choosePictureFile(path) || !mayReplace(m_ask, path)) return false;
    saveBmp(path, picture);
    return true;
}

std::string TSnapshotWindow::tablePath(const std::string& framePath) {
    const size_t slash = framePath.find_last_of('/');
    const size_t dot = framePath.find_last_of('.');
    // A dot before the last slash belongs to a folder: "/a.b/frame" becomes "/a.b/frame.txt",
    // while "/a/frame.vximg" becomes "/a/frame.txt".
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return framePath + ".txt";
    return framePath.substr(0, dot) + ".txt";
}

std::string TSnapshotWindow::valueTable(int32_t bits, double start, double end) {
    // Every value must fit the "%d" of its line.
    if (bits < 0 || bits > 31)
        throw Exception(types::format("TfmSnapshot::BitBtn1Click -> a frame of %d bits has no value table", bits));
    // 64 bits, because 31 bits give 2^31 values, one more than int32_t holds; the last position,
    // count - 1, still fits.
    const int64_t count = int64_t(1) << bits;
    ko::TLinAxis axis;
    axis.pos0 = 0;
    axis.pos1 = int32_t(count - 1);
    axis.value0 = start;
    axis.value1 = end;
    std::string table;
    table.reserve(size_t(count) * 16);
    char line[96];
    for (int64_t i = 0; i < count; ++i) {
        // The reported length is used when the whole line fitted, so append does not read beyond
        // the buffer.
        const int n = std::snprintf(line, sizeof line, "%d\t%f\r\n", int32_t(i), axis.toValue(double(i)));
        table.append(line, size_t(n > 0 && n < int(sizeof line) ? n : 0));
    }
    return table;
}

bool TSnapshotWindow::exportRaw() {
    std::string path;
    if (!m_ask.chooseRawFile(path)) return false;
    const std::string table = tablePath(path);
    // A frame file named ".txt" would be its own table, and the second write would destroy the
    // first.
    if (table == path)
        throw Exception(types::format("TfmSnapshot::BitBtn1Click -> the value table would replace the frame file '%s'",
                                      path.c_str()));
    // Both questions come before either write, so a refusal of the table leaves the frame file
    // unwritten as well.
    if (!mayReplace(m_ask, path) || !mayReplace(m_ask, table)) return false;
    // The table is built first: a bit depth it refuses throws while both files are still
    // untouched.
    const std::string text = valueTable(m_frame.bits(), m_bar.minimum(), m_bar.maximum());
    ko::TMStream frameBytes;
    m_frame.save(frameBytes);
    ko::writeFileSafely(path, frameBytes.toBytes());
    ko::writeFileSafely(table, text);
    return true;
}

}  // namespace verdilux
