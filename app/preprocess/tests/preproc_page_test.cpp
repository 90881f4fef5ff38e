// The Pre-processing page's logic over a real document: sources, the frame
// display, the detection of bright discs and the averaged kinetics it
// starts, and the selection saved with the archive and restored from it.
#include "app/preprocess/preproc_page.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <memory>
#include <thread>

#include "app/preprocess/selection_io.h"
#include "base/storage/tar_storage.h"
#include "base/sync.h"
#include "base/tests/test_util.h"
#include "base/thread.h"
#include "experiment/experiment.h"
#include "experiment/sections/exp_export.h"
#include "experiment/tests/analysis_util.h"
#include "imaging/detectors.h"
#include "imaging/interval_detect.h"
#include "imaging/shape.h"
#include "processing/numeric_export.h"
#include "tools/framegen/frame_gen.h"

using namespace verdilux;
namespace fs = std::filesystem;

namespace preprocpage_test {

// Two discs (centres (20, 20) and (60, 40), radius 8) of 3000 + 10 x frame
// on a background of 200 + (x + y) % 3.
uint16_t discs(int32_t i, int32_t x, int32_t y) {
    const auto in = [&](int32_t cx, int32_t cy) { return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= 64; };
    if (in(20, 20) || in(60, 40)) return uint16_t(3000 + 10 * i);
    return uint16_t(200 + (x + y) % 3);
}

class PreprocPageTest : public ::testing::Test {
protected:
    void SetUp() override {
        ko::initSync();
        ko::initThreads();
        registerDocumentClasses();
        registerShapeClasses();
        auto* grey = new ko::TPalette;
        grey->setCount(4096);
        for (int32_t i = 0; i < 4096; ++i) grey->setColor(i, uint32_t((i / 16) * 0x010101));
        palettes.append(grey);
        view.palette = &bar;
        bar.view = &view;
        bar.fillMenu();
        bar.setPaletteIndex(0);
    }
    void TearDown() override {
        page.reset();
        exp.reset();
        detectors.reset();
        ko::stopThreads();
        ko::freeThreads();
        ko::doneSync();
    }
    // The page over `doc` (the experiment's document unless given).
    void makePage(TExpData& doc) {
        detectors = std::make_unique<TDetectors>();
        page = std::make_unique<TPreprocPage>(doc, view, bar, chart, detectors.get());
        page->storage = [this]() -> ko::TStorage* { return exp ? exp->getStorage() : nullptr; };
        view.onDraw = [this](const TFrSender&) { page->drawFrame(); };
        bar.onChange = view.onDraw;
    }
    void recordDiscs(TExpData& doc, int32_t frames) {
        vxtest::addFrames(doc, frames, 80, 60, discs, 100);
    }
    // Serves main-thread calls until the condition holds (20 s at most).
    template <class F>
    bool pumpUntil(F done) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!done() && std::chrono::steady_clock::now() < end) {
            // one call at a time, so that a test sees each step
            ko::processSyncRequests();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return done();
    }
    int32_t detectedAreas() {
        auto* r = dynamic_cast<TAreaDetResult*>(page->detectors().getResult(1));
        return r && r->valid ? r->count() : -1;
    }

    ko::TPaletteList palettes;
    TExpData doc;
    TFrView view;
    TFrPalette bar{&palettes};
    ko::TVxChart chart;
    std::unique_ptr<TDetectors> detectors;
    std::unique_ptr<TExperiment> exp;
    std::unique_ptr<TPreprocPage> page;
};

