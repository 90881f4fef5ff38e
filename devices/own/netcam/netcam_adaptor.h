// The network camera's adaptor: the camera's variables (shutter,
// sensitivity, the fast shutter and sensitivity, filter, lights, extra
// lights) become commands to the camera, the camera's properties fill the
// variables' ranges when the adaptor opens, and the outputs the device
// framework sets become converter, event-port or routed light-controller
// commands. Beside the camera it opens an Axio stand or a Zeiss microscope
// and the router input when the mode names one, and the XY stage on the
// camera's I2C bus.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/version.h"
#include "base/xml/xml_tree.h"
#include "devices/adaptor.h"
#include "devices/own/microscopes.h"
#include "devices/own/netcam/ovu_xy.h"
#include "devices/own/netcam_camera.h"
#include "devices/own/router.h"

namespace netcam {

class TNetAdaptor : public verdilux::TDeviceAdaptor {
public:
    // The instrument drivers; absent ones are the base classes, which never
    // open. Tests and the serial drivers hand their own.
    struct TInstruments {
        std::unique_ptr<verdilux::TAxioAdaptor> axio;
        std::unique_ptr<verdilux::TZeissAdaptor> zeiss;
    };

    // The camera and the description (the camera's DEVICE element) are not
    // owned; both outlive the adaptor.
    TNetAdaptor(verdilux::TVerdiluxVar& record, verdilux::TDeviceInfo& info, TCamera* camera,
                ko::TXmlNode* description, TInstruments instruments = TInstruments());
    ~TNetAdaptor() override;

    void open() override;
    void setOutput(int channel, double value) override;
    void connect(bool on) override;
    void initVariables() override;
    std::string getShutterText(int kind, int value) override;

    // Capabilities of the description.
    bool hasFast() const { return hasNode("FAST"); }
    bool hasLongShutter() const { return hasNode("LONGSHUTTER"); }
    bool hasTrigger() const { return hasNode("TRIGGER"); }

    // Properties of the camera (int32 lists, see netcam::TProperty).
    int getFastShutter();
    void setFastShutter(int value);
    void getFastShutterLimits(int& minimum, int& maximum);
    int getFastSensitivity();
    void getFastSensitivityLimits(int& minimum, int& maximum);
    int getTimeStepProperty();
    void setRegion(int left, int top, int width, int height, int binningX, int binningY);

    // The sensitivity block: 0x20, then the 16-bit value, high byte first
    // before version x.15, low byte first from it.
    void sendSensitivity(int value);
    // A routed light-controller command: "EC" 'R', n, then the n bytes.
    void route(const std::vector<uint8_t>& bytes);

    const ko::TVersion& getVersion() const { return version; }
    verdilux::TOvuXYAdaptor& getXY() { return xy; }
    verdilux::TAxioAdaptor& getAxio() { return *axio; }
    verdilux::TOvuRouter& getRouter() { return router; }
    int getFastShutterLimit() const { return fastShutterLimit; }

    // Handlers (event 3 only).
    void onShutter(uint8_t code, void* data);
    void onSensitivity(uint8_t code, void* data);
    void onFastShutter(uint8_t code, void* data);
    void onFastLimit(uint8_t code, void* data);
    void onFlashLimit(uint8_t code, void* data);
    void onFilter(uint8_t code, void* data);
    void onExtraLight(uint8_t code, void* data);
    void onExtraSwitch(uint8_t code, void* data);

private:
    bool hasNode(const char* name) const;
    void hook(ko::TDynVar& var, void (TNetAdaptor::*handler)(uint8_t, void*), bool on);

    TCamera* camera;
    std::unique_ptr<verdilux::TAxioAdaptor> axio;
    std::unique_ptr<verdilux::TZeissAdaptor> zeiss;
    verdilux::TOvuRouter router;
    std::unique_ptr<verdilux::TRouterReader> reader;
    verdilux::TOvuXYAdaptor xy;
    ko::TXmlNode* description;
    int32_t fastShutterLimit = 250;
    ko::TVersion version;
    ko::Logger m_log{"TNetAdaptor"};
};

// The measuring mode setting ("cfg.options.measuring-mode"): 0 "Video",
// 1 "Snapshot", 2 "Trigger"; 0 when the setting does not exist.
int measuringMode();
// Whether the network camera has a way to measure in the mode (0 to 2).
inline bool isMeasuringMode(int mode) { return mode >= 0 && mode <= 2; }
// The mode's name ("Video", "Snapshot", "Trigger"), empty for none.
const char* measuringModeName(int mode);
// The modes there are, for a message: "0 (Video), 1 (Snapshot), 2 (Trigger)".
std::string measuringModesText();

}  // namespace netcam
