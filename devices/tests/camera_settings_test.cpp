// What every camera's settings form lists and does, on a test camera with
// two modes and two resolutions.
#include "devices/camera_settings.h"

#include <gtest/gtest.h>

#include "device_env.h"

using verdilux::TCameraSettings;

namespace {

class CameraSettings : public vxtest::DeviceEnv {
protected:
    void SetUp() override {
        DeviceEnv::SetUp();
        vxtest::writeText(dir / "modes.xml", vxtest::TWO_MODES);
        camera = new vxtest::TestCamera(dir / "modes.xml", dir / "settings");
        camera->open(root());
    }
    void TearDown() override {
        camera->close();
        camera = nullptr;
        DeviceEnv::TearDown();
    }
    ko::iptr<vxtest::TestCamera> camera;
};

TEST(CameraSettingsLine, WidthAndHeightTimesTheirRatiosTruncatedAndTheBits) {
    struct Case {
        int32_t width, height;
        float xRatio, yRatio;
        int32_t bits;
        const char* line;
    };
    const Case cases[] = {
        {1392, 1040, 0.5f, 0.5f, 12, "696 x 520 x 12"},
        {512, 256, 1.0f, 1.0f, 12, "512 x 256 x 12"},
        {8, 4, 1.0f, 2.0f, 12, "8 x 8 x 12"},
        {5, 3, 0.5f, 0.5f, 8, "2 x 1 x 8"},
    };
    for (const Case& c : cases) {
        ko::CAMERA_RESOLUTION r;
        r.width = c.width;
        r.height = c.height;
        r.xRatio = c.xRatio;
        r.yRatio = c.yRatio;
        r.bitsPerPixel = c.bits;
        EXPECT_EQ(TCameraSettings::sizeLine(r), c.line);
    }
}

TEST_F(CameraSettings, ListsTheResolutionsAndModesWithTheCurrentOnesSelected) {
    camera->setResolution(1);
    camera->setMode(1);
    TCameraSettings rates(TCameraSettings::kRateLine, TCameraSettings::kNameAndId);
    rates.setCamera(camera.get());
    const TCameraSettings::TList resolutions = rates.resolutions();
    EXPECT_EQ(resolutions.items, (std::vector<std::string>{"4 x 2 - 50.00 - 1 x 1", "4 x 2 - 50.00 - 1 x 1"}));
    EXPECT_EQ(resolutions.current, 1);
    const TCameraSettings::TList modes = rates.modes();
    EXPECT_EQ(modes.items, (std::vector<std::string>{"Detect", "With stage 101", "Plain 102"}));
    EXPECT_EQ(modes.current, 2);

    TCameraSettings sizes(TCameraSettings::kSizeLine);
    sizes.setCamera(camera.get());
    EXPECT_EQ(sizes.resolutions().items, (std::vector<std::string>{"4 x 2 x 12", "4 x 2 x 12"}));
    EXPECT_EQ(sizes.modes().items, (std::vector<std::string>{"Detect", "With stage", "Plain"}));
}

TEST_F(CameraSettings, SetDeviceAsDetectShowsTheDefaultModeAndSetResolutionIgnoresNoSelection) {
    TCameraSettings settings(TCameraSettings::kSizeLine);
    settings.setCamera(camera.get());
    EXPECT_EQ(settings.setDeviceAs(2), 2);
    EXPECT_EQ(camera->getModeIndex(), 1);
    camera->defaultMode = 0;
    EXPECT_EQ(settings.setDeviceAs(0), 1);
    EXPECT_EQ(camera->getModeIndex(), 0);
    settings.setResolution(1);
    EXPECT_EQ(camera->getResolutionIndex(), 1);
    settings.setResolution(-1);
    EXPECT_EQ(camera->getResolutionIndex(), 1);
}

TEST_F(CameraSettings, WithoutACameraNothingIsListedOrChanged) {
    const int mode = camera->getModeIndex(), resolution = camera->getResolutionIndex();
    TCameraSettings settings(TCameraSettings::kSizeLine);
    EXPECT_TRUE(settings.resolutions().items.empty());
    EXPECT_EQ(settings.resolutions().current, -1);
    EXPECT_TRUE(settings.modes().items.empty());
    EXPECT_EQ(settings.setDeviceAs(2 - mode), 2 - mode);
    settings.setResolution(1 - resolution);
    EXPECT_EQ(camera->getModeIndex(), mode);
    EXPECT_EQ(camera->getResolutionIndex(), resolution);
}

}  // namespace
