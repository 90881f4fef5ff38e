// The snapshot window "SnapShot": one captured frame in false colour with
// its own palette bar, and the buttons "Save" (the picture as seen, with
// colour bar and value axis, as a BMP file), "Export" (the raw frame file
// and its value table) and "Cancel". It stays on top of the other windows,
// is shown without waiting, and is freed when closed. What it decides is
// `TSnapshotWindow` (app/live/snapshot_window.h); an error of "Save" or
// "Export" is shown in an error box and the window stays open.
#pragma once

#include <QDialog>
#include <memory>

#include "app/gui/fr_palette_widget.h"
#include "app/gui/fr_view_widget.h"
#include "app/live/snapshot_window.h"

class QPushButton;

namespace verdilux {

class TfmSnapshot : public QDialog, private TSnapshotAsk {
public:
    explicit TfmSnapshot(QWidget* parent = nullptr, ko::TPaletteList* palettes = GetPalettes());
    ~TfmSnapshot() override;

    // The live page's calls, in this order, then show().
    void setPalette(int32_t index) { m_window->setPalette(index); }
    void setFrame(const ko::CAMERA_RESOLUTION& resolution) { m_window->setFrame(resolution); }
    void setRange(double minimum, double maximum) { m_window->setRange(minimum, maximum); }
    void updatePalette() { m_window->updatePalette(); }
    void showFrame(const ko::TFrameData& frame, bool stretch, bool autoRange) {
        m_window->showFrame(frame, stretch, autoRange);
    }

    TFrViewWidget* FrView() const { return m_view; }
    TFrPaletteWidget* FrPalette() const { return m_bar; }
    TSnapshotWindow& window() { return *m_window; }

    void btSaveClick();
    void BitBtn1Click();
    void btCancelClick() { close(); }

private:
    bool choosePictureFile(std::string& path) override;
    bool chooseRawFile(std::string& path) override;
    bool askYesNo(const std::string& text) override;
    void paintOver(TBitmap24& bitmap, const std::function<void(ko::TCanvas&)>& paint) override;
    void resizeEvent(QResizeEvent* event) override;

    TFrViewWidget* m_view;
    TFrPaletteWidget* m_bar;
    QWidget* m_panel;
    std::unique_ptr<TSnapshotWindow> m_window;
};

}  // namespace verdilux
