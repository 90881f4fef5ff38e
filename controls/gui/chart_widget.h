// The chart control as a widget: the plain chart (controls/chart.h) drawn
// through a QPainter canvas. A full paint goes into a backing image, which
// paint events show; a streamed line segment is drawn into that image and
// only its rectangle is shown again, so adding a point repaints no chart.
// The zoom rectangle is drawn over the image in the paint event.
#pragma once

#include <QImage>
#include <QWidget>

#include "controls/chart.h"

namespace ko {

class TVxChartWidget : public QWidget, public TVxChart {
public:
    explicit TVxChartWidget(QWidget* parent = nullptr);
    ~TVxChartWidget() override;

    // A full repaint at the next paint event.
    void invalidate() override;
    TRect clientRect() const override;
    void paintDirect(const TRect& dirty, const std::function<void(TCanvas&)>& paint) override;

    // Opens the print preview (controls/gui/print_form.h) for this chart.
    void print();

    // How many full paints the chart has had (streaming adds none).
    int64_t fullPaints() const { return m_fullPaints; }

    std::function<void()> OnDblClick;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    void render();

    QImage m_buffer;
    bool m_stale = true;
    int64_t m_fullPaints = 0;
};

}  // namespace ko
