// The Result page's "Color by Object" on a 2048 x 2048 result picture with
// 500 areas, outlines and numbers on: each area filled in its colour along
// its run-length lines, then its outline and its number drawn over the
// view, beside a plain loop that fills the same pixels from the label map
// with the same colours. Before timing, both pictures are compared.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/analysis/analyse_render.h"
#include "base/raster_canvas.h"
#include "imaging/area.h"
#include "imaging/palette.h"

namespace {

constexpr int32_t kSize = 2048;
constexpr int32_t kAreas = 500;
// 23 x 22 cells of 89 pixels hold the 500 discs
constexpr int32_t kCell = 89;
constexpr int32_t kRadius = 40;

struct TScene {
    std::vector<ko::iptr<ko::TArea>> areas;
    std::vector<const ko::TArea*> areaPtrs;
    ko::TIntMatrix labels{kSize, kSize};
    std::vector<float> means;
    std::vector<bool> selected;
    ko::TPalette palette;
    std::vector<ko::RGB_PIXEL> colors;  // as paintByObject picks them
    float min = 0;
    float max = 1;
};

const TScene& scene() {
    static TScene* s = [] {
        auto* sc = new TScene;
        sc->labels.fill(0);
        sc->palette.setCount(4096);
        for (int32_t i = 0; i < 4096; ++i) sc->palette.setColor(i, uint32_t(i * 4097));
        const int32_t perRow = kSize / kCell;
        for (int32_t a = 0; a < kAreas; ++a) {
            const int32_t cx = (a % perRow) * kCell + kCell / 2;
            const int32_t cy = (a / perRow) * kCell + kCell / 2;
            std::vector<ko::TAreaLine> lines;
            for (int32_t dy = -kRadius; dy <= kRadius; ++dy) {
                const int32_t half = int32_t(std::sqrt(double(kRadius * kRadius - dy * dy)));
                lines.push_back({cy + dy, cx - half, cx + half});
                for (int32_t x = cx - half; x <= cx + half; ++x) *sc->labels.at(x, cy + dy) = a + 1;
            }
            ko::iptr<ko::TArea> area(new ko::TArea);
            area->setName("Area " + std::to_string(a + 1));
            area->setLines(std::move(lines));
            area->countPixels();
            area->calcCenter();
            sc->areaPtrs.push_back(area.get());
            sc->areas.push_back(area);
            sc->means.push_back(float(a % 97) / 96.0f);
            sc->selected.push_back(true);
        }
        for (float m : sc->means) sc->colors.push_back(sc->palette.colorAt((m - sc->min) / (sc->max - sc->min)));
        return sc;
    }();
    return *s;
}

// The view's picture and the paint box the outlines and numbers go onto.
struct TView {
    verdilux::TBitmap24 bitmap;
    ko::TRasterCanvas canvas{kSize, kSize};
    TView() { bitmap.setSize(kSize, kSize); }
};

void paintOurs(const TScene& s, TView& v) {
    verdilux::paintByObject(v.bitmap, s.areaPtrs, s.selected, s.means, s.min, s.max, s.min, s.max, &s.palette);
    char text[32];
    for (size_t i = 0; i < s.areas.size(); ++i) {
        s.areas[i]->paintOutline(v.canvas, 1.0f, 1.0f, 100);
        std::snprintf(text, sizeof text, " %.2f ", double(s.means[i]));
        s.areas[i]->paintLabel(v.canvas, 1.0f, 1.0f, 100, text);
    }
}

void paintPlain(const TScene& s, TView& v) {
    for (int32_t y = 0; y < kSize; ++y) {
        const int32_t* l = s.labels.getRow(y);
        ko::RGB_PIXEL* out = &v.bitmap.at(0, y);
        for (int32_t x = 0; x < kSize; ++x)
            if (l[x] > 0) out[x] = s.colors[size_t(l[x] - 1)];
    }
}

void checkSame() {
    static const bool checked = [] {
        TView ours, plain;
        paintOurs(scene(), ours);
        paintPlain(scene(), plain);
        if (ours.bitmap.pixels != plain.bitmap.pixels) {
            std::fprintf(stderr, "ColorByObject: the two pictures differ\n");
            std::abort();
        }
        return true;
    }();
    (void)checked;
}

void ColorByObject2048_ours(benchmark::State& state) {
    checkSame();
    TView view;
    for (auto _ : state) {
        paintOurs(scene(), view);
        benchmark::DoNotOptimize(view.bitmap.pixels.data());
    }
}

void ColorByObject2048_labelfill(benchmark::State& state) {
    checkSame();
    TView view;
    for (auto _ : state) {
        paintPlain(scene(), view);
        benchmark::DoNotOptimize(view.bitmap.pixels.data());
    }
}

}  // namespace

BENCHMARK(ColorByObject2048_ours)->Name("ColorByObject2048/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(ColorByObject2048_labelfill)->Name("ColorByObject2048/labelfill")->Unit(benchmark::kMillisecond);
