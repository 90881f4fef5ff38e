// What the two analysis pages (Pre-processing and Result) wire alike around
// their image view, palette bar and kinetics chart: the view and the bar
// drawn by the page's one handler, the wheel that zooms only an experiment
// with frames, the palette the page keeps, the kinetics chart with its
// buttons, and the hooks dropped when the page goes.
#pragma once

#include <QString>
#include <cstdint>
#include <functional>

#include "app/live/fr_view.h"

class QToolButton;
class QWidget;

namespace ko {
class TVxChartWidget;
}  // namespace ko

namespace verdilux {

class TExpData;
class TFrPaletteWidget;
class TFrViewWidget;

// The view and the bar linked to each other; the view draws through `draw`,
// and so does the bar when its palette changes. The wheel over the view
// zooms only while the experiment is not empty.
void wireViewAndBar(TFrViewWidget& view, TFrPaletteWidget& bar, const TExpData& doc, TFrHandler draw);
// The hooks of `wireViewAndBar`, the view's mouse and paint hooks and the
// chart's dropped, so that nothing reaches a page that is going.
void unwireViewAndChart(TFrViewWidget& view, TFrPaletteWidget& bar, ko::TVxChartWidget& chart);

// The bar's palette menu afresh, then the palette the page kept: an index
// past the list selects the first palette, an empty list none.
void selectKeptPalette(TFrPaletteWidget& bar, int32_t index);

// The chart "Kinetics" with the page's margins (left 50, top 30, right 15).
ko::TVxChartWidget* newKineticsChart(QWidget* parent, int32_t bottomMargin);
// A flat chart button with its caption as tool tip; a click runs `action`
// (none: the owner connects it).
QToolButton* chartButton(QWidget* parent, const char* name, const QString& caption,
                         std::function<void()> action = nullptr);

}  // namespace verdilux
