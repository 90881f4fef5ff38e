// The Result page offscreen: its thumbnails, tables and picture follow the
// experiment's work (load, analysis), the display mode recolours the view.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QCheckBox>
#include <QApplication>
#include <QImage>
#include <QLineEdit>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextCursor>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>
#include <QAbstractScrollArea>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <tuple>
#include <unistd.h>

#include "app/gui/analyse_tab.h"
#include "app/gui/chart_param_form.h"
#include "app/gui/checkpoint_dlgs.h"
#include "app/gui/fr_palette_widget.h"
#include "app/gui/fr_view_widget.h"
#include "app/main_window.h"
#include "base/storage/safe_file.h"
#include "base/storage/tar_storage.h"
#include "base/tests/test_util.h"
#include "base/sync.h"
#include "devices/own/webcam.h"
#include "devices/tests/sim_webcams.h"
#include "base/thread.h"
#include "controls/gui/chart_widget.h"
#include "controls/gui/title_grid.h"
#include "experiment/exp_base.h"
#include "gui/draw_grid.h"
#include "gui/tests/modal.h"
#include "imaging/area.h"
#include "imaging/handle_mouse.h"
#include "processing/numeric_export.h"

using namespace verdilux;

namespace analysetab_test {

class AnalyseTabTest : public ::testing::Test {
protected:
    void SetUp() override {
        ko::initSync();
        registerDocumentClasses();
        auto* grey = new ko::TPalette;
        grey->setCount(4096);
        for (int32_t i = 0; i < 4096; ++i) grey->setColor(i, uint32_t((i / 16) * 0x010101));
        palettes.append(grey);
        doc = std::make_unique<TExpData>();
        for (int i = 0; i < 3; ++i) doc->IrFrames.addFrame(ko::TIME(i * 500000), new ko::TFrameData(16, 8, 12, 2), 0);
        ko::TSubPicList& list = doc->Scripts.pictures();
        for (const char* name : {"a", "b", "c", "d"}) {
            list.add(name, "", -1, true, 2);
            auto* m = new ko::TFloatMatrix(16, 8);
            for (int32_t y = 0; y < 8; ++y)
                for (int32_t x = 0; x < 16; ++x) *m->at(x, y) = float(x + 10 * y);
            list.setMatrix(list.count() - 1, m, 0, 85);
        }
        ko::iptr<ko::TArea> area(new ko::TArea);
        area->setName("left");
        area->setLines({{0, 0, 3}, {1, 0, 3}});
        area->countPixels();
        doc->Areas.add(area);
        doc->Areas.compute();
        for (int32_t k = 0; k < 4; ++k) {
            ko::TFloatMatrix m;
            list.getMatrix(k, m);
            ko::setAreaStatistics(list, k, 0, m, *doc->Areas.getArea(0));
        }
        tab = std::make_unique<TAnalyseTab>(doc.get(), &palettes);
        tab->resize(1000, 700);
        tab->show();
    }
    void TearDown() override {
        tab.reset();
        doc.reset();
        ko::stopThreads();
        ko::freeThreads();
        ko::doneSync();
    }

    // A second area, "right", with its statistics in every picture.
    void addRightArea() {
        ko::iptr<ko::TArea> right(new ko::TArea);
        right->setName("right");
        right->setLines({{4, 8, 11}, {5, 8, 11}});
        right->countPixels();
        doc->Areas.add(right);
        doc->Areas.compute();
        ko::TSubPicList& list = doc->Scripts.pictures();
        for (int32_t k = 0; k < list.count(); ++k) {
            ko::TFloatMatrix m;
            list.getMatrix(k, m);
            ko::setAreaStatistics(list, k, 1, m, *doc->Areas.getArea(1));
        }
    }

    ko::TPaletteList palettes;
    std::unique_ptr<TExpData> doc;
    std::unique_ptr<TAnalyseTab> tab;
};

TEST_F(AnalyseTabTest, ALoadedExperimentFillsThumbnailsTablesAndPicture) {
    // the second and third pictures of other shapes than the first's 16 x 8
    ko::TSubPicList& list = doc->Scripts.pictures();
    const std::pair<int32_t, int32_t> shapes[] = {{8, 16}, {12, 12}};
    for (int32_t k = 1; k <= 2; ++k) {
        const auto [w, h] = shapes[k - 1];
        auto* m = new ko::TFloatMatrix(w, h);
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) *m->at(x, y) = float(x + 10 * y);
        list.setMatrix(k, m, 0, 85);
    }
    tab->resetView();
    EXPECT_EQ(tab->paletteBar()->selected(), 0);
    EXPECT_EQ(tab->thumbnailGrid()->rowCount(), 2);  // 4 pictures, 3 to a row
    EXPECT_EQ(tab->numericGrid()->Titles, (std::vector<std::string>{"", "size [pixels]", "a", "b", "c", "d"}));
    EXPECT_EQ(tab->numericGrid()->rowCount(), 2);
    ASSERT_FALSE(tab->view()->isEmpty());
    EXPECT_EQ(tab->view()->bitmap().width, 16);

    // the thumbnails as the grid shows them: each picture at its own shape
    // in the middle of its cell's square, white around it
    QApplication::processEvents();
    const QImage grid = tab->thumbnailGrid()->viewport()->grab().toImage();
    const struct {
        int column;
        QRect shown;  // in the cell's 128 x 128 square
    } thumbnails[] = {{0, QRect(0, 32, 128, 64)}, {1, QRect(32, 0, 64, 128)}, {2, QRect(0, 0, 128, 128)}};
    for (const auto& t : thumbnails) {
        const QRect cell = tab->thumbnailGrid()->cellRect(t.column, 0);
        ASSERT_GE(cell.height(), cell.width());
        // (inside the selected cell's dotted frame)
        const QRect inside(1, 1, cell.width() - 2, cell.width() - 2);
        QRect painted;
        for (int y = inside.top(); y <= inside.bottom(); ++y)
            for (int x = inside.left(); x <= inside.right(); ++x)
                if (grid.pixelColor(cell.left() + x, cell.top() + y) != QColor(Qt::white))
                    painted |= QRect(x, y, 1, 1);
        const QRect wanted = t.shown & inside;
        EXPECT_EQ(painted, wanted) << "thumbnail " << t.column << ": painted at " << painted.x() << "," << painted.y()
                                   << " " << painted.width() << "x" << painted.height() << ", not at " << wanted.x()
                                   << "," << wanted.y() << " " << wanted.width() << "x" << wanted.height();
    }
    TBitmap24 expected;
    tab->page().renderThumbnail(0, expected);
    const QRect cell = tab->thumbnailGrid()->cellRect(0, 0);
    // picture column 12 of row 0, outside the area: grey, half as high
    // in the cell as in the square sample
    const ko::RGB_PIXEL e = expected.at(100, 4);
    EXPECT_EQ(e, ko::RGB_PIXEL(36, 36, 36));
    const QColor shown = grid.pixelColor(cell.left() + 100, cell.top() + 32 + 2);
    EXPECT_EQ(shown, QColor(e.red, e.green, e.blue)) << cell.left() << " " << cell.top() << " " << cell.width();

