// One own USB controller: its three bulk pipes (commands and data blocks,
// replies, frame data) as two transfer channels, whole transfers bounded by
// time-outs, the open state and the listeners told when it opens and closes.
// The command set on top of it is `ko::TUsbCamera` (usb_camera.h).
//
// Lock order, always: the device object's own lock (held by a command around
// its transfers), then the command and reply channel, then the frame channel.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/logger.h"
#include "base/serial.h"
#include "config/method.h"
#include "devices/own/usb_pipe.h"

namespace ko {

// Listener of device arrivals and removals, and of a device's open and close:
// (sender, 1 arrival or opened / 2 removal or closed, interface path).
using TConnectChange = TMethod<TBase*, int32_t, const std::string&>;

// One transfer channel over a read pipe and a write pipe it does not own.
class TUsbIO : public TASyncIo {
public:
    TUsbIO() = default;
    ~TUsbIO() override = default;

    // 1 the transfer ended, 4 the extra handle was signalled, 0 time-out,
    // 2 anything else.
    int wait(int timeout, THandle extra = -1) override;
    void read(void* buffer, int count) override;
    void write(const void* bytes, int count) override;
    void cancelIo() override;
    // Bytes moved by the last transfer; -1 when none was started since the
    // pipes were given.
    int size() override;

    void setHandles(TUsbPipe* readPipe, TUsbPipe* writePipe);

private:
    TUsbPipe* m_read = nullptr;
    TUsbPipe* m_write = nullptr;
    TUsbPipe* m_current = nullptr;
};

class TUsbDevice : public TPersist {
public:
    enum TState { OPEN = 0 };

    TUsbDevice() = default;
    ~TUsbDevice() override;
    TUsbDevice(const TUsbDevice&) = delete;
    TUsbDevice& operator=(const TUsbDevice&) = delete;

    bool open(const std::string& path);
    void close();
    // Closes the pipes after a transfer error; listeners are not told and the
    // path is kept, so the next open of the same path opens them again.
    void abort();
    bool isOpen() const;

    // Whole transfers: each returns count or raises (and aborts the device).
    int32_t read(void* buffer, int32_t count);
    int32_t write(const void* bytes, int32_t count);
    // The buffer must hold count + 1 bytes.
    int32_t readFB(void* buffer, int32_t count);

    // The path of the last open (kept by abort, emptied by close).
    std::string path() const;

    // Time-outs in ms: reply pipe, command pipe (plus 0.1 ms per byte), frame pipe.
    int32_t readTimeout = 10000;
    int32_t writeTimeout = 10000;
    int32_t frameReadTimeout = 10000;

    std::vector<TConnectChange> connectListeners;

protected:
    Logger m_log{"TUsbDevice"};

private:
    enum TKind { READ, WRITE, READ_FB };
    int32_t transfer(TKind kind, void* buffer, int32_t count);
    void closePipes();
    void giveHandles();
    void tell(int32_t event, const std::string& path, const char* failText);

    TUsbIO m_command;  // reads the reply pipe, writes the command pipe
    TUsbIO m_frame;    // reads the frame pipe
    std::unique_ptr<TUsbPipe> m_replyPipe, m_commandPipe, m_framePipe;
    std::set<TState> m_state;
    // the open state as the other threads read it (the set is changed by
    // whichever thread opens, closes or aborts)
    std::atomic<bool> m_open{false};
    std::string m_path;
};

}  // namespace ko
