// The network camera's frame path beside a plain loopback read of the same
// bytes. Rows for bench/ratios, one per frame size (512 x 256 and
// 1392 x 1040 pixels of 2 bytes):
//   NetcamRM<size>/ours   "RM" through the client: reader job, answer
//                         matching, frame load into a ko::TFrameData;
//   NetcamRM<size>/plain  the same request written and its answer read
//                         straight off a socket into one reused buffer.
// Both measure the processor time of this whole process (the client's reader
// runs on a thread of its own); the simulator, a child process (netcam-sim of
// the program folder), is not counted. Each iteration is one frame.
//
// NetcamPaced1392 runs a measurement's pattern at 50 frames a second
// (netcam-sim --pace 20: "SR", then one "RM" per 20 ms step) and reports the
// share of one core the client used ("cpu_share") and the frames per second
// it kept ("frames_per_s").
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/frame_data.h"
#include "base/platform.h"
#include "base/sync.h"
#include "base/thread.h"
#include "devices/own/netcam_camera.h"

namespace {

struct Sim {
    Sim(int w, int h, int pace = 0) {
        int out[2];
        if (::pipe(out) != 0) return;
        const std::string ws = std::to_string(w), hs = std::to_string(h), ps = std::to_string(pace);
        pid = ::fork();
        if (pid == 0) {
            ::dup2(out[1], 1);
            const std::string prog = ko::programDir() + "/netcam-sim";
            ::execl(prog.c_str(), "netcam-sim", "--port", "0", "--frame", ws.c_str(), hs.c_str(), "2", "--pace",
                    ps.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(out[1]);
        char line[64] = {};
        size_t n = 0;
        while (n < sizeof line - 1 && ::read(out[0], line + n, 1) == 1 && line[n] != '\n') ++n;
        ::close(out[0]);
        std::sscanf(line, "port %d", &port);
    }
    ~Sim() {
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
    }
    pid_t pid = -1;
    int port = 0;
};

double processSeconds() {
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

void clientRM(benchmark::State& state, int w, int h) {
    ko::initSync();
    ko::initThreads();
    {
        Sim sim(w, h);
        if (sim.port == 0) {
            state.SkipWithError("netcam-sim did not start");
        } else {
            ko::iptr<netcam::TCamera> camera = new netcam::TCamera("127.0.0.1", sim.port);
            ko::TFrameData frame;
            camera->RM(frame, 5000);  // the buffers have their size
            for (auto _ : state) {
                camera->RM(frame, 5000);
                benchmark::DoNotOptimize(frame.pixels());
            }
            if (frame.width() != w || frame.height() != h) state.SkipWithError("wrong frame");
            camera->stop();
        }
    }
    ko::stopThreads();
    ko::freeThreads();
    ko::doneSync();
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * int64_t(w) * h * 2);
}

bool readAll(int fd, unsigned char* p, size_t n) {
    while (n) {
        const ssize_t r = ::recv(fd, p, n, 0);
        if (r <= 0) return false;
        p += r;
        n -= size_t(r);
    }
    return true;
}

void plainRM(benchmark::State& state, int w, int h) {
    Sim sim(w, h);
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(sim.port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (sim.port == 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        state.SkipWithError("netcam-sim did not answer");
        ::close(fd);
        return;
    }
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    // length 6, sequence 1, "RM"
    const unsigned char request[] = {6, 0, 0, 0, 1, 0, 0, 0, 'R', 'M'};
    std::vector<unsigned char> answer;
    auto once = [&] {
        if (::send(fd, request, sizeof request, MSG_NOSIGNAL) != ssize_t(sizeof request)) return false;
        unsigned char prefix[4];
        if (!readAll(fd, prefix, 4)) return false;
        const uint32_t n = uint32_t(prefix[0]) | uint32_t(prefix[1]) << 8 | uint32_t(prefix[2]) << 16 |
                           uint32_t(prefix[3]) << 24;
        answer.resize(n);
        return readAll(fd, answer.data(), n);
    };
    once();
    for (auto _ : state) {
        if (!once()) {
            state.SkipWithError("read failed");
            break;
        }
        benchmark::DoNotOptimize(answer.data());
    }
    ::close(fd);
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * int64_t(w) * h * 2);
}

void BM_ClientRM512(benchmark::State& state) { clientRM(state, 512, 256); }
void BM_PlainRM512(benchmark::State& state) { plainRM(state, 512, 256); }
void BM_ClientRM1392(benchmark::State& state) { clientRM(state, 1392, 1040); }
void BM_PlainRM1392(benchmark::State& state) { plainRM(state, 1392, 1040); }
BENCHMARK(BM_ClientRM512)->Name("NetcamRM512/ours")->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK(BM_PlainRM512)->Name("NetcamRM512/plain")->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK(BM_ClientRM1392)->Name("NetcamRM1392/ours")->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK(BM_PlainRM1392)->Name("NetcamRM1392/plain")->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

// A measurement's pattern at 50 frames a second, 1392 x 1040: "SR", then one
// "RM" per step, as the measuring job asks them.
void BM_NetcamPaced1392(benchmark::State& state) {
    const int w = 1392, h = 1040, step = 20, frames = 100;
    ko::initSync();
    ko::initThreads();
    {
        Sim sim(w, h, step);
        if (sim.port == 0) {
            state.SkipWithError("netcam-sim did not start");
        } else {
            ko::iptr<netcam::TCamera> camera = new netcam::TCamera("127.0.0.1", sim.port);
            ko::TFrameData frame;
            double cpu = 0, wall = 0;
            int64_t got = 0;
            for (auto _ : state) {
                const double cpu0 = processSeconds();
                const auto wall0 = std::chrono::steady_clock::now();
                camera->SR(5000);
                for (int i = 0; i < frames; ++i) {
                    camera->RM(frame, 2 * step + 2000);
                    got += frame.width() == w;
                }
                cpu += processSeconds() - cpu0;
                wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
            }
            state.counters["cpu_share"] = wall > 0 ? cpu / wall : 0;
            state.counters["frames_per_s"] = wall > 0 ? double(got) / wall : 0;
            state.counters["cpu_ms_per_frame"] = got > 0 ? 1e3 * cpu / double(got) : 0;
            camera->stop();
        }
    }
    ko::stopThreads();
    ko::freeThreads();
    ko::doneSync();
}
BENCHMARK(BM_NetcamPaced1392)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