    // "Color by Object" paints the area in one colour
    tab->findChild<QAbstractButton*>(QStringLiteral("rgColor1"))->click();
    EXPECT_EQ(tab->page().mode, 1);
    EXPECT_EQ(tab->view()->bitmap().at(0, 0), tab->view()->bitmap().at(3, 1));
}

// What the page does while the document works, as a person sees it: an
// analysis turns the page off until its end; a save and an analysis take
// the notepad's text into the document first (so the analysed page shows
// what was typed); the end of an analysis, a load or a clear shows the
// pictures as the work left them; a save and a progress step leave the
// page as it is.
TEST_F(AnalyseTabTest, ThePageFollowsTheDocumentsWork) {
    const struct {
        const char* work;
        TWorkKind kind;
        bool offWhileWorking, takesTheNotepad, showsWhatTheWorkMade;
    } rows[] = {
        {"analysis", acANALYSE, true, true, true},
        {"load", acLOAD, false, false, true},
        {"clear", acCLEAR, false, false, true},
        {"save", acSAVE, false, true, false},
        {"progress", acPROGRESS, false, false, false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.work);
        doc->Description.setText("leaf");
        doc->Scripts.pictures().setVisible(3, true);
        tab->resetView();
        ASSERT_EQ(tab->numericGrid()->Titles.size(), 6u);
        tab->notepad()->moveCursor(QTextCursor::End);
        tab->notepad()->insertPlainText(QStringLiteral(" typed"));
        doc->work.startWork(r.kind, "");
        EXPECT_EQ(tab->isEnabled(), !r.offWhileWorking);
        EXPECT_EQ(doc->Description.getText(), r.takesTheNotepad ? "leaf typed" : "leaf");
        // what the work made of the pictures
        doc->Scripts.pictures().setVisible(3, false);
        doc->work.endWork(r.kind, 1);
        EXPECT_TRUE(tab->isEnabled());
        EXPECT_EQ(tab->numericGrid()->Titles.size(), r.showsWhatTheWorkMade ? 5u : 6u);
        EXPECT_EQ(tab->thumbnailGrid()->rowCount(), r.showsWhatTheWorkMade ? 1 : 2);
        EXPECT_EQ(tab->notepad()->toPlainText(), r.takesTheNotepad || !r.showsWhatTheWorkMade
                                                     ? QStringLiteral("leaf typed")
                                                     : QStringLiteral("leaf"));
    }
    // a new experiment empties the page
    doc->Scripts.pictures().clear();
    doc->work.endWork(acCLEAR, 0);
    EXPECT_EQ(tab->numericGrid()->Titles.size(), 2u);
    EXPECT_TRUE(tab->view()->isEmpty());
}

// The "Graph" and "Histogram" sheets: the area curve follows the area's
// averaged kinetic and takes its colour in "Color by Object"; with "Select
// Only" 256 intervals of the selected areas plot 256 bars, the lowest
// values' bin 0 too, and fewer intervals fewer bars; of the whole picture
// bin 0 is the background's and has no bar.
TEST_F(AnalyseTabTest, KineticsAndHistogramChartsFollowThePage) {
    addRightArea();
    doc->AvgKinetics.compute();
    ASSERT_EQ(doc->AvgKinetics.count(), 2);
    tab->resetView();
    TKineticsChart& k = tab->kinetics();
    ASSERT_EQ(k.areaParams.size(), 2u);
    EXPECT_EQ(k.areaParams[0].name, "left");
    EXPECT_EQ(k.areaParams[0].series->xValues, (std::vector<double>{0, 0.5, 1}));
    EXPECT_EQ(k.areaParams[0].series->chart, static_cast<ko::TVxChart*>(tab->kineticsChart()));

    const ko::TVxChartSeries* bars = tab->histogramBars().series;
    auto* selectOnly = tab->findChild<QCheckBox*>(QStringLiteral("cbSelect"));
    ASSERT_NE(selectOnly, nullptr);
    ASSERT_TRUE(selectOnly->isChecked());
    EXPECT_EQ(bars->xValues.size(), 256u);
    const ko::THistogram& counts = tab->page().histogram();
    ASSERT_GT(counts.at(0), 0);
    EXPECT_EQ(bars->yValues.front(), double(counts.at(0)));
    auto* intervals = tab->findChild<QSpinBox*>(QStringLiteral("edNumberIntervals"));
    ASSERT_NE(intervals, nullptr);
    intervals->setValue(16);
    tab->updateHistogram();
    EXPECT_EQ(bars->xValues.size(), 16u);
    // the areas' pixels all have their bars
    double sum = 0;
    for (double v : bars->yValues) sum += v;
    EXPECT_EQ(sum, 16.0);
    selectOnly->click();
    QApplication::processEvents();
    EXPECT_EQ(bars->xValues.size(), 15u);
    EXPECT_EQ(bars->yValues.front(), double(tab->page().histogram().at(1)));
    selectOnly->click();
    QApplication::processEvents();
    EXPECT_EQ(bars->xValues.size(), 16u);

    tab->findChild<QAbstractButton*>(QStringLiteral("rgColor1"))->click();
    for (auto [area, x, y] : {std::tuple{0, 0, 0}, {1, 8, 4}}) {
        const ko::RGB_PIXEL c = tab->view()->bitmap().at(x, y);
        EXPECT_NE(c, ko::RGB_PIXEL(75, 75, 75)) << area;
        EXPECT_EQ(k.areaParams[size_t(area)].getColor(),
                  ko::TColor(c.red) | ko::TColor(c.green) << 8 | ko::TColor(c.blue) << 16)
            << area;
    }

    // the chart is painted with its marked-frame line and no fault
    tab->findChild<QTabWidget*>(QStringLiteral("pgResult"))->setCurrentIndex(0);
    QApplication::processEvents();
    EXPECT_FALSE(tab->kineticsChart()->grab().toImage().isNull());
    EXPECT_GE(tab->kineticsChart()->fullPaints(), 1);
}

