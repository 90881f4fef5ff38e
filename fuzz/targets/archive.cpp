// A saved archive always opens. The input is a list of members; the target
// writes them into a valid archive, opens it as the program opens an
// experiment (the tar storage, then the document reads "/data.xml" and the
// members it names), saves the document with Save As into a new archive and
// opens that again. An archive refused on opening has done its job; a
// document that opened but cannot be saved, or whose saved archive is refused
// or holds other frames, is a find.
//
// The member list (fuzz/members_from_tar.py makes one from an archive):
//   name bytes, a zero byte, the data's length (uint32, little-endian), the
//   data; again for every member. A list cut short ends at the last whole
//   member.
// A member named "?reads" is no member of the archive but its read plan
// (fuzz/member_reads.h): before the document opens, every member of the
// written archive is read again in chunks and with seeks by the plan, across
// the member streams' block read ahead, and each chunk must equal the bytes
// of one whole read of the member. Without that member the plan is the
// input's first bytes.
// With libFuzzer the target's own mutator changes one member at a time (its
// data, now and then its name), so mutations reach the member readers
// instead of the tar headers' checks, and the read plan.
#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "base/frame_data.h"
#include "base/storage/tar_storage.h"
#include "fuzz/archive_members.h"
#include "base/sync.h"
#include "base/thread.h"
#include "experiment/exp_data.h"
#include "fuzz/fuzz_target.h"
#include "fuzz/member_reads.h"
#include "processing/frame_transform.h"

namespace {

using TMembers = std::vector<std::pair<std::string, std::string>>;

// Members at most this long are taken (a frame of a small camera fits).
constexpr uint32_t kMaxMember = 1 << 22;
// The name of the read plan in the member list; the lists name an archive's
// members as the archive does, from '/' on.
constexpr const char* kReadPlan = "?reads";

TMembers parseMembers(const uint8_t* data, size_t size) {
    TMembers members;
    size_t at = 0;
    while (at < size) {
        const void* zero = std::memchr(data + at, 0, size - at);
        if (!zero) break;
        const size_t nameEnd = size_t(static_cast<const uint8_t*>(zero) - data);
        if (size - nameEnd - 1 < 4) break;
        uint32_t length = 0;
        for (int k = 0; k < 4; ++k) length |= uint32_t(data[nameEnd + 1 + size_t(k)]) << (8 * k);
        const size_t from = nameEnd + 5;
        if (length > kMaxMember || length > size - from) break;
        members.emplace_back(std::string(reinterpret_cast<const char*>(data + at), nameEnd - at),
                             std::string(reinterpret_cast<const char*>(data + from), length));
        at = from + length;
    }
    return members;
}

std::string joinMembers(const TMembers& members) {
    std::string out;
    for (const auto& [name, bytes] : members) {
        out += name;
        out += '\0';
        const uint32_t length = uint32_t(bytes.size());
        for (int k = 0; k < 4; ++k) out += char((length >> (8 * k)) & 0xFF);
        out += bytes;
    }
    return out;
}

void setUpOnce() {
    static const bool done = [] {
        ko::initSync();
        ko::initThreads();
        verdilux::registerDocumentClasses();
        // the corrections the program reads frames through (calibrations,
        // bad pixels), as its start installs them
        verdilux::installFrameChain();
        return true;
    }();
    (void)done;
}

// Opens the archive into the document as the program does; a refused archive
// leaves a document that starts anew.
void openArchive(const std::string& path, verdilux::TExpData& document) {
    ko::TTarStorage tar;
    try {
        tar.openRead(path);
        document.load(&tar);
        tar.close();
    } catch (const Exception&) {
        tar.close();
        document.newExperiment();
        throw;
    }
}

// Takes the read plan out of the members: the first member of its name, or
// else the input's first bytes.
std::string takeReadPlan(TMembers& members, const uint8_t* data, size_t size) {
    const auto plan = std::find_if(members.begin(), members.end(), [](const auto& m) { return m.first == kReadPlan; });
    std::string bytes = plan != members.end()
                            ? plan->second
                            : std::string(reinterpret_cast<const char*>(data),
                                          std::min(size, vxfuzz::kReadStepSize * vxfuzz::kMaxReadSteps));
    std::erase_if(members, [](const auto& m) { return m.first == kReadPlan; });
    return bytes;
}

// Reads every member of the archive whole and again by the plan. The archive
// was written here of valid members: a refusal is a find as well.
void readMembersByPlan(const std::string& path, const std::string& plan) {
    ko::TTarStorage tar;
    try {
        tar.openRead(path);
        for (const auto& [name, file] : tar.index()) {
            ko::iptr<ko::TStream> s = tar.open(name, "r");
            vxfuzz::checkChunkedReads(*s, name, reinterpret_cast<const uint8_t*>(plan.data()), plan.size());
        }
        tar.close();
    } catch (const Exception& e) {
        vxfuzz::fail("archive: the archive written of the members cannot be read: " + e.Message);
    }
}

}  // namespace

// The libFuzzer mutator of this target: `mutate` is libFuzzer's own byte
// mutator (LLVMFuzzerMutate), handed in so the target library needs no
// libFuzzer to link.
size_t vxMutate_archive(uint8_t* data, size_t size, size_t maxSize, unsigned seed,
                        size_t (*mutate)(uint8_t* data, size_t size, size_t maxSize)) {
    TMembers members = parseMembers(data, size);
    if (members.empty()) return mutate(data, size, maxSize);
    auto& member = members[seed % members.size()];
    // one in eight changes the name, else the data
    const bool name = (seed / members.size()) % 8 == 0;
    std::string& part = name ? member.first : member.second;
    const size_t fixed = joinMembers(members).size() - part.size();  // all but this part
    if (fixed >= maxSize) return mutate(data, size, maxSize);
    const size_t room = std::max(std::min<size_t>(maxSize - fixed, kMaxMember), part.size());
    std::string bytes(room, '\0');
    std::memcpy(bytes.data(), part.data(), part.size());
    const size_t n = mutate(reinterpret_cast<uint8_t*>(bytes.data()), part.size(), room);
    bytes.resize(std::min(n, room));
    if (name) bytes.erase(std::remove(bytes.begin(), bytes.end(), '\0'), bytes.end());
    part = bytes;
    const std::string out = joinMembers(members);
    if (out.size() > maxSize) return mutate(data, size, maxSize);
    std::memcpy(data, out.data(), out.size());
    return out.size();
}

VX_FUZZ_TARGET(archive) {
    setUpOnce();
    TMembers members = parseMembers(data, size);
    const std::string plan = takeReadPlan(members, data, size);
    const std::string in = vxfuzz::scratchDir() + "/in.tar";
    const std::string out = vxfuzz::scratchDir() + "/saved.tar";
    vxfuzz::writeArchiveMembers(in, members);  // refuses names the archive cannot hold
    readMembersByPlan(in, plan);

    verdilux::TExpData document;
    openArchive(in, document);

    try {
        ko::TTarStorage tar;
        tar.openWrite(out);
        document.save(&tar);
        tar.close();
    } catch (const Exception& e) {
        vxfuzz::fail("archive: an opened archive cannot be saved: " + e.Message);
    }

    verdilux::TExpData again;
    try {
        openArchive(out, again);
    } catch (const Exception& e) {
        vxfuzz::fail("archive: the saved archive does not open: " + e.Message);
    }
    if (again.Frames.count() != document.Frames.count() || again.IrFrames.count() != document.IrFrames.count())
        vxfuzz::fail("archive: the saved archive holds other frames");
}
