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

#include <cstddef>
#include <cstdint>
#include <functional>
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

// Reads one transfer from a length-framed pipe stream (usb_wire.h): the
// 4-byte length, then the frame's bytes. At most `count` bytes are stored in
// the buffer; the rest of the frame is read and dropped, and the byte count
// then shows one byte beyond the buffer. The reader says where the next bytes
// go and how many it takes at most (`want`), so a socket read never reaches
// into the next frame, and is told how many came (`took`).
class TUsbFrameReader {
public:
    // Starts a transfer into buffer[0..count); count from 0 to MAX_TRANSFER.
    void start(uint8_t* buffer, int count);
    // Where the next bytes go and how many at most; 0 once the frame ended.
    size_t want(uint8_t*& into);
    // Accounts n (1..want) bytes put where `want` said; false when the
    // frame's length is beyond the largest transfer (the stream is broken).
    bool took(size_t n);
    bool done() const { return m_headerDone == 4 && m_frameRead == m_frameLength; }
    // Something of the frame came: cutting the transfer off now leaves the
    // stream out of step.
    bool begun() const { return m_headerDone > 0; }
    // Bytes stored, or count + 1 when the frame was longer than the buffer.
    int moved() const { return m_moved; }

private:
    uint8_t* m_buffer = nullptr;
    int m_count = 0;
    int m_moved = 0;
    uint8_t m_header[4] = {};
    int m_headerDone = 0;
    uint32_t m_frameLength = 0;
    uint32_t m_frameRead = 0;
    uint8_t m_drop[4096];
};

// Entry for fuzzing and tests: reads transfers of `count` bytes one after
// another from a whole byte stream, handed over `chunk` bytes at a time (0:
// all at once), as the socket pipe reads them. Each ended transfer goes to
// `receive` with its buffer and byte count. Returns the number of whole
// frames; throws Exception for a count out of range or a frame length beyond
// the largest transfer.
int readUsbFrames(const uint8_t* bytes, size_t size, int count, size_t chunk,
                  const std::function<void(const uint8_t* buffer, int moved)>& receive);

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
