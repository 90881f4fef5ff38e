// The Live page's frame path: `TLivePage::onFrame` painting a 12-bit frame
// of 512², 1024² and 2048² pixels into the view's 24-bit picture, with
// automatic contrast off and on (on: the colour table is built again for
// every frame), beside a plain loop that looks every pixel up in a
// 65536-entry table and writes blue, green, red into a buffer.
//
// "LiveDrops*" let a simulated camera publish frames at 100 per second for
// two seconds the way the cameras do (the frame variable filled under its
// lock, then its change raised, which waits for the main thread's handlers)
// and count the frames the camera had to drop because the page was still
// busy with an earlier one.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>
#include <vector>

#include "app/live/live_page.h"
#include "app/startup.h"
#include "base/platform.h"
#include "base/sync.h"
#include "config/typed_vars.h"
#include "experiment/bitmap24.h"

namespace {

std::string folder;

struct BenchSurface : verdilux::TRgbSurface {
    verdilux::TBitmap24 bitmap;
    void setSize(int32_t w, int32_t h) override {
        if (w != bitmap.width || h != bitmap.height) bitmap.setSize(w, h);
    }
    uint8_t* row(int32_t y) override { return reinterpret_cast<uint8_t*>(&bitmap.at(0, y)); }
};

// A view that shows nothing but keeps the picture.
struct BenchView : verdilux::TLivePageView {
    BenchSurface surface;
    verdilux::TLivePage* page = nullptr;
    void showSources(const std::vector<std::string>&, int, bool) override {}
    void setSourcePage(int) override {}
    void setCameraPage(int) override {}
    void enableButtons(bool, bool, bool) override {}
    void setStatusPanel(int, const std::string&) override {}
    void setGauge(int) override {}
    void setOverflowText(const std::string&) override {}
    verdilux::TRgbSurface& picture() override { return surface; }
    void setViewResolution(const ko::CAMERA_RESOLUTION&) override {}
    void redrawView() override {
        if (page) page->onFrame();
    }
    void setPaletteRange(double, double) override {}
    void selectPalettes(int, int) override {}
    void showRgbFrame(const ko::TFrameData&) override {}
    void openSnapshot(const ko::TFrameData&, int, const ko::CAMERA_RESOLUTION&, double, double) override {}
    void saveWebCamPicture(const ko::TFrameData&) override {}
    void setBusyCursor(bool) override {}
    bool confirm(TBox, const std::string&) override { return false; }
    void inform(TBox, const std::string&) override {}
    void waitForBadPixels(int) override {}
};

ko::TFrameData randomFrame(int32_t side) {
    ko::TFrameData f(side, side, 12, 2);
    std::minstd_rand random(7);
    std::uniform_int_distribution<int> pixel(0, 4095);
    auto* p = reinterpret_cast<uint16_t*>(f.pixels());
    for (int64_t k = 0; k < f.pixelCount(); ++k) p[k] = uint16_t(pixel(random));
    return f;
}

ko::TFrameVar* frameVar() { return dynamic_cast<ko::TFrameVar*>(var::root()->find("verdilux.frame")); }

// Into the frame variable as a camera fills it (no change raised).
void store(const ko::TFrameData& f) {
    ko::TFrameVar* v = frameVar();
    uint16_t low = 0, high = 0;
    {
        types::locker hold(v);
        v->frame = f;
        f.getMinMax(low, high);
    }
    v->rangeLow = low;
    v->rangeHigh = high;
}

void LiveOurs(benchmark::State& state) {
    const ko::TFrameData f = randomFrame(int32_t(state.range(0)));
    BenchView view;
    verdilux::TLivePage page(view);
    page.resetView();
    page.setContrast(state.range(1) != 0);
    store(f);
    for (auto _ : state) {
        page.onFrame();
        benchmark::DoNotOptimize(view.surface.bitmap.pixels.data());
    }
    state.SetItemsProcessed(state.iterations() * f.pixelCount());
}

void LiveLookup(benchmark::State& state) {
    const ko::TFrameData f = randomFrame(int32_t(state.range(0)));
    std::vector<uint8_t> table(65536 * 3);
    for (size_t i = 0; i < table.size(); ++i) table[i] = uint8_t(i * 7);
    std::vector<uint8_t> out(size_t(f.pixelCount()) * 3);
    for (auto _ : state) {
        const auto* src = reinterpret_cast<const uint16_t*>(f.pixels());
        uint8_t* dst = out.data();
        for (int64_t k = 0, n = f.pixelCount(); k < n; ++k) {
            const uint8_t* c = &table[size_t(src[k]) * 3];
            dst[3 * k] = c[0];
            dst[3 * k + 1] = c[1];
            dst[3 * k + 2] = c[2];
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * f.pixelCount());
}

// A camera at 100 frames per second for two seconds against the page on
// the main thread.
void LiveDrops(benchmark::State& state) {
    const ko::TFrameData f = randomFrame(int32_t(state.range(0)));
    BenchView view;
    verdilux::TLivePage page(view);
    view.page = &page;
    page.resetView();
    page.setContrast(state.range(1) != 0);
    int64_t delivered = 0, dropped = 0;
    for (auto _ : state) {
        std::atomic<bool> done{false};
        std::thread camera([&] {
            using clock = std::chrono::steady_clock;
            constexpr auto period = std::chrono::milliseconds(10);
            const auto start = clock::now();
            auto next = start;
            while (clock::now() - start < std::chrono::seconds(2)) {
                std::this_thread::sleep_until(next);
                store(f);
                frameVar()->raiseChanged();
                ++delivered;
                next += period;
                // the frames whose time passed while this one was shown are lost
                const auto now = clock::now();
                while (next + period <= now) {
                    next += period;
                    ++dropped;
                }
            }
            done = true;
        });
        while (!done) ko::pumpSyncRequests(5);
        camera.join();
    }
    state.counters["delivered"] = double(delivered);
    state.counters["dropped"] = double(dropped);
}

}  // namespace

BENCHMARK(LiveOurs)->Name("Live512/ours")->Args({512, 0});
BENCHMARK(LiveLookup)->Name("Live512/lookup")->Args({512, 0});
BENCHMARK(LiveOurs)->Name("Live512Contrast/ours")->Args({512, 1});
BENCHMARK(LiveLookup)->Name("Live512Contrast/lookup")->Args({512, 1});
BENCHMARK(LiveOurs)->Name("Live1024/ours")->Args({1024, 0});
BENCHMARK(LiveLookup)->Name("Live1024/lookup")->Args({1024, 0});
BENCHMARK(LiveOurs)->Name("Live1024Contrast/ours")->Args({1024, 1});
BENCHMARK(LiveLookup)->Name("Live1024Contrast/lookup")->Args({1024, 1});
BENCHMARK(LiveOurs)->Name("Live2048/ours")->Args({2048, 0});
BENCHMARK(LiveLookup)->Name("Live2048/lookup")->Args({2048, 0});
BENCHMARK(LiveOurs)->Name("Live2048Contrast/ours")->Args({2048, 1});
BENCHMARK(LiveLookup)->Name("Live2048Contrast/lookup")->Args({2048, 1});
BENCHMARK(LiveDrops)->Name("LiveDrops512")->Args({512, 1})->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(LiveDrops)->Name("LiveDrops1024")->Args({1024, 1})->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(LiveDrops)->Name("LiveDrops2048")->Args({2048, 1})->Iterations(1)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    char templ[] = "/tmp/vxbench-live-XXXXXX";
    if (!::mkdtemp(templ)) return 1;
    folder = templ;
    std::filesystem::create_directories(folder + "/config/OVU");
    std::ofstream(folder + "/config/OVU/" + ko::programBaseName() + ".ini") << "[NetCam]\nNetworks=none\n";
    ::setenv("HOME", (folder + "/home").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (folder + "/config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (folder + "/data").c_str(), 1);
    ::setenv("XDG_STATE_HOME", (folder + "/state").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
    int status = 0;
    try {
        verdilux::initApplication();
        benchmark::Initialize(&argc, argv);
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
        verdilux::exitApplication();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "live_bench: %s\n", e.what());
        status = 1;
    }
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    return status;
}
