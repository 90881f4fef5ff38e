#include "app/startup.h"

#include "base/factory.h"
#include "base/logger.h"
#include "base/named.h"
#include "base/platform.h"
#include "base/sync.h"
#include "base/thread.h"
#include "base/version.h"

namespace verdilux {

namespace {
ko::Logger& mainLog() {
    static ko::Logger log("Main");
    return log;
}
}  // namespace

void initApplication() {
    // 1. numbers always with '.'
    ko::setNumericLocale();
    // 2. sinks, start-up lines, "Init"
    ko::Logger::add(new ko::TFileLogger("verdilux.log"));
    ko::logStartupInfo();
    mainLog().info("Init");
    // 3. main-thread execution first (it records this thread as the main
    // thread), then the factory registry before any module registers, then
    // the thread list and the pool
    ko::initSync();
    ko::TFactories::instance();
    ko::initThreads();
    // 5. registrations
    ko::registerSignal();
}

void exitApplication() {
    ko::shutdownFactories();
    ko::stopThreads();
    ko::freeThreads();
    ko::freeFactories();
    // only now: stopping the threads waits through main-thread execution,
    // which serves their last calls to the main thread
    ko::doneSync();
    mainLog().info("Done");
    ko::freeLoggers();
}

}  // namespace verdilux
