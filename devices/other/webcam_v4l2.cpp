// Web cameras through Video4Linux: the capture devices /dev/video0.. named
// by their card names; frames are read through libv4l2, which converts the
// camera's own format to 24-bit BGR, and handed on bottom row first.
#include <fcntl.h>
#include <libv4l2.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

#include "base/logger.h"
#include "devices/other/webcam_control.h"

namespace ko {

namespace {

Logger& v4lLog() {
    static Logger l("TWebCamV4l2");
    return l;
}

constexpr int32_t kFail = int32_t(0x80004005);
constexpr int kMaxDevices = 64;

class TV4l2Source : public TWebCamSource {
public:
    TV4l2Source(int fd, int32_t width, int32_t height) : m_fd(fd), m_width(width), m_height(height) {
        m_stop = ::eventfd(0, EFD_CLOEXEC);
    }
    ~TV4l2Source() override {
        stop();
        v4l2_close(m_fd);
        if (m_stop >= 0) ::close(m_stop);
    }

    int32_t run(TBuffer buffer) override {
        stop();
        if (m_stop < 0) return kFail;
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
    void loop(const TBuffer& buffer) {
        const size_t rowBytes = size_t(m_width) * 3;
        std::vector<uint8_t> frame(rowBytes * size_t(m_height)), flipped(frame.size());
        for (;;) {
            pollfd fds[2] = {{m_fd, POLLIN, 0}, {m_stop, POLLIN, 0}};
            const int r = ::poll(fds, 2, 1000);
            if (r < 0 && errno != EINTR) return;
            if (fds[1].revents) return;
            if (r <= 0 || !(fds[0].revents & POLLIN)) continue;
            const ssize_t got = v4l2_read(m_fd, frame.data(), frame.size());
            if (got < 0) {
                if (errno == EAGAIN || errno == EINTR) continue;
                v4lLog().error("read -> %s", std::strerror(errno));
                return;
            }
            if (size_t(got) == frame.size()) {
                for (int32_t y = 0; y < m_height; ++y)
                    std::memcpy(flipped.data() + rowBytes * size_t(m_height - 1 - y), frame.data() + rowBytes * size_t(y),
                                rowBytes);
                buffer(flipped.data(), int32_t(flipped.size()));
            } else {
                buffer(frame.data(), int32_t(got));
            }
        }
    }

    int m_fd;
    int m_stop = -1;
    int32_t m_width, m_height;
    std::thread m_thread;
};

class TV4l2Devices : public TWebCamDevices {
public:
    std::vector<std::string> names() override {
        scan();
        std::vector<std::string> names;
        for (const auto& d : m_devices) names.push_back(d.second);
        return names;
    }

    std::unique_ptr<TWebCamSource> open(int32_t index, int32_t width, int32_t height) override {
        if (index < 0 || index >= int32_t(m_devices.size())) return nullptr;
        const std::string& path = m_devices[size_t(index)].first;
        const int fd = v4l2_open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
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
        if (v4l2_ioctl(fd, VIDIOC_S_FMT, &format) < 0 || format.fmt.pix.pixelformat != V4L2_PIX_FMT_BGR24) {
            v4lLog().error("open(%s) -> no 24-bit format", path.c_str());
            v4l2_close(fd);
            return nullptr;
        }
        return std::make_unique<TV4l2Source>(fd, int32_t(format.fmt.pix.width), int32_t(format.fmt.pix.height));
    }

private:
    void scan() {
        m_devices.clear();
        for (int i = 0; i < kMaxDevices; ++i) {
            const std::string path = "/dev/video" + std::to_string(i);
            const int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
            if (fd < 0) continue;
            v4l2_capability cap{};
            if (::ioctl(fd, VIDIOC_QUERYCAP, &cap) == 0) {
                const uint32_t caps = (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
                if (caps & V4L2_CAP_VIDEO_CAPTURE) {
                    const char* card = reinterpret_cast<const char*>(cap.card);
                    m_devices.emplace_back(path, std::string(card, strnlen(card, sizeof cap.card)));
                }
            }
            ::close(fd);
        }
    }

    std::vector<std::pair<std::string, std::string>> m_devices;  // path, name
};

}  // namespace

std::shared_ptr<TWebCamDevices> v4l2WebCams() { return std::make_shared<TV4l2Devices>(); }

}  // namespace ko
