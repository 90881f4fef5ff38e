// The plain serial port of the KAVR devices: a blocking port of its own (not
// `ko::TSerial`), opened by device path, raw, 8 data bits, no parity, one
// stop bit. Any failed read or write clears its open flag.
#pragma once

#include <cstdint>
#include <string>

#include "base/object.h"

namespace kavr {

class TSerial : public virtual ko::TBase {
public:
    // Opens the device; never raises (a failure leaves the port not open).
    TSerial(const std::string& path, int32_t baudRate);
    ~TSerial() override;

    bool isOpen() const { return m_open; }
    int32_t getBaudRate() const { return m_baudRate; }
    bool setBaudRate(int32_t baudRate);
    // Read time-outs (ms): the longest gap between bytes and the time per
    // byte asked for. An interval of 0xFFFFFFFF with multiplier 0 makes a
    // read return at once with what has arrived.
    bool setTimeouts(int32_t interval, int32_t multiplier);
    // True only when every byte was written.
    bool write(const void* buffer, int32_t count);
    // Up to `count` (at least 2) bytes; the number read.
    int32_t read(void* buffer, int32_t count);
    void flush();
    void close();

private:
    int32_t readSome(uint8_t* buffer, int32_t count, bool& failed);

    int m_handle = -1;
    bool m_open = false;
    int32_t m_baudRate = 0;
    uint32_t m_interval = 0;
    int32_t m_multiplier = 0;
};

}  // namespace kavr
