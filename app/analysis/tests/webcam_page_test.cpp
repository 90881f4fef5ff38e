#include <gtest/gtest.h>

#include <string>

#include "app/analysis/tests/analysis_fixture.h"
#include "app/analysis/webcam_page.h"
#include "devices/own/webcam.h"
#include "devices/tests/sim_webcams.h"
#include "experiment/sections/exp_webcam.h"

using namespace verdilux;

namespace {

class WebCamPageTest : public vxanalysis::AnalysisTest {};

// Pictures grabbed through the web-camera part from the (simulated) camera
// go into the experiment; the page shows them one at a time as they were
// grabbed, and stays within them.
TEST_F(WebCamPageTest, BrowsesTheExperimentsWebCameraPictures) {
    TWebCamBrowser browser(doc->WebCam);
    browser.reset();
    TBitmap24 shown;
    EXPECT_EQ(browser.index(), -1);
    EXPECT_FALSE(browser.tabsVisible());
    EXPECT_EQ(browser.counterText(), "0 / 0");
    EXPECT_FALSE(browser.next());
    EXPECT_FALSE(browser.picture(shown));

    const auto webCams = vxtest::useSimulatedWebCams(64, 48);
    ko::TWebCamControl camera;
    camera.setIndex(0);
    camera.setSize(64, 48);
    camera.build();
    camera.run();
    ko::TWebCam part;
    ASSERT_TRUE(part.exists(0));
    for (const char* name : {"top", "side"}) {
        auto* frame = new ko::TFrameData;
        part.snapshot(*frame, 0);
        doc->WebCam.add(frame, name);
    }
    camera.stop();
    camera.setSize(8, 4);  // a third picture of another size
    auto* small = new ko::TFrameData(8, 4, 24, 3);
    for (int64_t i = 0; i < small->byteCount(); ++i) small->pixels()[i] = uint8_t(i);
    doc->WebCam.add(small, "small");

    browser.reset();
    EXPECT_TRUE(browser.tabsVisible());
    EXPECT_EQ(browser.counterText(), "1 / 3");
    EXPECT_FALSE(browser.prev());
    ASSERT_TRUE(browser.picture(shown));
    ASSERT_EQ(shown.width, 64);
    ASSERT_EQ(shown.height, 48);
    for (auto [x, y] : {std::pair{0, 0}, {10, 5}, {63, 47}}) {
        uint8_t bgr[3];
        ko::TSimWebCams::pixel(x, y, bgr);
        EXPECT_EQ(shown.at(x, y), ko::RGB_PIXEL(bgr[2], bgr[1], bgr[0])) << x << "," << y;
    }
    EXPECT_TRUE(browser.next());
    EXPECT_TRUE(browser.next());
    EXPECT_FALSE(browser.next());
    EXPECT_EQ(browser.counterText(), "3 / 3");
    ASSERT_TRUE(browser.picture(shown));
    ASSERT_EQ(shown.width, 8);
    EXPECT_EQ(shown.at(1, 0), ko::RGB_PIXEL(5, 4, 3));
    EXPECT_EQ(shown.at(0, 1), ko::RGB_PIXEL(26, 25, 24));
    EXPECT_TRUE(browser.prev());
    EXPECT_EQ(browser.index(), 1);
}

// A picture that is not three bytes a pixel is not shown (no read past
// its pixels).
TEST_F(WebCamPageTest, APictureOfAnotherPixelSizeIsNotShown) {
    doc->WebCam.add(new ko::TFrameData(4, 4, 12, 2), "grey");
    TWebCamBrowser browser(doc->WebCam);
    browser.reset();
    TBitmap24 shown;
    shown.setSize(2, 2);
    EXPECT_TRUE(browser.tabsVisible());
    EXPECT_FALSE(browser.picture(shown));
    EXPECT_EQ(shown.width, 0);
}

}  // namespace
