/*
 * Builds a dialog with two charts, a knob and a grid, and feeds them computed data. The
 * constructor places the controls, ties each series to its axes and draws the histogram's points
 * from two bell curves. It then adds the first half of the kinetics points itself and leaves the
 * rest to a timer, which calls the same step method until the points run out. The step counter is
 * the state both share. The destructor undoes the links in a fixed order.
 */
#include "controls/gui/chart_demo.h"

#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <cmath>

#include "base/text.h"
#include "gui/cp1252.h"

namespace ko {

namespace {

// A fluorescence induction: the dark level, a rise to the maximum at the
// saturating pulse, then the slow decline under actinic light.
double induction(double t, double fo, double fm) {
    // At t = 1 the rise is still 0, so the curve leaves fo without a jump. Long after, rise is
    // near 1 and decline near 0, which leaves 35 % of the span: for 180 and 820 the level sinks
    // toward 180 + 640 * 0.35 = 404.
    if (t < 1) return fo;
    const double rise = 1 - std::exp(-(t - 1) * 8);
    const double decline = std::exp(-(t - 1) / 30);
    return fo + (fm - fo) * rise * (0.35 + 0.65 * decline);
}

constexpr int kSteps = 240;
constexpr double kFirstTime = 0.1, kLastTime = 200;

double timeAt(int step) { return kFirstTime * std::pow(kLastTime / kFirstTime, double(step) / (kSteps - 1)); }

}  // namespace

TChartDemo::TChartDemo(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("TChartDemo"));
    setWindowTitle(QStringLiteral("Charts and controls"));
    resize(960, 640);

    kinetics = new TVxChartWidget(this);
    kinetics->setObjectName(QStringLiteral("kinetics"));
    kinetics->setGeometry(8, 8, 600, 400);
    kinetics->Caption = "Kinetics";
    // The forms' margins, with room below for a legend of two rows.
    kinetics->Margins = TChartMargins{50, 30, 15, 70};
    timeAxis.title = "time [s]";
    timeAxis.minValue = kFirstTime, timeAxis.maxValue = kLastTime;
    levelAxis.title = "Ft";
    levelAxis.minValue = 0, levelAxis.maxValue = 1000;
    kinetics->setLeftAxis(&levelAxis);
    kinetics->setBottomAxis(&timeAxis);
    const struct {
        const char* title;
        TColor color;
        double fo, fm;
    } areas[] = {{"Area 1: leaf tip (sunlit)", clRed, 180, 820},
                 {"Area 2: leaf base (shaded)", rgbColor(0, 128, 0), 210, 700},
                 {"Area 3: stressed leaf", clBlue, 260, 450},
                 {"Background", rgbColor(128, 0, 128), 60, 90}};
    // The order of this table is also the order of the level tables in streamStep, which finds
    // them by the index of the line. A new area needs an entry in both places.
    for (const auto& a : areas) {
        auto* line = new TVxLineSeries(kinetics, &levelAxis, &timeAxis);
        line->title = a.title;
        line->color = a.color;
        lines.push_back(line);
    }
    marks = new TVxLabelPoints(kinetics, &levelAxis, &timeAxis);
    marks->color = rgbColor(0, 0, 160);
    marks->addX(1.0, "Fo");
    marks->addX(1.15, "Fm");
    marks->addX(60, "Light off");

    histogram = new TVxChartWidget(this);
    histogram->setObjectName(QStringLiteral("histogram"));
    histogram->setGeometry(616, 8, 336, 400);
    histogram->Caption = "Histogram";
    histogram->Margins = TChartMargins{50, 30, 10, 50};
    binAxis.title = "Fv/Fm";
    countAxis.title = "pixels";
    histogram->setLeftAxis(&countAxis);
    histogram->setBottomAxis(&binAxis);
    bars = new TVxBarSeries(histogram, &countAxis, &binAxis);
    bars->title = "Fv/Fm";
    bars->color = rgbColor(0, 160, 0);
    // Bins from 0 to 1 in steps of 0.05, which also sets the bar width. The bin at 0.8 gets 4000 *
    // exp(-(0.02 / 0.09)^2), about 3807, and next to nothing from the lower peak at 0.45.
    for (int i = 0; i <= 20; ++i) {
        const double x = i * 0.05;
        bars->addXY(x, std::round(4000 * std::exp(-std::pow((x - 0.78) / 0.09, 2)) +
                                  600 * std::exp(-std::pow((x - 0.45) / 0.12, 2))));
    }
    histogram->zoomToNormal();
    // Set after zoomToNormal, which fits the axes to the points and would overwrite it. The extra
    // 0.05 at each end leaves room for the half bars that reach beyond 0 and 1.
    binAxis.minValue = -0.05, binAxis.maxValue = 1.05;

