// The libFuzzer program of one target: VX_FUZZ_ENTRY names its entry function.
#include <cstddef>
#include <cstdint>

int VX_FUZZ_ENTRY(const uint8_t* data, size_t size);

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return VX_FUZZ_ENTRY(data, size); }

#ifdef VX_FUZZ_MUTATOR
// A target that keeps its input's structure mutates it itself, with
// libFuzzer's byte mutator for the parts it picks.
extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t maxSize);
size_t VX_FUZZ_MUTATOR(uint8_t* data, size_t size, size_t maxSize, unsigned seed,
                       size_t (*mutate)(uint8_t* data, size_t size, size_t maxSize));

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t maxSize, unsigned int seed) {
    return VX_FUZZ_MUTATOR(data, size, maxSize, seed, &LLVMFuzzerMutate);
}
#endif
