// The Live page as a widget on the program's real start (offscreen): the
// false-colour picture of the simulated camera's frame variable, the
// overflow warning drawn yellow on red in the view's status bar, the page's
// device panel, the bad-pixel wait's window with its Cancel, and the two
// simulated web cameras on their pages.
#include "app/gui/live_tab.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QMessageBox>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>

#include "app/gui/fr_view_widget.h"
#include "app/gui/progress_form.h"
#include "app/gui/snapshot_form.h"
#include "app/startup.h"
#include "app/tests/program_objects.h"
#include "base/platform.h"
#include "base/sync.h"
#include "base/tests/test_util.h"
#include "config/folders.h"
#include "config/registry.h"
#include "config/typed_vars.h"
#include "devices/gui/webcam_control2.h"
#include "devices/other/webcam_control.h"
#include "devices/own/testcam.h"
#include "devices/own/webcam.h"
#include "devices/tests/testcam_env.h"
#include "devices/verdilux.h"
#include "gui/tests/modal.h"

using namespace verdilux;

namespace {

class LiveTabWidget : public ::testing::Test {
protected:
    static void SetUpTestSuite() { dir = new vxtest::TProgramObjects; }
    static void TearDownTestSuite() {
        delete dir;
        dir = nullptr;
    }
    void SetUp() override {
        // two simulated web cameras
        TRegIniFile().WriteInteger("WebCam", "Simulated", 2);
        tab = std::make_unique<TLiveTab>();
        // wide enough for the view's four status panels beside the controls
        tab->resize(1600, 800);
        tab->show();
        tab->resetView();
    }
    void TearDown() override { tab.reset(); }

    // A 12-bit frame of zeros with one pixel at `maximum`, as a camera
    // publishes it.
    static void publish(uint16_t maximum) {
        auto* v = dynamic_cast<ko::TFrameVar*>(var::root()->find("verdilux.frame"));
        ASSERT_NE(v, nullptr);
        {
            types::locker hold(v);
            v->frame.setSize(64, 32, 12, 2);
            std::memset(v->frame.pixels(), 0, size_t(v->frame.byteCount()));
            v->frame.pixels()[20] = uint8_t(maximum);
            v->frame.pixels()[21] = uint8_t(maximum >> 8);
        }
        v->rangeLow = 0;
        v->rangeHigh = maximum;
        v->raiseChanged();
        // the redraw it asked for, then what that redraw posted
        QApplication::processEvents();
        QApplication::processEvents();
    }
    // How many pixels of the status bar's panel 3 pass the test.
    template <class Test>
    int panelPixels(Test test) {
        const QImage shot = tab->FrViewStatus->grab().toImage().convertToFormat(QImage::Format_RGB32);
        // panels 0 to 2 are 80, 150 and 200 wide
        const QRect r(80 + 150 + 200, 0, shot.width() - 430, shot.height());
        int n = 0;
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right() && x < shot.width(); ++x)
                if (test(QColor(shot.pixel(x, y)))) ++n;
        return n;
    }

    // Serves the events until `done` (at most 10 s).
    static bool pumpUntil(const std::function<bool()>& done) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) return false;
            QApplication::processEvents(QEventLoop::AllEvents, 20);
        }
        return true;
    }
    // Whether the frame is the simulated web camera's picture, upright.
    static bool simulatedPicture(const ko::TFrameData& frame) {
        if (frame.width() != 640 || frame.height() != 480 || frame.bytesPerPixel() != 3) return false;
        for (int32_t y = 0; y < frame.height(); y += 7)
            for (int32_t x = 0; x < frame.width(); x += 13) {
                uint8_t bgr[3];
                ko::TSimWebCams::pixel(x, y, bgr);
                if (std::memcmp(frame.getRow(y) + 3 * x, bgr, 3) != 0) return false;
            }
        return true;
    }

    static vxtest::TProgramObjects* dir;
    std::unique_ptr<TLiveTab> tab;
};

vxtest::TProgramObjects* LiveTabWidget::dir = nullptr;

