// An analysis from end to end: the simulated camera records generated
// frames into an archive, the generator's discs become the areas and a
// definitions file gives Fo, Fm and Fv/Fm; the per-area Fv/Fm is the
// generator's, every save writes the results and exports, and opening the
// archive again computes the same pictures.
#include <filesystem>

#include "base/storage/tar_storage.h"
#include "base/tests/test_util.h"
#include "config/config_tree.h"
#include "devices/tests/device_env.h"
#include "exp_test_util.h"
#include "experiment/experiment.h"
#include "imaging/area.h"
#include "processing/numeric_export.h"
#include "tools/framegen/frame_gen.h"

using namespace verdilux;

namespace {

// Registering the document classes and installing the exporters act on state outside any one
// document, so the fixture does both after the base set-up and undoes the exporters before the
// base tear-down.
class AnalysisArchive : public vxtest::ProgramEnv {
protected:
    void SetUp() override {
        ProgramEnv::SetUp();
        vxtest::registerDocumentClasses();
        installExperimentExports();
    }
    void TearDown() override {
        setExpExporters({});
        ProgramEnv::TearDown();
    }
    // Runs the analysis job and waits for it on the main thread.
    static void analyse(TExperiment& exp) {
        // The completion callback only sets this flag. The main thread has to keep pumping sync
        // requests while the job runs, and the cap of 3000 rounds turns a job that never finishes
        // into a failed assertion instead of a hang.
        bool finished = false;
        ASSERT_TRUE(exp.analyse([&](void*, ko::TBase*) { finished = true; }, nullptr));
        for (int i = 0; i < 3000 && !finished; ++i) ko::pumpSyncRequests(10);
        ASSERT_TRUE(finished);
    }
};

TEST_F(AnalysisArchive, DiscsAsAreasGiveTheGeneratedFvFm) {
    framegen::TSettings s;
    // The same settings drive the written frames and layoutDiscs below, so the expected values
    // belong to the pictures that were recorded.
    framegen::generate(s, dir / "frames");
    const std::string archive = dir / "out/exp.tar";
    const std::string bin = VX_BUNDLE_DIR;
    vxtest::keepNetcamSearchOff(dir / "config", "vx-measure");
    // The command changes into the test folder first because frames and out/exp.tar are relative
    // paths; stderr is merged in so that a failed run explains itself in the assertion message.
    const std::string out = vxtest::shellRun("cd '" + dir.path() + "' && '" + bin + "/vx-measure' --frames frames '" +
                                             bin + "/protocols/fvfm.p' out/exp.tar 2>&1");
    ASSERT_NE(out.find("6 frames"), std::string::npos) << out;

    TExperiment exp;
    ASSERT_TRUE(exp.openFile(archive));
    TExpData& doc = exp.document;
    const auto discs = framegen::layoutDiscs(s);
    // Areas are added in disc order, so area index i stands for disc i in every later check.
    for (size_t i = 0; i < discs.size(); ++i) {
        ko::TByteMatrix mask;
        const std::string bytes = vxtest::readFile(dir / ("frames/disc" + std::to_string(i) + ".mask"));
        ko::TMStream in(bytes.data(), int32_t(bytes.size()), 0);
        ko::TStream::loadObject(in, mask);
        auto* area = new ko::TArea(mask);
        area->setName("disc" + std::to_string(i));
        doc.addArea(area);
    }
    const std::string text = vxtest::readFile(std::string(vxTestDataDir()) + "/fvfm.nmx");
    ko::TMStream definitions(text.data(), int32_t(text.size()), 0);
    doc.setNumerixDefinitions(definitions);
    analyse(exp);

    const int32_t fvfm = doc.Pictures.indexOf("Fv/Fm");
    ASSERT_GE(fvfm, 0);
    ASSERT_EQ(doc.Areas.count(), int32_t(discs.size()));
    for (size_t i = 0; i < discs.size(); ++i) {
        // With fo 200 and fm 1000, for example, this gives 800 / 1000 = 0.8. The per-area value
        // and the mean of the picture's pixels must both reach it, within a tolerance for float
        // rounding.
        const double expected = double(discs[i].fm - discs[i].fo) / discs[i].fm;
        const ko::TAreaResult r = doc.Pictures.getAreaResult(fvfm, int32_t(i));
        EXPECT_NEAR(r.average, expected, 1e-5) << i;
        EXPECT_NEAR(r.mean, expected, 1e-5) << i;
        // Fo is compared exactly, as no division of two signals is involved.
        EXPECT_EQ(doc.Pictures.getAreaResult(doc.Pictures.indexOf("Fo"), int32_t(i)).mean, float(discs[i].fo));
    }
    // one averaged-kinetics value per FRAME entry
    ASSERT_EQ(doc.AvgKinetics.count(), int32_t(discs.size()));
    EXPECT_EQ(doc.AvgKinetics.getKinetic(0)->count(), doc.Frames.count());

    ASSERT_TRUE(exp.save());
    const std::string list = vxtest::shellRun("tar -tvf '" + archive + "'");
    for (const char* member : {"./result/area0.mtx", "./result/avgkin0.vct", "./result/numerix.nmx",
                               "./export/numeric_frame.txt", "./export/numeric_avgframe.txt"})
        EXPECT_NE(list.find(member), std::string::npos) << member << "\n" << list;
    const std::string table = vxtest::shellRun("tar -xOf '" + archive + "' ./export/numeric_avgframe.txt");
    // The header row names the areas in index order, so this line relies on the default settings
    // laying out four discs.
    EXPECT_NE(table.find("\tdisc0\tdisc1\tdisc2\tdisc3\r\n"), std::string::npos) << table;

    // reopening computes the same pictures
    TExperiment again;
    // There is no analyse call for this document: its pictures must be ready when openFile
    // returns.
    ASSERT_TRUE(again.openFile(archive));
    TExpData& back = again.document;
    ASSERT_EQ(back.Pictures.count(), doc.Pictures.count());
    for (int32_t k = 0; k < doc.Pictures.count(); ++k) {
        EXPECT_EQ(back.Pictures.getName(k), doc.Pictures.getName(k));
        for (int32_t j = 0; j < doc.Areas.count(); ++j) {
            EXPECT_EQ(back.Pictures.getAreaResult(k, j).mean, doc.Pictures.getAreaResult(k, j).mean) << k << " " << j;
            EXPECT_EQ(back.Pictures.getAreaResult(k, j).average, doc.Pictures.getAreaResult(k, j).average);
        }
        ko::TFloatMatrix a, b;
        // Both documents must agree on whether picture k has a matrix, and the sizes must match
        // before a's count is used to index b. NaN never equals itself, so the pixel loop also
        // demands that no element is NaN.
        ASSERT_EQ(doc.Pictures.getMatrix(k, a), back.Pictures.getMatrix(k, b));
        ASSERT_EQ(a.count(), b.count());
        for (int64_t e = 0; e < a.count(); ++e) ASSERT_EQ(a.elements()[e], b.elements()[e]) << k;
    }
}

}  // namespace
