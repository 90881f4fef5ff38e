// The message server beside a plain loopback server of the same framing.
//   MsgbusRoundTrip/ours    a client asks the product service for "Busy"
//                           (command 7) and reads the value message: the
//                           server's reader thread decodes, looks the
//                           property up, encodes and hands the answer to
//                           the connection's writer thread;
//   MsgbusRoundTrip/plain   a thread that reads each frame and writes a
//                           frame of the answer's length straight back.
//   MsgbusBroadcast8/ours   1000 "Percent" changes published to 8 clients,
//                           until every client has read every value;
//   MsgbusBroadcast8/plain  the same frames written by one loop straight to
//                           the 8 sockets.
//   MsgbusFrame53/ours      a client asks the product service for the
//                           camera's frame (command 53) of 2048 x 2048 x 2
//                           bytes: the reader thread copies the camera's
//                           frame, builds the answer and queues it;
//   MsgbusFrame53/plain     a thread that reads each frame and writes an
//                           answer of the same length from a ready buffer.
// The frame rows run after one start procedure of the program (per-user
// folders of this run, the network camera search off) on the simulated
// camera, whose frame source hands out one fixed frame.
// Everything runs in this process on 127.0.0.1; the time is the process's
// processor time (server threads, clients and publisher together).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/startup.h"
#include "base/frame_data.h"
#include "base/platform.h"
#include "devices/verdilux.h"
#include "scripting/msgbus/remote_control.h"

