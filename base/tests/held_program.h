// A program held by the test, as a tracer holds it, at a chosen system
// call of its main thread: what is tried there (a signal, a look at its
// signal dispositions) comes at that very step of the program's work,
// whatever the machine's load.
//
// A program built with the leak check cannot run that check at its end
// while the test traces it (the check stops the program's threads as a
// tracer does): one held up to its end runs with detect_leaks=0.
#pragma once

#include <dirent.h>
#include <poll.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "base/tests/test_util.h"

namespace vxtest {

// What `holdAt` (or `signalAt`) saw of the program.
struct THeld {
    // the program was held at the system call
    bool held = false;
    // `signalAt`: the signal was sent while the program was held there
    bool signalled = false;
    // its exit status when it ended meanwhile (it was reaped then; -2 for
    // an end by a signal)
    int ended = -1;
    std::string why;
};

// Up to `size` bytes of the traced program's memory at `address`.
inline std::string memoryOf(pid_t pid, uint64_t address, size_t size) {
    if (address == 0 || size == 0) return "";
    std::string bytes(std::min<size_t>(size, 4096), '\0');
    const iovec local{bytes.data(), bytes.size()};
    const iovec remote{reinterpret_cast<void*>(address), bytes.size()};
    const ssize_t n = ::process_vm_readv(pid, &local, 1, &remote, 1, 0);
    bytes.resize(n > 0 ? size_t(n) : 0);
    return bytes;
}

// A text of the traced program's memory, up to its first zero byte.
inline std::string textAt(pid_t pid, uint64_t address) {
    const std::string text = memoryOf(pid, address, 4095);
    return text.substr(0, text.find('\0'));
}

// The name a renaming or linking system call of the held thread puts in
// place ("" for any other call).
inline std::string newNameOf(pid_t pid, const __ptrace_syscall_info& info) {
    uint64_t address = 0;
#ifdef SYS_rename
    if (info.entry.nr == SYS_rename) address = info.entry.args[1];
#endif
#ifdef SYS_link
    if (info.entry.nr == SYS_link) address = info.entry.args[1];
#endif
    if (info.entry.nr == SYS_renameat || info.entry.nr == SYS_renameat2 || info.entry.nr == SYS_linkat)
        address = info.entry.args[3];
    return textAt(pid, address);
}

inline bool isRename(uint64_t call) {
#ifdef SYS_rename
    if (call == SYS_rename) return true;
#endif
    return call == SYS_renameat || call == SYS_renameat2;
}

// A system call of the program's main thread that a test holds it at:
// what it is, in words, and whether the call the thread enters is it.
struct TSystemCall {
    std::string what;
    std::function<bool(pid_t, const __ptrace_syscall_info&)> is;
};

// The system call that opens a file whose path begins with `folder`.
inline TSystemCall opensBelow(const std::string& folder) {
    return {"the opening of a file " + folder + "...", [folder](pid_t pid, const __ptrace_syscall_info& info) {
                uint64_t path = 0;
#ifdef SYS_open
                if (info.entry.nr == SYS_open) path = info.entry.args[0];
#endif
                if (info.entry.nr == SYS_openat) path = info.entry.args[1];
                return path != 0 && textAt(pid, path).rfind(folder, 0) == 0;
            }};
}

// The first look at `path` by name: its opening, or the status of the
// name itself (a link not followed), whether or not anything is there.
inline TSystemCall looksAt(const std::string& path) {
    return {"the first look at " + path, [path](pid_t pid, const __ptrace_syscall_info& info) {
                uint64_t address = 0;
#ifdef SYS_open
                if (info.entry.nr == SYS_open) address = info.entry.args[0];
#endif
#ifdef SYS_stat
                if (info.entry.nr == SYS_stat) address = info.entry.args[0];
#endif
#ifdef SYS_lstat
                if (info.entry.nr == SYS_lstat) address = info.entry.args[0];
#endif
#ifdef SYS_newfstatat
                if (info.entry.nr == SYS_newfstatat) address = info.entry.args[1];
#endif
                if (info.entry.nr == SYS_openat || info.entry.nr == SYS_statx) address = info.entry.args[1];
                return address != 0 && textAt(pid, address) == path;
            }};
}

// The rename that puts a file in place as `target`.
inline TSystemCall renamesOnto(const std::string& target) {
    return {"the rename onto " + target, [target](pid_t pid, const __ptrace_syscall_info& info) {
                return isRename(info.entry.nr) && newNameOf(pid, info) == target;
            }};
}

// The rename or link that gives a file a name beginning with `prefix`.
inline TSystemCall namesBelow(const std::string& prefix) {
    return {"the naming of a file " + prefix + "...", [prefix](pid_t pid, const __ptrace_syscall_info& info) {
                return newNameOf(pid, info).rfind(prefix, 0) == 0;
            }};
}

// The write of bytes that hold `text` (a log line's).
inline TSystemCall writes(const std::string& text) {
    return {"the write of \"" + text + "\"", [text](pid_t pid, const __ptrace_syscall_info& info) {
                return info.entry.nr == SYS_write &&
                       memoryOf(pid, info.entry.args[1], info.entry.args[2]).find(text) != std::string::npos;
            }};
}

// A write of the main thread whatever it writes.
inline TSystemCall writesAnything() {
    return {"a write", [](pid_t, const __ptrace_syscall_info& info) { return info.entry.nr == SYS_write; }};
}

// The first `then` of the main thread after it entered `first`: a step
// that `first` names in the program's work, but outside it (a log line's
// write is made under the log file's lock, which the program's other
// threads need to log).
inline TSystemCall after(const TSystemCall& first, const TSystemCall& then) {
    auto seen = std::make_shared<bool>(false);
    return {then.what + " after " + first.what, [first, then, seen](pid_t pid, const __ptrace_syscall_info& info) {
                if (*seen) return then.is(pid, info);
                *seen = first.is(pid, info);
                return false;
            }};
}

// The main thread's setting of the event it waits for (the first a
// library wait polls, docs/main-thread.md), from inside a queued call it
// serves meanwhile: the end of what it waited for told on the main thread,
// as a measurement's end is, before the wait or anyone else hears of it.
inline TSystemCall setsTheEventItWaitsFor() {
    auto waited = std::make_shared<int64_t>(-1);
    const auto is = [waited](pid_t pid, const __ptrace_syscall_info& info) {
        bool polls = info.entry.nr == SYS_ppoll;
#ifdef SYS_poll
        polls = polls || info.entry.nr == SYS_poll;
#endif
        if (polls) {
            // the waited event, then the queue of calls, then the stop
            const std::string first = info.entry.args[1] >= 2 ? memoryOf(pid, info.entry.args[0], sizeof(pollfd)) : "";
            pollfd fd{};
            if (first.size() == sizeof fd) std::memcpy(&fd, first.data(), sizeof fd);
            *waited = first.size() == sizeof fd ? fd.fd : -1;
            return false;
        }
        // an event is set by writing its 8-byte count
        return info.entry.nr == SYS_write && *waited >= 0 && int64_t(info.entry.args[0]) == *waited &&
               info.entry.args[2] == sizeof(uint64_t);
    };
    return {"the setting of the event the main thread waits for", is};
}

// The main thread's read of the signals a signalfd holds for it.
inline TSystemCall readsSignals() {
    return {"the read of a signalfd", [](pid_t pid, const __ptrace_syscall_info& info) {
                return info.entry.nr == SYS_read &&
                       readFile("/proc/" + std::to_string(pid) + "/fdinfo/" + std::to_string(info.entry.args[0]))
                               .find("sigmask:") != std::string::npos;
            }};
}

// The program's last system call: the end of all its threads.
inline TSystemCall endsTheProgram() {
    return {"the program's end",
            [](pid_t, const __ptrace_syscall_info& info) { return info.entry.nr == SYS_exit_group; }};
}

// Holds the program's main thread, as a tracer does, at the entry of the
// first system call that is `at`, runs `whileHeld` there and lets the
// program go on: what is tried comes at that very step of the program's
// work, whatever the machine's load. Its other threads run meanwhile;
// signals on their way to the main thread reach it as they would untraced.
// `onceHeld` runs once, when the program is first held (from there on, what
// ends it can come).
inline THeld holdAt(pid_t pid, const TSystemCall& at, const std::function<void(THeld&)>& whileHeld,
                    std::chrono::seconds limit = std::chrono::seconds(120),
                    const std::function<void()>& onceHeld = {}) {
    THeld held;
    if (::ptrace(PTRACE_SEIZE, pid, nullptr, reinterpret_cast<void*>(uintptr_t(PTRACE_O_TRACESYSGOOD))) != 0) {
        held.why = std::string("cannot trace the program: ") + std::strerror(errno);
        return held;
    }
    ::ptrace(PTRACE_INTERRUPT, pid, nullptr, nullptr);
    bool begun = false;
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
        int status = 0;
        const pid_t got = ::waitpid(pid, &status, WNOHANG | __WALL);
        if (got == 0) {
            if (std::chrono::steady_clock::now() > until) {
                held.why = "the program did not come to " + at.what + " in time";
                // let go of it as it was: held once more, then left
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
            held.why = "the program ended before " + at.what;
            return held;
        }
        int deliver = 0;
        if (WSTOPSIG(status) == (SIGTRAP | 0x80)) {
            __ptrace_syscall_info info{};
            if (::ptrace(PTRACE_GET_SYSCALL_INFO, pid, reinterpret_cast<void*>(sizeof info), &info) > 0 &&
                info.op == PTRACE_SYSCALL_INFO_ENTRY && at.is(pid, info)) {
                held.held = true;
                whileHeld(held);
                if (held.ended == -1) ::ptrace(PTRACE_DETACH, pid, nullptr, nullptr);
                return held;
            }
        } else if (status >> 16 == PTRACE_EVENT_STOP) {
            // the first stop, of the interrupt: the program is held from
            // here on
            if (!begun) {
                begun = true;
                if (onceHeld) onceHeld();
            }
        } else {
            // a signal on its way to the program goes on to it
            deliver = WSTOPSIG(status);
        }
        ::ptrace(PTRACE_SYSCALL, pid, nullptr, reinterpret_cast<void*>(uintptr_t(deliver)));
    }
}

// Holds the program's main thread at the first system call that is `at`
// (as `holdAt`), runs `there` while it is held, sends that thread `signal`
// and lets the program go on: the signal comes at that very step of the
// program's work, pending for that thread until it runs on, which is once
// the call is done.
inline THeld signalAt(pid_t pid, const TSystemCall& at, int signal, const std::function<void()>& onceHeld,
                      std::chrono::seconds limit, const std::function<void()>& there = {}) {
    return holdAt(
        pid, at,
        [&](THeld& held) {
            if (there) there();
            held.signalled = ::syscall(SYS_tgkill, pid, pid, signal) == 0;
            if (!held.signalled) held.why = std::string("cannot signal the program: ") + std::strerror(errno);
        },
        limit, onceHeld);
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

// Waits (bounded) until each thread of the program but its main one
// sleeps: what a signal or a call handed to another thread sets off has
// come to rest there (the signal thread waits for the main thread that the
// test holds, say). False when the time ran out or the program is gone.
inline bool othersAsleep(pid_t pid, std::chrono::seconds limit = std::chrono::seconds(120)) {
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(tasks.c_str()), ::closedir);
        if (!dir) return false;
        bool asleep = true;
        while (const dirent* entry = ::readdir(dir.get())) {
            const std::string tid = entry->d_name;
            if (tid == "." || tid == ".." || tid == std::to_string(pid)) continue;
            // the state follows the command's closing parenthesis
            const std::string stat = readFile(tasks + "/" + tid + "/stat");
            const size_t at = stat.rfind(')');
            if (at != std::string::npos && at + 2 < stat.size() && stat[at + 2] != 'S') asleep = false;
        }
        if (asleep) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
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
