/*
 * Checks how the frame view turns a camera resolution, its ratios and a zoom into a paint box, and
 * how it passes events to its owner. Each test builds a fresh TFrView, sets zoom, client size or
 * scroll position first, and then reads the paint box and panel texts that setResolution or
 * updateLayout leaves behind. The view's counters (invalidations, repaints, focusRequests) stand
 * in for visible effects, so a test can tell a stored value from a requested redraw. The later
 * tests cover the draw callback, the mapping from cursor to bitmap pixel, the empty picture, and
 * the links between view and palette.
 */
#include "app/live/fr_view.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/live/fr_palette.h"
#include "base/raster_canvas.h"

using verdilux::TFrSender;
using verdilux::TFrView;

namespace frview_test {

ko::CAMERA_RESOLUTION resolution(int32_t w, int32_t h, float xr = 1.0f, float yr = 1.0f) {
    ko::CAMERA_RESOLUTION r;
    r.width = w;
    r.height = h;
    r.xRatio = xr;
    r.yRatio = yr;
    return r;
}

}  // namespace frview_test

using frview_test::resolution;

TEST(FrView, StartsAt512SquareZoom100) {
    TFrView v;
    const TViewGeometry g = v.getGeometry();
    EXPECT_EQ(g.frameWidth, 512);
    EXPECT_EQ(g.frameHeight, 512);
    EXPECT_EQ(g.xRatio, 1.0f);
    EXPECT_EQ(g.yRatio, 1.0f);
    EXPECT_EQ(g.zoom, 100);
    EXPECT_EQ(v.panelText(0), "Zoom 100%");
    EXPECT_EQ(v.panelText(1), "Resolution: 512 x 512");
    EXPECT_EQ(v.panelText(2), "");
    // The 512 x 512 above is layout geometry only: the view counts as empty until its bitmap is
    // given a size.
    EXPECT_TRUE(v.isEmpty());
    EXPECT_EQ(v.palette, nullptr);
}

TEST(FrView, ZoomKeepsAtLeast20AndHasNoTop) {
    struct Case {
        int32_t asked, zoom;
        const char* text;
    };
    for (const Case& c : {Case{7, 20, "Zoom 20%"}, Case{20, 20, "Zoom 20%"}, Case{-40, 20, "Zoom 20%"},
                          Case{21, 21, "Zoom 21%"}, Case{150, 150, "Zoom 150%"},
                          Case{100000, 100000, "Zoom 100000%"}}) {
        TFrView v;
        v.setZoom(c.asked);
        EXPECT_EQ(v.getZoom(), c.zoom) << c.asked;
        EXPECT_EQ(v.getGeometry().zoom, c.zoom) << c.asked;
        EXPECT_EQ(v.panelText(0), c.text) << c.asked;
        // One setZoom gives one invalidation, also when the value asked for was raised to 20.
        EXPECT_EQ(v.invalidations, 1) << c.asked;
    }
}

// Wheel down enlarges and wheel up shrinks. From 100, ten steps up give 50; twenty more would give
// -50 but stop at 20, and a thousand steps down from there give 20 + 5000 = 5020.
TEST(FrView, WheelStepsFivePercent) {
    TFrView v;
    v.wheelDown();
    EXPECT_EQ(v.panelText(0), "Zoom 105%");
    v.setZoom(100);
    for (int i = 0; i < 10; ++i) v.wheelUp();
    EXPECT_EQ(v.getZoom(), 50);
    for (int i = 0; i < 20; ++i) v.wheelUp();
    EXPECT_EQ(v.getZoom(), 20);
    for (int i = 0; i < 1000; ++i) v.wheelDown();
    EXPECT_EQ(v.getZoom(), 5020);
}

TEST(FrView, LayoutAppliesRatiosThenZoom) {
    struct Case {
        int32_t w, h;
        float xr, yr;
        int32_t zoom;
        const char* text;
        int32_t pw, ph;
    };
    // The ratio gives the frame size shown in the panel, and the zoom then scales that size: 640 x
    // 0.5 = 320, and 320 x 150 / 100 = 480. Fractions are dropped, not rounded: 33 x 33 / 100 =
    // 10.89 gives 10.
    for (const Case& c : {Case{640, 480, 0.5f, 1.0f, 150, "Resolution: 320 x 480", 480, 720},
                          Case{512, 512, 1.0f, 1.0f, 200, "Resolution: 512 x 512", 1024, 1024},
                          Case{101, 33, 1.0f, 1.0f, 33, "Resolution: 101 x 33", 33, 10},  // truncated
                          Case{1280, 1024, 0.75f, 0.5f, 20, "Resolution: 960 x 512", 192, 102}}) {
        TFrView v;
        // The zoom goes in first because the paint box is read right after setResolution, with no
        // updateLayout call between.
        v.setZoom(c.zoom);
        v.setResolution(resolution(c.w, c.h, c.xr, c.yr));
        EXPECT_EQ(v.panelText(1), c.text) << c.w;
        EXPECT_EQ(v.paintBox().Width(), c.pw) << c.w;
        EXPECT_EQ(v.paintBox().Height(), c.ph) << c.w;
        EXPECT_EQ(v.repaints, 0) << "setResolution does not repaint";
    }
}

