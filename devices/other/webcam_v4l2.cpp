// Web cameras through Video4Linux: the capture devices /dev/video0.. named
// by their card names; frames are read through libv4l2, which converts the
// camera's own format to 24-bit BGR, and handed on bottom row first.
#include "devices/other/webcam_v4l2.h"

#include <fcntl.h>
#include <libv4l2.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <thread>

#include "base/loaded_library.h"
#include "base/logger.h"

namespace ko {

namespace {

Logger& v4lLog() {
    static Logger l("TWebCamV4l2");
    return l;
}

constexpr int32_t kCallFailed = int32_t(0x80004005);  // E_FAIL
constexpr int kMaxDevices = 64;

class TV4l2Source : public TWebCamSource {
public:
    TV4l2Source(std::shared_ptr<TV4l2Calls> calls, int fd, int32_t width, int32_t height)
        : m_calls(std::move(calls)), m_fd(fd), m_width(width), m_height(height) {
        m_stop = ::eventfd(0, EFD_CLOEXEC);
    }
    ~TV4l2Source() override {
        stop();
        m_calls->close(m_fd);
        if (m_stop >= 0) ::close(m_stop);
    }

    int32_t run(TBuffer buffer) override {
        stop();
        if (m_stop < 0) return kCallFailed;
        m_thread = std::thread([this, buffer = std::move(buffer)] { loop(buffer); });
        return 0;
    }
    int32_t stop() override {
        if (!m_thread.joinable()) return 0;
        const uint64_t one = 1;
        if (::write(m_stop, &one, sizeof one) < 0) v4lLog().error("stop -> %s", std::strerror(errno));
        m_thread.join();
        uint64_t drain = 0;
        if (::read(m_stop, &drain, sizeof drain) < 0) drain = 0;
        return 0;
    }

private:
    // Reads first, then waits: a driver that only streams starts its stream
    // at the first read (libv4l2 queues the buffers and turns the stream
    // on), and before that its poll answers with an error, not a frame.
    void loop(const TBuffer& buffer) {
        const size_t rowBytes = size_t(m_width) * 3;
        std::vector<uint8_t> frame(rowBytes * size_t(m_height)), flipped(frame.size());
        bool pollFailed = false;  // the last wait ended with the device's error
        for (;;) {
            pollfd stopping{m_stop, POLLIN, 0};
            if (::poll(&stopping, 1, 0) > 0) return;
            const ssize_t got = m_calls->read(m_fd, frame.data(), frame.size());
            if (got < 0 && errno == EINTR) continue;
            if (got < 0 && errno != EAGAIN) {
                v4lLog().error("read -> %s", std::strerror(errno));
                return;
            }
            if (got > 0) {
                pollFailed = false;
                deliver(buffer, frame, flipped, size_t(got), rowBytes);
                continue;
            }
            // no frame yet: wait for one, or for the stop
            pollfd fds[2] = {{m_fd, POLLIN, 0}, {m_stop, POLLIN, 0}};
            const int r = m_calls->poll(fds, 2, 1000);
            if (r < 0 && errno != EINTR) {
                v4lLog().error("poll -> %s", std::strerror(errno));
                return;
            }
            if (r > 0 && fds[1].revents) return;
            if (r > 0 && (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) && !(fds[0].revents & POLLIN)) {
                // the read after an error wait tells the reason; an error
                // again without one is a device that gives no frames
                if (pollFailed) {
                    v4lLog().error("poll -> the device reports an error and gives no frame");
                    return;
                }
                pollFailed = true;
            }
        }
    }

    void deliver(const TBuffer& buffer, std::vector<uint8_t>& frame, std::vector<uint8_t>& flipped, size_t got,
                 size_t rowBytes) {
        if (got == frame.size()) {
            for (int32_t y = 0; y < m_height; ++y)
                std::memcpy(flipped.data() + rowBytes * size_t(m_height - 1 - y), frame.data() + rowBytes * size_t(y),
                            rowBytes);
            buffer(flipped.data(), int32_t(flipped.size()));
        } else {
            buffer(frame.data(), int32_t(got));
        }
    }

    std::shared_ptr<TV4l2Calls> m_calls;
    int m_fd;
    int m_stop = -1;
    int32_t m_width, m_height;
    std::thread m_thread;
};

class TV4l2Devices : public TWebCamDevices {
public:
    explicit TV4l2Devices(std::shared_ptr<TV4l2Calls> calls) : m_calls(std::move(calls)) {}

    std::vector<std::string> names() override {
        scan();
        std::vector<std::string> names;
        for (const auto& d : m_devices) names.push_back(d.second);
        return names;
    }

