/*
 * Runs the webcam widget on simulated cameras, from choosing an index through painting to its
 * removal. The camera list and the table of controls by index are static, so each test installs
 * its own list first and the fixture removes it afterwards.
 */
#include "devices/gui/webcam_control2.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <chrono>

#include "devices/own/webcam.h"

namespace {

class WebCamWidget : public ::testing::Test {
protected:
    void TearDown() override { ko::TWebCamControl::setDevices(nullptr); }
    static bool pumpUntil(const std::function<bool()>& done) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) return false;
            QApplication::processEvents(QEventLoop::AllEvents, 20);
        }
        return true;
    }
};

TEST_F(WebCamWidget, ShowsItsCameraUprightAndLeavesTheTablesWhenItGoes) {
    ko::TWebCamControl::setDevices(std::make_shared<ko::TSimWebCams>(
        std::vector<ko::TSimWebCams::TDevice>{{"Trust A"}, {"Trust B", 640, 480, 3, 50}}));
    {
        TWebCamControl2 control;
        EXPECT_EQ(control.size(), QSize(640, 480));
        EXPECT_FALSE(control.isEnabled());
        control.setIndex(1);
        control.show();
        EXPECT_TRUE(control.isEnabled());
        EXPECT_EQ(ko::TWebCamControl::byIndex(1), &control.core());
        ASSERT_EQ(control.run(), 0);
        ASSERT_TRUE(pumpUntil([&] { return control.paintedFrames() >= 2; }));
        // Brings the grab to a known pixel format before single pixels are read.
        const QImage shot = control.grab().toImage().convertToFormat(QImage::Format_RGB32);
        // The simulated picture codes its own coordinates: green is x and red is y, both modulo
        // 256. Pixel (600, 470) gives 88 and 214; drawn upside down it would show row 479 - 470 =
        // 9 and red would be 9.
        for (const auto& [x, y] : std::vector<std::pair<int, int>>{{10, 20}, {200, 100}, {600, 470}}) {
            const QRgb px = shot.pixel(x, y);
            EXPECT_EQ(qGreen(px), x & 255) << x << "," << y;
            EXPECT_EQ(qRed(px), y & 255) << "upright at " << x << "," << y;
        }
        ko::TFrameData frame;
        EXPECT_TRUE(ko::TWebCam().snapshot(frame, 1));
    }
    EXPECT_EQ(ko::TWebCamControl::byIndex(1), nullptr);
    // The simulated device is still in the list, so this depends on the control having left the
    // table.
    EXPECT_FALSE(ko::TWebCam().exists(1));
}

TEST_F(WebCamWidget, WithoutItsCameraItStaysDisabledAndBlack) {
    ko::TWebCamControl::setDevices(std::make_shared<ko::TSimWebCams>(std::vector<ko::TSimWebCams::TDevice>{}));
    TWebCamControl2 control;
    control.setIndex(0);
    control.show();
    EXPECT_FALSE(control.isEnabled());
    EXPECT_NE(control.run(), 0);
    const QImage shot = control.grab().toImage();
    // The mask drops the alpha byte, leaving only the colour to compare with black.
    EXPECT_EQ(shot.pixel(5, 5) & 0xFFFFFF, 0u);
}

}  // namespace
