// The Pre-Processing page offscreen: the source list, "Background
// exclusion" outlining the discs of the frames and the averaged kinetics
// growing, the area menu, the layout switch, the check boxes of the frame
// display; and the bar-code and repeat dialogs.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSlider>
#include <QSplitter>
#include <QTest>
#include <QToolButton>
#include <QWheelEvent>
#include <QAbstractScrollArea>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>

#include "app/gui/fr_palette_widget.h"
#include "app/gui/fr_view_widget.h"
#include "app/gui/preproc_dialogs.h"
#include "app/gui/preproc_tab.h"
#include "app/gui/tests/status_panels.h"
#include "app/live/live_page.h"
#include "app/main_window.h"
#include "base/storage/tar_storage.h"
#include "base/sync.h"
#include "base/stream.h"
#include "base/tests/test_util.h"
#include "base/thread.h"
#include "base/xml/xml_doc.h"
#include "config/registry.h"
#include "controls/gui/chart_widget.h"
#include "experiment/experiment.h"
#include "experiment/tests/analysis_util.h"
#include "gui/numeric_edit.h"
#include "gui/tests/modal.h"
#include "imaging/detectors.h"
#include "imaging/shape_set.h"

using namespace verdilux;

namespace preproctab_test {

// Two discs of 3000 + 10 x frame (radius 8) on a dark background.
uint16_t discs(int32_t i, int32_t x, int32_t y) {
    const auto in = [&](int32_t cx, int32_t cy) { return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= 64; };
    if (in(20, 20) || in(60, 40)) return uint16_t(3000 + 10 * i);
    return uint16_t(200 + (x + y) % 3);
}

class PreprocTabTest : public ::testing::Test {
protected:
    void SetUp() override {
        vxtest::useUserFoldersBelow(dir.path());
        ko::initSync();
        ko::initThreads();
        registerDocumentClasses();
        registerShapeClasses();
        auto* grey = new ko::TPalette;
        grey->setCount(4096);
        for (int32_t i = 0; i < 4096; ++i) grey->setColor(i, uint32_t((i / 16) * 0x010101));
        palettes.append(grey);
        doc = std::make_unique<TExpData>();
        detectors = std::make_unique<TDetectors>();
    }
    void TearDown() override {
        // the page goes before the documents it listens to
        tab.reset();
        exp.reset();
        detectors.reset();
        doc.reset();
        ko::stopThreads();
        ko::freeThreads();
        ko::doneSync();
    }
    void makeTab() {
        tab = std::make_unique<TPreprocTab>(doc.get(), &palettes, detectors.get());
        tab->page().storage = [] { return static_cast<ko::TStorage*>(nullptr); };
        tab->resize(1100, 760);
        tab->show();
        tab->resetView();
    }
    // Serves Qt events and the jobs' main-thread calls until the condition
    // holds (20 s at most).
    template <class F>
    bool waitFor(F done) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!done() && std::chrono::steady_clock::now() < end) {
            QApplication::processEvents();
            // one call at a time, so that a test sees each step
            ko::processSyncRequests();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return done();
    }
    QStringList sourceItems() const {
        QStringList items;
        for (int i = 0; i < tab->cbDataSource->count(); ++i) items << tab->cbDataSource->itemText(i);
        return items;
    }

    vxtest::TempDir dir;
    ko::TPaletteList palettes;
    std::unique_ptr<TExpData> doc;
    // an experiment with its archive, for the tests that open one
    std::unique_ptr<TExperiment> exp;
    std::unique_ptr<TDetectors> detectors;
    std::unique_ptr<TPreprocTab> tab;
};

TEST_F(PreprocTabTest, AnEmptyExperimentDisablesThePage) {
    makeTab();
    EXPECT_EQ(tab->windowTitle(), "Pre-Processing");
    EXPECT_FALSE(tab->btAuto->isEnabled());
    EXPECT_FALSE(tab->btAdjustIntervals->isEnabled());
    EXPECT_FALSE(tab->btAnalyse->isEnabled());
    EXPECT_TRUE(tab->btAuto->isChecked());
    EXPECT_TRUE(tab->btRectangle->isChecked());
    EXPECT_EQ(tab->edMinSize->GetValue(), 20);
    EXPECT_TRUE(tab->activate(false));
}

TEST_F(PreprocTabTest, ThePaletteAndTheBackgroundSettingsComeFromPreprocesing) {
    auto* second = new ko::TPalette;
    second->setCount(4096);
    palettes.append(second);
    makeTab();
    EXPECT_EQ(tab->paletteBar()->selected(), 0);
    tab->paletteBar()->setPaletteIndex(1);
    tab.reset();
    EXPECT_EQ(TRegIniFile().ReadInteger("Preprocesing", "PaletteIndex", -1), 1);
    TRegIniFile().WriteString("Preprocesing", "BackgKoef", "20.0");
    makeTab();
    EXPECT_EQ(tab->paletteBar()->selected(), 1);
    EXPECT_EQ(tab->page().background.factor, 20.0);
    EXPECT_EQ(tab->page().background.minimum, 500);
}

