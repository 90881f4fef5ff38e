// The experiment's AVI export, read back by ffprobe and decoded by ffmpeg:
// the fluorescence frames over their bit range with doubled rows, the
// thermal frames over their own ranges, frames of other pixel sizes.
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <filesystem>

#include "base/tests/test_util.h"
#include "exp_test_util.h"
#include "experiment/experiment.h"
#include "imaging/palette.h"

using namespace verdilux;

namespace {

// Scripted answers in place of real dialogs: a test sets choice and yes before the export, then
// reads name and asked to see what it was offered and what it was asked. asked grows over the
// whole test, so an empty list proves that no question came up.
struct AviDialogs : TExperimentDialogs {
    bool chooseOpenFile(const std::string&, const std::string&, std::string&) override { return false; }
    bool chooseSaveFile(const std::string&, const std::string&, std::string&) override { return false; }
    bool askYesNo(const std::string& text) override {
        asked.push_back(text);
        return yes;
    }
    void showError(const std::string&) override {}
    bool chooseAviFile(const std::string& n, std::string& path) override {
        name = n;
        path = choice;
        // An empty choice plays the user's cancel; the export then gets false together with an
        // empty path.
        return !choice.empty();
    }
    std::string choice, name;
    std::vector<std::string> asked;
    bool yes = false;
};

// Gives each index from 0 to 4095 a colour of its own, so a pixel that is off by one index shows
// up in the bytes. For 1207 the three values are 75, 180 and 183, and for 1206 the last becomes
// 182.
ko::RGB_PIXEL colorOf(int32_t k) { return ko::RGB_PIXEL(uint8_t(k >> 4), uint8_t(255 - (k >> 4)), uint8_t(k & 0xff)); }

std::string run(const std::string& cmd) {
    int status = 0;
    std::string out = vxtest::shellOutput(cmd, status);
    // A failed command marks the test as failed but does not stop it, so the caller still compares
    // whatever output came back.
    EXPECT_EQ(status, 0) << cmd << "\n" << out;
    return out;
}

std::string probe(const std::string& path) {
    // With -count_frames ffprobe reads through the stream, so nb_read_frames is what can really be
    // read and not a number taken from the header.
    return run("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
               "stream=width,height,r_frame_rate,nb_read_frames -of default=noprint_wrappers=1 '" + path + "'");
}

std::string decoded(const std::string& path, int i) {
    // n counts from 0, and the backslash keeps the comma inside eq() from ending the filter. The
    // raw bgr24 output has its rows from the top and no padding, which lets it be compared byte
    // for byte with expected().
    return run("ffmpeg -v error -i '" + path + "' -vf 'select=eq(n\\," + std::to_string(i) +
               ")' -frames:v 1 -f rawvideo -pix_fmt bgr24 -");
}

// The colours the export draws: rows from the top, three bytes each.
std::string expected(const std::vector<std::vector<int32_t>>& indexes) {
    std::string s;
    for (const auto& row : indexes)
        for (int32_t k : row) {
            const ko::RGB_PIXEL c = colorOf(k);
            s.append(reinterpret_cast<const char*>(&c), 3);
        }
    return s;
}

class AviExportTest : public vxtest::ExperimentTest {
protected:
    void SetUp() override {
        ExperimentTest::SetUp();
        registerPalettes();
        ko::TPaletteList* list = GetPalettes();
        // A palette already in the list is kept, so the fixture does not append a second one when
        // a list that outlives a test is met again.
        if (list->count() == 0) {
            auto* p = new ko::TPalette;
            p->setCount(4096);
            for (int32_t k = 0; k < 4096; ++k) {
                const ko::RGB_PIXEL c = colorOf(k);
                p->setColor(k, uint32_t(c.red) << 16 | uint32_t(c.green) << 8 | c.blue);
            }
            list->append(p);
        }
        exp = std::make_unique<TExperiment>();
        exp->setDialogs(&dialogs);
        // The default target; tests that need a cancel or another file overwrite choice before
        // they export.
        dialogs.choice = dir / "video.avi";
        exp->document.addCallback(&work);
    }
    void TearDown() override {
        // The callback has to go while the document still exists, thus before exp is reset; work
        // itself lives on as a member of the fixture.
        exp->document.removeCallback(&work);
        exp.reset();
        ExperimentTest::TearDown();
    }
    // frames of 2 x 2 pixels, 12 bits, pixel k of frame i = 1000 * i + 7 * k
    void record(int32_t n, const std::vector<ko::TFrameData*>& extra = {}) {
        TCameraCallback sink;
        // The sink is driven in the order of a measurement: start, event, frames, end. The frames
        // made here are freed right after their call, so the sink has them for that call only.
        exp->document.getSink(sink);
        sink.onMeasureStart();
        sink.onMeasureEvent(0, 0x10000);
        for (int32_t i = 0; i < n; ++i) {
            std::unique_ptr<ko::TFrameData> f(vxtest::flatFrame(2, 2, 0));
            for (int k = 0; k < 4; ++k) {
                const uint16_t v = uint16_t(400 * i + 7 * k);
                // Two bytes per pixel, low byte first: 1207 is stored as 183, then 4.
                f->pixels()[2 * k] = uint8_t(v);
                f->pixels()[2 * k + 1] = uint8_t(v >> 8);
            }
            sink.onMeasureFrame(i * 10, 0x10000, f.get());
        }
        int32_t t = n * 10;
        for (ko::TFrameData* f : extra) {
            // Takes over the frames passed in extra, so callers hand in plain new objects and must
            // not use them afterwards.
            std::unique_ptr<ko::TFrameData> own(f);
            sink.onMeasureFrame(t += 10, 0x10000, f);
        }
        sink.onMeasureEnd(0);
    }
    vxtest::TempDir dir;
    AviDialogs dialogs;
    vxtest::WorkLog work;
    std::unique_ptr<TExperiment> exp;
};

TEST_F(AviExportTest, FramesOverTheirBitRangeWithRowsDoubled) {
    record(10);
    ko::CAMERA_RESOLUTION r;
    exp->document.getResolution(r);
    // Changes the ratio alone, in a copy of the document's current resolution; each row is then
    // expected twice and the 2 x 2 frames give a video 4 high.
    r.yRatio = 2.0f;
    exp->document.setResolution(r);
    // The callback has listened since SetUp, so what it noted during the recording is dropped
    // before the export is measured.
    work.lines.clear();
    work.steps.clear();
    ASSERT_TRUE(exp->exportAvi());
    EXPECT_EQ(dialogs.name, "Untitled.avi");
    const std::string path = dialogs.choice;
    EXPECT_EQ(probe(path), "width=2\nheight=4\nr_frame_rate=2/1\nnb_read_frames=10\n");
    // 12 bits: the value is the colour index
    EXPECT_EQ(decoded(path, 3), expected({{1200, 1207}, {1200, 1207}, {1214, 1221}, {1214, 1221}}));
    EXPECT_EQ(work.steps, (std::vector<int32_t>{0, 10, 20, 30, 40, 50, 60, 70, 80, 90}));
    EXPECT_EQ(work.lines, (std::vector<std::string>{"start 4 Export to AVI file", "end 4 0"}));
}

TEST_F(AviExportTest, WithoutFluorescenceFramesTheThermalOnesEachOverItsOwnRange) {
    // A 2 x 1 frame of 16 bits, large enough to have a minimum and a maximum and nothing between.
    auto thermal = [](uint16_t a, uint16_t b) {
        auto* f = new ko::TFrameData(2, 1, 16, 2);
        const uint16_t v[2] = {a, b};
        for (int k = 0; k < 2; ++k) {
            f->pixels()[2 * k] = uint8_t(v[k]);
            f->pixels()[2 * k + 1] = uint8_t(v[k] >> 8);
        }
        return f;
    };
    exp->document.IrFrames.addFrame(ko::TIME(0), thermal(100, 500), 20.0);
    exp->document.IrFrames.addFrame(ko::TIME(1000), thermal(30000, 29000), 20.0);
    exp->document.IrFrames.addFrame(ko::TIME(2000), thermal(300, 300), 20.0);
    exp->exportAviTo(dialogs.choice);
    EXPECT_EQ(probe(dialogs.choice), "width=2\nheight=1\nr_frame_rate=2/1\nnb_read_frames=3\n");
    // 100 is this frame's minimum and 500 its maximum, so they land on 0 and 4095. In a range
    // shared with the next frame, which reaches 30000, both would fall near 0.
    EXPECT_EQ(decoded(dialogs.choice, 0), expected({{0, 4095}}));
    EXPECT_EQ(decoded(dialogs.choice, 1), expected({{4095, 0}}));
    // Two equal values leave a range of zero, which cannot be divided by; both pixels are expected
    // at index 0.
    EXPECT_EQ(decoded(dialogs.choice, 2), expected({{0, 0}}));  // max = min
}

TEST_F(AviExportTest, OtherPixelSizesAreConvertedOrSkipped) {
    vxtest::LogCapture log;
    auto* byte = new ko::TFrameData(2, 2, 8, 1);
    // The values 0, 17, 34 and 255 cover both ends of the 8 bit range and two points whose scaled
    // index is a whole number.
    for (int k = 0; k < 4; ++k) byte->pixels()[k] = uint8_t(k == 3 ? 255 : 17 * k);
    auto* odd = new ko::TFrameData(2, 2, 24, 3);
    record(1, {byte, odd});
    // The recording keeps all three frames, so a frame that is absent from the video was left out
    // by the export.
    ASSERT_EQ(exp->document.Frames.count(), 3);
    exp->exportAviTo(dialogs.choice);
    EXPECT_EQ(probe(dialogs.choice), "width=2\nheight=2\nr_frame_rate=2/1\nnb_read_frames=2\n");
    // 8 bits: 0 .. 255 spread over the 4096 colours
    EXPECT_EQ(decoded(dialogs.choice, 1), expected({{0, 17 * 4095 / 255}, {34 * 4095 / 255, 4095}}));
    EXPECT_EQ(log.count("TExperiment", "exportAvi -> frame 2 of 2x2 with 3 bytes per pixel skipped"), 1);
}

// Frames without pixels (0 wide, or 0 high) are skipped before anything is
// copied from them, also when the rows are doubled.
TEST_F(AviExportTest, FramesWithoutPixelsAreSkippedWithRowsDoubled) {
    vxtest::LogCapture log;
    record(1, {new ko::TFrameData(0, 2, 12, 2), new ko::TFrameData(2, 0, 12, 2)});
    ASSERT_EQ(exp->document.Frames.count(), 3);
    ko::CAMERA_RESOLUTION r;
    exp->document.getResolution(r);
    r.yRatio = 2.0f;
    exp->document.setResolution(r);
    exp->exportAviTo(dialogs.choice);
    EXPECT_EQ(probe(dialogs.choice), "width=2\nheight=4\nr_frame_rate=2/1\nnb_read_frames=1\n");
    // The number in the message is the frame's place in the document, counted from 0, and the size
    // is the one before the rows are doubled.
    EXPECT_EQ(log.count("TExperiment", "exportAvi -> frame 1 of 0x2 with 2 bytes per pixel skipped"), 1);
    EXPECT_EQ(log.count("TExperiment", "exportAvi -> frame 2 of 2x0 with 2 bytes per pixel skipped"), 1);
}

TEST_F(AviExportTest, TheVideoGoesBesideTheArchiveNeverOverIt) {
    record(2);
    const std::string archive = dir / "leaf.tar";
    exp->setFileName(archive);
    ASSERT_TRUE(exp->save());
    const std::string saved = vxtest::readFile(archive);
    // The link has another name but leads to the same file, so comparing the path texts would not
    // be enough to recognise the archive.
    ASSERT_EQ(::symlink(archive.c_str(), (dir / "link.tar").c_str()), 0);
    // the archive itself, or a link to it: refused with the reason, the
    // archive as it was, nothing asked
    for (const std::string& choice : {archive, dir / "link.tar"}) {
        dialogs.choice = choice;
        // Yes is prepared on purpose: if the export did ask, the answer would let it replace the
        // archive, so the refusal alone has to protect it.
        dialogs.yes = true;
        const std::string error = vxtest::errorOf([&] { exp->exportAvi(); });
        EXPECT_NE(error.find("'" + choice + "' is the archive of the open experiment"), std::string::npos) << error;
        EXPECT_EQ(dialogs.name, dir / "leaf.avi");
        // The call that takes a path directly, without any dialog, must refuse as well.
        EXPECT_NE(vxtest::errorOf([&] { exp->exportAviTo(choice); }), "no error");
        EXPECT_EQ(vxtest::readFile(archive), saved);
    }
    EXPECT_TRUE(dialogs.asked.empty());

    // another existing file: No keeps it, Yes replaces it
    const std::string other = dir / "old.avi";
    // The temporary stream is closed at the end of the statement, so the text is on disk before
    // the export looks at the file.
    std::ofstream(other) << "old";
    dialogs.choice = other;
    dialogs.yes = false;
    EXPECT_FALSE(exp->exportAvi());
    EXPECT_EQ(vxtest::readFile(other), "old");
    EXPECT_EQ(dialogs.asked, (std::vector<std::string>{other + " \nalready exists.\nDo you want to replace it?"}));
    dialogs.yes = true;
    EXPECT_TRUE(exp->exportAvi());
    EXPECT_EQ(probe(other), "width=2\nheight=2\nr_frame_rate=2/1\nnb_read_frames=2\n");
    EXPECT_EQ(vxtest::readFile(archive), saved);
}

TEST_F(AviExportTest, CancelWritesNothingAndAFailureLeavesNoFile) {
    record(2);
    dialogs.choice.clear();
    EXPECT_FALSE(exp->exportAvi());
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
    // a frame of another size cannot join the video: the export raises and
    // the progress still ends
    const std::string path = dir / "bad.avi";
    // Starts an empty experiment, so the export turns to the thermal frames. The first, 2 wide,
    // sets the size of the video and the second, 3 wide, makes it fail when a frame has already
    // been taken.
    exp->document.newExperiment();
    exp->document.IrFrames.addFrame(ko::TIME(0), vxtest::flatFrame(2, 1, 5, 16), 20.0);
    exp->document.IrFrames.addFrame(ko::TIME(1), vxtest::flatFrame(3, 1, 5, 16), 20.0);
    work.lines.clear();
    EXPECT_NE(vxtest::errorOf([&] { exp->exportAviTo(path); }), "no error");
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_EQ(work.lines, (std::vector<std::string>{"start 4 Export to AVI file", "end 4 0"}));
}

}  // namespace