TEST_F(LiveTabWidget, OverflowIsYellowOnRedAndClearsBelowTheTop) {
    const auto red = [](const QColor& c) { return c == QColor(255, 0, 0); };
    // the text's edges blend into the red: yellow is red and much green
    const auto yellow = [](const QColor& c) { return c.red() > 200 && c.green() > 128 && c.blue() < 100; };
    publish(4095);
    EXPECT_EQ(tab->page().overflowText(), " PIXELS   OVERFLOW ");
    EXPECT_GT(panelPixels(red), 200) << "a red box";
    EXPECT_GT(panelPixels(yellow), 20) << "yellow text";
    publish(4094);
    EXPECT_EQ(panelPixels(red), 0);
    EXPECT_EQ(panelPixels(yellow), 0);
}

TEST_F(LiveTabWidget, TheFrameIsShownInTheLiveColours) {
    publish(4095);
    QWidget* box = tab->FrViewOVU->paintBox();
    ASSERT_NE(box, nullptr);
    const QImage shot = box->grab().toImage().convertToFormat(QImage::Format_RGB32);
    // the 64 x 32 picture stretched over the camera's resolution
    ASSERT_GT(shot.width(), 0);
    const int sx = shot.width() / 64, sy = shot.height() / 32;
    ASSERT_GE(sx, 1);
    ASSERT_GE(sy, 1);
    const QPoint origin(sx / 2, sy / 2);
    const ko::RGB_PIXEL zero = tab->page().colorTable().at(0);
    EXPECT_EQ(shot.pixel(origin + QPoint(0, 0)) & 0xFFFFFF, qRgb(zero.red, zero.green, zero.blue) & 0xFFFFFF);
    const size_t top = std::min<size_t>(4095, tab->page().colorTable().size() - 1);
    const ko::RGB_PIXEL high = tab->page().colorTable().at(top);
    EXPECT_EQ(shot.pixel(origin + QPoint(10 * sx, 0)) & 0xFFFFFF, qRgb(high.red, high.green, high.blue) & 0xFFFFFF)
        << "pixel 10 of the first row is 4095";
}

TEST_F(LiveTabWidget, ThePlusAndMinusButtonsZoomTheLivePictureDownToTwenty) {
    tab->FrViewOVU->setZoom(100);
    tab->sbPlus->click();
    EXPECT_EQ(tab->FrViewOVU->getZoom(), 105);
    EXPECT_EQ(tab->FrViewOVU->panelText(0), "Zoom 105%");
    tab->sbMinus->click();
    tab->sbMinus->click();
    EXPECT_EQ(tab->FrViewOVU->getZoom(), 95);
    tab->FrViewOVU->setZoom(22);
    tab->sbMinus->click();
    EXPECT_EQ(tab->FrViewOVU->getZoom(), 20) << "the view keeps at least 20";
    tab->sbMinus->click();
    EXPECT_EQ(tab->FrViewOVU->getZoom(), 20);
    tab->sbPlus->click();
    EXPECT_EQ(tab->FrViewOVU->getZoom(), 25);
}

TEST_F(LiveTabWidget, TheSourceListAndTheDevicePanel) {
    // the first showing opened the two simulated web cameras
    QStringList items;
    for (int i = 0; i < tab->ComboBoxSrc->count(); ++i) items << tab->ComboBoxSrc->itemText(i);
    EXPECT_EQ(items, (QStringList{"OVU", "CAM 1", "CAM 2"}));
    EXPECT_TRUE(tab->ComboBoxSrc->isEnabled());
    const QImage shot = tab->stBarLive->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QRgb background = shot.pixel(2, shot.height() / 2) & 0xFFFFFF;
    const bool detected = GetVerdilux()->getVars().detected.getValue();
    EXPECT_EQ(background, detected ? qRgb(0, 128, 0) & 0xFFFFFF : qRgb(255, 255, 0) & 0xFFFFFF);
}

