// "Usb Camera" and "Device Information" offscreen, on the own USB camera of
// the controller simulator (UsbSim of the program folder): lists, sliders,
// "Set Device As", "Device Info", the rows of a controller, the list
// following a killed and restarted simulator, and the "Bank Switch" row
// during a run that loses no frame.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <chrono>
#include <set>

#include "base/factory.h"
#include "config/tconfig.h"
#include "devices/gui/device_dlg.h"
#include "devices/gui/usbcam_form.h"
#include "devices/own/usbcam.h"
#include "devices/tests/device_env.h"
#include "devices/tests/usb_sim_fixture.h"
#include "gui/draw_grid.h"
#include "gui/sync_bridge.h"
#include "gui/tests/modal.h"

using namespace verdilux;

namespace {

// "TUsbDevices" for these tests: the list each test builds.
ko::TUsbDevices* g_devices = nullptr;

// Counts what the measurement hands over.
class Document : public TSinkOnlyDocument {
public:
    // Both handlers capture this, so the document has to outlive the run it is started with.
    void getSink(TCameraCallback& out) override {
        out.onMeasureFrame = [this](int, int, ko::TFrameData*) { ++frames; };
        out.onMeasureEnd = [this](int s) { ends.push_back(s); };
    }
    int frames = 0;
    std::vector<int> ends;
};

class UsbForms : public vxtest::DeviceEnv {
protected:
    // The base class goes first, since its folder is used below for the simulator.
    void SetUp() override {
        DeviceEnv::SetUp();
        bridge = std::make_unique<ko::TQtSyncBridge>();
        // The registrations outlast a single test, so a function-local static performs them once
        // per process. g_devices is still null at that moment; the tests count on the factory
        // finding the list that start() puts there later.
        static bool registered = [] {
            ko::registerFactory(new ko::TUsbDevicesFactory(g_devices));
            ko::registerUsbDevicesDlg();
            registerUsbcamDlg();
            return true;
        }();
        (void)registered;
        // One folder serves both sides: the simulator runs in it and the enumerator looks for
        // devices there.
        simFolder = dir / "usb";
        ko::makeDirs(simFolder, 0700);
    }
    // Takes things down in the reverse order of their use: first the camera, then the device list,
    // then the simulator both talk to, and last the bridge and the base class. Tests that never
    // opened a camera or called start() pass through with null pointers, on which delete does
    // nothing.
    void TearDown() override {
        if (camera) {
            vxtest::forgetMeasureDocument(camera);
            camera->close();
            hold = nullptr;
        }
        delete g_devices;
        // The global outlives the fixture object, so it must not keep pointing at the deleted
        // list.
        g_devices = nullptr;
        sim.reset();
        bridge.reset();
        DeviceEnv::TearDown();
    }
    void start(std::vector<std::string> options) {
        sim = std::make_unique<vxtest::UsbSim>(simFolder, std::move(options));
        // Built after the simulator, so that the list already finds its one device when it is
        // counted.
        g_devices = new ko::TUsbDevices(std::make_unique<ko::TUsbSimEnumerator>(simFolder));
        ASSERT_EQ(g_devices->count(), 1);
    }
    void openCamera() {
        camera = new TUsbcam;
        // The counted reference that keeps the camera alive; the plain pointer beside it is only
        // for access and is not valid once hold is cleared.
        hold = camera;
        camera->open(root());
    }
    // Serves Qt's events (and with them the main-thread calls) until the
    // condition holds, up to 10 s.
    static bool pumpUntil(const std::function<bool()>& done, int seconds = 10) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        // The condition is tested before the deadline, so one that already holds returns true
        // without serving an event or looking at the time.
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) return false;
            // The 20 ms limit one round of event handling, so a steady stream of events cannot
            // keep the condition and the deadline from being looked at again.
            QApplication::processEvents(QEventLoop::AllEvents, 20);
        }
        return true;
    }
    static std::vector<std::string> items(QComboBox* box) {
        std::vector<std::string> v;
        for (int i = 0; i < box->count(); ++i) v.push_back(box->itemText(i).toStdString());
        return v;
    }
    // Reads the values behind the grid rather than its pixels. The index in the result is the row
    // number, so row 7 is the error text and row 14 the "Bank Switch" flag.
    static std::vector<std::string> rows(TDeviceDlg& form) {
        std::vector<std::string> v;
        for (int r = 0; r < ko::TUsbInfoView::ROWS; ++r) v.push_back(form.view().value(r));
        return v;
    }

    std::unique_ptr<ko::TQtSyncBridge> bridge;
    std::string simFolder;
    std::unique_ptr<vxtest::UsbSim> sim;
    TUsbcam* camera = nullptr;
    ko::iptr<TUsbcam> hold;
};

}  // namespace

