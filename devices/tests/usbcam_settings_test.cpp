// The sliders of the "Usb Camera" form, on a test camera of two modes: bound
// to their variables (inverted positions, percent and shutter texts,
// disabled variables, writes held back under STOP_EVENT) and the handlers'
// removal. Its resolution and mode lists are those of every camera form
// (camera_settings_test.cpp).
#include "devices/own/usbcam_settings.h"

#include <gtest/gtest.h>

#include "base/stop_event.h"
#include "config/tconfig.h"
#include "device_env.h"

using namespace verdilux;

namespace {

using UsbcamSettings = vxtest::OpenCameraEnv<>;

}  // namespace

TEST_F(UsbcamSettings, SlidersStandInvertedWithPercentAndFollowTheirVariables) {
    TVerdiluxVar& v = camera->getVars();
    v.cds_gain.setEnabled(true);
    v.cds_gain.set(32);
    std::vector<int> told;
    TUsbcamSettings s;
    s.onSlider = [&](int id) {
        EXPECT_TRUE(ko::eventsStopped());  // the widgets are set under the guard
        told.push_back(id);
    };
    s.setDevice(camera);
    // bound and refreshed in this order
    EXPECT_EQ(told, (std::vector<int>{TUsbcamSettings::CDS_GAIN, TUsbcamSettings::CLAMP, TUsbcamSettings::VGA_GAIN,
                                      TUsbcamSettings::SHUTTER}));
    const TUsbcamSettings::TSlider& gain = s.slider(TUsbcamSettings::CDS_GAIN);
    EXPECT_EQ(gain.minimum, 0);
    EXPECT_EQ(gain.maximum, 63);
    EXPECT_EQ(gain.position, 31);
    EXPECT_EQ(gain.text, "50 %");
    s.sliderMoved(TUsbcamSettings::CDS_GAIN, 0);
    EXPECT_EQ(v.cds_gain.getValue(), 63);
    EXPECT_EQ(gain.position, 0);
    EXPECT_EQ(gain.text, "100 %");
    {
        // a bar set from its variable does not write back
        ko::STOP_EVENT guard;
        s.sliderMoved(TUsbcamSettings::CDS_GAIN, 40);
    }
    EXPECT_EQ(v.cds_gain.getValue(), 63);
    // the variable's own range check decides
    s.sliderMoved(TUsbcamSettings::CDS_GAIN, 70);
    EXPECT_EQ(v.cds_gain.getValue(), 63);
    v.sensitivity.setEnabled(true);
    v.sensitivity.set(1023);
    EXPECT_EQ(s.slider(TUsbcamSettings::VGA_GAIN).position, 0);
    EXPECT_EQ(s.slider(TUsbcamSettings::VGA_GAIN).text, "100 %");
    v.clamp.setEnabled(true);
    v.clamp.set(1);
    EXPECT_EQ(s.slider(TUsbcamSettings::CLAMP).position, 254);
    EXPECT_EQ(s.slider(TUsbcamSettings::CLAMP).text, "0 %");
}

TEST_F(UsbcamSettings, ShutterShowsItsTimeAndADisabledVariableKeepsPositionAndText) {
    TVerdiluxVar& v = camera->getVars();
    v.shutter.setEnabled(true);
    v.shutter.setTextFunction([](int kind, int value) { return kind == 1 ? std::to_string(value) + " ms" : "?"; });
    v.shutter.set(4);
    TUsbcamSettings s;
    s.setDevice(camera);
    const TUsbcamSettings::TSlider& shutter = s.slider(TUsbcamSettings::SHUTTER);
    EXPECT_TRUE(shutter.enabled);
    EXPECT_EQ(shutter.position, 8);
    EXPECT_EQ(shutter.text, "4 ms");
    v.shutter.setEnabled(false);
    EXPECT_FALSE(shutter.enabled);
    v.shutter.set(6);  // changed while disabled: nothing shown
    EXPECT_EQ(shutter.position, 8);
    EXPECT_EQ(shutter.text, "4 ms");
    v.shutter.setEnabled(true);
    EXPECT_EQ(shutter.position, 6);
    EXPECT_EQ(shutter.text, "6 ms");
    v.shutter.setTextFunction(nullptr);
}

TEST_F(UsbcamSettings, LetsGoOfTheVariablesWhenItGoes) {
    TVerdiluxVar& v = camera->getVars();
    const size_t before = v.cds_gain.handlerCount() + v.clamp.handlerCount() + v.sensitivity.handlerCount() +
                          v.shutter.handlerCount();
    {
        TUsbcamSettings s;
        s.setDevice(camera);
        s.setDevice(camera);  // again: still one handler each
        EXPECT_EQ(v.cds_gain.handlerCount() + v.clamp.handlerCount() + v.sensitivity.handlerCount() +
                      v.shutter.handlerCount(),
                  before + 4);
    }
    EXPECT_EQ(v.cds_gain.handlerCount() + v.clamp.handlerCount() + v.sensitivity.handlerCount() +
                  v.shutter.handlerCount(),
              before);
}

TEST_F(UsbcamSettings, WithoutACameraTheSlidersKeepTheirFirstRangesAndDoNothing) {
    TUsbcamSettings s;
    s.sliderMoved(TUsbcamSettings::SHUTTER, 3);
    EXPECT_EQ(s.variable(TUsbcamSettings::SHUTTER), nullptr);
    EXPECT_EQ(s.slider(TUsbcamSettings::VGA_GAIN).maximum, 1023);
    EXPECT_EQ(s.slider(TUsbcamSettings::SHUTTER).maximum, 12);
}
