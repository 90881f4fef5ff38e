// The knob as a widget: the plain knob (controls/knob.h) painted through a
// QPainter canvas, turned by left drags and the wheel. The dial takes the
// colour of the window it sits on.
#pragma once

#include <QWidget>

#include "controls/knob.h"

namespace ko {

class TKnobWidget : public QWidget, public TKnob {
public:
    explicit TKnobWidget(QWidget* parent = nullptr);

    void repaintNow() override { QWidget::repaint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    int m_wheel = 0;  // wheel turn not yet a whole step (eighths of a degree)
};

}  // namespace ko
