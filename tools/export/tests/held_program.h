// A console program held by the test, as a tracer holds it, at a chosen
// system call of its main thread: what is tried there (a signal, a look at
// its signal dispositions) comes at that very step of the program's work,
// whatever the machine's load.
#pragma once

#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include "base/tests/test_util.h"

namespace vxtest {

// What `holdAt` saw of the program.
struct THeld {
    // the program was held at the system call
    bool held = false;
    // its exit status when it ended meanwhile (it was reaped then; -2 for
    // an end by a signal)
    int ended = -1;
    std::string why;
};

// A text of the traced program's memory, up to its first zero byte.
inline std::string textAt(pid_t pid, uint64_t address) {
    if (address == 0) return "";
    char text[4096];
    const iovec local{text, sizeof text - 1};
    const iovec remote{reinterpret_cast<void*>(address), sizeof text - 1};
    const ssize_t n = ::process_vm_readv(pid, &local, 1, &remote, 1, 0);
    if (n <= 0) return "";
    text[n] = '\0';
    return text;
}

using TSyscallPick = std::function<bool(pid_t, const __ptrace_syscall_info&)>;

// The system call that opens a file whose path begins with `folder`.
inline TSyscallPick opensBelow(const std::string& folder) {
    return [folder](pid_t pid, const __ptrace_syscall_info& info) {
        uint64_t path = 0;
#ifdef SYS_open
        if (info.entry.nr == SYS_open) path = info.entry.args[0];
#endif
        if (info.entry.nr == SYS_openat) path = info.entry.args[1];
        return path != 0 && textAt(pid, path).rfind(folder, 0) == 0;
    };
}

// The system call that renames a file onto `target`.
inline TSyscallPick renamesOnto(const std::string& target) {
    return [target](pid_t pid, const __ptrace_syscall_info& info) {
        uint64_t path = 0;
#ifdef SYS_rename
        if (info.entry.nr == SYS_rename) path = info.entry.args[1];
#endif
        if (info.entry.nr == SYS_renameat || info.entry.nr == SYS_renameat2) path = info.entry.args[3];
        return path != 0 && textAt(pid, path) == target;
    };
}

// The program's last system call: the end of all its threads.
inline bool endsTheProgram(pid_t, const __ptrace_syscall_info& info) { return info.entry.nr == SYS_exit_group; }

// Holds the program's main thread, as a tracer does, at the entry of the
// first system call that `at` picks, runs `whileHeld` there and lets the
// program go on: what is tried comes at that very step of the program's
// work, whatever the machine's load. Its other threads run meanwhile;
// signals on their way to the main thread reach it as they would untraced.
inline THeld holdAt(pid_t pid, const TSyscallPick& at, const std::function<void(THeld&)>& whileHeld,
             std::chrono::seconds limit = std::chrono::seconds(120)) {
    THeld held;
    if (::ptrace(PTRACE_SEIZE, pid, nullptr, reinterpret_cast<void*>(uintptr_t(PTRACE_O_TRACESYSGOOD))) != 0) {
        held.why = std::string("cannot trace the program: ") + std::strerror(errno);
        return held;
    }
    ::ptrace(PTRACE_INTERRUPT, pid, nullptr, nullptr);
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
        int status = 0;
        const pid_t got = ::waitpid(pid, &status, WNOHANG | __WALL);
        if (got == 0) {
            if (std::chrono::steady_clock::now() > until) {
                held.why = "the program did not come to the system call in time";
                ::ptrace(PTRACE_INTERRUPT, pid, nullptr, nullptr);
                if (::waitpid(pid, &status, __WALL) == pid && !WIFSTOPPED(status)) {
                    held.ended = WIFEXITED(status) ? WEXITSTATUS(status) : -2;
                    return held;
                }
                ::ptrace(PTRACE_DETACH, pid, nullptr, nullptr);
                return held;
            }
            std::this_thread::yield();
            continue;
        }
        if (got < 0 || !WIFSTOPPED(status)) {
            held.ended = got == pid && WIFEXITED(status) ? WEXITSTATUS(status) : -2;
            held.why = "the program ended before the system call";
            return held;
        }
        int deliver = 0;
        if (WSTOPSIG(status) == (SIGTRAP | 0x80)) {
            __ptrace_syscall_info info{};
            if (::ptrace(PTRACE_GET_SYSCALL_INFO, pid, reinterpret_cast<void*>(sizeof info), &info) > 0 &&
                info.op == PTRACE_SYSCALL_INFO_ENTRY && at(pid, info)) {
                held.held = true;
                whileHeld(held);
                if (held.ended == -1) ::ptrace(PTRACE_DETACH, pid, nullptr, nullptr);
                return held;
            }
        } else if (status >> 16 != PTRACE_EVENT_STOP) {
            // a signal on its way to the program goes on to it
            deliver = WSTOPSIG(status);
        }
        ::ptrace(PTRACE_SYSCALL, pid, nullptr, reinterpret_cast<void*>(uintptr_t(deliver)));
    }
}

// Waits (bounded) for the held program's end, which its other threads
// bring; true with `held.ended` set when it came. A signal on its way to
// the main thread meanwhile goes on to it (and lets it run).
inline bool waitForTheEndWhileHeld(pid_t pid, THeld& held, std::chrono::seconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        int status = 0;
        const pid_t got = ::waitpid(pid, &status, WNOHANG | __WALL);
        if (got == pid && WIFSTOPPED(status)) {
            ::ptrace(PTRACE_CONT, pid, nullptr, reinterpret_cast<void*>(uintptr_t(WSTOPSIG(status))));
            continue;
        }
        if (got == pid || got < 0) {
            held.ended = got == pid && WIFEXITED(status) ? WEXITSTATUS(status) : -2;
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// The signals of a mask line of /proc/PID/status ("SigIgn:").
inline uint64_t signalMask(pid_t pid, const std::string& field) {
    std::istringstream lines(readFile("/proc/" + std::to_string(pid) + "/status"));
    for (std::string line; std::getline(lines, line);)
        if (line.rfind(field, 0) == 0) return std::stoull(line.substr(field.size()), nullptr, 16);
    return 0;
}

inline bool holds(uint64_t mask, int signal) { return (mask >> (signal - 1)) & 1; }

}  // namespace vxtest
