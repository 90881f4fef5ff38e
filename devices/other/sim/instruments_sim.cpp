// Serial peers of the microscope instruments, for tests and demos: each
// serves one end of a pseudo-terminal pair (socat makes the pair) as the real
// unit answers on its serial line, logs every request it reads into a file
// (one line each, flushed at once) and can misbehave on request.
//
//   vx-instruments-sim stand PORT [options]     the Axio stand behind its
//       CAN29 gateway (node 0x19). Options:
//       --parts MASK      the stand parts that exist, bit n for part n in
//                         the order reflector turret, field diaphragm, lamp
//                         intensity, transmitted field, reflector shutter,
//                         side port, TV tube, external filter (default 255)
//       --pos X Y Z       the axes' positions (stand units)
//       --unknown-stops   stops read as 2,000,000,000 until they are found
//       --lease MS        while locked, a lease notice every MS ms
//   vx-instruments-sim olympus PORT [--login TEXT]   the filter unit
//   vx-instruments-sim zeiss MCX AXN [--pos "X Y"] [--status-busy N]
//                                    [--status-reply TEXT] [--axn-reply REQUEST REPLY]...
//       the microscope's two ports: the stage (MCX) and the stand (AXN)
//   vx-instruments-sim router PORT HEX [HEX...]     writes the bytes (each
//       argument a run of hexadecimal pairs, one write per argument, 50 ms
//       apart), then keeps the port open until it is ended
//
// Common options: --log FILE (the request log), --fault KIND where KIND is
// "silent" (reads, never answers), "garbage" (answers bytes that are no
// reply), "cut" (answers only the first half of each reply) or "wrong-id"
// (the stand answers with another packet id; the line units answer another
// unit's text). The program writes "ready" to standard output once the port
// is open and ends on SIGTERM or when the port is gone.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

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

volatile sig_atomic_t g_stop = 0;
FILE* g_log = nullptr;
std::string g_fault;

void onSignal(int) { g_stop = 1; }

void logLine(const std::string& text) {
    if (!g_log) return;
    std::fprintf(g_log, "%s\n", text.c_str());
    std::fflush(g_log);
}

int openPort(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return -1;
    termios t{};
    if (::tcgetattr(fd, &t) == 0) {
        ::cfmakeraw(&t);
        t.c_cc[VMIN] = 1;
        t.c_cc[VTIME] = 0;
        ::tcsetattr(fd, TCSANOW, &t);
    }
    return fd;
}

// One byte, waiting at most timeoutMs (-1: until the end); -1 for none, -2
// when the port is gone.
int readByte(int fd, int timeoutMs) {
    for (;;) {
        if (g_stop) return -2;
        pollfd p{fd, POLLIN, 0};
        const int wait = timeoutMs < 0 ? 200 : timeoutMs;
        const int r = ::poll(&p, 1, wait);
        if (r < 0) continue;
        if (r == 0) {
            if (timeoutMs < 0) continue;
            return -1;
        }
        if (p.revents & POLLIN) {
            uint8_t b;
            const ssize_t n = ::read(fd, &b, 1);
            if (n == 1) return b;
        }
        if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) {
            // the other end is not open (yet, or any more): wait and look again
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            if (timeoutMs >= 0) return -1;
        }
    }
}

void writeAll(int fd, const std::vector<uint8_t>& bytes) {
    size_t at = 0;
    while (at < bytes.size() && !g_stop) {
        const ssize_t n = ::write(fd, bytes.data() + at, bytes.size() - at);
        if (n > 0) at += size_t(n);
        else std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

std::string hex(const uint8_t* p, size_t n) {
    std::string s;
    char b[4];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, i ? " %02X" : "%02X", p[i]);
        s += b;
    }
    return s;
}

