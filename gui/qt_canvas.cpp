#include "gui/qt_canvas.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QScreen>
#include <QPainterPath>
#include <QPolygon>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "gui/cp1252.h"

namespace ko {

QColor toQColor(TColor color) { return QColor(int(color & 0xFF), int((color >> 8) & 0xFF), int((color >> 16) & 0xFF)); }

TColor fromQColor(const QColor& color) { return rgbColor(uint8_t(color.red()), uint8_t(color.green()), uint8_t(color.blue())); }

namespace {

// Qt's integer rectangles keep int edges and sizes, so a box between the
// integers' limits (a shape's far view coordinates) has none: its width
// alone is past int. Edges are cut to a margin around the device, beyond
// which nothing drawn shows (the canvas's coordinates are the device's
// pixels), before any width is taken.
int32_t cutEdge(int32_t edge, int32_t margin, int32_t deviceSize) {
    return int32_t(std::clamp<int64_t>(edge, -int64_t(margin), int64_t(deviceSize) + margin));
}

// Room for the widest pen stroke laid on an edge cut to the margin; no pen
// this wide is drawn with, it only keeps the sums below int's limits.
constexpr int32_t kWidestPen = 1 << 16;

}  // namespace

TQtCanvas::TQtCanvas(QPainter& painter) : m_painter(painter) {
    m_painter.setRenderHint(QPainter::Antialiasing, false);
    m_painter.setRenderHint(QPainter::TextAntialiasing, true);
    m_hadClip = m_painter.hasClipping();
    if (m_hadClip) m_clip = m_painter.clipRegion();
}

int32_t TQtCanvas::pixelsPerInch() const { return m_painter.device() ? m_painter.device()->logicalDpiX() : 96; }

int32_t TQtCanvas::screenPixelsPerInch() const {
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? int32_t(std::lround(screen->logicalDotsPerInchX())) : 96;
}

void TQtCanvas::setClip(const TRect& rect) {
    clearClip();
    // a clip reaching past the device clips no more than one at its edge
    const int32_t left = cutEdge(rect.Left, 1, width()), right = cutEdge(rect.Right, 1, width());
    const int32_t top = cutEdge(rect.Top, 1, height()), bottom = cutEdge(rect.Bottom, 1, height());
    m_painter.setClipRect(QRect(left, top, right - left, bottom - top), Qt::IntersectClip);
}

void TQtCanvas::clearClip() {
    if (m_hadClip)
        m_painter.setClipRegion(m_clip);
    else
        m_painter.setClipping(false);
}

int32_t TQtCanvas::width() const { return m_painter.device() ? m_painter.device()->width() : 0; }

int32_t TQtCanvas::height() const { return m_painter.device() ? m_painter.device()->height() : 0; }

void TQtCanvas::outlineMode() {
    QPen pen(toQColor(Pen.Color));
    pen.setWidth(Pen.Width > 1 ? Pen.Width : 0);
    // A flat cap leaves a line's end point out, as the canvas promises.
    pen.setCapStyle(Qt::FlatCap);
    pen.setJoinStyle(Qt::MiterJoin);
    m_painter.setPen(pen);
    m_painter.setBrush(Qt::NoBrush);
    m_painter.setCompositionMode(Pen.Mode == pmXor ? QPainter::RasterOp_SourceXorDestination
                                                   : QPainter::CompositionMode_SourceOver);
}

void TQtCanvas::fillMode() {
    m_painter.setPen(Qt::NoPen);
    m_painter.setBrush(toQColor(Brush.Color));
    m_painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
}

QFont TQtCanvas::font() const {
    QFont f(QStringLiteral("DejaVu Sans"));
    f.setPixelSize((Font.Height > 0 ? Font.Height : 1) * deviceScale(*this));
    f.setBold(Font.Bold);
    return f;
}

void TQtCanvas::moveTo(int32_t x, int32_t y) { m_pen = Point(x, y); }

void TQtCanvas::lineTo(int32_t x, int32_t y) {
    outlineMode();
    if (Pen.Style == psDashDot) {
        QPen pen = m_painter.pen();
        pen.setStyle(Qt::DashDotLine);
        m_painter.setPen(pen);
    }
    if (m_pen.x != x || m_pen.y != y) m_painter.drawLine(m_pen.x, m_pen.y, x, y);
    m_pen = Point(x, y);
}

void TQtCanvas::setPixel(int32_t x, int32_t y, TColor color) {
    m_painter.setCompositionMode(QPainter::CompositionMode_Source);
    m_painter.fillRect(x, y, 1, 1, toQColor(color));
}

void TQtCanvas::rectangle(int32_t left, int32_t top, int32_t right, int32_t bottom) {
    if (right < left) std::swap(left, right);
    if (bottom < top) std::swap(top, bottom);
    if (int64_t(right) - left < 1 || int64_t(bottom) - top < 1) return;
    // an edge cut to the margin lies off the device with its stroke, so the
    // ring and the inside show as they would uncut
    const int32_t margin = std::clamp(Pen.Width, 1, kWidestPen) + 2;
    left = cutEdge(left, margin, width()), right = cutEdge(right, margin, width());
    top = cutEdge(top, margin, height()), bottom = cutEdge(bottom, margin, height());
    if (right - left < 1 || bottom - top < 1) return;
    if (Brush.Style == bsSolid && right - left > 2 && bottom - top > 2) {
        fillMode();
        m_painter.drawRect(left + 1, top + 1, right - left - 2, bottom - top - 2);
    }
    // A one-pixel outline is filled as a ring of whole pixels, so that XOR
    // touches each of them, corners included, exactly once.
    outlineMode();
    if (Pen.Width <= 1) {
        QPainterPath path;
        path.addRect(QRectF(left, top, right - left, bottom - top));
        if (right - left > 2 && bottom - top > 2) path.addRect(QRectF(left + 1, top + 1, right - left - 2, bottom - top - 2));
        m_painter.setPen(Qt::NoPen);
        m_painter.setBrush(toQColor(Pen.Color));
        m_painter.drawPath(path);
        return;
    }
    m_painter.drawRect(left, top, right - left - 1, bottom - top - 1);
}

void TQtCanvas::fillRect(const TRect& rect) {
    m_painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    const int32_t left = cutEdge(rect.Left, 1, width()), right = cutEdge(rect.Right, 1, width());
    const int32_t top = cutEdge(rect.Top, 1, height()), bottom = cutEdge(rect.Bottom, 1, height());
    m_painter.fillRect(QRect(QPoint(left, top), QPoint(right - 1, bottom - 1)), toQColor(Brush.Color));
}

void TQtCanvas::ellipse(int32_t left, int32_t top, int32_t right, int32_t bottom) {
    if (right < left) std::swap(left, right);
    if (bottom < top) std::swap(top, bottom);
    // in double, as a far box's size is past int (Qt draws an integer box as
    // the same box in double) and Qt cuts the curve to the device itself
    const QRectF box(left, top, double(right) - left - 1, double(bottom) - top - 1);
    if (Brush.Style == bsSolid) {
        fillMode();
        m_painter.drawEllipse(box);
    }
    outlineMode();
    m_painter.drawEllipse(box);
}

void TQtCanvas::pie(int32_t left, int32_t top, int32_t right, int32_t bottom, int32_t x3, int32_t y3, int32_t x4,
                    int32_t y4) {
    if (right < left) std::swap(left, right);
    if (bottom < top) std::swap(top, bottom);
    const QRectF box(left, top, double(right) - left - 1, double(bottom) - top - 1);
    const double cx = (double(left) + right) / 2.0, cy = (double(top) + bottom) / 2.0;
    // Angles counter-clockwise from the positive x axis, y pointing up.
    const double a3 = std::atan2(cy - y3, x3 - cx) * 180 / M_PI;
    const double a4 = std::atan2(cy - y4, x4 - cx) * 180 / M_PI;
    double span = a4 - a3;
    while (span <= 0) span += 360;
    const int start = int(std::lround(a3 * 16)), sweep = int(std::lround(span * 16));
    if (Brush.Style == bsSolid) {
        fillMode();
        m_painter.drawPie(box, start, sweep);
    }
    outlineMode();
    m_painter.drawPie(box, start, sweep);
}

void TQtCanvas::polygon(const TPoint* points, int32_t count) {
    if (!points || count < 2) return;
    QPolygon poly;
    for (int32_t i = 0; i < count; ++i) poly << QPoint(points[i].x, points[i].y);
    if (Brush.Style == bsSolid) {
        fillMode();
        m_painter.drawPolygon(poly);
    }
    outlineMode();
    m_painter.drawPolygon(poly);
}

void TQtCanvas::textOut(int32_t x, int32_t y, const std::string& text) {
    const QString s = fromCp1252(text);
    const QFont f = font();
    m_painter.setFont(f);
    const QFontMetrics metrics(f);
    if (Brush.Style == bsSolid) {
        m_painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        m_painter.fillRect(x, y, metrics.horizontalAdvance(s), metrics.height(), toQColor(Brush.Color));
    }
    m_painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    m_painter.setPen(toQColor(Font.Color));
    m_painter.drawText(x, y + metrics.ascent(), s);
}

int32_t TQtCanvas::textWidth(const std::string& text) { return QFontMetrics(font()).horizontalAdvance(fromCp1252(text)); }

int32_t TQtCanvas::textHeight(const std::string& text) {
    (void)text;
    return QFontMetrics(font()).height();
}

}  // namespace ko
