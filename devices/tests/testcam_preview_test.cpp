// The simulated camera's live view: a preview whose job died on an
// unreadable frame file starts again once the file is mended.
#include <gtest/gtest.h>

#include "base/stream.h"
#include "config/typed_vars.h"
#include "devices/tests/testcam_env.h"
#include "devices/own/testcam.h"

using namespace verdilux;

namespace {

class TestcamPreview : public vxtest::TestcamEnv {
protected:
    // Serves main-thread calls until the live frame has that first pixel (5 s).
    bool showsFrameOf(uint16_t value) {
        for (int i = 0; i < 250; ++i) {
            ko::pumpSyncRequests(20);
            types::locker hold(&cam->getVars().frame);
            const ko::TFrameData& f = cam->getVars().frame.frame;
            if (f.width() == 4 && reinterpret_cast<const uint16_t*>(f.pixels())[0] == value) return true;
        }
        return false;
    }
};

TEST_F(TestcamPreview, APreviewWhoseJobDiedStartsAgain) {
    vxtest::LogCapture log;
    vxtest::writeText(dir / "testcam/0.dumm", "not a frame");
    cam->getPreview().start();
    auto died = [&] {
        for (const auto& l : log.lines())
            if (l.name == "TTestcam" && l.level == ko::LOG_ERROR) return cam->getState() == 0;
        return false;
    };
    for (int i = 0; i < 250 && !died(); ++i) ko::pumpSyncRequests(20);
    ASSERT_EQ(cam->getState(), 0) << "the preview job did not end";

    vxtest::writeTestcamFrame(dir / "testcam/0.dumm", 4, 2, 9);
    cam->getPreview().start();
    EXPECT_TRUE(showsFrameOf(9));
    EXPECT_EQ(cam->getState(), 1);
    cam->getPreview().stop();
    EXPECT_EQ(cam->getState(), 0);
}

}  // namespace