TEST_F(LiveTabWidget, TheSnapshotButtonOpensAStayOnTopWindowWithTheFrame) {
    vxtest::TempDir frames;
    verdilux::TTestcam::setFrameFolder(frames.path());
    const vxtest::AtScopeEnd ownFrames([] { verdilux::TTestcam::setFrameFolder(""); });
    vxtest::writeTestcamFrame(frames / "0.dumm", 32, 16, 1000);
    tab->setSourcePage(1);
    tab->setSourcePage(0);  // the own camera's preview runs
    ASSERT_TRUE(tab->sbSnapShot->isEnabled());
    tab->sbSnapShot->click();
    EXPECT_FALSE(tab->sbSnapShot->isEnabled()) << "off while the snapshot is taken";
    for (int i = 0; i < 500 && !tab->lastSnapshot; ++i) {
        QApplication::processEvents();
        ko::pumpSyncRequests(10);
    }
    ASSERT_TRUE(tab->lastSnapshot);
    EXPECT_TRUE(tab->lastSnapshot->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_TRUE(tab->lastSnapshot->isVisible());
    EXPECT_EQ(tab->lastSnapshot->FrView()->bitmap().width, 32);
    EXPECT_TRUE(tab->sbSnapShot->isEnabled());
    // a window left open closes with the page, before the palettes it paints
    // with end with the program
    const QPointer<TfmSnapshot> open = tab->lastSnapshot;
    tab->setSourcePage(1);
    tab.reset();
    EXPECT_TRUE(open.isNull());
}

// A change of the camera's node (every adaptor open) resets the page, which
// reads the "Live" settings: the palettes picked meanwhile stay.
TEST_F(LiveTabWidget, PalettesPickedStayOverACameraChange) {
    ASSERT_GE(GetPalettes()->count(), 3);
    TRegIniFile().WriteInteger("Live", "PaletteIndex", 0);
    TRegIniFile().WriteInteger("Live", "IrPaletteIndex", 0);
    tab->resetView();
    ASSERT_EQ(tab->PaletteOVU->selected(), 0);
    // picked from the bars' menus
    tab->PaletteOVU->menuItemClick(2);
    tab->thermalPalette()->menuItemClick(1);
    ASSERT_EQ(tab->page().paletteIndex(), 2);
    ko::TDynVar* node = dynamic_cast<ko::TDynVar*>(var::root()->find("verdilux"));
    ASSERT_NE(node, nullptr);
    node->raiseChanged();
    QApplication::processEvents();
    EXPECT_EQ(tab->PaletteOVU->selected(), 2);
    EXPECT_EQ(tab->page().paletteIndex(), 2);
    EXPECT_EQ(tab->PaletteIR->selected(), 1);
    EXPECT_EQ(TRegIniFile().ReadInteger("Live", "PaletteIndex", -1), 2);
    EXPECT_EQ(TRegIniFile().ReadInteger("Live", "IrPaletteIndex", -1), 1);
}

// The thermal camera's view and its palette bar are made when their page
// of the sources is first shown, not with the page: a station without a
// thermal camera never shows them. Made, they show at once with the
// palette of the page's setting, the page's reset selects the bar's
// palette as before, and showing the page again makes nothing anew.
TEST_F(LiveTabWidget, TheThermalViewIsMadeWhenItsPageIsFirstShown) {
    ASSERT_GE(GetPalettes()->count(), 3);
    // the suite's page goes first: it writes its settings as it goes
    tab.reset();
    TRegIniFile().WriteInteger("Live", "IrPaletteIndex", 2);
    const vxtest::AtScopeEnd reset([] { TRegIniFile().WriteInteger("Live", "IrPaletteIndex", 0); });
    tab = std::make_unique<TLiveTab>();
    tab->resize(1600, 800);
    tab->show();
    tab->resetView();
    QWidget* quanto = tab->Notebook->widget(srcThermal);
    ASSERT_NE(quanto, nullptr);
    EXPECT_EQ(quanto->objectName(), "QUANTO");
    EXPECT_EQ(tab->FrViewIR, nullptr) << "the page made the thermal view before it showed";
    EXPECT_EQ(tab->PaletteIR, nullptr);
    EXPECT_TRUE(quanto->findChildren<QWidget*>().isEmpty());

    tab->setSourcePage(srcThermal);
    ASSERT_NE(tab->FrViewIR, nullptr) << "the shown page has no view";
    ASSERT_NE(tab->PaletteIR, nullptr);
    EXPECT_TRUE(quanto->isAncestorOf(tab->FrViewIR));
    EXPECT_EQ(tab->FrViewIR->objectName(), "FrViewIR");
    EXPECT_EQ(tab->PaletteIR->objectName(), "PaletteIR");
    EXPECT_TRUE(tab->FrViewIR->isVisible());
    EXPECT_TRUE(tab->PaletteIR->isVisible());
    EXPECT_EQ(tab->PaletteIR->selected(), 2);
    EXPECT_EQ(tab->PaletteIR->view, tab->FrViewIR);
    TRegIniFile().WriteInteger("Live", "IrPaletteIndex", 1);
    tab->resetView();
    EXPECT_EQ(tab->PaletteIR->selected(), 1);

    TFrViewWidget* view = tab->FrViewIR;
    const auto made = quanto->findChildren<QWidget*>().size();
    tab->setSourcePage(srcOwn);
    tab->setSourcePage(srcThermal);
    EXPECT_EQ(tab->FrViewIR, view);
    EXPECT_EQ(quanto->findChildren<QWidget*>().size(), made);
    tab->setSourcePage(srcOwn);
}

// Closed before the thermal view was made, the page keeps the thermal
// palette of its setting as the bar would have read it.
TEST_F(LiveTabWidget, AClosedPageKeepsTheThermalPaletteItsViewWouldHaveShown) {
    ASSERT_GE(GetPalettes()->count(), 3);
    tab.reset();
    const vxtest::AtScopeEnd reset([] { TRegIniFile().WriteInteger("Live", "IrPaletteIndex", 0); });
    for (const auto& [stored, kept] : std::vector<std::pair<int, int>>{{2, 2}, {-3, 0}, {100000, 0}}) {
        TRegIniFile().WriteInteger("Live", "IrPaletteIndex", stored);
        tab = std::make_unique<TLiveTab>();
        tab->resetView();
        ASSERT_EQ(tab->PaletteIR, nullptr);
        tab.reset();
        EXPECT_EQ(TRegIniFile().ReadInteger("Live", "IrPaletteIndex", -9), kept) << stored;
    }
}

TEST_F(LiveTabWidget, TheBadPixelWaitEndsAtCancel) {
    tab->page().fillSources();
    ASSERT_TRUE(tab->SpeedButtonBadPixels->isEnabled());
    // "advanced user" and "Cover objective." get OK, then the wait's window its Cancel
    QStringList asked;
    bool cancelled = false;
    auto* timer = new QTimer(tab.get());
    QObject::connect(timer, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            asked << box->text();
            box->button(QMessageBox::Ok)->click();
            return;
        }
        if (!tab->badPixelProgress || !tab->badPixelProgress->btCancel) return;
        timer->stop();
        cancelled = true;
        tab->badPixelProgress->btCancel->click();
    });
    timer->start(10);
    tab->SpeedButtonBadPixels->click();
    EXPECT_EQ(asked, (QStringList{"This function is only for advanced user!!!", "Cover objective."}));
    EXPECT_TRUE(cancelled);
    EXPECT_FALSE(tab->page().badPixelsWaiting());
    EXPECT_FALSE(tab->page().busy());
    EXPECT_TRUE(tab->sbSnapShot->isEnabled());
}

