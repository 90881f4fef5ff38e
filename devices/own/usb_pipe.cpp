#include "devices/own/usb_pipe.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>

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

    int wait(int timeout, THandle extra) override {
        if (!m_active) return WAIT_SIGNALED;
        auto deadline = Clock::now() + std::chrono::milliseconds(timeout < 0 ? 0 : timeout);
        while (m_active) {
            if (m_broken) return WAIT_FAILED;
            int left = -1;
            if (timeout >= 0) {
                auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
                left = ms < 0 ? 0 : int(ms);
            }
            pollfd fds[2] = {{m_fd, short(m_reading ? POLLIN : POLLOUT), 0}, {extra, POLLIN, 0}};
            int r = ::poll(fds, extra >= 0 ? 2 : 1, left);
            if (r < 0) {
                if (errno == EINTR) continue;
                return WAIT_FAILED;
            }
            if (r == 0) return WAIT_TIMEOUT;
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
        if (m_active && (m_headerDone > 0 || m_moved > 0)) m_broken = true;
        m_active = false;
        return true;
    }

    int transferred() const override { return m_moved; }

private:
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
        m_frameLength = 0;
        m_frameRead = 0;
        m_active = true;
        if (!reading) usbwire::putLength(m_header, uint32_t(count));
        return true;
    }

    // Reads what is there of the incoming frame; false when the pipe broke.
    bool pump() {
        for (;;) {
            if (m_headerDone < 4) {
                ssize_t n = ::recv(m_fd, m_header + m_headerDone, size_t(4 - m_headerDone), MSG_DONTWAIT);
                if (n == 0) return false;
                if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
                m_headerDone += int(n);
                if (m_headerDone < 4) continue;
                m_frameLength = usbwire::getLength(m_header);
                if (m_frameLength > usbwire::MAX_TRANSFER) return false;
            }
            if (m_frameRead == m_frameLength) {
                m_active = false;
                return true;
            }
            uint32_t left = m_frameLength - m_frameRead;
            ssize_t n;
            if (m_frameRead < uint32_t(m_count)) {
                uint32_t want = std::min<uint32_t>(left, uint32_t(m_count) - m_frameRead);
                n = ::recv(m_fd, m_buffer + m_frameRead, want, MSG_DONTWAIT);
                if (n > 0) m_moved += int(n);
            } else {
                uint8_t drop[4096];
                n = ::recv(m_fd, drop, std::min<uint32_t>(left, sizeof drop), MSG_DONTWAIT);
                // the byte count shows what the controller sent, up to one
                // byte beyond the buffer
                if (n > 0 && m_moved == m_count) m_moved = m_count + 1;
            }
            if (n == 0) return false;
            if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
            m_frameRead += uint32_t(n);
        }
    }

    // Writes what the socket takes of the outgoing frame.
    bool push() {
        for (;;) {
            if (m_headerDone < 4) {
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
    uint8_t m_header[4] = {};
    int m_headerDone = 0;
    uint32_t m_frameLength = 0;
    uint32_t m_frameRead = 0;
};

class TSocketBackend : public TUsbBackend {
public:
    std::unique_ptr<TUsbPipe> openPipe(const std::string& interfacePath, int pipe, bool) override {
        std::string path = usbwire::pipePath(interfacePath, pipe);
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

std::mutex g_backendLock;
std::unique_ptr<TUsbBackend> g_backend;

}  // namespace

TUsbBackend& usbBackend() {
    std::lock_guard<std::mutex> hold(g_backendLock);
    if (!g_backend) g_backend = std::make_unique<TSocketBackend>();
    return *g_backend;
}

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
