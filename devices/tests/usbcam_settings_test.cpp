// What the "Usb Camera" form shows and does, on a test camera of two modes:
// the resolution lines, the mode items with "Detect", the sliders bound to
// their variables (inverted positions, percent and shutter texts, disabled
// variables, writes held back under STOP_EVENT) and the handlers' removal.
#include "devices/own/usbcam_settings.h"

#include <gtest/gtest.h>

#include "base/stop_event.h"
#include "config/tconfig.h"
#include "device_env.h"

using namespace verdilux;

namespace {

// The test camera with a camera's large resolution first.
class BigCamera : public vxtest::TestCamera {
public:
    using TestCamera::TestCamera;
    void updateResolutionList() override {
        resolutions.clear();
        ko::CAMERA_RESOLUTION r;
        r.width = 1392;
        r.height = 1040;
        r.xRatio = 0.5f;
        r.yRatio = 0.5f;
        r.bitsPerPixel = 12;
        resolutions.push_back(r);
        r.xRatio = r.yRatio = 1.0f;
        resolutions.push_back(r);
    }
};

class UsbcamSettings : public vxtest::DeviceEnv {
protected:
    void SetUp() override {
        DeviceEnv::SetUp();
        vxtest::writeText(dir / "modes.xml", vxtest::TWO_MODES);
        camera = new BigCamera(dir / "modes.xml", dir / "settings");
        hold = camera;
        camera->open(root());
    }
    void TearDown() override {
        camera->close();
        hold = nullptr;
        DeviceEnv::TearDown();
    }

    BigCamera* camera = nullptr;
    ko::iptr<BigCamera> hold;
};

}  // namespace

TEST(UsbcamSettingsLines, WidthAndHeightTimesTheirRatiosTruncated) {
    struct Case {
        int width, height, bits;
        float x, y;
        const char* line;
    } cases[] = {
        {1392, 1040, 12, 0.5f, 0.5f, "696 x 520 x 12"},
        {512, 256, 12, 1.0f, 2.0f, "512 x 512 x 12"},  // the own USB camera
        {1392, 1040, 16, 0.333f, 0.333f, "463 x 346 x 16"},
        {0, 0, 8, 1.0f, 1.0f, "0 x 0 x 8"},
    };
    for (const Case& c : cases) {
        ko::CAMERA_RESOLUTION r;
        r.width = c.width;
        r.height = c.height;
        r.bitsPerPixel = c.bits;
        r.xRatio = c.x;
        r.yRatio = c.y;
        EXPECT_EQ(TUsbcamSettings::resolutionLine(r), c.line);
    }
}

TEST_F(UsbcamSettings, ListsResolutionsAndModesWithTheCurrentSelected) {
    camera->setResolution(1);
    TUsbcamSettings s;
    s.setDevice(camera);
    EXPECT_EQ(s.resolutions(), (std::vector<std::string>{"696 x 520 x 12", "1392 x 1040 x 12"}));
    EXPECT_EQ(s.resolutionIndex(), 1);
    EXPECT_EQ(s.modes(), (std::vector<std::string>{"Detect", "With stage", "Plain"}));
    EXPECT_EQ(s.modeIndex(), 1);
    s.setResolution(0);
    EXPECT_EQ(camera->getResolutionIndex(), 0);
    s.setResolution(-1);  // nothing selected: ignored
    EXPECT_EQ(camera->getResolutionIndex(), 0);
}

TEST_F(UsbcamSettings, SetDeviceAsDetectShowsTheDefaultModesEntry) {
    TUsbcamSettings s;
    s.setDevice(camera);
    s.setDeviceAs(2);
    EXPECT_EQ(camera->getModeIndex(), 1);
    EXPECT_EQ(s.modeIndex(), 2);
    camera->defaultMode = 0;
    s.setDeviceAs(0);  // "Detect"
    EXPECT_EQ(camera->getModeIndex(), 0);
    EXPECT_EQ(s.modeIndex(), 1);
}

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

TEST_F(UsbcamSettings, WithoutACameraNothingIsListedAndButtonsDoNothing) {
    TUsbcamSettings s;
    s.setDeviceAs(0);
    s.setResolution(0);
    s.sliderMoved(TUsbcamSettings::SHUTTER, 3);
    EXPECT_TRUE(s.modes().empty());
    EXPECT_TRUE(s.resolutions().empty());
    EXPECT_EQ(s.slider(TUsbcamSettings::VGA_GAIN).maximum, 1023);
    EXPECT_EQ(s.slider(TUsbcamSettings::SHUTTER).maximum, 12);
}