// "Graph Editor" over the area curves: "Visible" switches the area off on
// the picture and in the tables, "Enable" hides every curve but keeps the
// flags, a typed multiplier re-plots the curve at once, a cancelled colour
// dialog keeps the colour.
TEST_F(AnalyseTabTest, GraphEditorSwitchesCurvesAndTheAreaSelection) {
    doc->AvgKinetics.compute();
    tab->resetView();
    tab->findChild<QAbstractButton*>(QStringLiteral("sbKinetics"))->click();
    TfmChartParam* editor = tab->areaEditorForm();
    ASSERT_TRUE(editor->isVisible());
    EXPECT_EQ(editor->grid()->rowCount(), 2);
    TChartParam& curve = tab->kinetics().areaParams.at(0);
    const std::vector<double> before = curve.series->yValues;

    editor->cellDoubleClicked(1, 1);
    EXPECT_FALSE(curve.visible);
    EXPECT_FALSE(curve.series->visible);
    EXPECT_EQ(tab->page().areaSelected, (std::vector<bool>{false}));
    EXPECT_EQ(tab->page().tableCell(0, 1, false), "");
    editor->cellDoubleClicked(1, 1);
    EXPECT_TRUE(tab->page().areaSelected[0]);

    editor->enableBox()->setChecked(false);
    EXPECT_TRUE(curve.visible);
    EXPECT_FALSE(curve.series->visible);
    editor->enableBox()->setChecked(true);
    EXPECT_TRUE(curve.series->visible);

    ASSERT_TRUE(editor->startEdit(4, 1));
    EXPECT_FALSE(editor->startEdit(0, 1));
    ASSERT_TRUE(editor->startEdit(4, 1));
    QTest::keyClicks(editor->cellEdit(), QStringLiteral("0,5"));
    EXPECT_EQ(curve.multiplier, 0.5f);
    ASSERT_EQ(curve.series->yValues.size(), before.size());
    for (size_t i = 0; i < before.size(); ++i) EXPECT_FLOAT_EQ(float(curve.series->yValues[i]), float(before[i] * 0.5));

    const ko::TColor colour = curve.getColor();
    editor->chooseColor = [](ko::TColor&) { return false; };
    editor->cellDoubleClicked(2, 1);
    EXPECT_EQ(curve.getColor(), colour);
    editor->chooseColor = [](ko::TColor& c) {
        c = 0x123456;
        return true;
    };
    editor->cellDoubleClicked(2, 1);
    EXPECT_EQ(curve.getColor(), ko::TColor(0x123456));
}

// Experiment > Export > Numeric reads the page: the areas whose curves are
// visible and the visible pictures only; the histogram export takes the
// page's histogram.
TEST_F(AnalyseTabTest, ExportsReadTheVisiblePicturesAndAreasOfThePage) {
    addRightArea();
    doc->AvgKinetics.compute();
    doc->Scripts.pictures().setVisible(1, false);
    tab->resetView();
    TResultPages pages;
    tab->bindExports(pages);
    ASSERT_EQ(tab->kinetics().areaParams.size(), 2u);
    tab->kinetics().areaParams[1].visible = false;
    const TVisibleFlags visible = pages.chartParams();
    EXPECT_EQ(visible, (TVisibleFlags{true, false}));
    EXPECT_EQ(pages.shownPictures(), (std::vector<int32_t>{0, 2, 3}));

    const TExportAreas areas = exportAreasOf(*doc);
    const TExportResults results = exportResultsOf(*doc);
    TFramesNumericExport numeric(pages.shownPictures(), &visible, areas, results);
    ko::TMStream stream;
    numeric.write(stream, 0, pages.shownPictures(), &visible, false);
    const std::string table = stream.toBytes();
    EXPECT_NE(table.find("left"), std::string::npos) << table;
    EXPECT_EQ(table.find("right"), std::string::npos) << table;
    for (const char* shown : {"\na\t", "\nc\t", "\nd\t"})
        EXPECT_NE(table.find(shown), std::string::npos) << shown << table;
    EXPECT_EQ(table.find("\nb\t"), std::string::npos) << table;

    // the page's histogram (256 intervals), not the first picture's 512 bins
    EXPECT_EQ(pages.histogram().count(), 256);
}

}  // namespace analysetab_test

