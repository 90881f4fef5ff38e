#include "app/startup.h"

#include "app/startup_rows.h"
#include "app/update.h"
#include "base/factory.h"
#include "base/logger.h"
#include "base/platform.h"
#include "base/storage/tar_storage.h"
#include "base/stream.h"
#include "base/sync.h"
#include "base/thread.h"
#include "base/version.h"
#include "config/config_tree.h"
#include "config/dynvar.h"
#include "config/folders.h"
#include "config/registry.h"
#include "config/smtp_logger.h"
#include "config/typed_vars.h"
#include "devices/verdilux.h"
#include "experiment/experiment.h"
#include "experiment/recovery.h"
#include "imaging/palette.h"
#include "update/package_updater.h"

namespace verdilux {

namespace {
ko::Logger& mainLog() {
    static ko::Logger log("Main");
    return log;
}
std::vector<std::string> g_startFailures;
}  // namespace

const std::vector<std::string>& startFailures() { return g_startFailures; }

void initApplication(const TStartupHooks& hooks) {
    // 1. numbers always with '.'; the settings are written once, at the end
    ko::setNumericLocale();
    TRegistry::instance().holdWrites();
    // 2. sinks, start-up lines, "Init"
    ko::Logger::add(new ko::TFileLogger("verdilux.log"));
    ko::Logger::add(new TSmtpLogger);
    ko::logStartupInfo();
    mainLog().info("Init");
    // an installation into the program folder that was cut short is
    // completed before anything reads the program's files, and what killed
    // or failed installations left goes with it, in the start's one listing
    // of the program folder; one that cannot be completed is told by the
    // window, and Update is refused until a start completes it
    g_startFailures.clear();
    const std::string recovery = update::TPackageUpdater::recover();
    if (!recovery.empty()) g_startFailures.push_back(recovery);
    // 3. every module's services and registrations, in the one order of
    //    the row list (the GUI program has filled its form rows)
    runStartupRows(
        [&] {
            if (!hooks.afterSync) return;
            hooks.afterSync();
            ko::setNumericLocale();
        },
        hooks.devices);
    // 4. the data folder, seeded from the program folder
    folders().createFolders();
    // what a recovery write that was killed half-way left in the documents
    // folder (experiment/recovery.h)
    if (const int removed = removeRecoveryLeftovers(getDocumentsDir()))
        mainLog().info("removed %d files that unfinished saves left in %s", removed,
                       getDocumentsDir().c_str());
    // the palettes, from the user's palette file; a missing or damaged file
    // leaves the list as far as it was read, and the program goes on
    try {
        GetPalettes()->loadFrom(folders().getColorsDir());
    } catch (const Exception& e) {
        mainLog().warn("Palettes not loaded: %s", e.Message.c_str());
    }
    // 5. the devices: the first look at the camera runs the detection
    if (hooks.devices) {
        if (hooks.beforeDetection) hooks.beforeDetection();
        GetVerdilux("verdilux");
    }
}

TStartupHooks archiveToolStart() {
    TStartupHooks hooks;
    hooks.devices = false;
    return hooks;
}

void prepareExperiment() {
    TExperiment* exp = GetExperiment();
    exp->setStorage(new ko::TTarStorage);
    TExpNumerix& numerix = exp->document.Numerix;
    if (!numerix.isEmpty()) return;
    const std::string own = ko::getStringValue("cfg.experiment.numerix-file");
    if (!own.empty()) {
        try {
            ko::TFStream file(own, "r");
            numerix.setDefinitions(file);
            return;
        } catch (const Exception& e) {
            mainLog().warn("Numerix definitions: %s", e.Message.c_str());
        }
    }
    // none chosen yet, or the chosen file is gone or broken: the shipped
    // definitions, a relative name taken in the program folder
    ko::TFStream file(defaultNumerixFile(), "r");
    numerix.setDefinitions(file);
}

std::string exitApplication(const std::function<void()>& lastLook) {
    deleteUpdate();
    ko::shutdownFactories();
    ko::stopThreads();
    // the configuration tree leaves the root and writes the session a last
    // time while the logs still run
    cfg::done();
    cfg::free();
    var::destroyRoot();
    ko::freeThreads();
    ko::freeFactories();
    // the settings of the whole run, in one save now that the configuration
    // and the devices have written theirs
    std::string failure;
    try {
        TRegistry::instance().release();
    } catch (const Exception& e) {
        mainLog().error("%s", e.Message.c_str());
        failure = "The settings of this run could not be saved: " + e.Message;
    }
    // only now: stopping the threads waits through main-thread execution,
    // which serves their last calls to the main thread
    ko::doneSync();
    if (lastLook) lastLook();
    mainLog().info("Done");
    ko::freeLoggers();
    return failure;
}

}  // namespace verdilux