// Answers a reply as the fault asks.
void answer(int fd, std::vector<uint8_t> bytes) {
    if (g_fault == "silent") return;
    if (g_fault == "garbage") {
        for (uint8_t& b : bytes) b = uint8_t(b * 37 + 11) | 0x40;
    } else if (g_fault == "cut") {
        bytes.resize(bytes.size() / 2);
    }
    writeAll(fd, bytes);
}

// ---- the stand ---------------------------------------------------------------

struct Frame {
    uint8_t dst = 0, src = 0, cls = 0, cmd = 0;
    std::vector<uint8_t> data;
};

std::vector<uint8_t> encode(const Frame& f) {
    std::vector<uint8_t> body = {f.dst, f.src, uint8_t(f.data.size()), f.cls, f.cmd};
    body.insert(body.end(), f.data.begin(), f.data.end());
    std::vector<uint8_t> out = {0x10, 0x02};
    for (uint8_t b : body) {
        if (b == 0x10 || b == 0x0D) out.push_back(0x10);
        out.push_back(b);
    }
    out.push_back(0x10);
    out.push_back(0x03);
    return out;
}

// Reads one frame; false when none came whole (the bytes are dropped).
bool readFrame(int fd, Frame& f, int timeoutMs) {
    int b = readByte(fd, timeoutMs);
    if (b < 0) return false;
    if (b != 0x10) return false;
    if (readByte(fd, 500) != 0x02) return false;
    auto body = [&]() {
        int c = readByte(fd, 500);
        if (c == 0x10) c = readByte(fd, 500);
        return c;
    };
    uint8_t h[5];
    for (uint8_t& x : h) {
        const int c = body();
        if (c < 0) return false;
        x = uint8_t(c);
    }
    f.dst = h[0];
    f.src = h[1];
    f.cls = h[3];
    f.cmd = h[4];
    f.data.clear();
    for (int i = 0; i < h[2]; ++i) {
        const int c = body();
        if (c < 0) return false;
        f.data.push_back(uint8_t(c));
    }
    return readByte(fd, 500) == 0x10 && readByte(fd, 500) == 0x03;
}

void put16(std::vector<uint8_t>& d, uint32_t v) {
    d.push_back(uint8_t(v >> 8));
    d.push_back(uint8_t(v));
}
void put32(std::vector<uint8_t>& d, uint32_t v) {
    put16(d, v >> 16);
    put16(d, v & 0xFFFF);
}
uint32_t get32(const std::vector<uint8_t>& d, size_t at) {
    if (at + 4 > d.size()) return 0;
    return uint32_t(d[at]) << 24 | uint32_t(d[at + 1]) << 16 | uint32_t(d[at + 2]) << 8 | d[at + 3];
}

struct Part {
    int position, maximum;
};