namespace analysetab_test {

// The add dialog offers an empty name at first, stays open on OK while the
// name or the time is wrong and closes on Cancel whatever they hold.
TEST_F(AnalyseTabTest, AddDialogChecksOnOkOnly) {
    TdlgAddCheck dialog;
    TAddCheck state;  // as a page holds it before its first Add
    state.setTime(ko::TIME(1500000));
    QString refusal;
    onNextModal([&](QWidget*) {
        EXPECT_EQ(dialog.edCPName->text(), QString()) << "a first check point's name starts empty";
        EXPECT_EQ(dialog.EditTime->text(), QStringLiteral("1500000us"));
        onNextModal(
            [&](QWidget* box) {
                if (auto* message = qobject_cast<QMessageBox*>(box)) refusal = message->text();
                box->close();
                QTimer::singleShot(0, &dialog, [&] { dialog.btCancel->click(); });
            },
            &dialog);
        dialog.btOk->click();
    });
    EXPECT_FALSE(dialog.run(state));
    EXPECT_EQ(refusal, QStringLiteral("The check point needs a name")) << "OK without a name";

    bool refused = false;
    onNextModal([&](QWidget*) {
        dialog.edCPName->setText(QStringLiteral("1st"));
        onNextModal(
            [&](QWidget* box) {
                refused = true;
                box->close();
                dialog.edCPName->setText(QStringLiteral("Fm"));
                dialog.EditTime->setText(QStringLiteral("2.5s"));
                QTimer::singleShot(0, &dialog, [&] { dialog.btOk->click(); });
            },
            &dialog);
        dialog.btOk->click();
    });
    ASSERT_TRUE(dialog.run(state));
    EXPECT_TRUE(refused);
    EXPECT_EQ(state.name, "Fm");
    EXPECT_EQ(state.check().time, ko::TIME(2500000));
}

// Dialogs that answer at once, and a file name the test chooses.
class AnswerDialogs : public TCheckpointDialogs {
public:
    std::function<bool(TAddCheck&)> add;
    std::function<bool(TDelCheck&)> del;
    bool runAdd(TAddCheck& d) override { return add && add(d); }
    bool runDel(TDelCheck& d) override { return del && del(d); }
};

TEST_F(AnalyseTabTest, CheckPointButtonsAddDeleteSaveAndLoad) {
    tab->resetView();
    AnswerDialogs dialogs;
    tab->checkpointDialogs = &dialogs;
    int analyses = 0;
    tab->startAnalysis = [&] { ++analyses; };
    vxtest::TempDir dir;
    const std::string chosen = dir / "cp.txt";
    tab->askFileFor = [&](const TFileAsk& ask, std::string& path) {
        EXPECT_EQ(ask.suffix, QStringLiteral("TXT"));
        path = chosen;
        return true;
    };

    tab->currentFrame = 2;
    dialogs.add = [](TAddCheck& d) {
        EXPECT_EQ(d.timeText, "1000000us");  // the marked thermal frame
        d.name = "A";
        return true;
    };
    tab->btAddCheckClick();
    dialogs.add = [](TAddCheck& d) {
        d.name = "B";
        d.timeText = "2.5s";
        return true;
    };
    tab->btAddCheckClick();
    EXPECT_EQ(analyses, 0);
    tab->saveCheckpointsTo();
    std::ifstream in(chosen, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(bytes, "Verdilux6 Checkpoints File\r\n1000000us\tA\r\n2500000us\tB\r\n");

    dialogs.del = [](TDelCheck& d) {
        d.selected = {0, 1};
        return true;
    };
    tab->btDelCheckClick();
    EXPECT_EQ(doc->Checkpoints.count(), 0);
    EXPECT_EQ(analyses, 1);

    tab->btLoadCheckClick();
    EXPECT_EQ(doc->Checkpoints.count(), 2);
    EXPECT_EQ(analyses, 2);

    // a file that is no check-point file (a frames-visible file, an empty
    // one, random bytes) or holds a time that is no time is refused, said
    // with the file's name and logged; the list stays
    const std::string refused = "This file not contain Checkpoints: '" + chosen + "' ";
    const struct {
        std::string bytes;
        std::string said;
    } cases[] = {
        {"Verdilux7 File of Frames Visible\na\ttrue\n",
         refused + "begins with \"Verdilux7 File of Frames Visible\", not \"Verdilux6 Checkpoints File\""},
        {"", refused + "holds no text"},
        {std::string("\x8FPK\x03\x04\x7F\x9B", 7), refused + "begins with \"\\x8FPK\", not \"Verdilux6 Checkpoints File\""},
        {"Verdilux6 Checkpoints File\r\nsoon\tA\r\n",
         "The check point 'A' in '" + chosen + "' has the time 'soon', which is not a time: a number with the unit s, "
         "ms or us (a number alone is ms)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.said);
        std::ofstream(chosen, std::ios::binary) << c.bytes;
        vxtest::LogCapture log;
        QString error;
        answerNextBox(error);
        tab->findChild<QAbstractButton*>(QStringLiteral("btLoadCheck"))->click();
        EXPECT_EQ(error.toStdString(), c.said);
        EXPECT_EQ(log.count("TfmMain", "btLoadCheckClick -> " + c.said, ko::LOG_ERROR), 1);
        EXPECT_EQ(log.errors(), 1);
        EXPECT_EQ(doc->Checkpoints.count(), 2);
        EXPECT_EQ(analyses, 2);
    }
}

// The check-point file is written through the project's durable write: a
// folder sync after the rename, which only that write does, failing is
// this save's failure, and the person is told while the log says why.
TEST_F(AnalyseTabTest, ACheckPointSaveWritesDurablyAndItsFailureIsShownAndLogged) {
    tab->resetView();
    doc->Checkpoints.add(TFsCheck(ko::TIME(1000000), "A"));
    vxtest::TempDir dir;
    tab->askFileFor = [&](const TFileAsk&, std::string& path) {
        path = dir / "cp.txt";
        return true;
    };
    struct SyncFails {
        SyncFails() {
            ko::safeFileSeams().syncFolder = [](int) {
                errno = EIO;
                return -1;
            };
        }
        ~SyncFails() { ko::safeFileSeams().syncFolder = nullptr; }
    } fails;
    vxtest::LogCapture log;
    QString error;
    answerNextBox(error);
    tab->findChild<QAbstractButton*>(QStringLiteral("btSaveCheck"))->click();
    EXPECT_EQ(error, QStringLiteral("Save Checkpoints failed"));
    ASSERT_EQ(log.errors(), 1);
    for (const auto& line : log.lines()) {
        if (line.level != ko::LOG_ERROR) continue;
        EXPECT_EQ(line.message.rfind("saveCheckpointsTo -> failed", 0), 0u) << line.message;
        EXPECT_NE(line.message.find("durability is unknown"), std::string::npos) << line.message;
    }
}

}  // namespace analysetab_test

namespace analysetab_test {

// "Numerix Visible" lives beside the page: while an analysis rebuilds the
// picture list it is off and a check that still arrives changes nothing;
// at the end it is on again and shows the list the analysis made.
TEST_F(AnalyseTabTest, NumerixVisibleWaitsForTheAnalysis) {
    tab->resetView();
    tab->AdjustVisible1Click();
    QWidget* window = tab->numVisibleWindow();
    auto* list = window->findChild<QListWidget*>(QStringLiteral("cbItems"));
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->count(), 4);
    ASSERT_EQ(list->item(1)->checkState(), Qt::Checked);
    doc->work.startWork(3, "Analyse");
    EXPECT_FALSE(window->isEnabled());
    list->item(1)->setCheckState(Qt::Unchecked);
    EXPECT_TRUE(doc->Pictures.isVisible(1)) << "no check while the list is rebuilt";
    tab->AdjustVisible1Click();
    EXPECT_EQ(list->item(1)->checkState(), Qt::Unchecked) << "not filled from a list being rebuilt";
    doc->Pictures.setVisible(2, false);  // what the analysis made
    ASSERT_TRUE(window->isVisible());
    doc->work.endWork(3, 1);
    EXPECT_TRUE(window->isEnabled());
    ASSERT_EQ(list->count(), 4);
    EXPECT_EQ(list->item(1)->checkState(), Qt::Checked);
    EXPECT_EQ(list->item(2)->checkState(), Qt::Unchecked);
    list->item(2)->setCheckState(Qt::Checked);
    EXPECT_TRUE(doc->Pictures.isVisible(2));
}

TEST_F(AnalyseTabTest, VisiblePicturesFromTheListAndTheSettingsFile) {
    tab->resetView();
    tab->AdjustVisible1Click();
    auto* list = tab->numVisibleWindow()->findChild<QListWidget*>(QStringLiteral("cbItems"));
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->count(), 4);
    EXPECT_EQ(list->item(1)->checkState(), Qt::Checked);
    // unchecking takes the picture out of the grid and the tables at once
    list->item(1)->setCheckState(Qt::Unchecked);
    EXPECT_FALSE(doc->Pictures.isVisible(1));
    EXPECT_EQ(tab->numericGrid()->Titles, (std::vector<std::string>{"", "size [pixels]", "a", "c", "d"}));
    EXPECT_EQ(tab->thumbnailGrid()->rowCount(), 1);
    list->item(1)->setCheckState(Qt::Checked);
    EXPECT_EQ(tab->numericGrid()->Titles.size(), 6u);

    vxtest::TempDir dir;
    std::string chosen = dir / "v.opt";
    tab->askFileFor = [&](const TFileAsk& ask, std::string& path) {
        EXPECT_EQ(ask.suffix, QStringLiteral("OPT"));
        path = chosen;
        return true;
    };
    std::vector<std::string> asked;
    bool replace = false;
    tab->askReplace = [&](const std::string& text) {
        asked.push_back(text);
        return replace;
    };
    doc->Pictures.setVisible(2, false);
    tab->Save1Click();
    std::ifstream in(chosen, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(bytes, "Verdilux7 File of Frames Visible\na\ttrue\nb\ttrue\nc\tfalse\nd\ttrue\n");
    EXPECT_TRUE(asked.empty());
    // an existing file: the question, and Cancel writes nothing
    doc->Pictures.setVisible(2, true);
    tab->Save1Click();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0], chosen + " already exists.\nDo you want to replace it?");
    // loading it back hides "c" again
    tab->Load1Click();
    EXPECT_FALSE(doc->Pictures.isVisible(2));
    EXPECT_EQ(tab->numericGrid()->Titles.size(), 5u);
    // files that cannot be read or written are told and logged once, and
    // change nothing
    for (const auto& [item, file] : {std::pair{"Load1", dir / "missing.opt"}, {"Save1", dir / "no/folder/v.opt"}}) {
        chosen = file;
        vxtest::LogCapture log;
        QString error;
        answerNextBox(error);
        tab->findChild<QAction*>(QString::fromLatin1(item))->trigger();
        EXPECT_FALSE(error.isEmpty()) << item;
        EXPECT_EQ(log.countShown("TfmMain", std::string(item) + "Click -> ", error.toStdString(), ko::LOG_ERROR), 1)
            << item << ": " << error.toStdString();
        EXPECT_EQ(log.errors(), 1) << item;
    }
    EXPECT_FALSE(doc->Pictures.isVisible(2));
}

}  // namespace analysetab_test

