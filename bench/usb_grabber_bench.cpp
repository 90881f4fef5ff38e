// The USB camera's grabber path beside a plain socket read of the same bytes:
// one 8 MiB block from the controller simulator through the pipe layer and
// readDMA, cut into 32 frames of 512 x 256, each masked to 12 bits and copied
// into the frame object; and the same 8 MiB read straight off the frame
// socket. The simulator runs as a child process (UsbSim of the program folder).
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/frame_data.h"
#include "base/platform.h"
#include "devices/own/usb_camera.h"
#include "devices/own/usb_wire.h"
#include "devices/own/usbcam.h"

namespace {

// 8 << 20 is 8388608 bytes, which is 32 frames of 512 x 256 pixels at two bytes each. Both
// benchmarks move this much per iteration, so their rates compare directly.
constexpr int BLOCK = 8 << 20;

// The simulator in a fresh private folder; ended with the benchmark.
struct Sim {
    Sim() {
        char templ[] = "/tmp/vxbench-XXXXXX";
        folder = ::mkdtemp(templ);
        pid = ::fork();
        if (pid == 0) {
            const std::string prog = ko::programDir() + "/UsbSim";
            // Only standard output is silenced, so that the simulator's lines stay out of the
            // benchmark report.
            int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 1);
            ::execl(prog.c_str(), "UsbSim", "--dir", folder.c_str(), "--name", "bench", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        path = folder + "/bench";
        // Waits for the lock file for up to 500 x 10 ms, about 5 s, then goes on either way. A
        // simulator that did not start is noticed by the benchmarks, when they open or connect.
        for (int i = 0; i < 500 && ::access((path + "/lock").c_str(), F_OK) != 0; ++i) ::usleep(10000);
        ::usleep(50000);
    }
    // The child is reaped before the folders go, the inner one first, because rmdir removes only
    // empty folders.
    ~Sim() {
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
        ::rmdir((path).c_str());
        ::rmdir(folder.c_str());
    }
    std::string folder, path;
    pid_t pid = -1;
};

// Returns a connected descriptor that the caller must close, or -1.
int connectTo(const std::string& path) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// A stream socket may hand over fewer bytes than asked for, so this loops until n is used up. End
// of stream and errors both give false, with the buffer possibly part filled.
bool readAll(int fd, uint8_t* p, size_t n) {
    while (n) {
        ssize_t r = ::recv(fd, p, n, 0);
        if (r <= 0) return false;
        p += r;
        n -= size_t(r);
    }
    return true;
}

void BM_GrabberPath(benchmark::State& state) {
    Sim sim;
    // Declared after sim, so the camera is destroyed while the simulator still runs.
    ko::TUsbCamera cam;
    if (!cam.open(sim.path) || !cam.SetDMA(61)) {
        state.SkipWithError("the controller simulator did not start");
        return;
    }
    std::vector<uint8_t> block(size_t(BLOCK) + 1);
    ko::TFrameData frame(512, 256, 12, 2);
    for (auto _ : state) {
        if (!cam.readDMA(block.data(), BLOCK)) {
            state.SkipWithError("readDMA failed");
            break;
        }
        // The mask keeps the low 12 bits of a pixel: 0xF123 becomes 0x0123.
        for (int j = 0; j < 32; ++j) verdilux::copyMaskedFrame(block.data(), j, frame, 0x0FFF);
        benchmark::DoNotOptimize(frame.pixels());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * BLOCK);
}
// Wall-clock time, because the simulator's work and the waiting for it do not count as this
// process's processor time.
BENCHMARK(BM_GrabberPath)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PlainSocketRead(benchmark::State& state) {
    Sim sim;
    int reply = connectTo(ko::usbwire::pipePath(sim.path, 1));
    int command = connectTo(ko::usbwire::pipePath(sim.path, 0));
    int frames = connectTo(ko::usbwire::pipePath(sim.path, 2));
    if (reply < 0 || command < 0 || frames < 0) {
        state.SkipWithError("the controller simulator did not start");
        return;
    }
    // Sends a four-byte length, then the bytes; for the three-byte command below the length is 3.
    // Send results are dropped: a lost connection shows up in readAll, and MSG_NOSIGNAL keeps it
    // from ending the process.
    auto send = [&](std::vector<uint8_t> bytes) {
        uint8_t h[4];
        ko::usbwire::putLength(h, uint32_t(bytes.size()));
        (void)!::send(command, h, 4, MSG_NOSIGNAL);
        (void)!::send(command, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    };
    send({0x00, 0x10, 61});
    std::vector<uint8_t> block(size_t(BLOCK) + 1);
    for (auto _ : state) {
        // The last four bytes, lowest first, make 0x00800000, which equals BLOCK; the check below
        // expects that length back.
        send({0x01, 0x10, 0x00, 0x00, 0x80, 0x00});
        uint8_t h[4];
        if (!readAll(frames, h, 4) || ko::usbwire::getLength(h) != uint32_t(BLOCK) ||
            !readAll(frames, block.data(), size_t(BLOCK))) {
            state.SkipWithError("read failed");
            break;
        }
        benchmark::DoNotOptimize(block.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * BLOCK);
    ::close(reply);
    ::close(command);
    ::close(frames);
}
BENCHMARK(BM_PlainSocketRead)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
