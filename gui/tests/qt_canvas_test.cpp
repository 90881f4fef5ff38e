#include "gui/qt_canvas.h"

#include <gtest/gtest.h>

#include <QImage>

namespace {

QImage picture() {
    // A pattern, so that a wrong XOR cannot pass by luck on a flat colour.
    QImage image(64, 48, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) image.setPixel(x, y, qRgb(x * 4, y * 5, (x * y) & 0xFF));
    return image;
}

ko::TColor at(const QImage& image, int x, int y) { return ko::fromQColor(image.pixelColor(x, y)); }

void drawOutlines(ko::TCanvas& c) {
    c.Pen.Mode = ko::pmXor;
    c.Pen.Color = 0x00FFFF;
    c.Brush.Style = ko::bsClear;
    c.rectangle(2, 2, 30, 20);
    c.ellipse(10, 5, 50, 40);
    c.pie(20, 10, 60, 45, 60, 27, 40, 10);
    const TPoint star[] = {{5, 40}, {30, 25}, {55, 44}, {20, 30}, {40, 20}};
    c.polygon(star, 5);
    c.moveTo(0, 0);
    c.lineTo(63, 47);
    c.lineTo(63, 0);
    c.lineTo(0, 47);
    c.Pen.Width = 3;
    c.lineFromTo(3, 45, 60, 3);
    c.rectangle(8, 8, 40, 30);
}

}  // namespace

TEST(QtCanvas, XorOutlinesDrawnTwiceRestoreTheImage) {
    const QImage original = picture();
    QImage image = original;
    {
        QPainter p(&image);
        ko::TQtCanvas c(p);
        drawOutlines(c);
    }
    ASSERT_NE(image, original);
    EXPECT_EQ(at(image, 2, 2), at(original, 2, 2) ^ 0x00FFFF);  // the corner is inverted once
    {
        QPainter p(&image);
        ko::TQtCanvas c(p);
        drawOutlines(c);
    }
    EXPECT_EQ(image, original);
}

TEST(QtCanvas, FiguresKeepInsideTheirBoxesAndLinesLeaveTheirEndPointOut) {
    QImage image(40, 30, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter p(&image);
    ko::TQtCanvas c(p);
    EXPECT_EQ(c.width(), 40);
    EXPECT_EQ(c.height(), 30);
    c.Pen.Color = ko::clRed;
    c.Brush.Color = ko::clBlue;
    c.rectangle(2, 3, 12, 9);
    EXPECT_EQ(at(image, 2, 3), ko::clRed);
    EXPECT_EQ(at(image, 11, 8), ko::clRed);
    EXPECT_EQ(at(image, 12, 8), ko::clWhite);  // right edge exclusive
    EXPECT_EQ(at(image, 11, 9), ko::clWhite);  // bottom edge exclusive
    EXPECT_EQ(at(image, 5, 5), ko::clBlue);
    c.Pen.Color = ko::clBlack;
    c.lineFromTo(20, 2, 30, 2);
    EXPECT_EQ(at(image, 20, 2), ko::clBlack);
    EXPECT_EQ(at(image, 29, 2), ko::clBlack);
    EXPECT_EQ(at(image, 30, 2), ko::clWhite);
    EXPECT_EQ(c.penPos().x, 30);
    c.setPixel(35, 25, ko::rgbColor(1, 2, 3));
    EXPECT_EQ(at(image, 35, 25), ko::rgbColor(1, 2, 3));
    c.Brush.Color = ko::clGray;
    c.fillRect(TRect{30, 10, 33, 12});
    EXPECT_EQ(at(image, 32, 11), ko::clGray);
    EXPECT_EQ(at(image, 33, 11), ko::clWhite);
    // A pie of the right half: the quarter from the right (0 degrees) to the
    // top (90 degrees), counter-clockwise.
    c.Pen.Color = ko::clGray;
    c.Brush.Color = ko::clRed;
    c.pie(14, 12, 34, 30, 34, 21, 24, 12);
    EXPECT_EQ(at(image, 28, 17), ko::clRed);
    EXPECT_EQ(at(image, 20, 25), ko::clWhite);
}

TEST(QtCanvas, TextIsDrawnInTheFontColourAndMeasured) {
    QImage image(120, 40, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter p(&image);
    ko::TQtCanvas c(p);
    c.Font.Height = 14;
    c.Font.Color = ko::clRed;
    c.Brush.Style = ko::bsClear;
    const int w = c.textWidth("Fv/Fm \xB0" "C");
    EXPECT_GT(w, c.textWidth("Fv"));
    EXPECT_GE(c.textHeight("x"), 14);
    c.textOut(4, 4, "Fv/Fm \xB0" "C");
    int red = 0, outside = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor q = image.pixelColor(x, y);
            const bool ink = q.red() > 150 && q.green() < 100;
            red += ink;
            if (ink && (x < 4 || x >= 4 + w + 1 || y < 4 || y >= 4 + c.textHeight("x"))) ++outside;
        }
    EXPECT_GT(red, 20);
    EXPECT_EQ(outside, 0);
}

// Lines whose ends lie at the integers' limits draw the part on the device
// in the time of any other line, dashed ones too: the painter cuts them to
// the device itself.
TEST(QtCanvas, LinesWithFarEndsDrawTheirPartOnTheDevice) {
    for (const ko::TPenStyle style : {ko::psSolid, ko::psDashDot}) {
        QImage image(20, 16, QImage::Format_RGB32);
        image.fill(Qt::white);
        QPainter p(&image);
        ko::TQtCanvas c(p);
        c.Pen.Color = ko::clBlack;
        c.Pen.Style = style;
        c.lineFromTo(5, INT32_MIN, 5, INT32_MAX);
        c.Pen.Width = 2;
        c.lineFromTo(INT32_MAX, 10, INT32_MIN, 10);
        EXPECT_EQ(c.penPos(), Point(INT32_MIN, 10));
        p.end();
        int column = 0, row = 0;
        for (int y = 0; y < 16; ++y) column += at(image, 5, y) == ko::clBlack;
        for (int x = 0; x < 20; ++x) row += at(image, x, 10) == ko::clBlack;
        EXPECT_GE(column, style == ko::psSolid ? 16 : 8) << int(style);
        EXPECT_GE(row, style == ko::psSolid ? 20 : 10) << int(style);
        EXPECT_EQ(at(image, 12, 3), ko::clWhite);
    }
}