    knob = new TKnobWidget(this);
    knob->setObjectName(QStringLiteral("knob"));
    knob->setGeometry(24, 432, 100, 100);
    knobLabel = new QLabel(this);
    knobLabel->setGeometry(24, 540, 100, 20);
    knobLabel->setAlignment(Qt::AlignCenter);
    knobLabel->setText(QStringLiteral("Z: 0"));
    knob->OnChange = [this](TKnob* k) { knobLabel->setText(QStringLiteral("Z: %1").arg(k->Position)); };

    grid = new TTitleGrid(this);
    grid->setObjectName(QStringLiteral("grid"));
    grid->setGeometry(150, 424, 448, 119);
    grid->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    grid->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    grid->setDefaultColWidth(110);  // four columns and five rows fill the frame
    grid->setDefaultRowHeight(22);
    grid->SetTitles({"Area", "Fo", "Fm", "Fv/Fm"});
    grid->setRowCount(5);
    grid->OnDrawCell = [this](QPainter& painter, int col, int row, const QRect& cell, bool) {
        // The title row is left alone here; its texts come from SetTitles.
        if (row == 0) return;
        // The same levels as in the series table, written out again by row. Row 1 gives (820 -
        // 180) / 820, shown as 0.780.
        const double fo = row == 4 ? 60 : (row == 1 ? 180 : row == 2 ? 210 : 260);
        const double fm = row == 4 ? 90 : (row == 1 ? 820 : row == 2 ? 700 : 450);
        QString text;
        switch (col) {
            case 0: text = fromCp1252(row == 4 ? std::string("Background") : "Area " + intToStr(row)); break;
            case 1: text = QString::number(fo); break;
            case 2: text = QString::number(fm); break;
            default: text = QString::number((fm - fo) / fm, 'f', 3); break;
        }
        painter.setPen(Qt::black);
        painter.drawText(cell.adjusted(6, 0, -6, 0), (col == 0 ? Qt::AlignLeft : Qt::AlignRight) | Qt::AlignVCenter,
                         text);
    };

    auto* print = new QPushButton(QStringLiteral("Print..."), this);
    print->setObjectName(QStringLiteral("print"));
    print->setGeometry(872, 600, 80, 28);
    connect(print, &QPushButton::clicked, this, [this] { kinetics->print(); });

    // The first points at once, the rest streamed as a measurement delivers them.
    for (int i = 0; i < kSteps / 2; ++i) streamStep();
    // Half of the steps, up to about 4.4 s, are in by now. The axes get the full span at once, so
    // the streamed points land inside the plot and can be drawn as single segments.
    kinetics->zoomLog(kFirstTime, kLastTime, 0, 1000);
    m_timer.setInterval(25);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        if (!streamStep()) m_timer.stop();
    });
    // The other 120 steps at 25 ms each take about three seconds once the event loop runs.
    m_timer.start();
}

TChartDemo::~TChartDemo() {
    // No tick may call streamStep once the series are gone.
    m_timer.stop();
    // The series go before their charts and axes.
    kinetics->clear();
    // The axes are members and die right after this body, but the chart widgets are children that
    // the QWidget base deletes later still. Clearing here keeps a chart from holding series whose
    // axes no longer exist.
    histogram->clear();
}

bool TChartDemo::streamStep() {
    if (m_step >= kSteps) return false;
    // The counter moves on once per call, so the lines share the same time for a step.
    const double t = timeAt(m_step++);
    static const double fo[] = {180, 210, 260, 60}, fm[] = {820, 700, 450, 90};
    for (size_t i = 0; i < lines.size(); ++i) lines[i]->addXY(t, induction(t, fo[i], fm[i]));
    return true;
}

}  // namespace ko
