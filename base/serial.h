// Serial ports on termios. `ko::TSerial` opens a port, configures it from a
// mode string ("baud=9600 parity=N data=8 stop=1"), and runs a reader thread
// that watches the port and hands each communication event to the main
// thread, where the owner's event calls run. Reading and writing go through
// `ko::TSerialIO`, the port's asynchronous I/O interface (`ko::TASyncIo`),
// which the USB device code implements as well.
//
// Port names: "COMn" (or "\\.\COMn") maps through the settings (section
// "Ports", key n) to a device path, by default /dev/ttyS<n-1>; any other name
// is taken as a device path.
#pragma once

#include <termios.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "base/sync.h"
#include "base/thread.h"

namespace ko {

class TASyncIo : public ISynchronize {
public:
    ~TASyncIo() override = default;
    virtual void read(void* buffer, int count) = 0;
    virtual void write(const void* bytes, int count) = 0;
    virtual void cancelIo() = 0;
    // Bytes moved by the current (or last) transfer.
    virtual int size() = 0;
};

// One transfer at a time; the lock guards the transfer record, so a read and
// a write started from two threads cannot corrupt each other (the second one
// waits until the first has ended).
class TSerialIO : public TASyncIo {
public:
    TSerialIO();
    ~TSerialIO() override;

    void read(void* buffer, int count) override;
    void write(const void* bytes, int count) override;
    // Runs the transfer to its end: 1 ended, 4 extra handle, 0 timeout,
    // 2 failure.
    int wait(int timeout, THandle extra = -1) override;
    int size() override;
    void cancelIo() override;
    void setHandle(int handle) { m_handle = handle; }
    int handle() const { return m_handle; }

    // Time-outs of a transfer (ms): longest gap between received bytes, and
    // the most a read or a write may take in all.
    int readInterval = 500;
    int readTotal = 1000;
    int writeTotal = 1000;

private:
    void begin(bool reading, void* buffer, int count, const char* where);
    void finish();

    int m_handle = -1;
    TEvent m_event;
    std::mutex m_lock;
    std::condition_variable m_idle;
    bool m_active = false;  // a transfer has started and not yet ended
    bool m_reading = false;
    uint8_t* m_buffer = nullptr;
    int m_count = 0;
    int m_done = 0;
};

// The termios speed of a baud rate; 0 (B0) for a rate the system has none for.
speed_t baudConstant(long baud);

// A port is the program's alone while it has it open: `claimPort` sets the
// terminal's exclusive flag (TIOCEXCL; a device that cannot take it is still
// used), after which any other open fails with EBUSY unless the opener has
// CAP_SYS_ADMIN. The flag is the terminal's, not the descriptor's: it stays
// past the close while anything else keeps the terminal (the other end of a
// pseudo-terminal, a peer holding the device), so `closePort` clears it
// (TIOCNXCL) before the close, and whoever may open the port can open it
// again once the program has let it go. 0, or -1 with the errno of close.
void claimPort(int fd);
int closePort(int fd);

class TSerial : public virtual TBase {
public:
    // Communication-event bits.
    enum : unsigned {
        EV_RXCHAR = 0x0001,
        EV_RXFLAG = 0x0002,
        EV_TXEMPTY = 0x0004,
        EV_CTS = 0x0008,
        EV_DSR = 0x0010,
        EV_RLSD = 0x0020,
        EV_BREAK = 0x0040,
        EV_ERR = 0x0080,
        EV_RING = 0x0100
    };

    TSerial();
    ~TSerial() override;

    bool open(const char* port, const char* mode);
    void close();
    int read(void* buffer, int count);
    int write(const void* bytes, int count);
    int getInQueue();
    void purge();

    bool isOpen() const { return m_handle >= 0; }
    const std::string& portName() const { return m_portName; }
    const std::string& mode() const { return m_mode; }
    TSerialIO& io() { return m_io; }

    // Device path of a port name ("COM3" -> settings or /dev/ttyS2).
    static std::string devicePath(const std::string& port);
    // Settings lookup for "COMn" (section "Ports", key n); set by the
    // configuration module. Returns empty when there is no setting.
    static void setPortLookup(std::function<std::string(int)> lookup);

    TSyncCallback OnBreak, OnCTS, OnDSR, OnRing, OnRLSD, OnLineError, OnCharReceived, OnEventChar, OnTxEmpty;
    unsigned EventMask = 0;

private:
    void readerLoop();
    void dispatch(TBase* sender);
    bool applyMode(const std::string& mode);

    TSerialIO m_io;
    int m_handle = -1;
    TThread* m_thread = nullptr;
    TEvent m_close;
    TEvent m_commEvent;
    unsigned m_reported = 0;
    std::string m_portName;
    std::string m_mode;
    Logger m_log{"TSerial"};
};

}  // namespace ko
