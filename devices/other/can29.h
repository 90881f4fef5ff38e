// CAN29 framing over a serial gateway, and the node that talks through it.
//
// A frame on the line: DLE STX, the body (dst, src, len, class, cmd, then len
// data bytes), DLE ETX. Body bytes 0x10 (DLE) and 0x0D (CR) go out escaped as
// 0x10 followed by the byte; the receiver reads the body by count. Values in
// the data are big-endian; data[0] is the packet id, data[1] a sub-id,
// data[2] a device id.
//
// Classes: 0x18 reads a value (reply 0x08), 0x19 acts and confirms (reply
// 0x09), 0x1B is a setting without reply, 0x07 a notice the peer sends on its
// own; any other class is sent as a request without reply.
//
// `can29::TCanNode` reads frames on a receiver job from a port it does not
// own, hands each to `OnReceive` and completes the one pending request
// (`transaction`) when the reply with the same nodes, class and packet id
// comes.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "base/logger.h"
#include "base/object.h"
#include "base/sync.h"
#include "devices/other/run_job.h"

namespace can29 {

enum : uint8_t {
    DLE = 0x10,
    STX = 0x02,
    ETX = 0x03,
    CR = 0x0D,
    PC_NODE = 0x10,
    CLASS_READ = 0x18,
    CLASS_ACT = 0x19,
    CLASS_SET = 0x1B,
    CLASS_NOTICE = 0x07,
    NO_REPLY = 0xFF
};

// The next packet id: 17..48, two in a row never equal (17, 34, 19, 36, 21
// from the start).
uint8_t nextPid();
// Puts the process-wide packet id counter back to its start (tests).
void resetPid();
// The reply class a request class expects; NO_REPLY for none.
uint8_t replyClass(uint8_t requestClass);

class TCanNode : public virtual ko::TBase {
public:
    // One frame: the five header bytes, up to 255 data bytes and a spare.
    class TPacket : public virtual ko::TBase {
    public:
        enum { HEADER = 5, SIZE = 261 };
        TPacket() { clear(); }

        void clear();
        void init(uint8_t dst, uint8_t cls, uint8_t cmd);
        void push(uint8_t b);
        void push16(uint32_t v);
        void push32(uint32_t v);
        // Reading a reply from data[3] on.
        void rewind() { m_pos = 3; }
        uint8_t getU8();
        uint16_t getU16();
        uint32_t getU32();

        uint8_t& dst() { return m_buf[0]; }
        uint8_t& src() { return m_buf[1]; }
        uint8_t& len() { return m_buf[2]; }
        uint8_t& cls() { return m_buf[3]; }
        uint8_t& cmd() { return m_buf[4]; }
        uint8_t* data() { return m_buf + HEADER; }
        uint8_t& data(int i) { return m_buf[HEADER + i]; }
        uint8_t* bytes() { return m_buf; }
        const uint8_t* bytes() const { return m_buf; }
        // Header and data.
        int size() const { return HEADER + m_buf[2]; }

    private:
        uint8_t m_buf[SIZE];
        int m_pos = 3;
    };

    // The pending request: its packet and the caller's reply packet.
    class TIO : public virtual ko::TBase {
    public:
        void prepare(TPacket* request, TPacket* reply);
        // True only when the reply came within timeout ms; also ends when
        // cancel (-1: none) is signalled.
        bool wait(int timeout, ko::THandle cancel);
        void clear();
        // The receiver's matching step: true when the frame was the reply.
        bool complete(TPacket& frame);

    private:
        TPacket* m_request = nullptr;
        TPacket* m_reply = nullptr;
        ko::TEvent m_done;
        ko::Logger m_log{"TCanNode:TIO"};
    };

    using TReceive = std::function<void(TPacket& frame)>;

    TCanNode() = default;
    ~TCanNode() override;

    // Starts the receiver on the port (not owned).
    bool start(int handle);
    // Ends the receiver and waits until it has left its loop; the port
    // stays open.
    void stop();
    bool isRunning() const { return m_job.exists(); }

    // Sends the request and, when its class expects a reply, waits up to
    // timeout ms for it into reply.
    bool transaction(TPacket& request, TPacket& reply, int timeout);
    // Writes one frame.
    bool send(TPacket& packet);

    // Called on the receiver thread with every well-formed frame, before it
    // is matched against the pending request.
    TReceive OnReceive;

    // The byte layer (a test or fuzz entry may feed its own bytes).
    bool receive(TPacket& packet);
    virtual int readByte();
    int getByte();
    virtual bool writeByte(uint8_t b);
    bool sendByte(uint8_t b);
    virtual int bytesAvailable();
    void doReceive(TPacket& frame);

    int handle() const { return m_handle; }

private:
    void receiver(ko::TJob& job);

    int m_handle = -1;
    std::atomic<ko::THandle> m_cancel{-1};
    TIO m_io;
    verdilux::TRunJob m_job;
    ko::Logger m_log{"TCanNode"};
};

}  // namespace can29