TEST_F(PreprocPageTest, SourcesInOrderAndTheFrameDisplay) {
    recordDiscs(doc, 3);
    // thermal frames of raw 1500 (50.0 degrees with scale 0.1, offset -100)
    doc.IrFrames.a = 0.1;
    doc.IrFrames.b = -100;
    for (int i = 0; i < 2; ++i) doc.IrFrames.addFrame(ko::TIME(i * 100000), vxtest::flatFrame(80, 60, 1500), 0);
    ko::TSubPicList& pictures = doc.Scripts.pictures();
    for (const char* name : {"Fv/Fm", "NPQ"}) {
        pictures.add(name, "", -1, true, 2);
        auto* m = new ko::TFloatMatrix(80, 60);
        m->fill(0.5f);
        pictures.setMatrix(pictures.count() - 1, m, 0, 1);
    }
    makePage(doc);
    std::vector<bool> trackShown;
    page->onPosition = [&](int32_t, int32_t, bool visible) { trackShown.push_back(visible); };
    page->fillSources();
    page->reload();
    page->updateControls();
    std::vector<std::string> names;
    for (const auto& s : page->sources()) names.push_back(s->name);
    EXPECT_EQ(names, (std::vector<std::string>{"Measuring", "Quanto", "Fv/Fm", "NPQ"}));
    EXPECT_EQ(page->selectedIndex(), 0);
    EXPECT_TRUE(page->enabling().contrast);

    // 12 significant bits without "Contrast": the palette spans 0 .. 4095
    EXPECT_EQ(view.bitmap().width, 80);
    EXPECT_EQ(bar.minimum(), 0);
    EXPECT_EQ(bar.maximum(), 4095);
    page->contrast = true;
    page->contrastChanged();
    EXPECT_EQ(bar.minimum(), 200);
    EXPECT_EQ(bar.maximum(), 3000);

    // the thermal source: temperatures on the bar and under the mouse
    page->contrast = false;
    page->selectSource(1);
    page->showPixelValue(3, 4);
    EXPECT_EQ(view.panelText(2), "X:3 Y:4 Value:50.0");
    // the bar spans the 12-bit range the resolution record gives, in degrees
    EXPECT_NEAR(bar.maximum(), 4095 * 0.1 - 100, 1e-3);
    // with a "subtract" check point and "Subtract" checked: the offset goes
    doc.Checkpoints.add(TFsCheck(ko::TIME(0), "subtract"));
    page->updateControls();
    page->subtract = true;
    page->loadFrame();
    page->showPixelValue(3, 4);
    EXPECT_EQ(view.panelText(2), "X:3 Y:4 Value:0.0");  // the frame minus itself
    page->subtract = false;
    page->loadFrame();
    ASSERT_TRUE(page->subtracting() == false);
    page->subtract = true;
    EXPECT_TRUE(page->subtracting());
    page->showPixelValue(3, 4);
    EXPECT_EQ(view.panelText(2), "X:3 Y:4 Value:150.0");  // unsubtracted raw 1500, no offset
    page->subtract = false;

    // a picture hides the track bar
    trackShown.clear();
    page->selectSource(2);
    ASSERT_FALSE(trackShown.empty());
    EXPECT_FALSE(trackShown.back());
    EXPECT_FALSE(page->enabling().contrast);  // only item 0 enables it
    EXPECT_EQ(*page->shownFrame().at(0, 0), 0.5f);
}

TEST_F(PreprocPageTest, SelectedOnlyShowsTheAreasAlone) {
    recordDiscs(doc, 2);
    doc.addArea(vxtest::rectArea(10, 10, 30, 30, "disc"));
    doc.Areas.compute();
    ASSERT_NE(doc.Areas.getLabelMap(), nullptr);
    makePage(doc);
    page->fillSources();
    page->updateControls();
    ASSERT_TRUE(page->enabling().selectOnly);
    page->contrast = true;
    page->selectOnly = true;
    page->selectOnlyChanged();
    // the range of the pixels inside the area only: the disc and its corners
    EXPECT_EQ(page->frameMin(), 200.0f);
    EXPECT_EQ(page->frameMax(), 3000.0f);
    const ko::RGB_PIXEL outside = view.bitmap().at(60, 40);  // the other disc
    EXPECT_EQ(outside.red | outside.green | outside.blue, 0);
    page->selectOnly = false;
    page->selectOnlyChanged();
    EXPECT_EQ(page->frameMax(), 3000.0f);
    EXPECT_NE(view.bitmap().at(60, 40).red, 0);
}

