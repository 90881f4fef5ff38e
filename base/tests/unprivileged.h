// Tests that need a user without rights to every folder (root may write
// anywhere, and CI runs as root) run that part as nobody; those that need a
// process without one capability (root opens a port another holds for
// itself, CAP_SYS_ADMIN) run that part without it.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include <functional>
#include <string>
#include <vector>

namespace vxtest {

constexpr uid_t kUnprivilegedId = 65534;

// Runs `body` in a child process that, when this process is root, first
// drops to the unprivileged user (and checks it cannot take root back).
// Returns the body's result, or -1 when the child could not drop its rights
// or did not exit normally. Folders the body uses must be reachable by that
// user.
inline int runUnprivileged(const std::function<int()>& body) {
    const pid_t pid = ::fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(kUnprivilegedId) != 0 ||
                                 ::setuid(kUnprivilegedId) != 0 || ::setuid(0) == 0))
            ::_exit(255);
        ::_exit(body());
    }
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) == 255) return -1;
    return WEXITSTATUS(status);
}

// Runs `body` in a child process without the capability (CAP_SYS_ADMIN...):
// it leaves the child's effective, permitted and inheritable sets, so that
// not even root can use it there (a process without it runs the body as it
// is). Returns the body's result, or -1 when the child could not give the
// capability up or did not exit normally.
inline int runWithoutCapability(int capability, const std::function<int()>& body) {
    const pid_t pid = ::fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct sets[_LINUX_CAPABILITY_U32S_3] = {};
        if (::syscall(SYS_capget, &header, sets) != 0) ::_exit(255);
        const unsigned word = unsigned(capability) / 32, bit = 1u << (unsigned(capability) % 32);
        sets[word].effective &= ~bit;
        sets[word].permitted &= ~bit;
        sets[word].inheritable &= ~bit;
        if (::syscall(SYS_capset, &header, sets) != 0) ::_exit(255);
        __user_cap_data_struct now[_LINUX_CAPABILITY_U32S_3] = {};
        if (::syscall(SYS_capget, &header, now) != 0 || (now[word].effective & bit) != 0) ::_exit(255);
        ::_exit(body());
    }
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) == 255) return -1;
    return WEXITSTATUS(status);
}

// What an open of the port by a process without CAP_SYS_ADMIN meets: 0 when
// it opens, else the errno (EBUSY while another holds it for itself); -1
// when no such process could be made.
inline int openErrorWithoutSysAdmin(const std::string& port) {
    return runWithoutCapability(CAP_SYS_ADMIN, [&port] {
        const int fd = ::open(port.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) return errno;
        ::close(fd);
        return 0;
    });
}

// The words that start a program as the unprivileged user when this process
// is root (util-linux's setpriv), else none.
inline std::vector<std::string> unprivilegedCommand() {
    if (::geteuid() != 0) return {};
    const std::string id = std::to_string(kUnprivilegedId);
    return {"/usr/bin/setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups", "--"};
}

}  // namespace vxtest
