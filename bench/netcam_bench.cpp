// The network camera's frame path beside a plain loopback read of the same
// bytes: "RM" of 1024 x 768 frames of 2 bytes from the simulator through the
// client (reader job, answer matching, frame load), and the same request
// written and its answer read straight off a socket. The simulator runs as a
// child process (netcam-sim of the program folder); both benchmarks count
// frames, so frames per second stand beside the camera's frame rate.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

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

constexpr int W = 1024, H = 768;

struct Sim {
    Sim() {
        int out[2];
        if (::pipe(out) != 0) return;
        pid = ::fork();
        if (pid == 0) {
            ::dup2(out[1], 1);
            const std::string prog = ko::programDir() + "/netcam-sim";
            ::execl(prog.c_str(), "netcam-sim", "--port", "0", "--frame", "1024", "768", "2",
                    static_cast<char*>(nullptr));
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

void BM_NetcamRM(benchmark::State& state) {
    ko::initSync();
    ko::initThreads();
    {
        Sim sim;
        if (sim.port == 0) {
            state.SkipWithError("netcam-sim did not start");
        } else {
            ko::iptr<netcam::TCamera> camera = new netcam::TCamera("127.0.0.1", sim.port);
            ko::TFrameData frame;
            for (auto _ : state) {
                camera->RM(frame, 5000);
                benchmark::DoNotOptimize(frame.pixels());
            }
            if (frame.width() != W || frame.height() != H) state.SkipWithError("wrong frame");
            camera->stop();
        }
    }
    ko::stopThreads();
    ko::freeThreads();
    ko::doneSync();
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * int64_t(W) * H * 2);
}
BENCHMARK(BM_NetcamRM)->Unit(benchmark::kMillisecond)->UseRealTime();

bool readAll(int fd, unsigned char* p, size_t n) {
    while (n) {
        const ssize_t r = ::recv(fd, p, n, 0);
        if (r <= 0) return false;
        p += r;
        n -= size_t(r);
    }
    return true;
}

void BM_PlainLoopback(benchmark::State& state) {
    Sim sim;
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
    for (auto _ : state) {
        if (::send(fd, request, sizeof request, MSG_NOSIGNAL) != ssize_t(sizeof request)) break;
        unsigned char prefix[4];
        if (!readAll(fd, prefix, 4)) break;
        const uint32_t n = uint32_t(prefix[0]) | uint32_t(prefix[1]) << 8 | uint32_t(prefix[2]) << 16 |
                           uint32_t(prefix[3]) << 24;
        answer.resize(n);
        if (!readAll(fd, answer.data(), n)) break;
        benchmark::DoNotOptimize(answer.data());
    }
    ::close(fd);
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * int64_t(W) * H * 2);
}
BENCHMARK(BM_PlainLoopback)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
