// The frame-correction chain and the archive image exports, each beside the
// same work written directly:
// - the chain's `frame` on a 1360 x 1024 frame with a bad-pixel mask and two
//   light calibrations (one of them applies) beside one fused loop; aim:
//   within 1.5 times the loop;
// - rows Png100 and Jpg100: the PNG and false-colour JPEG export of 100
//   frames into a folder on one thread, beside plain libpng / libjpeg calls
//   with the same settings writing the same files from one reused buffer
//   (processor time); aim: within 1.1 times. The frames come from an
//   experiment archive on disk, as a person exports them: ours through the
//   frame store an opened experiment reads its frames with (each frame read
//   straight into the encoding lane's own frame, TFrameStore::copyFrame),
//   the plain loops read each member straight into their one buffer; the
//   counter "faults" gives each side's minor page faults per run (fresh
//   memory touched);
// - rows JpgProcess1 and JpgProcess100: the same JPEG export of 1 and of 100
//   frames as whole programs, start and end included (processor time of
//   the child, from wait4): bench/tools/jpg_export.cpp, which starts and
//   ends as vx-export does, beside bench/tools/jpg_export_plain.c, plain C
//   linked with libjpeg alone; aim for 100 frames: within 1.1 times. The
//   first run of each compares their files;
// - rows Png100x4 and Jpg100x4: the same exports spread over four threads
//   (the process needs four free processors), beside the same
//   single-threaded loops, in time on the wall (the "CPU" column of the
//   spread side is the whole process's); aim: at most a third of the
//   loop's time.
// Every side writes the same bytes: the first run of each export compares
// its files with those of the direct loop.
// - row Spread100x4: what the machine gives four threads against one at the
//   moment: 100 equal items of plain arithmetic (about a JPEG frame's
//   worth each) taken by four plain threads from one counter, beside the
//   same items on one thread, in time on the wall. Quiet, its ratio is
//   about 0.25; on a busy machine the scheduler's share of four threads
//   against one decides it, and the x4 rows above cannot do better than
//   this row measured at the same time. With the kernel's autogroup on
//   (/proc/sys/kernel/sched_autogroup_enabled), it matters where the busy
//   processes were started: from the benchmark's own session the processors
//   are shared per thread (about 0.29 here with 16 busy processes on 8
//   processors); from a session of their own they are shared per session,
//   and four threads of one session get less than four times one thread
//   (about 0.36).
#include <benchmark/benchmark.h>

#include <png.h>
#include <jpeglib.h>

#include <sys/resource.h>

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench_process.h"

#include "base/frame_data.h"
#include "base/matrix.h"
#include "base/stream.h"
#include "base/storage/shared_file.h"
#include "base/storage/storage.h"
#include "base/storage/tar_storage.h"
#include "experiment/frame_store.h"
#include "imaging/palette.h"
#include "processing/archive_export.h"
#include "processing/frame_transform.h"
#include "processing/image_export.h"

