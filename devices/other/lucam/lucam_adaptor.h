// The LuCam camera's adaptor. Lights, events, filters, router input,
// microscopes and the stage still go through the own USB controller (it is a
// `TUsbAdaptor`); what it adds is the camera's own image settings: the
// electronic shutter and the sensitivity mapped onto the SDK's exposure and
// gain properties. The measuring mode, fixed for the adaptor's life, decides
// what the shutter means: in "Video" (0) an index 0..12 into the shutter
// value table of the current resolution, in "Snapshot" (1) the exposure in
// ms, which the camera reads itself for every picture.
#pragma once

#include <atomic>
#include <string>

#include "devices/other/lucam/lucam_sdk.h"
#include "devices/other/lucam/shutter_value.h"
#include "devices/own/usb_adaptor.h"

namespace verdilux {

class TLucamAdaptor : public TUsbAdaptor {
public:
    static constexpr int SHUTTER_STEPS = 13;
    // The labels of the shutter steps and the exposures (ms) that stand in
    // for a step the table does not cover.
    static const char* const SHUTTER_LABELS[SHUTTER_STEPS];
    static const float DEFAULT_EXPOSURES[SHUTTER_STEPS];

    // `handle` is the camera's (read at every use, 0 while it is away);
    // `mode` the measuring mode; `table` the camera's shutter value table.
    TLucamAdaptor(TVerdiluxVar& record, TDeviceInfo& info, ko::TUsbCamera* controller,
                  const std::atomic<lucam::THandle>* handle, int mode, TShutterValue* table,
                  TInstruments instruments = TInstruments());
    ~TLucamAdaptor() override;

    void open() override;
    void connect(bool on) override;
    void initVariables() override;
    std::string getShutterText(int kind, int index) override;

    // The shutter's value (index in Video, ms in Snapshot).
    float getShutter();
    float getGain();
    float gainFromPercent(float percent);
    static int sensitivityFromGain(double gain, double minimum, double maximum, double scale = 1024.0);
    static float gainFromSensitivity(double sensitivity, double minimum, double maximum, double scale = 1024.0);
    // The exposure (ms) a Video shutter step stands for in the current row
    // of the table (the step's default when the table does not cover it).
    float exposureOfStep(int index);

    void onShutterChange(uint8_t code, void* data);
    void onSensitivityChange(uint8_t code, void* data);

    int getMeasuringMode() const { return mode; }
    float getGainMinimum() const { return gainMinimum.load(); }
    float getGainMaximum() const { return gainMaximum.load(); }

private:
    lucam::THandle handleNow() const { return handle ? handle->load() : 0; }

    const std::atomic<lucam::THandle>* handle;
    // unity gain until the SDK has told its range
    std::atomic<float> gainMinimum{1.0f};
    std::atomic<float> gainMaximum{1.0f};
    int32_t mode;
    TShutterValue* table;
    bool m_subscribed = false;
};

}  // namespace verdilux
