// The outside equipment a device adaptor owns when the mode's description
// names it: thermal camera, laser sorter, PLC client, RFID reader. None of
// their vendor interfaces exists on this platform, so each part answers as
// its device does when it is not there, with the same log lines.
#pragma once

#include <string>

#include "base/logger.h"
#include "base/object.h"

namespace ko {

class TQuantoCam : public virtual TBase {
public:
    ~TQuantoCam() override = default;
    // Opens the thermal camera of that type; false, with the failing step
    // logged, when it cannot be reached.
    bool GetComm(const std::string& type);
    void close();
    bool isOpen() const { return m_open; }

private:
    bool m_open = false;
};

class TLaserSort : public virtual TBase {
public:
    ~TLaserSort() override = default;
    bool start();
    void stop();
    bool isEnabled() const { return m_enabled; }

private:
    bool m_enabled = false;
};

}  // namespace ko

namespace plc {

class TPlcDevice : public virtual ko::TBase {
public:
    ~TPlcDevice() override = default;
    // Logs "open(%s) .. True" or "... False".
    bool open(const std::string& address);
    void terminate();
    bool isConnected() const { return m_connected; }
    bool isTerminated() const { return m_terminated; }
    int32_t type = 0;

private:
    bool m_connected = false;
    bool m_terminated = false;
};

}  // namespace plc

namespace rfid {

class TCobaltHF : public virtual ko::TBase {
public:
    ~TCobaltHF() override = default;
    // Logs "init(%s)", then the failing step; false when the reader cannot
    // be initialised.
    bool init(const std::string& port);
    bool isOpen() const { return m_open; }

private:
    bool m_open = false;
};

}  // namespace rfid