namespace {

constexpr int32_t kW = 1360, kH = 1024;

ko::TFrameData randomFrame(int32_t w, int32_t h, uint32_t seed, uint16_t base, uint16_t spread) {
    ko::TFrameData f(w, h, 12, 2);
    std::mt19937 rng(seed);
    auto* p = reinterpret_cast<uint16_t*>(f.pixels());
    for (int64_t i = 0; i < f.pixelCount(); ++i) p[i] = uint16_t(base + rng() % spread);
    return f;
}

struct ChainSetup {
    ChainSetup() {
        frame = randomFrame(kW, kH, 1, 600, 600);
        bad = randomFrame(kW, kH, 2, 0, 1000);
        auto* b = reinterpret_cast<uint16_t*>(bad.pixels());
        std::mt19937 rng(3);
        for (int k = 0; k < 150; ++k) b[rng() % uint32_t(bad.pixelCount())] = 4000;  // hot pixels
        light1 = randomFrame(kW, kH, 4, 1500, 1000);
        light2 = randomFrame(kW, kH, 5, 1500, 1000);
    }
    ko::TFrameData frame, bad, light1, light2;
};

void ChainFrame(benchmark::State& state) {
    ChainSetup s;
    verdilux::TCorrectionChain chain([&](int32_t) { return &s.frame; }, [](int32_t) { return 1; });
    chain.buildBadPixelMask(s.bad);
    chain.addLightTransform(s.light1, 1);
    chain.addLightTransform(s.light2, 2);
    ko::TFloatMatrix out;
    for (auto _ : state) {
        chain.frame(0, out);
        benchmark::DoNotOptimize(out.elements());
    }
    state.SetItemsProcessed(state.iterations() * int64_t(kW) * kH);
}

// The same result in one pass: raw value times the light factor, then the
// few bad pixels from their raw neighbours.
void FusedLoop(benchmark::State& state) {
    ChainSetup s;
    verdilux::TCorrectionChain chain([&](int32_t) { return &s.frame; }, [](int32_t) { return 1; });
    chain.buildBadPixelMask(s.bad);
    chain.addLightTransform(s.light1, 1);
    const ko::TFloatMatrix& factors = chain.lights().item(0)->getCalibrationMatrix();
    std::vector<int32_t> badAt;
    const uint8_t* m = chain.badPixels().mask().elements();
    for (int32_t k = 0; k < kW * kH; ++k)
        if (m[k]) badAt.push_back(k);
    const auto* raw = reinterpret_cast<const uint16_t*>(s.frame.pixels());
    const float* f = factors.elements();
    ko::TFloatMatrix out(kW, kH);
    auto at = [&](int32_t x, int32_t y) {
        x = x < 0 ? 1 : x >= kW ? kW - 2 : x;
        y = y < 0 ? 1 : y >= kH ? kH - 2 : y;
        return float(raw[y * kW + x]);
    };
    for (auto _ : state) {
        float* o = out.elements();
        for (int32_t k = 0; k < kW * kH; ++k) o[k] = float(raw[k]) * f[k];
        for (int32_t k : badAt) {
            const int32_t x = k % kW, y = k / kW;
            o[k] = (at(x - 1, y) + at(x + 1, y) + at(x, y - 1) + at(x, y + 1)) * 0.25f * f[k];
        }
        benchmark::DoNotOptimize(out.elements());
    }
    // the same numbers as the chain
    ko::TFloatMatrix check;
    chain.frame(0, check);
    for (int64_t k = 0; k < check.count(); ++k)
        if (check.elements()[k] != out.elements()[k]) {
            state.SkipWithError("the fused loop differs from the chain");
            break;
        }
    state.SetItemsProcessed(state.iterations() * int64_t(kW) * kH);
}

// ---- 100 frames as PNG and JPEG files ----

constexpr int32_t kFrames = 100, kFW = 640, kFH = 480;

// The frames in an archive of their own ("frames.tar", one member each in
// the stored frame form, as an experiment keeps them), served as an opened
// experiment serves them: through a frame store that reads a frame from the
// archive when asked for.
struct ExportSetup {
    ExportSetup() : dir(std::filesystem::temp_directory_path() / ("vx_export_bench." + std::to_string(::getpid()))) {
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir / "export");
        std::filesystem::create_directories(dir / "direct");
        const std::string archive = (dir / "frames.tar").string();
        {
            ko::TTarStorage tar;
            tar.openWrite(archive);
            for (int32_t i = 0; i < kFrames; ++i) {
                ko::iptr<ko::TStream> member = tar.open(memberOf(i), "w");
                randomFrame(kFW, kFH, uint32_t(10 + i), 0, 4096).save(*member);
                member->close();
            }
            tar.close();
        }
        ko::TTarStorage tar;
        tar.openRead(archive);
        archiveFile = tar.shareFile();
        for (int32_t i = 0; i < kFrames; ++i) {
            const ko::TTarStorage::TFile& m = tar.index().at(ko::memberName(memberOf(i)));
            places.push_back({m.offset, int32_t(m.size)});
            store.appendStored(archiveFile, m.offset, int32_t(m.size));
        }
        palette.setCount(4096);
        for (int32_t k = 0; k < 4096; ++k) palette.setColor(k, uint32_t(k * 977) & 0xFFFFFF);
        table = verdilux::colorTable(palette);
        source.count = [] { return kFrames; };
        source.getFrame = [this](int32_t i, ko::TFrameData& f) { store.copyFrame(i, f); };
        source.concurrent = true;  // as an experiment's frames: read on any thread
        progress.begin = [](int32_t, const std::string&) {};
        progress.step = [](int32_t) {};
        progress.end = [](int32_t, int32_t) {};
    }
    ~ExportSetup() { std::filesystem::remove_all(dir); }
    static std::string memberOf(int32_t i) { return "/camera0/" + verdilux::frameFileName(i); }
    std::string file(const char* folder, int32_t i, const char* ext) const {
        return (dir / folder / (verdilux::frameFileName(i) + ext)).string();
    }
    // Frame i's pixels read straight from the archive into the one buffer
    // (the plain loops' read).
    const uint16_t* pixelsOf(int32_t i, std::vector<uint8_t>& buffer) const {
        const TPlace& p = places[size_t(i)];
        buffer.resize(size_t(p.size));
        archiveFile->readAt(p.offset, buffer.data(), p.size);
        return reinterpret_cast<const uint16_t*>(buffer.data() + ko::TFrameData::kStoredHeadBytes);
    }
    // Whether the export wrote exactly the direct loop's files.
    bool sameFiles(const char* ext) const {
        for (int32_t i = 0; i < kFrames; ++i)
            if (ko::fileToString(file("export", i, ext)) != ko::fileToString(file("direct", i, ext))) return false;
        return true;
    }
    struct TPlace {
        int64_t offset;
        int32_t size;
    };
    std::filesystem::path dir;
    std::shared_ptr<ko::TSharedFile> archiveFile;
    std::vector<TPlace> places;
    verdilux::TFrameStore store;
    ko::TPalette palette;
    std::vector<ko::RGB_PIXEL> table;
    verdilux::TExportFrames source;
    verdilux::TExportProgress progress;
};

