/*
 * Exports small made-up frames and pictures into a directory store in a temporary folder, then
 * checks two things: the progress calls, recorded as text, and the files found under "export" in
 * the store. The sources are sets of closures, so a case changes its input by replacing one of
 * them. Outside programs, pngcheck and djpeg, read the written pictures and have to be installed.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "base/exception.h"
#include "base/storage/storage.h"
#include "base/tests/test_util.h"
#include "processing/archive_export.h"

using namespace verdilux;

namespace {

// The closures that progress() returns hold this object's address, so it has to stay alive and in
// place while an export uses them.
struct Recorder {
    std::vector<std::string> calls;
    TExportProgress progress() {
        TExportProgress p;
        p.begin = [this](int32_t kind, const std::string& text) { calls.push_back("begin " + std::to_string(kind) + " " + text); };
        p.step = [this](int32_t percent) { calls.push_back(std::to_string(percent)); };
        p.end = [this](int32_t kind, int32_t status) { calls.push_back("end " + std::to_string(kind) + " " + std::to_string(status)); };
        return p;
    }
};

// n frames of 4 x 2 pixels with the given bytes per pixel.
TExportFrames framesOf(int32_t n, int32_t bytes = 2) {
    TExportFrames f;
    f.count = [n] { return n; };
    f.getFrame = [bytes](int32_t i, ko::TFrameData& frame) {
        frame.setSize(4, 2, 12, bytes);
        // One memset from row 0 fills both rows, which counts on rows without padding between
        // them. With 2 bytes per pixel it writes 16 bytes, and the pixels of frame 1 become
        // 0x0101.
        std::memset(frame.getRow(0), i, size_t(8 * bytes));
    };
    return f;
}

ko::TPalette& ramp() {
    static ko::TPalette p;
    p.setCount(4096);
    // There is one entry per 12-bit value, as deep as the frames. Sixteen neighbours share a
    // colour: entry 16 is 0x010000, entry 4095 is 0xFF0000.
    for (int32_t k = 0; k < 4096; ++k) p.setColor(k, uint32_t(k / 16) << 16);
    return p;
}

}  // namespace

TEST(ArchiveExport, FramesAsPngAndJpgMembers) {
    vxtest::TempDir dir;
    ko::TDirStorage store;
    store.openWrite(dir / "exp");
    Recorder rec;
    exportFramesPng(store, framesOf(3), rec.progress());
    // The percentage is the frame's index over the count, cut to a whole number: 1 * 100 / 3 is
    // 33. The last step is therefore below 100.
    EXPECT_EQ(rec.calls, (std::vector<std::string>{"begin 4 Export Frames 16 bit bmp", "0", "33", "66", "end 4 0"}));
    for (const char* name : {"0000.png", "0001.png", "0002.png"}) {
        const std::string path = dir / ("exp/export/" + std::string(name));
        EXPECT_EQ(std::system(("pngcheck -q '" + path + "' >/dev/null").c_str()), 0) << name;
    }
    rec.calls.clear();
    exportFramesJpg(store, framesOf(2), rec.progress(), ramp());
    EXPECT_EQ(rec.calls, (std::vector<std::string>{"begin 4 Export Frames jpg", "0", "50", "end 4 0"}));
    EXPECT_EQ(std::system(("djpeg '" + dir / "exp/export/0001.jpg" + "' >/dev/null").c_str()), 0);

    // No frames: begin and end all the same. A frame of 3 bytes per pixel
    // is skipped, the others are written.
    rec.calls.clear();
    exportFramesPng(store, framesOf(0), rec.progress());
    EXPECT_EQ(rec.calls, (std::vector<std::string>{"begin 4 Export Frames 16 bit bmp", "end 4 0"}));
    vxtest::TempDir other;
    ko::TDirStorage odd;
    odd.openWrite(other / "exp");
    exportFramesPng(odd, framesOf(1, 3), {});
    EXPECT_FALSE(std::filesystem::exists(other / "exp/export/0000.png"));
}

TEST(ArchiveExport, FailuresStillEndTheProgress) {
    vxtest::TempDir dir;
    ko::TDirStorage store;
    store.openWrite(dir / "exp");
    TExportFrames broken = framesOf(3);
    broken.getFrame = [](int32_t i, ko::TFrameData& frame) {
        if (i == 1) throw Exception("frame 1 is gone");
        frame.setSize(2, 2, 12, 2);
    };
    Recorder rec;
    exportFramesPng(store, broken, rec.progress());  // logged, not raised
    // Frame 1 raises while it is fetched and its 33 is missing, so a step is reported only after
    // the fetch.
    EXPECT_EQ(rec.calls, (std::vector<std::string>{"begin 4 Export Frames 16 bit bmp", "0", "end 4 0"}));
    rec.calls.clear();
    // Unlike the PNG export, this one passes the exception on, but calls end before it leaves.
    EXPECT_THROW(exportFramesJpg(store, broken, rec.progress(), ramp()), Exception);
    EXPECT_EQ(rec.calls.back(), "end 4 0");
}

TEST(ArchiveExport, AnalysedPicturesByRange) {
    vxtest::TempDir dir;
    ko::TDirStorage store;
    store.openWrite(dir / "exp");
    // Two of the four must not become files: "no range" is given no range below, and "empty" has
    // one but its getMatrix returns false. Both still count in the percentages.
    const std::vector<std::string> names = {"Fv/Fm", "no range", "NPQ (1)", "empty"};
    TExportPictures pictures;
    pictures.count = [&] { return int32_t(names.size()); };
    pictures.getName = [&](int32_t i) { return names[size_t(i)]; };
    pictures.getMatrix = [](int32_t i, ko::TFloatMatrix& m) {
        if (i == 3) return false;
        m.resize(3, 2);
        m.fill(float(i));
        return true;
    };
    pictures.copyLabelMap = [](ko::TIntMatrix& labels) {
        labels.resize(3, 2);
        labels.fill(1);
    };
    TAnalyseExport ranges;
    ranges.setRange("Fv/Fm", 0, 1);
    ranges.setRange("NPQ (1)", 0, 4);
    ranges.setRange("empty", 0, 4);
    Recorder rec;
    exportAnalysedJpg(ranges, store, pictures, rec.progress(), ramp());
    EXPECT_EQ(rec.calls, (std::vector<std::string>{"begin 4 Export Analysed jpg", "0", "25", "50", "75", "end 4 0"}));
    std::vector<std::string> members;
    for (const auto& e : std::filesystem::directory_iterator(dir / "exp/export")) members.push_back(e.path().filename());
    std::sort(members.begin(), members.end());
    // Member names replace some characters: "/" turns into "L", the space into "_" and both
    // brackets into "Z".
    EXPECT_EQ(members, (std::vector<std::string>{"FvLFm.jpg", "NPQ_Z1Z.jpg"}));

    // A label map of another size: nothing written.
    vxtest::TempDir other;
    ko::TDirStorage second;
    second.openWrite(other / "exp");
    pictures.copyLabelMap = [](ko::TIntMatrix& labels) { labels.resize(2, 2); };
    exportAnalysedJpg(ranges, second, pictures, {}, ramp());
    EXPECT_FALSE(std::filesystem::exists(other / "exp/export/FvLFm.jpg"));
}