// An archive's ratios may hold any integer and the zoom has no top: a size
// beyond the integers is held at their limit.
TEST(FrView, SizesBeyondTheIntegersAreHeldAtTheirLimit) {
    struct Case {
        int32_t w, h;
        float xr, yr;
        int32_t zoom;
        const char* text;
        int32_t pw, ph;
    };
    // 2^31, one more than INT32_MAX and exact as a float, which INT32_MAX itself is not.
    const float far = 2147483648.0f;
    // The limit applies after the ratio and again after the zoom. In the second case the frame is
    // held at 2147483647 first, and 20 % of that is 429496729; in the last, 512 x 4194304 is 2^31,
    // just one too many, while the height stays ordinary at 256 x 1.5 = 384.
    for (const Case& c : {Case{512, 256, far, far, 100, "Resolution: 2147483647 x 2147483647", INT32_MAX, INT32_MAX},
                          Case{512, 256, 1e30f, 16777216.0f, 20, "Resolution: 2147483647 x 2147483647", 429496729,
                               429496729},
                          Case{512, 256, 1.0f, 2.0f, INT32_MAX, "Resolution: 512 x 512", INT32_MAX, INT32_MAX},
                          Case{512, 256, 4194304.0f, 1.0f, 150, "Resolution: 2147483647 x 256", INT32_MAX, 384}}) {
        TFrView v;
        v.setZoom(c.zoom);
        v.setResolution(resolution(c.w, c.h, c.xr, c.yr));
        EXPECT_EQ(v.panelText(1), c.text) << c.xr;
        EXPECT_EQ(v.paintBox().Width(), c.pw) << c.xr;
        EXPECT_EQ(v.paintBox().Height(), c.ph) << c.xr;
    }
}

TEST(FrView, WiderScrollBoxCentresNarrowerKeepsScrollPosition) {
    TFrView v;
    v.setZoom(150);
    v.setClientSize(1000, 300);
    v.setScrollPos(40, 70);
    v.setResolution(resolution(640, 480, 0.5f, 1.0f));  // 480 x 720
    EXPECT_EQ(v.paintBox().Left, 260);                   // (1000 - 480) / 2, scroll reset
    EXPECT_EQ(v.paintBox().Top, -70);                    // taller than the box: scrolled
    // One pixel wider and taller than the 480 x 720 picture: both axes centre, and the half pixel
    // is dropped.
    v.setClientSize(481, 721);
    v.updateLayout();
    EXPECT_EQ(v.paintBox().Left, 0);  // (481 - 480) / 2
    EXPECT_EQ(v.paintBox().Top, 0);
    v.setClientSize(480, 720);  // equal is not wider: the scroll position counts
    v.setScrollPos(5, 6);
    v.updateLayout();
    EXPECT_EQ(v.paintBox().Left, -5);
    EXPECT_EQ(v.paintBox().Top, -6);
}

TEST(FrView, ResolutionVanishingUnderItsRatioChangesNothing) {
    TFrView v;
    v.setResolution(resolution(640, 480));
    const TRect before = v.paintBox();
    // Each of these has a side that comes to zero, 640 x 0.001 = 0.64 being cut to 0. One such
    // side rejects the whole resolution, so the text and box of 640 x 480 must survive all four.
    for (const ko::CAMERA_RESOLUTION& r :
         {resolution(0, 480), resolution(640, 0), resolution(640, 480, 0.001f, 1.0f), resolution(640, 480, 1.0f, 0.0f)}) {
        v.setResolution(r);
        EXPECT_EQ(v.panelText(1), "Resolution: 640 x 480");
        EXPECT_EQ(v.paintBox(), before);
    }
}

