// The simulated camera's "Test Device" form on the simulated camera, the
// port and filter forms on socat pseudo-terminals, and the parameter and
// filter dialogs following the camera's mode changes.
#include "devices/gui/camera_dialogs.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <algorithm>
#include <filesystem>

#include "base/dialog.h"
#include "base/factory.h"
#include "config/tconfig.h"
#include "config/typed_vars.h"
#include "devices/gui/comm_forms.h"
#include "devices/serial_ports.h"
#include "devices/tests/pty_links.h"
#include "devices/tests/testcam_env.h"
#include "gui/tests/modal.h"

using namespace verdilux;

namespace camera_dialogs_tests {

// The factories are shared by the whole process, while each test runs its own `SetUp`. Finding one
// of the names is taken as the sign that all were registered, so a second round adds no
// duplicates.
void registerOnce() {
    if (!ko::TFactories::instance()->find("TTestcamDlg")) registerCameraDialogs();
}

QStringList itemsOf(QComboBox* box) {
    QStringList items;
    for (int i = 0; i < box->count(); ++i) items << box->itemText(i);
    return items;
}

// Names the form a dialog has at this moment. A dialog without one gives "none", so the tests can
// compare presence and kind of form in one string.
std::string formName(ko::TDialog& dialog) {
    auto* form = static_cast<QDialog*>(dialog.getForm());
    return form ? form->objectName().toStdString() : "none";
}

// ---- "Test Device" ----------------------------------------------------------

class TestDevice : public vxtest::TestcamEnv {
protected:
    void SetUp() override {
        TestcamEnv::SetUp();
        registerOnce();
    }
};

// Follows the form from before it has a camera to after its settings were applied. The mode list
// has "Detect" in front of the camera's own modes, so entry n stands for mode n - 1, while the
// resolution list has no extra entry and its indexes are the camera's.
TEST_F(TestDevice, ListsTheSimulatedCamerasResolutionsAndModesAndSetsThem) {
    std::unique_ptr<ko::TDialog> dialog(ko::createDialog(ko::TBase::shortClassName(cam.get())));
    ASSERT_NE(dialog, nullptr);
    auto* testDialog = dynamic_cast<TVerdiluxDlg*>(dialog.get());
    ASSERT_NE(testDialog, nullptr);
    TVerdiluxForm& form = *testDialog->form();
    EXPECT_EQ(form.windowTitle(), "Test Device");
    EXPECT_EQ(form.cbMode->itemText(0), "detect");  // until a camera fills it
    form.btSetDevice->click();                      // no camera: nothing
    dialog->setObject(cam.get());
    // The dialog gives no object back, even though a camera has just been set.
    EXPECT_EQ(dialog->getObject(), nullptr);
    EXPECT_EQ(dialog->getForm(), static_cast<QDialog*>(&form));

    EXPECT_EQ(itemsOf(form.cbResolution), (QStringList{"512 x 256 x 16", "512 x 256 x 15", "512 x 256 x 12",
                                                       "800 x 600 x 12", "1024 x 768 x 12"}));
    EXPECT_EQ(form.cbResolution->currentIndex(), 0);
    EXPECT_EQ(itemsOf(form.cbMode), (QStringList{"Detect", "Imager with XY stage 2001", "Imager 2002"}));
    // The camera is at mode 0, shown as entry 0 + 1 = 1.
    EXPECT_EQ(form.cbMode->currentIndex(), 1);

    form.cbResolution->setCurrentIndex(3);
    form.btSetResolution->click();
    EXPECT_EQ(cam->getResolutionIndex(), 3);

    // Entry 2 is mode 2 - 1 = 1; the form must keep showing entry 2 after the change.
    form.cbMode->setCurrentIndex(2);
    form.btSetDevice->click();
    EXPECT_EQ(cam->getModeIndex(), 1);
    EXPECT_EQ(form.cbMode->currentIndex(), 2);
    // "Detect": the default mode, then shown as that mode's entry
    form.cbMode->setCurrentIndex(0);
    form.btSetDevice->click();
    EXPECT_EQ(cam->getModeIndex(), 0);
    EXPECT_EQ(form.cbMode->currentText(), "Imager with XY stage 2001");

    ko::TFrameData notACamera;
    // `ADD_FAILURE` records a failure without throwing, so it is reached only when the cast
    // wrongly succeeds. `rfind` with position 0 matches at the start alone, which leaves the class
    // names in the message open.
    try {
        dialog->setObject(&notACamera);
        ADD_FAILURE() << "a frame taken as a camera";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message.rfind("Can not cast from: ", 0), 0u) << e.Message;
    }
}