namespace analysetab_test {

TEST_F(AnalyseTabTest, SaveImageWritesPictureBarAndAxis) {
    tab->resetView();
    const std::string path = ::testing::TempDir() + "analyse-save-" + std::to_string(::getpid()) + ".bmp";
    tab->askFileFor = [&](const TFileAsk& ask, std::string& chosen) {
        EXPECT_EQ(ask.suffix, QStringLiteral("bmp"));
        chosen = path;
        return true;
    };
    QDialog* shown = nullptr;
    tab->beforeSaveImage = [&](QDialog* form) {
        shown = form;
        auto* view = form->findChild<TFrViewWidget*>(QStringLiteral("FrView"));
        ASSERT_NE(view, nullptr);
        EXPECT_EQ(view->bitmap().width, 16);  // the page's picture, drawn in the window
        onNextModal([](QWidget* modal) { modal->findChild<QPushButton*>(QStringLiteral("ButtonSave"))->click(); });
    };
    tab->Save2Click();
    ASSERT_NE(shown, nullptr);
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::filesystem::remove(path);
    ASSERT_GE(bytes.size(), 26u);
    EXPECT_EQ(bytes.substr(0, 2), "BM");
    EXPECT_EQ(uint8_t(bytes[18]) | uint8_t(bytes[19]) << 8, 116);  // 16 + 100
    EXPECT_EQ(uint8_t(bytes[22]) | uint8_t(bytes[23]) << 8, 8);
}

}  // namespace analysetab_test

namespace analysetab_test {

// "Checkpoint" puts the check points on the kinetics chart; a check point
// added, edited or deleted is marked (or unmarked) at once.
TEST_F(AnalyseTabTest, CheckpointBoxMarksTheCheckPointsOnTheKineticsChart) {
    doc->Checkpoints.add(TFsCheck(ko::TIME(500000), "A"));
    tab->resetView();
    const std::vector<ko::LabelPoint>& marks = tab->kinetics().checkpointLabels->xLabels;
    EXPECT_TRUE(marks.empty());
    auto* box = tab->findChild<QCheckBox*>(QStringLiteral("cbShowCheck"));
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->isEnabled());
    box->click();
    ASSERT_EQ(marks.size(), 1u);
    EXPECT_EQ(marks[0].text, "A");
    EXPECT_DOUBLE_EQ(marks[0].x, 0.5);

