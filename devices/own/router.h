// The router input: a serial port on which another device sends short byte
// commands for the lights, the filter, the microscope stand and the stage.
// `verdilux::TOvuRouter` owns the port and the job that reads it;
// `verdilux::TRouterReader` is that job's command reader, which turns the
// commands into values of the camera's named variables and calls of the
// microscope drivers. The reader never answers on the port.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "base/logger.h"
#include "base/named.h"
#include "base/serial.h"
#include "base/sync.h"

namespace verdilux {

class TAxio;
class TZeiss;

class TOvuRouter {
public:
    // The reader gets the router and a test of whether it must stop.
    using TReader = std::function<void(TOvuRouter& router, const std::function<bool()>& stopped)>;

    TOvuRouter() = default;
    ~TOvuRouter() { close(); }
    TOvuRouter(const TOvuRouter&) = delete;
    TOvuRouter& operator=(const TOvuRouter&) = delete;

    // Opens the port named by "cfg.ovu-router.port" at 9,600 baud and runs
    // the reader on a thread of its own; false when the port does not open.
    bool open(const TReader& reader);
    bool open(const std::string& port, const TReader& reader);
    // One byte; false when the port is closed or none came within its
    // time-out (readTimeout ms). A read that fails before its time-out (the
    // line hung up, the adapter unplugged) is logged once, until a byte
    // comes again, and returns only after `retryPause` ms (sooner when the
    // reader is told to stop): the reader tries again at that pace.
    bool readByte(uint8_t& byte);
    // Stops the reader (waiting for it, serving main-thread calls meanwhile)
    // and closes the port.
    void close();
    bool isOpen() const { return m_port.isOpen(); }

    int readTimeout = 200;
    int retryPause = 1000;

private:
    // Waits up to ms for the stop; false when told to stop.
    bool pause(int ms);

    ko::TSerial m_port;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::mutex m_stopLock;
    std::condition_variable m_stopped;
    bool m_failing = false;  // the last read failed (the reader's thread only)
    ko::TEvent m_done;
    ko::Logger m_log{"TOvuRouter"};
};

class TRouterReader {
public:
    using TReadByte = std::function<bool(uint8_t& byte)>;

    // vars: the camera's variable node ("extra.light_0", "filter", "axio.x"
    // ... below it); the drivers may be null.
    TRouterReader(ko::TNamed* vars, TAxio* axio, TZeiss* zeiss) : m_vars(vars), m_axio(axio), m_zeiss(zeiss) {}

    // Reads and carries out commands until stopped.
    void run(const TReadByte& readByte, const std::function<bool()>& stopped);
    // One command, its lead byte read already.
    void dispatch(uint8_t lead, const TReadByte& readByte);
    // The router reader closure for TOvuRouter::open.
    TOvuRouter::TReader reader();
    // Who reads the rest of an 'A' frame instead of this reader (the network
    // camera's Axio adaptor); empty: this reader.
    std::function<void(const TReadByte& readByte)> onA;

private:
    void parseE(const TReadByte& readByte);
    void parseF(const TReadByte& readByte);
    void parseA(const uint8_t b[6]);
    void parseZ(const uint8_t b[6]);
    void setInt(const std::string& name, int value, bool onlyDisabled = false);
    void setBool(const std::string& name, bool value);

    ko::TNamed* m_vars;
    TAxio* m_axio;
    TZeiss* m_zeiss;
    ko::Logger m_log{"TUsbAdaptor"};
};

}  // namespace verdilux
