// Verdilux7: the main program.
#include <cstdio>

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
    verdilux::initApplication();
    verdilux::exitApplication();
    ko::releaseInstanceLock(instance);
    return 0;
}
