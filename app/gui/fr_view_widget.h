// The image view as a widget: the plain view (app/live/fr_view.h) on a
// scroll box holding the paint box, over a status bar of four panels. The
// paint box stretches the owner's 24-bit bitmap to its zoomed size (a
// QImage over the bitmap's own bytes, Format_BGR888, nothing copied) and
// draws the owner's overlay on top. The wheel anywhere over the view zooms
// (down +5 %, up -5 %) instead of scrolling, while the owner's `wheelZooms`
// allows it.
#pragma once

#include <QWidget>

#include "app/live/fr_view.h"

class QAbstractScrollArea;

namespace verdilux {

class TFrViewWidget : public QWidget, public TFrView {
public:
    explicit TFrViewWidget(QWidget* parent = nullptr);
    ~TFrViewWidget() override;

    // The names both bases have mean the view's here.
    using TFrView::palette;
    using TFrView::repaint;

    // `pbFrame`, `scFrame` and `stBar`, for owners that hook their events.
    QWidget* paintBox() const;
    QAbstractScrollArea* scrollBox() const;
    QWidget* statusBar() const;
    // One zoom step per wheel notch (120 units; finer wheels add up): the
    // wheel over the view, and the one a window hands on.
    void wheel(int delta);

    // The least width of what an owner-drawn status bar panel draws inside
    // its frame; the view is never narrower than its panels need.
    void setPanelRoom(int panel, int width);

    // Room for the status bar's panels side by side above a strip of picture.
    QSize minimumSizeHint() const override;

protected:
    int32_t clientWidth() const override;
    int32_t clientHeight() const override;
    int32_t scrollX() const override;
    int32_t scrollY() const override;
    void setScrollX(int32_t x) override;
    void setScrollY(int32_t y) override;
    void placePaintBox(const TRect& rect) override;
    void repaintPaintBox() override;
    void invalidatePaintBox() override;
    void panelsChanged() override;
    void takeFocus() override;

    void resizeEvent(QResizeEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    class TScrollBox;
    class TPaintArea;
    class TPanel;
    friend class TScrollBox;
    friend class TPaintArea;
    friend class TPanel;

    TScrollBox* m_scroll;
    TPaintArea* m_paint;
    QWidget* m_status;
    // a panel's width: its own, or wider for what its owner draws
    int panelWidth(int panel) const;
    void placePanels();

    TPanel* m_panels[kPanels];
    int m_panelRoom[kPanels] = {};
    bool m_placing = false;
    int m_wheelRest = 0;
};

}  // namespace verdilux
