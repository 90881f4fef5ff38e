// "Lucam" on a model-650 camera of the simulated SDK: its lists, the
// measuring mode that changes the camera's resolutions, the "Advanced"
// page's synchronisation values and transfers on the camera's I2C bus.
#include "devices/other/lucam/gui/lucam_form.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QButtonGroup>
#include <QComboBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>

#include "base/exception.h"
#include "base/factory.h"
#include "base/tests/test_util.h"
#include "config/tconfig.h"
#include "devices/other/lucam/tests/tlucam_fixture.h"
#include "devices/own/testcam.h"
#include "gui/numeric_edit.h"

namespace {

// Starts each test with a freshly installed model-650 camera that is already open, so tests may
// use `camera` and `sim` at once.
class LucamForm : public vxtest::TLucamEnv {
protected:
    void SetUp() override {
        TLucamEnv::SetUp();
        install({650});
        openCamera();
    }
    static std::vector<std::string> texts(QComboBox* box) {
        std::vector<std::string> out;
        for (int i = 0; i < box->count(); ++i) out.push_back(box->itemText(i).toStdString());
        return out;
    }
    // Clicks the button; the text of the error box the click brings up
    // (answered with OK), empty when none came. A box shown is logged once
    // at level ERROR, naming the button and the text (beside what the bus
    // itself logs of a transfer nobody answered); no box, no such line.
    static std::string clickForError(QPushButton* button) {
        // Capturing starts before the click, so that the counts below cover this click alone.
        vxtest::LogCapture log;
        std::string shown;
        // A modal box keeps click() from returning, so the answer must come from inside the box's
        // own event loop; the timer fires there, reads the text and accepts the box.
        QTimer timer;
        QObject::connect(&timer, &QTimer::timeout, [&] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                shown = box->text().toStdString();
                // Stopping before accept prevents a further tick from treating the same box as a
                // second one.
                timer.stop();
                box->accept();
            }
        });
        // Has to run before the click, because nothing after click() executes while a box is open.
        timer.start(5);
        button->click();
        EXPECT_EQ(int(log.texts("TfmMain").size()), shown.empty() ? 0 : 1) << shown;
        if (!shown.empty()) {
            // For a failed read the line is, for example, "ButtonReadClick -> I2C read of 3 bytes
            // at address 70 failed".
            EXPECT_EQ(log.count("TfmMain", button->objectName().toStdString() + "Click -> " + shown, ko::LOG_ERROR), 1)
                << shown;
        }
        return shown;
    }
    int setting(const char* name) { return ko::getIntValue(name); }
};

// The order is the camera's own and not sorted by size. Index 1 is 1024 x 768 here but 1392 x 1040
// in the snapshot list, so an index has a meaning only together with the measuring mode.
const std::vector<std::string> VIDEO = {"696 x 520 - 50.00 - 2 x 2", "1024 x 768 - 50.00 - 1 x 1",
                                        "464 x 344 - 25.00 - 3 x 3", "348 x 256 - 50.00 - 4 x 4"};
const std::vector<std::string> SNAPSHOT = {"696 x 520 - 2.00 - 2 x 2", "1392 x 1040 - 2.00 - 1 x 1",
                                           "1024 x 768 - 2.00 - 1 x 1", "464 x 344 - 2.00 - 3 x 3",
                                           "348 x 256 - 2.00 - 4 x 4"};

// The settings and the resolution are changed before the form exists, which shows that setDevice
// reads them from the configuration and the camera and does not show defaults.
TEST_F(LucamForm, ShowsTheCamerasListsAndSettingsOnThePicturePage) {
    ko::getIntVar("cfg.lucam.drop-frames")->set(3);
    ko::getIntVar("cfg.lucam.time-offset")->set(-40);
    camera->getPreview().setResolution(2);
    verdilux::TLucamForm form;
    form.setDevice(camera.get());
    EXPECT_EQ(form.windowTitle(), "Lucam");
    EXPECT_EQ(texts(form.cbResolution), VIDEO);
    EXPECT_EQ(form.cbResolution->currentIndex(), 2);
    EXPECT_EQ(texts(form.cbMode), (std::vector<std::string>{"Detect", "Imager with XY stage", "Imager"}));
    // "Detect" takes entry 0 of the list, so mode index n stands at entry n + 1.
    EXPECT_EQ(form.cbMode->currentIndex(), camera->getModeIndex() + 1);
    EXPECT_EQ(form.rgMeasuringModeItems->checkedId(), 0);
    EXPECT_EQ(form.IntEditDropFrames->GetValue(), 3);
    EXPECT_EQ(form.IntEditTimeOffset->GetValue(), -40);
    EXPECT_EQ(form.PageControl->currentWidget(), form.TabPicture);
    // These two come from the form's constructor and not from the camera.
    EXPECT_EQ(form.IntEditAddress->GetValue(), 70);
    EXPECT_EQ(form.IntEditSize->GetValue(), 1);
}

