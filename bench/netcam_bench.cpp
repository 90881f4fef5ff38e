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
//
// Row NetcamMeasure1392, a measurement as a person runs it, 600 frames of
// 1392 x 1040 at 50 frames a second from the paced simulator:
//   NetcamMeasure1392/ours    vx-netcam, a process of its own, finding the
//                             camera, measuring and saving the archive; the
//                             manual time is its processor time from the
//                             simulator's first "RM" to its last (read from
//                             /proc while it runs), "cpu_share" that time over
//                             the same stretch on the wall (aim: under 0.2),
//                             "run_cpu_s" the whole process's, "save_s" the
//                             wall time from the last "RM" to its end (the
//                             save reads the frames back);
//   NetcamMeasure1392/client  the client's loop alone over the same 600
//                             frames (this process), the same figures.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <cstring>
#include <string>
#include <vector>

#include "base/frame_data.h"
#include "base/platform.h"
#include "base/sync.h"
#include "base/thread.h"
#include "devices/own/netcam_camera.h"
#include "protocol600.h"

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
// "RM" per step, as the measuring job asks them. With `manual` the
// iteration's time is the client's processor time.
void pacedRun(benchmark::State& state, int frames, bool manual) {
    const int w = 1392, h = 1040, step = 20;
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
                const double used = processSeconds() - cpu0;
                if (manual) state.SetIterationTime(used);
                cpu += used;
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

void BM_NetcamPaced1392(benchmark::State& state) { pacedRun(state, 100, false); }
BENCHMARK(BM_NetcamPaced1392)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// ---- a whole measurement: vx-netcam beside the client loop ----

constexpr int kMeasureW = 1392, kMeasureH = 1040, kMeasureStep = 20, kMeasureFrames = 600;


// The camera the simulator describes: one mode of the frames' size at 50
// frames a second, with the lights the protocol switches.
std::string measureDescription() {
    return "<DEVICE><NAME>CamA</NAME><ID>12</ID><VERSION>1.15.0.3</VERSION><MODES><FULL><WIDTH>" +
           std::to_string(kMeasureW) + "</WIDTH><HEIGHT>" + std::to_string(kMeasureH) +
           "</HEIGHT><YRATIO>1</YRATIO><BITSPERPIXEL>12</BITSPERPIXEL><FRAMEPERSEC>50</FRAMEPERSEC></FULL>"
           "</MODES><SETTINGS><CHECKBOX caption=\"Flashes\" var=\"event_bit0\"/><CHECKBOX caption=\"Act1\" "
           "var=\"event_bit1\"/><CHECKBOX caption=\"Super\" var=\"super_on\"/><TRACKBAR caption=\"Flashes\" "
           "var=\"dac_adr_1_reg_0\"/><TRACKBAR caption=\"Act1\" var=\"ad5311_1\"/><TRACKBAR caption=\"Super\" "
           "var=\"ad5311_2\"/></SETTINGS></DEVICE>";
}

// A folder of its own for the run: the per-user folders, the protocol, the
// simulator's log and the archive.
struct MeasureFolder {
    MeasureFolder() {
        const char* base = std::getenv("VX_BENCH_TMP");
        std::string templ = std::string(base && *base ? base : "/tmp") + "/vxbench-netcam-XXXXXX";
        if (::mkdtemp(templ.data())) root = templ;
        std::ofstream(root + "/m600.p") << kProtocol600;
    }
    ~MeasureFolder() {
        std::error_code ec;
        if (!root.empty()) std::filesystem::remove_all(root, ec);
    }
    std::string root;
};

pid_t spawn(const std::vector<std::string>& args, const std::vector<std::string>& env, const std::string& out) {
    std::vector<char*> argv, envp;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    return pid;
}

// A process's processor seconds so far (user and system, from /proc).
double cpuOf(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream fields(text.substr(close + 2));
    std::string f;
    double utime = 0, stime = 0;
    for (int k = 3; k <= 15 && fields >> f; ++k) {
        if (k == 14) utime = std::stod(f);
        if (k == 15) stime = std::stod(f);
    }
    return (utime + stime) / double(::sysconf(_SC_CLK_TCK));
}

// The "RM" requests the simulator logged so far.
int requestsLogged(const std::string& log) {
    std::ifstream in(log);
    int n = 0;
    for (std::string line; std::getline(in, line);) n += line.rfind("RM ", 0) == 0;
    return n;
}

void BM_NetcamMeasure1392Ours(benchmark::State& state) {
    MeasureFolder dir;
    const std::string bin = ko::programDir();
    const std::vector<std::string> env = {"HOME=" + dir.root + "/home", "XDG_CONFIG_HOME=" + dir.root + "/config",
                                          "XDG_DATA_HOME=" + dir.root + "/data", "XDG_STATE_HOME=" + dir.root + "/state",
                                          "XDG_CACHE_HOME=" + dir.root + "/cache", "XDG_RUNTIME_DIR=" + dir.root,
                                          "PATH=/usr/bin:/bin"};
    double cpu = 0, wall = 0, runCpu = 0, save = 0;
    int runs = 0;
    for (auto _ : state) {
        const std::string log = dir.root + "/sim.log";
        std::filesystem::remove(log);
        const pid_t sim = spawn({bin + "/netcam-sim", "--port", "0", "--tcp-address", "127.0.0.2", "--udp", "127.0.0.2",
                                 "--di", measureDescription(), "--frame", std::to_string(kMeasureW),
                                 std::to_string(kMeasureH), "2", "--pace", std::to_string(kMeasureStep), "--log", log},
                                env, dir.root + "/sim.out");
        int port = 0;
        for (int k = 0; k < 1000 && port == 0; ++k) {
            std::ifstream in(dir.root + "/sim.out");
            std::string word;
            if (!(in >> word >> port) || word != "port") port = 0;
            if (port == 0) ::usleep(10000);
        }
        if (sim <= 0 || port == 0) {
            if (sim > 0) ::kill(sim, SIGTERM), ::waitpid(sim, nullptr, 0);
            state.SkipWithError("netcam-sim did not start");
            break;
        }
        const pid_t pid = spawn({bin + "/vx-netcam", "--adapter", "127.0.0.2/255.255.255.255", "--port",
                                 std::to_string(port), dir.root + "/m600.p", dir.root + "/exp.tar"},
                                env, dir.root + "/netcam.out");
        // the measurement: from the first "RM" the simulator logs to the last
        double cpu0 = -1, cpu1 = -1;
        auto wall0 = std::chrono::steady_clock::now(), wall1 = wall0;
        int status = 0;
        struct rusage usage {};
        for (;;) {
            const pid_t done = ::wait4(pid, &status, WNOHANG, &usage);
            if (done == pid || done < 0) break;
            const int n = requestsLogged(log);
            const double c = cpuOf(pid);
            if (cpu0 < 0 && n >= 1) cpu0 = c, wall0 = std::chrono::steady_clock::now();
            if (cpu1 < 0 && n >= kMeasureFrames) cpu1 = c, wall1 = std::chrono::steady_clock::now();
            ::usleep(20000);
        }
        const auto ended = std::chrono::steady_clock::now();
        ::kill(sim, SIGTERM);
        ::waitpid(sim, nullptr, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || cpu0 < 0 || cpu1 < 0) {
            state.SkipWithError("vx-netcam failed (see netcam.out)");
            break;
        }
        const double stretch = std::chrono::duration<double>(wall1 - wall0).count();
        state.SetIterationTime(cpu1 - cpu0);
        cpu += cpu1 - cpu0;
        wall += stretch;
        runCpu += double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                  1e-6 * double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
        save += std::chrono::duration<double>(ended - wall1).count();
        ++runs;
    }
    if (runs > 0) {
        state.counters["cpu_share"] = wall > 0 ? cpu / wall : 0;
        state.counters["run_cpu_s"] = runCpu / runs;
        state.counters["save_s"] = save / runs;
    }
}

void BM_NetcamMeasure1392Client(benchmark::State& state) { pacedRun(state, kMeasureFrames, true); }

BENCHMARK(BM_NetcamMeasure1392Ours)
    ->Name("NetcamMeasure1392/ours")
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1);
BENCHMARK(BM_NetcamMeasure1392Client)
    ->Name("NetcamMeasure1392/client")
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1);

}  // namespace
