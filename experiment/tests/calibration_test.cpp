// The document as the camera fills it, from end to end with the simulated
// camera and the protocol compiler: a protocol that asks for the chlorophyll
// calibration first measures the mode's chlorophyll protocol into a document
// of its own, whose picture "a" becomes the calibration of the measurement
// that follows (PAR in data.xml, "frameABS" in its formulas), and the
// protocol's hidden variables become the experiment's constants. A Scheme
// script then reads the recorded frame times and adds a picture.
#include <filesystem>

#include "base/storage/tar_storage.h"
#include "base/tests/test_util.h"
#include "config/config_tree.h"
#include "config/typed_vars.h"
#include "devices/own/testcam.h"
#include "devices/tests/device_env.h"
#include "analysis_util.h"
#include "exp_test_util.h"
#include "experiment/experiment.h"
#include "imaging/area.h"
#include "numerix/map_var.h"
#include "processing/exports.h"
#include "processing/frame_transform.h"
#include "processing/numeric_export.h"
#include "scheme/script.h"
#include "tools/framegen/frame_gen.h"

using namespace verdilux;
namespace fs = std::filesystem;

namespace {

// The mode's chlorophyll protocol: one frame at 0 and one at 40 ms, so
// picture "a" is the first frame file (every disc at its Fo).
const char* const kChlorophylProtocol = "include default.inc\ninclude light.inc\nTS=20ms\n<0>=>mflash\n<40ms>=>mflash\n";
// A frame every 20 ms from 0 to 100 ms, the calibration asked for first.
const char* const kMainProtocol =
    "include default.inc\ninclude light.inc\nTS=20ms\nchlorophyl_calibration=1\n__gain=2.5\n"
    "__steps={1, 2, 3}\n<0s..0.1s every 20ms>=>mflash\n";

class EndToEnd : public vxtest::ProgramEnv {
protected:
    void SetUp() override {
        DeviceEnv::SetUp();
        makeProgramFolder();
        startProgram();
        vxtest::registerDocumentClasses();
        // the program's experiment and the calibration's own documents
        static const bool registered = [] {
            TExperiment::registerSingleton();
            return true;
        }();
        (void)registered;
        framegen::generate(settings, dir / "frames");
        TTestcam::setFrameFolder(dir / "frames");
        cam = new TTestcam;
        cam->open(root());
        cam->writeLightInc();
    }
    void TearDown() override {
        cam->close();
        cam = nullptr;
        TTestcam::setFrameFolder("");
        ProgramEnv::TearDown();
    }
    // The build's program folder with a camera mode of our own: its
    // chlorophyll protocol and light coefficients.
    void makeProgramFolder() {
        const std::string bin = VX_BUNDLE_DIR, program = dir / "program";
        fs::create_directories(program + "/config");
        for (const auto& e : fs::directory_iterator(bin)) {
            const std::string name = e.path().filename().string();
            if (name != "config" && name != "protocols") fs::create_symlink(e.path(), program + "/" + name);
        }
        for (const auto& e : fs::directory_iterator(bin + "/config"))
            if (e.path().filename() != "verdilux.xml")
                fs::create_symlink(e.path(), program + "/config/" + e.path().filename().string());
        vxtest::writeText(program + "/config/verdilux.xml", R"(<?xml version="1.0" encoding="utf-8"?>
<DEVICES>
  <DEVICE name="Imager" id="2001">
    <Chlorophyl protocol="chl.p" lightName="Act2" koefA="1.5" koefB="0.25"/>
    <CHECKBOX caption="Flashes" var="event_bit0"/>
    <CHECKBOX caption="Act1" var="event_bit1"/>
    <TRACKBAR caption="Flashes" var="dac_adr_1_reg_0" min="0" max="1023"/>
    <TRACKBAR caption="Act2" var="ad5311_1" min="0" max="1023"/>
  </DEVICE>
</DEVICES>)");
        vxtest::writeText(program + "/protocols/chl.p", kChlorophylProtocol);
        setProgramDir(program);
    }
    // Measures the protocol text into the document the way the program
    // does: the protocol tab stores the protocol in the experiment when the
    // measurement starts.
    int measure(const std::string& source, TExpData& doc) {
        protocol.setSource(source);
        TCameraCallback protocolTab;
        protocolTab.onMeasureStart = [&] { doc.Protocol.setProtocol(protocol); };
        cam->addCallback(&protocolTab);
        const int r = cam->getMeasure().start(&protocol, &doc);
        if (r == 0) cam->getMeasure().wait();
        for (int i = 0; i < 100 && cam->getLockCount() > 0; ++i) ko::pumpSyncRequests(10);
        cam->removeCallback(&protocolTab);
        return r;
    }