// Plain libpng: each frame read into one buffer, widened to RGB rows, one
// file each.
void directPng(const ExportSetup& s) {
    static std::vector<uint8_t> stored;
    static std::vector<uint8_t> rgb(size_t(kFW) * kFH * 3);
    static std::vector<png_bytep> rows(kFH);
    for (int32_t i = 0; i < kFrames; ++i) {
        const uint16_t* v = s.pixelsOf(i, stored);
        for (int32_t y = 0; y < kFH; ++y) {
            uint8_t* o = rgb.data() + size_t(y) * kFW * 3;
            rows[size_t(y)] = o;
            for (int32_t x = 0; x < kFW; ++x) {
                const uint16_t p = v[y * kFW + x];
                const uint8_t r = uint8_t(p >> 11), g = uint8_t((p >> 5) & 0x3F), b = uint8_t(p & 0x1F);
                o[3 * x] = uint8_t(r << 3 | r >> 2);
                o[3 * x + 1] = uint8_t(g << 2 | g >> 4);
                o[3 * x + 2] = uint8_t(b << 3 | b >> 2);
            }
        }
        FILE* out = std::fopen(s.file("direct", i, ".png").c_str(), "wb");
        png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        png_infop info = png_create_info_struct(png);
        png_init_io(png, out);
        png_set_IHDR(png, info, kFW, kFH, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                     PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
        png_write_image(png, rows.data());
        png_write_end(png, info);
        png_destroy_write_struct(&png, &info);
        std::fclose(out);
    }
}

// Plain libjpeg: each frame read into one buffer, coloured into one bitmap,
// one file each.
void directJpg(const ExportSetup& s) {
    static std::vector<uint8_t> stored;
    static std::vector<ko::RGB_PIXEL> bgr(size_t(kFW) * kFH);
    for (int32_t i = 0; i < kFrames; ++i) {
        const uint16_t* v = s.pixelsOf(i, stored);
        for (int64_t k = 0; k < int64_t(kFW) * kFH; ++k) bgr[size_t(k)] = s.table[v[k] > 4095 ? 4095 : v[k]];
        FILE* out = std::fopen(s.file("direct", i, ".jpg").c_str(), "wb");
        jpeg_compress_struct cinfo;
        jpeg_error_mgr err;
        cinfo.err = jpeg_std_error(&err);
        jpeg_create_compress(&cinfo);
        jpeg_stdio_dest(&cinfo, out);
        cinfo.image_width = kFW;
        cinfo.image_height = kFH;
        cinfo.input_components = 3;
        cinfo.in_color_space = JCS_EXT_BGR;
        jpeg_set_defaults(&cinfo);
        jpeg_set_quality(&cinfo, 90, TRUE);
        jpeg_start_compress(&cinfo, TRUE);
        while (cinfo.next_scanline < cinfo.image_height) {
            JSAMPROW row = reinterpret_cast<JSAMPROW>(&bgr[size_t(cinfo.next_scanline) * kFW]);
            jpeg_write_scanlines(&cinfo, &row, 1);
        }
        jpeg_finish_compress(&cinfo);
        jpeg_destroy_compress(&cinfo);
        std::fclose(out);
    }
}

// Minor page faults of the process so far (fresh memory touched).
long minorFaults() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return u.ru_minflt;
}

