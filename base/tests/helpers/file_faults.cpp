/*
 * Replaces rename, link and unlink with versions that ask one shared counter first, then go on
 * through renameat, linkat or unlinkat, so that a call passed on does not land in its own
 * replacement again.
 */
#include "file_faults.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace filefaults {

namespace {

std::atomic<unsigned> g_kinds{0};
std::atomic<long> g_at{0};
std::atomic<int> g_error{0};
std::atomic<long> g_count{0};
pthread_t g_thread;

}  // namespace

bool fails(Kind kind) {
    if (!(g_kinds.load() & kind) || !::pthread_equal(::pthread_self(), g_thread)) return false;
    // Equality lets the fault strike once: with `at` 3, calls 1 and 2 pass, the third fails and
    // the fourth passes, still counted.
    if (++g_count != g_at.load()) return false;
    if (g_error.load() == 0) ::raise(SIGKILL);
    errno = g_error.load();
    return true;
}

void arm(unsigned kinds, long at, int error) {
    g_thread = ::pthread_self();
    g_count = 0;
    g_at = at;
    g_error = error;
    // Stored last: a thread that sees these kinds also sees the thread and count set above.
    g_kinds = kinds;
}

long disarm() {
    g_kinds = 0;
    return g_count.load();
}

}  // namespace filefaults

extern "C" int rename(const char* from, const char* to) noexcept {
    if (filefaults::fails(filefaults::RENAME)) return -1;
    return ::renameat(AT_FDCWD, from, AT_FDCWD, to);
}

extern "C" int link(const char* from, const char* to) noexcept {
    if (filefaults::fails(filefaults::LINK)) return -1;
    return ::linkat(AT_FDCWD, from, AT_FDCWD, to, 0);
}

extern "C" int unlink(const char* path) noexcept {
    if (filefaults::fails(filefaults::UNLINK)) return -1;
    return ::unlinkat(AT_FDCWD, path, 0);
}
