/*
 * Moves bytes and text lines over a serial port with bounded waits. A caller opens the port with
 * `com_open`, sends a command with `com_printf` followed by `com_run`, and collects the answer
 * with `com_readln`. These rest on `com_read` and `com_writeSome`, which try the non-blocking
 * descriptor first and wait in poll only when it has nothing to give or no room to take. The
 * caller passes the descriptor in each time; what the ports share is the time-outs in
 * `comTimeouts`.
 */
#include "devices/other/com_line.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <thread>

#include "base/logger.h"
#include "base/serial.h"

namespace verdilux {

namespace {

ko::Logger& log() {
    static ko::Logger l("zoSerial");
    return l;
}

int64_t nowMs() {
    // The steady clock keeps deadlines right when the wall clock is set.
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

int deadlineFor(int count) {
    const TComTimeouts t = comTimeouts();
    // With the default values one byte gets 1,100 ms and 20 bytes get 3,000 ms.
    return t.perByte * count + t.constant;
}

// A modem-control line: a port that has none (a pseudo-terminal) refuses it,
// which costs nothing but a log line.
void modemLine(int fd, int bit, bool on) {
    int bits = bit;
    // These requests set or clear just the given bit, so DTR and RTS can be changed one after the
    // other without disturbing each other.
    if (::ioctl(fd, on ? TIOCMBIS : TIOCMBIC, &bits) != 0)
        log().debug("com_open: modem line 0x%x %s refused (%s)", bit, on ? "on" : "off", std::strerror(errno));
}

void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace

TComTimeouts& comTimeouts() {
    static TComTimeouts t;
    return t;
}

int com_openLine(int& handle, const std::string& port, const TComLine& line, const char* who) {
    handle = -1;
    const std::string path = ko::TSerial::devicePath(port);
    const int fd = path.empty() ? -1 : ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        log().error("%s ENOENT", who);
        return -1;
    }
    ko::claimPort(fd);
    // Stored before the settings are tried, so that after a failure the caller still has the
    // descriptor to pass to `com_close`.
    handle = fd;
    termios t{};
    const speed_t speed = ko::baudConstant(line.baud);
    // B0 is the termios code for hanging up, not a speed to run at, so it counts as a failure.
    bool ok = ::tcgetattr(fd, &t) == 0 && speed != B0;
    if (ok) {
        if (!line.keepOthers) {
            ::cfmakeraw(&t);
            t.c_iflag &= ~tcflag_t(IXON | IXOFF | IXANY | INPCK | PARMRK | IGNPAR);
            // CLOCAL ignores the carrier line and CREAD enables the receiver. CRTSCTS lets the
            // peer hold back output through CTS, which is one reason writes need a deadline.
            t.c_cflag |= CLOCAL | CREAD | CRTSCTS;
        }
        t.c_cflag &= ~tcflag_t(CSIZE | CSTOPB | PARENB | PARODD);
        t.c_cflag |= CS8;
        if (line.parity == 'E') t.c_cflag |= PARENB;
        if (line.parity == 'O') t.c_cflag |= PARENB | PARODD;
        // With both at 0 a read that finds nothing may return 0 at once, so `com_read` takes 0 as
        // nothing yet and goes on to poll.
        t.c_cc[VMIN] = 0;
        t.c_cc[VTIME] = 0;
        ::cfsetispeed(&t, speed);
        ::cfsetospeed(&t, speed);
        ok = ::tcsetattr(fd, TCSANOW, &t) == 0;
    }
    if (!ok) {
        log().error("com_open SetCommState EINVAL");
        return -1;
    }
    if (!line.keepOthers) {
        modemLine(fd, TIOCM_DTR, false);
        modemLine(fd, TIOCM_RTS, line.rts);
    }
    return 0;
}

int com_open(int& handle, const std::string& port, int baud, bool rts) {
    log().debug("com_open '%s'", port.c_str());
    TComLine line;
    line.baud = baud;
    line.rts = rts;
    return com_openLine(handle, port, line, "com_open");
}

int com_read(int handle, void* buffer, int count, ko::THandle cancel) {
    if (handle < 0) return -1;
    if (count <= 0) return 0;
    auto* out = static_cast<uint8_t*>(buffer);
    // One deadline covers the whole call, however many pieces the bytes come in; when it passes,
    // the bytes read so far are returned.
    const int64_t end = nowMs() + deadlineFor(count);
    int got = 0;
    while (got < count) {
        const ssize_t n = ::read(handle, out + got, size_t(count - got));
        if (n > 0) {
            got += int(n);
            continue;
        }
        // Bytes already read are handed over first; an error that lasts then shows as -1 in the
        // next call.
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return got > 0 ? got : -1;
        const int64_t left = end - nowMs();
        if (left <= 0) break;
        // `revents` starts at 0, so after a poll broken off by a signal the tests below find
        // nothing and the loop reads again. The cancel handle is looked at only here, after the
        // waiting bytes were read.
        pollfd p[2] = {{handle, POLLIN, 0}, {cancel, POLLIN, 0}};
        const int r = ::poll(p, cancel >= 0 ? 2 : 1, int(left));
        if (r < 0 && errno != EINTR) return got > 0 ? got : -1;
        if (cancel >= 0 && (p[1].revents & POLLIN)) break;
        if (p[0].revents & (POLLERR | POLLNVAL)) return got > 0 ? got : -1;
        // a hung-up peer: nothing more comes; wait out the time-out without spinning
        if ((p[0].revents & POLLHUP) && !(p[0].revents & POLLIN)) {
            const int64_t rest = end - nowMs();
            if (rest > 0) {
                pollfd c{cancel, POLLIN, 0};
                ::poll(&c, cancel >= 0 ? 1 : 0, int(rest));
            }
            break;
        }
    }
    return got;
}

int com_writeSome(int handle, const void* bytes, int count) {
    if (handle < 0) return -1;
    if (count <= 0) return 0;
    const auto* in = static_cast<const uint8_t*>(bytes);
    const int64_t end = nowMs() + deadlineFor(count);
    int put = 0;
    while (put < count) {
        const ssize_t n = ::write(handle, in + put, size_t(count - put));
        if (n > 0) {
            put += int(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return put > 0 ? put : -1;
        const int64_t left = end - nowMs();
        if (left <= 0) break;
        pollfd p{handle, POLLOUT, 0};
        if (::poll(&p, 1, int(left)) < 0 && errno != EINTR) return put > 0 ? put : -1;
        if (p.revents & (POLLERR | POLLNVAL)) return put > 0 ? put : -1;
    }
    return put;
}

int com_write(int handle, const void* bytes, int count) {
    const auto* in = static_cast<const uint8_t*>(bytes);
    int empty = 0;
    while (count > 0) {
        const int n = com_writeSome(handle, in, count);
        if (n < 0) {
            log().error("write TIMEOUT");
            return -1;
        }
        if (n == 0) {
            // The 18th empty write in a row fails. Each has already waited out its own time-out:
            // for one byte that makes 18 times 1,100 ms plus 17 pauses of 10 ms, about 20 s.
            if (empty++ >= 17) {
                log().error("write TIMEOUT");
                return -1;
            }
            sleepMs(10);
            continue;
        }
        // Progress starts the count again, so pauses spread over a long buffer do not add up to a
        // failure.
        empty = 0;
        in += n;
        count -= n;
    }
    return 0;
}

int com_readln(int handle, char* buffer, int size) {
    if (size <= 0) return -1;
    std::memset(buffer, 0, size_t(size));
    int len = 0, empty = 0;
    for (;;) {
        uint8_t c = 0;
        const int n = com_read(handle, &c, 1);
        if (n <= 0) {
            if (n < 0 || empty++ >= 16) {
                log().error("readln TIMEOUT");
                return -1;
            }
            sleepMs(10);
            continue;
        }
        empty = 0;
        if (c == 0x0D) break;
        // This also drops the LF that a CR LF ending leaves at the front of the next line.
        if (!std::isprint(c)) continue;
        buffer[len++] = char(c);
        // A buffer of 10 bytes takes 8 characters. The rest of a longer line stays queued and
        // begins the line of the next call.
        if (len >= size - 2) break;
    }
    buffer[len] = 0;
    // A lone CR is an empty line: it is logged, but the result is still 0.
    if (len == 0) log().error("dreadln: no input");
    log().error("dreadln: '%s'", buffer);
    return 0;
}

int com_printf(int handle, const char* format, ...) {
    char text[256];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // vsnprintf returns the length the full text needs, so 256 or more means it was cut. A cut
    // command is not sent at all.
    if (n < 0 || n >= int(sizeof text)) {
        log().error("com_printf: vsprintf borken");
        return -1;
    }
    log().error("com_printf: '%s'", text);
    return com_write(handle, text, n);
}

int com_run(int handle) {
    log().error("com_run");
    const char cr = 0x0D;
    return com_write(handle, &cr, 1);
}

void com_close(int handle) {
    if (handle >= 0) ko::closePort(handle);
}

int com_inQueue(int handle) {
    if (handle < 0) return -1;
    int n = 0;
    // A failed query reads as an empty queue; -1 is kept for a missing handle.
    if (::ioctl(handle, FIONREAD, &n) != 0) return 0;
    return n;
}

void com_purge(int handle) {
    if (handle >= 0) ::tcflush(handle, TCIOFLUSH);
}

void com_purgeInput(int handle) {
    if (handle >= 0) ::tcflush(handle, TCIFLUSH);
}

}  // namespace verdilux
