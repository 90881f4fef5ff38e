// A window that shows the controls at work: a kinetics chart on a
// logarithmic time axis with points streaming in and check-point marks, a
// histogram of bars, a knob and a titled grid. scripts/screenshot pictures
// it as "TChartDemo"; the widget tests probe it.
#pragma once

#include <QDialog>
#include <QTimer>
#include <memory>
#include <vector>

#include "controls/chart_series.h"
#include "controls/gui/chart_widget.h"
#include "controls/gui/knob_widget.h"
#include "controls/gui/title_grid.h"
#include "controls/label_points.h"

class QLabel;

namespace ko {

class TChartDemo : public QDialog {
public:
    explicit TChartDemo(QWidget* parent = nullptr);
    ~TChartDemo() override;

    // Adds the next streamed point to each kinetics line; false at the end.
    bool streamStep();

    TVxChartWidget* kinetics;
    TVxChartWidget* histogram;
    TKnobWidget* knob;
    QLabel* knobLabel;
    TTitleGrid* grid;

    TVxLogAxis timeAxis;
    TVxLinAxis levelAxis;
    TVxLinAxis binAxis;
    TVxLinAxis countAxis;
    std::vector<TVxLineSeries*> lines;
    TVxLabelPoints* marks;
    TVxBarSeries* bars;

private:
    QTimer m_timer;
    int m_step = 0;
};

}  // namespace ko