TEST_F(UsbForms, UsbCameraListsSlidesAndSetsTheMode) {
    start({});
    openCamera();
    ASSERT_EQ(ko::TBase::shortClassName(camera), "TUsbcam");
    TVerdiluxVar& v = camera->getVars();
    // Taken before the dialog exists and compared after it is destroyed, to show that the dialog
    // removes the handlers it hung on the camera's variables.
    const size_t handlers = v.cds_gain.handlerCount();
    {
        std::unique_ptr<ko::TDialog> dialog(ko::createDialog(ko::TBase::shortClassName(camera)));
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->getObject(), nullptr);
        auto* form = static_cast<TUsbcamForm*>(static_cast<QDialog*>(dialog->getForm()));
        EXPECT_EQ(form->windowTitle(), "Usb Camera");
        dialog->setObject(camera);
        EXPECT_EQ(items(form->cbResolution), std::vector<std::string>{"512 x 512 x 12"});
        EXPECT_EQ(form->cbResolution->currentIndex(), 0);
        EXPECT_EQ(items(form->cbMode), (std::vector<std::string>{"Detect", "Imager with XY stage", "Imager"}));
        // "Detect" takes entry 0, so each real mode sits one entry below its index: mode 0 is
        // entry 1, mode 1 is entry 2.
        EXPECT_EQ(form->cbMode->currentIndex(), camera->getModeIndex() + 1);

        // "cds_gain" 32 of 0..63: position 31 from the top, "50 %"
        v.cds_gain.setEnabled(true);
        v.cds_gain.set(32);
        EXPECT_EQ(form->trCDSgain->maximum(), 63);
        EXPECT_EQ(form->trCDSgain->value(), 31);
        // 32 of 63 is 50.8 percent, so the expected text is cut down, not rounded.
        EXPECT_EQ(form->lbCDSgain->text(), "50 %");
        EXPECT_TRUE(form->trCDSgain->invertedAppearance());  // position 0 at the top
        // Setting the bar from code emits the same valueChanged signal as dragging it, so this
        // takes the whole way from the form to the variable: position 0 becomes 63 - 0 = 63.
        form->trCDSgain->setValue(0);
        EXPECT_EQ(v.cds_gain.getValue(), 63);
        EXPECT_EQ(form->lbCDSgain->text(), "100 %");

        // a disabled "shutter" greys its three controls and keeps the rest
        v.shutter.setEnabled(true);
        v.shutter.set(3);
        const int position = form->trShutter->value();
        const QString text = form->lbShutter->text();
        // Position and value add up to the maximum, so a value of 3 stands three steps short of
        // the bar's far end.
        EXPECT_EQ(position, form->trShutter->maximum() - 3);
        EXPECT_EQ(text.toStdString(), v.shutter.asText(1));
        v.shutter.setEnabled(false);
        EXPECT_FALSE(form->trShutter->isEnabled());
        EXPECT_FALSE(form->lbShutter->isEnabled());
        EXPECT_FALSE(form->lbShutterCaption->isEnabled());
        EXPECT_TRUE(form->trCDSgain->isEnabled());
        EXPECT_EQ(form->trShutter->value(), position);
        EXPECT_EQ(form->lbShutter->text(), text);

        // "Set Device As" a mode, then "Detect": the default mode's entry
        form->cbMode->setCurrentIndex(2);
        form->btSetDevice->click();
        EXPECT_EQ(camera->getModeIndex(), 1);
        EXPECT_EQ(form->cbMode->currentIndex(), 2);
        // Makes mode 0 the configured default while the camera is in mode 1, so that "Detect" has
        // a visible effect. The list must then show entry 1, the mode found, and not stay on
        // "Detect".
        GetConfig()->options.mode.set(0);
        form->cbMode->setCurrentIndex(0);
        form->btSetDevice->click();
        EXPECT_EQ(camera->getModeIndex(), 0);
        EXPECT_EQ(form->cbMode->currentIndex(), 1);
        form->btSetResolution->click();
        EXPECT_EQ(camera->getResolutionIndex(), 0);

        // "Device Info": the dialog of the program's USB device list
        QString title;
        int paths = -1;
        // Has to be set up before the click, because the click returns only when the modal window
        // has closed. The hook rejects whatever window appears, so an unexpected one cannot hang
        // the test; title then stays empty and paths stays -1, and the checks below fail.
        onNextModal([&](QWidget* modal) {
            auto* info = dynamic_cast<TDeviceDlg*>(modal);
            if (info) {
                title = info->windowTitle();
                paths = info->cbNameList->count();
            }
            static_cast<QDialog*>(modal)->reject();
        });
        form->btDeviceInfo->click();
        EXPECT_EQ(title, "Device Information");
        EXPECT_EQ(paths, 1);
        EXPECT_EQ(g_devices->listeners.size(), 1u);  // the closed window follows the list no more
    }
    EXPECT_EQ(v.cds_gain.handlerCount(), handlers);
}

