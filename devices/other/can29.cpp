/*
 * Carries byte-stuffed frames over a serial port and pairs a request with its reply. transaction
 * describes the expected answer in the caller's reply packet, sends the request and waits;
 * meanwhile the receiver thread reads frames, offers them to OnReceive and copies the matching one
 * into that packet, which ends the wait. Both threads meet in m_io, whose lock guards the pending
 * pointers and also the writing of a frame. Those pointers hold just between prepare and clear, so
 * the two must stay paired around every send that expects an answer.
 */
#include "devices/other/can29.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "devices/other/com_line.h"

namespace can29 {

namespace {
std::atomic<unsigned> g_pid{0};
}

uint8_t nextPid() {
    unsigned old = g_pid.load();
    unsigned next;
    do {
        // Equal ids in a row are impossible: old % 32 + 17 == old would make 17 a multiple of 32.
        // When the exchange fails it reloads old, so the id is worked out again from the value
        // another thread stored.
        next = old % 32 + 17;
    } while (!g_pid.compare_exchange_weak(old, next));
    return uint8_t(next);
}

void resetPid() { g_pid = 0; }

uint8_t replyClass(uint8_t requestClass) {
    switch (requestClass) {
        case CLASS_READ: return 0x08;
        case CLASS_ACT: return 0x09;
        default: return NO_REPLY;
    }
}

// ---- TPacket ------------------------------------------------------------------

void TCanNode::TPacket::clear() {
    std::memset(m_buf, 0, sizeof m_buf);
    m_pos = 3;
}

// Starts a frame without data; each push then appends and raises len. The packet id has to be
// pushed first, because prepare copies data(0) into the expected reply.
void TCanNode::TPacket::init(uint8_t d, uint8_t c, uint8_t command) {
    clear();
    m_buf[0] = d;
    m_buf[1] = PC_NODE;
    m_buf[2] = 0;
    m_buf[3] = c;
    m_buf[4] = command;
}

void TCanNode::TPacket::push(uint8_t b) {
    if (m_buf[2] == 255) return;  // full: the len byte cannot count more
    m_buf[HEADER + m_buf[2]] = b;
    ++m_buf[2];
}

void TCanNode::TPacket::push16(uint32_t v) {
    push(uint8_t(v >> 8));
    push(uint8_t(v));
}

void TCanNode::TPacket::push32(uint32_t v) {
    push(uint8_t(v >> 24));
    push(uint8_t(v >> 16));
    push(uint8_t(v >> 8));
    push(uint8_t(v));
}

// Reads stop at the spare byte after the largest data: a short reply gives
// zeros (the buffer is cleared before every frame), never bytes beyond it.
uint8_t TCanNode::TPacket::getU8() {
    if (m_pos >= SIZE - HEADER) return 0;
    return m_buf[HEADER + m_pos++];
}

uint16_t TCanNode::TPacket::getU16() {
    // The high byte is read in its own statement because the operands of | have no fixed order,
    // and each getU8 moves the read position.
    const uint16_t hi = getU8();
    return uint16_t(hi << 8 | getU8());
}

uint32_t TCanNode::TPacket::getU32() {
    const uint32_t hi = getU16();
    return hi << 16 | getU16();
}

// ---- TIO ----------------------------------------------------------------------

void TCanNode::TIO::prepare(TPacket* request, TPacket* reply) {
    types::locker hold(this);
    m_request = request;
    m_reply = reply;
    // The reply becomes the pattern that complete compares against: nodes swapped, reply class,
    // same packet id. A read (0x18) from node 0x10 to 0x21 with id 17 waits for dst 0x10, src
    // 0x21, class 0x08, data[0] 17.
    reply->clear();
    reply->dst() = request->src();
    reply->src() = request->dst();
    reply->cls() = replyClass(request->cls());
    reply->data(0) = request->data(0);
    // A reply arriving just after the previous wait timed out can leave the event set; without
    // this the next wait would end at once.
    m_done.reset();
}

bool TCanNode::TIO::wait(int timeout, ko::THandle cancel) {
    if (m_done.wait(timeout, cancel) != ko::WAIT_SIGNALED) return false;
    // a cancel and the reply at the same time: the reply counts
    return true;
}

void TCanNode::TIO::clear() {
    types::locker hold(this);
    m_request = nullptr;
    m_reply = nullptr;
}

bool TCanNode::TIO::complete(TPacket& frame) {
    if (!m_reply) return false;
    TPacket& r = *m_reply;
    if (frame.dst() != r.dst() || frame.src() != r.src() || frame.cls() != r.cls() || frame.data(0) != r.data(0))
        return false;
    // Copies at most 5 + 255 = 260 bytes, which fits the buffer. The read position is not part of
    // the copy and stays at 3, where prepare's clear put it.
    std::memcpy(r.bytes(), frame.bytes(), size_t(frame.size()));
    m_log.debug("Completion Message");
    m_done.set();
    return true;
}

// ---- TCanNode -----------------------------------------------------------------

TCanNode::~TCanNode() { stop(); }

bool TCanNode::start(int handle) {
    // The old receiver must have left its loop before the handle and cancel event it uses are
    // replaced.
    stop();
    m_handle = handle;
    m_cancel = -1;
    m_job.start([this](ko::TJob& job) {
        m_cancel = job.getEventHandle();
        receiver(job);
    });
    return true;
}

void TCanNode::stop() { m_job.stop(); }

void TCanNode::receiver(ko::TJob& job) {
    TPacket packet;
    while (!job.isCancelled()) {
        if (bytesAvailable() != 0 && receive(packet)) doReceive(packet);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void TCanNode::doReceive(TPacket& frame) {
    // Runs without the m_io lock, and a throwing handler does not stop the matching below. A
    // handler must not wait for a reply in transaction: this thread is the one that would have to
    // read it.
    if (OnReceive) {
        try {
            OnReceive(frame);
        } catch (...) {
            m_log.error("doReceive -> Error OnReceive\n");
        }
    }
    types::locker hold(&m_io);
    m_io.complete(frame);
}

bool TCanNode::transaction(TPacket& request, TPacket& reply, int timeout) {
    // Held through the wait, so a second caller queues here and m_io has one pending request at a
    // time.
    types::locker hold(this);
    const uint8_t expected = replyClass(request.cls());
    if (request.cls() != CLASS_READ && request.cls() != CLASS_ACT && request.cls() != CLASS_SET)
        m_log.error("transaction: Unhandled class 0x%02x, assuming no reply!", request.cls());
    // Has to come before send, since the reply may arrive before send has returned.
    m_io.prepare(&request, &reply);
    bool ok = send(request);
    if (ok && expected != NO_REPLY) ok = m_io.wait(timeout, m_cancel.load());
    // Needed on failure too: once it returns, a late reply can no longer be written into the
    // caller's packet.
    m_io.clear();
    return ok;
}

bool TCanNode::send(TPacket& packet) {
    types::locker hold(&m_io);
    if (!writeByte(DLE)) {
        m_log.error("send: could not send DLE");
        return false;
    }
    if (!writeByte(STX)) {
        m_log.error("send: could not send STX");
        return false;
    }
    const int n = packet.size();
    // The body goes through sendByte for escaping, while the DLE STX and DLE ETX around it are
    // written raw. The logged index counts from dst, so data[5] is the first data byte.
    for (int i = 0; i < n; ++i)
        if (!sendByte(packet.bytes()[i])) {
            m_log.error("send: write failure at data[%d]", i);
            return false;
        }
    if (!writeByte(DLE)) {
        m_log.error("send: could not send DLE");
        return false;
    }
    if (!writeByte(ETX)) {
        m_log.error("send: could not send ETX");
        return false;
    }
    return true;
}

bool TCanNode::sendByte(uint8_t b) {
    // A body byte 0x0D goes out as 10 0D and 0x10 as 10 10; other bytes go out as they are.
    if (b == CR || b == DLE) {
        if (!writeByte(DLE)) {
            m_log.error("sendByte: write failure escaping DLE");
            return false;
        }
        if (!writeByte(b)) {
            m_log.error(b == DLE ? "sendByte: write failure escaping DLE" : "sendByte: write failure escaping CR");
            return false;
        }
        return true;
    }
    return writeByte(b);
}

bool TCanNode::writeByte(uint8_t b) {
    const int n = verdilux::com_writeSome(m_handle, &b, 1);
    if (n == 1) return true;
    m_log.debug("succes %d", n > 0 ? 1 : 0);
    m_log.debug("error %d", n < 0 ? errno : 0);
    m_log.debug("writeb TIMEOUT");
    return false;
}

int TCanNode::readByte() {
    uint8_t b = 0;
    if (verdilux::com_read(m_handle, &b, 1, m_cancel) == 1) return b;
    m_log.error("readByte TIMEOUT");
    // -1 lies outside 0..255, so a received 0xFF is still told apart from a failure.
    return -1;
}

int TCanNode::getByte() {
    const int b = readByte();
    if (b != DLE) return b;
    const int e = readByte();
    if (e == CR || e == DLE) return e;
    if (e < 0) {
        m_log.error("getByte: read failure");
        return -1;
    }
    m_log.error("getByte: unknown escape %02x", e);
    return e;
}

int TCanNode::bytesAvailable() { return m_handle < 0 ? -1 : verdilux::com_inQueue(m_handle); }

bool TCanNode::receive(TPacket& packet) {
    packet.clear();
    // A wrong first byte is consumed and the call fails, so after noise the receiver moves on byte
    // by byte until a DLE STX turns up.
    if (readByte() != DLE) {
        m_log.error("recv: no DLE");
        return false;
    }
    if (readByte() != STX) {
        m_log.error("recv: no STX\n");
        return false;
    }
    for (int i = 0; i < TPacket::HEADER; ++i) {
        const int b = getByte();
        if (b < 0) return false;
        packet.bytes()[i] = uint8_t(b);
    }
    // len is already unescaped here and counts plain data bytes, so an escaped pair on the line
    // counts as one.
    for (int i = 0; i < packet.len(); ++i) {
        const int b = getByte();
        if (b < 0) return false;
        packet.data(i) = uint8_t(b);
    }
    if (readByte() != DLE) {
        m_log.error("recv: no DLE");
        return false;
    }
    if (readByte() != ETX) {
        m_log.error("recv: no ETX");
        return false;
    }
    return true;
}

}  // namespace can29
