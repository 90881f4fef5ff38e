// An experiment archive written from its members: the archive fuzz target
// builds its inputs this way, and the tests of its finds build their fixtures.
#pragma once

#include <cstdint>
#include <string>

#include "base/storage/tar_storage.h"

namespace vxfuzz {

// `members` is any range of (name, bytes) pairs; they are written in its order.
template <class Members>
void writeArchiveMembers(const std::string& path, const Members& members) {
    ko::TTarStorage tar;
    tar.openWrite(path);
    for (const auto& [name, bytes] : members) {
        ko::iptr<ko::TStream> s = tar.open(name, "w");
        if (!bytes.empty()) s->write(bytes.data(), int32_t(bytes.size()));
        s->close();
    }
    tar.close();
}

}  // namespace vxfuzz