TEST_F(TestDevice, TheDialogsAreRegisteredByTheirNames) {
    // in the order the start-up row declares them
    std::vector<std::string> names;
    for (ko::TFactory* f : ko::TFactories::instance()->factories())
        if (auto* simple = dynamic_cast<ko::TSimpleFactory*>(f)) names.push_back(simple->name());
    // Only the three names' order among themselves is fixed: they must stand next to each other,
    // but other factories may come before or after them.
    const auto first = std::find(names.begin(), names.end(), "TTestcamDlg");
    ASSERT_NE(first, names.end());
    EXPECT_EQ(std::vector<std::string>(first, std::min(first + 3, names.end())),
              (std::vector<std::string>{"TTestcamDlg", "DependParameters", "FilterParameters"}));
    for (const char* name : {"TTestcamDlg", "DependParameters", "FilterParameters"}) {
        std::unique_ptr<ko::TDialog> dialog(ko::createForm(name));
        EXPECT_NE(dialog, nullptr) << name;
    }
    std::unique_ptr<ko::TDialog> param(ko::createForm("DependParameters"));
    EXPECT_NE(dynamic_cast<TParamDlg*>(param.get()), nullptr);
    std::unique_ptr<ko::TDialog> filter(ko::createForm("FilterParameters"));
    EXPECT_NE(dynamic_cast<TFilterDlg*>(filter.get()), nullptr);
    // pages only: they show nothing on their own
    EXPECT_FALSE(param->execute());
    EXPECT_EQ(param->getForm(), nullptr);
}

// ---- the mode pages ----------------------------------------------------------

const char* const PAGE_MODES = R"(<?xml version="1.0" encoding="utf-8"?>
<DEVICES>
  <DEVICE name="Olympus on Axio" id="301">
    <Filter type="olympus" value="Red,Green,Blue"/>
    <Axio type="axio_imager"/>
  </DEVICE>
  <DEVICE name="Axio" id="302"><Axio/></DEVICE>
  <DEVICE name="Zeiss" id="303"><Axio type="zeiss_imager"/></DEVICE>
  <DEVICE name="Plain" id="304"/>
  <DEVICE name="Wheel" id="305"><Filter value="UV,,Far red"/></DEVICE>
</DEVICES>
)";

// Gives each test a camera on `PAGE_MODES` and a private device directory with two linked
// pseudo-terminals, which the forms then offer as the system's ports. The settings are kept below
// the test's own directory too.
class ModePages : public vxtest::ProgramEnv {
protected:
    void SetUp() override {
        ProgramEnv::SetUp();
        registerOnce();
        dev = dir / "dev";
        std::filesystem::create_directories(dev);
        ptys.pair(dev + "/ttyUSB0", dev + "/ttyACM1");
        setSerialPorts([this] { return TPortSource(dev, dir / "sys").ports(); });
        vxtest::writeText(dir / "modes.xml", PAGE_MODES);
        camera = new vxtest::TestCamera(dir / "modes.xml", dir / "settings");
        // `hold` keeps the camera alive for the whole test; the plain pointer beside it is for
        // convenient calls.
        hold = camera;
        camera->open(root());
    }
    void TearDown() override {
        // The port source captures this fixture and reads its paths, so it is taken out before the
        // fixture goes. The camera is closed while `hold` still keeps it, and the base class
        // cleans up last.
        setSerialPorts(nullptr);
        camera->close();
        hold = nullptr;
        ProgramEnv::TearDown();
    }
    std::string dev;
    vxtest::PtyLinks ptys;
    vxtest::TestCamera* camera = nullptr;
    ko::iptr<vxtest::TestCamera> hold;
};

