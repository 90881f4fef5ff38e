// The exports of every save: the two numeric tables of the visible pictures
// (the export library's tables, or the plain stand-in without it), the
// frame and picture images the settings ask for, and the display ranges of
// ranges.ini; GNU tar lists the members.
#include <cfloat>

#include "analysis_util.h"
#include "base/storage/tar_storage.h"
#include "config/config_tree.h"
#include "config/folders.h"
#include "config/typed_vars.h"
#include "devices/tests/device_env.h"
#include "exp_test_util.h"
#include "imaging/palette.h"
#include "processing/numeric_export.h"

using namespace verdilux;

namespace {

class ExportTest : public vxtest::ProgramEnv {
protected:
    void SetUp() override {
        ProgramEnv::SetUp();
        vxtest::registerDocumentClasses();
        registerPalettes();
        installExperimentExports();
        for (const char* name : {"cfg.experiment.export-raw-png", "cfg.experiment.export-raw-jpg",
                                 "cfg.experiment.export-analysed"})
            ko::getBoolVar(name)->set(false);
    }
    void TearDown() override {
        setExpExporters({});
        ko::TPaletteList* list = GetPalettes();
        while (list->count() > palettesBefore()) list->remove(list->count() - 1);
        ProgramEnv::TearDown();
    }
    static int32_t palettesBefore() {
        static const int32_t n = GetPalettes()->count();
        return n;
    }
    // Two frames of 6 x 4, two areas, one visible script picture with a
    // matrix and results, and a hidden one.
    void fillDocument() {
        palettesBefore();
        vxtest::addFrames(doc, 2, 6, 4, [](int32_t i, int32_t x, int32_t) { return uint16_t(100 * (i + 1) + x); });
        doc.Areas.add(vxtest::rectArea(0, 0, 2, 3, "leaf"));
        doc.Areas.add(vxtest::rectArea(3, 0, 5, 3, ""));
        doc.Areas.compute();
        ko::TSubPicList& list = doc.Scripts.pictures();
        list.add("Fv/Fm", "Fv/Fm", -1, true, 2);
        list.add("hidden", "hidden", -1, false, 2);
        auto* m = new ko::TFloatMatrix(6, 4);
        m->fill(0.5f);
        list.setMatrix(0, m, 0, 1);
        list.setResult(0, 0, 0.5f, 0.5f, 0.5f, 0, 0);
        list.setResult(0, 1, 0.25f, 0.75f, 0.6f, 0.1f, 0);
        list.setAverage(0, 0, 0.8f);
        list.setAverage(0, 1, 0.7f);
    }
    std::string save() {
        const std::string path = dir / "e.tar";
        ko::TTarStorage tar;
        tar.openWrite(path);
        doc.save(&tar);
        tar.close();
        return path;
    }
    std::string exportMembers(const std::string& path) {
        return vxtest::shellRun("tar -tf '" + path + "' | grep '^./export/' | sort");
    }
    void addPalette(const std::string& name) {
        auto* p = new ko::TPalette;
        p->setName(name);
        p->setCount(4096);
        GetPalettes()->append(p);
    }
    TExpData doc;
};

TEST_F(ExportTest, EverySaveWritesTheNumericTablesOfTheVisiblePictures) {
    fillDocument();
    const std::string path = save();
    EXPECT_EQ(exportMembers(path), "./export/numeric_avgframe.txt\n./export/numeric_frame.txt\n");
    const std::string frames = vxtest::shellRun("tar -xOf '" + path + "' ./export/numeric_frame.txt");
    EXPECT_EQ(frames,
              "Verdilux7 Numeric Export File\r\n-----------------------------------\r\n\tleaf\tObject2\r\n"
              "Size [pixels]\t12\t12\r\nFv/Fm\t0.50\t0.60\r\n");
    const std::string avg = vxtest::shellRun("tar -xOf '" + path + "' ./export/numeric_avgframe.txt");
    EXPECT_NE(avg.find("Verdilux7 Numeric Avg Export File\r\n"), std::string::npos);
    EXPECT_NE(avg.find("Fv/Fm\t0.80\t0.70\r\n"), std::string::npos) << avg;
    EXPECT_EQ(avg.find("hidden"), std::string::npos);
    // VxTarParser takes the frames table from the archive
    const std::string tray = dir / "16-12-2026-10-20-30_Pos_A1.tar";
    std::filesystem::copy_file(path, tray);
    const std::string parsed = vxtest::shellRun("'" + std::string(VX_BUNDLE_DIR) + "/VxTarParser' '" + tray + "' '" +
                                                (dir / "parsed") + "' 2>&1; echo rc=$?");
    EXPECT_NE(parsed.find("rc=0"), std::string::npos) << parsed;
}

TEST_F(ExportTest, WithoutVisiblePicturesAndWithoutTheExportLibrary) {
    fillDocument();
    doc.Pictures.setVisible(0, false);
    std::string path = save();
    const std::string frames = vxtest::shellRun("tar -xOf '" + path + "' ./export/numeric_frame.txt");
    EXPECT_TRUE(frames.ends_with("\r\nSize [pixels]\t12\t12\r\n")) << frames;
    // the stand-in: the area, then each picture's mean
    setExpExporters({});
    doc.Pictures.setVisible(0, true);
    path = save();
    EXPECT_EQ(vxtest::shellRun("tar -xOf '" + path + "' ./export/numeric_frame.txt"),
              "Area\tFv/Fm\nleaf\t0.5\n\t0.6\n");
}

TEST_F(ExportTest, ImagesFollowTheSettingsThePaletteAndTheRanges) {
    fillDocument();
    ko::getBoolVar("cfg.experiment.export-raw-png")->set(true);
    ko::getBoolVar("cfg.experiment.export-raw-jpg")->set(true);
    ko::getBoolVar("cfg.experiment.export-analysed")->set(true);
    // no palette "extended spectrum": PNG only
    std::string path = save();
    EXPECT_EQ(exportMembers(path),
              "./export/0000.png\n./export/0001.png\n./export/numeric_avgframe.txt\n./export/numeric_frame.txt\n");
    EXPECT_EQ(vxtest::shellRun("tar -xOf '" + path + "' ./export/0001.png | pngcheck -q - >/dev/null && echo ok"), "ok\n");
    // with the palette: JPEG frames; no ranges.ini, no analysed image
    addPalette("extended spectrum");
    path = save();
    EXPECT_EQ(exportMembers(path),
              "./export/0000.jpg\n./export/0000.png\n./export/0001.jpg\n./export/0001.png\n"
              "./export/numeric_avgframe.txt\n./export/numeric_frame.txt\n");
    // ranges.ini (in a program folder of this test's own) names the
    // picture: its image joins
    setProgramDir(dir / "program");
    vxtest::writeText(joinPath(folders().getConfigDir(), "ranges.ini"), "[Fv/Fm]\nmin=0.2\nmax=0.9\n[Other]\nmax=3\n");
    ASSERT_EQ(folders().getConfigDir(), dir / "program/config");
    ko::getBoolVar("cfg.experiment.export-raw-png")->set(false);
    ko::getBoolVar("cfg.experiment.export-raw-jpg")->set(false);
    path = save();
    EXPECT_EQ(exportMembers(path), "./export/FvLFm.jpg\n./export/numeric_avgframe.txt\n./export/numeric_frame.txt\n");
    EXPECT_EQ(vxtest::shellRun("tar -xOf '" + path + "' ./export/FvLFm.jpg | djpeg >/dev/null && echo ok"), "ok\n");
}

// The shipped colours file holds the palette "extended spectrum": blue,
// green, yellow, red and white over the whole range. With the palettes a
// fresh install starts with, the JPEG frame images the settings ask for
// are written, and djpeg decodes them.
TEST_F(ExportTest, TheShippedPalettesDrawTheJpegImages) {
    fillDocument();
    ko::registerPaletteClasses();
    ko::TPaletteList shipped;
    shipped.loadFrom(std::string(VX_BUNDLE_DIR) + "/config/colors");
    const ko::TFalseColor* spectrum = nullptr;
    for (int32_t i = 0; i < shipped.count(); ++i)
        if (shipped.get(i)->getName() == "extended spectrum") spectrum = dynamic_cast<const ko::TFalseColor*>(shipped.get(i));
    ASSERT_NE(spectrum, nullptr);
    const ko::RGB_PIXEL keys[] = {{0, 0, 255}, {0, 255, 0}, {255, 255, 0}, {255, 0, 0}, {255, 255, 255}};
    ASSERT_EQ(spectrum->keyCount(), 5);
    for (int32_t k = 0; k < 5; ++k) EXPECT_EQ(spectrum->getKey(k), keys[k]) << k;
    EXPECT_EQ(spectrum->getColor(0), keys[0]);
    EXPECT_EQ(spectrum->getColor(spectrum->count() - 1), keys[4]);

    for (int32_t i = 0; i < shipped.count(); ++i)
        GetPalettes()->append(ko::checkedCast<ko::TPalette>(shipped.get(i)->clone()));
    ko::getBoolVar("cfg.experiment.export-raw-jpg")->set(true);
    vxtest::LogCapture log;
    const std::string path = save();
    EXPECT_EQ(exportMembers(path),
              "./export/0000.jpg\n./export/0001.jpg\n./export/numeric_avgframe.txt\n./export/numeric_frame.txt\n");
    EXPECT_EQ(vxtest::shellRun("tar -xOf '" + path + "' ./export/0001.jpg | djpeg >/dev/null && echo ok"), "ok\n");
    EXPECT_EQ(log.texts("TExpExport"), std::vector<std::string>{});
}

// Images the settings ask for without the palette: none is written, and
// the log names the palette once, not on every save.
TEST_F(ExportTest, AMissingPaletteIsNamedOnceInTheLog) {
    fillDocument();
    vxtest::LogCapture log;
    save();  // not asked for: nothing said
    ko::getBoolVar("cfg.experiment.export-analysed")->set(true);
    save();
    ko::getBoolVar("cfg.experiment.export-raw-jpg")->set(true);
    const std::string path = save();
    EXPECT_EQ(exportMembers(path), "./export/numeric_avgframe.txt\n./export/numeric_frame.txt\n");
    EXPECT_EQ(log.texts("TExpExport"),
              std::vector<std::string>{"WARN saveTo -> no palette \"extended spectrum\": the JPEG images the settings "
                                       "ask for are not written"});
}

TEST_F(ExportTest, RangesFileSectionsAndMissingKeys) {
    const std::string ini = dir / "ranges.ini";
    EXPECT_TRUE(TExpExport::readRanges(ini).empty());
    vxtest::writeText(ini, "[Fv/Fm]\nmax=0.85\n[NPQ]\nmin=-1\nmax=4\n");
    const TAnalyseRanges r = TExpExport::readRanges(ini);
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r.at("Fv/Fm").min, 0);
    EXPECT_FLOAT_EQ(r.at("Fv/Fm").max, 0.85f);
    EXPECT_EQ(r.at("NPQ").min, -1);
    EXPECT_EQ(TExpExport::findPalette("no such palette"), nullptr);
}

// The ranges file is text a person may edit: bounds beyond the floats are
// held at the largest float of their sign, bounds that are no number read
// as none.
TEST_F(ExportTest, RangesFileBoundsBeyondTheFloats) {
    const std::string ini = dir / "ranges.ini";
    vxtest::writeText(ini,
                      "[far]\nmin=-1e300\nmax=1e300\n[limits]\nmin=-3.4028234663852886e38\nmax=3.5e38\n"
                      "[none]\nmin=nan\nmax=inf\n");
    const TAnalyseRanges r = TExpExport::readRanges(ini);
    const struct {
        const char* section;
        float min, max;
    } cases[] = {
        {"far", -FLT_MAX, FLT_MAX},
        {"limits", -FLT_MAX, FLT_MAX},
        {"none", 0, 0},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(r.count(c.section)) << c.section;
        EXPECT_EQ(r.at(c.section).min, c.min) << c.section;
        EXPECT_EQ(r.at(c.section).max, c.max) << c.section;
    }
}

}  // namespace