    AnswerDialogs dialogs;
    tab->checkpointDialogs = &dialogs;
    tab->startAnalysis = [] {};
    dialogs.add = [](TAddCheck& d) {
        d.name = "B";
        d.timeText = "1.5s";
        return true;
    };
    tab->btAddCheckClick();
    ASSERT_EQ(marks.size(), 2u);
    EXPECT_DOUBLE_EQ(marks[1].x, 1.5);
    dialogs.del = [](TDelCheck& d) {
        d.selected = {0};
        return true;
    };
    tab->btDelCheckClick();
    ASSERT_EQ(marks.size(), 1u);
    EXPECT_EQ(marks[0].text, "B");
    // the marks survive a rebuild of the page, and go with the box
    doc->work.endWork(1, 0);
    EXPECT_EQ(marks.size(), 1u);
    box->click();
    EXPECT_TRUE(marks.empty());
}

}  // namespace analysetab_test

namespace analysetab_test {

// "Manual Color" takes the typed range for the picture; Enter in "Max"
// stores a new bound at once; the edits follow the picture and the mode.
// "Histogram" hides and shows its sheet.
TEST_F(AnalyseTabTest, ManualRangeEditsAndTheHistogramSwitch) {
    tab->resetView();
    auto* manual = tab->findChild<QCheckBox*>(QStringLiteral("cbManual"));
    auto* edMax = tab->findChild<QLineEdit*>(QStringLiteral("edMax"));
    auto* edMin = tab->findChild<QLineEdit*>(QStringLiteral("edMin"));
    ASSERT_TRUE(manual && edMax && edMin);
    EXPECT_TRUE(manual->isEnabled());
    EXPECT_FALSE(manual->isChecked());
    EXPECT_FALSE(edMax->isEnabled());
    // the areas' range: area "left" spans 0 .. 13
    EXPECT_EQ(edMin->text(), QStringLiteral("0"));
    EXPECT_EQ(edMax->text(), QStringLiteral("13"));

    edMin->setText(QStringLiteral("2"));
    edMax->setText(QStringLiteral("10.5"));
    manual->click();
    EXPECT_TRUE(edMax->isEnabled());
    EXPECT_EQ(tab->paletteBar()->minimum(), 2.0);
    EXPECT_EQ(tab->paletteBar()->maximum(), 10.5);
    EXPECT_EQ(tab->page().lastRange().limitMax, 13.0f);  // the limits stay the areas'

    edMax->setFocus();
    edMax->selectAll();
    QTest::keyClicks(edMax, QStringLiteral("12.25"));
    QTest::keyClick(edMax, Qt::Key_Return);
    EXPECT_EQ(tab->paletteBar()->maximum(), 12.25);
    EXPECT_EQ(edMax->text(), QStringLiteral("12.25"));

    // another display mode has its own range; back again, the manual one
    tab->findChild<QAbstractButton*>(QStringLiteral("rgColor1"))->click();
    EXPECT_FALSE(manual->isChecked());
    EXPECT_FALSE(edMax->isEnabled());
    tab->findChild<QAbstractButton*>(QStringLiteral("rgColor0"))->click();
    EXPECT_TRUE(manual->isChecked());
    EXPECT_EQ(tab->paletteBar()->maximum(), 12.25);
    manual->click();
    EXPECT_EQ(tab->paletteBar()->maximum(), 13.0);

    auto* pages = tab->findChild<QTabWidget*>(QStringLiteral("pgResult"));
    auto* histogram = tab->findChild<QCheckBox*>(QStringLiteral("cbHistogram"));
    ASSERT_TRUE(pages && histogram);
    const int sheet = pages->indexOf(tab->histogramChart()->parentWidget());
    ASSERT_GE(sheet, 0);
    EXPECT_TRUE(histogram->isChecked());
    histogram->click();
    EXPECT_FALSE(pages->isTabVisible(sheet));
    pages->setCurrentIndex(0);
    histogram->click();
    EXPECT_TRUE(pages->isTabVisible(sheet));
    EXPECT_EQ(pages->currentIndex(), sheet);
    // "Select Only": every interval of the selected areas has its bar
    EXPECT_EQ(tab->histogramBars().series->xValues.size(), 256u);
}

}  // namespace analysetab_test

namespace analysetab_test {

// "Notepad": the description shows when the page is rebuilt, typing marks
// the experiment modified, a save writes the text into the archive (read
// back with GNU tar, CR LF lines), and a character Windows-1252 cannot hold
// is refused.
TEST_F(AnalyseTabTest, NotepadShowsEditsAndSavesTheDescription) {
    doc->Description.setText("leaf 3\r\nwatered");
    doc->setModified(false);
    tab->resetView();
    QPlainTextEdit* notepad = tab->notepad();
    ASSERT_NE(notepad, nullptr);
    EXPECT_TRUE(notepad->isEnabled());
    EXPECT_EQ(notepad->toPlainText(), QStringLiteral("leaf 3\nwatered"));
    EXPECT_FALSE(doc->isModified());
    // an unchanged text saved leaves the experiment as it was
    doc->work.startWork(2, "");
    EXPECT_FALSE(doc->isModified());

    notepad->setFocus();
    notepad->moveCursor(QTextCursor::End);
    QTest::keyClicks(notepad, QStringLiteral(" ok"));
    EXPECT_TRUE(doc->isModified());
    EXPECT_EQ(doc->Description.getText(), "leaf 3\r\nwatered");  // until the save
    notepad->insertPlainText(QString(QChar(0x2713)));  // typed or pasted
    EXPECT_EQ(notepad->toPlainText(), QStringLiteral("leaf 3\nwatered ok"));
    notepad->insertPlainText(QString(QChar(0xB1)) + QStringLiteral("1"));

    vxtest::TempDir dir;
    const std::string path = dir / "exp.tar";
    {
        ko::TTarStorage tar;
        tar.openWrite(path);
        doc->save(&tar);
        tar.close();
    }
    EXPECT_EQ(doc->Description.getText(), "leaf 3\r\nwatered ok\xB1" "1");
    FILE* member = ::popen(("tar -xOf '" + path + "' ./description").c_str(), "r");
    ASSERT_NE(member, nullptr);
    std::string bytes;
    char buffer[256];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, member)) > 0;) bytes.append(buffer, n);
    EXPECT_EQ(::pclose(member), 0);
    EXPECT_EQ(bytes, "leaf 3\r\nwatered ok\xB1" "1");

    // a new experiment empties the notepad
    doc->newExperiment();
    EXPECT_TRUE(notepad->toPlainText().isEmpty());
    EXPECT_FALSE(notepad->isEnabled());
}

}  // namespace analysetab_test