// Runs both dialogs through mode changes and checks three things at each: which form the new mode
// gives, that each owner is told once, and that the old form outlives that call but not the whole
// change.
TEST_F(ModePages, EachModeChangeMakesTheFormsOfTheNewModeAndFreesTheOldOnesAfterTheOwnersHaveTheNew) {
    auto param = std::make_unique<TParamDlg>();
    auto filter = std::make_unique<TFilterDlg>();
    param->setObject(camera);
    filter->setObject(camera);
    EXPECT_EQ(formName(*param), "TCommForm");  // the Olympus filter unit before the Axio
    EXPECT_EQ(param->getPage(), PORTS_OLYMPUS);
    EXPECT_EQ(formName(*filter), "TFilterForm");

    std::vector<std::string> told;
    // A QPointer turns null when its form is deleted. Reading it inside the owner's callback and
    // again after `setMode` therefore shows on which side of the callback the deletion fell.
    QPointer<QDialog> previous[2];
    bool previousAlive[2] = {false, false};
    ko::TDialog* dialogs[2] = {param.get(), filter.get()};
    for (int d = 0; d < 2; ++d)
        dialogs[d]->subscribeChange(&told, [&, d](ko::TBase* sender) {
            // The new form must already be in place when the owner is told, as its name is read
            // from the sender here and compared with the step's expected name.
            told.push_back(std::to_string(d) + " " + formName(*ko::checkedCast<ko::TDialog>(sender)));
            previousAlive[d] = !previous[d].isNull();
        });
    // The mode numbers are positions in `PAGE_MODES`: 0 is "Olympus on Axio", 1 "Axio", 2 "Zeiss",
    // 3 "Plain" and 4 "Wheel". Starting from mode 0, the steps make each dialog lose its form,
    // stay without one and gain one again.
    const struct {
        int mode;
        const char* param;
        const char* filter;
    } steps[] = {{2, "TZeissCommForm", "none"}, {3, "none", "none"}, {1, "TCommForm", "none"},
                 {4, "none", "TFilterForm"}, {0, "TCommForm", "TFilterForm"}};
    for (const auto& step : steps) {
        SCOPED_TRACE(step.mode);
        told.clear();
        // Must be taken before `setMode`, which replaces the forms. After a step with "none" the
        // pointer is null from the start, and `had` keeps that case apart from a form deleted too
        // early.
        for (int d = 0; d < 2; ++d) previous[d] = static_cast<QDialog*>(dialogs[d]->getForm());
        const bool had[2] = {!previous[0].isNull(), !previous[1].isNull()};
        camera->setMode(step.mode);
        // Comparing the whole list also catches a second call to an owner, and fixes that the
        // parameter dialog's owner is told before the filter dialog's.
        EXPECT_EQ(told, (std::vector<std::string>{"0 " + std::string(step.param), "1 " + std::string(step.filter)}));
        for (int d = 0; d < 2; ++d) {
            EXPECT_EQ(previousAlive[d], had[d]) << d;  // still there while its owner was told
            EXPECT_TRUE(previous[d].isNull()) << d;    // and gone afterwards
        }
    }
    // the mode with two commas in a row shows the names before them
    camera->setMode(4);
    auto* names = static_cast<TFilterForm*>(filter->getForm());
    ASSERT_NE(names, nullptr);
    EXPECT_EQ(names->NameGrid->rowCount(), 1);
    EXPECT_EQ(names->NameGrid->item(0, 0)->text(), "UV");

    // Each of the two dialogs has one callback on the camera and must take it back when destroyed;
    // one left behind would be called on a dead dialog at the next mode change.
    const size_t listeners = camera->getCallbacks().size();
    param.reset();
    filter.reset();
    EXPECT_EQ(camera->getCallbacks().size(), listeners - 2);
}

