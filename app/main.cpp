// Verdilux7: the main program.
#include <cstdio>
#include <exception>

#include "app/startup.h"
#include "base/instance_lock.h"
#include "base/logger.h"
#include "base/platform.h"

int main() {
    ko::setNumericLocale();
    ko::Logger log("Main");
    // One instance at a time: the lock lives as long as this process.
    const int instance = ko::acquireInstanceLock(ko::instanceLockPath());
    if (instance < 0) {
        log.info("Found running Verdilux7");
        std::fprintf(stderr, "Found running Verdilux7\n");
        return 0;
    }
    try {
        verdilux::initApplication();
    } catch (const std::exception& e) {
        // e.g. a configuration file that cannot be read: say which, and stop
        std::fprintf(stderr, "Verdilux7: %s\n", e.what());
        ko::releaseInstanceLock(instance);
        return 1;
    }
    verdilux::exitApplication();
    ko::releaseInstanceLock(instance);
    return 0;
}
