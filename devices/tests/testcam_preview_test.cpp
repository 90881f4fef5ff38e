// The simulated camera's live view: a preview whose job died on an
// unreadable frame file starts again once the file is mended.
#include <gtest/gtest.h>

#include "base/stream.h"
#include "config/typed_vars.h"
#include "device_env.h"
#include "devices/own/testcam.h"

using namespace verdilux;

namespace {

void writeFrame(const std::string& path, int32_t w, int32_t h, uint16_t value) {
    ko::TFrameData f(w, h, 12, 2);
    for (int64_t k = 0; k < f.pixelCount(); ++k) reinterpret_cast<uint16_t*>(f.pixels())[k] = value;
    ko::TMStream out;
    f.save(out);
    vxtest::writeText(path, out.toBytes());
}

class TestcamPreview : public vxtest::ProgramEnv {
protected:
    void SetUp() override {
        ProgramEnv::SetUp();
        TTestcam::setFrameFolder(dir / "testcam");
        cam = new TTestcam;
        cam->open(root());
    }
    void TearDown() override {
        cam->close();
        cam = nullptr;
        TTestcam::setFrameFolder("");
        ProgramEnv::TearDown();
    }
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
    ko::iptr<TTestcam> cam;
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

    writeFrame(dir / "testcam/0.dumm", 4, 2, 9);
    cam->getPreview().start();
    EXPECT_TRUE(showsFrameOf(9));
    EXPECT_EQ(cam->getState(), 1);
    cam->getPreview().stop();
    EXPECT_EQ(cam->getState(), 0);
}

}  // namespace