TEST_F(PreprocTabTest, ALoadedExperimentListsItsSourcesAndAutoOutlinesTheDiscs) {
    vxtest::addFrames(*doc, 10, 80, 60, discs, 100);
    doc->IrFrames.addFrame(ko::TIME(0), vxtest::flatFrame(80, 60, 1500), 0);
    ko::TSubPicList& pictures = doc->Scripts.pictures();
    pictures.add("Fv/Fm", "", -1, true, 2);
    auto* m = new ko::TFloatMatrix(80, 60);
    m->fill(0.8f);
    pictures.setMatrix(0, m, 0, 1);
    makeTab();
    doc->notifyLoaded();
    EXPECT_EQ(sourceItems(), (QStringList{"Measuring", "Quanto", "Fv/Fm"}));
    EXPECT_EQ(tab->cbDataSource->currentIndex(), 0);
    EXPECT_TRUE(tab->trFrames->isVisibleTo(tab.get()));
    EXPECT_EQ(tab->trFrames->maximum(), 9);
    EXPECT_TRUE(tab->btAuto->isEnabled());
    EXPECT_TRUE(tab->cbContrast->isEnabled());
    EXPECT_FALSE(tab->SpeedButtonLL->isEnabled());  // the first frame is at 0 s
    EXPECT_FALSE(tab->btRectangle->isEnabled());    // Auto: no shape tools
    ASSERT_EQ(tab->view()->bitmap().width, 80);

    // "Background exclusion": the discs are found, "Analyze" comes on and
    // the averaged kinetics grows point by point
    QTest::mouseClick(tab->btAdjustIntervals, Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return tab->btAnalyse->isEnabled(); }));
    auto* areas = dynamic_cast<TAreaDetResult*>(detectors->getResult(1));
    ASSERT_NE(areas, nullptr);
    EXPECT_EQ(areas->count(), 2);
    ko::TVxLineSeries* avg = tab->page().averageSeries();
    // one main-thread call at a time: each hands over one point
    std::vector<size_t> sizes;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (avg->xValues.size() < 10 && std::chrono::steady_clock::now() < end) {
        ko::processSyncRequests();
        if (sizes.empty() || sizes.back() != avg->xValues.size()) sizes.push_back(avg->xValues.size());
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(avg->xValues.size(), 10u);
    EXPECT_LT(sizes.front(), 10u);
    for (size_t i = 1; i < sizes.size(); ++i) EXPECT_EQ(sizes[i], sizes[i - 1] + 1) << i;
    EXPECT_NEAR(avg->yValues[9], 3090, 1e-3);

    // the track bar shows another frame; the chart marks it
    tab->trFrames->setValue(4);
    QApplication::processEvents();
    EXPECT_EQ(tab->page().position, 4);
    EXPECT_EQ(*tab->page().shownFrame().at(20, 20), 3040.0f);

    // a picture hides the track bar
    tab->cbDataSource->setCurrentIndex(2);
    EXPECT_FALSE(tab->trFrames->isVisibleTo(tab.get()));
    EXPECT_FALSE(tab->cbContrast->isEnabled());
}

TEST_F(PreprocTabTest, ManualShapesAndTheAreaMenu) {
    vxtest::addFrames(*doc, 2, 80, 60, discs, 100);
    makeTab();
    doc->notifyLoaded();
    QTest::mouseClick(tab->btManual, Qt::LeftButton);
    ASSERT_TRUE(tab->page().manual());
    EXPECT_TRUE(tab->btRectangle->isEnabled());
    EXPECT_FALSE(tab->btEraseShapeAll->isEnabled());
    std::vector<QMenu*> popped;
    tab->popupMenu = [&](QMenu* menu, const QPoint&) { popped.push_back(menu); };
    QWidget* box = tab->view()->paintBox();
    // a rectangle dragged out
    QTest::mousePress(box, Qt::LeftButton, {}, QPoint(10, 10));
    QTest::mouseMove(box, QPoint(40, 30));
    QTest::mouseRelease(box, Qt::LeftButton, {}, QPoint(40, 30));
    ASSERT_EQ(tab->page().shapes().count(), 1);
    EXPECT_TRUE(tab->btEraseShapeAll->isEnabled());
    EXPECT_TRUE(popped.empty());
    // a right release opens the area menu, except with the polygon tool
    QTest::mouseClick(box, Qt::RightButton, {}, QPoint(20, 20));
    ASSERT_EQ(popped.size(), 1u);
    EXPECT_TRUE(tab->areaMenu()->actions()[1]->isEnabled());  // "Copy"
    EXPECT_TRUE(tab->areaMenu()->actions()[3]->isEnabled());  // "DeleteAll"
    QTest::mouseClick(tab->btPolygon, Qt::LeftButton);
    QTest::mouseClick(box, Qt::RightButton, {}, QPoint(20, 20));
    EXPECT_EQ(popped.size(), 1u);
    // "DeleteAll" of the menu
    tab->areaMenu()->actions()[3]->trigger();
    EXPECT_EQ(tab->page().shapes().count(), 0);
    EXPECT_FALSE(tab->btEraseShapeAll->isEnabled());
}