int runStand(int fd, int argc, char** argv) {
    unsigned parts = 255;
    int32_t pos[3] = {10000000, 20000000, 1000000};
    bool unknownStops = false;
    int lease = 0;
    for (int i = 0; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--parts" && i + 1 < argc) parts = unsigned(std::strtoul(argv[++i], nullptr, 0));
        else if (a == "--pos" && i + 3 < argc) {
            for (int k = 0; k < 3; ++k) pos[k] = int32_t(std::strtol(argv[++i], nullptr, 0));
        } else if (a == "--unknown-stops") unknownStops = true;
        else if (a == "--lease" && i + 1 < argc) lease = std::atoi(argv[++i]);
    }
    const int32_t lower[3] = {-20000000, 0, 0}, upper[3] = {60000000, 54000000, 24000000};
    bool found[2][3] = {{!unknownStops, !unknownStops, !unknownStops}, {!unknownStops, !unknownStops, !unknownStops}};
    // (group << 8 | which) -> part; the existence question's sub-id beside
    const struct {
        int group, exist, which;
        Part part;
    } table[8] = {{0xA1, 0x01, 0x01, {1, 6}},    {0xA2, 0x08, 0x08, {100, 420}}, {0xA2, 0x29, 0x29, {500, 1024}},
                  {0xA2, 0x0E, 0x0E, {300, 1024}}, {0xA1, 0x1D, 0x1D, {1, 2}},   {0xA1, 0x14, 0x14, {2, 2}},
                  {0xA1, 0x2E, 0x2F, {1, 2}},    {0xA1, 0x42, 0x42, {3, 8}}};
    std::map<int, Part> misc;
    for (const auto& t : table) misc[t.group << 8 | t.which] = t.part;
    auto axisIndex = [](int id) { return id == 0x26 ? 0 : id == 0x27 ? 1 : id == 0x0F ? 2 : -1; };
    bool locked = false;
    auto lastLease = std::chrono::steady_clock::now();
    std::printf("ready\n");
    std::fflush(stdout);
    while (!g_stop) {
        if (locked && lease > 0 &&
            std::chrono::steady_clock::now() - lastLease > std::chrono::milliseconds(lease)) {
            lastLease = std::chrono::steady_clock::now();
            Frame n;
            n.dst = 0x10;
            n.src = 0x19;
            n.cls = 0x07;
            n.cmd = 0xA0;
            n.data = {0x00, 0x01, 0x00};
            writeAll(fd, encode(n));
        }
        Frame q;
        if (!readFrame(fd, q, 20)) continue;
        logLine("REQ " + hex(&q.cls, 1) + " " + hex(&q.cmd, 1) + (q.data.empty() ? "" : " ") +
                hex(q.data.data(), q.data.size()));
        if (q.dst != 0x19 || q.data.empty()) continue;
        Frame r;
        r.dst = q.src;
        r.src = 0x19;
        r.cls = uint8_t(q.cls == 0x18 ? 0x08 : 0x09);
        r.cmd = q.cmd;
        const uint8_t pid = q.data[0];
        r.data = {uint8_t(g_fault == "wrong-id" ? pid + 1 : pid)};
        const uint8_t sub = q.data.size() > 1 ? q.data[1] : 0, dev = q.data.size() > 2 ? q.data[2] : 0;
        bool reply = q.cls == 0x18 || q.cls == 0x19;
        if (q.cmd == 0x02 && sub == 0x07) {
            r.data.push_back(0x07);
            r.data.push_back(0);
        } else if (q.cmd == 0xA3) {
            const int k = axisIndex(dev);
            r.data.push_back(sub);
            r.data.push_back(dev);
            if (k < 0) continue;
            if (sub == 0x01 && q.cls == 0x1B) {
                pos[k] = int32_t(get32(q.data, 4));
                logLine("MOVE " + std::string(k == 0 ? "X" : k == 1 ? "Y" : "Z") + " " + std::to_string(pos[k]));
            } else if (sub == 0x01) {
                put32(r.data, uint32_t(pos[k]));
            } else if (sub == 0x20 || sub == 0x21) {
                const int end = sub == 0x20 ? 1 : 0;
                if (q.cls == 0x19) found[end][k] = true;
                put32(r.data, found[end][k] ? uint32_t(end ? upper[k] : lower[k]) : 2000000000u);
            }
        } else if (q.cmd == 0xA0) {
            r.data.push_back(sub);
            r.data.push_back(0);
            if (sub == 0x42) {
                locked = true;
                lastLease = std::chrono::steady_clock::now();
                logLine("LOCK " + hex(q.data.data() + 3, q.data.size() > 3 ? q.data.size() - 3 : 0));
            } else if (sub == 0x43) {
                locked = false;
                logLine("UNLOCK");
            } else if (sub == 0x44) {
                logLine("RENEW");
                reply = true;
            }
        } else {
            const int key = q.cmd << 8 | dev;
            r.data.push_back(sub);
            r.data.push_back(dev);
            if (sub == 0x07) {
                bool exists = false;
                for (int i = 0; i < 8; ++i)
                    if (table[i].group == q.cmd && table[i].exist == dev) exists = (parts >> i) & 1;
                put32(r.data, exists ? 1 : 0);
            } else {
                auto it = misc.find(key);
                if (it == misc.end()) continue;
                if (sub == 0x01 && q.cls == 0x1B && q.data.size() >= 5) {
                    it->second.position = q.data[3] << 8 | q.data[4];
                    logLine("SET " + hex(&q.cmd, 1) + " " + hex(&dev, 1) + " " + std::to_string(it->second.position));
                } else if (sub == 0x01) {
                    put16(r.data, uint32_t(it->second.position));
                } else if (sub == 0x05) {
                    put16(r.data, uint32_t(it->second.maximum));
                }
            }
        }
        if (reply) answer(fd, encode(r));
    }
    return 0;
}

