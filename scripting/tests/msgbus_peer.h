// A raw-socket peer of the message server on 127.0.0.1, and the bytes it
// sends and reads, for the server's and the services' tests.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "scripting/msgbus/msgbus.h"
#include "scripting/msgbus/remote_control.h"

namespace msgtest {

using Bytes = std::vector<unsigned char>;
using Clock = std::chrono::steady_clock;

constexpr int kWaitMs = 10000;  // the most any single expectation waits

inline Bytes le32(int32_t v) {
    const auto u = static_cast<uint32_t>(v);
    return {static_cast<unsigned char>(u), static_cast<unsigned char>(u >> 8), static_cast<unsigned char>(u >> 16),
            static_cast<unsigned char>(u >> 24)};
}

inline Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

inline Bytes request(int32_t w1, int32_t service, int32_t w3, int32_t command, const Bytes& params = {}) {
    return le32(w1) + le32(service) + le32(w3) + le32(command) + le32(0) + params;
}

inline Bytes framed(const Bytes& payload) { return le32(static_cast<int32_t>(payload.size())) + payload; }

// A port bound on one address and never listened on: a connection to it is
// refused, and no other program can start listening there while it is held.
class PortHold {
public:
    // port 0 takes any free one; port() is 0 when the port could not be taken
    explicit PortHold(const char* host, int port = 0) {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(uint16_t(port));
        ::inet_pton(AF_INET, host, &a.sin_addr);
        socklen_t size = sizeof a;
        if (m_fd >= 0 && ::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
            ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &size) == 0)
            m_port = ntohs(a.sin_port);
    }
    ~PortHold() {
        if (m_fd >= 0) ::close(m_fd);
    }
    PortHold(const PortHold&) = delete;
    PortHold& operator=(const PortHold&) = delete;
    int port() const { return m_port; }

private:
    int m_fd = -1;
    int m_port = 0;
};

// A client speaking raw bytes, as any program on the machine could.
class Client {
public:
    explicit Client(int port, const char* host = "127.0.0.1", int receiveBuffer = 0) {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (receiveBuffer > 0) ::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(uint16_t(port));
        ::inet_pton(AF_INET, host, &a.sin_addr);
        m_connected = ::connect(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    ~Client() { close(); }
    void close() {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = -1;
    }
    bool connected() const { return m_connected; }

    void send(const Bytes& bytes) {
        size_t at = 0;
        while (at < bytes.size()) {
            const ssize_t n = ::send(m_fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
            ASSERT_GT(n, 0) << std::strerror(errno);
            at += size_t(n);
        }
    }
    void sendFrame(const Bytes& payload) { send(framed(payload)); }

    // The next payload, or nothing when the connection ends or the time runs out.
    std::optional<Bytes> readFrame(int timeoutMs = kWaitMs) {
        Bytes length;
        if (!readExactly(4, length, timeoutMs)) return std::nullopt;
        int32_t n;
        std::memcpy(&n, length.data(), 4);
        Bytes payload;
        if (n < 0 || !readExactly(size_t(n), payload, timeoutMs)) return std::nullopt;
        return payload;
    }

    // The next payload's first `keep` bytes (fewer when it is shorter); the
    // rest goes to `rest` piece by piece as it arrives, never held whole.
    std::optional<Bytes> readFrameStreaming(size_t keep, const std::function<void(const unsigned char*, size_t)>& rest,
                                            int timeoutMs = kWaitMs) {
        Bytes length;
        if (!readExactly(4, length, timeoutMs)) return std::nullopt;
        int32_t n;
        std::memcpy(&n, length.data(), 4);
        if (n < 0) return std::nullopt;
        Bytes head;
        if (!readExactly(std::min(size_t(n), keep), head, timeoutMs)) return std::nullopt;
        Bytes piece;
        for (size_t left = size_t(n) - head.size(); left > 0;) {
            const size_t take = std::min<size_t>(left, 1 << 16);
            if (!readExactly(take, piece, timeoutMs)) return std::nullopt;
            rest(piece.data(), take);
            left -= take;
        }
        return head;
    }

    // True once the server has closed the connection (whatever it sent before is skipped).
    bool closedByServer(int timeoutMs = kWaitMs) {
        const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
        char sink[4096];
        while (Clock::now() < end) {
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            const ssize_t n = ::recv(m_fd, sink, sizeof sink, 0);
            if (n <= 0) return true;
        }
        return false;
    }

private:
    bool readExactly(size_t n, Bytes& out, int timeoutMs) {
        const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
        out.resize(n);
        size_t have = 0;
        while (have < n) {
            const int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count());
            if (left <= 0) return false;
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, left) <= 0) return false;
            const ssize_t r = ::recv(m_fd, out.data() + have, n - have, 0);
            if (r <= 0) return false;
            have += size_t(r);
        }
        return true;
    }

    int m_fd = -1;
    bool m_connected = false;
};

struct Answer {
    int32_t word1, service, word3, command, result;
    std::vector<std::string> texts;
    std::vector<int32_t> ints;
};

inline Answer decode(const Bytes& payload) {
    msgbus::TMsgData m;
    m.payload.add(payload.data(), int32_t(payload.size()));
    msgbus::TChannelData d(m);
    Answer a{d.word1, d.serviceId, d.word3, d.commandId, d.result, {}, {}};
    for (const auto& p : d.params) {
        if (p->kind == msgbus::kStringTag) a.texts.push_back(static_cast<const msgbus::TStringVar&>(*p).value);
        if (p->kind == msgbus::kIntTag) a.ints.push_back(static_cast<const msgbus::TIntVar&>(*p).value);
    }
    return a;
}

inline bool waitUntil(const std::function<bool()>& done, int timeoutMs = kWaitMs) {
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (Clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return done();
}

inline Bytes intParam(int32_t v) { return Bytes{1} + le32(v); }

inline Bytes textParam(const std::string& t) {
    return Bytes{3} + le32(static_cast<int32_t>(t.size())) + Bytes(t.begin(), t.end());
}

// The product's server on a free loopback port, and clients that count as
// connected once the server has taken them.
struct LoopbackServer {
    void start() {
        msgbus::TMsgServerSettings s;
        s.port = 0;
        server = std::make_unique<server::MsgServer>(s);
        server->start();
        ASSERT_TRUE(server->isActive());
        port = server->messageServer().localPort();
    }
    std::unique_ptr<Client> connect() {
        const int32_t before = server->messageServer().connectionCount();
        auto c = std::make_unique<Client>(port);
        EXPECT_TRUE(c->connected());
        EXPECT_TRUE(waitUntil([&] { return server->messageServer().connectionCount() == before + 1; }));
        return c;
    }

    std::unique_ptr<server::MsgServer> server;
    int port = 0;
};

}  // namespace msgtest