TEST_F(PreprocTabTest, TheLayoutSwitchComesBackAfterThreeClicks) {
    vxtest::addFrames(*doc, 2, 80, 60, discs, 100);
    makeTab();
    doc->notifyLoaded();
    QApplication::processEvents();
    const int chartHeight = tab->chartPanel->height();
    ASSERT_GT(chartHeight, 0);
    QTest::mouseClick(tab->btCicleView, Qt::LeftButton);
    QApplication::processEvents();
    EXPECT_FALSE(tab->chartPanel->isVisible());
    EXPECT_TRUE(tab->imagePanel->isVisible());
    QTest::mouseClick(tab->btCicleView, Qt::LeftButton);
    QApplication::processEvents();
    EXPECT_TRUE(tab->chartPanel->isVisible());
    EXPECT_GT(tab->chartPanel->height(), chartHeight);
    QTest::mouseClick(tab->btCicleView, Qt::LeftButton);
    QApplication::processEvents();
    EXPECT_TRUE(tab->chartPanel->isVisible());
    EXPECT_TRUE(tab->imagePanel->isVisible());
    EXPECT_EQ(tab->chartPanel->height(), chartHeight);
}

TEST_F(PreprocTabTest, ThermalValuesUnderTheMouseAndSubtract) {
    doc->IrFrames.a = 0.1;
    doc->IrFrames.b = -100;
    for (int i = 0; i < 2; ++i)
        doc->IrFrames.addFrame(ko::TIME(10000 + i * 500000), vxtest::flatFrame(80, 60, uint16_t(1500 + i)), 0);
    doc->Checkpoints.add(TFsCheck(ko::TIME(0), "subtract"));
    makeTab();
    doc->notifyLoaded();
    EXPECT_EQ(sourceItems(), (QStringList{"Quanto"}));
    EXPECT_TRUE(tab->cbContrast->isEnabled());  // the first item, whatever its kind
    EXPECT_TRUE(tab->CheckBoxSubtract->isEnabled());
    QWidget* box = tab->view()->paintBox();
    QTest::mouseMove(box, QPoint(3, 3));
    QApplication::processEvents();
    tab->page().showPixelValue(3, 3);
    EXPECT_EQ(tab->view()->panelText(2), "X:3 Y:3 Value:50.0");
    tab->CheckBoxSubtract->setChecked(true);
    tab->page().showPixelValue(3, 3);
    EXPECT_EQ(tab->view()->panelText(2), "X:3 Y:3 Value:0.0");  // frame 0 minus itself, no offset
    tab->trFrames->setValue(1);
    tab->page().showPixelValue(3, 3);
    EXPECT_EQ(tab->view()->panelText(2), "X:3 Y:3 Value:0.1");
}

TEST_F(PreprocTabTest, TheMainWindowsImageExportReadsTheShownFrame) {
    vxtest::addFrames(*doc, 3, 80, 60, discs, 100);
    makeTab();
    doc->notifyLoaded();
    TResultPages pages;
    tab->bindExports(pages);
    tab->trFrames->setValue(2);
    ko::TFloatMatrix m;
    ASSERT_TRUE(pages.getFrameMatrix(m));
    EXPECT_EQ(m.width(), 80);
    EXPECT_EQ(*m.at(20, 20), 3020.0f);
    tab.reset();
    EXPECT_FALSE(pages.getFrameMatrix(m));  // the page is gone: no image
}

TEST_F(PreprocTabTest, AMaskOfTheMasksFileGoesIntoTheManualShapes) {
    vxtest::addFrames(*doc, 2, 80, 60, discs, 100);
    makeTab();
    doc->notifyLoaded();
    const std::string masks = dir.path() + "/masks.xml";
    std::ofstream(masks) << "<?xml version=\"1.0\"?>\n<MASKS>\n"
                            "<MASK name=\"Tray\"><RECTANGLE left=\"5\" top=\"5\" right=\"30\" bottom=\"25\"/></MASK>\n"
                            "<MASK><CIRCLE x=\"10\" y=\"10\" r=\"3\"/></MASK>\n"
                            "<MASK name=\"Two\"><CIRCLE x=\"60\" y=\"40\" r=\"8\" name=\"c\"/>"
                            "<RECTANGLE left=\"10\" top=\"10\" right=\"30\" bottom=\"30\" name=\"r\"/></MASK>\n"
                            "</MASKS>\n";
    for (int i = 0; i < 2; ++i) tab->page().loadMasks(masks);  // listed once, however often
    ASSERT_EQ(tab->cbMask->count(), 2);
    EXPECT_EQ(tab->cbMask->itemText(0), "Tray");
    EXPECT_EQ(tab->cbMask->itemText(1), "Two");
    ASSERT_TRUE(tab->btAuto->isChecked());
    tab->cbMask->setCurrentIndex(1);
    tab->cbMask->activated(1);
    EXPECT_TRUE(tab->btManual->isChecked());
    ASSERT_EQ(tab->page().shapes().count(), 2);
    EXPECT_EQ(tab->page().shapes().get(0)->name, "c");
    EXPECT_EQ(tab->page().shapes().get(1)->name, "r");
    // the bright parts of the shapes are detected as two areas once the
    // background is excluded from the manual intervals
    tab->btAdjustIntervalsClick();
    ASSERT_TRUE(waitFor([&] { return tab->btAnalyse->isEnabled(); }));
    EXPECT_EQ(dynamic_cast<TAreaDetResult*>(detectors->getResult(1))->count(), 2);
}