// lanes 1: this thread alone; 4: four threads.
void ExportPng(benchmark::State& state, int32_t lanes) {
    ExportSetup s;
    ko::TDirStorage storage;
    storage.openWrite(s.dir.string());
    directPng(s);
    verdilux::exportFramesPng(storage, s.source, s.progress, lanes);
    if (!s.sameFiles(".png")) {
        state.SkipWithError("the PNG export differs from the direct loop");
        return;
    }
    const long faults = minorFaults();
    for (auto _ : state) verdilux::exportFramesPng(storage, s.source, s.progress, lanes);
    state.counters["lanes"] = lanes;
    state.counters["faults"] = double(minorFaults() - faults) / double(state.iterations());
    state.SetItemsProcessed(state.iterations() * kFrames);
}

void ExportJpg(benchmark::State& state, int32_t lanes) {
    ExportSetup s;
    ko::TDirStorage storage;
    storage.openWrite(s.dir.string());
    directJpg(s);
    verdilux::exportFramesJpg(storage, s.source, s.progress, s.palette, lanes);
    if (!s.sameFiles(".jpg")) {
        state.SkipWithError("the JPEG export differs from the direct loop");
        return;
    }
    const long faults = minorFaults();
    for (auto _ : state) verdilux::exportFramesJpg(storage, s.source, s.progress, s.palette, lanes);
    state.counters["lanes"] = lanes;
    state.counters["faults"] = double(minorFaults() - faults) / double(state.iterations());
    state.SetItemsProcessed(state.iterations() * kFrames);
}

void DirectPng(benchmark::State& state) {
    ExportSetup s;
    const long faults = minorFaults();
    for (auto _ : state) directPng(s);
    state.counters["faults"] = double(minorFaults() - faults) / double(state.iterations());
    state.SetItemsProcessed(state.iterations() * kFrames);
}

void DirectJpg(benchmark::State& state) {
    ExportSetup s;
    const long faults = minorFaults();
    for (auto _ : state) directJpg(s);
    state.counters["faults"] = double(minorFaults() - faults) / double(state.iterations());
    state.SetItemsProcessed(state.iterations() * kFrames);
}

// ---- the JPEG export as whole programs ----

// An archive of `frames` frames as ExportSetup makes it, the benchmark's
// colour table as a file (4096 entries of blue, green and red), and the
// per-user folders of the export program (the network camera search off).
struct ProcessSetup {
    explicit ProcessSetup(int32_t frames)
        : dir(std::filesystem::temp_directory_path() / ("vx_jpg_process_bench." + std::to_string(::getpid()))) {
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir / "config/OVU");
        std::ofstream(dir / "config/OVU/jpg_export.ini") << "[NetCam]\nNetworks=none\n";
        {
            ko::TTarStorage tar;
            tar.openWrite((dir / "frames.tar").string());
            for (int32_t i = 0; i < frames; ++i) {
                ko::iptr<ko::TStream> member = tar.open("/camera0/" + verdilux::frameFileName(i), "w");
                randomFrame(kFW, kFH, uint32_t(10 + i), 0, 4096).save(*member);
                member->close();
            }
            tar.close();
        }
        ko::TPalette palette;
        palette.setCount(4096);
        for (int32_t k = 0; k < 4096; ++k) palette.setColor(k, uint32_t(k * 977) & 0xFFFFFF);
        const std::vector<ko::RGB_PIXEL> table = verdilux::colorTable(palette);
        std::ofstream(dir / "colours.bin", std::ios::binary)
            .write(reinterpret_cast<const char*>(table.data()), std::streamsize(table.size() * sizeof table[0]));
        for (const char* folder : {"home", "data", "state", "cache"}) std::filesystem::create_directories(dir / folder);
        env = {"HOME=" + (dir / "home").string(), "XDG_CONFIG_HOME=" + (dir / "config").string(),
               "XDG_DATA_HOME=" + (dir / "data").string(), "XDG_STATE_HOME=" + (dir / "state").string(),
               "XDG_CACHE_HOME=" + (dir / "cache").string()};
    }
    ~ProcessSetup() { std::filesystem::remove_all(dir); }
    std::vector<std::string> ours() const {
        return {std::string(VX_BENCH_BIN_DIR) + "/jpg_export", (dir / "frames.tar").string(), (dir / "ours").string()};
    }
    std::vector<std::string> plain() const {
        return {std::string(VX_BENCH_BIN_DIR) + "/jpg_export_plain", (dir / "frames.tar").string(),
                (dir / "colours.bin").string(), (dir / "plain").string()};
    }
    // Whether both programs wrote the same files.
    bool sameFiles(int32_t frames) const {
        try {
            for (int32_t i = 0; i < frames; ++i) {
                const std::string name = "export/" + verdilux::frameFileName(i) + ".jpg";
                const std::string a = ko::fileToString((dir / "ours" / name).string());
                if (a.empty() || a != ko::fileToString((dir / "plain" / name).string())) return false;
            }
            return true;
        } catch (const std::exception&) {
            return false;
        }
    }
    std::filesystem::path dir;
    std::vector<std::string> env;
};

