/*
 * Moves bulk transfers over connected Unix stream sockets, each as a 4-byte length followed by its
 * bytes. Starting a transfer only records the buffer and count; waiting then polls the socket and
 * moves bytes until the frame is complete. Incoming bytes are placed by a frame reader, which the
 * in-memory stream function uses too, so both follow the same framing rules. A frame cut off
 * midway or a failed send or receive leaves the pipe refusing further transfers. One process-wide
 * backend, created on first use, opens the pipes.
 */
#include "devices/own/usb_pipe.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>
#include <mutex>

#include "base/exception.h"
#include "base/platform.h"
#include "devices/own/usb_wire.h"

namespace ko {

namespace {

using Clock = std::chrono::steady_clock;

// One pipe as a connected Unix stream socket. A transfer is one frame; a read
// stores at most the asked count and drops the rest of the frame, so a
// controller that sends more shows as a byte count above the one asked.
class TSocketPipe : public TUsbPipe {
public:
    explicit TSocketPipe(int fd) : m_fd(fd) {}
    ~TSocketPipe() override { ::close(m_fd); }

    bool startRead(void* buffer, int count, int& error) override { return start(true, buffer, count, error); }
    bool startWrite(const void* bytes, int count, int& error) override {
        return start(false, const_cast<void*>(bytes), count, error);
    }

    // The deadline is fixed once before the loop, so partial progress and interrupted polls do not
    // extend the time-out. With no transfer active it returns WAIT_SIGNALED at once.
    int wait(int timeout, THandle extra) override {
        if (!m_active) return WAIT_SIGNALED;
        auto deadline = Clock::now() + std::chrono::milliseconds(timeout < 0 ? 0 : timeout);
        while (m_active) {
            if (m_broken) return WAIT_FAILED;
            int left = -1;
            if (timeout >= 0) {
                auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
                // A passed deadline becomes 0, which still polls once without blocking; a negative
                // value would make poll wait without limit.
                left = ms < 0 ? 0 : int(ms);
            }
            pollfd fds[2] = {{m_fd, short(m_reading ? POLLIN : POLLOUT), 0}, {extra, POLLIN, 0}};
            int r = ::poll(fds, extra >= 0 ? 2 : 1, left);
            if (r < 0) {
                if (errno == EINTR) continue;
                return WAIT_FAILED;
            }
            if (r == 0) return WAIT_TIMEOUT;
            // The extra handle wins over pipe data ready at the same moment. The transfer stays
            // active, so the caller can wait again or cancel.
            if (extra >= 0 && (fds[1].revents & POLLIN)) return WAIT_ABANDONED;
            if (fds[0].revents & (POLLIN | POLLOUT | POLLHUP | POLLERR)) {
                if (!(m_reading ? pump() : push())) {
                    m_broken = true;
                    return WAIT_FAILED;
                }
            }
        }
        return WAIT_SIGNALED;
    }

    bool cancel(int&) override {
        // a frame cut off in the middle leaves the stream out of step
        if (m_active && (m_reading ? m_frame.begun() : m_headerDone > 0)) m_broken = true;
        m_active = false;
        return true;
    }

    int transferred() const override { return m_moved; }

private:
    // Does no I/O and keeps only the buffer's address, so the buffer must stay valid until wait
    // ends the transfer or cancel gives it up. A negative count is refused before the cast could
    // turn it into a large unsigned one.
    bool start(bool reading, void* buffer, int count, int& error) {
        if (m_broken) {
            error = EPIPE;
            return false;
        }
        if (count < 0 || uint32_t(count) > usbwire::MAX_TRANSFER) {
            error = EINVAL;
            return false;
        }
        m_reading = reading;
        m_buffer = static_cast<uint8_t*>(buffer);
        m_count = count;
        m_moved = 0;
        m_headerDone = 0;
        m_active = true;
        if (reading)
            m_frame.start(m_buffer, count);
        else
            usbwire::putLength(m_header, uint32_t(count));
        return true;
    }

    // Reads what is there of the incoming frame; false when the pipe broke.
    bool pump() {
        for (;;) {
            // Checked before asking for more: a frame of length 0 is complete right after its
            // header, and a recv of 0 bytes would look like a closed peer.
            if (m_frame.done()) {
                m_moved = m_frame.moved();
                m_active = false;
                return true;
            }
            uint8_t* into = nullptr;
            const size_t want = m_frame.want(into);
            const ssize_t n = ::recv(m_fd, into, want, MSG_DONTWAIT);
            if (n == 0) return false;
            // An empty socket is no failure: true sends wait back to poll with the transfer still
            // active.
            if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
            if (!m_frame.took(size_t(n))) return false;
            m_moved = m_frame.moved();
        }
    }

