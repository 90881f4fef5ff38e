// The libFuzzer program of one target: VX_FUZZ_ENTRY names its entry function.
#include <cstddef>
#include <cstdint>

int VX_FUZZ_ENTRY(const uint8_t* data, size_t size);

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return VX_FUZZ_ENTRY(data, size); }