// One program run per iteration, its processor time as the manual time;
// the first run of each side is checked against the other's files.
void JpgProcess(benchmark::State& state, int32_t frames, bool ours) {
    ProcessSetup s(frames);
    try {
        double cpu = 0;
        vxbench::runProcess(s.ours(), s.env, cpu);
        vxbench::runProcess(s.plain(), s.env, cpu);
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }
    if (!s.sameFiles(frames)) {
        state.SkipWithError("jpg_export and jpg_export_plain wrote different files");
        return;
    }
    for (auto _ : state) vxbench::runChecked(state, ours ? s.ours() : s.plain(), s.env);
    state.SetItemsProcessed(state.iterations() * frames);
}

// ---- the reference of work spread over threads ----

constexpr int32_t kSpreadItems = 100;
constexpr int64_t kSpreadSteps = 2000000;  // about 2.5 ms per item

uint64_t spreadItem(int32_t i) {
    uint64_t x = uint64_t(i) + 1;
    for (int64_t k = 0; k < kSpreadSteps; ++k) x = x * 6364136223846793005ULL + 1442695040888963407ULL;
    return x;
}

// The items over `threads` threads (this one included), each taking the
// next item from one counter.
void spreadItems(int32_t threads) {
    std::atomic<int32_t> next{0};
    std::atomic<uint64_t> sum{0};
    auto lane = [&] {
        uint64_t s = 0;
        for (int32_t i; (i = next++) < kSpreadItems;) s += spreadItem(i);
        sum += s;
    };
    std::vector<std::thread> others;
    for (int32_t t = 1; t < threads; ++t) others.emplace_back(lane);
    lane();
    for (std::thread& t : others) t.join();
    benchmark::DoNotOptimize(sum.load());
}

void Spread(benchmark::State& state, int32_t threads) {
    for (auto _ : state) spreadItems(threads);
    state.counters["threads"] = threads;
    state.SetItemsProcessed(state.iterations() * kSpreadItems);
}

}  // namespace

BENCHMARK(ChainFrame)->Unit(benchmark::kMillisecond);
BENCHMARK(FusedLoop)->Unit(benchmark::kMillisecond);
// one thread each, processor time
BENCHMARK_CAPTURE(ExportPng, ours, 1)->Name("Png100/ours")->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(DirectPng)->Name("Png100/libpng")->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK_CAPTURE(ExportJpg, ours, 1)->Name("Jpg100/ours")->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(DirectJpg)->Name("Jpg100/libjpeg")->Unit(benchmark::kMillisecond)->MinTime(2.0);
// whole programs, start and end included, processor time
BENCHMARK_CAPTURE(JpgProcess, ours, 1, true)->Name("JpgProcess1/ours")->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK_CAPTURE(JpgProcess, libjpeg, 1, false)
    ->Name("JpgProcess1/libjpeg")
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();
BENCHMARK_CAPTURE(JpgProcess, ours, 100, true)
    ->Name("JpgProcess100/ours")
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();
BENCHMARK_CAPTURE(JpgProcess, libjpeg, 100, false)
    ->Name("JpgProcess100/libjpeg")
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();
// the exports on four threads against one thread, time on the wall
BENCHMARK_CAPTURE(ExportPng, ours, 4)
    ->Name("Png100x4/ours")
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0)
    ->UseRealTime()
    ->MeasureProcessCPUTime();
BENCHMARK(DirectPng)->Name("Png100x4/libpng")->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK_CAPTURE(ExportJpg, ours, 4)
    ->Name("Jpg100x4/ours")
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0)
    ->UseRealTime()
    ->MeasureProcessCPUTime();
BENCHMARK(DirectJpg)->Name("Jpg100x4/libjpeg")->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
// what four plain threads gain over one on the machine as it is now
BENCHMARK_CAPTURE(Spread, ours, 4)
    ->Name("Spread100x4/ours")
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0)
    ->UseRealTime()
    ->MeasureProcessCPUTime();
BENCHMARK_CAPTURE(Spread, onethread, 1)
    ->Name("Spread100x4/onethread")
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0)
    ->UseRealTime();
