// What the peer programs on a pseudo-terminal share: their end of the pair
// opened raw, "ready" on standard output, then a loop that hands the test's
// control lines (standard input) and the driver's bytes to the peer.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

namespace vxpeer {

// The pty end, raw; -1 after saying why on standard error.
inline int openRawPort(const char* path, const char* who) {
    const int port = ::open(path, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (port < 0) {
        std::perror(who);
        return -1;
    }
    termios t{};
    if (::tcgetattr(port, &t) == 0) {
        ::cfmakeraw(&t);
        ::tcsetattr(port, TCSANOW, &t);
    }
    return port;
}

// Says "ready", then serves until the test closes standard input.
inline int servePort(int port, const std::function<void(const std::string&)>& control,
                     const std::function<void(const uint8_t*, size_t)>& bytes) {
    std::printf("ready\n");
    std::fflush(stdout);
    std::string line;
    for (;;) {
        pollfd fds[2] = {{port, POLLIN, 0}, {0, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) continue;
        if (fds[1].revents & (POLLIN | POLLHUP)) {
            char c;
            if (::read(0, &c, 1) != 1) return 0;  // the test has gone
            if (c == '\n') {
                control(line);
                line.clear();
            } else {
                line += c;
            }
        }
        if (!(fds[0].revents & POLLIN)) continue;
        uint8_t buffer[512];
        const ssize_t n = ::read(port, buffer, sizeof buffer);
        if (n > 0) bytes(buffer, size_t(n));
    }
}

}  // namespace vxpeer