    // Writes what the socket takes of the outgoing frame.
    bool push() {
        for (;;) {
            if (m_headerDone < 4) {
                // MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of a SIGPIPE, which
                // by default ends the process.
                ssize_t n = ::send(m_fd, m_header + m_headerDone, size_t(4 - m_headerDone), MSG_DONTWAIT | MSG_NOSIGNAL);
                if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
                m_headerDone += int(n);
                continue;
            }
            if (m_moved == m_count) {
                m_active = false;
                return true;
            }
            ssize_t n = ::send(m_fd, m_buffer + m_moved, size_t(m_count - m_moved), MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
            m_moved += int(n);
        }
    }

    int m_fd;
    bool m_reading = false;
    bool m_active = false;
    bool m_broken = false;
    uint8_t* m_buffer = nullptr;
    int m_count = 0;
    int m_moved = 0;
    uint8_t m_header[4] = {};  // of the frame written
    int m_headerDone = 0;
    TUsbFrameReader m_frame;  // of the frame read
};

class TSocketBackend : public TUsbBackend {
public:
    std::unique_ptr<TUsbPipe> openPipe(const std::string& interfacePath, int pipe, bool) override {
        std::string path = usbwire::pipePath(interfacePath, pipe);
        // 107 characters and the terminator fill the 108 bytes of sun_path, so this check keeps
        // the memcpy below inside it.
        if (path.size() > usbwire::MAX_SOCKET_PATH) return nullptr;
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return nullptr;
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            ::close(fd);
            return nullptr;
        }
        return std::make_unique<TSocketPipe>(fd);
    }
};

}  // namespace

void TUsbFrameReader::start(uint8_t* buffer, int count) {
    m_buffer = buffer;
    m_count = count;
    m_moved = 0;
    m_headerDone = 0;
    m_frameLength = 0;
    m_frameRead = 0;
}

// Header first, then the buffer, then the drop area. With count 10 and a frame of 15 bytes it asks
// for 4 header bytes, 10 into the buffer and 5 to drop, and moved() ends at 11.
size_t TUsbFrameReader::want(uint8_t*& into) {
    if (m_headerDone < 4) {
        into = m_header + m_headerDone;
        return size_t(4 - m_headerDone);
    }
    const uint32_t left = m_frameLength - m_frameRead;
    if (m_frameRead < uint32_t(m_count)) {
        into = m_buffer + m_frameRead;
        return std::min<uint32_t>(left, uint32_t(m_count) - m_frameRead);
    }
    into = m_drop;
    return std::min<uint32_t>(left, sizeof m_drop);
}

bool TUsbFrameReader::took(size_t n) {
    if (m_headerDone < 4) {
        m_headerDone += int(n);
        if (m_headerDone < 4) return true;
        m_frameLength = usbwire::getLength(m_header);
        return m_frameLength <= usbwire::MAX_TRANSFER;
    }
    // m_frameRead is still the value want saw, so this takes the same branch and must run before
    // the addition below. The first dropped piece lifts m_moved to count + 1; later ones no longer
    // match and leave it there.
    if (m_frameRead < uint32_t(m_count))
        m_moved += int(n);
    else if (m_moved == m_count)
        m_moved = m_count + 1;  // what the controller sent, up to one byte beyond the buffer
    m_frameRead += uint32_t(n);
    return true;
}

int readUsbFrames(const uint8_t* bytes, size_t size, int count, size_t chunk,
                  const std::function<void(const uint8_t* buffer, int moved)>& receive) {
    if (count < 0 || uint32_t(count) > usbwire::MAX_TRANSFER)
        throw Exception("Invalid USB transfer size " + std::to_string(count));
    // a frame cannot store more than the stream holds
    std::vector<uint8_t> buffer(std::min(size_t(count), size));
    auto reader = std::make_unique<TUsbFrameReader>();
    int frames = 0;
    size_t at = 0;
    reader->start(buffer.data(), count);
    while (at < size) {
        uint8_t* into = nullptr;
        // The limit to the remaining input also protects the buffer, which may be smaller than
        // count: a header can announce more bytes than the stream holds. Such an unfinished last
        // frame is neither delivered nor counted.
        size_t n = std::min(reader->want(into), size - at);
        if (chunk > 0) n = std::min(n, chunk);
        std::memcpy(into, bytes + at, n);
        at += n;
        if (!reader->took(n)) throw Exception("USB frame longer than the largest transfer");
        if (reader->done()) {
            // The next frame overwrites the same buffer, so the receiver must use the bytes before
            // it returns.
            receive(buffer.data(), reader->moved());
            ++frames;
            reader->start(buffer.data(), count);
        }
    }
    return frames;
}

namespace {

std::mutex g_backendLock;
std::unique_ptr<TUsbBackend> g_backend;

}  // namespace

TUsbBackend& usbBackend() {
    std::lock_guard<std::mutex> hold(g_backendLock);
    if (!g_backend) g_backend = std::make_unique<TSocketBackend>();
    return *g_backend;
}

// Destroys the previous backend, so references from earlier usbBackend calls must no longer be in
// use. After null, the next usbBackend call creates the socket backend.
void setUsbBackend(TUsbBackend* backend) {
    std::lock_guard<std::mutex> hold(g_backendLock);
    g_backend.reset(backend);
}

std::string usbSimFolder() {
    std::string folder = joinPath(privateTempDir(), usbwire::SIM_FOLDER);
    makeDirs(folder, 0700);
    return folder;
}

}  // namespace ko
