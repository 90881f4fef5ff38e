// The PLC client: words and single bits of an Omron PLC's CIO memory area,
// read and written with FINS commands sent as UDP datagrams. `TCommand`
// builds the frames and runs one request-reply exchange at a time;
// `TPlcDevice` retries failed commands and waits for bits with a wait that
// `terminate` ends.
//
// Settings (section "PLC"): "Pause", the milliseconds between the tries of
// an operation (5000), and "ReplyTimeout", how long an exchange waits for
// its reply (1000 ms); both are read when the device opens.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/object.h"
#include "base/socket.h"
#include "base/sync.h"
#include "base/thread.h"

namespace plc {

// Memory area codes of the CIO area.
enum : uint8_t { AREA_CIO_WORD = 0xB0, AREA_CIO_BIT = 0x30 };

// The FINS frames of one exchange, every multi-byte number big-endian.
std::vector<uint8_t> readFrame(uint8_t destination, uint8_t source, uint8_t sid, uint8_t area, uint16_t word);
std::vector<uint8_t> writeWordFrame(uint8_t destination, uint8_t source, uint8_t sid, uint8_t area, uint16_t word,
                                    uint16_t value);
std::vector<uint8_t> writeBitFrame(uint8_t destination, uint8_t source, uint8_t sid, uint8_t area, uint16_t word,
                                   uint8_t bit, bool value);
// Reply checks: a read reply has exactly 16 bytes and the request's SID (its
// value in bytes 14 and 15); a write reply exactly 14 bytes, the SID and end
// code 0x00 0x00.
bool readReply(const std::vector<uint8_t>& reply, uint8_t sid, uint16_t& value);
bool writeReply(const std::vector<uint8_t>& reply, uint8_t sid);

class TCommand : public virtual ko::TBase {
public:
    TCommand();
    ~TCommand() override;

    // "host:port" of a dotted IPv4 address: the last number of the address
    // is the destination node, the last byte of this computer's address on
    // the connected socket the source node.
    bool open(const std::string& address);
    // One exchange: sends the request and takes the first reply datagram
    // that carries the request's SID (byte 9), waiting at most
    // `replyTimeout` ms after the send; raises on failure.
    void transaction(const std::vector<uint8_t>& request, std::vector<uint8_t>& reply);
    bool readMemory(uint8_t area, uint16_t word, uint16_t& value);
    bool writeMemoryWord(uint8_t area, uint16_t word, uint16_t value);
    bool writeMemoryBit(uint8_t area, uint16_t word, uint8_t bit, bool value);

    uint8_t sourceNode() const { return m_source; }
    uint8_t destinationNode() const { return m_destination; }

    std::atomic<int32_t> replyTimeout{1000};

    // The service identifiers of reads, word writes and bit writes: one
    // process-wide counter each, 0 at program start; each command sends its
    // counter's next value (after 255 comes 0). For tests: back to 0.
    static void resetServiceIds();

private:
    std::recursive_mutex m_lock;
    std::unique_ptr<ko::TClientSocket> m_socket;
    uint8_t m_source = 0;
    uint8_t m_destination = 0;
};

class TPlcDevice : public virtual ko::TBase {
public:
    TPlcDevice();
    ~TPlcDevice() override;

    // Connected when the command opens and the PLC answers the read of word
    // 4000; logs "open(%s) .. True" or "... False".
    bool open(const std::string& address);
    bool isConnected() const { return m_connected; }
    bool isBusy() const { return m_busy; }

    // Word of the CIO area, 0..65535; false at once when not connected, else
    // after three tries with `pause` ms after each failed one.
    bool readWord(int32_t word, int32_t& value);
    bool writeWord(int32_t word, int32_t value);
    bool readBit(int32_t word, int32_t bit, bool& value);
    bool writeBit(int32_t word, int32_t bit, bool value);
    // Polls the bit once a second until it is set (true), `polls` reads have
    // not found it set, or `terminate` is called (false); `terminate` also
    // ends the pause between the tries of a read (a silent PLC), so the wait
    // ends within the exchange under way.
    bool waitForBit(int32_t word, int32_t bit, int32_t polls);
    // Bit 4000.00, at most about ten minutes.
    bool waitForReady();
    // Bits 4000.02, 4000.01 and 4000.05, written without looking at the
    // connection (the callers do).
    void setMeasureEnd(bool value);
    void setMeasureBusy(bool value);
    void setMeasureUnfinished(bool value);

    // Ends the waits for the PLC until `resetTerminate`.
    void terminate();
    void resetTerminate();
    bool isTerminated() const { return m_terminated; }

    // For a caller that must not wait for the PLC (the main thread's
    // position panel): starts a read of the words on a job unless one is
    // under way, and gives what the last finished read found (a word whose
    // read failed is missing). Nothing when not connected.
    std::map<int32_t, int32_t> pollWords(const std::vector<int32_t>& words);
    // Whether such a read is under way.
    bool polling();

    TCommand command;
    int32_t type = 0;  // 1: a PLC with a position panel
    std::atomic<int32_t> pause{5000};

private:
    // Up to three tries with the pause after each failed one; a stoppable
    // run's pauses also end with `terminate` (the wait for a bit).
    template <class Try>
    bool tries(Try attempt, bool stoppable = false);
    bool readBit(int32_t word, int32_t bit, bool& value, bool stoppable);
    void writeControlBit(int32_t bit, bool value);
    // The pause between tries; ends early (false) when the device goes, and
    // for a stoppable run when the waits are ended.
    bool pauseAfterFailure(bool stoppable);

    std::atomic<bool> m_connected{false};
    std::atomic<bool> m_busy{false};
    std::atomic<bool> m_terminated{false};
    ko::TEvent m_terminate;

    std::mutex m_pollLock;  // guards the fields below
    std::condition_variable m_wake;
    bool m_closing = false;
    std::map<int32_t, int32_t> m_polled;
    ko::iptr<ko::TJob> m_poll;
    // held by the poll job's body for its whole run; the destructor takes
    // it after the cancel, so the job never outlives the command
    std::shared_ptr<std::mutex> m_running = std::make_shared<std::mutex>();
    std::atomic<bool> m_pollBusy{false};
};

}  // namespace plc
