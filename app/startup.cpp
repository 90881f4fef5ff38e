#include "app/startup.h"

#include "base/factory.h"
#include "base/frame_data.h"
#include "base/logger.h"
#include "base/matrix.h"
#include "base/platform.h"
#include "base/vector.h"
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
    // 3. the factory registry exists before any module registers
    ko::TFactories::instance();
    // 5. class registrations, in the fixed order that lookups by name and the
    //    shutdown and deletion order at exit rely on
    ko::registerFrameClasses();
    ko::registerMatrixClasses();
    ko::registerKineticsClasses();
}

void exitApplication() {
    ko::shutdownFactories();
    ko::freeFactories();
    mainLog().info("Done");
    ko::freeLoggers();
}

}  // namespace verdilux
