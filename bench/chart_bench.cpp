// A full paint of a chart (two axes, grid, legend, three line series of
// 10,000 points) on the raster canvas, beside drawing the very same lines,
// rectangles and texts straight onto that canvas (recorded from one paint
// and replayed): the chart should stay within 1.5 times the plain drawing.
#include <benchmark/benchmark.h>

#include <cmath>
#include <string>
#include <vector>

#include "base/raster_canvas.h"
#include "controls/chart_series.h"

namespace {

// Paints one fixed chart in two ways and times both. The first row calls the chart's own draw on
// every round. For the second, a recording canvas takes a single draw outside the timed loop and
// keeps each call with the pen, brush and font in force; the loop then plays that list back into
// an ordinary canvas. The canvases have the same size, so the gap between the rows is the chart's
// work around its drawing calls, less the cost of the playback.
constexpr int32_t kWidth = 1000, kHeight = 700;
constexpr int kPoints = 10000;

// Passes every drawing call on to a raster and keeps a list of them.
class TRecordingCanvas : public ko::TRasterCanvas {
public:
    // One recorded call. Move, Line and Text keep their point in Left and Top of r, Fill and Clip
    // keep the whole rectangle, and NoClip needs neither. Pen, brush and font are copies, because
    // later calls may run under other settings.
    struct Op {
        enum Kind { Move, Line, Fill, Text, Clip, NoClip } kind;
        TRect r;
        std::string text;
        ko::TPen pen;
        ko::TBrush brush;
        ko::TFont font;
    };
    TRecordingCanvas() : TRasterCanvas(kWidth, kHeight) {}
    void moveTo(int32_t x, int32_t y) override {
        ops.push_back({Op::Move, Rect(x, y, 0, 0), {}, Pen, Brush, Font});
        // The qualified name matters: a plain moveTo would call this override again without end.
        // The same holds for the overrides below.
        TRasterCanvas::moveTo(x, y);
    }
    void lineTo(int32_t x, int32_t y) override {
        ops.push_back({Op::Line, Rect(x, y, 0, 0), {}, Pen, Brush, Font});
        TRasterCanvas::lineTo(x, y);
    }
    void fillRect(const TRect& r) override {
        ops.push_back({Op::Fill, r, {}, Pen, Brush, Font});
        TRasterCanvas::fillRect(r);
    }
    void textOut(int32_t x, int32_t y, const std::string& text) override {
        ops.push_back({Op::Text, Rect(x, y, 0, 0), text, Pen, Brush, Font});
        TRasterCanvas::textOut(x, y, text);
    }
    void setClip(const TRect& r) override {
        ops.push_back({Op::Clip, r, {}, Pen, Brush, Font});
        TRasterCanvas::setClip(r);
    }
    void clearClip() override {
        ops.push_back({Op::NoClip, {}, {}, Pen, Brush, Font});
        TRasterCanvas::clearClip();
    }
    std::vector<Op> ops;
};

struct Chart {
    ko::TVxChart chart;
    ko::TVxLinAxis left, bottom;
    Chart() {
        chart.Margins = ko::TChartMargins{50, 30, 15, 50};
        chart.Caption = "Kinetics";
        chart.setLeftAxis(&left);
        chart.setBottomAxis(&bottom);
        left.title = "Ft";
        bottom.title = "time [s]";
        left.minValue = -1.5, left.maxValue = 1.5;
        bottom.minValue = 0, bottom.maxValue = 100;
        const ko::TColor colors[] = {ko::clRed, ko::clBlue, 0x008000};
        for (int s = 0; s < 3; ++s) {
            auto* line = new ko::TVxLineSeries(&chart, &left, &bottom);
            line->title = "Area " + std::to_string(s + 1);
            line->color = colors[s];
            line->beginUpdate();
            for (int i = 0; i < kPoints; ++i) {
                // t runs from 0 to 99.99 and the curve stays within 1 + 0.2 = 1.2 of zero, so the
                // points lie inside both axis ranges set above.
                const double t = i * 0.01;
                line->addXY(t, std::sin(t * (0.3 + s * 0.2)) + 0.2 * std::sin(t * 7.0 + s));
            }
            line->endUpdate();
        }
    }
    // Clears the chart while the axes still exist. Members are destroyed in reverse order, so left
    // and bottom go before chart, and the series were built with pointers to both.
    ~Chart() { chart.clear(); }
};

void BM_ChartFullPaint(benchmark::State& state) {
    Chart c;
    ko::TRasterCanvas canvas(kWidth, kHeight);
    for (auto _ : state) {
        c.chart.draw(canvas, Rect(0, 0, kWidth, kHeight));
        benchmark::DoNotOptimize(canvas.pixels().data());
    }
}
BENCHMARK(BM_ChartFullPaint)->Unit(benchmark::kMillisecond);

void BM_SameDrawingStraightOnTheCanvas(benchmark::State& state) {
    Chart c;
    TRecordingCanvas recorder;
    c.chart.draw(recorder, Rect(0, 0, kWidth, kHeight));
    const std::vector<TRecordingCanvas::Op> ops = recorder.ops;
    ko::TRasterCanvas canvas(kWidth, kHeight);
    for (auto _ : state) {
        for (const auto& op : ops) {
            // Setting a pen, brush or font leaves no Op of its own, so the recorded values are put
            // back before each call.
            canvas.Pen = op.pen;
            canvas.Brush = op.brush;
            canvas.Font = op.font;
            switch (op.kind) {
                case TRecordingCanvas::Op::Move: canvas.moveTo(op.r.Left, op.r.Top); break;
                case TRecordingCanvas::Op::Line: canvas.lineTo(op.r.Left, op.r.Top); break;
                case TRecordingCanvas::Op::Fill: canvas.fillRect(op.r); break;
                case TRecordingCanvas::Op::Text: canvas.textOut(op.r.Left, op.r.Top, op.text); break;
                case TRecordingCanvas::Op::Clip: canvas.setClip(op.r); break;
                case TRecordingCanvas::Op::NoClip: canvas.clearClip(); break;
            }
        }
        benchmark::DoNotOptimize(canvas.pixels().data());
    }
    state.counters["calls"] = double(ops.size());
}
BENCHMARK(BM_SameDrawingStraightOnTheCanvas)->Unit(benchmark::kMillisecond);

}  // namespace
