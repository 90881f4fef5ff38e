// A package payload's item names, checked as the installer checks them
// before anything is unpacked: every name accepted stays below the folder.
#include <string>

#include "fuzz/fuzz_target.h"
#include "packages/zip_payload.h"

VX_FUZZ_TARGET(zip_names) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    for (const std::string& name : packages::listZipBytes(bytes)) {
        std::string part;
        for (size_t i = 0; i <= name.size(); ++i) {
            const bool end = i == name.size() || name[i] == '/' || name[i] == '\\';
            if (!end) {
                part += name[i];
                continue;
            }
            if (part == ".." || part == "." || (part.empty() && i == 0))
                vxfuzz::fail("an item name that leaves the folder was accepted: " + name);
            part.clear();
        }
        if (name.find(':') != std::string::npos) vxfuzz::fail("a drive name was accepted: " + name);
    }
}
