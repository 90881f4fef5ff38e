#include "app/startup.h"

#include "base/factory.h"
#include "base/frame_data.h"
#include "base/logger.h"
#include "base/matrix.h"
#include "base/named.h"
#include "base/platform.h"
#include "base/sync.h"
#include "base/thread.h"
#include "base/vector.h"
#include "base/version.h"
#include "config/config_tree.h"
#include "config/dynvar.h"
#include "config/fish_const.h"
#include "config/folders.h"
#include "config/registry.h"
#include "config/smtp_logger.h"
#include "config/tconfig.h"
#include "devices/own/netcam/netcam.h"
#include "devices/own/testcam.h"
#include "devices/own/usb_devices.h"
#include "devices/verdilux.h"
#include "experiment/experiment.h"
#include "imaging/area.h"
#include "imaging/detectors.h"
#include "imaging/palette.h"
#include "imaging/shape_set.h"
#include "processing/frame_transform.h"
#include "processing/kfitting.h"
#include "processing/numeric_export.h"
#include "protocol/protocol_manager.h"
#include "scripting/script_manager.h"

namespace verdilux {

namespace {
ko::Logger& mainLog() {
    static ko::Logger log("Main");
    return log;
}
}  // namespace

void initApplication() {
    // 1. numbers always with '.'; the settings are written once, at the end
    ko::setNumericLocale();
    TRegistry::instance().holdWrites();
    // 2. sinks, start-up lines, "Init"
    ko::Logger::add(new ko::TFileLogger("verdilux.log"));
    ko::Logger::add(new TSmtpLogger);
    ko::logStartupInfo();
    mainLog().info("Init");
    // 3. main-thread execution first (it records this thread as the main
    // thread), then the factory registry before any module registers, then
    // the thread list and the pool
    ko::initSync();
    ko::TFactories::instance();
    ko::initThreads();
    // 4. the variable tree, the configuration variables, the lens constants
    var::createRoot();
    cfg::init();
    FishConst::load();
    // 5. class registrations, in the fixed order that lookups by name and the
    //    shutdown and deletion order at exit rely on
    ko::registerFrameClasses();
    ko::registerPaletteClasses();
    ko::registerMatrixClasses();
    registerShapeClasses();
    ko::registerKineticsClasses();
    ko::registerMaskAreaClasses();
    ko::registerAreaClasses();
    registerIntervalDetect();
    registerShapeDetect();
    registerDetectors();
    registerConfigClasses();
    registerPalettes();
    registerDeviceClasses();
    TTestcam::install();
    registerProtocolClasses();
    TExperiment::registerSingleton();
    // the experiment's archive exports are this program's export library
    installExperimentExports();
    ko::registerUsbClasses();
    // the network camera's detection: tried after the USB camera, before
    // the simulated camera
    ko::registerNetcamClasses();
    // the script manager, created on first use by GetScriptManager
    registerScriptClasses();
    ko::registerSignal();
    TkFitting::registerFactory();
    installFrameChain();
    // 6. the data folder, seeded from the program folder
    folders().createFolders();
    // the palettes, from the user's palette file; a missing or damaged file
    // leaves the list as far as it was read, and the program goes on
    try {
        GetPalettes()->loadFrom(folders().getColorsDir());
    } catch (const Exception& e) {
        mainLog().warn("Palettes not loaded: %s", e.Message.c_str());
    }
    // 7. the devices: the first look at the camera runs the detection
    GetVerdilux("verdilux");
}

void exitApplication() {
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
    try {
        TRegistry::instance().release();
    } catch (const Exception& e) {
        mainLog().error("%s", e.Message.c_str());
    }
    // only now: stopping the threads waits through main-thread execution,
    // which serves their last calls to the main thread
    ko::doneSync();
    mainLog().info("Done");
    ko::freeLoggers();
}

}  // namespace verdilux