TEST_F(PreprocTabTest, LogTimeAndCheckpointsOnTheChart) {
    vxtest::addFrames(*doc, 4, 80, 60, discs, 100);
    // frames from 0.01 s on: "L/L" may switch to the logarithmic axis
    ko::TXmlNode* frames = (*cameraNode(&doc->tree()))["FRAMES"];
    for (int i = 0; i < frames->count(); ++i) (*frames)[i]->attributes()["time"]->setValue(std::to_string(10 + 100 * i));
    doc->Frames.loadFrom(nullptr, &doc->tree());
    makeTab();
    doc->notifyLoaded();
    ASSERT_TRUE(tab->SpeedButtonLL->isEnabled());
    QTest::mouseClick(tab->SpeedButtonLL, Qt::LeftButton);
    EXPECT_FALSE(tab->page().linearTime());
    EXPECT_EQ(tab->page().averageSeries()->xAxis, &tab->page().logTimeAxis());
    EXPECT_EQ(tab->kineticsChart()->getBottomAxis(), &tab->page().logTimeAxis());
    QTest::mouseClick(tab->SpeedButtonLL, Qt::LeftButton);
    EXPECT_TRUE(tab->page().linearTime());
    EXPECT_EQ(tab->page().localSeries()->xAxis, &tab->page().timeAxis());

    // check points: added at the shown frame, labelled while "CheckPoint" is on
    struct Dialogs : TCheckpointDialogs {
        bool runAdd(TAddCheck& d) override {
            d.name = names[size_t(added++)];
            return true;
        }
        bool runDel(TDelCheck& d) override {
            d.selected = {0};
            return true;
        }
        std::vector<std::string> names{"first", "second"};
        int added = 0;
    } dialogs;
    tab->checkpointDialogs = &dialogs;
    tab->CheckBoxCheckPoint->setChecked(true);
    tab->trFrames->setValue(2);
    QTest::mouseClick(tab->btAddCheck, Qt::LeftButton);
    ASSERT_EQ(doc->Checkpoints.count(), 1);
    EXPECT_EQ(doc->Checkpoints.get(0).time.microseconds(), 210000);
    EXPECT_EQ(tab->page().checkpointLabels().xLabels.size(), 1u);
    tab->CheckBoxCheckPoint->setChecked(false);
    QTest::mouseClick(tab->btAddCheck, Qt::LeftButton);
    EXPECT_EQ(doc->Checkpoints.count(), 2);
    EXPECT_TRUE(tab->page().checkpointLabels().xLabels.empty());
    QTest::mouseClick(tab->btDelCheck, Qt::LeftButton);
    ASSERT_EQ(doc->Checkpoints.count(), 1);
    EXPECT_EQ(doc->Checkpoints.get(0).name, "second");
}

// "Add Checkpoint" proposes the time of the frame shown: of the source
// shown at the track bar's position (the thermal frames' own times for
// "Quanto", 0 for a picture).
TEST_F(PreprocTabTest, AddCheckpointProposesTheShownFramesTime) {
    vxtest::addFrames(*doc, 4, 80, 60, discs, 100);  // 0, 100, 200, 300 ms
    for (int i = 0; i < 3; ++i)
        doc->IrFrames.addFrame(ko::TIME(30000 + i * 250000), vxtest::flatFrame(80, 60, uint16_t(1500 + i)), 0);
    ko::TSubPicList& pictures = doc->Scripts.pictures();
    pictures.add("Fv/Fm", "", -1, true, 2);
    pictures.setMatrix(0, new ko::TFloatMatrix(80, 60), 0, 1);
    makeTab();
    doc->notifyLoaded();
    ASSERT_EQ(sourceItems(), (QStringList{"Measuring", "Quanto", "Fv/Fm"}));
    struct Dialogs : TCheckpointDialogs {
        bool runAdd(TAddCheck& d) override {
            proposed = d.timeText;
            return false;
        }
        bool runDel(TDelCheck&) override { return false; }
        std::string proposed;
    } dialogs;
    tab->checkpointDialogs = &dialogs;
    const struct {
        int source;
        int position;
        ko::TIME expected;
    } cases[] = {{0, 2, ko::TIME(200000)}, {1, 2, ko::TIME(530000)}, {1, 0, ko::TIME(30000)}, {2, 0, ko::TIME(0)}};
    for (const auto& c : cases) {
        tab->cbDataSource->setCurrentIndex(c.source);
        if (c.source < 2) tab->trFrames->setValue(c.position);
        dialogs.proposed.clear();
        QTest::mouseClick(tab->btAddCheck, Qt::LeftButton);
        EXPECT_EQ(dialogs.proposed, c.expected.toString()) << c.source << " " << c.position;
    }
    EXPECT_EQ(doc->Checkpoints.count(), 0) << "every dialog was cancelled";
}

