// What the snapshot window decides: it keeps its own copy of one captured
// frame, shows it in false colour through its image view and palette bar,
// saves what is seen as a picture with the colour bar and value axis beside
// it ("Save", a BMP file) and exports the raw frame with a table of the
// physical value of every raw value ("Export": the frame file and a ".txt"
// beside it). The form (app/gui/snapshot_form.h) holds the view and bar
// widgets and answers the questions through `TSnapshotAsk`.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "app/live/fr_palette.h"
#include "app/live/fr_view.h"
#include "base/canvas.h"
#include "base/frame_data.h"
#include "experiment/bitmap24.h"

namespace verdilux {

// The window's questions to its user and its canvas with text.
class TSnapshotAsk {
public:
    virtual ~TSnapshotAsk() = default;
    // "Save": a bitmap file to write; false on Cancel.
    virtual bool choosePictureFile(std::string& path) = 0;
    // "Export": a frame file ("vximg") to write; false on Cancel.
    virtual bool chooseRawFile(std::string& path) = 0;
    // Before replacing a file that exists: true to replace it.
    virtual bool askYesNo(const std::string& text) = 0;
    // Runs `paint` on a canvas over the bitmap; by default the in-memory
    // raster (its text is boxes), the form's draws real text.
    virtual void paintOver(TBitmap24& bitmap, const std::function<void(ko::TCanvas&)>& paint);
};

class TSnapshotWindow {
public:
    // The picture's margin for the colour bar (50) and the axis (50), and
    // the gap above and below them.
    static constexpr int32_t kScaleWidth = 50;
    static constexpr int32_t kAxisWidth = 50;
    static constexpr int32_t kScaleGap = 10;

    // Fills the bar's menu, links view and bar and renders through both.
    TSnapshotWindow(TFrView& view, TFrPalette& bar, TSnapshotAsk& ask);
    ~TSnapshotWindow();
    TSnapshotWindow(const TSnapshotWindow&) = delete;
    TSnapshotWindow& operator=(const TSnapshotWindow&) = delete;

    // The live page's calls, in this order.
    void setPalette(int32_t index) { m_bar.setPaletteIndex(index); }
    void setFrame(const ko::CAMERA_RESOLUTION& resolution) { m_view.setResolution(resolution); }
    void setRange(double minimum, double maximum) { m_bar.setRange(minimum, maximum); }
    void updatePalette() { m_bar.applyPalette(); }
    // Copies the frame; with `stretch`, spreads its 2-byte pixels over
    // 0 .. 2^bits - 1; then renders and repaints.
    void showFrame(const ko::TFrameData& frame, bool stretch, bool autoRange);
    // The render handler of the view and the bar.
    void drawFrame(const TFrSender& sender);

    // "Save": the picture as seen (zoom and ratios), the colour bar and the
    // axis beside it, into a BMP file the user picks. False when cancelled.
    bool save();
    // "Export": the frame file the user picks and the value table beside it
    // (".txt"); each that exists is replaced only when the user agrees.
    // False when cancelled or refused.
    bool exportRaw();

    // The picture "Save" writes: (w + 100) x h for the view's bitmap at
    // its zoom and ratios.
    void composePicture(TBitmap24& picture);
    // The value table for a frame of `bits`: one "%d\t%f\r\n" line per raw
    // value 0 .. 2^bits - 1 with the value the axis gives it.
    static std::string valueTable(int32_t bits, double start, double end);
    // The table's file: the frame file's name with ".txt" for its extension.
    static std::string tablePath(const std::string& framePath);

    const ko::TFrameData& frame() const { return m_frame; }
    bool autoRange() const { return m_autoRange; }

private:
    TFrView& m_view;
    TFrPalette& m_bar;
    TSnapshotAsk& m_ask;
    ko::TFrameData m_frame;
    bool m_autoRange = false;
};

}  // namespace verdilux
