// A PLC that answers FINS memory-area reads and writes of the CIO area on
// UDP, for tests, demos and the benchmark.
//
//   fins-sim [--address A] [--port N] [--log FILE]
//
// It binds A (default 127.0.0.1) and port N (default 0: a free port), then
// writes "port N" on its standard output. Every request datagram is written
// to the log as a line of hexadecimal bytes. Words start at 0.
//
// Control datagrams (text beginning with "CTL ") change its behaviour and
// are answered "OK" (or the value asked for):
//   CTL set W V      word W = V            CTL get W       answers the value
//   CTL silent 0|1   answer nothing        CTL endcode N   write replies' end code
//   CTL late MS      each reply MS late    CTL wrongsid N  N replies with another
//                                                           SID before the right one
//   CTL twice 0|1    each reply sent twice CTL stale 0|1   only replies with another SID
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Faults {
    bool silent = false;
    int endCode = 0;
    int lateMs = 0;
    int wrongSid = 0;
    bool twice = false;
    bool stale = false;
};

std::string control(const std::string& text, std::map<int, uint16_t>& words, Faults& faults) {
    std::istringstream in(text.substr(4));
    std::string what;
    long a = 0, b = 0;
    in >> what >> a;
    if (what == "set" && (in >> b)) {
        words[int(a)] = uint16_t(b);
        return "OK";
    }
    if (what == "get") return std::to_string(words[int(a)]);
    if (what == "silent") faults.silent = a != 0;
    else if (what == "endcode") faults.endCode = int(a);
    else if (what == "late") faults.lateMs = int(a);
    else if (what == "wrongsid") faults.wrongSid = int(a);
    else if (what == "twice") faults.twice = a != 0;
    else if (what == "stale") faults.stale = a != 0;
    else return "ERROR";
    return "OK";
}

// The reply to one FINS request, or nothing for a request it does not take.
std::vector<uint8_t> answer(const uint8_t* q, size_t n, std::map<int, uint16_t>& words, const Faults& faults) {
    if (n < 18 || q[10] != 0x01) return {};
    const int word = q[13] * 256 + q[14];
    const int bit = q[15];
    std::vector<uint8_t> r = {0xC0, 0x00, 0x02, 0x00, q[7], 0x00, 0x00, q[4], 0x00, q[9], q[10], q[11], 0x00, 0x00};
    if (q[11] == 0x01) {  // memory area read
        const uint16_t v = words[word];
        r.push_back(uint8_t(v >> 8));
        r.push_back(uint8_t(v & 0xFF));
        return r;
    }
    if (q[11] != 0x02) return {};
    if (faults.endCode) {
        r[12] = uint8_t(faults.endCode >> 8);
        r[13] = uint8_t(faults.endCode & 0xFF);
        return r;
    }
    if (q[12] == 0xB0 && n >= 20) words[word] = uint16_t(q[18] * 256 + q[19]);
    if (q[12] == 0x30 && n >= 19 && bit < 16) {
        if (q[18])
            words[word] = uint16_t(words[word] | (1u << bit));
        else
            words[word] = uint16_t(words[word] & ~(1u << bit));
    }
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    std::string address = "127.0.0.1", logPath;
    int port = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--address" && i + 1 < argc)
            address = argv[++i];
        else if (a == "--port" && i + 1 < argc)
            port = std::atoi(argv[++i]);
        else if (a == "--log" && i + 1 < argc)
            logPath = argv[++i];
        else {
            std::fprintf(stderr, "usage: fins-sim [--address A] [--port N] [--log FILE]\n");
            return 2;
        }
    }
    const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in bound{};
    bound.sin_family = AF_INET;
    bound.sin_port = htons(uint16_t(port));
    if (s < 0 || ::inet_pton(AF_INET, address.c_str(), &bound.sin_addr) != 1 ||
        ::bind(s, reinterpret_cast<sockaddr*>(&bound), sizeof bound) != 0) {
        std::perror("fins-sim: bind");
        return 1;
    }
    socklen_t length = sizeof bound;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&bound), &length);
    FILE* log = logPath.empty() ? nullptr : std::fopen(logPath.c_str(), "w");
    std::printf("port %d\n", ntohs(bound.sin_port));
    std::fflush(stdout);

    std::map<int, uint16_t> words;
    Faults faults;
    uint8_t q[65536];
    for (;;) {
        sockaddr_in peer{};
        socklen_t peerLength = sizeof peer;
        const ssize_t n = ::recvfrom(s, q, sizeof q, 0, reinterpret_cast<sockaddr*>(&peer), &peerLength);
        if (n < 0) continue;
        const auto reply = [&](const void* bytes, size_t count) {
            ::sendto(s, bytes, count, 0, reinterpret_cast<sockaddr*>(&peer), peerLength);
        };
        if (n >= 4 && std::memcmp(q, "CTL ", 4) == 0) {
            const std::string r = control(std::string(reinterpret_cast<char*>(q), size_t(n)), words, faults);
            reply(r.data(), r.size());
            continue;
        }
        if (log) {
            for (ssize_t i = 0; i < n; ++i) std::fprintf(log, i ? " %02X" : "%02X", q[i]);
            std::fprintf(log, "\n");
            std::fflush(log);
        }
        if (faults.silent) continue;
        std::vector<uint8_t> r = answer(q, size_t(n), words, faults);
        if (r.empty()) continue;
        if (faults.lateMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(faults.lateMs));
        std::vector<uint8_t> other = r;
        other[9] = uint8_t(r[9] + 128);  // far from the SIDs of the next requests
        for (int i = 0; i < faults.wrongSid; ++i) reply(other.data(), other.size());
        if (faults.stale) {
            reply(other.data(), other.size());
            continue;
        }
        reply(r.data(), r.size());
        if (faults.twice) reply(r.data(), r.size());
    }
}
