// Blocking requests over one KAVR port watcher, and the serial devices on
// them: `TSerialSenderCore` opens the port of a port number (which maps to a
// device path through the "Ports" settings, never a path given by a script)
// and runs one transaction at a time; `TSerialSender` adds the one-byte read;
// `TSerialThermoregulator` is the thermoregulator of the scripts' "thermo:"
// procedures.
//
// Result codes: 0 the expected reply came; 1 no reply (given up or reset);
// 2..8 the device answered 300, 301, 302, 305, 308, 310, 311; 20 and 21 it
// answered 200, 201; 60 the port is not open; 99 any other reply.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/object.h"
#include "devices/other/kavr/port_watcher.h"
#include "scheme/thermo.h"

namespace kavr {

class TSerialSenderCore : public virtual ko::TBase {
public:
    explicit TSerialSenderCore(int32_t port);
    TSerialSenderCore(int32_t port, int32_t baudRate);
    // Stops the watcher's thread and waits for it.
    ~TSerialSenderCore() override;

    int32_t transaction(uint16_t command, const uint8_t* payload, int32_t length, int32_t replyLength,
                        uint16_t replyCommand);
    int32_t send(uint16_t command, const uint8_t* payload, int32_t length);
    int32_t readLong(uint16_t command, uint8_t* destination);

    // The device path of a port number ("Ports" settings, else /dev/ttyS<n-1>).
    static std::string portPath(int32_t port);
    TKAVRPortWatcher& watcher() { return *m_watcher; }

protected:
    std::unique_ptr<TKAVRPortWatcher> m_watcher;
    std::vector<uint8_t> m_reply;    // the payload of the last reply
    std::vector<uint8_t> m_request;  // the payload a device operation sends
};

class TSerialSender : public TSerialSenderCore {
public:
    explicit TSerialSender(int32_t port);
    TSerialSender(int32_t port, int32_t baudRate);
    int32_t readByte(uint16_t command, uint8_t* destination);
};

class TSerialInfo : public virtual TSerialSender {
public:
    TSerialInfo(int32_t port, int32_t baudRate);
};

class TSerialThermoregulator : public TSerialInfo, public scm::IThermoregulator {
public:
    // Always 9600 baud.
    explicit TSerialThermoregulator(int32_t port);

    int getRegState(uint8_t& state) override;
    int setRegState(uint8_t state) override;
    int getTargetTemp(float& temp) override;
    int getCurrentTemp(float& temp) override;
    int setTargetTempEx(uint16_t first, uint16_t second) override;
    int setTargetTemp(uint16_t temp) override;
    int getStatus(uint8_t& status) override;
};

// Makes the scripts' "thermo:create" build a `TSerialThermoregulator`.
void installThermoregulator();

}  // namespace kavr