TEST_F(LucamForm, TheMeasuringModeSwitchesTheCameraAndItsResolutionList) {
    verdilux::TLucamForm form;
    form.setDevice(camera.get());
    // click() is used and not setChecked(), because the form listens to idClicked, which a check
    // made by code does not emit.
    form.rgMeasuringModeItems->button(1)->click();
    EXPECT_EQ(setting("cfg.options.measuring-mode"), 1);
    EXPECT_EQ(camera->getTimeStep(), verdilux::TLucam::SNAPSHOT_STEP);
    EXPECT_EQ(texts(form.cbResolution), SNAPSHOT);
    // Selecting an entry changes nothing on the camera; the button in the next line applies it.
    form.cbResolution->setCurrentIndex(1);
    form.btSetResolution->click();
    EXPECT_EQ(camera->getResolutionIndex(), 1);
    form.rgMeasuringModeItems->button(0)->click();
    EXPECT_EQ(setting("cfg.options.measuring-mode"), 0);
    EXPECT_EQ(texts(form.cbResolution), VIDEO);

    // a form that fills itself selects the stored mode without writing it
    verdilux::TLucamForm second;
    {
        // The inner braces end the guard's life right after the call under test.
        verdilux::TLucamSettings::StopEvent guard;
        EXPECT_FALSE(second.settings().selectMeasuringMode(1));
    }
    // Mode 1 was asked for under the guard, yet the 0 stored by the earlier click is still there.
    EXPECT_EQ(setting("cfg.options.measuring-mode"), 0);
}

TEST_F(LucamForm, SetDeviceAsDetectShowsTheDefaultModesEntry) {
    verdilux::TLucamForm form;
    form.setDevice(camera.get());
    // Entry 2 is mode index 1, one less because of "Detect" at the top.
    form.cbMode->setCurrentIndex(2);
    form.btSetDevice->click();
    EXPECT_EQ(camera->getModeIndex(), 1);
    EXPECT_EQ(form.cbMode->currentIndex(), 2);
    // without a controller the default mode is the stored "Mode"
    verdilux::GetConfig()->options.mode.set(0);
    // With 0 stored as the mode, "Detect" yields mode index 0, and the list then jumps from entry
    // 0 to entry 1, the one that names this mode.
    form.cbMode->setCurrentIndex(0);
    form.btSetDevice->click();
    EXPECT_EQ(camera->getModeIndex(), 0);
    EXPECT_EQ(form.cbMode->currentIndex(), 1);
}

TEST_F(LucamForm, AdvancedShowsTheMeasuringPageWhoseSaveWritesBothValues) {
    verdilux::TLucamForm form;
    form.setDevice(camera.get());
    form.Button1->click();
    EXPECT_EQ(form.PageControl->currentWidget(), form.TabMeasuring);
    form.IntEditDropFrames->SetValue(5);
    form.IntEditTimeOffset->SetValue(120);
    // Still 0 although the edit already holds 5: typing alone must not write the setting.
    EXPECT_EQ(setting("cfg.lucam.drop-frames"), 0);
    form.ButtonSave->click();
    EXPECT_EQ(setting("cfg.lucam.drop-frames"), 5);
    EXPECT_EQ(setting("cfg.lucam.time-offset"), 120);
}

TEST_F(LucamForm, ReadShowsTheSlavesBytesInHexAndAMissingSlaveAMessage) {
    sim->setI2cSlave(0, 70, {0x12, 0xA4, 0x05});
    verdilux::TLucamForm form;
    form.setDevice(camera.get());
    form.Button1->click();
    form.IntEditSize->SetValue(3);
    EXPECT_EQ(clickForError(form.ButtonRead), "");
    EXPECT_EQ(form.EditData->text(), "12 A4 05");
    // the read address byte is 71, the last byte is not acknowledged
    std::vector<std::string> bus = sim->i2cLog(0);
    // Address 70 is 0x46; shifted in by the read bit it goes out as 0x47. Only the last six
    // entries are compared, so earlier traffic on the bus does not disturb the test.
    EXPECT_EQ(std::vector<std::string>(bus.end() - 6, bus.end()),
              (std::vector<std::string>{"S", "W:47:A", "R:12:0", "R:A4:0", "R:05:1", "P"}));

    // From here nobody answers at 70, the address still shown in the form, so the same read has to
    // fail.
    sim->setI2cSlave(0, 90, {0x12});
    form.EditData->clear();
    EXPECT_EQ(clickForError(form.ButtonRead), "I2C read of 3 bytes at address 70 failed");
    // The field was cleared beforehand; it stays empty because the failed read throws before it
    // sets a text.
    EXPECT_EQ(form.EditData->text(), "");
}