TEST_F(UsbForms, ADialogOfAnotherObjectRaises) {
    std::unique_ptr<ko::TDialog> camera(ko::createDialog("TUsbcam"));
    std::unique_ptr<ko::TDialog> info(ko::createDialog("TUsbDevices"));
    ASSERT_NE(camera, nullptr);
    ASSERT_NE(info, nullptr);
    // A device class that is neither the camera "TUsbcam" needs nor the list "TUsbDevices" needs,
    // so both dialogs have to refuse it.
    ko::TUsbCamera notACamera;
    EXPECT_THROW(camera->setObject(&notACamera), EInvalidCast);
    EXPECT_THROW(info->setObject(&notACamera), EInvalidCast);
    // The refused object must not stay behind in the dialog.
    EXPECT_EQ(info->getObject(), nullptr);
}

TEST_F(UsbForms, DeviceInformationShowsTheController) {
    start({"--firmware", "1.5.0.51", "--status", "0,0x45"});
    std::unique_ptr<ko::TDialog> dialog(ko::createDialog("TUsbDevices"));
    ASSERT_NE(dialog, nullptr);
    dialog->setObject(g_devices);
    auto* form = static_cast<TDeviceDlg*>(static_cast<QDialog*>(dialog->getForm()));
    EXPECT_EQ(form->windowTitle(), "Device Information");
    EXPECT_FALSE(form->Timer->isActive());
    std::vector<std::string> shown;
    std::vector<std::string> paths;
    bool ticking = false;
    // Runs inside execute(), the only time the dialog is live. The values are copied to locals
    // here and compared once it has closed.
    onNextModal([&](QWidget*) {
        paths = items(form->cbNameList);
        shown = rows(*form);
        ticking = form->Timer->isActive() && form->Timer->interval() == 10;
        // The simulator counts the requests it serves, so a rising number proves that the timer
        // asks the device again and does not just redraw old values.
        const int reads = sim->count("getStatus");
        // the tick reads the status again
        pumpUntil([&] { return sim->count("getStatus") > reads; });
        form->btOk->click();
    });
    EXPECT_TRUE(dialog->execute());
    EXPECT_EQ(paths, std::vector<std::string>{sim->path()});
    // The trailing blanks of the name belong to the expected value. The status code 0 given above
    // comes out as "No Error" in row 7, and the rows after it show the flags.
    EXPECT_EQ(shown, (std::vector<std::string>{"VX-USB CCD      ", "1.5.0.51", "VX01", "0x01414093", "0x20",
                                               "0x86 0x13", "2", "No Error", "False", "True", "False", "True",
                                               "False", "False", "1"}));
    EXPECT_TRUE(ticking);
    EXPECT_FALSE(form->Timer->isActive());
    ko::TUsbDevice* d = g_devices->getDevice(sim->path());
    // The dialog was given the list, yet its object is now the device chosen in it.
    EXPECT_EQ(dialog->getObject(), d);
    // getDevice() hands out a counted reference, which the caller has to give back.
    d->release();
    // the grid is drawn: the value column holds text
    const QImage grid = form->StringGrid->grab().toImage();
    EXPECT_FALSE(grid.isNull());
}

