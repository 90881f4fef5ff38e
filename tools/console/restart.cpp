// restart: started by Verdilux7 from its program folder after an update,
// just before it closes. Waits until the running Verdilux7 has ended (its
// single-instance lock is free), then starts Verdilux7 from this program's
// own folder.
#include <spawn.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "base/instance_lock.h"
#include "base/platform.h"
#include "base/visible_text.h"

extern char** environ;

namespace {

// Starts the program with no arguments, in the caller's environment and
// current folder; it is not waited for.
bool startProcess(const std::string& path) {
    char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
    pid_t pid = 0;
    const int err = ::posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, environ);
    if (err != 0) {
        ko::tellConsole("restart: cannot start %s: %s\n", path.c_str(), std::strerror(err));
        return false;
    }
    return true;
}

}  // namespace

int main() {
    const std::string lock = ko::instanceLockPath("Verdilux7");
    for (;;) {
        std::fputs("waiting\n", stdout);
        std::fflush(stdout);
        if (!ko::instanceLockHeld(lock)) break;
        ::usleep(500 * 1000);
    }
    return startProcess(ko::joinPath(ko::programDir(), "Verdilux7")) ? 0 : 1;
}
