// The calibration forms driven from inside their own modal loops, and the
// NDVI calibration behind the real progress window on the simulated camera.
#include "processing/gui/calibration_forms.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include "gui/numeric_edit.h"
#include "gui/sync_bridge.h"
#include "gui/tests/modal.h"
#include "processing/calibration_commands.h"
#include "processing/tests/calibration_env.h"

using namespace verdilux;

namespace {

// Each case arms its handler first, because askPlateArea blocks in the dialog's modal loop until a
// button is clicked. With Ok, 0.5 is raised to 1.0 and 20000 is lowered to 10000, while 2.9 passes
// unchanged.
TEST(CalibrationForms, SizeDialogShowsThePixelsAndHoldsTheAreaToItsRange) {
    struct Case {
        const char* typed;
        bool ok;
        // The area expected in the caller's variable afterwards. For the cancelled case this is
        // its start value -7.0, which shows that Cancel writes nothing.
        double area;
    } cases[] = {{"2.9", true, 2.9}, {"0.5", true, 1.0}, {"20000", true, 10000.0}, {"5", false, -7.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        // Copied out of the dialog and compared after it has closed; had the handler not run, they
        // would still be empty and the test would fail.
        QString title, shown;
        QSize size;
        onNextModal([&](QWidget* w) {
            auto* form = dynamic_cast<TdlgSizeCalibration*>(w);
            ASSERT_NE(form, nullptr);
            title = form->windowTitle();
            size = form->size();
            shown = form->lbSize->text();
            EXPECT_EQ(form->edArea->text(), "1");
            form->edArea->setText(c.typed);
            (c.ok ? form->btOk : form->btCancel)->click();
        });
        // Built anew for each case, and the handler expects the edit to read 1 each time, whatever
        // the case before had typed.
        TQtCalibrationPrompts prompts;
        double area = -7.0;
        EXPECT_EQ(prompts.askPlateArea(301, area), c.ok);
        EXPECT_DOUBLE_EQ(area, c.area);
        EXPECT_EQ(title, "Size Calibration");
        EXPECT_EQ(size, QSize(192, 147));
        EXPECT_EQ(shown, "301");
    }
}

// Both passes go through one prompts object, since the text typed in the first pass must still be
// there in the second. The pass number given to askTemperature appears in the label.
TEST(CalibrationForms, TemperatureDialogNamesThePassAndKeepsItsText) {
    TQtCalibrationPrompts prompts;
    QString second, kept;
    onNextModal([](QWidget* w) {
        auto* form = dynamic_cast<TIRDlg*>(w);
        ASSERT_NE(form, nullptr);
        EXPECT_EQ(form->windowTitle(), "IR Calibration");
        EXPECT_EQ(form->size(), QSize(266, 171));
        EXPECT_EQ(form->Label2->text(), "Temperature 1");
        EXPECT_EQ(form->FloatEdit1->text(), "0");
        form->FloatEdit1->setText("36.6");
        form->Button1->click();
    });
    double t = 0;
    // Asserted rather than expected, because the second pass builds on an accepted first one.
    ASSERT_TRUE(prompts.askTemperature(1, t));
    EXPECT_DOUBLE_EQ(t, 36.6);
    onNextModal([&](QWidget* w) {
        auto* form = dynamic_cast<TIRDlg*>(w);
        ASSERT_NE(form, nullptr);
        // Both texts are read before the click, while the dialog is still showing the second pass.
        second = form->Label2->text();
        kept = form->FloatEdit1->text();
        form->Button2->click();
    });
    EXPECT_FALSE(prompts.askTemperature(2, t));
    EXPECT_EQ(second, "Temperature 2");
    EXPECT_EQ(kept, "36.6");
}

// The message box is answered once with each button, and askOkCancel must return true for Ok
// alone.
TEST(CalibrationForms, BoxesAnswerOkAndCancel) {
    TQtCalibrationPrompts prompts;
    for (bool ok : {true, false}) {
        QString text;
        onNextModal([&](QWidget* w) {
            auto* box = qobject_cast<QMessageBox*>(w);
            ASSERT_NE(box, nullptr);
            text = box->text();
            box->button(ok ? QMessageBox::Ok : QMessageBox::Cancel)->click();
        });
        EXPECT_EQ(prompts.askOkCancel("Insert Calibration Plate"), ok);
        EXPECT_EQ(text, "Insert Calibration Plate");
    }
    // without the main window's chooser there is no light to choose
    int32_t index = 5;
    // chooseLightWith is still empty here, so the call has to return false instead of invoking it.
    EXPECT_FALSE(prompts.chooseLight(TDeviceInfo(), index));
    // Once set, the function decides both results: its return value comes back from chooseLight
    // and its change of the index, from 5 to 1, reaches the caller.
    prompts.chooseLightWith = [](const TDeviceInfo&, int32_t& i) {
        i = 1;
        return true;
    };
    EXPECT_TRUE(prompts.chooseLight(TDeviceInfo(), index));
    EXPECT_EQ(index, 1);
}

// One progress object is shown twice, first cancelled and then ended with OK, so the result of the
// first showing must not carry over to the second.
TEST(CalibrationForms, ProgressWindowEndsWithCancelOrWithItsUsersOk) {
    TQtCalibrationProgress progress;
    TfmProgress2* form = progress.form();
    EXPECT_EQ(form->windowTitle(), "Progress");
    EXPECT_EQ(form->size(), QSize(288, 135));
    // Without a close button in the title bar, the window is left to its Cancel button or to
    // closeOk.
    EXPECT_FALSE(form->windowFlags() & Qt::WindowCloseButtonHint);
    EXPECT_EQ(form->lbWhat->text(), "What");
    progress.setText("Calibrating ...");
    progress.setPosition(40);
    EXPECT_EQ(form->lbWhat->text(), "Calibrating ...");
    EXPECT_EQ(form->ProgressBar->value(), 40);
    // Cancel needs no handler of the form
    onNextModal([form](QWidget* w) {
        EXPECT_EQ(w, form);
        form->btnCancel->click();
    });
    EXPECT_FALSE(progress.showModal());
    // the user's OK from inside the modal loop
    onNextModal([&](QWidget*) { progress.closeOk(); });
    EXPECT_TRUE(progress.showModal());
    // Ending the modal loop also hides the window, although the progress object and its form live
    // on.
    EXPECT_FALSE(form->isVisible());
    // an OK before the showing needs no window
    TQtCalibrationProgress early;
    early.closeOk();
    // No handler is armed, so showModal has to return by itself: the earlier closeOk must be
    // remembered and not lost.
    EXPECT_TRUE(early.showModal());
}

// The NDVI calibration with the real progress window: its modal loop serves
// the job's progress steps and the camera's frames.
class NdviBehindTheProgressWindow : public vxtest::CalibrationEnv {
protected:
    void SetUp() override {
        // The environment comes up before the bridge, and TearDown takes them down in the opposite
        // order.
        CalibrationEnv::SetUp();
        bridge = std::make_unique<ko::TQtSyncBridge>();
    }
    void TearDown() override {
        bridge.reset();
        CalibrationEnv::TearDown();
    }
    // Held by pointer so that its life can lie strictly inside that of the environment; a plain
    // member would be built before SetUp and destroyed after TearDown.
    std::unique_ptr<ko::TQtSyncBridge> bridge;
    vxtest::LogCapture log;
};

TEST_F(NdviBehindTheProgressWindow, CompletesAndShowsItsSteps) {
    vxtest::Plate plate(cam.get(), vxtest::Plate::ndviPlate);
    TQtCalibrationProgress progress;
    std::vector<QString> seen;
    auto* watch = new QTimer(qApp);
    // The timer fires while the calibration sits in the progress window's modal loop. A text is
    // stored only when it differs from the last one, so seen lists the steps in order and not one
    // entry for every tick.
    QObject::connect(watch, &QTimer::timeout, [&] {
        const QString text = progress.form()->lbWhat->text();
        if (seen.empty() || seen.back() != text) seen.push_back(text);
    });
    watch->start(1);
    EXPECT_TRUE(runNdviCalibration(cam.get(), nullptr, prompts, progress));
    // The lambda refers to locals of this test, so the timer must go before they do; its parent
    // qApp would keep it alive longer.
    delete watch;
    EXPECT_EQ(prompts.infos, std::vector<std::string>{"NDVI calibration completed"});
    // The label keeps the text of the last step after the window has closed. The sensitivity step
    // was overwritten by then, which is why it is looked up in seen.
    EXPECT_EQ(progress.form()->lbWhat->text(), "Calibrating ... light");
    EXPECT_NE(std::find(seen.begin(), seen.end(), "Calibrating ... sensitivity"), seen.end());
    EXPECT_FALSE(progress.form()->isVisible());
    // A completed run must leave both lights switched off.
    EXPECT_FALSE(cam->getVars().flash_on.getValue());
    EXPECT_FALSE(cam->getVars().actinic_on.getValue());
}

TEST_F(NdviBehindTheProgressWindow, CancelClosesTheWindowAndOnlyLogs) {
    vxtest::Plate plate(cam.get(), vxtest::Plate::ndviPlate);
    TQtCalibrationProgress progress;
    // Cancel is not clicked at once but when the sensitivity step shows, so the run is stopped
    // while it is under way. The timer belongs to the form, and its pointer is captured by value
    // because the local variable ends with this handler.
    onNextModal([&](QWidget*) {
        auto* poll = new QTimer(progress.form());
        QObject::connect(poll, &QTimer::timeout, [&progress, poll] {
            if (progress.form()->lbWhat->text() != "Calibrating ... sensitivity") return;
            // Stopped before the click, so that a later tick cannot press Cancel a second time.
            poll->stop();
            progress.form()->btnCancel->click();
        });
        poll->start(1);
    });
    EXPECT_FALSE(runNdviCalibration(cam.get(), nullptr, prompts, progress));
    // A cancel leaves exactly one log entry for the user and brings up neither an error nor an
    // info box.
    EXPECT_EQ(log.count("TfmMain", "Calibration was canceled by user\n", ko::LOG_USER), 1);
    EXPECT_TRUE(prompts.errors.empty());
    EXPECT_TRUE(prompts.infos.empty());
    // The cancelled run has to give back every lock it took on the camera.
    EXPECT_EQ(cam->getLockCount(), 0);
}

}  // namespace
