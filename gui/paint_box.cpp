/*
 * Passes paint and left mouse button events on to handlers the owner may leave unset, wrapping a
 * painter for each paint.
 */
#include "gui/paint_box.h"

#include <QMouseEvent>
#include <QPainter>

#include "gui/qt_canvas.h"

namespace ko {

void TPaintBox::paintEvent(QPaintEvent* event) {
    (void)event;
    if (!OnPaint) return;
    QPainter painter(this);
    TQtCanvas canvas(painter);
    OnPaint(canvas);
}

void TPaintBox::mousePressEvent(QMouseEvent* event) {
    if (OnMouseDown && event->button() == Qt::LeftButton) {
        const QPoint p = event->position().toPoint();
        OnMouseDown(p.x(), p.y());
    }
}

void TPaintBox::mouseReleaseEvent(QMouseEvent* event) {
    // A press dragged off the box and released outside is no click.
    if (OnClick && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) OnClick();
}

}  // namespace ko
