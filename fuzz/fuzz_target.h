// Fuzz targets: one entry function per reader of outside input. The same
// function serves libFuzzer (fuzz_main.cpp, built with -DVX_FUZZ=ON) and the
// replay test of the normal suite, which feeds it every file of the target's
// corpus folder. An entry function returns 0; a reader that refuses its input
// with an `Exception` has done its job, anything else (a crash, a sanitizer
// report, another exception type escaping) is a find.
//
// Adding a target is described in docs/fuzzing.md.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/exception.h"

// Defines the entry function of a target: VX_FUZZ_TARGET(xml) { ... } gets
// `data` and `size` and may throw `Exception`.
#define VX_FUZZ_TARGET(name)                                      \
    static void vxFuzzBody_##name(const uint8_t* data, size_t size); \
    int vxFuzz_##name(const uint8_t* data, size_t size) {         \
        try {                                                     \
            vxFuzzBody_##name(data, size);                        \
        } catch (const Exception&) {                              \
        }                                                         \
        return 0;                                                 \
    }                                                             \
    static void vxFuzzBody_##name(const uint8_t* data, size_t size)

namespace vxfuzz {

using TEntry = int (*)(const uint8_t* data, size_t size);

struct TTarget {
    const char* name;
    TEntry entry;
};

// Every target of the build, from the list in fuzz/CMakeLists.txt.
extern const TTarget kTargets[];
extern const size_t kTargetCount;
// The folder holding corpus/<target>/.
const char* corpusDir();

// A private folder of this process below the temporary folder (memory-backed
// where the system has one), created on first use and removed at exit, for
// targets whose reader wants a path.
const std::string& scratchDir();
// Writes the bytes to a file in the scratch folder and returns its path.
std::string writeScratch(const std::string& name, const uint8_t* data, size_t size);
// Removes everything below the path (the path itself too).
void removeTree(const std::string& path);

// Throws a std::logic_error with the message: for checks a target makes on
// what a reader gave back (a round trip that differs), which must end the
// fuzz run as a find rather than pass as a refused input.
[[noreturn]] void fail(const std::string& message);

}  // namespace vxfuzz
