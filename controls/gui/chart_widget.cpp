/*
 * Shows a chart through a backing image and passes mouse events on to the plain chart.
 * Invalidating marks the image stale, and the next paint event renders it anew and copies out the
 * part asked for. Direct painting changes a current image in place. The stale flag and the image
 * size decide between the two paths.
 */
#include "controls/gui/chart_widget.h"

#include <QMouseEvent>
#include <QPainter>

#include "controls/gui/print_form.h"
#include "gui/qt_canvas.h"

namespace ko {

namespace {

// For other buttons out stays unset, so callers must test the result before using it.
bool chartButton(Qt::MouseButton button, TChartButton& out) {
    switch (button) {
        case Qt::LeftButton: out = cbLeft; return true;
        case Qt::RightButton: out = cbRight; return true;
        case Qt::MiddleButton: out = cbMiddle; return true;
        default: return false;
    }
}

}  // namespace

TVxChartWidget::TVxChartWidget(QWidget* parent) : QWidget(parent) {
    setMouseTracking(true);
    // The image covers the whole widget, so Qt need not clear the background first.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

TVxChartWidget::~TVxChartWidget() = default;

void TVxChartWidget::invalidate() {
    ++invalidations;
    m_stale = true;
    // Qt merges pending updates, so several invalidations before a paint event cost one render.
    update();
}

TRect TVxChartWidget::clientRect() const { return Rect(0, 0, width(), height()); }

void TVxChartWidget::paintDirect(const TRect& dirty, const std::function<void(TCanvas&)>& paint) {
    // A picture that is about to be painted anew will hold the segment.
    if (m_stale || m_buffer.size() != size()) return;
    {
        QPainter painter(&m_buffer);
        TQtCanvas canvas(painter);
        paint(canvas);
    }
    update(QRect(dirty.Left, dirty.Top, dirty.Width(), dirty.Height()));
}

void TVxChartWidget::render() {
    if (m_buffer.size() != size()) m_buffer = QImage(size(), QImage::Format_RGB32);
    // Cleared before drawing, so that an invalidation raised while the chart draws is kept for the
    // next paint event.
    m_stale = false;
    ++m_fullPaints;
    QPainter painter(&m_buffer);
    TQtCanvas canvas(painter);
    try {
        draw(canvas, clientRect());
    } catch (...) {
        // A chart that failed to paint shows what it has; the next
        // invalidation tries again.
    }
}

void TVxChartWidget::paintEvent(QPaintEvent* event) {
    if (width() <= 0 || height() <= 0) return;
    if (m_stale || m_buffer.size() != size()) render();
    QPainter painter(this);
    painter.drawImage(event->rect(), m_buffer, event->rect());
    // Drawn on the widget and not into the image, so the rectangle can move or vanish without a
    // new render.
    if (zooming) {
        TQtCanvas canvas(painter);
        drawZoomRect(canvas);
    }
}

void TVxChartWidget::mousePressEvent(QMouseEvent* event) {
    TChartButton button;
    const QPoint p = event->position().toPoint();
    if (chartButton(event->button(), button)) mouseDown(button, p.x(), p.y());
}

void TVxChartWidget::mouseMoveEvent(QMouseEvent* event) {
    const QPoint p = event->position().toPoint();
    mouseMove(p.x(), p.y());
}

void TVxChartWidget::mouseReleaseEvent(QMouseEvent* event) {
    TChartButton button;
    const QPoint p = event->position().toPoint();
    // mouseUp can end the zoom, so the state is taken before the call.
    const bool wasZooming = zooming;
    if (chartButton(event->button(), button)) mouseUp(button, p.x(), p.y());
    // The zoom rectangle goes with the next showing of the picture.
    if (wasZooming && !zooming) update();
}

void TVxChartWidget::mouseDoubleClickEvent(QMouseEvent* event) {
    // The base class handles a double click as a press, so mouseDown still gets the second click.
    QWidget::mouseDoubleClickEvent(event);
    if (OnDblClick) OnDblClick();
}

void TVxChartWidget::print() {
    TPrintForm form(nullptr);
    // Capturing this is sound because exec blocks until the form closes. The handler must be set
    // before preview, which draws through it.
    form.paintHandler = [this](TCanvas& canvas, const TRect& rect) { pprint(canvas, rect); };
    form.preview();
    form.exec();
}

}  // namespace ko
