// The image view, palette bar and time frame widgets, offscreen: layout in
// a real scroll box, the wheel, the pixels the paint box shows, the menu
// and the axis button, the edits of the time frame.
#include <gtest/gtest.h>

#include <QAbstractScrollArea>
#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QScrollBar>
#include <QToolButton>
#include <QMouseEvent>
#include <QWheelEvent>
#include <memory>

#include "app/gui/fr_palette_widget.h"
#include "app/gui/fr_view_widget.h"
#include "app/gui/frame_time_widget.h"
#include "gui/numeric_edit.h"
#include "gui/qt_canvas.h"

using verdilux::TFrPaletteWidget;
using verdilux::TFrViewWidget;

namespace liveviews_test {

ko::CAMERA_RESOLUTION resolution(int32_t w, int32_t h, float xr = 1.0f) {
    ko::CAMERA_RESOLUTION r;
    r.width = w;
    r.height = h;
    r.xRatio = xr;
    return r;
}

// Builds `n` palettes whose names and end colours differ, so a test can tell from the text or a
// pixel which one is selected. Keep `n` at 4 or less: from the fifth palette on, the shift below
// would reach the width of an int.
std::unique_ptr<ko::TPaletteList> paletteList(int n) {
    auto list = std::make_unique<ko::TPaletteList>();
    for (int i = 0; i < n; ++i) {
        auto* p = new ko::TFalseColor;
        p->setName("palette " + std::to_string(i));
        p->setKey(0, 0x000000 + uint32_t(i));
        // Moves the full byte down one channel per palette: 0xFF0000, 0x00FF00, 0x0000FF. A fourth
        // palette would get 0, so only the first three have a bright top colour.
        p->setKey(1, 0xFF0000 >> (8 * i));
        p->update();
        list->append(p);
    }
    return list;
}

// Delivers one wheel step synchronously, so the caller can check the result on its next line.
// `delta` is in Qt's eighths of a degree: 120 is one notch, and a negative value turns the wheel
// towards the user.
void sendWheel(QWidget* target, int delta) {
    QWheelEvent e(QPointF(5, 5), target->mapToGlobal(QPointF(5, 5)), QPoint(), QPoint(0, delta), Qt::NoButton,
                  Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(target, &e);
}

}  // namespace liveviews_test

using liveviews_test::resolution;

TEST(FrViewWidget, LaysThePaintBoxOutInItsScrollBox) {
    TFrViewWidget v;
    v.resize(700, 400);
    v.show();
    v.setZoom(150);
    v.setResolution(resolution(640, 480, 0.5f));
    QWidget* pb = v.paintBox();
    // The ratio applies before the zoom: 640 * 0.5 * 150% = 480 wide, and 480 * 150% = 720 high.
    EXPECT_EQ(pb->width(), 480);
    EXPECT_EQ(pb->height(), 720);
    EXPECT_EQ(v.panelText(1), "Resolution: 320 x 480");
    const int cw = v.scrollBox()->viewport()->width();
    // The centring formula below holds only while the viewport is wider than the picture.
    EXPECT_GT(cw, 480);
    EXPECT_EQ(pb->x(), (cw - 480) / 2) << "wider box: centred";
    QScrollBar* bar = v.scrollBox()->verticalScrollBar();
    EXPECT_EQ(bar->maximum(), 720 - v.scrollBox()->viewport()->height());
    // A scroll bar clamps to its maximum, so 100 arrives unchanged only because the zoomed picture
    // is that much taller than the viewport.
    bar->setValue(100);
    EXPECT_EQ(pb->y(), -100) << "the picture follows the bar";
    EXPECT_EQ(v.scrollBox()->horizontalScrollBar()->maximum(), 0);
}

TEST(FrViewWidget, WheelOverThePictureZoomsInsteadOfScrolling) {
    TFrViewWidget v;
    v.resize(546, 577);
    v.show();
    v.setResolution(resolution(1024, 1024));
    liveviews_test::sendWheel(v.paintBox(), -120);
    EXPECT_EQ(v.getZoom(), 105);
    EXPECT_EQ(v.panelText(0), "Zoom 105%");
    // At 105% the 1024 lines are taller than the window, so the bar has room to move; staying at 0
    // shows that the wheel was not also taken as a scroll.
    EXPECT_EQ(v.scrollBox()->verticalScrollBar()->value(), 0);
    liveviews_test::sendWheel(v.scrollBox()->viewport(), 120);
    EXPECT_EQ(v.getZoom(), 100);
    // A fine wheel adds its steps up to one notch.
    liveviews_test::sendWheel(v.paintBox(), -60);
    EXPECT_EQ(v.getZoom(), 100);
    liveviews_test::sendWheel(v.paintBox(), -60);
    EXPECT_EQ(v.getZoom(), 105);
}

TEST(FrViewWidget, PaintBoxStretchesTheBitmapInItsOwnColours) {
    TFrViewWidget v;
    v.resize(300, 200);
    v.show();
    // Ten screen pixels per bitmap pixel: the 4 x 2 bitmap fills 40 x 20, and bitmap pixel (3, 1)
    // covers x 30 to 39 and y 10 to 19.
    v.setZoom(1000);
    v.setResolution(resolution(4, 2));
    v.onDraw = [&v](const verdilux::TFrSender&) {
        verdilux::TBitmap24& b = v.bitmap();
        b.setSize(4, 2);
        b.at(0, 0) = ko::RGB_PIXEL(255, 0, 0);
        b.at(3, 0) = ko::RGB_PIXEL(0, 255, 0);
        b.at(0, 1) = ko::RGB_PIXEL(0, 0, 255);
        b.at(3, 1) = ko::RGB_PIXEL(10, 20, 30);
    };
    int overlays = 0;
    // The overlay draws in paint box coordinates, not bitmap ones: (39, 19) is the last pixel of
    // the stretched picture.
    v.onPaintOverlay = [&overlays](ko::TCanvas& canvas) {
        ++overlays;
        canvas.setPixel(39, 19, ko::clWhite);
    };
    v.redraw();
    ASSERT_EQ(v.paintBox()->size(), QSize(40, 20));
    // Grabbing renders the widget at once. The samples lie in the middle of their blocks, for
    // example (35, 5) for bitmap pixel (3, 0).
    const QImage shot = v.paintBox()->grab().toImage();
    EXPECT_EQ(shot.pixelColor(5, 5), QColor(255, 0, 0));
    EXPECT_EQ(shot.pixelColor(35, 5), QColor(0, 255, 0));
    EXPECT_EQ(shot.pixelColor(5, 15), QColor(0, 0, 255));
    EXPECT_EQ(shot.pixelColor(35, 15), QColor(10, 20, 30));
    // This pixel shares its block with (35, 15), so without the overlay it would show (10, 20,
    // 30).
    EXPECT_EQ(shot.pixelColor(39, 19), QColor(255, 255, 255)) << "the owner's overlay on top";
    EXPECT_GT(overlays, 0);

    v.clear();
    const QImage empty = v.paintBox()->grab().toImage();
    EXPECT_NE(empty.pixelColor(20, 10), QColor(10, 20, 30));
}

TEST(FrViewWidget, OwnerDrawsItsPanel) {
    TFrViewWidget v;
    v.resize(546, 577);
    v.show();
    int drawn = 0;
    v.onDrawPanel = [&drawn](int32_t panel, ko::TCanvas& canvas, const TRect& r) {
        // No other panel is switched to owner drawing, so a call for a different index is an
        // error.
        EXPECT_EQ(panel, 3);
        ++drawn;
        canvas.Brush.Color = ko::clRed;
        canvas.fillRect(r);
    };
    v.setPanelText(3, " PIXELS   OVERFLOW ");
    v.setPanelOwnerDraw(3, true);
    const QImage bar = v.statusBar()->grab().toImage();
    EXPECT_GT(drawn, 0);
    // The first three panels take 80, 150 and 200 pixels, so x = 440 lies 10 pixels inside panel
    // 3.
    EXPECT_EQ(bar.pixelColor(80 + 150 + 200 + 10, 9), QColor(255, 0, 0));
}

TEST(FrPaletteWidget, MenuAxisButtonAndColourBar) {
    // Declared before the widget, which gets a raw pointer to it, so that the list is destroyed
    // after the widget.
    auto list = liveviews_test::paletteList(3);
    TFrPaletteWidget bar(nullptr, list.get());
    bar.resize(72, 589);
    bar.show();
    bar.fillMenu();
    bar.setPaletteIndex(1);
    const QList<QAction*> actions = bar.menuWidget()->actions();
    ASSERT_EQ(actions.size(), 3);
    EXPECT_EQ(actions[2]->text(), "palette 2");
    EXPECT_TRUE(actions[1]->isChecked());
    actions[2]->trigger();
    EXPECT_EQ(bar.selected(), 2);
    // The actions are fetched anew instead of reusing `actions`, so the check also holds if the
    // selection refills the menu.
    EXPECT_TRUE(bar.menuWidget()->actions()[2]->isChecked());

    QWidget* color = bar.findChild<QWidget*>("pbColor");
    ASSERT_TRUE(color);
    // The bar starts at 32 and is 545 high, so it ends at 577 and leaves 12 of the widget's 589
    // pixels below it.
    EXPECT_EQ(color->geometry(), QRect(1, 32, 25, 589 - 44));
    const QImage shot = color->grab().toImage();
    const ko::TColor top = list->get(2)->colorAt(1.0f).toColor();
    EXPECT_EQ(ko::fromQColor(shot.pixelColor(10, 0)), top) << "highest colour on top";

    auto* button = bar.findChild<QToolButton*>("sbAxis");
    ASSERT_TRUE(button);
    button->click();
    // Hiding the axis takes its 46 pixels off the width: 72 - 46 = 26. Shown again, it pushes the
    // colour panel back to x = 46.
    EXPECT_EQ(bar.width(), 26);
    EXPECT_FALSE(bar.findChild<QWidget*>("pbAxis")->isVisible());
    button->click();
    EXPECT_EQ(bar.width(), 72);
    EXPECT_EQ(color->parentWidget()->x(), 46) << "the colour panel stays outermost";
}

TEST(FrameTimeWidget, SecondsFromTheEditsAndOneEnabledState) {
    verdilux::TFrameTimeWidget t;
    t.setCaptions("Period", "h", "m", "s");
    t.edit(verdilux::TFrameTime::Hours)->setText("1");
    t.edit(verdilux::TFrameTime::Minutes)->setText("2");
    t.setValue(verdilux::TFrameTime::Seconds, 3);
    // 1 * 3600 + 2 * 60 + 3 = 3723; typed texts and a value set by code count alike.
    EXPECT_EQ(t.getSeconds(), 3723);
    t.setEnabled(false);
    EXPECT_FALSE(t.isEnabled());
    EXPECT_FALSE(t.edit(verdilux::TFrameTime::Seconds)->isEnabled());
    t.setEnabled(true);
    EXPECT_TRUE(t.edit(verdilux::TFrameTime::Hours)->isEnabled());
}

TEST(FrViewWidget, MouseOnThePaintBoxReachesTheOwnerWithItsShiftByte) {
    TFrViewWidget v;
    v.resize(546, 577);
    v.show();
    std::vector<std::string> seen;
    // Makes a handler for each event name; all of them append to the one list, so the order of the
    // calls is checked too.
    auto log = [&seen](const char* what) {
        return [&seen, what](uint8_t shift, int32_t x, int32_t y) {
            seen.push_back(std::string(what) + " " + std::to_string(shift) + " " + std::to_string(x) + "," +
                           std::to_string(y));
        };
    };
    v.onMouseDown = log("down");
    v.onMouseMove = log("move");
    v.onMouseUp = log("up");
    v.onDblClick = [&seen] { seen.push_back("double"); };
    QWidget* pb = v.paintBox();
    const QPointF at(12, 34);
    QMouseEvent press(QEvent::MouseButtonPress, at, pb->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                      Qt::ShiftModifier);
    QApplication::sendEvent(pb, &press);
    QMouseEvent move(QEvent::MouseMove, at + QPointF(1, 1), pb->mapToGlobal(at + QPointF(1, 1)), Qt::NoButton,
                     Qt::LeftButton, Qt::ControlModifier);
    QApplication::sendEvent(pb, &move);
    // On a release Qt names the button that changed, while the set of buttons still held is
    // already empty.
    QMouseEvent release(QEvent::MouseButtonRelease, at, pb->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(pb, &release);
    QMouseEvent twice(QEvent::MouseButtonDblClick, at, pb->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(pb, &twice);
    // The byte adds 1 for Shift, 4 for Control and 8 for the left button: 8 + 1 = 9, then 8 + 4 =
    // 12. The release still gives 8, so the button just let go counts. The double click adds no
    // "down" of its own.
    EXPECT_EQ(seen, (std::vector<std::string>{"down 9 12,34", "move 12 13,35", "up 8 12,34", "double"}));
    EXPECT_GT(v.focusRequests, 0) << "the mouse over the picture asks for the focus";
}
