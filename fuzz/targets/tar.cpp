// The experiment archive: open, list, read every member, write them all into
// a new archive and read that back; the members must come back byte for byte.
#include <map>
#include <string>

#include "base/object.h"
#include "base/storage/tar_storage.h"
#include "fuzz/fuzz_target.h"

namespace {

// Reads go through the index, and the result is keyed by name, so the order of members in the
// archive plays no part when two results are compared.
std::map<std::string, std::string> readAll(ko::TTarStorage& tar) {
    std::map<std::string, std::string> members;
    for (const auto& [name, file] : tar.index()) {
        ko::iptr<ko::TStream> s = tar.open(name, "r");
        std::string bytes(size_t(s->size()), '\0');
        int32_t got = 0;
        while (got < s->size()) {
            const int32_t n = s->read(bytes.data() + got, s->size() - got);
            // A read may deliver less than asked, so the loop goes on from `got`; a read that
            // delivers nothing ends it, or it would spin forever.
            if (n <= 0) break;
            got += n;
        }
        // A member of size 100 that yields only 60 bytes is kept as 60, without 40 zero bytes that
        // were never read.
        bytes.resize(size_t(got));
        members[name] = bytes;
    }
    return members;
}

}  // namespace

VX_FUZZ_TARGET(tar) {
    const std::string in = vxfuzz::writeScratch("in.tar", data, size);
    const std::string out = vxfuzz::scratchDir() + "/out.tar";
    ko::TTarStorage tar;
    tar.openRead(in);
    const std::map<std::string, std::string> members = readAll(tar);
    tar.close();

    ko::TTarStorage writer;
    writer.openWrite(out);
    // Members are written in the map's name order, with the bytes actually read.
    for (const auto& [name, bytes] : members) {
        ko::iptr<ko::TStream> s = writer.open(name, "w");
        s->write(bytes.data(), int32_t(bytes.size()));
        s->close();
    }
    writer.close();

    ko::TTarStorage again;
    again.openRead(out);
    if (readAll(again) != members) vxfuzz::fail("tar: the rewritten archive holds other members");
    again.close();
}