TEST(FrView, RedrawCallsTheOwnerThenRepaints) {
    TFrView v;
    v.redraw();
    EXPECT_EQ(v.repaints, 0) << "no handler: nothing at all";
    std::vector<std::string> calls;
    // The handler notes the repaint count while it runs; reading 0 there proves that the owner
    // draws before the repaint is asked for.
    v.onDraw = [&](const TFrSender& s) {
        EXPECT_EQ(s.view, &v);
        EXPECT_EQ(s.palette, nullptr);
        calls.push_back("draw, repaints " + std::to_string(v.repaints));
        v.bitmap().setSize(4, 3);
    };
    v.redraw();
    EXPECT_EQ(calls, std::vector<std::string>{"draw, repaints 0"});
    EXPECT_EQ(v.repaints, 1);
    EXPECT_FALSE(v.isEmpty());
    // clear empties the bitmap and asks for a repaint itself, hence the count of 2.
    v.clear();
    EXPECT_TRUE(v.isEmpty());
    EXPECT_EQ(v.bitmap().width, 0);
    EXPECT_EQ(v.repaints, 2);
}

TEST(FrView, CursorToFrameMapsPaintBoxToBitmapPixels) {
    TFrView v;
    v.setZoom(200);
    v.setResolution(resolution(512, 512));  // paint box 1024 x 1024
    v.bitmap().setSize(512, 512);
    struct Case {
        int32_t x, y, fx, fy;
        bool inside;
    };
    // At 200 % a cursor position is halved: 501 gives 250 and 1023 gives 511. Outside the box the
    // point is still converted, not clamped, and only the flag tells: 1024 gives 512, one past the
    // last bitmap column.
    for (const Case& c : {Case{0, 0, 0, 0, true}, Case{1, 1, 0, 0, true}, Case{1023, 1023, 511, 511, true},
                          Case{1024, 10, 512, 5, false}, Case{10, 1024, 5, 512, false},
                          Case{-2, 10, -1, 5, false}, Case{501, 3, 250, 1, true}}) {
        // Starts as the opposite of the expected answer, so a call that leaves the flag unwritten
        // fails.
        bool inside = !c.inside;
        const TPoint p = v.cursorToFrame(Point(c.x, c.y), inside);
        EXPECT_EQ(p, Point(c.fx, c.fy)) << c.x << "," << c.y;
        EXPECT_EQ(inside, c.inside) << c.x << "," << c.y;
    }
    // An empty bitmap has no inside.
    v.clear();
    bool inside = true;
    v.cursorToFrame(Point(0, 0), inside);
    EXPECT_FALSE(inside);
}

TEST(FrView, EmptyViewShowsTheWordAndAFocusRectangle) {
    TFrView v;
    // An all-white canvas, so that any black pixel found below was drawn by paintEmpty.
    ko::TRasterCanvas canvas(200, 100, ko::clWhite);
    v.paintEmpty(canvas);
    // The text sits in the middle; the corners carry the dotted outline.
    EXPECT_GT(canvas.countColor(ko::clBlack), 0);
    EXPECT_EQ(canvas.pixel(0, 0), ko::clBlack);
    EXPECT_EQ(canvas.pixel(100, 2), ko::clWhite) << "nothing between the outline and the text";
    // Counts black pixels in the 60 x 30 block around the centre (100, 50), well away from the
    // outline, so only the text can supply them.
    int64_t middle = 0;
    for (int32_t x = 70; x < 130; ++x)
        for (int32_t y = 35; y < 65; ++y) middle += canvas.pixel(x, y) == ko::clBlack;
    EXPECT_GT(middle, 50);
}

TEST(FrView, OwnerPanelsAndLinks) {
    TFrView v;
    v.setPanelText(3, " PIXELS   OVERFLOW ");
    v.setPanelOwnerDraw(3, true);
    EXPECT_EQ(v.panelText(3), " PIXELS   OVERFLOW ");
    EXPECT_TRUE(v.panelOwnerDraw(3));
    EXPECT_FALSE(v.panelOwnerDraw(2));
    v.setPanelText(9, "x");  // no such panel
    EXPECT_EQ(v.panelText(9), "");

    // View and palette point at each other, and the test sets both directions by hand. A sender
    // that names just one of them is resolved to the other through that link; a sender naming
    // neither gives null.
    verdilux::TFrPalette bar(nullptr);
    v.palette = &bar;
    bar.view = &v;
    TFrSender fromView;
    fromView.view = &v;
    TFrSender fromBar;
    fromBar.palette = &bar;
    EXPECT_EQ(verdilux::senderView(fromBar), &v);
    EXPECT_EQ(verdilux::senderPalette(fromView), &bar);
    EXPECT_EQ(verdilux::senderView(TFrSender()), nullptr);
}

TEST(FrView, MouseOverTheViewAsksForTheFocus) {
    TFrView v;
    v.mouseMoved();
    v.mouseMoved();
    // Each move asks again; a second move in a row is not swallowed.
    EXPECT_EQ(v.focusRequests, 2);
}
