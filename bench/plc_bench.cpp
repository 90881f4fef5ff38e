// The PLC client's round trip: 10,000 `readWord` calls to the FINS
// responder (fins-sim, a child process on loopback UDP) beside a plain loop
// that sends the same read frames on a connected UDP socket and waits for
// each reply. One row, "FinsReadWord": ours against plain.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <cstdio>
#include <string>

#include "base/platform.h"
#include "devices/other/plc.h"

namespace {

constexpr int ROUND_TRIPS = 10000;

// Runs fins-sim for as long as the object lives. If the pipe, the fork or the exec fails, port
// stays 0, which both benchmarks test before they send anything.
struct Responder {
    Responder() {
        int out[2];
        if (::pipe(out) != 0) return;
        pid = ::fork();
        // The child's standard output becomes the pipe, so the parent can read the port line. If
        // exec fails, _exit ends the child without running the exit handlers copied from the
        // parent.
        if (pid == 0) {
            ::dup2(out[1], 1);
            const std::string prog = ko::programDir() + "/fins-sim";
            ::execl(prog.c_str(), "fins-sim", "--address", "127.0.0.1", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(out[1]);
        // Zero-filled and read to at most 63 characters, so the text stays terminated. A child
        // that dies early ends the loop through end of file, since the parent has closed its own
        // write end.
        char line[64] = {};
        size_t n = 0;
        while (n < sizeof line - 1 && ::read(out[0], line + n, 1) == 1 && line[n] != '\n') ++n;
        ::close(out[0]);
        std::sscanf(line, "port %d", &port);
    }
    // The test on pid matters: kill with -1 would signal every process this user may signal.
    // Waiting afterwards leaves no zombie behind.
    ~Responder() {
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
    }
    pid_t pid = -1;
    int port = 0;
};

void BM_ClientReadWord(benchmark::State& state) {
    // Declared before the device, so it is destroyed after it and the responder outlives its
    // client.
    Responder responder;
    plc::TPlcDevice device;
    if (responder.port == 0 || !device.open("127.0.0.1:" + std::to_string(responder.port))) {
        state.SkipWithError("fins-sim did not answer");
        return;
    }
    for (auto _ : state) {
        int32_t value = 0;
        for (int i = 0; i < ROUND_TRIPS; ++i)
            if (!device.readWord(4020, value)) state.SkipWithError("a read failed");
        benchmark::DoNotOptimize(value);
    }
}

void BM_PlainReadWord(benchmark::State& state) {
    Responder responder;
    const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(uint16_t(responder.port));
    ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    // Connecting a UDP socket sends nothing. It fixes the peer, so send needs no address and recv
    // sees only the responder's datagrams.
    if (responder.port == 0 || ::connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        state.SkipWithError("fins-sim did not start");
        ::close(s);
        return;
    }
    // Wraps from 255 to 0, which is enough because only one request is outstanding at a time.
    uint8_t sid = 0;
    for (auto _ : state) {
        int value = 0;
        for (int i = 0; i < ROUND_TRIPS; ++i) {
            const std::vector<uint8_t> frame = plc::readFrame(1, 1, ++sid, plc::AREA_CIO_WORD, 4020);
            ::send(s, frame.data(), frame.size(), 0);
            uint8_t reply[64];
            // Datagrams of another length or with an older sid are dropped and the wait starts
            // again, with a fresh 1000 ms.
            for (;;) {
                pollfd p{s, POLLIN, 0};
                if (::poll(&p, 1, 1000) <= 0) {
                    state.SkipWithError("no reply");
                    break;
                }
                const ssize_t n = ::recv(s, reply, sizeof reply, 0);
                if (n == 16 && reply[9] == sid) {
                    // The word arrives high byte first: bytes 18 and 52 give 18 * 256 + 52 = 4660.
                    value = reply[14] * 256 + reply[15];
                    break;
                }
            }
        }
        benchmark::DoNotOptimize(value);
    }
    ::close(s);
}

}  // namespace

// Processor time covers all threads of this process, but not the responder, which is a separate
// one.
BENCHMARK(BM_ClientReadWord)->Name("FinsReadWord/ours")->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK(BM_PlainReadWord)->Name("FinsReadWord/plain")->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
