// A test helper: installs the repository published in a local folder into a
// program folder, as the updater does, and can kill itself on the way.
//
//   packages_install_child PUBLISHED TARGET INSTALLED [STEP | call=N]
//
// With STEP n the process ends by SIGKILL just before the n-th change it
// would make on disk (packages::fileStepHook); with call=n just before its
// n-th rename, link or unlink. On success it prints the number of steps and
// the number of those calls it made and exits 0; a failure prints the
// message and exits 1.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "base/tests/helpers/file_faults.h"
#include "packages/files.h"
#include "packages/installer.h"
#include "packages/repository.h"
#include "packages/storage.h"

namespace {

long g_step = 0;
long g_killAt = 0;

void countStep() {
    if (++g_step == g_killAt) ::raise(SIGKILL);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4 || argc > 5) {
        std::fprintf(stderr, "usage: %s PUBLISHED TARGET INSTALLED [STEP | call=N]\n", argv[0]);
        return 2;
    }
    long killAtCall = 0;
    if (argc == 5) {
        const std::string at = argv[4];
        if (at.starts_with("call="))
            killAtCall = std::strtol(at.c_str() + 5, nullptr, 10);
        else
            g_killAt = std::strtol(at.c_str(), nullptr, 10);
    }
    packages::fileStepHook = countStep;
    filefaults::arm(filefaults::RENAME | filefaults::LINK | filefaults::UNLINK, killAtCall, 0);
    try {
        packages::TLocalStorage storage(argv[1]);
        packages::TRepository published(storage, "verdilux", "x86");
        packages::TInstaller installer(argv[2], 0, argv[3]);
        installer.install(published, false);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    const long calls = filefaults::disarm();
    std::printf("%ld %ld\n", g_step, calls);
    return 0;
}
