// The device descriptions and the per-device files named after a mode's id.
// The first byte picks one (its value modulo 4), the rest is the file:
//   0  the camera definitions file "verdilux.xml": loaded into the device
//      list, and every mode asked its name, id, limits, lights, filters,
//      pixel size and calibrations;
//   1  the pixel size file "pixelPS<id>" of a mode with id 1;
//   2  the infrared calibration file "IRcalibration<id>";
//   3  a flat-field calibration "calibration<id><type>.mtx".
// The settings folders lie in the scratch folder.
#include <cstdlib>
#include <string>

#include "base/factory.h"
#include "base/frame_data.h"
#include "base/matrix.h"
#include "base/sync.h"
#include "base/thread.h"
#include "config/folders.h"
#include "devices/device_info.h"
#include "devices/own/testcam.h"
#include "fuzz/fuzz_target.h"

namespace {

// The simulated camera, to reach the device list loader of the camera base.
class TDeviceListCamera : public verdilux::TTestcam {
public:
    using TVerdilux::loadDeviceList;
    const std::vector<verdilux::TDeviceInfo>& deviceModes() const { return modes; }
};

void setUpDevicesOnce() {
    static const bool done = [] {
        const std::string& dir = vxfuzz::scratchDir();
        ::setenv("HOME", (dir + "/home").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (dir + "/config").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (dir + "/data").c_str(), 1);
        ::setenv("XDG_STATE_HOME", (dir + "/state").c_str(), 1);
        ko::initSync();
        ko::initThreads();
        ko::registerFrameClasses();
        ko::registerMatrixClasses();
        verdilux::folders().createFolders();
        return true;
    }();
    (void)done;
}

void askEverything(const verdilux::TDeviceInfo& info) {
    int a = 0, b = 0, c = 0, d = 0, e = 0, f = 0;
    std::string text;
    double size = 0;
    float x = 0, y = 0, z = 0;
    try { (void)info.getName(); } catch (const Exception&) {}
    try { (void)info.getID(); } catch (const Exception&) {}
    info.getShutterLimit(a);
    info.getCommSpeed(a);
    info.getXYLimits(a, b, c, d, e, f);
    info.getXYMask();
    info.getAxioType();
    info.hasWebCam();
    info.getExtraLights(text);
    info.getLaserSortType();
    info.getPlcAddr();
    info.getPlcType();
    info.getRfidPort();
    info.getQuantoType(text);
    info.getChlorophylLight();
    info.getKoefA();
    info.getKoefB();
    try { (void)info.chlorophylProtocol(); } catch (const Exception&) {}
    info.pixelPS(size);
    info.getIRCalibration(x, y, z);
    ko::TFrameData frame;
    info.calibration(frame, "Fo");
    const int lights = info.getLightCalibrationCount();
    for (int i = 0; i < lights && i < 64; ++i) {
        verdilux::TDeviceInfo::PARAM param;
        info.getLightCalibration(i, param);
    }
}

void deviceList(const uint8_t* data, size_t size) {
    static TDeviceListCamera* camera = new TDeviceListCamera();
    const std::string path = vxfuzz::writeScratch("verdilux.xml", data, size);
    camera->loadDeviceList(path);
    for (const verdilux::TDeviceInfo& info : camera->deviceModes()) askEverything(info);
}

void deviceFile(const std::string& folder, const std::string& name, const uint8_t* data, size_t size) {
    static ko::TXmlTree tree = [] {
        ko::TXmlTree t;
        t.loadFromString("<DEVICE id=\"1\" name=\"fuzz\"/>");
        return t;
    }();
    const std::string path = folder + "/" + name;
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (!out) return;
    if (size) std::fwrite(data, 1, size, out);
    std::fclose(out);
    askEverything(verdilux::TDeviceInfo(tree["DEVICE"]));
    std::remove(path.c_str());
}

}  // namespace

VX_FUZZ_TARGET(devices) {
    if (size == 0) return;
    setUpDevicesOnce();
    const uint8_t* rest = data + 1;
    const size_t n = size - 1;
    switch (data[0] % 4) {
        case 0: deviceList(rest, n); break;
        case 1: deviceFile(verdilux::folders().getDataDir(), "pixelPS1", rest, n); break;
        case 2: deviceFile(verdilux::folders().getCalibrationDir(), "IRcalibration1", rest, n); break;
        default: deviceFile(verdilux::folders().getCalibrationDir(), "calibration1Fo.mtx", rest, n); break;
    }
}
