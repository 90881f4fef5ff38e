// Network camera simulator: answers the camera's control channel on a
// loopback TCP port, one connection at a time, and logs every request as a
// line "NAME sequence hex-arguments". Fault switches make it slow, busy,
// failing, silent, or send broken lengths and 1-byte segments.
//
//   netcam-sim [--port N] [--log FILE] [--di TEXT] [--frame W H BPP]
//              [--delay NAME MS] [--busy NAME COUNT] [--error NAME TEXT]
//              [--length NAME VALUE] [--drop NAME COUNT] [--segments1]
//              [--udp ADDRESS] [--udp-port N] [--udp-name TEXT] [--udp-state N]
//              [--udp-noise] [--i2c-short] [--empty-rm N] [--tcp-address ADDRESS]
//              [--udp-bind ADDRESS] [--pace MS] [--time-step MS]
//
// "--udp" answers "PING" datagrams on ADDRESS (the TCP port unless
// "--udp-port" gives another) with the 68-byte answer: name, second text,
// ADDRESS, state. "--udp-noise" first sends datagrams that are no answer:
// a "PING", wrong sizes, a non-zero state and a foreign address.
// "--udp-bind" is the address the responder's socket is bound to (the
// "--udp" address unless given; 0.0.0.0 receives broadcasts too).
// "--tcp-address" is the loopback address the control channel listens on
// (127.0.0.1 unless given). "--port 0" takes a free port; the port in use is printed as "port N".
// "--length" replaces the length prefix of the first answer to NAME.
// "--busy", "--drop" and "--length" count down and then answer normally.
// Every "RM" frame carries the number of "RM" requests so far (1, 2, ...)
// in its first pixel; "--empty-rm N" answers the N-th "RM" with a frame of
// 0 x 0 pixels. "--i2c-short" answers a 'W' (read I2C) sub-command with one
// byte fewer than asked, its length saying so.
// The XY stage sits at I2C address 0x80: a read there answers X and Y (16
// bits, low byte first) and the status byte; "--stage-pos X Y" is where it
// starts and "--stage-status N" its status bits (1 door, 2 initial run, 4
// manual). Its moves ('X' or 'Y' with the value, 'B' with the Z motor's
// character) are taken and logged as "STAGE X 1000", "STAGE Z U". Reads at
// other addresses answer counting bytes.
// "--pace MS" makes the camera's time step (property 1) MS milliseconds and
// answers "RM" as a camera that takes one frame per step would: the n-th
// "RM" after "SR" or "SG" not before (n - 1) time steps after it (the step
// as property 1 holds it at that moment). "--time-step MS" gives property 1
// that value without pacing the answers.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

struct Options {
    int port = 4000;
    std::string log;
    std::string di = "DEVICE\nNAME=NetCam simulator\nVERSION=1.15\nFAST=1\n";
    int width = 8, height = 4, bpp = 2;
    std::map<std::string, int> delay, busy, drop;
    std::map<std::string, std::string> error;
    std::map<std::string, int32_t> length;
    bool segments1 = false;
    std::string udp;
    int udpPort = -1;
    std::string udpName = "NetCam simulator";
    int udpState = 0;
    bool udpNoise = false;
    bool i2cShort = false;
    int emptyRm = 0;
    std::string tcpAddress = "127.0.0.1";
    std::string udpBind;
    int pace = 0;
    int timeStep = 1000;
    int stageX = 0, stageY = 0, stageStatus = 0;
};

Options g;
FILE* g_log = nullptr;

void stageWrite(const unsigned char* b, size_t n);
std::map<int, Bytes> g_properties;
int g_rmCount = 0;

// Pacing of "RM": the start of the run and the frames asked for since.
struct Run {
    std::chrono::steady_clock::time_point start;
    int step = 0;
    int frames = 0;
};
Run g_run;

void put32(Bytes& b, int32_t v) {
    const uint32_t u = uint32_t(v);
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<unsigned char>(u >> (8 * i)));
}

