/*
 * Runs a thread that owns a serial port and carries one request at a time to a KAVR device.
 * `postRequest` stores the request and fills the slot `m_requestSequence`, where `NO_SEQUENCE`
 * means empty. Each cycle of `execute` collects bytes and parses them into `m_queue`, passes the
 * messages to `handle`, and lets `timing` send, send again or give up. The outcome reaches the
 * owner through `m_state`, with the answer in `m_reply`. The slot and the state are atomics; the
 * timing fields are worked on by the thread alone once it runs.
 */
#include "devices/other/kavr/port_watcher.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "base/logger.h"
#include "base/platform.h"
#include "config/registry.h"

namespace kavr {

namespace {

ko::Logger& watcherLog() {
    static ko::Logger l("TKAVRPortWatcher");
    return l;
}

// The trace file a setting names: a plain name in the log folder, made new,
// never reached through a link.
FILE* openTrace(std::string& name) {
    try {
        name = verdilux::TRegIniFile().ReadString("KAVR", "TraceFile", "");
    } catch (const std::exception&) {
        name.clear();
    }
    if (name.empty()) return nullptr;
    if (name.find('/') != std::string::npos || name == "." || name == "..") {
        watcherLog().warn("trace file \"%s\" is no plain file name: no tracing", name.c_str());
        return nullptr;
    }
    const std::string path = ko::logDir() + "/" + name;
    // O_NOFOLLOW refuses a link as the last part of the path, and O_TRUNC empties the trace of an
    // earlier run.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        watcherLog().warn("trace file %s not opened: no tracing", path.c_str());
        return nullptr;
    }
    FILE* f = ::fdopen(fd, "w");
    // A failed fdopen leaves the descriptor open, so it is closed by hand.
    if (!f) ::close(fd);
    return f;
}

}  // namespace

TKAVRPortWatcher::TKAVRPortWatcher(int32_t baudRate, const std::string& path)
    : m_buffer(std::make_unique<uint8_t[]>(RECEIVE_ROOM)) {
    m_port = std::make_unique<TSerial>(path, baudRate);
    m_port->setTimeouts(int32_t(0xFFFFFFFFu), 0);  // reads return what has come
    m_origin = std::chrono::steady_clock::now();
    try {
        const int32_t minutes = verdilux::TRegIniFile().ReadInteger("KAVR", "BusyLimit", 10);
        // The setting is in minutes: 10 gives 600,000 ms. Zero, a negative number or a failed read
        // keeps the limit the member already has.
        if (minutes > 0) overallLimit = int64_t(minutes) * 60 * 1000;
    } catch (const std::exception&) {
    }
    std::string traceName;
    m_trace = openTrace(traceName);
    trace("Event log item started for " + path, false);
    if (!m_port->isOpen()) {
        // nothing to watch: finished at once, every request refused
        m_port.reset();
        m_finished.store(true, std::memory_order_release);
        m_started.store(true, std::memory_order_release);
        return;
    }
    // Started last, because `execute` uses the port, the buffer, the time origin and the trace
    // file set up above.
    m_thread = std::thread([this] { execute(); });
}

TKAVRPortWatcher::~TKAVRPortWatcher() {
    terminate();
    // The thread writes to the trace file, so it must have ended before the file is closed.
    if (m_thread.joinable()) m_thread.join();
    if (m_trace) std::fclose(m_trace);
}

int64_t TKAVRPortWatcher::watcherTime() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - m_origin).count();
}

void TKAVRPortWatcher::trace(const std::string& text, bool timed) {
    // `postRequest` traces from the owner's thread while the watcher traces from its own; the lock
    // keeps their lines whole.
    std::lock_guard<std::mutex> hold(m_traceLock);
    if (!m_trace) return;
    if (timed) std::fprintf(m_trace, "%lld", static_cast<long long>(watcherTime()));
    std::fprintf(m_trace, "%s\n", text.c_str());
    std::fflush(m_trace);
}

bool TKAVRPortWatcher::postRequest(const TKAVRMessage& message) {
    trace(" Send msg req " + std::to_string(message.command));
    if (finished()) return false;
    // The request is a plain member, so it is written before the release store of the sequence
    // number, which `sendStep` reads with acquire. There is room for one: a second post before the
    // first is settled would overwrite it.
    m_request = message;
    m_state.store(POSTED, std::memory_order_release);
    // any number but 0xFFFF: the next send step sends it under a real one
    m_requestSequence.store(1, std::memory_order_release);
    return true;
}

