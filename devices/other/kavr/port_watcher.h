// The KAVR port watcher: a thread that owns one serial port, turns the bytes
// it receives into messages, sends one request at a time under a sequence
// number (11, 12, ... 99, 1, ...), follows the device's BUSY and READY
// messages, times requests out and retransmits them, and hands each reply
// to the thread that waits for it.
//
// The hand-over has no lock: the owner writes the request slot, then the
// state 2, then a placeholder sequence number (release stores); the watcher
// acts only on a sequence number other than 0xFFFF (acquire). The watcher
// writes the reply and clears the request's sequence number before it
// stores the state 1 (or 0 when it gives up). One owner posts one request
// at a time.
//
// Settings (section "KAVR", read at construction): "TraceFile", the name of
// a trace file in the log folder (no tracing without it), and "BusyLimit",
// the minutes a request may stay unanswered in all (10) before it is given
// up, however often the device says BUSY.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "devices/other/kavr/kavr_message.h"
#include "devices/other/kavr/kavr_serial.h"

namespace kavr {

class TKAVRPortWatcher {
public:
    enum TState : int32_t { IDLE = 0, REPLIED = 1, POSTED = 2, PORT_CLOSED = 4 };
    static constexpr int32_t RECEIVE_ROOM = 960000;
    static constexpr int32_t REPLY_TIMEOUT = 300;

    // Starts the thread at once; a port that does not open (an empty path
    // opens nothing) starts none and leaves the watcher finished.
    TKAVRPortWatcher(int32_t baudRate, const std::string& path);
    // Terminates the thread and joins it.
    ~TKAVRPortWatcher();
    TKAVRPortWatcher(const TKAVRPortWatcher&) = delete;
    TKAVRPortWatcher& operator=(const TKAVRPortWatcher&) = delete;

    // Copies a request into the slot; false when the thread has finished.
    bool postRequest(const TKAVRMessage& message);
    int32_t state() const { return m_state.load(std::memory_order_acquire); }
    // The last accepted reply; read after `state` gave 1.
    const TKAVRMessage& reply() const { return m_reply; }
    bool started() const { return m_started.load(std::memory_order_acquire); }
    bool finished() const { return m_finished.load(std::memory_order_acquire); }
    void terminate() { m_terminated.store(true, std::memory_order_release); }

    int32_t failedCommands() const { return m_failedCommands; }
    int32_t retransmits() const { return m_retransmits; }
    // The most a request may stay unanswered in all (ms).
    std::atomic<int64_t> overallLimit{10 * 60 * 1000};

private:
    void execute();
    void receive();
    void handle(const TKAVRMessage& m);
    void control(const TKAVRMessage& m);
    void reset();
    void giveUp();
    void timing();
    bool timeoutCheck();
    void timeoutHandler();
    void sendStep(bool force);
    int64_t watcherTime() const;
    void trace(const std::string& text, bool timed = true);

    std::atomic<int32_t> m_state{IDLE};
    TKAVRMessage m_reply;
    std::atomic<bool> m_finished{false};
    std::atomic<bool> m_started{false};
    std::atomic<bool> m_terminated{false};
    std::unique_ptr<TSerial> m_port;
    TKAVRMessage m_request;
    std::atomic<uint16_t> m_requestSequence{NO_SEQUENCE};
    int32_t m_busy = 0;
    uint16_t m_sequence = 10;
    int64_t m_deadline = -1;
    bool m_waiting = false;
    uint16_t m_busyDelay = 0xFFFF;
    int64_t m_cycleTime = 0;
    int64_t m_sendTime = 0;
    int64_t m_requestStart = -1;  // the first send of the pending request
    std::chrono::steady_clock::time_point m_origin;
    std::atomic<int32_t> m_failedCommands{0};
    std::atomic<int32_t> m_retransmits{0};
    bool m_lastOk = true;
    std::deque<std::unique_ptr<TKAVRMessage>> m_queue;
    std::unique_ptr<uint8_t[]> m_buffer;
    int32_t m_fill = 0;
    int32_t m_seen = 0;
    std::mutex m_traceLock;
    FILE* m_trace = nullptr;
    std::thread m_thread;
};

}  // namespace kavr
