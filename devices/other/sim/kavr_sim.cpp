// A KAVR thermoregulator on one end of a pseudo-terminal pair, for tests.
//
//   kavr-sim PORT [--log FILE]
//
// It answers the thermoregulator's commands (1010 register state, 1011 set
// it, 1020 target temperature, 1022 current temperature, 1023 and 1024 set
// the target, 1040 status) under the request's sequence number and writes
// "ready" on its standard output once the port is open. Every request it
// takes is logged as "seq S cmd C payload HEX...". Lines on its standard
// input (each answered "ok"):
//   reply CMD        the next request is answered with command CMD, no payload
//   short            the next one-byte reply carries two bytes
//   silent N         the next N requests get no answer (-1: all)
//   busy MS          every request is answered BUSY (busy time MS) at once,
//                    and nothing else
//   busyready MS D   the next request: BUSY (MS), then READY and the reply
//                    after D ms
//   badsum           the next reply's checksum is wrong
//   seqzero          the next reply carries sequence number 0
//   busyreply MS     the next request: BUSY (MS), then at once the reply
//                    without a READY
//   event CMD        sends an event message
//   raw HEX...       sends the bytes as they are
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "pty_peer.h"

namespace {

using Bytes = std::vector<uint8_t>;

int g_port = -1;
FILE* g_log = nullptr;
uint8_t g_regState = 3, g_status = 1;
float g_target = 20.5f, g_current = 21.25f;
int g_reply = -1, g_silent = 0, g_busy = -1, g_busyReadyMs = -1, g_busyReadyDelay = 0;
bool g_short = false, g_badSum = false, g_seqZero = false;
int g_busyReply = -1;

void send(const Bytes& b) {
    size_t done = 0;
    while (done < b.size()) {
        const ssize_t n = ::write(g_port, b.data() + done, b.size() - done);
        if (n <= 0) return;
        done += size_t(n);
    }
}

Bytes frame(uint16_t seq, uint16_t cmd, const Bytes& payload, bool badSum = false) {
    const uint16_t l = uint16_t(payload.size() + 2);
    // sized once and filled in place: growing a ten-byte vector by the
    // payload made GCC 12 at -O2 warn of a copy out of bounds
    Bytes f(10 + payload.size());
    const uint8_t head[10] = {'K', 'A', 'V', 'R', uint8_t(seq), uint8_t(seq >> 8), uint8_t(l), uint8_t(l >> 8),
                              uint8_t(cmd), uint8_t(cmd >> 8)};
    std::copy(std::begin(head), std::end(head), f.begin());
    std::copy(payload.begin(), payload.end(), f.begin() + 10);
    uint8_t sum = 0;
    for (uint8_t b : f) sum ^= b;
    f.push_back(badSum ? uint8_t(sum ^ 0xFF) : sum);
    return f;
}

Bytes floatBytes(float v) {
    uint32_t bits;
    std::memcpy(&bits, &v, 4);
    return {uint8_t(bits), uint8_t(bits >> 8), uint8_t(bits >> 16), uint8_t(bits >> 24)};
}

void answer(uint16_t seq, uint16_t cmd, const Bytes& p) {
    if (g_log) {
        std::fprintf(g_log, "seq %u cmd %u payload", unsigned(seq), unsigned(cmd));
        for (uint8_t b : p) std::fprintf(g_log, " %02X", b);
        std::fprintf(g_log, "\n");
        std::fflush(g_log);
    }
    if (g_busy >= 0) {
        send(frame(0, 10000, {uint8_t(g_busy), uint8_t(g_busy >> 8)}));
        return;
    }
    if (g_silent != 0) {
        if (g_silent > 0) --g_silent;
        return;
    }
    if (g_busyReply >= 0) {
        send(frame(0, 10000, {uint8_t(g_busyReply), uint8_t(g_busyReply >> 8)}));
        g_busyReply = -1;
    }
    if (g_busyReadyMs >= 0) {
        send(frame(0, 10000, {uint8_t(g_busyReadyMs), uint8_t(g_busyReadyMs >> 8)}));
        std::this_thread::sleep_for(std::chrono::milliseconds(g_busyReadyDelay));
        send(frame(0, 10001, {}));
        g_busyReadyMs = -1;
    }
    uint16_t rc = 100;
    Bytes r;
    switch (cmd) {
    case 1010: rc = 110; r = {g_regState}; break;
    case 1011: if (!p.empty()) g_regState = p[0]; break;
    case 1020: rc = 116; r = floatBytes(g_target); break;
    case 1022: rc = 116; r = floatBytes(g_current); break;
    case 1023: break;
    case 1024: if (p.size() >= 2) g_target = float(int16_t(p[0] | (p[1] << 8))); break;
    case 1040: rc = 110; r = {g_status}; break;
    default: rc = 200; break;
    }
    if (g_short && rc == 110) {
        r.push_back(0);
        g_short = false;
    }
    if (g_reply >= 0) {
        rc = uint16_t(g_reply);
        r.clear();
        g_reply = -1;
    }
    send(frame(g_seqZero ? 0 : seq, rc, r, g_badSum));
    g_badSum = false;
    g_seqZero = false;
}

void control(const std::string& line) {
    std::istringstream in(line);
    std::string what;
    in >> what;
    if (what == "reply") in >> g_reply;
    else if (what == "short") g_short = true;
    else if (what == "silent") in >> g_silent;
    else if (what == "busy") in >> g_busy;
    else if (what == "busyready") in >> g_busyReadyMs >> g_busyReadyDelay;
    else if (what == "badsum") g_badSum = true;
    else if (what == "seqzero") g_seqZero = true;
    else if (what == "busyreply") in >> g_busyReply;
    else if (what == "event") {
        int code = 0;
        in >> code;
        send(frame(0, uint16_t(code), {}));
    } else if (what == "raw") {
        Bytes b;
        unsigned v;
        while (in >> std::hex >> v) b.push_back(uint8_t(v));
        send(b);
    }
    std::printf("ok\n");
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: kavr-sim PORT [--log FILE]\n");
        return 2;
    }
    for (int i = 2; i < argc; ++i)
        if (std::string(argv[i]) == "--log" && i + 1 < argc) g_log = std::fopen(argv[++i], "w");
    g_port = vxpeer::openRawPort(argv[1], "kavr-sim: open");
    if (g_port < 0) return 1;
    Bytes in;
    return vxpeer::servePort(g_port, control, [&in](const uint8_t* buffer, size_t n) {
        in.insert(in.end(), buffer, buffer + n);
        // whole frames with a right checksum; anything else is skipped
        for (;;) {
            size_t i = 0;
            while (i + 4 <= in.size() && std::memcmp(in.data() + i, "KAVR", 4) != 0) ++i;
            in.erase(in.begin(), in.begin() + long(std::min(i, in.size() >= 3 ? in.size() - 3 : 0)));
            if (in.size() < 11 || std::memcmp(in.data(), "KAVR", 4) != 0) break;
            const size_t l = size_t(in[6] | (in[7] << 8));
            if (l < 2) {
                in.erase(in.begin(), in.begin() + 4);
                continue;
            }
            if (in.size() < l + 9) break;
            uint8_t sum = 0;
            for (size_t k = 0; k < l + 8; ++k) sum ^= in[k];
            if (sum == in[l + 8])
                answer(uint16_t(in[4] | (in[5] << 8)), uint16_t(in[8] | (in[9] << 8)),
                       Bytes(in.begin() + 10, in.begin() + long(l + 8)));
            in.erase(in.begin(), in.begin() + long(l + 9));
        }
    });
}
