/*
 * Connects a Qt widget to the plain knob: sizes, colour and mouse events go in, and the knob
 * paints itself through a canvas. Wheel turns are summed up until they make whole steps.
 */
#include "controls/gui/knob_widget.h"

#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

#include "gui/qt_canvas.h"

namespace ko {

TKnobWidget::TKnobWidget(QWidget* parent) : QWidget(parent) {
    setFocusPolicy(Qt::StrongFocus);
    resize(100, 100);
}

void TKnobWidget::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The knob keeps its own copy of the size, which must follow the widget's.
    Width = width();
    Height = height();
}

void TKnobWidget::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    TQtCanvas canvas(painter);
    // Read at each paint, so a changed palette shows without further wiring.
    Color = fromQColor(palette().color(backgroundRole()));
    Paint(canvas, Rect(0, 0, width(), height()), isEnabled());
}

void TKnobWidget::mousePressEvent(QMouseEvent* event) {
    const bool left = event->buttons() & Qt::LeftButton;
    if (left) setFocus(Qt::MouseFocusReason);
    const QPoint p = event->position().toPoint();
    MouseDown(left, p.x(), p.y());
    QWidget::mousePressEvent(event);
}

void TKnobWidget::mouseMoveEvent(QMouseEvent* event) {
    const QPoint p = event->position().toPoint();
    MouseMove(event->buttons() & Qt::LeftButton, p.x(), p.y());
    QWidget::mouseMoveEvent(event);
}

void TKnobWidget::mouseReleaseEvent(QMouseEvent* event) {
    MouseUp();
    QWidget::mouseReleaseEvent(event);
}

void TKnobWidget::wheelEvent(QWheelEvent* event) {
    // One notch (120) is one step; toward the user (negative) turns clockwise.
    m_wheel += event->angleDelta().y();
    // The remainder is kept for fine-grained wheels: a turn of -200 makes one step and leaves -80,
    // and a further -40 completes the next.
    while (m_wheel <= -120) {
        m_wheel += 120;
        DoMouseWheelDown();
    }
    while (m_wheel >= 120) {
        m_wheel -= 120;
        DoMouseWheelUp();
    }
    // Accepting keeps the turn from also scrolling a parent.
    event->accept();
}

}  // namespace ko
