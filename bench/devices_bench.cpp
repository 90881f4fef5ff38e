// A measurement frame raised on a camera's worker and delivered to three
// listeners on the main thread, beside a bare two-thread ping-pong over a
// condition variable: what the hand-over through the main-thread queue costs.
#include <benchmark/benchmark.h>
#include <poll.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "base/sync.h"
#include "config/dynvar.h"
#include "devices/verdilux.h"

namespace {

class BenchCamera : public verdilux::TVerdilux {
public:
    int getDefaultMode() override { return 0; }
    void updateResolutionList() override {}
    void updateDeviceList() override {}
    verdilux::TVarAdaptor* newAdaptor() override { return nullptr; }
    ko::TVersion getVersion() override { return ko::TVersion(); }
    std::string getDeviceName() override { return "bench"; }
    int getTimeStep() override { return 20; }
    std::string getSettingsDir() override { return "."; }
};

void RaiseMeasureFrame(benchmark::State& state) {
    ko::initSync();
    {
        ko::iptr<BenchCamera> camera(new BenchCamera);
        int64_t seen = 0;
        verdilux::TCameraCallback listeners[3];
        for (auto& l : listeners) {
            l.onMeasureFrame = [&seen](int, int, ko::TFrameData* f) { seen += f->width(); };
            camera->addCallback(&l);
        }
        std::atomic<bool> stop{false}, finished{false};
        std::thread worker([&] {
            ko::TFrameData frame(512, 256, 12, 2);
            verdilux::TCameraSyncData sync;
            sync.item = &frame;
            try {
                while (!stop.load()) {
                    ++sync.value1;
                    camera->raiseOnMain(&verdilux::TVerdilux::raiseMeasureFrame, sync);
                }
            } catch (const std::exception&) {
            }
            finished = true;
        });
        for (auto _ : state) {
            while (ko::pumpSyncRequests(1000) == 0) {
            }
        }
        stop = true;
        while (!finished) ko::pumpSyncRequests(10);  // its last frame needs the main thread
        worker.join();
        benchmark::DoNotOptimize(seen);
        for (auto& l : listeners) camera->removeCallback(&l);
    }
    ko::doneSync();
}
BENCHMARK(RaiseMeasureFrame)->UseRealTime();

// The same round trip, bare: the worker posts, the main thread calls three
// functions and answers.
void ConditionPingPong(benchmark::State& state) {
    std::mutex m;
    std::condition_variable cv;
    bool posted = false, done = false, stop = false;
    int64_t seen = 0;
    std::function<void(int)> listeners[3];
    for (auto& l : listeners) l = [&seen](int v) { seen += v; };
    std::thread worker([&] {
        for (int v = 0;; ++v) {
            std::unique_lock<std::mutex> lock(m);
            if (stop) return;
            posted = true;
            done = false;
            cv.notify_all();
            cv.wait(lock, [&] { return done || stop; });
        }
    });
    for (auto _ : state) {
        std::unique_lock<std::mutex> lock(m);
        cv.wait(lock, [&] { return posted; });
        posted = false;
        for (auto& l : listeners) l(512);
        done = true;
        cv.notify_all();
    }
    {
        std::lock_guard<std::mutex> lock(m);
        stop = true;
        cv.notify_all();
    }
    worker.join();
    benchmark::DoNotOptimize(seen);
}
BENCHMARK(ConditionPingPong)->UseRealTime();

// The same over two event descriptors and poll, the primitives the
// main-thread queue is built on: the floor of any hand-over through it.
void waitEvent(ko::TEvent& e) {
    pollfd p{e.handle(), POLLIN, 0};
    while (::poll(&p, 1, -1) != 1) {
    }
    e.reset();
}

void EventPingPong(benchmark::State& state) {
    ko::TEvent posted, done;
    std::atomic<bool> stop{false};
    int64_t seen = 0;
    std::function<void(int)> listeners[3];
    for (auto& l : listeners) l = [&seen](int v) { seen += v; };
    std::thread worker([&] {
        for (;;) {
            posted.set();
            waitEvent(done);
            if (stop.load()) return;
        }
    });
    for (auto _ : state) {
        waitEvent(posted);
        for (auto& l : listeners) l(512);
        done.set();
    }
    waitEvent(posted);
    stop = true;
    done.set();
    worker.join();
    benchmark::DoNotOptimize(seen);
}
BENCHMARK(EventPingPong)->UseRealTime();

}  // namespace
