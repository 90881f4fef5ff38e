// The CAN29 receiver of the microscope stand's gateway: the input is the
// byte stream of the serial line, read frame after frame as the node's
// receiver reads it. Every frame read is sent again (escaped) and read back,
// and must come back the same; a frame that matches the pending request
// completes it.
#include <vector>

#include "devices/other/can29.h"
#include "fuzz/fuzz_target.h"

namespace {

class TBytesNode : public can29::TCanNode {
public:
    TBytesNode(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    int readByte() override { return m_at < m_size ? m_data[m_at++] : -1; }
    bool writeByte(uint8_t b) override {
        written.push_back(b);
        return true;
    }
    int bytesAvailable() override { return int(m_size - m_at); }
    void rewind(const uint8_t* data, size_t size) {
        m_data = data;
        m_size = size;
        m_at = 0;
    }
    std::vector<uint8_t> written;

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_at = 0;
};

}  // namespace

VX_FUZZ_TARGET(can29) {
    TBytesNode node(data, size);
    can29::TCanNode::TPacket frame, request, reply;
    request.init(0x19, 0x18, 0xA3);
    request.push(0x11);
    can29::TCanNode::TIO io;
    io.prepare(&request, &reply);
    while (node.bytesAvailable() > 0) {
        if (!node.receive(frame)) continue;
        if (frame.size() > can29::TCanNode::TPacket::SIZE - 1) vxfuzz::fail("can29: frame longer than its buffer");
        io.complete(frame);
        // the frame written and read again is the same frame
        TBytesNode again(nullptr, 0);
        if (!again.send(frame)) vxfuzz::fail("can29: a received frame could not be sent");
        again.rewind(again.written.data(), again.written.size());
        can29::TCanNode::TPacket back;
        if (!again.receive(back) || back.size() != frame.size() ||
            !std::equal(frame.bytes(), frame.bytes() + frame.size(), back.bytes()))
            vxfuzz::fail("can29: a frame sent again reads back differently");
    }
    io.clear();
}
