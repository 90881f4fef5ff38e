// An HF RFID reader on one end of a pseudo-terminal pair, for tests.
//
//   rfid-sim PORT [--log FILE] [--configured]
//
// It answers the driver's requests (configuration, information, setting the
// configuration) and writes "ready" on its standard output once the port is
// open. Every request frame it takes is written to the log as a line of
// hexadecimal bytes. Lines on its standard input:
//   tag HEX8        sends a tag report with that identifier
//   raw HEX...      sends the bytes as they are
//   silent 0|1      answers no request
//   wrong 0|1       answers with another command code
//   garbage 0|1     puts 55 02 17 before each answer
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "pty_peer.h"

namespace {

using Bytes = std::vector<uint8_t>;

int g_port = -1;
FILE* g_log = nullptr;
bool g_configured = false, g_silent = false, g_wrong = false, g_garbage = false;

void send(const Bytes& b) {
    size_t done = 0;
    while (done < b.size()) {
        const ssize_t n = ::write(g_port, b.data() + done, b.size() - done);
        if (n <= 0) return;
        done += size_t(n);
    }
}

Bytes frame(const Bytes& body) {
    Bytes f = {0x02, 0x02, uint8_t(body.size() >> 8), uint8_t(body.size() & 0xFF)};
    f.insert(f.end(), body.begin(), body.end());
    f.push_back(0x03);
    return f;
}

void answer(const Bytes& request) {
    if (g_log) {
        for (size_t i = 0; i < request.size(); ++i) std::fprintf(g_log, i ? " %02X" : "%02X", request[i]);
        std::fprintf(g_log, "\n");
        std::fflush(g_log);
    }
    if (g_silent || request.size() < 6) return;
    const uint8_t command = request[4];
    Bytes body;
    if (command == 0x37) body = {0x37, 0x00, 0x00, 0x00, uint8_t(g_configured ? 0x04 : 0x00)};
    else if (command == 0x38) body = {0x38, 0x01, 0x02, 0x03};
    else if (command == 0x36) {
        body = {0x36};
        g_configured = true;
    } else return;
    if (g_wrong) body[0] = uint8_t(body[0] + 1);
    Bytes out = g_garbage ? Bytes{0x55, 0x02, 0x17} : Bytes{};
    const Bytes f = frame(body);
    out.insert(out.end(), f.begin(), f.end());
    send(out);
}

void control(const std::string& line) {
    std::istringstream in(line);
    std::string what;
    in >> what;
    if (what == "tag") {
        std::string hex;
        in >> hex;
        const uint32_t id = uint32_t(std::strtoul(hex.c_str(), nullptr, 16));
        send(frame({0x0D, uint8_t(id >> 24), uint8_t(id >> 16), uint8_t(id >> 8), uint8_t(id)}));
    } else if (what == "raw") {
        Bytes b;
        unsigned v;
        while (in >> std::hex >> v) b.push_back(uint8_t(v));
        send(b);
    } else {
        int on = 0;
        in >> on;
        if (what == "silent") g_silent = on;
        if (what == "wrong") g_wrong = on;
        if (what == "garbage") g_garbage = on;
    }
    std::printf("ok\n");
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: rfid-sim PORT [--log FILE] [--configured]\n");
        return 2;
    }
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--log" && i + 1 < argc) g_log = std::fopen(argv[++i], "w");
        else if (a == "--configured") g_configured = true;
    }
    g_port = vxpeer::openRawPort(argv[1], "rfid-sim: open");
    if (g_port < 0) return 1;
    // the driver's receiver state: 02 02 N N body 03
    Bytes request;
    size_t expected = 0;
    return vxpeer::servePort(g_port, control, [&](const uint8_t* buffer, size_t n) {
        for (size_t i = 0; i < n; ++i) {
            const uint8_t b = buffer[i];
            if (request.size() < 2) {
                if (b == 0x02) request.push_back(b);
                else request.clear();
                continue;
            }
            request.push_back(b);
            if (request.size() == 4) expected = size_t(request[2] * 256 + request[3]) + 5;
            if (request.size() >= 4 && request.size() == expected) {
                if (request.back() == 0x03) answer(request);
                request.clear();
            }
        }
    });
}