TEST_F(PreprocPageTest, SubtractionTakesSubtractBeforeReftime) {
    vxtest::addFrames(doc, 3, 4, 2, [](int32_t i, int32_t, int32_t) { return uint16_t(100 * (i + 1)); }, 1000);
    doc.Checkpoints.add(TFsCheck(ko::TIME(0), "reftime"));
    doc.Checkpoints.add(TFsCheck(ko::TIME(1000000), "subtract"));
    makePage(doc);
    page->fillSources();
    page->updateControls();
    page->position = 2;
    page->subtract = true;
    page->loadFrame();
    EXPECT_EQ(*page->shownFrame().at(0, 0), 300.0f - 200.0f);
    page->subtract = false;
    page->loadFrame();
    EXPECT_EQ(*page->shownFrame().at(0, 0), 300.0f);
}

TEST_F(PreprocPageTest, AutoOutlinesTheDiscsAndTheAverageGrowsPointByPoint) {
    recordDiscs(doc, 12);
    makePage(doc);
    std::vector<size_t> seen;
    page->fillSources();
    page->reload();
    page->updateControls();
    ASSERT_FALSE(page->manual());
    // boundaries at 800 .. 3200 of 0 .. 4095: nothing on yet
    const TBackgroundResult r = page->excludeBackground();
    EXPECT_GE(r.boundary, 0);
    ASSERT_TRUE(pumpUntil([&] { return page->analyseEnabled(); }));
    EXPECT_EQ(detectedAreas(), 2);
    // the curve grows one point per frame, each the discs' mean
    ko::TVxLineSeries* avg = page->averageSeries();
    ASSERT_TRUE(pumpUntil([&] {
        if (seen.empty() || seen.back() != avg->xValues.size()) seen.push_back(avg->xValues.size());
        return avg->xValues.size() == 12;
    }));
    EXPECT_GT(seen.size(), 1u);
    for (size_t i = 1; i < seen.size(); ++i) EXPECT_EQ(seen[i], seen[i - 1] + 1);
    for (size_t i = 0; i < 12; ++i) {
        EXPECT_NEAR(avg->xValues[i], 0.1 * double(i), 1e-9);
        EXPECT_NEAR(avg->yValues[i], 3000 + 10 * double(i), 1e-3);
    }
    // the mask is laid over the picture: pure blue, the discs being of one
    // value in the frame shown
    const ko::RGB_PIXEL inside = view.bitmap().at(20, 20);
    EXPECT_EQ(inside.red, 0);
    EXPECT_EQ(inside.green, 0);
    EXPECT_EQ(inside.blue, 255);
    EXPECT_EQ(view.bitmap().at(2, 2).blue, view.bitmap().at(2, 2).red);  // background grey

    // before an analysis the areas go into the document
    page->startWork(kPreprocAnalyse, "");
    EXPECT_EQ(doc.Areas.count(), 2);
}

TEST_F(PreprocPageTest, ANewDetectionEndsARunningPassBeforeItsNextFrame) {
    recordDiscs(doc, 400);
    makePage(doc);
    page->fillSources();
    page->updateControls();
    page->excludeBackground();
    ko::TVxLineSeries* avg = page->averageSeries();
    ASSERT_TRUE(pumpUntil([&] { return avg->xValues.size() >= 2; }));
    // a new detection: the pass is over when the start returns
    page->boundariesChanged(true);
    EXPECT_FALSE(page->averager().running());
    const size_t stopped = avg->xValues.size();
    // the next pass starts afresh once the detection has ended
    ASSERT_TRUE(pumpUntil([&] { return page->analyseEnabled(); }));
    EXPECT_TRUE(pumpUntil([&] { return avg->xValues.size() >= 1 && avg->xValues.size() < stopped + 400; }));
    // a new experiment: the pass ends before the frames go
    doc.newExperiment();
    EXPECT_FALSE(page->averager().running());
    EXPECT_TRUE(page->sources().empty());
    EXPECT_TRUE(avg->xValues.empty());
}

