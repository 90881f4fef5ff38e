// The frame-file generator: files in the stored frame form with the levels
// the manifest promises, masks that match the discs, refused settings.
#include <gtest/gtest.h>

#include <memory>

#include "base/factory.h"
#include "base/frame_data.h"
#include "base/matrix.h"
#include "base/tests/test_util.h"
#include "tools/framegen/frame_gen.h"

namespace {

TEST(FrameGen, FilesHoldTheManifestLevels) {
    vxtest::TempDir dir;
    framegen::TSettings s;
    // Eight files cover the whole course with the default five dark frames: 0 to 4 at Fo, 5 at Fm,
    // 6 and 7 decaying.
    s.files = 8;
    framegen::generate(s, dir / "testcam");
    const auto discs = framegen::layoutDiscs(s);
    ASSERT_EQ(discs.size(), 4u);
    for (const auto& d : discs) {
        EXPECT_LT(d.fo, d.fm);
        EXPECT_LT(d.fm, 4095);
        EXPECT_GT(d.fo, s.background);
    }
    EXPECT_NEAR(double(discs[3].fm - discs[3].fo) / discs[3].fm, 0.8, 0.01);
    for (int k = 0; k < 8; ++k) {
        ko::TFrameData f;
        ko::TFStream in(dir / ("testcam/" + std::to_string(k) + ".dumm"), "r");
        f.load(in);
        // The end of the file right after load shows that nothing follows the stored frame.
        EXPECT_TRUE(in.eof());
        ASSERT_EQ(f.width(), 512);
        ASSERT_EQ(f.height(), 256);
        EXPECT_EQ(f.bits(), 12);
        auto at = [&](int x, int y) { return f.pixels()[2 * (y * 512 + x)] | (f.pixels()[2 * (y * 512 + x) + 1] << 8); };
        EXPECT_EQ(at(0, 0), s.background);
        // The expected value comes from discLevel itself, so this only ties the pixels to that
        // function; the checks after the loop test its values against Fo and Fm.
        for (const auto& d : discs) EXPECT_EQ(at(d.x, d.y), framegen::discLevel(s, d, k)) << k;
    }
    // in the order fvfm.p takes its frames: five dark frames (Fo), the
    // saturating pulse (Fm), then the decay
    for (int k = 0; k < 5; ++k) EXPECT_EQ(framegen::discLevel(s, discs[0], k), discs[0].fo) << k;
    EXPECT_EQ(framegen::discLevel(s, discs[0], 5), discs[0].fm);
    // The + 1 matches lround, which rounds halves up here: the step of 195 halves to 97.5 and
    // becomes 98, giving 293.
    EXPECT_EQ(framegen::discLevel(s, discs[0], 6), discs[0].fo + (discs[0].fm - discs[0].fo + 1) / 2);
    framegen::TSettings one = s;
    one.dark = 1;
    EXPECT_EQ(framegen::discLevel(one, discs[0], 0), discs[0].fo);
    EXPECT_EQ(framegen::discLevel(one, discs[0], 1), discs[0].fm);
    const std::string manifest = vxtest::readFile(dir / "testcam/manifest.ini");
    // Disc 3 is centred at 128 * 3 + 64 = 448, half way down the 256 rows.
    EXPECT_NE(manifest.find("[disc3]\nx=448\ny=128\n"), std::string::npos) << manifest;
    EXPECT_NE(manifest.find("fo=" + std::to_string(discs[1].fo) + "\nfm=" + std::to_string(discs[1].fm)),
              std::string::npos);

    // The mask is stored as an object, so its class must be registered before loadStored can
    // rebuild it.
    ko::registerMatrixClasses();
    std::unique_ptr<ko::TBase> m = vxtest::loadStored(vxtest::readFile(dir / "testcam/disc2.mask"));
    auto* mask = dynamic_cast<ko::TByteMatrix*>(m.get());
    ASSERT_NE(mask, nullptr);
    EXPECT_EQ(*mask->at(discs[2].x, discs[2].y), 1);
    // Disc 2 reaches from x = 272 to 368, so the centre of disc 1 at 192 must stay unset.
    EXPECT_EQ(*mask->at(discs[1].x, discs[1].y), 0);
    EXPECT_EQ(*mask->at(0, 0), 0);
    ko::freeFactories();
}

TEST(FrameGen, BadSettingsAreRefused) {
    vxtest::TempDir dir;
    const struct {
        int w, h, bits, files, discs, background, dark;
    } cases[] = {{0, 10, 12, 1, 1, 0, 5},   {5000, 10, 12, 1, 1, 0, 5}, {10, 10, 17, 1, 1, 0, 5},
                 {10, 10, 12, 0, 1, 0, 5},  {10, 10, 12, 1, 0, 0, 5},   {10, 10, 12, 1, 11, 0, 5},
                 {10, 10, 12, 1, 1, 600, 5}, {10, 10, 12, 1, 1, 0, -1}};
    for (const auto& c : cases) {
        // Filled by position: the fields of TSettings share one type, so reordering them would
        // still compile but shift these values. Background 600 fails because 12 bits allow less
        // than 4096 / 8 = 512, and 11 discs because the frame is 10 wide.
        framegen::TSettings s{c.w, c.h, c.bits, c.files, c.discs, c.background, c.dark};
        EXPECT_NE(vxtest::errorOf([&] { framegen::generate(s, dir / "x"); }), "no error") << c.w << " " << c.bits;
    }
}

TEST(FrameGen, TheProgramWritesTheFolder) {
    vxtest::TempDir dir;
    // Two files with the default five dark ones are accepted: both frames stay at Fo and no file
    // shows Fm.
    const std::string cmd = std::string(VX_BUNDLE_DIR) + "/vx-framegen '" + (dir / "out") +
                            "' --width 64 --height 32 --files 2 --discs 2 > /dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    ko::TFrameData f;
    ko::TFStream in(dir / "out/1.dumm", "r");
    f.load(in);
    EXPECT_EQ(f.width(), 64);
    // Without a folder the program prints its usage and ends with a status other than 0.
    EXPECT_NE(std::system((std::string(VX_BUNDLE_DIR) + "/vx-framegen 2> /dev/null").c_str()), 0);
}

}  // namespace
