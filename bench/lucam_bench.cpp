// The LuCam camera's Video streaming callback at 1024 x 768, the largest
// Video resolution: a frame from the pool, the streamed pixels copied into
// it, the frame into the measurement's queue; beside a plain memcpy of the
// same bytes into ready buffers. The camera runs on the simulated SDK.
// Each iteration is a batch of 32 frames on both sides, copied into 32
// distinct destinations that were made and zeroed outside the timing (the
// pool's frames; the baseline's buffers, zeroed in the same order and filled
// last first as the pool hands its frames out), so both sides copy into the
// same cache state. Between batches, also outside the timing, the queue is
// emptied and the pool refilled; freed frames stay with the heap, so a refill
// reuses their memory as the baseline reuses its buffers.
// The callback must never allocate: a run whose pool ran dry logs
// "TLucamAllocator::alloc .. error", which fails the benchmark.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <stdlib.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <vector>

#include "base/factory.h"
#include "base/frame_data.h"
#include "base/platform.h"
#include "base/sync.h"
#include "base/thread.h"
#include "config/config_tree.h"
#include "config/folders.h"
#include "config/tconfig.h"
#include "devices/device.h"
#include "devices/other/lucam/sim/lucam_sim.h"
#include "devices/other/lucam/tlucam.h"
#include "protocol/protocol_manager.h"

namespace {

constexpr int WIDTH = 1024, HEIGHT = 768, BATCH = 32;
constexpr size_t BYTES = size_t(WIDTH) * HEIGHT * 2;

// Counts the pool's warnings.
class Warnings : public ko::Logger {
public:
    Warnings() : Logger("bench") { ko::Logger::add(this); }
    ~Warnings() override { ko::Logger::remove(this); }
    void write(double, int, const std::string& name, const std::string& message) override {
        if (name == "TLucamAllocator" && message == "TLucamAllocator::alloc .. error") ++count;
    }
    std::atomic<int> count{0};
};

// The program's surroundings in a private folder, the simulated SDK and the
// camera on it, at the 1024 x 768 resolution with a protocol of BATCH
// measured steps.
struct Camera {
    Camera() {
        char templ[] = "/tmp/vxbench-lucam-XXXXXX";
        dir = ::mkdtemp(templ);
        for (const char* v : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR"})
            ::setenv(v, dir.c_str(), 1);
        ko::setProgramBaseName("Verdilux7");
        ko::initSync();
        var::createRoot();
        ko::TFactories::instance();
        ko::registerFrameClasses();
        verdilux::registerConfigClasses();
        verdilux::registerProtocolClasses();
        verdilux::registerDeviceClasses();
        verdilux::folders().createFolders();
        ko::initThreads();
        cfg::init();
        lucam::setSdk(std::make_unique<lucam::TSimSdk>(std::vector<uint32_t>{650}));
        camera = new verdilux::TLucam;
        camera->setResolution(1);
        camera->getResolution(-1, resolution);
        std::vector<uint16_t> low(BATCH, 0), high(BATCH, 1);
        camera->getProtocol().setLowWords(low.data(), BATCH);
        camera->getProtocol().setHighWords(high.data(), BATCH);
    }
    ~Camera() {
        camera->close();
        camera = nullptr;
        lucam::setSdk(nullptr);
        ko::stopThreads();
        ko::freeThreads();
        cfg::done();
        cfg::free();
        var::destroyRoot();
        ko::doneSync();
        std::filesystem::remove_all(dir);
    }
    std::string dir;
    ko::iptr<verdilux::TLucam> camera;
    ko::CAMERA_RESOLUTION resolution;
};

std::vector<uint8_t> streamed() {
    std::vector<uint8_t> pixels(BYTES);
    for (size_t i = 0; i < BYTES; ++i) pixels[i] = uint8_t(i * 7);
    return pixels;
}

// Freed frames stay with the heap instead of going back to the system, so the
// pool's refill gets the same memory again without faulting it in.
void keepFreedMemory() {
    static const bool kept = [] {
        ::mallopt(M_MMAP_THRESHOLD, int(4 * BYTES));
        ::mallopt(M_TRIM_THRESHOLD, int(4 * BATCH * BYTES));
        return true;
    }();
    (void)kept;
}

void LucamStreaming_ours(benchmark::State& state) {
    keepFreedMemory();
    Warnings warnings;
    Camera c;
    const std::vector<uint8_t> pixels = streamed();
    c.camera->armStream(c.resolution);
    for (auto _ : state) {
        for (int n = 0; n < BATCH; ++n) c.camera->queueStreamed(pixels.data(), uint32_t(BYTES));
        state.PauseTiming();
        c.camera->dropQueued();
        c.camera->armStream(c.resolution);
        state.ResumeTiming();
    }
    c.camera->dropQueued();
    state.SetBytesProcessed(int64_t(state.iterations()) * BATCH * int64_t(BYTES));
    if (warnings.count > 0) state.SkipWithError("the callback allocated: TLucamAllocator::alloc .. error");
}

void LucamStreaming_memcpy(benchmark::State& state) {
    keepFreedMemory();
    const std::vector<uint8_t> pixels = streamed();
    std::vector<std::vector<uint8_t>> frames(BATCH, std::vector<uint8_t>(BYTES));
    const auto zero = [&frames] {
        for (auto& frame : frames) std::memset(frame.data(), 0, BYTES);
    };
    zero();
    for (auto _ : state) {
        for (int n = BATCH - 1; n >= 0; --n) {
            std::memcpy(frames[size_t(n)].data(), pixels.data(), BYTES);
            benchmark::DoNotOptimize(frames[size_t(n)].data());
        }
        benchmark::ClobberMemory();
        state.PauseTiming();
        zero();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * BATCH * int64_t(BYTES));
}

}  // namespace

BENCHMARK(LucamStreaming_ours)->Name("LucamStreaming/ours")->Unit(benchmark::kMicrosecond);
BENCHMARK(LucamStreaming_memcpy)->Name("LucamStreaming/memcpy")->Unit(benchmark::kMicrosecond);