    std::unique_ptr<TWebCamSource> open(int32_t index, int32_t width, int32_t height) override {
        if (index < 0 || index >= int32_t(m_devices.size())) return nullptr;
        const std::string& path = m_devices[size_t(index)].first;
        const int fd = m_calls->open(path, O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            v4lLog().error("open(%s) -> %s", path.c_str(), std::strerror(errno));
            return nullptr;
        }
        v4l2_format format{};
        format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        format.fmt.pix.width = uint32_t(width);
        format.fmt.pix.height = uint32_t(height);
        format.fmt.pix.pixelformat = V4L2_PIX_FMT_BGR24;
        format.fmt.pix.field = V4L2_FIELD_NONE;
        if (m_calls->ioctl(fd, VIDIOC_S_FMT, &format) < 0 || format.fmt.pix.pixelformat != V4L2_PIX_FMT_BGR24) {
            v4lLog().error("open(%s) -> no 24-bit format", path.c_str());
            m_calls->close(fd);
            return nullptr;
        }
        // the driver answers with the size it gives: a frame of it must
        // fit the frame length's 32 bits
        const uint32_t w = format.fmt.pix.width, h = format.fmt.pix.height;
        if (w == 0 || h == 0 || uint64_t(w) * h * 3 > uint64_t(INT32_MAX)) {
            v4lLog().error("open(%s) -> the driver's frame of %u x %u pixels is none it can deliver", path.c_str(), w, h);
            m_calls->close(fd);
            return nullptr;
        }
        return std::make_unique<TV4l2Source>(m_calls, fd, int32_t(w), int32_t(h));
    }

private:
    void scan() {
        m_devices.clear();
        for (int i = 0; i < kMaxDevices; ++i) {
            const std::string path = "/dev/video" + std::to_string(i);
            v4l2_capability cap{};
            if (m_calls->query(path, cap) != 0) continue;
            const uint32_t caps = (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
            if (caps & V4L2_CAP_VIDEO_CAPTURE) {
                const char* card = reinterpret_cast<const char*>(cap.card);
                m_devices.emplace_back(path, std::string(card, strnlen(card, sizeof cap.card)));
            }
        }
    }

    std::shared_ptr<TV4l2Calls> m_calls;
    std::vector<std::pair<std::string, std::string>> m_devices;  // path, name
};

}  // namespace

int TV4l2Calls::query(const std::string& path, v4l2_capability& caps) {
    const int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    const int r = ::ioctl(fd, VIDIOC_QUERYCAP, &caps);
    ::close(fd);
    return r == 0 ? 0 : -1;
}

namespace {

// libv4l2, loaded when a web camera is first opened (see
// base/loaded_library.h): a program that never opens one does not load it.
struct TV4l2Library {
    decltype(&::v4l2_open) open = nullptr;
    decltype(&::v4l2_ioctl) ioctl = nullptr;
    decltype(&::v4l2_read) read = nullptr;
    decltype(&::v4l2_close) close = nullptr;
};

TV4l2Library loadV4l2() {
    static const TLoadedLibrary library("libv4l2.so.0");
    TV4l2Library l;
    library.find("v4l2_open", l.open);
    library.find("v4l2_ioctl", l.ioctl);
    library.find("v4l2_read", l.read);
    library.find("v4l2_close", l.close);
    return l;
}

// Throws Exception when the library cannot be loaded; a later call tries again.
const TV4l2Library& v4l2Library() {
    static const TV4l2Library functions = loadV4l2();
    return functions;
}

}  // namespace

int TV4l2Calls::open(const std::string& path, int flags) {
    try {
        return v4l2Library().open(path.c_str(), flags);
    } catch (const Exception& e) {
        v4lLog().error("%s", e.Message.c_str());
        errno = ELIBACC;
        return -1;
    }
}

// the others follow an open that succeeded: the library is there
int TV4l2Calls::ioctl(int fd, unsigned long request, void* argument) {
    return v4l2Library().ioctl(fd, request, argument);
}

ssize_t TV4l2Calls::read(int fd, void* buffer, size_t size) { return v4l2Library().read(fd, buffer, size); }

int TV4l2Calls::close(int fd) { return v4l2Library().close(fd); }

int TV4l2Calls::poll(pollfd* fds, nfds_t count, int timeout) { return ::poll(fds, count, timeout); }

std::shared_ptr<TWebCamDevices> v4l2WebCams(std::shared_ptr<TV4l2Calls> calls) {
    return std::make_shared<TV4l2Devices>(std::move(calls));
}

std::shared_ptr<TWebCamDevices> v4l2WebCams() { return v4l2WebCams(std::make_shared<TV4l2Calls>()); }

}  // namespace ko
