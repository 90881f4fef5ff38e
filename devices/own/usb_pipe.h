// The bulk pipes of the own USB controller. A backend opens one pipe of a
// controller's interface path; the pipe moves one whole transfer at a time:
// a transfer is started, then run to its end (or a time-out) by `wait`,
// cancelled, and its byte count read. The driver (`ko::TUsbIO`,
// `ko::TUsbDevice`) only sees this interface.
//
// The backend built here reaches the controller simulator over length-framed
// Unix stream sockets (devices/own/usb_wire.h). A backend for a real
// bulk-transfer driver plugs in through `ko::setUsbBackend`.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/sync.h"

namespace ko {

class TUsbPipe {
public:
    virtual ~TUsbPipe() = default;
    // Start a transfer; false (with an errno value in `error`) when the pipe
    // refuses it. A read takes at most `count` bytes of the next transfer.
    virtual bool startRead(void* buffer, int count, int& error) = 0;
    virtual bool startWrite(const void* bytes, int count, int& error) = 0;
    // Runs the started transfer to its end: WAIT_SIGNALED when it ended,
    // WAIT_ABANDONED when `extra` was signalled, WAIT_TIMEOUT after the
    // time-out (ms, -1 none), WAIT_FAILED when the pipe broke.
    virtual int wait(int timeout, THandle extra) = 0;
    // Gives up the transfer in progress; false with `error` when it cannot.
    virtual bool cancel(int& error) = 0;
    // Bytes moved by the started transfer so far.
    virtual int transferred() const = 0;
};

class TUsbBackend {
public:
    virtual ~TUsbBackend() = default;
    // Opens pipe 0, 1 or 2 of the interface path; null when it cannot.
    virtual std::unique_ptr<TUsbPipe> openPipe(const std::string& interfacePath, int pipe, bool forWriting) = 0;
};

// The backend in use (the socket backend unless one was set); the setter
// takes ownership, null restores the socket backend.
TUsbBackend& usbBackend();
void setUsbBackend(TUsbBackend* backend);

// Where simulated controllers publish their interface folders:
// <private temporary folder>/usb, mode 0700.
std::string usbSimFolder();

}  // namespace ko