TEST_F(PreprocPageTest, ManualShapesAreEditedCopiedAndDeleted) {
    recordDiscs(doc, 2);
    makePage(doc);
    page->fillSources();
    page->reload();
    page->updateControls();
    page->changeMode(true);
    ASSERT_TRUE(page->manual());
    auto* r = new TRectangleShape;
    r->setPoint(10, 10);
    r->setEnd(50, 30);
    page->shapes().add(r);
    page->shapes().getCurrent()->selected = 0;
    page->copyShape();
    ASSERT_EQ(page->shapes().count(), 2);
    auto* copy = dynamic_cast<TRectangleShape*>(page->shapes().get(1));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->rect, (TRect{r->rect.Left + 10, r->rect.Top + 10, r->rect.Right + 10, r->rect.Bottom + 10}));
    EXPECT_EQ(r->rect, (TRect{10, 10, 50, 30}));
    page->deleteShape();
    EXPECT_EQ(page->shapes().count(), 1);
    page->updateControls();
    EXPECT_TRUE(page->enabling().eraseShapeAll);
    page->eraseAllShapes();
    EXPECT_EQ(page->shapes().count(), 0);
    EXPECT_FALSE(page->enabling().eraseShapeAll);
}

// A tar archive whose shapes XML member cannot be written (a full disk).
class FailingTar : public ko::TTarStorage {
public:
    ko::TStream* open(const std::string& name, const std::string& mode) override {
        if (name == kShapesXmlMember && mode == "w") ko::raiseError("disk full");
        return TTarStorage::open(name, mode);
    }
};

TEST_F(PreprocPageTest, TheSelectionIsSavedWithTheArchiveAndComesBack) {
    vxtest::TempDir dir;
    ::setenv("XDG_CONFIG_HOME", (dir.path() + "/config").c_str(), 1);
    exp = std::make_unique<TExperiment>();
    exp->newExperiment();
    recordDiscs(exp->document, 2);
    makePage(exp->document);
    page->fillSources();
    page->reload();
    page->updateControls();
    page->changeMode(true);
    auto* r = new TRectangleShape;
    r->setPoint(10, 10);
    r->setEnd(50, 30);
    r->name = "Leaf";
    page->shapes().add(r);
    page->intervals(1).setBoundary(2, 3000);
    // the Manual set over the range its detection shows (0 .. 4095)
    ASSERT_TRUE(pumpUntil([&] { return page->intervals(1).value1 == 4095; }));
    const std::vector<double> limitsB = page->intervals(1).limits();

    const std::string path = dir.path() + "/exp.tar";
    exp->setFileName(path);
    ASSERT_TRUE(exp->save());
    const std::string q = "'" + path + "'";
    EXPECT_EQ(vxtest::shellRun("tar -xOf " + q + " ./visual/shapes.sel | head -c 11 | od -An -c | tr -s ' '"),
              " T A n y S h a p e s \\0\n");
    for (const char* member : {"intervalsA.sel", "intervalsB.sel"})
        EXPECT_EQ(vxtest::shellRun("tar -xOf " + q + " ./visual/" + member + " | head -c 11 | od -An -c | tr -s ' '"),
                  " T I n t e r v a l s \\0\n")
            << member;
    EXPECT_EQ(vxtest::shellRun("tar -xOf " + q + " ./visual/shapes.xsel | xmllint --noout - && echo ok"), "ok\n");
    EXPECT_EQ(
        vxtest::shellRun("tar -xOf " + q + " ./data.xml | xmllint --xpath 'string(/FSDATA/VISUAL/PREPROC/@page)' -"),
        "1\n");

    // reopened: "Manual" with its shape and its intervals
    page->changeMode(false);
    ASSERT_TRUE(exp->openFile(path));
    EXPECT_TRUE(page->manual());
    ASSERT_EQ(page->shapes().count(), 1);
    EXPECT_EQ(page->shapes().get(0)->name, "Leaf");
    EXPECT_EQ(page->intervals(1).limits(), limitsB);
    EXPECT_EQ(page->detectors().getCurrent(), 1);

    // a member that cannot be written fails the save: the archive stays
    const std::string before = vxtest::readFile(path);
    exp->document.Description.setText("changed");
    exp->setStorage(new FailingTar);
    EXPECT_FALSE(exp->save());
    EXPECT_EQ(vxtest::readFile(path), before);
    EXPECT_TRUE(exp->isModified());
}