// "CAM 1" shows the first camera's control on the page "WEBCAM1": its
// frames are painted upright, and a snapshot of camera 0 through the
// adaptor's web-camera part comes from that control (its buffers count on).
TEST_F(LiveTabWidget, AWebCameraShowsOnItsPageAndGivesItsSnapshots) {
    ASSERT_NE(tab->webCam1, nullptr);
    ASSERT_NE(tab->webCam2, nullptr);
    EXPECT_EQ(tab->webCam1->parentWidget(), tab->Notebook->widget(1));
    EXPECT_EQ(tab->Notebook->widget(1)->objectName(), QStringLiteral("WEBCAM1"));
    EXPECT_EQ(tab->webCam2->parentWidget(), tab->Notebook->widget(2));
    EXPECT_EQ(tab->Notebook->widget(2)->objectName(), QStringLiteral("WEBCAM2"));
    // each control opened its own camera, once
    EXPECT_EQ(ko::TWebCamControl::byIndex(0), &tab->webCam1->core());
    EXPECT_EQ(ko::TWebCamControl::byIndex(1), &tab->webCam2->core());
    EXPECT_TRUE(tab->webCam1->isEnabled());
    EXPECT_EQ(tab->webCam1->size(), QSize(640, 480));

    tab->ComboBoxSrc->setCurrentIndex(tab->ComboBoxSrc->findText(QStringLiteral("CAM 1")));
    EXPECT_EQ(tab->Notebook->currentIndex(), 1);
    EXPECT_TRUE(tab->webCam1->isVisible());
    EXPECT_TRUE(tab->webCam1->core().isRunning());
    EXPECT_FALSE(tab->webCam2->core().isRunning());
    ASSERT_TRUE(pumpUntil([&] { return tab->webCam1->paintedFrames() >= 2; }));
    const QImage shot = tab->webCam1->grab().toImage().convertToFormat(QImage::Format_RGB32);
    for (const auto& [x, y] : std::vector<std::pair<int, int>>{{10, 20}, {300, 200}, {630, 470}}) {
        EXPECT_EQ(qGreen(shot.pixel(x, y)), x & 255) << x << "," << y;
        EXPECT_EQ(qRed(shot.pixel(x, y)), y & 255) << "upright at " << x << "," << y;
    }

    const int32_t before = tab->webCam1->core().bufferCount();
    ko::TFrameData frame;
    ASSERT_TRUE(ko::TWebCam().snapshot(frame, 0));
    EXPECT_TRUE(simulatedPicture(frame));
    EXPECT_GE(tab->webCam1->core().bufferCount(), before + 10) << "the tenth buffer of the shown control";

    // the snapshot button saves the chosen camera's picture as a bitmap,
    // through the file dialog
    vxtest::TempDir folder;
    const std::string path = folder / "webcam.bmp";
    ASSERT_TRUE(tab->sbSnapShot->isEnabled());
    QString question;
    {
        QObject scope;
        answerSave(QString::fromStdString(path), QMessageBox::No, question, scope);
        tab->sbSnapShot->click();
    }
    EXPECT_EQ(question, QString()) << "a new file needs no question";
    const QImage saved(QString::fromStdString(path), "BMP");
    ASSERT_EQ(saved.size(), QSize(640, 480));
    for (auto [x, y] : {std::pair{0, 0}, {333, 200}, {639, 479}}) {
        uint8_t bgr[3];
        ko::TSimWebCams::pixel(x, y, bgr);
        EXPECT_EQ(saved.pixelColor(x, y), QColor(bgr[2], bgr[1], bgr[0])) << x << "," << y;
    }
    // a file that is there: the question, and No keeps the file
    std::ofstream(path, std::ios::binary | std::ios::trunc) << "old";
    {
        QObject scope;
        answerSave(QString::fromStdString(path), QMessageBox::No, question, scope);
        tab->sbSnapShot->click();
    }
    EXPECT_EQ(question.toStdString(), path + " \nalready exists.\nDo you want to replace it?");
    EXPECT_EQ(vxtest::readFile(path), "old");
    // a folder that is not there: told, and logged once
    {
        vxtest::LogCapture log;
        QString error;
        answerFileThenError(QString::fromStdString(folder / "missing/webcam.bmp"), error);
        tab->sbSnapShot->click();
        EXPECT_FALSE(error.isEmpty());
        EXPECT_EQ(log.countShown("TfmMain", "sbSnapShotClick -> ", error.toStdString(), ko::LOG_ERROR), 1)
            << error.toStdString();
        EXPECT_EQ(log.errors(), 1);
    }

    // "CAM 2" runs the second camera alone
    tab->ComboBoxSrc->setCurrentIndex(tab->ComboBoxSrc->findText(QStringLiteral("CAM 2")));
    EXPECT_TRUE(tab->webCam2->isVisible());
    EXPECT_TRUE(tab->webCam2->core().isRunning());
    EXPECT_FALSE(tab->webCam1->core().isRunning());
}

// The page closing while a web camera runs stops it, and both controls
// leave the web-camera tables with it.
TEST_F(LiveTabWidget, ThePageClosesWithARunningWebCamera) {
    tab->ComboBoxSrc->setCurrentIndex(tab->ComboBoxSrc->findText(QStringLiteral("CAM 2")));
    ASSERT_TRUE(tab->webCam2->core().isRunning());
    ASSERT_TRUE(pumpUntil([&] { return tab->webCam2->paintedFrames() >= 1; }));
    EXPECT_TRUE(ko::TWebCam().exists(0));
    EXPECT_TRUE(ko::TWebCam().exists(1));
    tab.reset();
    EXPECT_EQ(ko::TWebCamControl::byIndex(0), nullptr);
    EXPECT_EQ(ko::TWebCamControl::byIndex(1), nullptr);
    EXPECT_FALSE(ko::TWebCam().exists(0));
    EXPECT_FALSE(ko::TWebCam().exists(1));
    ko::TFrameData frame;
    EXPECT_FALSE(ko::TWebCam().snapshot(frame, 1));
    // the pictures a camera posted before it went are not painted anywhere
    QApplication::processEvents();
}

}  // namespace
