// The image view of the live, analysis and pre-processing pages and of the
// snapshot window: one 24-bit bitmap shown in a scrollable, zoomable area
// with a status bar of four panels (zoom, resolution, two for the owner).
// The owner renders the picture once at frame size into `bitmap()` from its
// `onDraw` handler; the view only stretches it to the zoom, centres or
// scrolls it and maps mouse positions back to bitmap pixels.
//
// This is the plain part: what the view decides. The widget
// (app/gui/fr_view_widget.h) derives from it and supplies the surface
// through the protected hooks; the hooks' defaults here keep a scroll box
// of a given client size and count repaints, for the tests.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "base/canvas.h"
#include "base/geometry.h"
#include "devices/verdilux.h"
#include "experiment/bitmap24.h"
#include "imaging/view_geometry.h"

namespace verdilux {

class TFrView;
class TFrPalette;

// Who called a render handler shared by a view and its palette bar: the
// view (its redraw) or the bar (a palette change); none for the bar's
// `onApply`. The other one is found through their links.
struct TFrSender {
    TFrView* view = nullptr;
    TFrPalette* palette = nullptr;
};
using TFrHandler = std::function<void(const TFrSender& sender)>;

// The view of a sender: the view itself, or the bar's linked view.
TFrView* senderView(const TFrSender& sender);
// The bar of a sender: the bar itself, or the view's linked bar.
TFrPalette* senderPalette(const TFrSender& sender);

class TFrView {
public:
    // Status bar panels: 0 the zoom, 1 the resolution, 2 and 3 the owner's.
    static constexpr int32_t kPanels = 4;
    static constexpr int32_t kMinZoom = 20;
    // Zoom step of one wheel notch.
    static constexpr int32_t kWheelStep = 5;

    TFrView();
    virtual ~TFrView();
    TFrView(const TFrView&) = delete;
    TFrView& operator=(const TFrView&) = delete;

    // Stores the record and lays the paint box out again; no repaint.
    void setResolution(const ko::CAMERA_RESOLUTION& resolution);
    const ko::CAMERA_RESOLUTION& getResolution() const { return m_resolution; }
    TViewGeometry getGeometry() const;

    // At least 20 percent, no upper bound; writes panel 0, lays out and
    // invalidates the paint box.
    void setZoom(int32_t percent);
    int32_t getZoom() const { return m_zoom; }

    // Calls `onDraw` with the view as sender, then repaints at once; does
    // nothing at all without a handler.
    void redraw();
    // Repaints the paint box at once.
    void repaint() { repaintPaintBox(); }
    // Empties the bitmap and repaints ("Empty" shows).
    void clear();

    // A point of the paint box as a bitmap pixel; `inside` tells whether it
    // lies on the bitmap (callers ignore clicks outside the picture).
    TPoint cursorToFrame(TPoint point, bool& inside) const;

    // Sizes and places the paint box for the resolution and zoom, centred
    // in a wider scroll box, and writes panel 1.
    void updateLayout();

    // The picture the owner renders into. After changing its size call
    // `bitmapChanged`, which lays the view out again (`redraw` does so after
    // `onDraw`).
    TBitmap24& bitmap() { return m_bitmap; }
    const TBitmap24& bitmap() const { return m_bitmap; }
    void bitmapChanged() { updateLayout(); }
    bool isEmpty() const { return m_bitmap.width == 0 || m_bitmap.height == 0; }

    // Events of the frame and its scroll box.
    void wheelDown();  // zoom + 5
    void wheelUp();    // zoom - 5
    void frameResize();
    void scrollBoxResize() { updateLayout(); }
    // The mouse over the scroll box or the paint box: the scroll box takes
    // the input focus so that the wheel reaches the view under the mouse.
    void mouseMoved();

    // The paint box where `updateLayout` put it, in scroll-box client
    // coordinates (Left, Top, Right, Bottom).
    const TRect& paintBox() const { return m_paintBox; }

    const std::string& panelText(int32_t panel) const;
    // Panels 2 and 3 are the owner's; the view writes 0 and 1 itself.
    void setPanelText(int32_t panel, const std::string& text);
    // An owner-drawn panel is painted by `onDrawPanel` with its text.
    void setPanelOwnerDraw(int32_t panel, bool on);
    bool panelOwnerDraw(int32_t panel) const;

    // What the paint box shows without a picture: "Empty" centred in a
    // 15-pixel font, clipped to the box, with a focus rectangle around it.
    void paintEmpty(ko::TCanvas& canvas) const;

    // The owner's handlers.
    TFrHandler onDraw;
    // Drawn over the picture after the view painted it (circles, marks).
    std::function<void(ko::TCanvas& canvas)> onPaintOverlay;
    // Paints an owner-drawn panel into its rectangle.
    std::function<void(int32_t panel, ko::TCanvas& canvas, const TRect& rect)> onDrawPanel;
    // Mouse on the paint box, in paint-box pixels; shift as in
    // imaging/handle_mouse.h (ssShift, ssCtrl, ssLeft, ...).
    std::function<void(uint8_t shift, int32_t x, int32_t y)> onMouseDown;
    std::function<void(uint8_t shift, int32_t x, int32_t y)> onMouseMove;
    std::function<void(uint8_t shift, int32_t x, int32_t y)> onMouseUp;
    std::function<void()> onDblClick;
    // Whether the wheel zooms now (the analysis pages: only with an
    // experiment); without it the wheel always zooms.
    std::function<bool()> wheelZooms;

    // The palette bar beside the view (not owned); set together with the
    // bar's `view`.
    TFrPalette* palette = nullptr;

    // What the default surface counted (tests).
    int64_t repaints = 0;
    int64_t invalidations = 0;
    int64_t focusRequests = 0;

protected:
    // The surface. The scroll box's client size and scroll positions, the
    // paint box's place, repaint now or later, the status bar's panels.
    virtual int32_t clientWidth() const { return m_clientWidth; }
    virtual int32_t clientHeight() const { return m_clientHeight; }
    virtual int32_t scrollX() const { return m_scrollX; }
    virtual int32_t scrollY() const { return m_scrollY; }
    virtual void setScrollX(int32_t x) { m_scrollX = x; }
    virtual void setScrollY(int32_t y) { m_scrollY = y; }
    virtual void placePaintBox(const TRect& rect) { (void)rect; }
    virtual void repaintPaintBox() { ++repaints; }
    virtual void invalidatePaintBox() { ++invalidations; }
    virtual void panelsChanged() {}
    virtual void takeFocus() { ++focusRequests; }

public:
    // The default surface's scroll box (tests).
    void setClientSize(int32_t width, int32_t height) {
        m_clientWidth = width;
        m_clientHeight = height;
    }
    void setScrollPos(int32_t x, int32_t y) {
        m_scrollX = x;
        m_scrollY = y;
    }

private:
    ko::CAMERA_RESOLUTION m_resolution;
    int32_t m_zoom = 100;
    TBitmap24 m_bitmap;
    TRect m_paintBox = Rect(0, 0, 512, 512);
    std::array<std::string, kPanels> m_panels;
    std::array<bool, kPanels> m_ownerDraw{};
    int32_t m_clientWidth = 512;
    int32_t m_clientHeight = 512;
    int32_t m_scrollX = 0;
    int32_t m_scrollY = 0;
};

}  // namespace verdilux