// The wheel over the frame zooms only an experiment with frames.
TEST_F(PreprocTabTest, TheWheelZoomsOnlyAnExperimentWithFrames) {
    makeTab();
    TFrViewWidget* view = tab->view();
    const int32_t zoom = view->getZoom();
    auto wheel = [](QWidget* target, int delta) {
        QWheelEvent e(QPointF(5, 5), target->mapToGlobal(QPointF(5, 5)), QPoint(), QPoint(0, delta), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(target, &e);
    };
    for (QWidget* target : {view->paintBox(), static_cast<QWidget*>(view->scrollBox()->viewport())}) {
        wheel(target, -120);
        wheel(target, -240);
    }
    EXPECT_EQ(view->getZoom(), zoom);
    vxtest::addFrames(*doc, 2, 80, 60, discs, 100);
    doc->notifyLoaded();
    wheel(view->paintBox(), -120);
    EXPECT_EQ(view->getZoom(), zoom + 5);
    wheel(view->scrollBox()->viewport(), 240);
    EXPECT_EQ(view->getZoom(), zoom - 5);
}

// The overflow warning shows whole, however narrow the page is made.
TEST_F(PreprocTabTest, TheOverflowWarningShowsWholeAtTheLeastWidth) {
    makeTab();
    TFrViewWidget* view = tab->view();
    view->setPanelText(3, TLivePage::kOverflow);
    tab->resize(tab->minimumSizeHint().width(), tab->height());
    QApplication::processEvents();
    auto* panel = view->findChild<QWidget*>(QStringLiteral("stBarPanel3"));
    ASSERT_NE(panel, nullptr);
    const int lastRed = vxtest::lastRedColumn(*panel);
    EXPECT_GE(lastRed, 0) << "no warning drawn";
    EXPECT_LT(lastRed, panel->width() - 4) << "the warning is cut at " << panel->width();
}

TEST_F(PreprocTabTest, TheIntervalBarTogglesAndItsRightButtonSavesTheFile) {
    vxtest::addFrames(*doc, 2, 80, 60, discs, 100);
    makeTab();
    doc->notifyLoaded();
    QWidget* bar = tab->intervalBar();
    bar->resize(23, 400);
    ko::TIntervals& set = tab->page().currentIntervals();
    ASSERT_FALSE(set.isOn(4));
    std::vector<std::string> asked;
    const std::string file = dir.path() + "/bar.ivl";
    tab->askFileFor = [&](const TFileAsk& ask, std::string& path) {
        asked.push_back(ask.suffix.toStdString());
        path = file;
        return true;
    };
    // a right click saves and toggles nothing
    QTest::mouseClick(bar, Qt::RightButton, {}, QPoint(10, 10));
    ASSERT_EQ(asked, (std::vector<std::string>{"ivl"}));
    EXPECT_EQ(vxtest::readFile(file).size(), 2u * (8 + 8 + 4 + 4 * 8 + 4 + 5));
    EXPECT_FALSE(set.isOn(4));
    // a left click inside the top interval (the highest values) switches it on
    QTest::mouseClick(bar, Qt::LeftButton, {}, QPoint(10, 5));
    EXPECT_TRUE(set.isOn(4) || set.isOn(0));
}

// A control of the page that fails, as a person meets it (a mask without
// its circle's centre, a damaged selection file, intervals saved into a
// folder that is not there): the box says why and one ERROR line names the
// control and the reason.
TEST_F(PreprocTabTest, AFailedControlIsToldAndLoggedOnce) {
    vxtest::addFrames(*doc, 2, 80, 60, discs, 100);
    makeTab();
    doc->notifyLoaded();
    const std::string masks = dir / "masks.xml";
    std::ofstream(masks) << "<?xml version=\"1.0\"?>\n<MASKS>\n"
                            "<MASK name=\"Bad\"><CIRCLE y=\"1\" r=\"2\"/></MASK>\n"
                            "</MASKS>\n";
    tab->page().loadMasks(masks);
    ASSERT_EQ(tab->cbMask->count(), 1);
    const std::string damaged = dir / "damaged.xsel";
    std::ofstream(damaged) << "<?xml version=\"1.0\"?>\n<SHAPES><MULTI";
    QWidget* bar = tab->intervalBar();
    bar->resize(23, 400);
    std::string chosen;
    tab->askFileFor = [&](const TFileAsk&, std::string& path) {
        path = chosen;
        return true;
    };
    const struct {
        const char* control;
        std::string file;  // what the file dialog answers
        std::function<void()> click;
    } cases[] = {
        {"cbMask", "", [&] { tab->cbMask->activated(0); }},
        {"btLoadSel", damaged, [&] { QTest::mouseClick(tab->btLoadSel, Qt::LeftButton); }},
        {"pbIntervals", dir / "missing/bar.ivl", [&] { QTest::mouseClick(bar, Qt::RightButton, {}, QPoint(10, 10)); }},
    };
    for (const auto& c : cases) {
        chosen = c.file;
        vxtest::LogCapture log;
        QString error;
        answerNextBox(error);
        c.click();
        EXPECT_FALSE(error.isEmpty()) << c.control;
        EXPECT_EQ(
            log.countShown("TfmMain", std::string(c.control) + "Click -> ", error.toStdString(), ko::LOG_ERROR), 1)
            << c.control << ": " << error.toStdString();
        // (beside the line of the failure's own raise, where it is raised
        // through the logging raise)
        EXPECT_EQ(log.texts("TfmMain").size(), 1u) << c.control;
    }
}

// "Load Selection File" with a file that is no selection (random bytes, a
// text, another program's XML, a selection cut short): the box names the
// file, the log says why, and the selection stays as it was, the shapes
// of both lists and the interval sets; the file saved before still loads.
TEST_F(PreprocTabTest, LoadingAFileThatIsNoSelectionSaysSoAndKeepsTheSelection) {
    vxtest::addFrames(*doc, 2, 80, 60, discs, 100);
    makeTab();
    doc->notifyLoaded();
    QTest::mouseClick(tab->btManual, Qt::LeftButton);
    ASSERT_TRUE(tab->page().manual());
    QWidget* box = tab->view()->paintBox();
    QTest::mousePress(box, Qt::LeftButton, {}, QPoint(10, 10));
    QTest::mouseMove(box, QPoint(40, 30));
    QTest::mouseRelease(box, Qt::LeftButton, {}, QPoint(40, 30));
    ASSERT_EQ(tab->page().shapes().count(), 1);
    std::string chosen = dir / "good.xsel";
    tab->askFileFor = [&](const TFileAsk&, std::string& path) {
        path = chosen;
        return true;
    };
    QTest::mouseClick(tab->btSaveSel, Qt::LeftButton);
    const std::string good = vxtest::readFile(chosen);
    ASSERT_EQ(good.rfind("<?xml", 0), 0u) << good;
    // what the page holds: both lists with the stored geometry, both sets
    const auto held = [&] {
        ko::TMStream out;
        ko::TXmlDoc::saveTo(tab->page().shapes(), out);
        tab->page().intervals(0).save(out);
        tab->page().intervals(1).save(out);
        return out.toBytes();
    };
    const struct {
        const char* name;
        std::string bytes;
        std::string why;  // in the log
    } cases[] = {
        {"random.xsel", std::string("\x8F\x03\xFF\x00\x41", 5), "its first byte 0x8F is neither"},
        {"notes.xsel", "Two leaves and a stem\n", "unexpected end of stream"},
        {"masks.xsel", "<?xml version=\"1.0\"?>\n<MASKS><MASK name=\"A\"/></MASKS>\n",
         "TXMLNode::operator[] node: TAnyShapes not exist"},
        {"cut.xsel", good.substr(0, good.find("</TMultiShapes>")), ""},
    };
    // a dialog cancelled: the page is in "Manual" as before the dialog of
    // each load (the frame drawn again, the shown range in the set)
    tab->askFileFor = [](const TFileAsk&, std::string&) { return false; };
    QTest::mouseClick(tab->btLoadSel, Qt::LeftButton);
    tab->askFileFor = [&](const TFileAsk&, std::string& path) {
        path = chosen;
        return true;
    };
    const std::string before = held();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        chosen = dir / c.name;
        std::ofstream(chosen, std::ios::binary) << c.bytes;
        vxtest::LogCapture log;
        QString error;
        answerNextBox(error);
        QTest::mouseClick(tab->btLoadSel, Qt::LeftButton);
        const std::string said = "'" + chosen + "' is no selection file";
        EXPECT_EQ(error.toStdString(), said);
        EXPECT_EQ(log.count("TfmMain", "btLoadSelClick -> " + said, ko::LOG_ERROR), 1);
        EXPECT_EQ(log.texts("TfmMain").size(), 1u);
        int why = 0;
        for (const auto& l : log.lines())
            why += l.name == "TPreprocTab" && l.level == ko::LOG_WARN &&
                   l.message.rfind("loadSelectionFile -> '" + chosen + "': ", 0) == 0 &&
                   l.message.find(c.why) != std::string::npos;
        EXPECT_EQ(why, 1);
        EXPECT_EQ(held(), before);
        EXPECT_EQ(tab->page().shapes().count(), 1);
    }
    // the saved file loads over a page whose shapes are gone
    tab->page().shapes().clear();
    chosen = dir / "good.xsel";
    vxtest::LogCapture log;
    QTest::mouseClick(tab->btLoadSel, Qt::LeftButton);
    EXPECT_TRUE(log.texts("TfmMain").empty());
    EXPECT_EQ(tab->page().shapes().count(), 1);
}