    framegen::TSettings settings;
    ko::iptr<TTestcam> cam;
    TProtocolData protocol;
};

TEST_F(EndToEnd, ACalibrationMeasuredFirstBecomesTheExperimentsChlorophylMatrix) {
    // picture "a" of the calibration: its first frame
    vxtest::writeText(dir / "calibration.nmx",
                      R"(<NUMERIX><ITEM type="none"><FORMULA var="a" term="frame{0}"/></ITEM></NUMERIX>)");
    ko::getStringVar("cfg.experiment.default-numerix-file")->set(dir / "calibration.nmx");
    TExperiment exp;
    TExpData& doc = exp.document;
    ASSERT_EQ(measure(kMainProtocol, doc), 0) << cam->getErrorText();
    ASSERT_EQ(doc.Frames.count(), 6);

    // the calibration: the first frame file, with the mode's light and coefficients
    ASSERT_TRUE(doc.Chlorophyl.isEnabled());
    ko::TFloatMatrix* a = doc.Chlorophyl.getMatrix();
    ASSERT_NE(a, nullptr);
    const auto discs = framegen::layoutDiscs(settings);
    ASSERT_EQ(a->width(), settings.width);
    for (const framegen::TDisc& d : discs) EXPECT_EQ(*a->at(d.x, d.y), float(d.fo));
    EXPECT_EQ(*a->at(0, 0), float(settings.background));
    EXPECT_EQ(doc.Chlorophyl.lightName, "Act2");
    EXPECT_EQ(doc.Chlorophyl.koefA, 1.5);
    EXPECT_EQ(doc.Chlorophyl.koefB, 0.25);

    // the protocol's hidden variables and the configured constants are the
    // experiment's constants
    const TConstList& constants = doc.Numerix.constants;
    ASSERT_EQ(constants.count(), 3);
    EXPECT_EQ(constants.getName(0), "gain");
    EXPECT_EQ(ko::checkedCast<ko::TDoubleVar>(constants.get(0))->value, 2.5);
    EXPECT_EQ(constants.getName(1), "pi");
    EXPECT_NEAR(ko::checkedCast<ko::TDoubleVar>(constants.get(1))->value, 3.141593, 1e-6);
    EXPECT_EQ(constants.getName(2), "steps");
    EXPECT_EQ(ko::checkedCast<ko::TMapVar>(constants.get(2))->size(), 3);

    // the formulas know the calibration and the constants
    doc.addArea(new ko::TArea([&] {
        ko::TByteMatrix m(settings.width, settings.height);
        m.fill(1);
        return m;
    }()));
    doc.Areas.compute();
    doc.Numerix.setDefinitions(R"(<NUMERIX><ITEM type="none">
        <FORMULA var="abs" term="frameABS*gain"/>
        <FORMULA var="k" term="LightKoefA+LightKoefB"/>
      </ITEM></NUMERIX>)");
    doc.Numerix.compute();
    ko::TFloatMatrix abs;
    ASSERT_TRUE(doc.Pictures.getMatrix(doc.Pictures.indexOf("abs"), abs));
    EXPECT_EQ(*abs.at(discs[1].x, discs[1].y), 2.5f * float(discs[1].fo));
    EXPECT_FLOAT_EQ(doc.Pictures.getAreaResult(doc.Pictures.indexOf("k"), 0).mean, 1.75f);

    // saved: PAR names the matrix member, which GNU tar lists
    const std::string archive = dir / "cal.tar";
    exp.setFileName(archive);
    ASSERT_TRUE(exp.save());
    EXPECT_NE(vxtest::shellRun("tar -tf '" + archive + "'").find("./camera0/chlorophyl.mtx\n"), std::string::npos);
    const std::string xml = vxtest::shellRun("tar -xOf '" + archive + "' ./data.xml");
    EXPECT_NE(xml.find("<PAR file=\"/camera0/chlorophyl.mtx\" enabled=\"false\" lightName=\"Act2\" koefA=\"1.5\" "
                       "koefB=\"0.25\""),
              std::string::npos)
        << xml;
    EXPECT_NE(xml.find("name=\"gain\""), std::string::npos) << xml;
    TExperiment again;
    ASSERT_TRUE(again.openFile(archive));
    ASSERT_NE(again.document.Chlorophyl.getMatrix(), nullptr);
    EXPECT_EQ(*again.document.Chlorophyl.getMatrix()->at(discs[2].x, discs[2].y), float(discs[2].fo));
    EXPECT_EQ(again.document.Numerix.constants.count(), 3);
}

// The pictures' means by column, as "Export Numeric" writes them.
std::string numericTable(TExpData& doc) {
    std::vector<int32_t> pictures;
    for (int32_t k = 0; k < doc.Pictures.count(); ++k) pictures.push_back(k);
    ko::TMStream out;
    TFramesNumericExport(pictures, nullptr, exportAreasOf(doc), exportResultsOf(doc))
        .write(out, kLayoutByColumn, pictures, nullptr, false);
    return out.toBytes();
}

// An archive's analysis depends on the archive and the settings alone. A
// measurement with a chlorophyll calibration switches the document's
// chlorophyll link on; opening an archive afterwards goes back to
// "cfg.experiment.chlorophyl-calibration" (off), so the archive's tables are
// the same before and after that measurement and in a fresh process.
TEST_F(EndToEnd, AnArchivesTablesDoNotDependOnACalibratedMeasurementBefore) {
    installFrameChain();
    struct PlainChain {
        ~PlainChain() { setFrameChainMaker(nullptr); }
    } plain;
    ko::getBoolVar("cfg.experiment.chlorophyl-calibration")->set(false);
    vxtest::writeText(dir / "calibration.nmx",
                      R"(<NUMERIX><ITEM type="none"><FORMULA var="a" term="frame{0}"/></ITEM></NUMERIX>)");
    ko::getStringVar("cfg.experiment.default-numerix-file")->set(dir / "calibration.nmx");
    const char* const definitions = R"(<NUMERIX><ITEM type="none">
        <FORMULA var="Fo" term="frame{0}"/>
        <FORMULA var="Fl" term="frame{100000}"/>
      </ITEM></NUMERIX>)";
    const auto discs = framegen::layoutDiscs(settings);
    // the archive: a calibrated measurement with one area per disc
    const std::string archive = dir / "x.tar";
    {
        TExperiment first;
        ASSERT_EQ(measure(kMainProtocol, first.document), 0) << cam->getErrorText();
        ASSERT_NE(first.document.Chlorophyl.getMatrix(), nullptr);
        for (const framegen::TDisc& d : discs) first.document.addArea(vxtest::rectArea(d.x - 1, d.y - 1, d.x + 1, d.y + 1, "d"));
        first.document.Numerix.setDefinitions(definitions);
        first.setFileName(archive);
        ASSERT_TRUE(first.save());
    }
    EXPECT_NE(vxtest::shellRun("tar -tf '" + archive + "'").find("./calibrationChlorophyl\n"), std::string::npos);

