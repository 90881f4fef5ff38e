// A 600-frame measurement of 512x256 12-bit frames through the data sink and
// its save, beside memcpy of the same frames plus GNU tar archiving the same
// frame files; loading the archive back, beside GNU tar extracting it. The
// frames are the generator's three files in playback order.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/frame_data.h"
#include "base/storage/tar_storage.h"
#include "base/sync.h"
#include "base/tests/test_util.h"
#include "experiment/exp_data.h"
#include "tools/framegen/frame_gen.h"

namespace {

// Times measuring and saving, then loading, against memory copies and the tar command on the same
// material. The frames are generated once into a scratch directory kept for the whole process, and
// measure feeds them to a document through its camera callbacks. The rows share that directory:
// BM_Load leaves the archive that BM_GnuTarExtract unpacks, so it has to run earlier in the same
// process. The rows count the same number of pixel bytes, so their rates can be compared directly.
constexpr int kFrames = 600;

const std::string& workDir() {
    static const vxtest::TempDir scratch;
    return scratch.path();
}

// The generator's files 0, 1, 2 in playback order 0, 1, 2, 0, 0, 1, 2, 0, ...
const std::vector<std::unique_ptr<ko::TFrameData>>& frames() {
    // Filled once, at the first call. The list keeps ownership of the frames; measure hands out
    // bare pointers to them, the same frame many times over.
    static const std::vector<std::unique_ptr<ko::TFrameData>> list = [] {
        framegen::TSettings s;
        framegen::generate(s, workDir() + "/testcam");
        std::vector<std::unique_ptr<ko::TFrameData>> v;
        for (int k = 0; k < 3; ++k) {
            v.push_back(std::make_unique<ko::TFrameData>());
            ko::TFStream in(workDir() + "/testcam/" + std::to_string(k) + ".dumm", "r");
            v.back()->load(in);
        }
        return v;
    }();
    return list;
}

int playback(int i) {
    // A cycle is four frames long, so 600 frames use file 0 300 times and files 1 and 2 150 times
    // each.
    static const int order[] = {0, 1, 2, 0};
    return order[i % 4];
}

// Plays a whole measurement into doc: start, then an event and a frame under the same time for
// each step, then the end. Times go up by 20, so the last frame comes at 599 * 20 = 11980.
void measure(verdilux::TExpData& doc) {
    verdilux::TCameraCallback sink;
    doc.getSink(sink);
    sink.onMeasureStart();
    for (int i = 0; i < kFrames; ++i) {
        sink.onMeasureEvent(i * 20, 0x10000);
        sink.onMeasureFrame(i * 20, 0x10000, frames()[size_t(playback(i))].get());
    }
    sink.onMeasureEnd(0);
}

// Returns the seconds spent in close() (end blocks, fsync, rename), which
// GNU tar does not do.
double saveTo(verdilux::TExpData& doc, const std::string& path) {
    ko::TTarStorage tar;
    tar.openWrite(path);
    doc.save(&tar);
    const auto t0 = std::chrono::steady_clock::now();
    tar.close();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void shell(benchmark::State& state, const std::string& command) {
    // The status is non-zero when tar reports a failure and also when the command cannot be
    // started; either way the row shows an error with the command in it.
    if (std::system(command.c_str()) != 0) state.SkipWithError(("failed: " + command).c_str());
}

// Multiplies the size of the first frame, so the three generated files must have one frame size.
// The memcpy row relies on the same.
int64_t frameBytes() { return int64_t(kFrames) * frames()[0]->byteCount(); }

void BM_MeasureAndSave(benchmark::State& state) {
    ko::initSync();
    // Called for its side effect: generating and loading the files here keeps that work out of the
    // timed loop.
    frames();
    double closing = 0, measuring = 0;
    for (auto _ : state) {
        verdilux::TExpData doc;
        const auto t0 = std::chrono::steady_clock::now();
        measure(doc);
        measuring += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        closing += saveTo(doc, workDir() + "/exp.tar");
    }
    // kAvgIterations divides the sum by the number of rounds, so both counters are seconds per
    // round. Taking close_fsync_s off the row's time leaves the part to hold against tar.
    state.counters["measure_s"] = benchmark::Counter(measuring, benchmark::Counter::kAvgIterations);
    state.counters["close_fsync_s"] = benchmark::Counter(closing, benchmark::Counter::kAvgIterations);
    state.SetBytesProcessed(state.iterations() * frameBytes());
    ko::doneSync();
}

void BM_MemcpyAndGnuTarCreate(benchmark::State& state) {
    // Has to come before the copying below, since the first call is what writes the .dumm files.
    frames();
    const std::string src = workDir() + "/files";
    std::filesystem::create_directories(src + "/camera0");
    for (int i = 0; i < kFrames; ++i)
        std::filesystem::copy_file(workDir() + "/testcam/" + std::to_string(playback(i)) + ".dumm",
                                   src + "/camera0/" + std::to_string(i) + ".dumm",
                                   std::filesystem::copy_options::overwrite_existing);
    const int64_t bytes = frames()[0]->byteCount();
    double copying = 0;
    for (auto _ : state) {
        // the frames are kept, as a measurement keeps them: fresh memory each
        const auto t0 = std::chrono::steady_clock::now();
        std::vector<std::unique_ptr<uint8_t[]>> copies;
        for (int i = 0; i < kFrames; ++i) {
            copies.emplace_back(new uint8_t[size_t(bytes)]);
            std::memcpy(copies.back().get(), frames()[size_t(playback(i))]->pixels(), size_t(bytes));
            benchmark::DoNotOptimize(copies.back().get());
        }
        benchmark::ClobberMemory();
        copying += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        shell(state, "tar --format=ustar -C '" + src + "' -cf '" + workDir() + "/gnu.tar' .");
    }
    state.counters["memcpy_s"] = benchmark::Counter(copying, benchmark::Counter::kAvgIterations);
    state.SetBytesProcessed(state.iterations() * frameBytes());
}

void BM_Load(benchmark::State& state) {
    ko::initSync();
    // Written once ahead of the loop and left on disk afterwards for BM_GnuTarExtract.
    const std::string path = workDir() + "/load.tar";
    {
        verdilux::TExpData doc;
        measure(doc);
        saveTo(doc, path);
    }
    for (auto _ : state) {
        verdilux::TExpData doc;
        ko::TTarStorage tar;
        tar.openRead(path);
        doc.load(&tar);
        tar.close();
        benchmark::DoNotOptimize(doc.Frames.count());
    }
    state.SetBytesProcessed(state.iterations() * frameBytes());
    ko::doneSync();
}

void BM_GnuTarExtract(benchmark::State& state) {
    const std::string path = workDir() + "/load.tar";
    const std::string out = workDir() + "/extracted";
    std::filesystem::create_directories(out);
    // Each round unpacks into the same directory, so from the second on the files are already
    // there and get replaced.
    for (auto _ : state) shell(state, "tar -C '" + out + "' -xf '" + path + "'");
    state.SetBytesProcessed(state.iterations() * frameBytes());
}

}  // namespace

// Rows run in the order they are registered, which puts BM_Load ahead of BM_GnuTarExtract.
// Iterations(3) fixes the number of rounds instead of letting the library choose it by running
// time.
BENCHMARK(BM_MemcpyAndGnuTarCreate)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_MeasureAndSave)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Load)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_GnuTarExtract)->Unit(benchmark::kMillisecond)->Iterations(3);