// "Load Selection File" of the stored (binary) form, which holds shapes but
// no frame size, ratios or pixel size: the page keeps the ones its set had,
// so the experiment's next save stores them as before, beside the new shapes.
TEST_F(PreprocTabTest, ABinarySelectionFileKeepsTheStoredGeometry) {
    vxtest::addFrames(*doc, 2, 80, 60, discs, 100);
    doc->PixelPS.setPixelSize(0.25);
    makeTab();
    doc->notifyLoaded();
    QTest::mouseClick(tab->btManual, Qt::LeftButton);
    ASSERT_TRUE(tab->page().manual());
    std::string chosen = dir / "first.xsel";
    tab->askFileFor = [&](const TFileAsk&, std::string& path) {
        path = chosen;
        return true;
    };
    // Save Selection stores the view's geometry and the pixel size in the set
    QTest::mouseClick(tab->btSaveSel, Qt::LeftButton);
    const std::string first = vxtest::readFile(chosen);
    ASSERT_NE(first.find("width=\"80\""), std::string::npos) << first;
    ASSERT_NE(first.find("height=\"60\""), std::string::npos) << first;
    // what an archive's save of the page writes as "/visual/shapes.xsel"
    const auto stored = [&] {
        ko::TTarStorage tar;
        const std::string path = dir / "exp.tar";
        tar.openWrite(path);
        tar.createFolder("/visual");
        tab->page().saveActualSettings(tar);
        tar.close();
        return vxtest::shellRun("tar -xOf '" + path + "' ./visual/shapes.xsel");
    };
    const std::string before = stored();
    const auto geometry = [](const std::string& xml) {
        const size_t from = xml.find("<TAnyShapes");
        return from == std::string::npos ? std::string() : xml.substr(from, xml.find('>', from) - from);
    };
    ASSERT_NE(geometry(before).find("width=\"80\""), std::string::npos) << before;

    TAnyShapes other;
    other.setCurrent(1);
    auto* r = new TRectangleShape;
    r->setPoint(5, 5);
    r->setEnd(25, 15);
    r->name = "Stem";
    other.add(r);
    chosen = dir / "stored.sel";
    {
        ko::TFStream s(chosen, "wb");
        ko::TStream::saveObject(s, other);
        ASSERT_EQ(s.close(), 0);
    }
    ASSERT_EQ(vxtest::readFile(chosen).substr(0, 1), "T");
    vxtest::LogCapture log;
    QTest::mouseClick(tab->btLoadSel, Qt::LeftButton);
    EXPECT_TRUE(log.texts("TfmMain").empty());
    EXPECT_EQ(tab->page().shapes().getAt(1)->count(), 1);
    const std::string after = stored();
    EXPECT_NE(after.find("Stem"), std::string::npos) << after;
    EXPECT_EQ(geometry(after), geometry(before));
    EXPECT_EQ(tab->page().shapes().pixelSize, 0.25);
}