// The classes an interval set gives the codes 0 .. 4095 (a frame of 64 x
// 64 holding each code once), as the detection finds them.
std::vector<uint8_t> maskOfEveryCode(const ko::TIntervals& set) {
    ko::TFloatMatrix codes(64, 64);
    for (int32_t k = 0; k < 4096; ++k) codes.elements()[k] = float(k);
    TIntervalDetect d;
    d.setSource(codes, 0, 4095);
    d.setIntervals(set.lookup());
    d.setBoundaries(true);  // each class its own
    bool finished = false;
    d.start([&](ko::TBase*) { finished = true; });
    d.wait();
    for (int i = 0; i < 2000 && !finished; ++i) ko::pumpSyncRequests(10);
    auto* mask = ko::checkedCast<TMaskResult>(d.getResult(0));
    if (!finished || !mask->valid) return {};
    return std::vector<uint8_t>(mask->mask.elements(), mask->mask.elements() + mask->mask.count());
}

// A set the page never showed (here B, saved with "Auto") is stored over
// the range its table was made for; reopened, it keeps that range and its
// cuts (the codes 2457 and 3276 included), so it gives every code the class
// it gave before the save, and a re-save stores what the first save did.
TEST_F(PreprocPageTest, ASetNeverShownKeepsItsCutsThroughASaveAndAReopen) {
    vxtest::TempDir dir;
    ::setenv("XDG_CONFIG_HOME", (dir.path() + "/config").c_str(), 1);
    exp = std::make_unique<TExperiment>();
    exp->newExperiment();
    recordDiscs(exp->document, 2);
    makePage(exp->document);
    page->fillSources();
    page->reload();
    page->updateControls();
    ASSERT_FALSE(page->manual());
    ko::TIntervals& b = page->intervals(1);
    for (int32_t i = 0; i < b.count(); ++i) b.setSwitch(i, true);
    b.changeShifter(-1);
    const std::vector<uint8_t> before = maskOfEveryCode(b);
    ASSERT_EQ(before.size(), 4096u);
    // the even cuts of five intervals over 4096 codes
    for (const auto& [code, cls] : {std::pair{2456, 3}, {2457, 4}, {2458, 4}, {3275, 4}, {3276, 5}, {3277, 5}})
        EXPECT_EQ(before[size_t(code)], cls) << code;

    const std::string path = dir.path() + "/exp.tar";
    const auto storedB = [&] { return vxtest::shellRun("tar -xOf '" + path + "' ./visual/intervalsB.sel | od -An -tx1 -v"); };
    exp->setFileName(path);
    ASSERT_TRUE(exp->save());
    const std::string first = storedB();
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(exp->openFile(path));
        EXPECT_EQ(maskOfEveryCode(page->intervals(1)), before);
        // re-saved: the same set
        exp->document.Description.setText("again " + std::to_string(round));
        ASSERT_TRUE(exp->save());
        EXPECT_EQ(storedB(), first);
    }
}

