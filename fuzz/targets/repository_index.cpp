// A repository index as the updater reads the published one: the package
// names it lists, each checked as one path part and listed once.
#include <set>
#include <string>

#include "fuzz/fuzz_target.h"
#include "packages/repository.h"

VX_FUZZ_TARGET(repository_index) {
    std::set<std::string> seen;
    for (const std::string& name : packages::TRepository::readIndex(std::string(reinterpret_cast<const char*>(data), size))) {
        if (name.empty() || name == "." || name == ".." || name.find_first_of("/\\:") != std::string::npos)
            vxfuzz::fail("a name that leaves the repository's folder was accepted: " + name);
        if (!seen.insert(name).second) vxfuzz::fail("a name listed twice was accepted: " + name);
    }
}