// ---- line units ------------------------------------------------------------------

// One line ended by CR (LF and other control bytes dropped); false at the end.
bool readLine(int fd, std::string& line, int timeoutMs) {
    line.clear();
    for (;;) {
        const int b = readByte(fd, line.empty() ? timeoutMs : 500);
        if (b < 0) return !line.empty();
        if (b == 0x0D) return true;
        if (b >= 0x20 && b < 0x7F) line += char(b);
    }
}

void answerLine(int fd, const std::string& text, const char* end) {
    const std::string s = text + end;
    answer(fd, std::vector<uint8_t>(s.begin(), s.end()));
}

int runOlympus(int fd, int argc, char** argv) {
    std::string login = "1LOG +";
    for (int i = 0; i < argc; ++i)
        if (std::string(argv[i]) == "--login" && i + 1 < argc) login = argv[++i];
    std::printf("ready\n");
    std::fflush(stdout);
    std::string line;
    while (!g_stop) {
        if (!readLine(fd, line, 100)) continue;
        logLine(line);
        if (line == "1LOG IN") answerLine(fd, g_fault == "wrong-id" ? "2LOG +" : login, "\r\n");
        else if (line.rfind("1CUBE ", 0) == 0) answerLine(fd, g_fault == "wrong-id" ? "2CUBE +" : "1CUBE +", "\r\n");
    }
    return 0;
}