void TKAVRPortWatcher::execute() {
    m_started.store(true, std::memory_order_release);
    while (!m_terminated.load(std::memory_order_acquire)) {
        // Receiving comes before `timing`, so an answer that has already arrived is handled before
        // its deadline is judged.
        receive();
        while (!m_queue.empty()) {
            std::unique_ptr<TKAVRMessage> m = std::move(m_queue.front());
            m_queue.pop_front();
            handle(*m);
        }
        timing();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The port is closed on this thread, which is the one that uses it, and before `finished`
    // tells the owner that the watcher is done.
    m_port.reset();
    m_finished.store(true, std::memory_order_release);
}

void TKAVRPortWatcher::receive() {
    uint8_t* buffer = m_buffer.get();
    for (;;) {
        // only into the free room of the buffer
        const int32_t want = std::min<int32_t>(10, RECEIVE_ROOM - m_fill);
        if (want < 2) break;
        const int32_t n = m_port->read(buffer + m_fill, want);
        if (n > 0) {
            std::string line = " Received byte chunk " + std::to_string(n) + " bytes ";
            char hex[4];
            for (int32_t i = 0; i < n; ++i) {
                std::snprintf(hex, sizeof hex, "%02X ", buffer[m_fill + i]);
                line += hex;
            }
            m_fill += n;
            trace(line);
        }
        // A full chunk suggests that more is waiting; 25 waiting bytes are read as 10, 10 and 5. A
        // chunk shortened by lack of room ends the loop too, and parsing then frees space.
        if (n != 10) break;
    }
    for (;;) {
        std::unique_ptr<TKAVRMessage> m;
        const int32_t drop = parseFrame(buffer, m_fill, m);
        // Bytes may be dropped without a message, as junk or a damaged frame, so the loop goes by
        // `drop` and not by `m`.
        if (m) m_queue.push_back(std::move(m));
        if (drop <= 0) break;
        std::memmove(buffer, buffer + drop, size_t(m_fill - drop));
        m_fill -= drop;
        trace(" Parsed " + std::to_string(drop) + " bytes");
    }
}

void TKAVRPortWatcher::handle(const TKAVRMessage& m) {
    const uint16_t r = m_requestSequence.load(std::memory_order_acquire);
    // Every sending gets a new number, so an answer to an earlier sending of the same request
    // fails this test. Number 0 passes, as it is tied to no request.
    if (m.sequence != r && m.sequence != 0) {
        trace(" Out of order msg seq# " + std::to_string(m.sequence) + ", expected " + std::to_string(r));
        reset();
        return;
    }
    // During BUSY only messages numbered 0 get through, so the READY that ends it must carry 0.
    if (m_busy == 1 && m.sequence != 0) {
        trace(" Msg in BUSY seq# " + std::to_string(m.sequence) + ", cmd# " + std::to_string(m.command));
        reset();
        return;
    }
    if (r == NO_SEQUENCE && m.command < CMD_BUSY) {
        trace(" After timeout msg seq# " + std::to_string(m.sequence));
        return;
    }
    if (m.command >= CMD_BUSY) {
        control(m);
        return;
    }
    trace(" Received msg " + std::to_string(m.command) + " seq# " + std::to_string(m.sequence));
    // Written before the release store of `m_state` below, so an owner that reads REPLIED with
    // acquire sees the whole reply.
    m_reply = m;
    m_deadline = -1;
    m_waiting = false;
    m_busy = 0;
    m_lastOk = true;
    m_requestStart = -1;
    // the slot is free before the owner can see the reply
    m_requestSequence.store(NO_SEQUENCE, std::memory_order_release);
    m_state.store(REPLIED, std::memory_order_release);
}

// After an out-of-order message or a message during BUSY: the request is
// dropped whole (its owner is told 0), so it is not sent again behind the
// owner's back.
void TKAVRPortWatcher::reset() {
    m_busy = 0;
    m_waiting = false;
    // Returning here leaves `m_state` alone, so a REPLIED the owner has not yet seen is not turned
    // into IDLE.
    if (m_requestSequence.load(std::memory_order_acquire) == NO_SEQUENCE) return;  // nothing pending
    m_deadline = -1;
    m_requestStart = -1;
    m_requestSequence.store(NO_SEQUENCE, std::memory_order_release);
    m_state.store(IDLE, std::memory_order_release);
}

// Both callers have checked that a request is pending, so the IDLE stored here cannot hide an
// earlier reply.
void TKAVRPortWatcher::giveUp() {
    m_busy = 0;
    m_waiting = false;
    m_deadline = -1;
    m_requestStart = -1;
    m_requestSequence.store(NO_SEQUENCE, std::memory_order_release);
    m_state.store(IDLE, std::memory_order_release);
}

void TKAVRPortWatcher::control(const TKAVRMessage& m) {
    const int64_t now = watcherTime();
    if (m.command == CMD_BUSY) {
        // Low byte first: a payload of F4 01 is 500 ms. A payload too short for the number counts
        // as 0, which puts the deadline at the present moment.
        const uint16_t busyTime = m.length >= 2 ? uint16_t(m.payload[0] | (m.payload[1] << 8)) : 0;
        trace(" Busy " + std::to_string(busyTime));
        // 0xFFFF marks a delay not yet measured, so only the first BUSY after a sending sets it. A
        // sending in cycle 1000 and a BUSY handled when `m_cycleTime` is 1030 give 30.
        if (m_busyDelay == 0xFFFF) m_busyDelay = uint16_t((m_cycleTime - m_sendTime) & 0xFFFF);
        m_busy = 1;
        m_deadline = now + busyTime;
    } else if (m.command == CMD_READY) {
        trace(" Ready");
        m_busy = 0;
        // READY can only bring the deadline nearer, so a long BUSY time does not delay noticing a
        // lost reply.
        if (m_waiting && now + REPLY_TIMEOUT < m_deadline) m_deadline = now + REPLY_TIMEOUT;
        if (!m_waiting) m_deadline = -1;
    } else {
        // no hook is registered for events
        trace(" Event " + std::to_string(m.command));
    }
}

void TKAVRPortWatcher::timing() {
    m_cycleTime = watcherTime();
    // Counted from the first sending and not restarted by later ones, so a device that keeps
    // answering BUSY cannot hold a request for ever.
    if (m_requestStart >= 0 && m_cycleTime - m_requestStart > overallLimit.load() &&
        m_requestSequence.load(std::memory_order_acquire) != NO_SEQUENCE) {
        trace(" Given up after " + std::to_string(m_cycleTime - m_requestStart) + " ms");
        giveUp();
        return;
    }
    if (m_busy == 0) {
        // The send step is skipped in a cycle that handled a time-out, since the handler has
        // already sent again or given up.
        if (!timeoutCheck()) sendStep(false);
    } else {
        timeoutCheck();
    }
}

bool TKAVRPortWatcher::timeoutCheck() {
    if (m_deadline <= 0) return false;
    // Growth of an unfinished frame puts off the judgement for this cycle but does not move the
    // deadline. If `m_fill` goes from 4 to 7 the check passes; if it is still 7 next time, the
    // deadline decides.
    if (m_fill > m_seen && m_queue.empty()) {
        m_seen = m_fill;  // bytes are still coming
        return false;
    }
    if (watcherTime() <= m_deadline) return false;
    timeoutHandler();
    return true;
}

void TKAVRPortWatcher::timeoutHandler() {
    if (m_requestSequence.load(std::memory_order_acquire) == NO_SEQUENCE) {
        // a BUSY that came with no request pending: nothing to send again
        m_deadline = -1;
        m_busy = 0;
        return;
    }
    // Only a reply sets `m_lastOk` again, so the first time-out after a success earns one repeat.
    // Later ones repeat only if a BUSY came within 45 ms of the latest sending; without a BUSY the
    // delay is still 0xFFFF and the request is given up.
    if (m_lastOk) {
        m_lastOk = false;
        trace(" Failed commands " + std::to_string(++m_failedCommands));
        sendStep(true);
    } else if (m_busyDelay < 45) {
        trace(" Retransmit cnt " + std::to_string(++m_retransmits));
        sendStep(true);
    } else {
        giveUp();
    }
}

void TKAVRPortWatcher::sendStep(bool force) {
    const uint16_t r = m_requestSequence.load(std::memory_order_acquire);
    if (r == NO_SEQUENCE) return;
    // A request already on its way is left alone unless a time-out forces it out again.
    if (!force && m_waiting) return;
    if (!m_port->isOpen()) {
        m_deadline = -1;
        m_waiting = false;
        m_requestStart = -1;
        m_requestSequence.store(NO_SEQUENCE, std::memory_order_release);
        m_state.store(PORT_CLOSED, std::memory_order_release);
        return;
    }
    // Numbers run from 1 to 99 and back to 1, so 0 and `NO_SEQUENCE` are never given to a request.
    m_sequence = m_sequence >= 99 ? 1 : uint16_t(m_sequence + 1);
    m_requestSequence.store(m_sequence, std::memory_order_release);
    TKAVRMessage out = m_request;
    out.sequence = m_sequence;
    const std::vector<uint8_t> frame = buildFrame(out);
    m_busyDelay = 0xFFFF;
    // A failed write clears the port's open flag. After a first sending `m_waiting` is still
    // false, so the next cycle comes back here and reports PORT_CLOSED.
    if (!m_port->write(frame.data(), int32_t(frame.size()))) return;
    m_sendTime = m_cycleTime;
    m_waiting = true;
    m_seen = 0;
    m_deadline = watcherTime() + REPLY_TIMEOUT;
    // Set by the first sending only, since the overall limit covers all repeats together.
    if (m_requestStart < 0) m_requestStart = m_cycleTime;
    trace(" Sent cmd " + std::to_string(out.command) + " seq# " + std::to_string(out.sequence) + " at " +
          std::to_string(m_port->getBaudRate()) + " baud");
}

}  // namespace kavr
