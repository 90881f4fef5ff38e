// The message bus's readers of what a client sends. The first byte picks
// one (2 the file names, else its value modulo 2), the rest is the input:
//   0  the connection's byte stream: the second byte gives the size of the
//      pieces it arrives in (1 to 256), the frames are cut with a 4 KiB
//      maximum and every payload is decoded as a message;
//   1  one payload, decoded as a message;
//   2  a file name for the product service's documents folder: one it takes
//      must be relative, without a drive, '\', NUL or ".." part.
// A decoded message is written again (header and parameters), and that must
// decode to the same bytes without a failure.
#include <algorithm>
#include <string>

#include "fuzz/fuzz_target.h"
#include "scripting/msgbus/doc_files.h"
#include "scripting/msgbus/frame_reader.h"
#include "scripting/msgbus/msgbus.h"

namespace {

msgbus::TMsgCreator encode(const msgbus::TChannelData& d) {
    msgbus::TMsgCreator b;
    for (int32_t w : {d.word1, d.serviceId, d.word3, d.commandId, d.result}) msgbus::putInt(b, w);
    for (const auto& p : d.params) msgbus::putParam(b, *p);
    return b;
}

bool same(const msgbus::TMsgCreator& a, const msgbus::TMsgCreator& b) {
    if (a.count() != b.count()) return false;
    for (int32_t i = 0; i < a.count(); ++i)
        if (a[i] != b[i]) return false;
    return true;
}

void decode(const msgbus::TMsgCreator& payload) {
    msgbus::TMsgData message;
    message.payload = payload;
    if (payload.count() < msgbus::kHeaderSize) {
        try {
            msgbus::TChannelData refused(message);
        } catch (const Exception&) {
            return;
        }
        vxfuzz::fail("a payload shorter than the header was decoded");
    }
    const msgbus::TChannelData d(message);
    const msgbus::TMsgCreator written = encode(d);
    if (written.count() > payload.count()) vxfuzz::fail("the parameters hold more bytes than the payload");
    msgbus::TMsgData again;
    again.payload = written;
    const msgbus::TChannelData back(again);
    if (!back.paramError.empty()) vxfuzz::fail("a written message fails to decode: " + back.paramError);
    if (back.params.size() != d.params.size() || !same(encode(back), written))
        vxfuzz::fail("a written message decodes to something else");
}

void checkName(const std::string& name) {
    msgbus::TDocumentsArea::checkName(name, true);  // a refusal is an Exception
    if (name.find('\0') != std::string::npos || name.find('\\') != std::string::npos)
        vxfuzz::fail("a name with NUL or '\\' was taken");
    if (!name.empty() && name[0] == '/') vxfuzz::fail("an absolute name was taken");
    if (name.size() >= 2 && name[1] == ':') vxfuzz::fail("a name with a drive was taken");
    if (name == ".." || name.rfind("../", 0) == 0 || name.find("/../") != std::string::npos ||
        (name.size() >= 3 && name.compare(name.size() - 3, 3, "/..") == 0))
        vxfuzz::fail("a name with a '..' part was taken");
}

}  // namespace

VX_FUZZ_TARGET(msgbus) {
    if (size == 0) return;
    const unsigned char* rest = data + 1;
    const size_t left = size - 1;
    if (data[0] == 2) {
        checkName(std::string(reinterpret_cast<const char*>(rest), left));
        return;
    }
    if (data[0] % 2 == 1) {
        msgbus::TMsgCreator payload;
        payload.add(rest, static_cast<int32_t>(left));
        decode(payload);
        return;
    }
    if (left == 0) return;
    const size_t piece = size_t(rest[0]) + 1;
    msgbus::TFrameReader reader(4096);
    for (size_t at = 1; at < left; at += piece) {
        const size_t n = std::min(piece, left - at);
        reader.feed(rest + at, n, [](msgbus::TMsgCreator& payload) { decode(payload); });
    }
}