namespace analysetab_test {

// "WebCam": pictures the (simulated) web camera gave the experiment show
// after a script's end, "<" and ">" browse them, a right click saves the
// shown one as a BMP file that reads back the same; without pictures the
// tab set is hidden and the Numerix page shows.
TEST_F(AnalyseTabTest, WebCamPageBrowsesAndSavesTheExperimentsPictures) {
    tab->resetView();
    auto* tabs = tab->findChild<QTabBar*>(QStringLiteral("TabSet"));
    auto* notebook = tab->findChild<QStackedWidget*>(QStringLiteral("Notebook"));
    auto* counter = tab->findChild<QLabel*>(QStringLiteral("StaticText1"));
    auto* image = tab->findChild<QWidget*>(QStringLiteral("Image1"));
    ASSERT_TRUE(tabs && notebook && counter && image);
    EXPECT_FALSE(tabs->isVisible());
    EXPECT_EQ(counter->text(), QStringLiteral("0 / 0"));

    {
        const auto webCams = vxtest::useSimulatedWebCams(64, 48);
        ko::TWebCamControl camera;
        camera.setIndex(1);
        camera.setSize(64, 48);
        camera.build();
        camera.run();
        ko::TWebCam part;
        for (const char* name : {"top", "side"}) {
            auto* frame = new ko::TFrameData;
            part.snapshot(*frame, 1);
            doc->WebCam.add(frame, name);
        }
    }
    tab->onScriptEnd();
    EXPECT_NE(doc->WebCam.getArea(0), nullptr);  // the plant areas were computed
    EXPECT_TRUE(tabs->isVisible());
    EXPECT_EQ(counter->text(), QStringLiteral("1 / 2"));
    tabs->setCurrentIndex(1);
    EXPECT_EQ(notebook->currentIndex(), 1);
    auto* next = tab->findChild<QPushButton*>(QStringLiteral("SpeedButton3"));
    auto* previous = tab->findChild<QPushButton*>(QStringLiteral("SpeedButton2"));
    next->click();
    next->click();
    EXPECT_EQ(counter->text(), QStringLiteral("2 / 2"));
    previous->click();
    previous->click();
    EXPECT_EQ(counter->text(), QStringLiteral("1 / 2"));

    // the file dialog the page asks through, counted
    vxtest::TempDir dir;
    const std::string path = dir / "shown.bmp";
    const auto dialog = tab->askFileFor;
    int asked = 0;
    tab->askFileFor = [&](const TFileAsk& ask, std::string& chosen) {
        ++asked;
        EXPECT_EQ(ask.suffix, QStringLiteral("bmp"));
        return dialog(ask, chosen);
    };
    QTest::mouseClick(image, Qt::LeftButton);
    EXPECT_EQ(asked, 0);
    QString question;
    {
        QObject scope;
        answerSave(QString::fromStdString(path), QMessageBox::No, question, scope);
        QTest::mouseClick(image, Qt::RightButton);
    }
    ASSERT_EQ(asked, 1);
    EXPECT_EQ(question, QString()) << "a new file needs no question";
    const QImage saved(QString::fromStdString(path), "BMP");
    ASSERT_EQ(saved.size(), QSize(64, 48));
    for (auto [x, y] : {std::pair{0, 0}, {33, 20}, {63, 47}}) {
        uint8_t bgr[3];
        ko::TSimWebCams::pixel(x, y, bgr);
        EXPECT_EQ(saved.pixelColor(x, y), QColor(bgr[2], bgr[1], bgr[0])) << x << "," << y;
    }
    // a file that is there: the question, and No keeps the file
    std::ofstream(path, std::ios::binary | std::ios::trunc) << "old";
    {
        QObject scope;
        answerSave(QString::fromStdString(path), QMessageBox::No, question, scope);
        QTest::mouseClick(image, Qt::RightButton);
    }
    EXPECT_EQ(question.toStdString(), path + " \nalready exists.\nDo you want to replace it?");
    EXPECT_EQ(vxtest::readFile(path), "old");
    // a folder that is not there: told, and logged once
    vxtest::LogCapture log;
    QString error;
    answerFileThenError(QString::fromStdString(dir / "missing/shown.bmp"), error);
    QTest::mouseClick(image, Qt::RightButton);
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(log.countShown("TfmMain", "Image1Click -> ", error.toStdString(), ko::LOG_ERROR), 1)
        << error.toStdString();
    EXPECT_EQ(log.errors(), 1);
    tab->askFileFor = dialog;

    doc->newExperiment();
    EXPECT_FALSE(tabs->isVisible());
    EXPECT_EQ(notebook->currentIndex(), 0);
    EXPECT_EQ(counter->text(), QStringLiteral("0 / 0"));
}

}  // namespace analysetab_test