// Checks for each kind of page which stored ports are chosen when it opens and where "Set" writes
// the new ones. The DRV port of all three pages ends in the same variable, "cfg.ovu-router.port".
TEST_F(ModePages, TheOlympusAndAxioPagesSetTheirTwoPortsAndTheZeissPageItsThree) {
    const std::string usb = dev + "/ttyUSB0", acm = dev + "/ttyACM1";
    // Stored before the dialog gets its camera, because the form takes its first choice from these
    // values. One port is on offer and the other is not, which gives the indexes 1 and -1 below.
    ko::getStringVar("cfg.olympus.port")->set(acm);
    ko::getStringVar("cfg.ovu-router.port")->set("/dev/gone");
    TParamDlg param;
    param.setObject(camera);
    auto* olympus = static_cast<TCommForm*>(param.getForm());
    ASSERT_NE(olympus, nullptr);
    EXPECT_EQ(olympus->windowTitle(), "Communication");
    // USB before ACM, whatever the names' order
    const QStringList ports = {QString::fromStdString(usb), QString::fromStdString(acm)};
    EXPECT_EQ(itemsOf(olympus->ComboBoxPort), ports);
    EXPECT_EQ(itemsOf(olympus->ComboBoxDRV), ports);
    EXPECT_EQ(olympus->ComboBoxPort->currentIndex(), 1);
    EXPECT_EQ(olympus->ComboBoxDRV->currentIndex(), -1);  // no longer offered
    olympus->ComboBoxPort->setCurrentIndex(0);
    olympus->Button1->click();
    EXPECT_EQ(ko::getStringValue("cfg.olympus.port"), usb);
    // With nothing chosen in the DRV list, "Set" hands on an empty text, and that replaces the
    // stored "/dev/gone".
    EXPECT_EQ(ko::getStringValue("cfg.ovu-router.port"), "");
    olympus->ComboBoxDRV->setCurrentIndex(1);
    olympus->Button1->click();
    EXPECT_EQ(ko::getStringValue("cfg.ovu-router.port"), acm);
    // without an MCX port "Set" does nothing
    olympus->ComboBoxPort->setCurrentIndex(-1);
    olympus->ComboBoxDRV->setCurrentIndex(0);
    olympus->Button1->click();
    EXPECT_EQ(ko::getStringValue("cfg.ovu-router.port"), acm);

    camera->setMode(1);
    // The mode change deleted the Olympus form, so `olympus` must not be used from here on and the
    // page is fetched anew.
    auto* axio = static_cast<TCommForm*>(param.getForm());
    ASSERT_NE(axio, nullptr);
    EXPECT_EQ(param.getPage(), PORTS_AXIO);
    axio->ComboBoxPort->setCurrentIndex(1);
    axio->ComboBoxDRV->setCurrentIndex(0);
    axio->Button1->click();
    EXPECT_EQ(GetConfig()->axio.port.value, acm);
    // Before this click the variable held the ACM port from the Olympus page, so the USB port here
    // shows that the Axio page wrote it.
    EXPECT_EQ(ko::getStringValue("cfg.ovu-router.port"), usb);

    // An empty MCX leaves that list without a choice, which the first "Set" below needs; the AXN
    // port is on offer and comes up chosen as entry 0.
    GetConfig()->zeiss.mcx.set("");
    GetConfig()->zeiss.axn.set(usb);
    camera->setMode(2);
    auto* zeiss = static_cast<TZeissCommForm*>(param.getForm());
    ASSERT_NE(zeiss, nullptr);
    EXPECT_EQ(zeiss->ComboBoxAXN->currentIndex(), 0);
    EXPECT_EQ(itemsOf(zeiss->ComboBoxMCX), ports);
    zeiss->Button1->click();  // no MCX yet
    EXPECT_EQ(GetConfig()->zeiss.mcx.value, "");
    zeiss->ComboBoxMCX->setCurrentIndex(0);
    zeiss->ComboBoxDRV->setCurrentIndex(1);
    zeiss->Button1->click();
    EXPECT_EQ(GetConfig()->zeiss.mcx.value, usb);
    // The AXN list was never touched: its port was chosen when the page opened and is written back
    // unchanged.
    EXPECT_EQ(GetConfig()->zeiss.axn.value, usb);
    EXPECT_EQ(GetConfig()->zeiss.drv.value, acm);
    // The Zeiss page stores its DRV port twice, in its own configuration and in the variable
    // shared with the other pages.
    EXPECT_EQ(ko::getStringValue("cfg.ovu-router.port"), acm);
}