    TExperiment exp;
    ASSERT_TRUE(exp.openFile(archive));
    const std::string before = numericTable(exp.document);
    ASSERT_NE(before.find("\r\nFo\t"), std::string::npos) << before;
    // uncorrected: the first frame's disc level
    EXPECT_FLOAT_EQ(exp.document.Pictures.getAreaResult(exp.document.Pictures.indexOf("Fo"), 0).mean,
                    float(discs[0].fo));

    // a calibrated measurement in the same document: its frames are corrected
    ASSERT_EQ(measure(kMainProtocol, exp.document), 0) << cam->getErrorText();
    ko::TFloatMatrix corrected;
    exp.document.Frames.getCorrectedFrame(0, corrected);
    ASSERT_FLOAT_EQ(*corrected.at(discs[0].x, discs[0].y), float(discs[0].fo) * float(discs[0].fo));

    ASSERT_TRUE(exp.openFile(archive));
    EXPECT_EQ(numericTable(exp.document), before);
    exp.newExperiment();
    ASSERT_TRUE(exp.openFile(archive));
    EXPECT_EQ(numericTable(exp.document), before);

    // a fresh process
    vxtest::keepNetcamSearchOff(dir / "config", "vx-export");
    const std::string out = vxtest::shellRun("'" + std::string(VX_BUNDLE_DIR) + "/vx-export' '" + archive + "' '" +
                                             (dir / "tables") + "' 2>&1; echo rc=$?");
    ASSERT_NE(out.find("rc=0"), std::string::npos) << out;
    EXPECT_EQ(vxtest::readFile(dir / "tables/numeric_frame_column.txt"), before);
}

TEST_F(EndToEnd, AScriptReadsTheRecordedFramesAndAddsAPicture) {
    TExperiment exp;
    ASSERT_EQ(measure("include default.inc\ninclude light.inc\nTS=20ms\n<0s..0.1s every 20ms>=>mflash\n", exp.document), 0)
        << cam->getErrorText();
    scm::TScmScript script;
    script.addModule(&exp, false);
    testing::internal::CaptureStdout();
    scm::TScmBase* v = script.eval(
        "(define e (experiment-current))"
        "(print (experiment-images-time->list e))"
        "(analyse-images-add e \"first\" 1 (experiment-images-get e 0))"
        "(analyse-images-count e)");
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(printed.substr(0, printed.find_last_not_of(" \r\n") + 1), "(0 20 40 60 80 100)");
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->toString(), "1");
    ko::TFloatMatrix first;
    ASSERT_TRUE(exp.document.Pictures.getMatrix(exp.document.Pictures.indexOf("first"), first));
    EXPECT_EQ(*first.at(framegen::layoutDiscs(settings)[0].x, framegen::layoutDiscs(settings)[0].y),
              float(framegen::layoutDiscs(settings)[0].fo));
}

}  // namespace
