// Tests that need a user without rights to every folder (root may write
// anywhere, and CI runs as root) run that part as nobody.
#pragma once

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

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

// The words that start a program as the unprivileged user when this process
// is root (util-linux's setpriv), else none.
inline std::vector<std::string> unprivilegedCommand() {
    if (::geteuid() != 0) return {};
    const std::string id = std::to_string(kUnprivilegedId);
    return {"/usr/bin/setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups", "--"};
}

}  // namespace vxtest