int32_t get32(const unsigned char* p) {
    return static_cast<int32_t>(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
}

bool readAll(int fd, unsigned char* p, size_t n) {
    while (n > 0) {
        const ssize_t r = ::recv(fd, p, n, 0);
        if (r <= 0) return false;
        p += r;
        n -= size_t(r);
    }
    return true;
}

// With "--segments1" one byte a send, one every 200 us on the clock: a
// simulator that was held up (a loaded machine) catches up without sleeping,
// so an answer takes about as long whatever the load.
bool sendAll(int fd, const unsigned char* p, size_t n) {
    auto due = std::chrono::steady_clock::now();
    while (n > 0) {
        const size_t step = g.segments1 ? 1 : n;
        const ssize_t r = ::send(fd, p, step, MSG_NOSIGNAL);
        if (r <= 0) return false;
        p += r;
        n -= size_t(r);
        if (g.segments1) {
            due += std::chrono::microseconds(200);
            std::this_thread::sleep_until(due);
        }
    }
    return true;
}

bool countDown(std::map<std::string, int>& m, const std::string& name) {
    auto it = m.find(name);
    if (it == m.end() || it->second <= 0) return false;
    --it->second;
    return true;
}

void setProperty(int n, std::vector<int32_t> values) {
    Bytes b;
    for (int32_t v : values) put32(b, v);
    g_properties[n] = b;
}

// Appends a frame's answer bytes: four int32 (width, height, bits, bytes
// per pixel) and the pixels.
void frame(Bytes& b, int number = 0) {
    const bool empty = number > 0 && number == g.emptyRm;
    const int w = empty ? 0 : g.width, h = empty ? 0 : g.height;
    // the pixels are the same every time: made once
    static Bytes pixels;
    const size_t n = size_t(w) * size_t(h) * size_t(g.bpp);
    if (pixels.size() < n) {
        pixels.resize(n);
        for (size_t i = 0; i < n; ++i) pixels[i] = static_cast<unsigned char>(i & 0xFF);
    }
    const size_t at = b.size();
    put32(b, w);
    put32(b, h);
    put32(b, 12);
    put32(b, g.bpp);
    b.insert(b.end(), pixels.begin(), pixels.begin() + long(n));
    if (number > 0 && n >= 2) {
        b[at + 16] = static_cast<unsigned char>(number & 0xFF);
        b[at + 17] = static_cast<unsigned char>((number >> 8) & 0x0F);
    }
}

// Appends the answer's result bytes (after sequence and status) for a
// request.
void result(Bytes& r, const std::string& name, const unsigned char* args, size_t n) {
    if (name == "DI") {
        put32(r, 0);
        r.insert(r.end(), g.di.begin(), g.di.end());
        r.push_back(0);
    } else if (name == "RF") {
        frame(r);
    } else if (name == "RM") {
        frame(r, ++g_rmCount);
    } else if (name == "GP" && n >= 1) {
        const Bytes& p = g_properties[args[0]];
        r.insert(r.end(), p.begin(), p.end());
    } else if (name == "EC" && n >= 5) {
        const unsigned char* block = args + 4;
        const size_t size = std::min<size_t>(size_t(std::max(0, get32(args))), n - 4);
        if (size >= 3 && block[0] == 'W') {
            const int count = g.i2cShort && block[1] > 0 ? block[1] - 1 : block[1];
            put32(r, count);
            const unsigned char stage[5] = {static_cast<unsigned char>(g.stageX), static_cast<unsigned char>(g.stageX >> 8),
                                            static_cast<unsigned char>(g.stageY), static_cast<unsigned char>(g.stageY >> 8),
                                            static_cast<unsigned char>(g.stageStatus)};
            for (int i = 0; i < count; ++i)
                r.push_back(block[2] == 0x80 ? (i < 5 ? stage[i] : 0) : static_cast<unsigned char>(block[2] + i));
        } else if (size >= 5 && block[0] == 'S' && block[2] == 0x80) {
            const size_t count = std::min<size_t>(block[1], size - 2);
            if (count >= 2) stageWrite(block + 3, count - 1);
        } else if (size >= 2 && block[0] == 0x40) {
            g_properties[block[1]] = Bytes(block + 2, block + size);
        }
    }
}

// A write to the stage: the command byte and its arguments.
void stageWrite(const unsigned char* b, size_t n) {
    if (n < 2) return;
    char line[64] = {0};
    if ((b[0] == 'X' || b[0] == 'Y') && n >= 3) {
        const int v = b[1] | b[2] << 8;
        (b[0] == 'X' ? g.stageX : g.stageY) = v;
        std::snprintf(line, sizeof line, "STAGE %c %d", b[0], v);
    } else if (b[0] == 'B') {
        std::snprintf(line, sizeof line, "STAGE Z %c", b[1]);
    }
    if (g_log && line[0]) {
        std::fprintf(g_log, "%s\n", line);
        std::fflush(g_log);
    }
}

void logRequest(const std::string& name, int32_t seq, const unsigned char* args, size_t n) {
    if (!g_log) return;
    std::fprintf(g_log, "%s %d ", name.c_str(), seq);
    for (size_t i = 0; i < n; ++i) std::fprintf(g_log, "%02x", args[i]);
    std::fprintf(g_log, "\n");
    std::fflush(g_log);
}

int32_t propertyValue(int n) {
    const Bytes& b = g_properties[n];
    return b.size() >= 4 ? get32(b.data()) : 0;
}

void pace(const std::string& name) {
    if (name == "SR" || name == "SG") {
        g_run.start = std::chrono::steady_clock::now();
        g_run.step = std::max(0, propertyValue(1));
        g_run.frames = 0;
    } else if (name == "RM" && g_run.step > 0) {
        std::this_thread::sleep_until(g_run.start + std::chrono::milliseconds(int64_t(g_run.step) * g_run.frames));
        ++g_run.frames;
    }
}

void serve(int fd) {
    for (;;) {
        unsigned char prefix[4];
        if (!readAll(fd, prefix, 4)) return;
        const int32_t length = get32(prefix);
        if (length < 6 || length > (64 << 20)) return;
        Bytes body(size_t(length), 0);
        if (!readAll(fd, body.data(), body.size())) return;
        const int32_t seq = get32(body.data());
        const std::string name(reinterpret_cast<const char*>(body.data() + 4), 2);
        const unsigned char* args = body.data() + 6;
        const size_t n = body.size() - 6;
        logRequest(name, seq, args, n);

        if (countDown(g.drop, name)) continue;
        if (g.pace > 0) pace(name);
        if (auto it = g.delay.find(name); it != g.delay.end())
            std::this_thread::sleep_for(std::chrono::milliseconds(it->second));
        // length prefix (filled in below) and answer in one buffer that
        // keeps its size between answers: a frame is put together once
        static Bytes packet;
        packet.clear();
        put32(packet, 0);
        put32(packet, seq);
        if (countDown(g.busy, name)) {
            put32(packet, 1);
        } else if (auto e = g.error.find(name); e != g.error.end()) {
            put32(packet, 2);
            put32(packet, 0);
            packet.insert(packet.end(), e->second.begin(), e->second.end());
            packet.push_back(0);
        } else {
            put32(packet, 0);
            result(packet, name, args, n);
        }
        int32_t announced = int32_t(packet.size() - 4);
        if (auto it = g.length.find(name); it != g.length.end()) {
            announced = it->second;
            g.length.erase(it);
        }
        for (int i = 0; i < 4; ++i) packet[size_t(i)] = static_cast<unsigned char>(uint32_t(announced) >> (8 * i));
        if (!sendAll(fd, packet.data(), packet.size())) return;
    }
}

Bytes answerBlock(const std::string& name, const std::string& comment, uint32_t address, int32_t state) {
    Bytes b(68, 0);
    std::memcpy(b.data(), name.data(), std::min<size_t>(name.size(), 40));
    std::memcpy(b.data() + 40, comment.data(), std::min<size_t>(comment.size(), 20));
    std::memcpy(b.data() + 60, &address, 4);
    for (int i = 0; i < 4; ++i) b[size_t(64 + i)] = static_cast<unsigned char>(uint32_t(state) >> (8 * i));
    return b;
}

int udpBind(int port) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(uint16_t(port));
    addr.sin_addr.s_addr = ::inet_addr((g.udpBind.empty() ? g.udp : g.udpBind).c_str());
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        std::perror("netcam-sim: udp bind");
        std::exit(1);
    }
    return fd;
}

