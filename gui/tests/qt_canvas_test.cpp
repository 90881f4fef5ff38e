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

// Boxes whose edges lie at the integers' limits (a shape's far view
// coordinates) draw what shows of them: a rectangle, a filled box and a clip
// as the same box with its far edges 50 pixels off the device, drawn on a
// larger device where nothing of it lies far and cut out; an ellipse and a
// pie around the device as their inside.
TEST(QtCanvas, BoxesWithFarEdgesDrawTheirPartOnTheDevice) {
    constexpr int32_t lo = INT32_MIN, hi = INT32_MAX;
    const int32_t W = 20, H = 16;
    const struct {
        TRect far, near;
    } boxes[] = {
        {{lo, 5, hi, 12}, {-50, 5, W + 50, 12}},
        {{3, lo, 9, hi}, {3, -50, 9, H + 50}},
        {{lo, lo, hi, hi}, {-50, -50, W + 50, H + 50}},
        {{lo, lo, 8, 6}, {-50, -50, 8, 6}},
        {{hi, hi, 11, 9}, {W + 50, H + 50, 11, 9}},  // edges given the other way round
        {{lo, 3, -60, 9}, {-70, 3, -60, 9}},  // wholly beside the device
    };
    // The box drawn on a device whose (0, 0) is `at` inside it, W x H of it
    // from there.
    auto draw = [&](const TRect& b, int32_t at, int kind, int32_t penWidth, ko::TPenMode mode,
                    ko::TBrushStyle brush) {
        QImage image(W + 2 * at, H + 2 * at, QImage::Format_RGB32);
        image.fill(Qt::white);
        QPainter p(&image);
        ko::TQtCanvas c(p);
        c.Pen.Color = ko::clBlack;
        c.Pen.Width = penWidth;
        c.Pen.Mode = mode;
        c.Brush.Color = ko::clRed;
        c.Brush.Style = brush;
        const TRect m{b.Left + at, b.Top + at, b.Right + at, b.Bottom + at};
        if (kind == 0) c.rectangle(m.Left, m.Top, m.Right, m.Bottom);
        if (kind == 1) c.fillRect(m);
        if (kind == 2) {
            c.setClip(m);
            c.fillRect(TRect{at, at, W + at, H + at});
        }
        p.end();
        return image.copy(at, at, W, H);
    };
    for (const auto& b : boxes)
        for (int kind = 0; kind < 3; ++kind)
            for (const int32_t penWidth : {1, 3})
                for (const ko::TPenMode mode : {ko::pmCopy, ko::pmXor})
                    for (const ko::TBrushStyle brush : {ko::bsSolid, ko::bsClear}) {
                        EXPECT_EQ(draw(b.far, 0, kind, penWidth, mode, brush),
                                  draw(b.near, 100, kind, penWidth, mode, brush))
                            << b.near.Left << " " << b.near.Top << " " << b.near.Right << " " << b.near.Bottom
                            << " kind " << kind << " pen " << penWidth << " mode " << int(mode) << " brush "
                            << int(brush);
                    }
    // the whole box is drawn where it is not cut: the one with a near corner
    const QImage corner = draw(boxes[3].far, 0, 0, 1, ko::pmCopy, ko::bsSolid);
    EXPECT_EQ(at(corner, 7, 5), ko::clBlack);
    EXPECT_EQ(at(corner, 7, 0), ko::clBlack);
    EXPECT_EQ(at(corner, 3, 3), ko::clRed);
    EXPECT_EQ(at(corner, 8, 5), ko::clWhite);

    // an ellipse and a quarter pie whose box holds the device far inside
    // cover it with their brush; the pie's other three quarters leave it out
    for (const int32_t penWidth : {1, 3}) {
        QImage image(W, H, QImage::Format_RGB32);
        for (int figure = 0; figure < 3; ++figure) {
            image.fill(Qt::white);
            QPainter p(&image);
            ko::TQtCanvas c(p);
            c.Pen.Color = ko::clBlack;
            c.Pen.Width = penWidth;
            c.Brush.Color = ko::clRed;
            if (figure == 0) c.ellipse(lo, lo, hi, hi);
            // the centre lies at (-0.5, -0.5): the device is the quarter
            // from straight down to the right
            if (figure == 1) c.pie(lo, lo, hi, hi, 0, hi, hi, 0);
            if (figure == 2) c.pie(lo, lo, hi, hi, hi, 0, 0, hi);
            p.end();
            // the pie's rays run along the device's top and left edges
            const int32_t from = figure == 1 ? 2 : 0;
            int red = 0;
            for (int y = from; y < H; ++y)
                for (int x = from; x < W; ++x) red += at(image, x, y) == ko::clRed;
            if (figure < 2)
                EXPECT_EQ(red, (W - from) * (H - from)) << "figure " << figure << " pen " << penWidth;
            else
                EXPECT_EQ(at(image, 10, 8), ko::clWhite) << "pen " << penWidth;
        }
    }
}
