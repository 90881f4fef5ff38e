// The device calls of the Video4Linux web cameras (webcam_v4l2.cpp): by
// default libv4l2's, which convert the camera's own format to 24-bit BGR
// and, for a driver that only streams, start the stream at the first read.
// A test hands its own calls to play such a driver.
#pragma once

#include <linux/videodev2.h>
#include <poll.h>
#include <sys/types.h>

#include <memory>
#include <string>

#include "devices/other/webcam_control.h"

namespace ko {

class TV4l2Calls {
public:
    virtual ~TV4l2Calls() = default;
    // The capabilities of a device path (0), or -1 when it does not open or
    // answer; the path is closed again.
    virtual int query(const std::string& path, v4l2_capability& caps);
    // A device for frames: open, its ioctls, reads and close.
    virtual int open(const std::string& path, int flags);
    virtual int ioctl(int fd, unsigned long request, void* argument);
    virtual ssize_t read(int fd, void* buffer, size_t size);
    virtual int close(int fd);
    // poll(2) over the device and other descriptors.
    virtual int poll(pollfd* fds, nfds_t count, int timeout);
};

// The capture devices /dev/video0.. through these calls.
std::shared_ptr<TWebCamDevices> v4l2WebCams(std::shared_ptr<TV4l2Calls> calls);

}  // namespace ko
