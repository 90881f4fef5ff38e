// Archives and inputs that once broke the experiment document, each a
// fixture in tests/data/archive_finds/: every archive opens as the program
// opens it (or is refused with a clear message), and once opened, Save As
// writes an archive that opens again with the same frames and areas. The
// averaging-group protocol and its 8-bit frame files are measured by
// vx-measure into an archive whose every entry names a member it holds.
#include <filesystem>

#include "base/tests/test_util.h"
#include "base/xml/xml_tree.h"
#include "devices/tests/device_env.h"
#include "exp_test_util.h"
#include "experiment/experiment.h"
#include "processing/frame_transform.h"
#include "processing/numeric_export.h"

using namespace verdilux;
namespace fs = std::filesystem;

namespace {

struct Dialogs : TExperimentDialogs {
    bool chooseOpenFile(const std::string&, const std::string&, std::string&) override { return false; }
    bool chooseSaveFile(const std::string&, const std::string&, std::string& path) override {
        path = choice;
        return !choice.empty();
    }
    bool askYesNo(const std::string&) override { return true; }
    void showError(const std::string& text) override { errors.push_back(text); }
    std::string choice;
    std::vector<std::string> errors;
};

std::string findPath(const std::string& name) { return std::string(vxTestDataDir()) + "/archive_finds/" + name; }

class ArchiveFinds : public vxtest::ProgramEnv {
protected:
    void SetUp() override {
        ProgramEnv::SetUp();
        vxtest::registerDocumentClasses();
        // the frames go through the program's correction chain
        installFrameChain();
        installExperimentExports();
    }
    void TearDown() override {
        setExpExporters({});
        setFrameChainMaker(nullptr);
        ProgramEnv::TearDown();
    }
    // Save As of the open document, and the saved archive opened again:
    // the same frames (pixel for pixel), areas and pictures.
    void savesAnArchiveThatOpensAgain(TExperiment& exp, const std::string& target) {
        Dialogs dialogs;
        dialogs.choice = target;
        exp.setDialogs(&dialogs);
        ASSERT_TRUE(exp.saveAs()) << (dialogs.errors.empty() ? "" : dialogs.errors[0]);
        exp.setDialogs(nullptr);
        EXPECT_TRUE(dialogs.errors.empty()) << dialogs.errors[0];
        EXPECT_EQ(vxtest::shellRun("tar -tf '" + target + "' >/dev/null && echo ok"), "ok\n");
        TExperiment again;
        Dialogs quiet;
        again.setDialogs(&quiet);
        ASSERT_TRUE(again.openFile(target)) << (quiet.errors.empty() ? "" : quiet.errors[0]);
        const TExpData& a = exp.document;
        TExpData& b = again.document;
        ASSERT_EQ(b.Frames.count(), a.Frames.count());
        for (int32_t i = 0; i < a.Frames.count(); ++i) {
            const ko::TFrameData* fa = a.Frames.rawFrame(i);
            const ko::TFrameData* fb = b.Frames.rawFrame(i);
            ASSERT_EQ(fb->byteCount(), fa->byteCount()) << i;
            EXPECT_EQ(std::memcmp(fa->pixels(), fb->pixels(), size_t(fa->byteCount())), 0) << i;
            EXPECT_EQ(b.Frames.getTime(i), a.Frames.getTime(i)) << i;
        }
        EXPECT_EQ(b.IrFrames.count(), a.IrFrames.count());
        ASSERT_EQ(b.Areas.count(), a.Areas.count());
        for (int32_t j = 0; j < a.Areas.count(); ++j)
            EXPECT_EQ(b.Areas.getArea(j)->lines(), a.Areas.getArea(j)->lines()) << j;
        ASSERT_EQ(b.Pictures.count(), exp.document.Pictures.count());
        for (int32_t k = 0; k < b.Pictures.count(); ++k)
            EXPECT_EQ(b.Pictures.getName(k), exp.document.Pictures.getName(k));
        again.setDialogs(nullptr);
    }
};

// Each archive: the error of a refused one (empty when it opens), what the
// log says about the member that costs only itself, and what opens.
TEST_F(ArchiveFinds, EveryFoundArchiveOpensOrIsRefusedClearlyAndSavesAnArchiveThatOpens) {
    struct Find {
        const char* file;
        const char* refusal;
        const char* channel;
        const char* log;
        int32_t frames, areas, pictures;
    };
    const Find finds[] = {
        // an area run over columns 1..2147483647 of an area of 16 pixels:
        // the area is refused, the rest opens at once
        {"area_run_overflow.tar", "", "TExpData",
         "TExpAreas::loadFrom -> /result/area0.mtx not read: TArea::load -> runs of more than the 16 pixels the "
         "area holds",
         6, 0, 0},
        // areas, Numerix definitions and one frame listed twice at 1400 ms:
        // the later one is left out of the series, the pictures computed
        {"two_frames_at_one_time.tar", "", "TExpNumerix",
         "putPixelVariables -> frame 6 at 1400000 us repeats the time of an earlier one, left out", 7, 2, 3},
        // entries naming a member the archive does not hold
        {"averaging_group_8bit_frames.tar", "File not found:/camera0/1.dumm", "", "", 0, 0, 0},
    };
    for (const Find& f : finds) {
        SCOPED_TRACE(f.file);
        const std::string path = dir / f.file;
        fs::copy_file(findPath(f.file), path);
        vxtest::LogCapture log;
        TExperiment exp;
        Dialogs dialogs;
        exp.setDialogs(&dialogs);
        const bool opened = exp.openFile(path);
        exp.setDialogs(nullptr);
        if (*f.refusal) {
            EXPECT_FALSE(opened);
            ASSERT_EQ(dialogs.errors.size(), 1u);
            EXPECT_EQ(dialogs.errors[0], "Can not open " + path + ": " + f.refusal);
            EXPECT_TRUE(exp.isEmpty());
            EXPECT_EQ(exp.getFileName(), "Untitled");
            continue;
        }
        ASSERT_TRUE(opened) << dialogs.errors[0];
        EXPECT_EQ(log.count(f.channel, f.log), 1);
        EXPECT_EQ(exp.document.Frames.count(), f.frames);
        EXPECT_EQ(exp.document.Areas.count(), f.areas);
        EXPECT_EQ(exp.document.Pictures.count(), f.pictures);
        savesAnArchiveThatOpensAgain(exp, dir / (std::string("saved-") + f.file));
    }
}

// The averaging-group protocol over 8-bit frame files: the group's frames
// become one 8-bit member that all its entries name, and the archive opens,
// saves and opens again.
TEST_F(ArchiveFinds, AnAveragingGroupOfEightBitFramesMeasuresIntoAnArchiveThatOpens) {
    fs::copy(findPath("group8_frames"), dir / "frames");
    fs::copy_file(findPath("averaging_group.p"), dir / "averaging_group.p");
    vxtest::keepNetcamSearchOff(dir / "config", "vx-measure");
    const std::string bin = VX_BUNDLE_DIR;
    const std::string archive = dir / "out.tar";
    const std::string out = vxtest::shellRun("cd '" + dir.path() + "' && '" + bin +
                                             "/vx-measure' --frames frames averaging_group.p out.tar 2>&1");
    // a frame at 0, then one every 20 ms from 100 to 200 ms in groups
    ASSERT_NE(out.find("7 frames"), std::string::npos) << out;
    const std::string members = vxtest::shellRun("tar -tf '" + archive + "'");
    ko::TXmlTree xml;
    xml.loadFromString(vxtest::shellRun("tar -xOf '" + archive + "' ./data.xml"));
    ko::TXmlNode* frames = (*cameraNode(&xml))["FRAMES"];
    ASSERT_EQ(frames->count(), 7);
    for (int i = 0; i < frames->count(); ++i) {
        const std::string file = (*frames)[i]->attributes()["file"]->asString();
        EXPECT_NE(members.find("." + file + "\n"), std::string::npos) << file << "\n" << members;
        // the step at 200 ms ends the group before its own frame comes,
        // which then makes a group of its own
        EXPECT_EQ(file, i == 0 ? "/camera0/0.dumm" : i == 6 ? "/camera0/2.dumm" : "/camera0/1.dumm") << i;
    }
    // the group's member: 8-bit, the stored frame form's fourth number
    const std::string member = vxtest::shellRun("tar -xOf '" + archive + "' ./camera0/1.dumm");
    ASSERT_GE(member.size(), 16u);
    EXPECT_EQ(member[12], 1);

    TExperiment exp;
    Dialogs dialogs;
    exp.setDialogs(&dialogs);
    ASSERT_TRUE(exp.openFile(archive)) << dialogs.errors[0];
    exp.setDialogs(nullptr);
    ASSERT_EQ(exp.document.Frames.count(), 7);
    ASSERT_EQ(exp.document.Frames.storedCount(), 3);
    EXPECT_EQ(exp.document.Frames.rawFrame(5)->bytesPerPixel(), 1);
    savesAnArchiveThatOpensAgain(exp, dir / "saved.tar");
}

}  // namespace