int runZeiss(int mcx, int axn, int argc, char** argv) {
    std::string stage = "12.5 7.25";
    int busy = 2;
    std::string idle = "0";                    // the stage's status once it has stopped
    std::map<std::string, std::string> fixed;  // AXN request -> reply
    for (int i = 0; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--pos" && i + 1 < argc) stage = argv[++i];
        else if (a == "--status-busy" && i + 1 < argc) busy = std::atoi(argv[++i]);
        else if (a == "--status-reply" && i + 1 < argc) idle = argv[++i];
        else if (a == "--axn-reply" && i + 2 < argc) {
            const std::string request = argv[++i];
            fixed[request] = argv[++i];
        }
    }
    int focus = 0x1234, lamp = 120;
    std::map<int, int> turret = {{1, 3}, {4, 5}}, sw = {{7, 1}, {8, 0}, {11, 0}, {13, 1}}, sel = {{1, 2}, {2, 1}};
    int polls = 0;
    std::printf("ready\n");
    std::fflush(stdout);
    std::string line;
    while (!g_stop) {
        pollfd p[2] = {{mcx, POLLIN, 0}, {axn, POLLIN, 0}};
        if (::poll(p, 2, 100) <= 0) continue;
        if (p[0].revents & POLLIN) {
            if (!readLine(mcx, line, 100)) continue;
            logLine("MCX " + line);
            if (line == "_version") answerLine(mcx, "MCX 2.0", "\r");
            else if (line == "_pos") answerLine(mcx, stage, "\r");
            else if (line == "_status") answerLine(mcx, polls++ < busy ? "1" : idle, "\r");
            else if (line.find("_move") != std::string::npos) polls = 0;
        }
        if (p[1].revents & POLLIN) {
            if (!readLine(axn, line, 100)) continue;
            logLine("AXN " + line);
            int a = 0, b = 0;
            char reply[64] = {0};
            if (fixed.count(line)) std::snprintf(reply, sizeof reply, "%s", fixed[line].c_str());
            else if (line == "FPZFs") std::snprintf(reply, sizeof reply, "PAXN");
            else if (line == "FPZp") std::snprintf(reply, sizeof reply, "P%X", focus);
            else if (std::sscanf(line.c_str(), "FPZC%x", &a) == 1) focus = a;
            else if (std::sscanf(line.c_str(), "HPCr%d,1", &a) == 1) std::snprintf(reply, sizeof reply, "P%d", turret[a]);
            else if (std::sscanf(line.c_str(), "HPCR%d,%d", &a, &b) == 2) turret[a] = b;
            else if (std::sscanf(line.c_str(), "HPCt%d", &a) == 1) std::snprintf(reply, sizeof reply, "P%d", sw[a]);
            else if (std::sscanf(line.c_str(), "HPCT%d,%d", &a, &b) == 2) sw[a] = b;
            else if (line == "HPCv1") std::snprintf(reply, sizeof reply, "P%d", lamp);
            else if (std::sscanf(line.c_str(), "HPCV1,%d", &a) == 1) lamp = a;
            else if (std::sscanf(line.c_str(), "IPCm%d,1", &a) == 1) std::snprintf(reply, sizeof reply, "P%d", sel[a]);
            else if (std::sscanf(line.c_str(), "IPCM%d,%d", &a, &b) == 2) sel[a] = b;
            if (reply[0]) answerLine(axn, g_fault == "wrong-id" ? std::string("Pnone") : std::string(reply), "\r");
        }
    }
    return 0;
}

int runRouter(int fd, int argc, char** argv) {
    std::printf("ready\n");
    std::fflush(stdout);
    for (int i = 0; i < argc && !g_stop; ++i) {
        std::vector<uint8_t> bytes;
        const std::string h = argv[i];
        for (size_t k = 0; k + 1 < h.size(); k += 2) bytes.push_back(uint8_t(std::strtoul(h.substr(k, 2).c_str(), nullptr, 16)));
        writeAll(fd, bytes);
        logLine("SENT " + hex(bytes.data(), bytes.size()));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    while (!g_stop) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return 0;
}

int usage() {
    std::fprintf(stderr, "usage: vx-instruments-sim stand|olympus|router PORT [options] | zeiss MCX AXN [options]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return usage();
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    ::sigaction(SIGTERM, &sa, nullptr);
    ::sigaction(SIGINT, &sa, nullptr);
    ::signal(SIGPIPE, SIG_IGN);
    const std::string kind = argv[1];
    std::vector<char*> rest;
    int first = kind == "zeiss" ? 4 : 3;
    if (argc < first) return usage();
    for (int i = first; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--log" && i + 1 < argc) {
            g_log = std::fopen(argv[++i], "a");
        } else if (a == "--fault" && i + 1 < argc) {
            g_fault = argv[++i];
        } else {
            rest.push_back(argv[i]);
        }
    }
    const int fd = openPort(argv[2]);
    if (fd < 0) {
        std::fprintf(stderr, "vx-instruments-sim: cannot open %s\n", argv[2]);
        return 1;
    }
    const int n = int(rest.size());
    if (kind == "stand") return runStand(fd, n, rest.data());
    if (kind == "olympus") return runOlympus(fd, n, rest.data());
    if (kind == "router") return runRouter(fd, n, rest.data());
    if (kind == "zeiss") {
        const int axn = openPort(argv[3]);
        if (axn < 0) {
            std::fprintf(stderr, "vx-instruments-sim: cannot open %s\n", argv[3]);
            return 1;
        }
        return runZeiss(fd, axn, n, rest.data());
    }
    return usage();
}
