/*
 * Keeps the zoom, the paint box and the status panels of an image view in step. Setting a
 * resolution, a zoom or a new bitmap size ends in updateLayout, which derives the paint box from
 * the resolution record, its ratios and the zoom, then centres or scrolls it; the bitmap's own
 * size plays no part there. cursorToFrame goes the other way and scales a mouse point by the
 * bitmap's size over that box, so the layout has to be current when it is called.
 */
#include "app/live/fr_view.h"

#include <cmath>

#include "app/live/fr_palette.h"
#include "base/int_cast.h"
#include "base/logger.h"
#include "base/text.h"

namespace verdilux {

namespace {

ko::Logger& viewLog() {
    static ko::Logger log("TFrView");
    return log;
}

}  // namespace

// The view's own link wins over the one through the bar; a sender with neither yields null, so
// callers have to test the result.
TFrView* senderView(const TFrSender& sender) {
    if (sender.view) return sender.view;
    return sender.palette ? sender.palette->view : nullptr;
}

TFrPalette* senderPalette(const TFrSender& sender) {
    if (sender.palette) return sender.palette;
    return sender.view ? sender.view->palette : nullptr;
}

TFrView::TFrView() {
    m_panels[0] = "Zoom 100%";
    m_panels[1] = "Resolution: 512 x 512";
}

TFrView::~TFrView() = default;

void TFrView::setResolution(const ko::CAMERA_RESOLUTION& resolution) {
    m_resolution = resolution;
    updateLayout();
}

TViewGeometry TFrView::getGeometry() const {
    TViewGeometry g;
    g.frameWidth = m_resolution.width;
    g.frameHeight = m_resolution.height;
    g.xRatio = m_resolution.xRatio;
    g.yRatio = m_resolution.yRatio;
    g.zoom = m_zoom;
    return g;
}

void TFrView::setZoom(int32_t percent) {
    m_zoom = percent > kMinZoom ? percent : kMinZoom;
    m_panels[0] = types::format("Zoom %d%%", m_zoom);
    panelsChanged();
    updateLayout();
    invalidatePaintBox();
}

void TFrView::redraw() {
    // The handler draws before the layout and the repaint, so both already see the new bitmap.
    if (!onDraw) return;
    TFrSender sender;
    sender.view = this;
    onDraw(sender);
    bitmapChanged();
    repaintPaintBox();
}

void TFrView::clear() {
    m_bitmap.setSize(0, 0);
    bitmapChanged();
    repaintPaintBox();
}

TPoint TFrView::cursorToFrame(TPoint point, bool& inside) const {
    inside = false;
    TPoint result;
    const int32_t w = m_paintBox.Width();
    const int32_t h = m_paintBox.Height();
    // A box without an area has no scale to divide by; the caller gets inside as false.
    if (w <= 0 || h <= 0) {
        viewLog().error("cursorToFrame");
        return result;
    }
    // Truncated toward zero, as the picture's own scaling rounds.
    const double x = std::trunc(double(m_bitmap.width) * (double(point.x) / double(w)));
    // A 512-pixel bitmap in a 1024-pixel box turns y = 301 into 150.5 and then 150.
    const double y = std::trunc(double(m_bitmap.height) * (double(point.y) / double(h)));
    result.x = int32_t(x);
    result.y = int32_t(y);
    inside = result.x >= 0 && result.x < m_bitmap.width && result.y >= 0 && result.y < m_bitmap.height;
    return result;
}

void TFrView::updateLayout() {
    // The ratios come from the camera or an archive, and the zoom has no
    // top: a size beyond the integers is held at their limit.
    const int32_t w = ko::truncToInt32(float(m_resolution.width) * m_resolution.xRatio);
    const int32_t h = ko::truncToInt32(float(m_resolution.height) * m_resolution.yRatio);
    // Nothing has been written yet, so an unusable resolution leaves the last box and panel text
    // in place.
    if (w <= 0 || h <= 0) return;
    // The 64-bit product cannot overflow; 512 pixels at zoom 150 give 76800 x 0.01 = 768.
    const int32_t pw = ko::truncToInt32(double(int64_t(w) * m_zoom) * 0.01);
    const int32_t ph = ko::truncToInt32(double(int64_t(h) * m_zoom) * 0.01);

    int32_t left;
    const int32_t cw = clientWidth();
    // A box of 256 in a client width of 512 starts at (512 - 256) / 2 = 128, and the scroll
    // position is cleared so that no old offset remains; a wider one starts at minus the scroll
    // position.
    if (cw > pw) {
        setScrollX(0);
        left = (cw - pw) / 2;
    } else {
        left = -scrollX();
    }
    int32_t top;
    const int32_t ch = clientHeight();
    if (ch > ph) {
        setScrollY(0);
        top = (ch - ph) / 2;
    } else {
        top = -scrollY();
    }
    m_paintBox = Rect(left, top, left + pw, top + ph);
    placePaintBox(m_paintBox);
    // The panel shows the size with the ratios but without the zoom.
    m_panels[1] = types::format("Resolution: %d x %d", w, h);
    panelsChanged();
}

void TFrView::wheelDown() { setZoom(m_zoom + kWheelStep); }

void TFrView::wheelUp() { setZoom(m_zoom - kWheelStep); }

void TFrView::frameResize() {
    updateLayout();
    invalidatePaintBox();
}

void TFrView::mouseMoved() {
    try {
        takeFocus();
    } catch (const std::exception&) {
        viewLog().error("MouseMove");
    }
}

const std::string& TFrView::panelText(int32_t panel) const {
    // Static, because a reference to it is returned.
    static const std::string none;
    return panel >= 0 && panel < kPanels ? m_panels[size_t(panel)] : none;
}

void TFrView::setPanelText(int32_t panel, const std::string& text) {
    if (panel < 0 || panel >= kPanels || m_panels[size_t(panel)] == text) return;
    m_panels[size_t(panel)] = text;
    panelsChanged();
}

void TFrView::setPanelOwnerDraw(int32_t panel, bool on) {
    if (panel < 0 || panel >= kPanels) return;
    m_ownerDraw[size_t(panel)] = on;
    panelsChanged();
}

bool TFrView::panelOwnerDraw(int32_t panel) const {
    return panel >= 0 && panel < kPanels && m_ownerDraw[size_t(panel)];
}

void TFrView::paintEmpty(ko::TCanvas& canvas) const {
    const int32_t w = canvas.width();
    const int32_t h = canvas.height();
    canvas.setClip(Rect(0, 0, w, h));
    canvas.Font.Height = 20;  // 15 points on a 96-dpi screen
    canvas.Font.Color = ko::clBlack;
    canvas.Brush.Style = ko::bsClear;
    const std::string text = "Empty";
    canvas.textOut((w - canvas.textWidth(text)) / 2, (h - canvas.textHeight(text)) / 2, text);
    // The focus rectangle: a dotted outline just inside the box.
    canvas.Pen.Style = ko::psDashDot;
    canvas.Pen.Color = ko::clBlack;
    canvas.Pen.Width = 1;
    canvas.rectangle(0, 0, w, h);
    // Both styles go back to solid for whoever draws on the canvas next.
    canvas.Pen.Style = ko::psSolid;
    canvas.Brush.Style = ko::bsSolid;
    canvas.clearClip();
}

}  // namespace verdilux
