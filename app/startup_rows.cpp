#include "app/startup_rows.h"

#include "base/factory.h"
#include "base/frame_data.h"
#include "base/matrix.h"
#include "base/named.h"
#include "base/sync.h"
#include "base/thread.h"
#include "base/vector.h"
#include "config/config_tree.h"
#include "config/dynvar.h"
#include "config/fish_const.h"
#include "config/tconfig.h"
#include "devices/device.h"
#include "devices/other/kavr/serial_sender.h"
#include "devices/other/lucam/sim/lucam_sim.h"
#include "devices/own/netcam/netcam.h"
#include "devices/own/testcam.h"
#include "devices/own/usb_devices.h"
#include "experiment/experiment.h"
#include "imaging/area.h"
#include "imaging/detectors.h"
#include "imaging/interval_detect.h"
#include "imaging/palette.h"
#include "imaging/shape_detect.h"
#include "imaging/shape_set.h"
#include "processing/frame_transform.h"
#include "processing/kfitting.h"
#include "processing/numeric_export.h"
#include "protocol/protocol_manager.h"
#include "scripting/script_manager.h"

namespace verdilux {

namespace {

using R = TStartupRow;
constexpr bool kDevice = true;

std::vector<TStartupRow>& rows() {
    static std::vector<TStartupRow> list = {
        // main-thread execution first: it records this thread as the main
        // thread; then the factory registry before any module registers
        {"Kosync", "ko::initSync", R::kService, {"TSyncExecute"}, false, &ko::initSync},
        {"Kofactory", "ko::TFactories::instance", R::kService, {"TFactories"}, false, [] { ko::TFactories::instance(); }},
        {"Kothreads", "ko::initThreads", R::kService, {"TThreadList", "TJobPool"}, false, &ko::initThreads},
        {"Kodynvar", "var::createRoot", R::kService, {"root"}, false, &var::createRoot},
        {"Kocfg", "cfg::init", R::kService, {"cfg"}, false, &cfg::init},
        {"Kocfg", "verdilux::FishConst::load", R::kService, {"FishConst"}, false, &FishConst::load},
        {"Koframe", "ko::registerFrameClasses", R::kRegister, {"TFrameData"}, false, &ko::registerFrameClasses},
        {"Kopalette", "ko::registerPaletteClasses", R::kRegister, {"TPalette", "TFalseColor", "TPaletteList"}, false,
         &ko::registerPaletteClasses},
        {"Kopalettedlg", "ko::registerPaletteDialogs", R::kRegister, {"TFalseColorDlg", "TPaletteListDlg"}, true, nullptr},
        {"Komatrix", "ko::registerMatrixClasses", R::kRegister,
         {"TByteMatrix", "TWordMatrix", "TIntMatrix", "TFloatMatrix", "TDoubleMatrix"}, false,
         &ko::registerMatrixClasses},
        // "Device Information" over the USB device list
        {"Kousbdevice", "ko::registerUsbDevicesDlg", R::kRegister, {"TUsbDevicesDlg"}, true, nullptr},
        // the simulated camera's settings dialog and the device set-up's
        // mode pages (ports, filter names)
        {"Koverdilux", "verdilux::registerCameraDialogs", R::kRegister,
         {"TTestcamDlg", "DependParameters", "FilterParameters"}, true, nullptr},
        {"Koshape", "verdilux::registerShapeClasses", R::kRegister,
         {"TLineShape", "TRectangleShape", "TCircleShape", "TPolygonShape", "TPieShape", "TShapeList", "TLineShapes",
          "TMultiShapes", "TAnyShapes"},
         false, &registerShapeClasses},
        {"Kokinetics", "ko::registerKineticsClasses", R::kRegister,
         {"TKinetic", "TWordVector", "TFloatKinetic", "TFloatVector", "TDoubleVector", "TTimeVector"}, false,
         &ko::registerKineticsClasses},
        {"Komaskarea", "ko::registerMaskAreaClasses", R::kRegister, {"TMaskArea"}, false, &ko::registerMaskAreaClasses},
        {"Koarea", "ko::registerAreaClasses", R::kRegister, {"TArea"}, false, &ko::registerAreaClasses},
        {"Koarea", "ko::registerAreaDialogs", R::kRegister, {"TAreaRenameDlg"}, true, nullptr},
        {"Kocfg", "verdilux::registerConfigClasses", R::kRegister, {"TConfig"}, false, &registerConfigClasses},
        // the cameras' settings dialogs, found by the camera's class name:
        // the USB camera's "Usb Camera", the LuCam's and the network camera's
        {"Kousbcam", "verdilux::registerUsbcamDlg", R::kRegister, {"TUsbcamDlg"}, true, nullptr},
        {"Kolucam", "verdilux::registerLucamDlg", R::kRegister, {"TLucamDlg"}, true, nullptr},
        {"Netcam_tnetcam", "netcam::registerNetcamDlg", R::kRegister, {"TNetcamDlg"}, true, nullptr},
        {"Kopalette", "verdilux::registerPalettes", R::kRegister, {"TPalettes"}, false, &registerPalettes},
        {"Kodevice", "verdilux::registerDeviceClasses", R::kRegister, {"TDevManager"}, false, &registerDeviceClasses,
         kDevice},
        // the simulated camera: taken when no other camera is found
        {"Kotestcam", "verdilux::TTestcam::install", R::kInstall, {}, false, &TTestcam::install, kDevice},
        {"Koprotocol", "verdilux::registerProtocolClasses", R::kRegister, {"TProtocols"}, false,
         &registerProtocolClasses},
        {"Koexpdata", "verdilux::TExperiment::registerSingleton", R::kRegister, {"TExperiment"}, false,
         &TExperiment::registerSingleton},
        // the experiment's archive exports are this program's export library
        {"Koexport", "verdilux::installExperimentExports", R::kInstall, {}, false, &installExperimentExports},
        // every corrected frame of an experiment goes through this chain
        {"Kotransform", "verdilux::installFrameChain", R::kInstall, {}, false, &installFrameChain},
        // the USB device list, and the USB camera tried first at detection
        {"Kousbcam", "ko::registerUsbClasses", R::kRegister, {"TUsbDevices"}, false, &ko::registerUsbClasses, kDevice},
        // the network camera, tried after the USB camera
        {"Netcam_tnetcam", "ko::registerNetcamClasses", R::kInstall, {}, false, &ko::registerNetcamClasses, kDevice},
        // the LuCam cameras (the measuring camera tried before every other,
        // the colour camera) on the driver the settings name
        {"Kolucam", "ko::registerLucamClasses", R::kInstall, {}, false, &ko::registerLucamClasses, kDevice},
        // the scripts' thermoregulators on their serial ports
        {"Kothermo", "kavr::installThermoregulator", R::kInstall, {}, false, &kavr::installThermoregulator, kDevice},
        {"Kodetect", "verdilux::registerDetectors", R::kRegister, {"TDetectors"}, false, &registerDetectors},
        {"Kodetect", "verdilux::registerIntervalDetect", R::kRegister, {"TIntervalDetect"}, false,
         &registerIntervalDetect},
        {"Kodetect", "verdilux::registerShapeDetect", R::kRegister, {"TShapeDetect"}, false, &registerShapeDetect},
        {"Koscript", "verdilux::registerScriptClasses", R::kRegister, {"TScriptManager"}, false,
         &registerScriptClasses},
        {"Kosignal", "ko::registerSignal", R::kRegister, {"TSignal"}, false, &ko::registerSignal},
        {"Zifitting", "verdilux::TkFitting::registerFactory", R::kRegister, {"TkFitting"}, false,
         &TkFitting::registerFactory},
        // the forms the program keeps from its start to its end (the
        // check-point dialogs, "Numerix Visible", the door warning, "Select
        // Light", "SMTP Logger", "Numeric Constants"), made after every
        // module is there
        {"Fsmain", "verdilux::createStartupForms", R::kRegister,
         {"TdlgAddCheck", "TdlgDelCheck", "TfmNumVisible", "TfmDoor", "TfmSelectLight", "TfmSMTP", "TfmNumericConstants"},
         true, nullptr},
    };
    return list;
}

}  // namespace

const std::vector<TStartupRow>& startupRows() { return rows(); }

void setStartupRow(const std::string& operation, void (*run)()) {
    for (TStartupRow& row : rows())
        if (row.gui && operation == row.operation) {
            row.run = run;
            return;
        }
    throw Exception("setStartupRow -> no form row " + operation);
}

void runStartupRows(const std::function<void()>& afterSync, bool devices) {
    for (const TStartupRow& row : rows()) {
        if (row.device && !devices) continue;
        if (row.run) row.run();
        if (afterSync && row.run == &ko::initSync) afterSync();
    }
}

}  // namespace verdilux