namespace analysetab_test {

// The picture under the pointer: the read-out in status panel 2; a double
// click on an area switches its curve and takes it out of the tables, a
// second one brings it back; the right button opens "Save Image";
// "Analyze  " starts the analysis; the formula of the picture shows under
// the thumbnails.
TEST_F(AnalyseTabTest, PictureMouseAnalyzeButtonAndTerm) {
    doc->AvgKinetics.compute();
    ko::TSubPicList& list = doc->Scripts.pictures();
    list.add("e", "Fm-Fo", -1, true, 2);
    auto* m = new ko::TFloatMatrix(16, 8);
    for (int32_t y = 0; y < 8; ++y)
        for (int32_t x = 0; x < 16; ++x) *m->at(x, y) = float(x);
    list.setMatrix(4, m, 0, 15);
    tab->resetView();
    auto* term = tab->findChild<QLabel*>(QStringLiteral("lbTerm"));
    ASSERT_NE(term, nullptr);
    EXPECT_EQ(term->text(), QString());
    tab->thumbnailGrid()->selectCell(1, 1);  // the fifth picture
    tab->thumbnailGrid()->OnClick();
    EXPECT_EQ(term->text(), QStringLiteral("Fm-Fo"));
    tab->thumbnailGrid()->selectCell(0, 0);
    tab->thumbnailGrid()->OnClick();
    EXPECT_EQ(term->text(), QString());

    TFrViewWidget* view = tab->view();
    const TRect box = static_cast<const TFrView*>(view)->paintBox();
    ASSERT_GT(box.Width(), 0);
    auto at = [&](int32_t x, int32_t y) {
        return std::pair{int32_t((x + 0.5) * box.Width() / 16), int32_t((y + 0.5) * box.Height() / 8)};
    };
    auto [ax, ay] = at(2, 1);
    view->onMouseMove(0, ax, ay);
    EXPECT_EQ(view->panelText(2).rfind("Name:a  Obj:left ", 0), 0u) << view->panelText(2);
    auto [bx, by] = at(12, 5);
    view->onMouseMove(0, bx, by);
    EXPECT_EQ(view->panelText(2), "");

    view->onMouseDown(ko::ssLeft, ax, ay);
    tab->FrViewpbFrameDblClick();
    EXPECT_FALSE(tab->kinetics().areaParams[0].visible);
    EXPECT_EQ(tab->page().tableCell(0, 1, false), "");
    tab->FrViewpbFrameDblClick();
    EXPECT_TRUE(tab->kinetics().areaParams[0].visible);
    EXPECT_EQ(tab->page().tableCell(0, 1, false), "left");
    view->onMouseDown(ko::ssLeft, bx, by);  // between the areas: no curve changes
    tab->FrViewpbFrameDblClick();
    EXPECT_TRUE(tab->kinetics().areaParams[0].visible);

    int windows = 0;
    tab->beforeSaveImage = [&](QDialog* form) {
        ++windows;
        QTimer::singleShot(0, form, [form] { form->reject(); });
    };
    view->onMouseUp(ko::ssLeft, ax, ay);
    EXPECT_EQ(windows, 0);
    view->onMouseUp(ko::ssRight, ax, ay);
    EXPECT_EQ(windows, 1);

    int analyses = 0;
    tab->startAnalysis = [&] { ++analyses; };
    tab->findChild<QPushButton*>(QStringLiteral("btAnalyse"))->click();
    EXPECT_EQ(analyses, 1);
}

// The layout button: the picture alone, the result sheets alone, both.
TEST_F(AnalyseTabTest, LayoutButtonCyclesPictureResultsAndBoth) {
    tab->resetView();
    auto* button = tab->findChild<QAbstractButton*>(QStringLiteral("btCicleView"));
    auto* pages = tab->findChild<QTabWidget*>(QStringLiteral("pgResult"));
    ASSERT_TRUE(button && pages);
    const std::pair<bool, bool> expected[] = {{true, false}, {false, true}, {true, true}};
    for (const auto& [picture, results] : expected) {
        button->click();
        EXPECT_EQ(tab->view()->isVisible(), picture);
        EXPECT_EQ(pages->isVisible(), results);
    }
}

}  // namespace analysetab_test

namespace analysetab_test {

void sendWheel(QWidget* target, int delta) {
    QWheelEvent e(QPointF(5, 5), target->mapToGlobal(QPointF(5, 5)), QPoint(), QPoint(0, delta), Qt::NoButton,
                  Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(target, &e);
}

// What the page offers follows the experiment and the picture shown: the
// chart's buttons, the palette bar and "Select Only" with data and a
// picture, "Group Color" for a picture of a group only, "Normalize" with
// averaged kinetics; the bar's axis by "cfg.analyse.axis-view" (off without
// a configuration). An emptied experiment offers none of them, its bar
// starts again at 0 .. 4095 and the wheel does not zoom it.
TEST_F(AnalyseTabTest, ControlsFollowTheExperimentAndThePictureShown) {
    ko::TSubPicList& list = doc->Scripts.pictures();
    list.add("grouped", "", 0, true, 2);
    auto* m = new ko::TFloatMatrix(16, 8);
    for (int32_t y = 0; y < 8; ++y)
        for (int32_t x = 0; x < 16; ++x) *m->at(x, y) = float(100 + x);
    list.setMatrix(4, m, 0, 85);
    ko::setAreaStatistics(list, 4, 0, *m, *doc->Areas.getArea(0));
    tab->resetView();
    auto enabled = [&](const char* name) {
        auto* w = tab->findChild<QWidget*>(QString::fromLatin1(name));
        EXPECT_NE(w, nullptr) << name;
        return w && w->isEnabled();
    };
    const char* const withData[] = {"sbSignals", "sbKinetics", "sbScaleY", "sbScaleX", "sbScale", "SpeedButtonLL",
                                    "pbColor", "sbAxis", "cbSelect", "btCicleView", "cbManual", "btAnalyse"};
    for (const char* name : withData) EXPECT_TRUE(enabled(name)) << name;
    EXPECT_FALSE(enabled("cbGroup")) << "picture a belongs to no group";
    EXPECT_FALSE(enabled("cbNormalize")) << "no averaged kinetics";
    EXPECT_FALSE(tab->paletteBar()->axisVisible());

    // the grouped picture (the fifth) offers "Group Color", the first not again
    for (auto [column, row, grouped] : {std::tuple{1, 1, true}, {0, 0, false}}) {
        tab->thumbnailGrid()->selectCell(column, row);
        tab->thumbnailGrid()->OnClick();
        EXPECT_EQ(enabled("cbGroup"), grouped) << column << " " << row;
    }
    doc->AvgKinetics.compute();
    doc->work.endWork(1, 0);
    EXPECT_TRUE(enabled("cbNormalize"));

    // the wheel over the picture zooms while there is an experiment
    TFrViewWidget* view = tab->view();
    const int32_t zoom = view->getZoom();
    sendWheel(view->paintBox(), -120);
    EXPECT_EQ(view->getZoom(), zoom + 5);

    doc->newExperiment();
    tab->resetView();
    for (const char* name : withData) EXPECT_FALSE(enabled(name)) << name;
    EXPECT_FALSE(enabled("cbGroup"));
    EXPECT_FALSE(enabled("cbNormalize"));
    EXPECT_EQ(tab->paletteBar()->minimum(), 0.0);
    EXPECT_EQ(tab->paletteBar()->maximum(), 4095.0);
    for (int delta : {-120, 120, 240}) {
        sendWheel(view->paintBox(), delta);
        sendWheel(view->scrollBox()->viewport(), delta);
        EXPECT_EQ(view->getZoom(), zoom + 5) << delta;
    }
}

}  // namespace analysetab_test