TEST_F(LucamForm, WriteSendsTheHexBytesAndRefusesWhatIsNoByte) {
    verdilux::TLucamForm form;
    form.setDevice(camera.get());
    form.Button1->click();
    // Mixes the accepted spellings: lower case, a comma, a 0x prefix and a double space. The three
    // bytes A5, 01 and 7F must come out in this order.
    form.EditData->setText("a5, 0x01  7f");
    EXPECT_EQ(clickForError(form.ButtonWrite), "");
    std::vector<std::string> bus = sim->i2cLog(0);
    // The write address byte is 0x46, which is 70 with the read bit clear.
    EXPECT_EQ(std::vector<std::string>(bus.end() - 6, bus.end()),
              (std::vector<std::string>{"S", "W:46:A", "W:A5:A", "W:01:A", "W:7F:A", "P"}));

    struct Case {
        const char* data;
        int address;
        const char* message;
    };
    // The first three are refused while the input is checked, the last by the missing slave. "1G4"
    // is reported as a whole token, although the valid "12" stands before it.
    const Case cases[] = {
        {"12 1G4", 70, "'1G4' is no byte in hex"},
        {"0x", 70, "'0x' is no byte in hex"},
        {"12", 300, "The address 300 is outside 0 .. 255"},
        {"12", 90, "I2C write of 1 bytes at address 90 failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.data);
        // Taken anew for every case, since the log keeps growing over the loop.
        const size_t before = sim->i2cLog(0).size();
        form.EditData->setText(c.data);
        form.IntEditAddress->SetValue(c.address);
        EXPECT_EQ(clickForError(form.ButtonWrite), c.message);
        // only a transfer nobody answers reaches the bus
        EXPECT_EQ(sim->i2cLog(0).size() > before, c.address == 90);
    }
}

// Tries the values just outside both ends of the range, -1 and MAX_TRANSFER + 1; the message names
// 0 as the lowest size allowed.
TEST_F(LucamForm, ReadRefusesASizeOutOfRange) {
    verdilux::TLucamForm form;
    form.setDevice(camera.get());
    const size_t before = sim->i2cLog(0).size();
    for (int size : {-1, verdilux::TLucamSettings::MAX_TRANSFER + 1}) {
        form.IntEditSize->SetValue(size);
        EXPECT_EQ(clickForError(form.ButtonRead),
                  "The size " + std::to_string(size) + " is outside 0 .. " +
                      std::to_string(verdilux::TLucamSettings::MAX_TRANSFER));
    }
    // Compared after both attempts: a refused size must not even put a start condition on the bus.
    EXPECT_EQ(sim->i2cLog(0).size(), before);
}

TEST_F(LucamForm, TheDialogIsFoundByTheCamerasClassNameAndRefusesAnotherCameraClass) {
    // the device factories stay for the next tests: the dialog's is made once
    if (!ko::TFactories::instance()->find("TLucamDlg")) verdilux::registerLucamDlg();
    // The dialog is looked up through the camera's short class name, so renaming the camera class
    // or the registered dialog breaks the link without any compile error.
    std::unique_ptr<ko::TDialog> dialog(ko::createDialog(ko::TBase::shortClassName(camera.get())));
    ASSERT_NE(dialog, nullptr);
    dialog->setObject(camera.get());
    EXPECT_EQ(dialog->getObject(), nullptr);
    auto* form = static_cast<verdilux::TLucamForm*>(static_cast<QDialog*>(dialog->getForm()));
    EXPECT_EQ(texts(form->cbResolution), VIDEO);

    // This camera is a TVerdilux too, so the dialog's own cast lets it through; the message names
    // verdilux::TLucam because the settings refuse it.
    ko::iptr<verdilux::TTestcam> other(new verdilux::TTestcam);
    // The exception is caught by hand because its text is checked as well as its type.
    try {
        dialog->setObject(other.get());
        FAIL() << "a simulated camera was taken";
    } catch (const EInvalidCast& e) {
        EXPECT_EQ(std::string(e.what()), "Can not cast from: TTestcam to: verdilux::TLucam");
    }
}

}  // namespace
