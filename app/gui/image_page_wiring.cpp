/*
 * Connects an image view, its palette bar and a chart to the page that owns them, and takes those
 * connections down again. Wiring stores handlers that may refer to the page and its experiment, so
 * unwiring has to run before either is destroyed.
 */
#include "app/gui/image_page_wiring.h"

#include <QToolButton>

#include "app/gui/fr_palette_widget.h"
#include "app/gui/fr_view_widget.h"
#include "app/gui/window_command.h"
#include "controls/gui/chart_widget.h"
#include "experiment/exp_data.h"

namespace verdilux {

void wireViewAndBar(TFrViewWidget& view, TFrPaletteWidget& bar, const TExpData& doc, TFrHandler draw) {
    view.palette = &bar;
    bar.view = &view;
    // `draw` is moved from here, so the bar's handler on the next line is copied from the view's.
    view.onDraw = std::move(draw);
    bar.onChange = view.onDraw;
    // The experiment is captured by reference and asked again at each call, so frames loaded later
    // count without wiring anew.
    view.wheelZooms = [&doc] { return !doc.isEmpty(); };
}

void unwireViewAndChart(TFrViewWidget& view, TFrPaletteWidget& bar, ko::TVxChartWidget& chart) {
    view.onDraw = nullptr;
    bar.onChange = nullptr;
    view.wheelZooms = nullptr;
    view.onPaintOverlay = nullptr;
    view.onDrawPanel = nullptr;
    view.onMouseDown = nullptr;
    view.onMouseMove = nullptr;
    view.onMouseUp = nullptr;
    view.onDblClick = nullptr;
    chart.OnAfterPaint = nullptr;
    chart.OnDblClick = nullptr;
    chart.OnMouseDown = nullptr;
}

void selectKeptPalette(TFrPaletteWidget& bar, int32_t index) {
    // The menu is filled first because the index refers to its entries.
    bar.fillMenu();
    bar.setPaletteIndex(index);
}

ko::TVxChartWidget* newKineticsChart(QWidget* parent, int32_t bottomMargin) {
    auto* chart = new ko::TVxChartWidget(parent);
    chart->setObjectName(QStringLiteral("chartKinetics"));
    chart->Caption = "Kinetics";
    ko::TChartMargins margins;
    margins.Left = 50, margins.Top = 30, margins.Right = 15, margins.Bottom = bottomMargin;
    chart->setMargins(margins);
    return chart;
}

QToolButton* chartButton(QWidget* parent, const char* name, const QString& caption, std::function<void()> action) {
    auto* b = new QToolButton(parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setText(caption);
    b->setToolTip(caption);
    b->setAutoRaise(true);
    if (action) connectCommand(b, &QToolButton::clicked, b, std::move(action));
    return b;
}

}  // namespace verdilux
