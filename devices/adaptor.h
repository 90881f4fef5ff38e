// Adaptors bind a camera's variables (`verdilux::TVerdiluxVar`) to the
// hardware of one camera mode. `verdilux::TVarAdaptor` fixes the operations;
// `verdilux::TDeviceAdaptor` is the common implementation: it attaches the
// equipment groups the mode's description lists, owns the parts for outside
// equipment, keeps the camera's settings per user ("Settings", "Extra"),
// binds the description's CHECKBOX and TRACKBAR entries to the switch and
// light variables and keeps the flash/shutter interlock and the super-light
// switch-off. Concrete camera adaptors derive from it and implement
// `setOutput`, which sends a value to one hardware output channel.
//
// Everything runs on the main thread except `refresh`, which measurement
// jobs may call too.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/main_timer.h"
#include "base/object.h"
#include "devices/device_info.h"
#include "devices/other/equipment.h"
#include "devices/own/webcam.h"
#include "devices/verdilux_var.h"

namespace verdilux {

class TVarAdaptor : public virtual ko::TBase {
public:
    explicit TVarAdaptor(TVerdiluxVar& record) : record(record) {}
    ~TVarAdaptor() override = default;

    virtual void close() { connect(false); }
    // Connects, loads the settings, announces the state, then the whole tree.
    virtual void open();
    virtual void setValue(const std::string& name, double percent) = 0;
    virtual void setOutput(int channel, double value) = 0;
    virtual void connect(bool flag) = 0;
    virtual void initVariables();
    // Raises event 3 on every variable whose value the hardware should get
    // again.
    virtual void update();

    void refresh() { update(); }
    TVerdiluxVar& getRecord() { return record; }

    int32_t xyKind = -1;
    uint8_t mask = 0;
    int32_t filterKind = -1;
    int32_t microscope = -1;
    int32_t extraKind = -1;
    int32_t webCamIndex = -1;
    int32_t thermoIndex = -1;

protected:
    TVerdiluxVar& record;
};

class TDeviceAdaptor : public TVarAdaptor {
public:
    struct VAR_INFO {
        std::string caption;
        std::string var;
        int32_t min = 0;
        int32_t max = 1023;
    };

    // The description must outlive the adaptor.
    TDeviceAdaptor(TVerdiluxVar& record, TDeviceInfo& info);
    // Stores "CDSgain", "Clamp", "Shutter", "Sensitivity" and closes the parts.
    ~TDeviceAdaptor() override;

    void close() override;
    void setValue(const std::string& name, double percent) override;
    void setOutput(int channel, double value) override;
    void connect(bool flag) override;
    void initVariables() override;
    virtual std::string getShutterText(int mode, int index);

    void enableVariables(bool flag);
    void hookShutterVariables(bool flag);
    void bindOutputs(bool flag);
    void bindShutterText(bool flag);
    void hookTimerVariable(bool flag);
    void readControls();

    ko::TWebCam* getWebCam() { return &webCam; }
    ko::TQuantoCam* getQuantoCam() { return &quantoCam; }
    ko::TLaserSort* getLaserSort() { return &laserSort; }
    plc::TPlcDevice* getPlc() { return &plc; }
    rfid::TCobaltHF* getRfid() { return &rfid; }

    const std::vector<VAR_INFO>& getCheckboxes() const { return checkboxes; }
    const std::vector<VAR_INFO>& getTrackbars() const { return trackbars; }
    int getShutterLimit() const { return shutterLimit; }
    ko::TMainTimer* getTimer() { return timer.get(); }

    // The shutter-time table: "10 us" .. "20 ms" for indexes 0..12.
    static const char* shutterTime(int index);

    // Change handlers (event 3 only) and the timer's tick.
    void onOutputChange(uint8_t code, void* data);
    void onFlashChange(uint8_t code, void* data);
    void onShutterChange(uint8_t code, void* data);
    void onSuperChange(uint8_t code, void* data);
    void onPixelSizeChange(uint8_t code, void* data);
    void onTimer();

protected:
    TDeviceInfo& info;
    std::vector<VAR_INFO> checkboxes;
    std::vector<VAR_INFO> trackbars;
    int32_t shutterLimit = 2;
    std::unique_ptr<ko::TMainTimer> timer;
    ko::TWebCam webCam;
    ko::TQuantoCam quantoCam;
    ko::TLaserSort laserSort;
    plc::TPlcDevice plc;
    rfid::TCobaltHF rfid;
};

}  // namespace verdilux
