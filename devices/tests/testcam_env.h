// The simulated camera opened on frame files in the test's own folder
// ("testcam" below the fixture's folder), and the frame files it plays.
#pragma once

#include <cstdint>
#include <string>

#include "base/frame_data.h"
#include "base/stream.h"
#include "base/tests/test_util.h"
#include "devices/own/testcam.h"
#include "devices/tests/device_env.h"

namespace vxtest {

// A frame file of w x h pixels, each `value` (two bytes, little-endian).
inline void writeTestcamFrame(const std::string& path, int32_t w, int32_t h, uint16_t value, int32_t bits = 12) {
    ko::TFrameData f(w, h, bits, 2);
    for (int64_t k = 0; k < f.pixelCount(); ++k) {
        f.pixels()[2 * k] = uint8_t(value & 0xff);
        f.pixels()[2 * k + 1] = uint8_t(value >> 8);
    }
    ko::TMStream out;
    f.save(out);
    writeText(path, out.toBytes());
}

class TestcamEnv : public ProgramEnv {
protected:
    void SetUp() override {
        ProgramEnv::SetUp();
        verdilux::TTestcam::setFrameFolder(dir / "testcam");
        cam = new verdilux::TTestcam;
        cam->open(root());
    }
    void TearDown() override {
        cam->close();
        cam = nullptr;
        verdilux::TTestcam::setFrameFolder("");
        ProgramEnv::TearDown();
    }
    ko::iptr<verdilux::TTestcam> cam;
};

}  // namespace vxtest
