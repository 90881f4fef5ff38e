// A package description as the updater reads one from the package server:
// read as the updater reads it (refused in the system's words, or with a
// current version that has its items), then loaded as it stands: every
// version's items are read, and what was read is written, read again and
// written again; both written forms must be equal.
#include <string>

#include "fuzz/fuzz_target.h"
#include "packages/package.h"

VX_FUZZ_TARGET(package_description) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    try {
        packages::TPackageDescription read;
        read.read(text);
        if (read.count() < 1) vxfuzz::fail("a description without a version was read");
        read.last().id();
        read.last().hash();
    } catch (const Exception&) {
        // refused, in the system's words
    }
    packages::TPackageDescription d;
    d.load(text);
    for (packages::VersionRef v = d.first(); v.index < d.count(); ++v.index) {
        try {
            v.id();
            v.hash();
            v.size();
            v.priority();
            v.changelog();
            v.news();
        } catch (const Exception&) {
            // a version without an item is refused where it is read
        }
    }
    const std::string first = d.text();
    packages::TPackageDescription again;
    again.load(first);
    if (again.text() != first) vxfuzz::fail("the description changed on a second round");
    if (again.count() != d.count()) vxfuzz::fail("the number of versions changed");
}
