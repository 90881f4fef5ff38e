/*
 * Talks to an RFID reader over a serial line in two phases. While `init` runs, requests built by
 * `create` go out through `transaction`, which feeds the answering bytes to the reply's own state
 * machine until a frame is whole. After that a background job runs `listen`, which uses the same
 * state machine and leaves the newest frame in `m_last` for `getId`. `close` stops the job before
 * it closes the port, and `init` begins with it, so a reader can be set up again.
 */
#include "devices/other/cobalt_hf.h"

#include <chrono>
#include <thread>

#include "base/exception.h"
#include "base/logger.h"

namespace rfid {

namespace {

ko::Logger& rfidLog() {
    static ko::Logger l("TCobaltHF");
    return l;
}

void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace

// ---- TPacket ----------------------------------------------------------------

TCobaltHF::TPacket TCobaltHF::TPacket::create(int kind) {
    TPacket p;
    switch (kind) {
    case GET_CONTROLER_CONFIGURATION:
        p.assign({0x02, 0x02, 0x00, 0x02, 0x37, 0x01, 0x03});
        break;
    case GET_CONTROLER_INFO:
        p.assign({0x02, 0x02, 0x00, 0x01, 0x38, 0x03});
        break;
    case SET_CONTROLER_CONFIG:
        // Bytes 2 and 3 must match the body when a frame is edited. Here they are 00 14, that is
        // 20: the bytes from 0x36 up to the one before the final 03, in a frame of 25.
        p.assign({0x02, 0x02, 0x00, 0x14, 0x36, 0x00, 0x01, 0x00, 0x04, 0x02, 0x01, 0x00, 0x00,
                  0x02, 0x00, 0x78, 0x00, 0x00, 0x00, 0x02, 0x02, 0x03, 0x31, 0x01, 0x03});
        break;
    default:
        ko::raiseError("TCobaltHF::TPacket::create -> unknown command");
    }
    return p;
}

// Hides the vector's own `clear`: emptying the bytes without resetting `state` would leave the
// receiver in the middle of a frame it no longer holds.
void TCobaltHF::TPacket::clear() {
    std::vector<uint8_t>::clear();
    state = 0;
    expected = 0;
}

bool TCobaltHF::TPacket::validFor(const TPacket& request) const {
    // The size tests come first because index 4, the command code, exists only from five bytes on.
    return size() > 4 && request.size() > 4 && (*this)[0] == 0x02 && (*this)[1] == 0x02 && (*this)[4] == request[4];
}

bool TCobaltHF::TPacket::write(ko::TSerial& port) const {
    return !empty() && port.write(data(), int(size())) == int(size());
}

// The state stays in the packet between calls, so a frame may arrive in pieces. For 02 02 00 02 AA
// BB 03 the states after each byte are 1, 2, 3, 4, 4, 5, 6.
bool TCobaltHF::TPacket::feed(uint8_t byte) {
    switch (state) {
    case 0:
    case 6:  // a complete frame that was not taken gives way to the next
        if (byte == 0x02) {
            clear();
            push_back(byte);
            state = 1;
        }
        break;
    case 1:
        if (byte == 0x02) {
            push_back(byte);
            state = 2;
        } else {
            state = 0;
        }
        break;
    case 2:
        push_back(byte);
        state = 3;
        break;
    case 3:
        push_back(byte);
        expected = (*this)[2] * 256 + (*this)[3];
        // an empty body: the end byte comes next
        state = expected == 0 ? 5 : 4;
        break;
    case 4:
        push_back(byte);
        state = expected == 1 ? 5 : 4;
        --expected;
        break;
    case 5:
        if (byte == 0x03) {
            push_back(byte);
            state = 6;
        } else {
            state = 0;
        }
        break;
    default:
        state = 0;
    }
    return state == 6;
}

bool TCobaltHF::TPacket::receive(ko::TSerial& port) {
    while (port.getInQueue() > 0) {
        uint8_t byte = 0;
        if (port.read(&byte, 1) != 1) return false;
        // Stopping at the first whole frame leaves the bytes behind it in the port's queue for the
        // next call.
        if (feed(byte)) return true;
    }
    return false;
}

// ---- TCobaltHF --------------------------------------------------------------

TCobaltHF::TCobaltHF() = default;

TCobaltHF::~TCobaltHF() { close(); }

bool TCobaltHF::transaction(const TPacket& request, TPacket& reply) {
    reply.clear();
    if (!request.write(m_port)) return false;
    // With the defaults a silent reader gets 100 passes of 100 ms, about 10 s. A pass that finds
    // bytes does not sleep, and `reply` keeps a partial frame from one pass to the next.
    for (int pass = 0; pass < passes; ++pass) {
        if (m_port.getInQueue() <= 0)
            sleepMs(passPause);
        else if (reply.receive(m_port))
            return true;
    }
    return false;
}

bool TCobaltHF::init(const std::string& port) {
    close();
    rfidLog().debug("init(%s)", port.c_str());
    if (!m_port.open(port.c_str(), "baud=9600 parity=N data=8 stop=1")) {
        rfidLog().error("init .. failed Serial.open");
        return false;
    }
    const auto exchange = [&](int kind, const char* name, TPacket& reply) {
        const TPacket request = TPacket::create(kind);
        if (!transaction(request, reply)) {
            rfidLog().error("init -> %s .. transaction failed", name);
            return false;
        }
        if (!reply.validFor(request)) {
            rfidLog().error("init -> %s .. validFor failed", name);
            return false;
        }
        return true;
    };
    TPacket reply;
    if (!exchange(TPacket::GET_CONTROLER_CONFIGURATION, "GET_CONTROLER_CONFIGURATION", reply)) return false;
    // Taken before the next exchange overwrites `reply`. The SET_CONTROLER_CONFIG frame carries
    // 0x04 at the same index 8; a shorter reply counts as not configured.
    const bool configured = reply.size() > 8 && reply[8] == 0x04;
    if (!exchange(TPacket::GET_CONTROLER_INFO, "GET_CONTROLER_INFO", reply)) return false;
    if (!configured && !exchange(TPacket::SET_CONTROLER_CONFIG, "SET_CONTROLER_CONFIG", reply)) return false;

    std::lock_guard<std::mutex> hold(m_lock);
    // Started only after the exchanges, so `listen` cannot take bytes that `transaction` waits
    // for. The lambda holds its own share of `m_running`, so the mutex exists even if the body
    // starts after this object is gone.
    m_job = ko::startJob(
        [this, running = m_running](ko::TBase* sender) {
            std::lock_guard<std::mutex> run(*running);
            ko::TJob* self = ko::checkedCast<ko::TJob>(sender);
            // cancelled before it began: the reader may be gone
            if (!self->isCancelled()) listen(self);
        },
        nullptr, nullptr, ko::PRIORITY_NORMAL);
    rfidLog().debug("init .. OK");
    return true;
}

void TCobaltHF::listen(ko::TJob* job) {
    // Lives across the passes, so a frame cut off by the pause is completed in a later one.
    TPacket packet;
    while (!job->isCancelled()) {
        if (m_port.getInQueue() > 0 && packet.receive(m_port)) {
            {
                std::lock_guard<std::mutex> hold(m_lock);
                m_last = packet;
            }
            packet.clear();
        }
        // the pause, ended early by a cancel
        job->wait(passPause, -1);
    }
}

bool TCobaltHF::isListening() {
    std::lock_guard<std::mutex> hold(m_lock);
    return !m_job.empty();
}

int TCobaltHF::getId() {
    std::lock_guard<std::mutex> hold(m_lock);
    if (m_last.empty()) return -1;
    // A tag report has a body of 5 bytes: 0x0D and the identifier, high byte first. 02 02 00 05 0D
    // 00 00 01 02 03 gives 0x0102, which is 258.
    if (m_last.size() < 9 || m_last[3] != 0x05 || m_last[4] != 0x0D) return -1;
    const uint32_t id =
        (uint32_t(m_last[5]) << 24) | (uint32_t(m_last[6]) << 16) | (uint32_t(m_last[7]) << 8) | uint32_t(m_last[8]);
    m_last.clear();  // each report is taken once
    return int32_t(id);
}

void TCobaltHF::close() {
    ko::iptr<ko::TJob> job;
    {
        // Only the reference is taken under `m_lock`; waiting with it held would block `listen`,
        // which needs the lock to store a frame.
        std::lock_guard<std::mutex> hold(m_lock);
        job = m_job;
        m_job = nullptr;
    }
    if (!job.empty()) {
        job->cancel();
        job->wait(-1, -1);
        // a cancelled job's wait ends at once: its body may still read
        std::lock_guard<std::mutex> run(*m_running);
    }
    m_port.close();
}

}  // namespace rfid
