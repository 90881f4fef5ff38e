/*
 * Gives a raw serial port blocking reads and writes with time limits, built from a non-blocking
 * descriptor and poll. The constructor opens, claims and configures the line; `write` and `read`
 * then loop until the bytes are through, a limit passes or the line fails. `m_open` records
 * whether the line is still usable, and clearing it leaves the descriptor in place until `close`.
 * `read` waits in `readSome`, under the limits `setTimeouts` stored.
 */
#include "devices/other/kavr/kavr_serial.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "base/serial.h"

namespace kavr {

namespace {

// The most a write may wait for the line to take its bytes.
constexpr int WRITE_LIMIT_MS = 2000;

}  // namespace

TSerial::TSerial(const std::string& path, int32_t baudRate) {
    m_handle = path.empty() ? -1 : ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (m_handle < 0) return;
    ko::claimPort(m_handle);  // not shared
    // no line discipline: the bytes as they come
    termios t{};
    if (::tcgetattr(m_handle, &t) == 0) {
        ::cfmakeraw(&t);
        t.c_cflag |= CLOCAL | CREAD;
        ::tcsetattr(m_handle, TCSANOW, &t);
    }
    m_open = setBaudRate(baudRate) && setTimeouts(5, 5);
}

TSerial::~TSerial() { close(); }

bool TSerial::setBaudRate(int32_t baudRate) {
    if (m_handle < 0) return false;
    termios t{};
    if (::tcgetattr(m_handle, &t) != 0) return false;
    m_baudRate = baudRate;
    const speed_t speed = ko::baudConstant(baudRate);
    if (speed == B0) return false;
    ::cfsetispeed(&t, speed);
    ::cfsetospeed(&t, speed);
    // CSIZE is a field of several bits, so it is cleared before CS8 is put in.
    t.c_cflag = (t.c_cflag & ~(CSIZE | PARENB | CSTOPB)) | CS8;
    return ::tcsetattr(m_handle, TCSANOW, &t) == 0;
}

bool TSerial::setTimeouts(int32_t interval, int32_t multiplier) {
    if (m_handle < 0) return false;
    // The cast turns -1 into 0xFFFFFFFF, the interval that asks for reads at once when the
    // multiplier is 0.
    m_interval = uint32_t(interval);
    m_multiplier = multiplier;
    return true;
}

bool TSerial::write(const void* buffer, int32_t count) {
    const uint8_t* p = static_cast<const uint8_t*>(buffer);
    int32_t done = 0;
    // One limit for the whole buffer; it is not renewed as bytes go out.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(WRITE_LIMIT_MS);
    while (m_handle >= 0 && done < count) {
        const ssize_t n = ::write(m_handle, p + done, size_t(count - done));
        if (n > 0) {
            done += int32_t(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN) break;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd f{m_handle, POLLOUT, 0};
        if (::poll(&f, 1, int(left.count())) < 0 && errno != EINTR) break;
    }
    // After a short write the peer may hold part of a message, so the port no longer counts as
    // open.
    if (done != count) m_open = false;
    return done == count;
}

// What arrives within the time-outs: at once (interval 0xFFFFFFFF,
// multiplier 0), else until `count` bytes came, the total of `multiplier`
// per byte passed or the line stayed quiet longer than the interval.
int32_t TSerial::readSome(uint8_t* buffer, int32_t count, bool& failed) {
    failed = false;
    if (m_handle < 0) {
        failed = true;
        return 0;
    }
    const bool atOnce = m_interval == 0xFFFFFFFFu && m_multiplier == 0;
    const auto start = std::chrono::steady_clock::now();
    // Asking for 10 bytes with a multiplier of 5 allows 50 ms in all. With multiplier 0 this total
    // is not used and the interval alone limits each wait.
    const auto total = std::chrono::milliseconds(int64_t(m_multiplier) * count);
    int32_t done = 0;
    while (done < count) {
        const ssize_t n = ::read(m_handle, buffer + done, size_t(count - done));
        if (n > 0) {
            done += int32_t(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        // cfmakeraw leaves VMIN at 1, so a non-blocking read of a quiet line fails with EAGAIN.
        // That is why 0 can be taken as a lost line here; with VMIN 0 every pause would look like
        // one.
        if (n == 0 || (n < 0 && errno != EAGAIN)) {
            failed = true;  // the line is gone
            return done;
        }
        if (atOnce) return done;
        const auto now = std::chrono::steady_clock::now();
        int64_t wait = int64_t(m_interval);
        if (m_multiplier > 0) {
            const int64_t left = std::chrono::duration_cast<std::chrono::milliseconds>(start + total - now).count();
            if (left <= 0) return done;
            wait = std::min(wait, left);
        }
        pollfd f{m_handle, POLLIN, 0};
        // The cap keeps the value within int: 0xFFFFFFFF would become -1, which poll takes as
        // waiting without end.
        const int r = ::poll(&f, 1, int(std::min<int64_t>(wait, 60000)));
        if (r == 0) return done;  // quiet longer than the interval
        if (r < 0 && errno != EINTR) {
            failed = true;
            return done;
        }
    }
    return done;
}

int32_t TSerial::read(void* buffer, int32_t count) {
    if (count < 2) return 0;
    uint8_t* p = static_cast<uint8_t*>(buffer);
    bool failed = false;
    const int32_t first = readSome(p, 2, failed);
    if (first < 2) {
        // A quiet line also ends here, with 0 or 1 byte, and keeps the flag; only a failure clears
        // it.
        m_open = !failed && m_open;
        return first;
    }
    const int32_t more = readSome(p + 2, count - 2, failed);
    if (failed && more == 0) {
        m_open = false;
        return 0;
    }
    return more + 2;
}

void TSerial::flush() {
    // Waits until the output has been sent; nothing is discarded.
    if (m_handle >= 0) ::tcdrain(m_handle);
}

void TSerial::close() {
    // Lets the destructor call this again after an explicit close.
    if (m_handle < 0) return;
    ::tcflush(m_handle, TCIOFLUSH);
    ko::closePort(m_handle);
    m_handle = -1;
    m_open = false;
}

}  // namespace kavr