void respond(int fd) {
    const uint32_t self = ::inet_addr(g.udp.c_str());
    for (;;) {
        unsigned char in[16];
        sockaddr_in from{};
        socklen_t len = sizeof from;
        const ssize_t n = ::recvfrom(fd, in, sizeof in, 0, reinterpret_cast<sockaddr*>(&from), &len);
        if (n != 4 || std::memcmp(in, "PING", 4) != 0) continue;
        if (g_log) {
            std::fprintf(g_log, "UDP PING\n");
            std::fflush(g_log);
        }
        auto send = [&](const Bytes& b) {
            ::sendto(fd, b.data(), b.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
        };
        if (g.udpNoise) {
            send(Bytes{'P', 'I', 'N', 'G'});
            send(Bytes(67, 'x'));
            send(Bytes(100, 'y'));
            send(answerBlock("busy camera", "state", self, 1));
            send(answerBlock("foreign", "address", ::inet_addr("127.0.0.9"), 0));
        }
        send(answerBlock(g.udpName, "simulated camera on loopback", self, g.udpState));
    }
}

int usage() {
    std::fprintf(stderr, "usage: netcam-sim [--port N] [--log FILE] [--di TEXT] [--frame W H BPP] "
                         "[--delay NAME MS] [--busy NAME COUNT] [--error NAME TEXT] "
                         "[--length NAME VALUE] [--drop NAME COUNT] [--segments1] [--udp ADDRESS] "
                         "[--udp-port N] [--udp-name TEXT] [--udp-state N] [--udp-noise] [--i2c-short] "
                         "[--empty-rm N] [--tcp-address ADDRESS] [--udp-bind ADDRESS] [--pace MS] [--stage-pos X Y] "
                         "[--stage-status N]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    ::signal(SIGPIPE, SIG_IGN);
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto need = [&](int k) { return i + k < argc; };
        if (a == "--port" && need(1)) g.port = std::atoi(argv[++i]);
        else if (a == "--log" && need(1)) g.log = argv[++i];
        else if (a == "--di" && need(1)) g.di = argv[++i];
        else if (a == "--frame" && need(3)) {
            g.width = std::atoi(argv[++i]);
            g.height = std::atoi(argv[++i]);
            g.bpp = std::atoi(argv[++i]);
        } else if (a == "--delay" && need(2)) { g.delay[argv[i + 1]] = std::atoi(argv[i + 2]); i += 2; }
        else if (a == "--busy" && need(2)) { g.busy[argv[i + 1]] = std::atoi(argv[i + 2]); i += 2; }
        else if (a == "--drop" && need(2)) { g.drop[argv[i + 1]] = std::atoi(argv[i + 2]); i += 2; }
        else if (a == "--error" && need(2)) { g.error[argv[i + 1]] = argv[i + 2]; i += 2; }
        else if (a == "--length" && need(2)) {
            g.length[argv[i + 1]] = int32_t(std::strtoll(argv[i + 2], nullptr, 0));
            i += 2;
        } else if (a == "--segments1") g.segments1 = true;
        else if (a == "--udp" && need(1)) g.udp = argv[++i];
        else if (a == "--udp-port" && need(1)) g.udpPort = std::atoi(argv[++i]);
        else if (a == "--udp-name" && need(1)) g.udpName = argv[++i];
        else if (a == "--udp-state" && need(1)) g.udpState = std::atoi(argv[++i]);
        else if (a == "--udp-noise") g.udpNoise = true;
        else if (a == "--i2c-short") g.i2cShort = true;
        else if (a == "--empty-rm" && need(1)) g.emptyRm = std::atoi(argv[++i]);
        else if (a == "--tcp-address" && need(1)) g.tcpAddress = argv[++i];
        else if (a == "--udp-bind" && need(1)) g.udpBind = argv[++i];
        else if (a == "--pace" && need(1)) g.pace = std::atoi(argv[++i]);
        else if (a == "--time-step" && need(1)) g.timeStep = std::atoi(argv[++i]);
        else if (a == "--stage-pos" && need(2)) {
            g.stageX = std::atoi(argv[++i]);
            g.stageY = std::atoi(argv[++i]);
        } else if (a == "--stage-status" && need(1)) g.stageStatus = std::atoi(argv[++i]);
        else return usage();
    }
    setProperty(1, {g.pace > 0 ? g.pace : g.timeStep});
    setProperty(2, {10, 100000});
    setProperty(3, {500});
    setProperty(4, {10, 1000});
    setProperty(5, {0, 0, g.width, g.height, 1, 1});
    setProperty(6, {100});
    setProperty(7, {1, 1000});
    setProperty(8, {0});
    if (!g.log.empty()) g_log = std::fopen(g.log.c_str(), "a");

    const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(server, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(uint16_t(g.port));
    addr.sin_addr.s_addr = ::inet_addr(g.tcpAddress.c_str());
    if (::bind(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(server, 4) != 0) {
        std::perror("netcam-sim: bind");
        return 1;
    }
    socklen_t len = sizeof addr;
    ::getsockname(server, reinterpret_cast<sockaddr*>(&addr), &len);
    if (!g.udp.empty()) {
        const int udpPort = g.udpPort >= 0 ? g.udpPort : ntohs(addr.sin_port);
        std::thread(respond, udpBind(udpPort)).detach();
    }
    std::printf("port %d\n", ntohs(addr.sin_port));
    std::fflush(stdout);
    for (;;) {
        const int fd = ::accept(server, nullptr, nullptr);
        if (fd < 0) continue;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        serve(fd);
        ::close(fd);
    }
}
