/*
 * Turns word and bit accesses into request frames, exchanges them over UDP and retries what fails.
 * A call on TPlcDevice runs through tries to TCommand, which takes a service identifier, builds
 * the frame, passes it to transaction and checks the reply; errors raised on the way come back as
 * false. TCommand holds its lock for a whole exchange, while the identifier counters are shared by
 * the whole process. Poll results, the closing flag and the pauses between tries share m_pollLock,
 * which is therefore not held during an exchange. open has to succeed before the plain reads and
 * writes do anything, and a terminate stays in force until resetTerminate.
 */
#include "devices/other/plc.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "base/exception.h"
#include "base/object.h"
#include "base/logger.h"
#include "config/registry.h"

namespace plc {

namespace {

ko::Logger& commandLog() {
    static ko::Logger l("TCommand");
    return l;
}

ko::Logger& plcLog() {
    static ko::Logger l("TPlcDevice");
    return l;
}

// The service identifiers: reads, word writes, bit writes. Commands of two
// devices may run at once, so each counter is stepped atomically.
std::atomic<uint8_t> g_readSid{0};
std::atomic<uint8_t> g_wordSid{0};
std::atomic<uint8_t> g_bitSid{0};

// fetch_add gives the old value, so a counter at 0 yields 1 and one at 255 yields 256, cut to 0.
uint8_t nextSid(std::atomic<uint8_t>& counter) { return uint8_t(counter.fetch_add(1) + 1); }

// A whole decimal number of at most `max`; false for anything else.
bool decimal(const std::string& text, long max, long& value) {
    // Six digits at most keep v below 1,000,000, so the sum cannot overflow a long. Leading zeros
    // pass, and value is left alone on failure.
    if (text.empty() || text.size() > 6) return false;
    long v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    if (v > max) return false;
    value = v;
    return true;
}

// Each character of separators splits on its own. Neighbouring separators give empty parts, which
// decimal refuses, and even an empty text gives one part.
std::vector<std::string> split(const std::string& text, const char* separators) {
    std::vector<std::string> parts(1);
    for (char c : text) {
        if (std::string(separators).find(c) != std::string::npos)
            parts.emplace_back();
        else
            parts.back() += c;
    }
    return parts;
}

std::vector<uint8_t> header(uint8_t destination, uint8_t source, uint8_t sid, uint8_t src, uint8_t area,
                            uint16_t word, uint8_t bit) {
    // The SID stands at index 9, where transaction and the reply checks look for it. The word goes
    // high byte first: 4000 is 0x0FA0 and becomes 0x0F, 0xA0. The closing 0x00, 0x01 asks for one
    // item, which is why the write frames append exactly one value.
    return {0x80, 0x00, 0x02, 0x00, destination, 0x00, 0x00, source, 0x00, sid, 0x01, src, area,
            uint8_t(word >> 8), uint8_t(word & 0xFF), bit, 0x00, 0x01};
}

int64_t nowMs() {
    // The steady clock keeps a change of the system time from stretching or cutting a reply
    // timeout.
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

std::vector<uint8_t> readFrame(uint8_t destination, uint8_t source, uint8_t sid, uint8_t area, uint16_t word) {
    return header(destination, source, sid, 0x01, area, word, 0);
}

std::vector<uint8_t> writeWordFrame(uint8_t destination, uint8_t source, uint8_t sid, uint8_t area, uint16_t word,
                                    uint16_t value) {
    std::vector<uint8_t> frame = header(destination, source, sid, 0x02, area, word, 0);
    // The value follows the 18 header bytes high byte first: 300 is sent as 0x01, 0x2C.
    frame.push_back(uint8_t(value >> 8));
    frame.push_back(uint8_t(value & 0xFF));
    return frame;
}

std::vector<uint8_t> writeBitFrame(uint8_t destination, uint8_t source, uint8_t sid, uint8_t area, uint16_t word,
                                   uint8_t bit, bool value) {
    std::vector<uint8_t> frame = header(destination, source, sid, 0x02, area, word, bit);
    frame.push_back(value ? 0x01 : 0x00);
    return frame;
}

bool readReply(const std::vector<uint8_t>& reply, uint8_t sid, uint16_t& value) {
    // The size is tested first, so the indexing stays inside the reply. On false, value keeps what
    // it held.
    if (reply.size() != 16 || reply[9] != sid) return false;
    // Bytes 0x01, 0x2C give 1 * 256 + 44 = 300.
    value = uint16_t(reply[14] * 256 + reply[15]);
    return true;
}

bool writeReply(const std::vector<uint8_t>& reply, uint8_t sid) {
    return reply.size() == 14 && reply[9] == sid && reply[12] == 0 && reply[13] == 0;
}

// ---- TCommand -------------------------------------------------------------

TCommand::TCommand() : m_socket(std::make_unique<ko::TClientSocket>(SOCK_DGRAM, IPPROTO_UDP)) {}

TCommand::~TCommand() = default;

void TCommand::resetServiceIds() {
    g_readSid = 0;
    g_wordSid = 0;
    g_bitSid = 0;
}

bool TCommand::open(const std::string& address) {
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    try {
        const std::vector<std::string> hostPort = split(address, ":");
        long port = 0;
        if (hostPort.size() != 2 || !decimal(hostPort[1], 65535, port)) ko::raiseError("open plc -> no port");
        const std::vector<std::string> parts = split(address, ".:");
        // Splitting at dots and the colon alike puts the last number of the dotted address at
        // index 3, with the port after it.
        long node = 0;
        if (parts.size() < 4 || !decimal(parts[3], 255, node)) ko::raiseError("open plc -> no node number");
        // a socket that an earlier open gave up is made anew
        if (m_socket->handle() < 0) m_socket = std::make_unique<ko::TClientSocket>(SOCK_DGRAM, IPPROTO_UDP);
        // Connecting a UDP socket sends nothing to the PLC. It fixes the peer and the local
        // address that getsockname reads below, so success here does not show that a PLC answers;
        // TPlcDevice::open finds that out with a read.
        m_socket->connect(hostPort[0], int(port));
        m_destination = uint8_t(node);
        // the source node is this computer's address on the way to the PLC:
        // the replies go to the node the request names
        sockaddr_in local{};
        socklen_t length = sizeof local;
        if (::getsockname(m_socket->handle(), reinterpret_cast<sockaddr*>(&local), &length) != 0) {
            m_socket->disconnect();
            ko::raiseError("open plc -> getsockname failed,error:%d", errno);
        }
        // In host byte order the low byte is the last number of the dotted address.
        m_source = uint8_t(ntohl(local.sin_addr.s_addr) & 0xFF);
        commandLog().debug("open plc .. OK");
        return true;
    } catch (const std::exception&) {
        commandLog().error("open plc failed");
        return false;
    }
}

void TCommand::transaction(const std::vector<uint8_t>& request, std::vector<uint8_t>& reply) {
    // Held from send to reply, so two threads cannot take each other's datagrams. The mutex is
    // recursive because readMemory and the write methods already hold it when they call this.
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    const int fd = m_socket->handle();
    // Ten bytes are the least that contain the SID compared below.
    if (fd < 0 || request.size() < 10) ko::raiseError("TCommand.transaction -> Socek.write failed");
    const ssize_t sent = ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    if (sent != ssize_t(request.size())) ko::raiseError("TCommand.transaction -> Socek.write failed");
    const int64_t start = nowMs();
    const int64_t timeout = replyTimeout.load();
    bool other = false;  // a reply to another request came and was dropped
    for (;;) {
        // The time left is worked out anew on every pass, so stray replies and interrupted polls
        // do not extend the wait: with 1000 ms and a stray reply after 300 ms, the next poll gets
        // 700 ms.
        const int64_t left = timeout - (nowMs() - start);
        pollfd p{fd, POLLIN, 0};
        const int r = left > 0 ? ::poll(&p, 1, int(left)) : 0;
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) ko::raiseError(other ? "TCommand.transaction -> timeout" : "TCommand.transaction -> size = 0");
        // one datagram at a time: a second waiting reply stays for the next
        // pass
        uint8_t buffer[2048];
        // MSG_DONTWAIT keeps recv from blocking when the datagram poll announced is gone after
        // all; the loop then polls again. MSG_TRUNC makes n the datagram's real length, so the
        // check below notices one that did not fit the buffer.
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT | MSG_TRUNC);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
        // a refused datagram (no PLC at that port) ends the exchange
        if (n <= 0) ko::raiseError("TCommand.transaction -> size = 0");
        if (size_t(n) > sizeof buffer) ko::raiseError("TCommand.transaction -> size != respond");
        if (n < 10) ko::raiseError("TCommand.transaction -> size < 10");
        reply.assign(buffer, buffer + n);
        if (reply[9] == request[9]) return;
        // a reply to another request: wait on for ours
        other = true;
        if (nowMs() - start > timeout) ko::raiseError("TCommand.transaction -> timeout");
    }
}

bool TCommand::readMemory(uint8_t area, uint16_t word, uint16_t& value) {
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    try {
        // Each try takes a fresh SID. If the read with SID 7 times out and its reply arrives
        // during the next try, it does not match 8 and transaction drops it.
        const uint8_t sid = nextSid(g_readSid);
        std::vector<uint8_t> reply;
        transaction(readFrame(m_destination, m_source, sid, area, word), reply);
        return readReply(reply, sid, value);
    } catch (const std::exception&) {
        return false;
    }
}

bool TCommand::writeMemoryWord(uint8_t area, uint16_t word, uint16_t value) {
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    try {
        const uint8_t sid = nextSid(g_wordSid);
        std::vector<uint8_t> reply;
        transaction(writeWordFrame(m_destination, m_source, sid, area, word, value), reply);
        // An exchange that succeeded can still carry a refusal, so the end code decides the
        // result.
        return writeReply(reply, sid);
    } catch (const std::exception&) {
        return false;
    }
}

bool TCommand::writeMemoryBit(uint8_t area, uint16_t word, uint8_t bit, bool value) {
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    try {
        const uint8_t sid = nextSid(g_bitSid);
        std::vector<uint8_t> reply;
        transaction(writeBitFrame(m_destination, m_source, sid, area, word, bit, value), reply);
        return writeReply(reply, sid);
    } catch (const std::exception&) {
        return false;
    }
}

// ---- TPlcDevice -----------------------------------------------------------

TPlcDevice::TPlcDevice() = default;

// The event ends a waitForBit between its reads, and m_closing ends the pauses and keeps pollWords
// from starting another job. The job pointer is moved out so that the wait below runs without
// m_pollLock, which the job needs for its pauses and for storing its result.
TPlcDevice::~TPlcDevice() {
    m_terminate.set();
    ko::iptr<ko::TJob> job;
    {
        std::lock_guard<std::mutex> hold(m_pollLock);
        m_closing = true;
        job = m_poll;
        m_poll = nullptr;
    }
    m_wake.notify_all();
    if (!job.empty()) {
        job->cancel();
        job->wait(-1, -1);
    }
    // a cancelled job's wait ends at once: its body may still run
    std::lock_guard<std::mutex> hold(*m_running);
}

bool TPlcDevice::pauseAfterFailure(bool stoppable) {
    const int32_t ms = pause.load();
    std::unique_lock<std::mutex> hold(m_pollLock);
    // Evaluated with m_pollLock held; wait_for releases the lock while it sleeps, so pollWords is
    // not blocked by a pause.
    const auto ended = [&] { return m_closing || (stoppable && m_terminated); };
    if (ms > 0) m_wake.wait_for(hold, std::chrono::milliseconds(ms), ended);
    // Checked even when the pause is 0 or negative, so a closing device still gets no further try.
    return !ended();
}

std::map<int32_t, int32_t> TPlcDevice::pollWords(const std::vector<int32_t>& words) {
    if (!m_connected) return {};
    std::lock_guard<std::mutex> hold(m_pollLock);
    // Tested and set under the lock, so two callers cannot both start a job.
    if (!m_pollBusy && !m_closing) {
        m_pollBusy = true;
        // The job holds its own share of the m_running mutex, so it can lock it even if the device
        // is already gone, and only then look whether it was cancelled.
        m_poll = ko::startJob(
            [this, words, running = m_running](ko::TBase* sender) {
                std::lock_guard<std::mutex> run(*running);
                ko::TJob* self = ko::checkedCast<ko::TJob>(sender);
                // cancelled before it began: the device may be gone
                if (self->isCancelled()) return;
                std::map<int32_t, int32_t> found;
                for (int32_t word : words) {
                    // Looked at before each word, as a single failing word can take three timeouts
                    // and pauses.
                    if (self->isCancelled()) break;
                    int32_t value = 0;
                    if (readWord(word, value)) found[word] = value;
                }
                std::lock_guard<std::mutex> hold(m_pollLock);
                // The new map replaces the old one whole, so a word that failed this time does not
                // keep its earlier value.
                if (!self->isCancelled()) m_polled = std::move(found);
                m_pollBusy = false;
            },
            nullptr, nullptr, ko::PRIORITY_NORMAL);
    }
    // The lock has been held since the start of the job, so this is the result of an earlier read;
    // the first call gives an empty map.
    return m_polled;
}

bool TPlcDevice::polling() { return m_pollBusy; }

bool TPlcDevice::open(const std::string& address) {
    try {
        verdilux::TRegIniFile reg;
        pause = reg.ReadInteger("PLC", "Pause", 5000);
        command.replyTimeout = reg.ReadInteger("PLC", "ReplyTimeout", 1000);
    } catch (const std::exception& e) {
        // Unreadable settings do not stop the opening: values not yet replaced stay as they were.
        plcLog().warn("open(%s) -> settings not read: %s", address.c_str(), e.what());
    }
    m_connected = command.open(address);
    int32_t status = 0;
    // m_connected has to be true before the probe, because readWord refuses without it. With the
    // default settings a silent PLC costs 3 * (1000 + 5000) ms, about 18 s, before this turns
    // false.
    if (m_connected) m_connected = readWord(4000, status);
    plcLog().debug("open(%s) .. %s", address.c_str(), m_connected ? "True" : "False");
    return m_connected;
}

// The pause also follows the third failure, so a failed operation returns only after it. A write
// whose reply was lost is sent again with the same value.
template <class Try>
bool TPlcDevice::tries(Try attempt, bool stoppable) {
    for (int i = 0; i < 3; ++i) {
        if (attempt()) return true;
        if (!pauseAfterFailure(stoppable)) break;  // the device goes, or the wait is ended
    }
    return false;
}

bool TPlcDevice::readWord(int32_t word, int32_t& value) {
    if (!m_connected) return false;
    uint16_t v = 0;
    if (!tries([&] { return command.readMemory(AREA_CIO_WORD, uint16_t(word), v); })) return false;
    // The word arrives unsigned: 0xFFFF gives 65535, not -1. On failure value is unchanged.
    value = v;
    return true;
}

bool TPlcDevice::writeWord(int32_t word, int32_t value) {
    if (!m_connected) return false;
    // Only the low 16 bits are sent, so -1 is written as 0xFFFF and reads back as 65535.
    return tries([&] { return command.writeMemoryWord(AREA_CIO_WORD, uint16_t(word), uint16_t(value)); });
}

bool TPlcDevice::readBit(int32_t word, int32_t bit, bool& value) { return readBit(word, bit, value, false); }

bool TPlcDevice::readBit(int32_t word, int32_t bit, bool& value, bool stoppable) {
    value = false;
    if (!m_connected) return false;
    uint16_t v = 0;
    if (!tries([&] { return command.readMemory(AREA_CIO_WORD, uint16_t(word), v); }, stoppable)) return false;
    // The whole word is read and the bit picked out here: for 0x0020, bit 5 is set. A bit outside
    // 0..15 counts as not set, though the read itself succeeded; the range test also prevents an
    // undefined shift.
    value = bit >= 0 && bit < 16 && ((v >> bit) & 1) != 0;
    return true;
}

bool TPlcDevice::writeBit(int32_t word, int32_t bit, bool value) {
    if (!m_connected) return false;
    // The bit area addresses a single bit, so its neighbours in the word need no read first and
    // are not rewritten.
    return tries([&] { return command.writeMemoryBit(AREA_CIO_BIT, uint16_t(word), uint8_t(bit), value); });
}

bool TPlcDevice::waitForBit(int32_t word, int32_t bit, int32_t polls) {
    plcLog().debug("waitForBit  .. enter");
    int32_t count = 0;
    for (;;) {
        // One wait serves as the interval and the stop signal. It comes before the read, so the
        // first look at the bit is a second after the call, and a terminate still in force ends
        // the wait without any read.
        if (m_terminate.wait(1000) != ko::WAIT_TIMEOUT) {
            plcLog().debug("waitForBit .. Terminate detected");
            return false;
        }
        bool set = false;
        // the read's pauses between tries end with the wait
        if (readBit(word, bit, set, true) && set) {
            plcLog().debug("waitForBit .. OK");
            return true;
        }
        // Failed reads count as well as reads that find the bit clear. With polls at 0 or less
        // there is still one read.
        if (++count >= polls) {
            plcLog().debug("waitForBit .. TIMEOUT detected");
            return false;
        }
    }
}

bool TPlcDevice::waitForReady() { return waitForBit(4000, 0, 600); }

void TPlcDevice::writeControlBit(int32_t bit, bool value) {
    // The outcome is not reported. These tries are not stoppable, so terminate does not shorten
    // their pauses; only the device's destruction does.
    tries([&] { return command.writeMemoryBit(AREA_CIO_BIT, 4000, uint8_t(bit), value); });
}

void TPlcDevice::setMeasureEnd(bool value) {
    // Cleared for either value and before the write, so isBusy does not have to wait for the PLC.
    m_busy = false;
    plcLog().debug("setMeasureEnd(%d)", value ? 1 : 0);
    writeControlBit(2, value);
}

void TPlcDevice::setMeasureBusy(bool value) {
    m_busy = value;
    writeControlBit(1, value);
}

void TPlcDevice::setMeasureUnfinished(bool value) {
    // Taking the bit back leaves the busy state alone.
    if (value) m_busy = false;
    writeControlBit(5, value);
}

void TPlcDevice::terminate() {
    {
        // Although the flag is atomic, it is set under the lock: otherwise a pause could test it,
        // miss the notification and sleep its full time.
        std::lock_guard<std::mutex> hold(m_pollLock);
        m_terminated = true;
    }
    m_wake.notify_all();
    // The condition variable reaches only the pauses between tries; the one-second wait in
    // waitForBit listens to this event.
    m_terminate.set();
}

void TPlcDevice::resetTerminate() {
    // Both signals have to be taken back: the flag would end the pauses of the next waitForBit,
    // the event the wait itself.
    m_terminated = false;
    m_terminate.reset();
}

}  // namespace plc
