// What every camera's settings form lists and does, on a test camera with
// two modes and two resolutions, and the same lists of the "Usb Camera"
// form's settings (whose sliders usbcam_settings_test.cpp drives).
#include "devices/camera_settings.h"

#include <gtest/gtest.h>

#include <limits>

#include "device_env.h"
#include "devices/own/usbcam_settings.h"

using verdilux::TCameraSettings;
using verdilux::TUsbcamSettings;

namespace {

using CameraSettings = vxtest::OpenCameraEnv<>;

// Each product is cut towards zero, so 1391 x 0.5 = 695.5 prints 695 and 3 x 0.3 = 0.9 prints 0. A
// ratio may also push the product outside 32 bits: it must then stop at the nearer int32 limit,
// and a NaN must print as 0.
TEST(CameraSettingsLine, WidthAndHeightTimesTheirRatiosTruncatedAndTheBits) {
    struct Case {
        int32_t width, height;
        float xRatio, yRatio;
        int32_t bits;
        const char* line;
    };
    // INT32_MAX at ratio 1 must come back unchanged, although as a float it would round up to
    // 2147483648, one past the limit. 8 x 1e30 and the infinite ratio end at that same upper
    // limit.
    const Case cases[] = {
        {1392, 1040, 0.5f, 0.5f, 12, "696 x 520 x 12"},
        {512, 256, 1.0f, 1.0f, 12, "512 x 256 x 12"},
        {512, 256, 1.0f, 2.0f, 12, "512 x 512 x 12"},  // the own USB camera
        {8, 4, 1.0f, 2.0f, 12, "8 x 8 x 12"},
        {5, 3, 0.5f, 0.5f, 8, "2 x 1 x 8"},
        {1391, 3, 0.5f, 0.3f, 12, "695 x 0 x 12"},
        {1392, 1040, 0.333f, 0.333f, 16, "463 x 346 x 16"},
        {0, 0, 1.0f, 1.0f, 8, "0 x 0 x 8"},
        // 0.7f and 0.9f lie a little below 0.7 and 0.9: the exact products
        // 699.99998 and 8.99999976 are truncated, not first rounded up
        {1000, 10, 0.7f, 0.9f, 12, "699 x 8 x 12"},
        {20, 30, 0.9f, 0.7f, 12, "17 x 20 x 12"},
        // ratios from a description that no size can have
        {8, 4, 1e30f, -1e30f, 12, "2147483647 x -2147483648 x 12"},
        {INT32_MAX, INT32_MIN, 2.0f, 2.0f, 12, "2147483647 x -2147483648 x 12"},
        {INT32_MAX, INT32_MIN, 1.0f, 1.0f, 12, "2147483647 x -2147483648 x 12"},
        {8, 4, std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN(), 12, "2147483647 x 0 x 12"},
    };
    for (const Case& c : cases) {
        ko::CAMERA_RESOLUTION r;
        r.width = c.width;
        r.height = c.height;
        r.xRatio = c.xRatio;
        r.yRatio = c.yRatio;
        r.bitsPerPixel = c.bits;
        // The static function and an object set to kSizeLine must give the same text for a
        // resolution.
        EXPECT_EQ(TCameraSettings::sizeLine(r), c.line) << c.width << " x " << c.height;
        EXPECT_EQ(TCameraSettings(TCameraSettings::kSizeLine).resolutionLine(r), c.line);
    }
}

TEST_F(CameraSettings, ListsTheResolutionsAndModesWithTheCurrentOnesSelected) {
    // Both resolutions print the same text here, so the index 1 alone tells which of them is
    // selected.
    camera->setResolution(1);
    camera->setMode(1);
    TCameraSettings rates(TCameraSettings::kRateLine, TCameraSettings::kNameAndId);
    rates.setCamera(camera);
    const TCameraSettings::TList resolutions = rates.resolutions();
    EXPECT_EQ(resolutions.items, (std::vector<std::string>{"4 x 2 - 50.00 - 1 x 1", "4 x 2 - 50.00 - 1 x 1"}));
    EXPECT_EQ(resolutions.current, 1);
    const TCameraSettings::TList modes = rates.modes();
    EXPECT_EQ(modes.items, (std::vector<std::string>{"Detect", "With stage 101", "Plain 102"}));
    // "Detect" takes item 0 and moves the modes down by one: mode index 1 is item 2.
    EXPECT_EQ(modes.current, 2);
    EXPECT_EQ(rates.modeItem(), 2);

    // Without the second constructor argument the mode names come without their ids, "Plain"
    // instead of "Plain 102".
    TCameraSettings sizes(TCameraSettings::kSizeLine);
    sizes.setCamera(camera);
    EXPECT_EQ(sizes.resolutions().items, (std::vector<std::string>{"4 x 2 x 12", "4 x 2 x 12"}));
    EXPECT_EQ(sizes.modes().items, (std::vector<std::string>{"Detect", "With stage", "Plain"}));
}

TEST_F(CameraSettings, SetDeviceAsDetectShowsTheDefaultModeAndSetResolutionIgnoresNoSelection) {
    TCameraSettings settings(TCameraSettings::kSizeLine);
    settings.setCamera(camera);
    // Item 2 less the "Detect" entry is mode index 1, and the item comes back as asked.
    EXPECT_EQ(settings.setDeviceAs(2), 2);
    EXPECT_EQ(camera->getModeIndex(), 1);
    camera->defaultMode = 0;
    // Item 0 names no mode itself: the camera goes to its default mode 0, and the result 1 is that
    // mode's item, which a form can then show as selected.
    EXPECT_EQ(settings.setDeviceAs(0), 1);
    EXPECT_EQ(camera->getModeIndex(), 0);
    settings.setResolution(1);
    EXPECT_EQ(camera->getResolutionIndex(), 1);
    settings.setResolution(-1);
    EXPECT_EQ(camera->getResolutionIndex(), 1);
}

TEST_F(CameraSettings, WithoutACameraNothingIsListedOrChanged) {
    // The fixture has a camera, but the settings are not given it. Its indexes are kept to show
    // that the calls below do not reach it.
    const int mode = camera->getModeIndex(), resolution = camera->getResolutionIndex();
    TCameraSettings settings(TCameraSettings::kSizeLine);
    EXPECT_TRUE(settings.resolutions().items.empty());
    EXPECT_EQ(settings.resolutions().current, -1);
    EXPECT_TRUE(settings.modes().items.empty());
    EXPECT_EQ(settings.modes().current, -1);
    EXPECT_EQ(settings.modeItem(), -1);
    // 2 - mode is the item of the other mode: with mode 0 it is item 2, which means mode 1. A call
    // that reached the camera would therefore change its index; 1 - resolution below works
    // likewise.
    EXPECT_EQ(settings.setDeviceAs(2 - mode), 2 - mode);
    settings.setResolution(1 - resolution);
    EXPECT_EQ(camera->getModeIndex(), mode);
    EXPECT_EQ(camera->getResolutionIndex(), resolution);
}

// The test camera with a camera's large resolution first.
class BigCamera : public vxtest::TestCamera {
public:
    using TestCamera::TestCamera;
    // The list is cleared first, so a repeated call does not add the entries again. Both entries
    // have the same width and height and differ only in their ratios: 1392 x 1040 at 0.5 lists as
    // 696 x 520.
    void updateResolutionList() override {
        resolutions.clear();
        ko::CAMERA_RESOLUTION r;
        r.width = 1392;
        r.height = 1040;
        r.xRatio = 0.5f;
        r.yRatio = 0.5f;
        r.bitsPerPixel = 12;
        resolutions.push_back(r);
        // push_back stored a copy, so changing r now leaves the first entry at 0.5.
        r.xRatio = r.yRatio = 1.0f;
        resolutions.push_back(r);
    }
};

using UsbcamLists = vxtest::OpenCameraEnv<BigCamera>;

TEST_F(UsbcamLists, TheUsbCameraFormListsSizeLinesAndModeNamesWithTheCurrentSelected) {
    camera->setResolution(1);
    TUsbcamSettings s;
    EXPECT_EQ(s.camera(), nullptr);
    s.setDevice(camera);
    EXPECT_EQ(s.camera(), camera);
    const TCameraSettings::TList resolutions = s.resolutions();
    EXPECT_EQ(resolutions.items, (std::vector<std::string>{"696 x 520 x 12", "1392 x 1040 x 12"}));
    EXPECT_EQ(resolutions.current, 1);
    const TCameraSettings::TList modes = s.modes();
    EXPECT_EQ(modes.items, (std::vector<std::string>{"Detect", "With stage", "Plain"}));
    // The camera is in mode 0, which is item 1 behind "Detect".
    EXPECT_EQ(modes.current, 1);
    s.setResolution(0);
    EXPECT_EQ(camera->getResolutionIndex(), 0);
    s.setResolution(-1);  // nothing selected: ignored
    EXPECT_EQ(camera->getResolutionIndex(), 0);

    EXPECT_EQ(s.setDeviceAs(2), 2);
    EXPECT_EQ(camera->getModeIndex(), 1);
    camera->defaultMode = 0;
    EXPECT_EQ(s.setDeviceAs(0), 1);  // "Detect": the default mode's entry
    EXPECT_EQ(camera->getModeIndex(), 0);

    // no camera again: nothing listed
    s.setDevice(nullptr);
    // Taking the camera away must empty the lists instead of leaving the last ones standing;
    // setDeviceAs then just returns its argument.
    EXPECT_TRUE(s.resolutions().items.empty());
    EXPECT_TRUE(s.modes().items.empty());
    EXPECT_EQ(s.setDeviceAs(1), 1);
    EXPECT_EQ(camera->getModeIndex(), 0);
}

}  // namespace