namespace {

using Bytes = std::vector<unsigned char>;

bool readExactly(int fd, unsigned char* p, size_t n) {
    while (n > 0) {
        const ssize_t r = ::recv(fd, p, n, 0);
        if (r <= 0) return false;
        p += r;
        n -= size_t(r);
    }
    return true;
}

bool writeAll(int fd, const unsigned char* p, size_t n) {
    while (n > 0) {
        const ssize_t r = ::send(fd, p, n, MSG_NOSIGNAL);
        if (r <= 0) return false;
        p += r;
        n -= size_t(r);
    }
    return true;
}

// One frame's payload, or empty at the end of the stream.
bool readFrame(int fd, Bytes& payload) {
    unsigned char length[4];
    if (!readExactly(fd, length, 4)) return false;
    int32_t n;
    std::memcpy(&n, length, 4);
    payload.resize(size_t(n));
    return readExactly(fd, payload.data(), payload.size());
}

int connectTo(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

Bytes framed(const msgbus::TMsgCreator& payload) {
    Bytes out(4 + size_t(payload.count()));
    const int32_t n = payload.count();
    std::memcpy(out.data(), &n, 4);
    std::memcpy(out.data() + 4, payload.data(), size_t(n));
    return out;
}

Bytes getBusyRequest() {
    msgbus::TMsgCreator b;
    for (int32_t w : {1, msgbus::kVxServiceId, 2, 7, 0}) msgbus::putInt(b, w);
    msgbus::putString(b, "Busy");
    return framed(b);
}

// A plain server: accepts `clients` connections and, for each, either echoes
// frames (answering with `answerSize` bytes) or just holds the socket.
class PlainServer {
public:
    PlainServer() {
        m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_listen, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(m_listen, 16);
        socklen_t len = sizeof a;
        ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
    }
    ~PlainServer() {
        for (int fd : accepted) ::shutdown(fd, SHUT_RDWR);
        for (auto& t : m_threads) t.join();
        for (int fd : accepted) ::close(fd);
        ::close(m_listen);
    }
    int accept() {
        const int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        accepted.push_back(fd);
        return fd;
    }
    void echo(int fd, size_t answerSize) {
        m_threads.emplace_back([fd, answerSize] {
            Bytes payload;
            Bytes answer(4 + answerSize, 0);
            const auto n = static_cast<int32_t>(answerSize);
            std::memcpy(answer.data(), &n, 4);
            while (readFrame(fd, payload))
                if (!writeAll(fd, answer.data(), answer.size())) break;
        });
    }
    int port = 0;
    std::vector<int> accepted;

private:
    int m_listen = -1;
    std::vector<std::thread> m_threads;
};

// Settings and documents of this run in a folder of its own: the server
// keeps the disk name it looked at in the settings.
struct Surroundings {
    Surroundings() {
        char templ[] = "/tmp/vxbench-msgbus-XXXXXX";
        if (!::mkdtemp(templ)) return;
        path = templ;
        ::setenv("XDG_CONFIG_HOME", (path + "/config").c_str(), 1);
        ::setenv("XDG_DOCUMENTS_DIR", path.c_str(), 1);
    }
    ~Surroundings() {
        if (!path.empty()) std::filesystem::remove_all(path);
    }
    std::string path;
};

std::unique_ptr<server::MsgServer> startServer() {
    static Surroundings surroundings;
    msgbus::TMsgServerSettings s;
    s.port = 0;
    auto server = std::make_unique<server::MsgServer>(s);
    server->start();
    return server;
}

void BM_RoundTripOurs(benchmark::State& state) {
    auto server = startServer();
    const int fd = connectTo(server->messageServer().localPort());
    const Bytes request = getBusyRequest();
    Bytes answer;
    for (auto _ : state) {
        writeAll(fd, request.data(), request.size());
        if (!readFrame(fd, answer)) state.SkipWithError("no answer");
    }
    ::close(fd);
}

void BM_RoundTripPlain(benchmark::State& state) {
    PlainServer plain;
    const int fd = connectTo(plain.port);
    plain.echo(plain.accept(), 34);  // the size of the "Busy" value message
    const Bytes request = getBusyRequest();
    Bytes answer;
    for (auto _ : state) {
        writeAll(fd, request.data(), request.size());
        if (!readFrame(fd, answer)) state.SkipWithError("no answer");
    }
    ::close(fd);
}

constexpr int kClients = 8;
constexpr int kValues = 1000;

// Clients that each read `kValues` frames per round.
struct Readers {
    explicit Readers(const std::vector<int>& fds) : fds(fds) {}
    void startRound() {
        for (int fd : fds)
            threads.emplace_back([fd] {
                Bytes payload;
                for (int i = 0; i < kValues; ++i)
                    if (!readFrame(fd, payload)) return;
            });
    }
    void endRound() {
        for (auto& t : threads) t.join();
        threads.clear();
    }
    std::vector<int> fds;
    std::vector<std::thread> threads;
};

void BM_BroadcastOurs(benchmark::State& state) {
    auto server = startServer();
    std::vector<int> fds;
    for (int i = 0; i < kClients; ++i) fds.push_back(connectTo(server->messageServer().localPort()));
    while (server->messageServer().connectionCount() < kClients) std::this_thread::yield();
    Readers readers(fds);
    int32_t value = 0;
    for (auto _ : state) {
        readers.startRound();
        for (int i = 0; i < kValues; ++i) server->setPercent(++value);
        readers.endRound();
    }
    for (int fd : fds) ::close(fd);
}

void BM_BroadcastPlain(benchmark::State& state) {
    PlainServer plain;
    std::vector<int> fds, accepted;
    for (int i = 0; i < kClients; ++i) {
        fds.push_back(connectTo(plain.port));
        accepted.push_back(plain.accept());
    }
    Readers readers(fds);
    int32_t value = 0;
    for (auto _ : state) {
        readers.startRound();
        for (int i = 0; i < kValues; ++i) {
            msgbus::TChannelData all(msgbus::kVxServiceId, msgbus::kValueCommand, 0);
            const Bytes frame = framed(all.encodeIntValue("Percent", ++value)->payload);
            for (int fd : accepted) writeAll(fd, frame.data(), frame.size());
        }
        readers.endRound();
    }
    for (int fd : fds) ::close(fd);
}

// The started program with its camera, once per process; the camera hands
// out one fixed 2048 x 2048 frame of two bytes per pixel.
struct Program {
    Program() : frame(2048, 2048, 12, 2) {
        for (int64_t k = 0; k < frame.byteCount(); ++k) frame.pixels()[k] = static_cast<uint8_t>(k * 7);
        char templ[] = "/tmp/vxbench-msgbus-program-XXXXXX";
        if (!::mkdtemp(templ)) return;
        path = templ;
        std::filesystem::create_directories(path + "/config/OVU");
        std::ofstream(path + "/config/OVU/msgbus_bench.ini") << "[NetCam]\nNetworks=none\n";
        ::setenv("HOME", (path + "/home").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (path + "/config").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (path + "/data").c_str(), 1);
        ::setenv("XDG_STATE_HOME", (path + "/state").c_str(), 1);
        ::setenv("XDG_DOCUMENTS_DIR", (path + "/docs").c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", path.c_str(), 1);
        ko::setProgramBaseName("msgbus_bench");
        verdilux::initApplication();
        started = true;
        verdilux::TVerdilux* camera = verdilux::GetVerdilux("verdilux");
        auto* preview = camera ? dynamic_cast<verdilux::TPreviewProxi*>(&camera->getPreview()) : nullptr;
        if (!preview) return;
        preview->getFrameFn = [this](ko::TFrameData* target) { *target = frame; };
        ready = true;
    }
    ~Program() {
        if (started) verdilux::exitApplication();
        std::error_code ec;
        if (!path.empty()) std::filesystem::remove_all(path, ec);
    }
    ko::TFrameData frame;
    std::string path;
    bool started = false;
    bool ready = false;
};

Program& program() {
    static Program p;
    return p;
}

Bytes frameRequest() {
    msgbus::TMsgCreator b;
    for (int32_t w : {1, msgbus::kVxServiceId, 2, 53, 0}) msgbus::putInt(b, w);
    return framed(b);
}

// Header, four tagged ints, the tagged byte count and the pixels.
constexpr size_t kFrameAnswer = 20 + 4 * 5 + 5 + size_t(2048) * 2048 * 2;

void BM_FrameOurs(benchmark::State& state) {
    if (!program().ready) {
        state.SkipWithError("the program did not start with a camera");
        return;
    }
    auto server = startServer();
    const int fd = connectTo(server->messageServer().localPort());
    const Bytes request = frameRequest();
    Bytes answer;
    for (auto _ : state) {
        writeAll(fd, request.data(), request.size());
        if (!readFrame(fd, answer) || answer.size() != kFrameAnswer) state.SkipWithError("no frame");
    }
    ::close(fd);
}

void BM_FramePlain(benchmark::State& state) {
    PlainServer plain;
    const int fd = connectTo(plain.port);
    plain.echo(plain.accept(), kFrameAnswer);
    const Bytes request = frameRequest();
    Bytes answer;
    for (auto _ : state) {
        writeAll(fd, request.data(), request.size());
        if (!readFrame(fd, answer) || answer.size() != kFrameAnswer) state.SkipWithError("no frame");
    }
    ::close(fd);
}

}  // namespace

BENCHMARK(BM_RoundTripOurs)->Name("MsgbusRoundTrip/ours")->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime();
BENCHMARK(BM_RoundTripPlain)->Name("MsgbusRoundTrip/plain")->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime();
BENCHMARK(BM_BroadcastOurs)->Name("MsgbusBroadcast8/ours")->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK(BM_BroadcastPlain)->Name("MsgbusBroadcast8/plain")->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK(BM_FrameOurs)->Name("MsgbusFrame53/ours")->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK(BM_FramePlain)->Name("MsgbusFrame53/plain")->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
