// What the build was compiled with, for code that must behave differently
// under a sanitizer: GCC says so with __SANITIZE_ADDRESS__ and
// __SANITIZE_THREAD__, clang only through __has_feature. Test these macros,
// never the compilers' own.
//   VX_ASAN       AddressSanitizer (1 or 0)
//   VX_TSAN       ThreadSanitizer (1 or 0)
//   VX_SANITIZED  built with either
// VX_POISON / VX_UNPOISON mark memory that must not be touched (a block on
// an allocator's own free list) so AddressSanitizer reports a touch; they do
// nothing in other builds.
#pragma once

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VX_HAS_ASAN_FEATURE 1
#endif
#if __has_feature(thread_sanitizer)
#define VX_HAS_TSAN_FEATURE 1
#endif
#endif

#if defined(__SANITIZE_ADDRESS__) || defined(VX_HAS_ASAN_FEATURE)
#define VX_ASAN 1
#else
#define VX_ASAN 0
#endif

#if defined(__SANITIZE_THREAD__) || defined(VX_HAS_TSAN_FEATURE)
#define VX_TSAN 1
#else
#define VX_TSAN 0
#endif

#define VX_SANITIZED (VX_ASAN || VX_TSAN)

#if VX_ASAN
#include <sanitizer/asan_interface.h>
#define VX_POISON(address, size) ASAN_POISON_MEMORY_REGION((address), (size))
#define VX_UNPOISON(address, size) ASAN_UNPOISON_MEMORY_REGION((address), (size))
#else
#define VX_POISON(address, size) ((void)(address), (void)(size))
#define VX_UNPOISON(address, size) ((void)(address), (void)(size))
#endif