// Takes an edited name along the whole way: from the cell editor to the form's names, and with
// "Set Filter Name" on to the mode's stored text and the camera's list of filter items.
TEST_F(ModePages, AnEditedFilterNameIsStoredAsTheModesNamesAndTheFilterItems) {
    TFilterDlg dialog;
    dialog.setObject(camera);
    auto* form = static_cast<TFilterForm*>(dialog.getForm());
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->windowTitle(), "Filter");
    form->show();
    ASSERT_EQ(form->NameGrid->rowCount(), 3);
    EXPECT_EQ(form->NameGrid->item(1, 0)->text(), "Green");

    // typed into the cell: the comma is refused with a word why
    form->NameGrid->setCurrentCell(1, 0);
    form->NameGrid->editItem(form->NameGrid->item(1, 0));
    // The line edit is looked up only after `editItem`, which opens it, and is found by its object
    // name.
    auto* edit = form->NameGrid->findChild<QLineEdit*>(QStringLiteral("NameEdit"));
    ASSERT_NE(edit, nullptr);
    edit->selectAll();
    // The keys arrive one by one, so the comma alone is turned away and the letters around it
    // still come in: "Yel" and "low" make "Yellow".
    QTest::keyClicks(edit, QStringLiteral("Yel,low"));
    EXPECT_EQ(edit->text(), "Yellow");
    EXPECT_NE(form->refusal().find("\",\""), std::string::npos) << form->refusal();
    QTest::keyClick(edit, Qt::Key_Return);
    // the view takes the editor's text from its event queue
    EXPECT_TRUE(QTest::qWaitFor([&] { return form->NameGrid->item(1, 0)->text() == "Yellow"; }, 10000));
    // a text put into the cell another way goes back
    form->NameGrid->item(2, 0)->setText(QStringLiteral("Blue,Green"));
    EXPECT_EQ(form->NameGrid->item(2, 0)->text(), "Blue");

    form->btSetFilterName->click();
    TDeviceInfo mode;
    ASSERT_TRUE(camera->getMode(-2, mode));
    std::string names;
    EXPECT_EQ(mode.filter(names), 1);
    EXPECT_EQ(names, "Red,Yellow,Blue");
    // The camera's variable holds the names as separate items, while the mode holds them as one
    // text, so both places are checked.
    const ko::TListVar& filter = camera->getVars().filter;
    ASSERT_EQ(filter.itemCount(), 3);
    EXPECT_EQ(filter.getItem(0) + "," + filter.getItem(1) + "," + filter.getItem(2), "Red,Yellow,Blue");
}

TEST_F(ModePages, SetFilterNameRefusesANameAfterAnEmptyOneWithAnErrorBoxAndStoresNothing) {
    TFilterDlg dialog;
    dialog.setObject(camera);
    auto* form = static_cast<TFilterForm*>(dialog.getForm());
    ASSERT_NE(form, nullptr);
    form->show();
    ASSERT_EQ(form->NameGrid->rowCount(), 3);
    const ko::TListVar& filter = camera->getVars().filter;
    // Counted before the refused click, to show afterwards that the camera's list was left alone.
    const int items = filter.itemCount();
    // Reads the mode from the camera at each call, so the result is what is stored now and not a
    // copy from before the click.
    auto storedNames = [this] {
        TDeviceInfo mode;
        std::string names;
        if (camera->getMode(-2, mode)) mode.filter(names);
        return names;
    };

    // "Red,,Blue" would read back as "Red" alone
    form->NameGrid->item(1, 0)->setText(QString());
    // The form's names follow the cell at once, without "Set Filter Name"; the gap is refused only
    // when the names are to be handed on.
    EXPECT_EQ(form->names().joined(), "Red,,Blue");
    QString title, text;
    // Has to be set up before the click, which does not return until the error box is closed. Any
    // modal window is rejected, so an unexpected one leaves title and text empty and fails the
    // checks instead of blocking the test.
    onNextModal([&](QWidget* modal) {
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            title = box->windowTitle();
            text = box->text();
        }
        static_cast<QDialog*>(modal)->reject();
    });
    form->btSetFilterName->click();
    EXPECT_EQ(title, "Error");
    EXPECT_TRUE(text.contains(QStringLiteral("no gap"))) << text.toStdString();
    EXPECT_EQ(storedNames(), "Red,Green,Blue");
    EXPECT_EQ(filter.itemCount(), items);
    // the grid keeps what the operator typed, to be mended
    EXPECT_EQ(form->NameGrid->item(1, 0)->text(), "");

    // empty names at the end are no gap: stored as they are
    form->NameGrid->item(1, 0)->setText(QStringLiteral("Green"));
    form->NameGrid->item(2, 0)->setText(QString());
    form->btSetFilterName->click();
    // The last comma stays: three rows, "Red", "Green" and an empty one, join to "Red,Green,".
    EXPECT_EQ(storedNames(), "Red,Green,");
}