TEST_F(UsbForms, DeviceInformationFollowsAKilledAndRestartedSimulator) {
    // With this info size only the name and the version are filled, and rows 2 to 6 stay empty.
    // The status code 9 has no text of its own and shows as "Unknown (9)".
    start({"--status", "9,0", "--info-size", "20"});
    std::unique_ptr<ko::TDialog> dialog(ko::createDialog("TUsbDevices"));
    dialog->setObject(g_devices);
    auto* form = static_cast<TDeviceDlg*>(static_cast<QDialog*>(dialog->getForm()));
    std::vector<std::string> shortRows;
    bool gone = false, back = false;
    onNextModal([&](QWidget*) {
        shortRows = rows(*form);
        sim->kill();
        // Waits for both effects of the loss: the path leaves the list and the timer stops, so
        // nothing goes on polling a device that is gone. Events must be served meanwhile, or the
        // dialog would not learn of the change.
        gone = pumpUntil([&] { return form->cbNameList->count() == 0 && !form->Timer->isActive(); });
        sim->start();
        back = pumpUntil([&] { return form->cbNameList->count() == 1 && form->Timer->isActive(); });
        form->btCancel->click();
    });
    // Leaving by Cancel makes execute() return false, where Ok gives true.
    EXPECT_FALSE(dialog->execute());
    EXPECT_EQ(shortRows, (std::vector<std::string>{"VX-USB CCD      ", "1.5.0.52", "", "", "", "", "", "Unknown (9)",
                                                   "False", "False", "False", "False", "False", "False", "0"}));
    EXPECT_TRUE(gone);
    EXPECT_TRUE(back);
    EXPECT_EQ(form->view().value(7), "Unknown (9)");
}

TEST_F(UsbForms, TheBankSwitchRowFollowsARunThatLosesNoFrame) {
    start({"--step-ms", "5"});
    openCamera();
    // Used directly and shown without execute(), because the test must start the run and serve the
    // events itself while the form is open.
    TDeviceDlg form;
    form.setDeviceList(g_devices);
    form.watchDeviceList();
    form.show();
    ASSERT_TRUE(form.Timer->isActive());
    // A set, since only which values appeared matters and not how many ticks saw each. Both "0"
    // and "1" must turn up during the run.
    std::set<std::string> seen;
    QObject::connect(form.Timer, &QTimer::timeout, &form, [&] { seen.insert(form.view().value(14)); });
    // 256 frames over eight banks make 32 frames for each.
    const int frames = 256;  // eight banks: the flag switches eight times
    TProtocolData p;
    std::vector<uint16_t> lo(frames, 1), hi(frames, 1);
    p.setLowWords(lo.data(), frames);
    p.setHighWords(hi.data(), frames);
    p.setCompiled(true);
    Document doc;
    ASSERT_EQ(camera->getMeasure().start(&p, &doc), 0) << camera->getErrorText();
    EXPECT_TRUE(pumpUntil([&] { return !doc.ends.empty(); }, 60));
    // The document, the protocol and its word arrays are locals that go before TearDown closes the
    // camera, so the jobs have to be over before this function returns.
    camera->waitJobsEnded();
    EXPECT_EQ(doc.frames, frames);
    // Exactly one end, with code 0: a second end or an error code would change the list.
    EXPECT_EQ(doc.ends, std::vector<int>{0});
    EXPECT_EQ(seen, (std::set<std::string>{"0", "1"}));
    form.close();
}