// What an analysis of the experiment gives, as the numeric tables its save
// writes into the archive.
std::string numericTables(TExperiment& exp) {
    bool finished = false;
    if (!exp.analyse([&](void*, ko::TBase*) { finished = true; }, nullptr)) return "analysis refused";
    for (int i = 0; i < 3000 && !finished; ++i) ko::pumpSyncRequests(10);
    if (!finished) return "analysis unfinished";
    if (!exp.save()) return "not saved";
    const std::string q = "'" + exp.getFileName() + "'";
    return vxtest::shellRun("tar -xOf " + q + " ./export/numeric_frame.txt ./export/numeric_avgframe.txt");
}

TEST_F(PreprocPageTest, AReopenedExperimentFindsTheAreasItWasSavedWithWhateverTheContrast) {
    vxtest::TempDir dir;
    // vx-measure's settings, data and log below the test's folder
    vxtest::useUserFoldersBelow(dir.path());
    vxtest::keepNetcamSearchOff(dir.path() + "/config", "vx-measure");
    installExperimentExports();
    framegen::generate(framegen::TSettings{}, dir.path() + "/frames");
    const std::string bin = vxBundleDir();
    const std::string path = dir.path() + "/exp.tar";
    ASSERT_EQ(vxtest::shellRun("'" + bin + "/vx-measure' --frames '" + dir.path() + "/frames' --definitions '" + bin +
                               "/protocols/fvfm.nmx' '" + bin + "/protocols/fvfm.p' '" + path + "' >/dev/null 2>&1"),
              "");

    // measured, "Contrast" ticked: the discs by background exclusion
    exp = std::make_unique<TExperiment>();
    makePage(exp->document);
    ASSERT_TRUE(exp->openFile(path));
    page->updateControls();
    page->contrast = true;
    page->contrastChanged();
    ASSERT_GT(page->frameMin(), 0.0f);
    EXPECT_EQ(bar.minimum(), page->frameMin());
    page->excludeBackground();
    ASSERT_TRUE(pumpUntil([&] { return page->analyseEnabled(); }));
    ASSERT_EQ(detectedAreas(), 4);
    const std::string saved = numericTables(*exp);
    ASSERT_NE(saved.find("Fv/Fm"), std::string::npos) << saved;
    ASSERT_EQ(exp->document.Areas.count(), 4);

    // opened again, by a page that starts without "Contrast", and by one on
    // which it is ticked
    for (bool contrast : {false, true}) {
        page.reset();
        exp = std::make_unique<TExperiment>();
        makePage(exp->document);
        page->contrast = contrast;
        ASSERT_TRUE(exp->openFile(path));
        ASSERT_TRUE(pumpUntil([&] { return page->analyseEnabled(); })) << contrast;
        EXPECT_EQ(detectedAreas(), 4) << contrast;
        EXPECT_EQ(numericTables(*exp), saved) << contrast;
    }
    setExpExporters({});
}

TEST_F(PreprocPageTest, AMeasurementsLoadKeepsTheSelectionAndAnEmptyExperimentDisablesAll) {
    makePage(doc);
    page->endWork(kPreprocClear);
    EXPECT_FALSE(page->enabling().general);
    EXPECT_TRUE(page->sources().empty());
    EXPECT_EQ(page->getFrameMatrix(), nullptr);
    page->mouseDown(ko::ssLeft, 5, 5);  // nothing on an empty experiment
    EXPECT_FALSE(page->mouseUp(ko::ssRight, 5, 5, false));

    recordDiscs(doc, 2);
    page->changeMode(true);
    page->shapes().add(new TRectangleShape);
    // the load that ends a measurement reads no stored selection
    page->startWork(kPreprocLoad, "Measuring");
    page->endWork(kPreprocLoad);
    EXPECT_EQ(page->shapes().count(), 0);  // reload empties the shapes
    page->updateControls();
    EXPECT_TRUE(page->enabling().general);
    ASSERT_NE(page->getFrameMatrix(), nullptr);
    EXPECT_EQ(page->getFrameMatrix()->width(), 80);
}

}  // namespace preprocpage_test