// An owner's exception must stop neither the mode change nor the calls to the owners after it.
TEST_F(ModePages, AnOwnerThatFailsIsLoggedAndTheNextIsStillTold) {
    vxtest::LogCapture log;
    TParamDlg param;
    int first = 0, second = 0;
    // The counter's address serves as the owner's key, and the count goes up before the throw, so
    // the failed call is counted too.
    param.subscribeChange(&first, [&first](ko::TBase*) {
        ++first;
        throw Exception("owner failed");
    });
    param.subscribeChange(&second, [&second](ko::TBase*) { ++second; });
    // Setting the camera tells the owners as a mode change does, which gives both counters their
    // first call.
    param.setObject(camera);
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 1);
    EXPECT_EQ(log.count("TParamDlg", "onChangeMode -> catch error", ko::LOG_ERROR), 1);
    // the mode without equipment: no form, the owners told all the same
    camera->setMode(3);
    EXPECT_EQ(param.getForm(), nullptr);
    EXPECT_EQ(second, 2);
}

// The dialogs are also destroyed here without ever having had a camera, so their destructors must
// cope with having nothing to unsubscribe from.
TEST(ModePagesWithoutCamera, ADialogThatNeverHadACameraHasNoFormAndLeavesQuietly) {
    TParamDlg param;
    TFilterDlg filter;
    EXPECT_EQ(param.getForm(), nullptr);
    EXPECT_EQ(filter.getForm(), nullptr);
    EXPECT_EQ(param.getObject(), nullptr);
    filter.onSetNames("Red");  // no camera: nothing
}

// ---- the forms on their own ------------------------------------------------

TEST(CommForms, FormsWithoutPortsOfferNothingAndSetDoesNothing) {
    setSerialPorts([] { return std::vector<std::string>{}; });
    TCommForm comm;
    int calls = 0;
    comm.OnSet = [&calls](const std::string&, const std::string&) { ++calls; };
    // Neither text is on offer, so nothing gets chosen. As `OnSet` is bound, it is the missing
    // port alone that keeps the count at 0.
    comm.setPorts("COM1", "COM2");
    comm.Button1->click();
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(comm.ComboBoxPort->count(), 0);
    TZeissCommForm zeiss;
    EXPECT_EQ(zeiss.ComboBoxDRV->count(), 0);
    zeiss.Button1->click();  // no handler, no port: nothing
    setSerialPorts(nullptr);

    TFilterForm names;
    std::vector<std::string> handed;
    names.OnSetNames = [&handed](const std::string& text) { handed.push_back(text); };
    // An empty text still makes one row with an empty name. No name follows it, so it is not a
    // gap, and "Set Filter Name" hands on "" exactly once.
    names.setNames("");
    EXPECT_EQ(names.NameGrid->rowCount(), 1);
    names.btSetFilterName->click();
    EXPECT_EQ(handed, std::vector<std::string>{""});
}

}  // namespace camera_dialogs_tests