// A tar archive whose shapes XML member cannot be written (a full disk).
class FailingTar : public ko::TTarStorage {
public:
    ko::TStream* open(const std::string& name, const std::string& mode) override {
        if (name == "/visual/shapes.xsel" && mode == "w") ko::raiseError("disk full");
        return TTarStorage::open(name, mode);
    }
};

// The whole road on an archive the console programs record from generated
// disc frames (with result pictures), thermal frames added: the sources,
// "Background exclusion" finding the manifest's discs, the averaged
// kinetics, the selection saved and reopened, an intervals file, and a
// save whose selection member fails.
TEST_F(PreprocTabTest, AnArchiveOfGeneratedDiscsThroughThePage) {
    const std::string bin = VX_BUNDLE_DIR;
    const std::string sample = dir.path() + "/sample";
    vxtest::keepNetcamSearchOff(dir.path() + "/config", "vx-measure");
    ASSERT_EQ(vxtest::shellRun(bin + "/vx-framegen " + sample + "/frames >/dev/null && " + bin + "/vx-measure --frames " +
                               sample + "/frames --area " + sample + "/frames/disc0.mask --definitions " + bin +
                               "/protocols/fvfm.nmx " + bin + "/protocols/fvfm.p " + sample + "/exp.tar >/dev/null"),
              "");
    const std::string path = sample + "/exp.tar";
    exp = std::make_unique<TExperiment>();
    tab = std::make_unique<TPreprocTab>(&exp->document, &palettes, detectors.get());
    tab->page().storage = [this] { return exp->getStorage(); };
    tab->resize(1100, 760);
    tab->show();
    tab->resetView();
    ASSERT_TRUE(exp->openFile(path));
    for (int i = 0; i < 2; ++i)
        exp->document.IrFrames.addFrame(ko::TIME(i * 1000000), vxtest::flatFrame(64, 32, uint16_t(1500 + i)), 0);
    ASSERT_TRUE(exp->save());
    ASSERT_TRUE(exp->openFile(path));

    // "Measuring", "Quanto", then the pictures
    QStringList expected{"Measuring", "Quanto"};
    ASSERT_GT(exp->document.Pictures.count(), 0);
    for (int32_t k = 0; k < exp->document.Pictures.count(); ++k)
        expected << QString::fromStdString(exp->document.Pictures.getName(k));
    EXPECT_EQ(sourceItems(), expected);

    // "Auto": background exclusion outlines the manifest's four discs
    QTest::mouseClick(tab->btAdjustIntervals, Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return tab->btAnalyse->isEnabled(); }));
    auto* areas = dynamic_cast<TAreaDetResult*>(detectors->getResult(1));
    ASSERT_NE(areas, nullptr);
    ASSERT_EQ(areas->count(), 4);
    const int32_t centres[4][2] = {{64, 128}, {192, 128}, {320, 128}, {448, 128}};
    for (const auto& c : centres) {
        const int32_t n = *areas->labels.at(c[0], c[1]);
        EXPECT_GT(n, 0) << c[0];
    }
    EXPECT_EQ(*areas->labels.at(5, 5), 0);  // the background
    ko::TVxLineSeries* avg = tab->page().averageSeries();
    ASSERT_TRUE(waitFor([&] { return avg->xValues.size() == size_t(exp->document.Frames.count()); }));

    // saved: the members and PREPROC page "0"; reopened: the same selection
    const std::vector<double> limitsA = tab->page().intervals(0).limits();
    ASSERT_TRUE(exp->save());
    const std::string q = "'" + path + "'";
    EXPECT_EQ(vxtest::shellRun("tar -xOf " + q + " ./visual/shapes.sel | head -c 11 | od -An -c | tr -s ' '"),
              " T A n y S h a p e s \\0\n");
    EXPECT_EQ(vxtest::shellRun("tar -xOf " + q + " ./visual/shapes.xsel | xmllint --noout - && echo ok"), "ok\n");
    for (const char* member : {"intervalsA.sel", "intervalsB.sel"})
        EXPECT_EQ(vxtest::shellRun("tar -xOf " + q + " ./visual/" + member + " | head -c 11 | od -An -c | tr -s ' '"),
                  " T I n t e r v a l s \\0\n");
    EXPECT_EQ(
        vxtest::shellRun("tar -xOf " + q + " ./data.xml | xmllint --xpath 'string(/FSDATA/VISUAL/PREPROC/@page)' -"),
        "0\n");
    ASSERT_TRUE(exp->openFile(path));
    EXPECT_TRUE(tab->btAuto->isChecked());
    EXPECT_EQ(tab->page().intervals(0).limits(), limitsA);

    // an intervals file round-trips byte for byte
    const std::string ivl = sample + "/set.ivl", again = sample + "/again.ivl";
    tab->page().saveIntervalsFile(ivl);
    ASSERT_TRUE(tab->loadIntervalsFile(ivl));
    tab->page().saveIntervalsFile(again);
    EXPECT_EQ(vxtest::readFile(again), vxtest::readFile(ivl));

    // a selection member that cannot be written fails the save
    const std::string before = vxtest::readFile(path);
    exp->document.Description.setText("changed");
    exp->setStorage(new FailingTar);
    EXPECT_FALSE(exp->save());
    EXPECT_EQ(vxtest::readFile(path), before);
    tab.reset();
    exp.reset();
}

