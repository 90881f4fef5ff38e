#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "base/exception.h"
#include "base/tests/test_util.h"
#include "experiment/avi_file.h"

using verdilux::TBitmap24;

namespace {

// Standard output of a shell command; a command that does not end with 0
// fails the test (a missing ffmpeg is a broken set-up, not a skip).
std::string run(const std::string& cmd) {
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) {
        ADD_FAILURE() << "cannot start: " << cmd;
        return {};
    }
    std::string out;
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    const int status = ::pclose(p);
    if (status != 0) ADD_FAILURE() << "status " << status << " of: " << cmd << "\n" << out;
    return out;
}

TBitmap24 pattern(int32_t w, int32_t h, int seed) {
    TBitmap24 b;
    b.setSize(w, h);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            b.at(x, y) = ko::RGB_PIXEL(uint8_t(x * 40 + seed), uint8_t(y * 70 + seed * 3), uint8_t(x * y * 11 + seed));
    return b;
}

std::string rawBytes(const TBitmap24& b) {
    return std::string(reinterpret_cast<const char*>(b.pixels.data()), b.pixels.size() * 3);
}

uint32_t le32(const std::string& s, size_t at) {
    return uint32_t(uint8_t(s[at])) | uint32_t(uint8_t(s[at + 1])) << 8 | uint32_t(uint8_t(s[at + 2])) << 16 |
           uint32_t(uint8_t(s[at + 3])) << 24;
}

std::string probe(const std::string& path) {
    return run("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
               "stream=codec_name,width,height,r_frame_rate,nb_read_frames -of default=noprint_wrappers=1 '" +
               path + "'");
}

}  // namespace

TEST(AviFile, FfmpegReadsFramesRateSizeAndPixels) {
    vxtest::TempDir dir;
    const std::string path = dir / "video.avi";
    // An odd width: every row carries one byte of padding to reach 4 bytes.
    const TBitmap24 frames[3] = {pattern(5, 3, 0), pattern(5, 3, 1), pattern(5, 3, 2)};
    {
        CAviFile avi(path, 0, 2);
        for (const TBitmap24& f : frames) avi.appendFrame(f);
        EXPECT_EQ(avi.frameCount(), 3);
        EXPECT_FALSE(std::filesystem::exists(path));  // nothing in place before close
        avi.close();
    }
    EXPECT_EQ(probe(path), "codec_name=rawvideo\nwidth=5\nheight=3\nr_frame_rate=2/1\nnb_read_frames=3\n");
    for (int i = 0; i < 3; ++i) {
        const std::string raw = run("ffmpeg -v error -i '" + path + "' -vf 'select=eq(n\\," + std::to_string(i) +
                                    ")' -frames:v 1 -f rawvideo -pix_fmt bgr24 -");
        EXPECT_EQ(raw, rawBytes(frames[i])) << "frame " << i;
    }

    // The layout: bottom-up rows of 16 bytes (15 + 1 zero), the index after the frames.
    const std::string bytes = vxtest::readFile(path);
    const size_t frame = 3 * 16, first = 224 + 8;
    ASSERT_EQ(bytes.size(), 224 + 3 * (8 + frame) + 8 + 3 * 16);
    EXPECT_EQ(bytes.substr(0, 4), "RIFF");
    EXPECT_EQ(le32(bytes, 4), bytes.size() - 8);
    EXPECT_EQ(bytes.substr(first - 8, 4), "00db");
    EXPECT_EQ(le32(bytes, first - 4), frame);
    EXPECT_EQ(bytes.substr(first, 15), rawBytes(frames[0]).substr(2 * 15, 15));  // last row first
    EXPECT_EQ(bytes[first + 15], '\0');
    const size_t idx = 224 + 3 * (8 + frame);
    EXPECT_EQ(bytes.substr(idx, 4), "idx1");
    EXPECT_EQ(le32(bytes, idx + 8 + 16 + 8), 4 + 8 + frame);  // second entry, from "movi"
}

TEST(AviFile, RefusesWhatWouldBreakTheFile) {
    vxtest::TempDir dir;
    CAviFile avi;
    EXPECT_EQ(vxtest::errorOf([&] { avi.open(dir / "a.avi", 1, 2); }),
              "CAviFile::open -> codec 1 is not supported (0: uncompressed)");
    EXPECT_THROW(avi.open(dir / "a.avi", 0, 0), Exception);
    EXPECT_THROW(avi.appendFrame(pattern(2, 2, 0)), Exception);  // not open

    // Room for exactly two 4x2 frames (24 bytes each) with their index.
    const uint64_t two = 224 + 2 * (8 + 24) + 8 + 2 * 16 - 8;
    const std::string path = dir / "limited.avi";
    avi.open(path, 0, 2, two);
    EXPECT_THROW(avi.appendFrame(TBitmap24()), Exception);
    avi.appendFrame(pattern(4, 2, 0));
    EXPECT_EQ(vxtest::errorOf([&] { avi.appendFrame(pattern(3, 2, 0)); }),
              "CAviFile::appendFrame -> frame 1 is 3x2, the video is 4x2");
    avi.appendFrame(pattern(4, 2, 1));
    EXPECT_EQ(vxtest::errorOf([&] { avi.appendFrame(pattern(4, 2, 2)); }),
              "CAviFile::appendFrame -> frame 2 would take the AVI file past its size limit of " +
                  std::to_string(two) + " bytes; the video ends with frame 1");
    avi.close();
    EXPECT_EQ(std::filesystem::file_size(path), two + 8);
    EXPECT_EQ(probe(path), "codec_name=rawvideo\nwidth=4\nheight=2\nr_frame_rate=2/1\nnb_read_frames=2\n");

    // A first frame larger than the limit never sets the size.
    avi.open(dir / "tiny.avi", 0, 2, 300);
    EXPECT_THROW(avi.appendFrame(pattern(40, 40, 0)), Exception);
    avi.discard();
    EXPECT_FALSE(std::filesystem::exists(dir / "tiny.avi"));
}

TEST(AviFile, WithoutFramesAndClosedByTheDestructor) {
    vxtest::TempDir dir;
    { CAviFile avi(dir / "empty.avi", 0, 2); }
    const std::string bytes = vxtest::readFile(dir / "empty.avi");
    ASSERT_EQ(bytes.size(), 224u + 8u);
    EXPECT_EQ(le32(bytes, 4), bytes.size() - 8);
    EXPECT_EQ(le32(bytes, 48), 0u);  // total frames
    EXPECT_EQ(bytes.substr(224, 4), "idx1");

    // An old file of the name stays until the new one is complete.
    const std::string path = dir / "kept.avi";
    { std::ofstream(path) << "old"; }
    {
        CAviFile avi(path, 0, 2);
        avi.appendFrame(pattern(2, 2, 0));
        EXPECT_EQ(vxtest::readFile(path), "old");
        avi.discard();
    }
    EXPECT_EQ(vxtest::readFile(path), "old");
}