TEST(PreprocDialogs, TheBarCodeDialogAnswersOnEnter) {
    onNextModal([](QWidget* w) {
        auto* form = dynamic_cast<TfmBarCode*>(w);
        ASSERT_NE(form, nullptr);
        EXPECT_EQ(form->focusWidget(), form->edBarCode);  // the focus within the dialog
        QTest::keyClicks(form->edBarCode, QStringLiteral("4711"));
        QTest::keyClick(form->edBarCode, Qt::Key_Return);
    });
    EXPECT_EQ(readBarCode(nullptr), std::optional<std::string>("4711"));
    onNextModal([](QWidget* w) { QTest::mouseClick(dynamic_cast<TfmBarCode*>(w)->Button2, Qt::LeftButton); });
    EXPECT_EQ(readBarCode(nullptr), std::nullopt);
}

TEST(PreprocDialogs, TheRepeatDialogAnswersCountAndDelay) {
    onNextModal([](QWidget* w) { QTest::mouseClick(dynamic_cast<TfmMultiple*>(w)->Button1, Qt::LeftButton); });
    EXPECT_EQ(askRepeatParams(nullptr), (std::optional<std::pair<int32_t, int32_t>>(std::make_pair(2, 10))));
    onNextModal([](QWidget* w) {
        auto* form = dynamic_cast<TfmMultiple*>(w);
        form->edRepeatCount->SetValue(5);
        QTest::mouseClick(form->Button2, Qt::LeftButton);
    });
    EXPECT_EQ(askRepeatParams(nullptr), std::nullopt);
}

}  // namespace preproctab_test
