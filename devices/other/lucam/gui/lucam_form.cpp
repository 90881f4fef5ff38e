/*
 * Lays the form out in fixed pixel positions and connects its buttons to click methods. Most of
 * these run through runCommand and pass the values of the controls to m_settings, which talks to
 * the camera and the configuration; the form itself only shows what comes back. setDevice fills
 * the lists and fields and has to come before the commands are used. A transfer that fails comes
 * back as a text and is thrown as an Exception inside runCommand, so the user sees it in a message
 * box.
 */
#include "devices/other/lucam/gui/lucam_form.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>

#include "base/exception.h"
#include "base/factory.h"
#include "gui/command_failure.h"
#include "gui/cp1252.h"
#include "gui/numeric_edit.h"

namespace verdilux {

namespace {

QLabel* label(const QString& text, QWidget* parent, int x, int y) {
    auto* l = new QLabel(text, parent);
    l->move(x, y);
    return l;
}

Lmedit::TIntEdit* intEdit(const char* name, QWidget* parent, int x, int y, int width) {
    auto* e = new Lmedit::TIntEdit(parent);
    e->setObjectName(name);
    e->setGeometry(x, y, width, 23);
    return e;
}

// Gives every button the same 83 x 25 size; a caller with a longer caption sets the geometry again
// afterwards. The object name matters beyond looks: tests build the expected log line from it.
QPushButton* button(const QString& text, const char* name, QWidget* parent, int x, int y) {
    auto* b = new QPushButton(text, parent);
    b->setObjectName(name);
    b->setGeometry(x, y, 83, 25);
    return b;
}

}  // namespace

TLucamForm::TLucamForm() {
    ko::setupForm(this, tr("Lucam"), 337, 350);
    lbResolution = label(tr("Resolution"), this, 8, 8);
    cbResolution = new QComboBox(this);
    cbResolution->setObjectName("cbResolution");
    cbResolution->setGeometry(8, 26, 210, 23);
    btSetResolution = button(tr("Set Resolution"), "btSetResolution", this, 226, 25);
    btSetResolution->setGeometry(226, 25, 103, 25);
    lbMode = label(tr("Device"), this, 8, 56);
    cbMode = new QComboBox(this);
    cbMode->setObjectName("cbMode");
    cbMode->setGeometry(8, 74, 210, 23);
    btSetDevice = button(tr("Set Device As"), "btSetDevice", this, 226, 73);
    btSetDevice->setGeometry(226, 73, 103, 25);

    rgMeasuringMode = new QGroupBox(tr("Measuring Mode"), this);
    rgMeasuringMode->setObjectName("rgMeasuringMode");
    rgMeasuringMode->setGeometry(8, 106, 321, 53);
    auto* modes = new QHBoxLayout(rgMeasuringMode);
    rgMeasuringModeItems = new QButtonGroup(this);
    // The ids count up from 0 in the order of the captions and are the measuring mode values
    // passed to selectMeasuringMode, so reordering the captions would change which mode a click
    // stores.
    int id = 0;
    for (const QString& caption : {tr("Video"), tr("Snapshot")}) {
        auto* item = new QRadioButton(caption, rgMeasuringMode);
        modes->addWidget(item);
        rgMeasuringModeItems->addButton(item, id++);
    }

    PageControl = new QStackedWidget(this);
    PageControl->setObjectName("PageControl");
    PageControl->setGeometry(8, 167, 321, 175);
    // Created without a parent because addWidget below hands the page to the stack, which then
    // owns it.
    TabPicture = new QWidget;
    TabPicture->setObjectName("TabPicture");
    Image1 = new QLabel(TabPicture);
    Image1->setObjectName("Image1");
    Image1->setGeometry(0, 0, 321, 142);
    Image1->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    Image1->setAlignment(Qt::AlignCenter);
    Button1 = button(tr("Advanced"), "Button1", TabPicture, 238, 150);
    PageControl->addWidget(TabPicture);

    TabMeasuring = new QWidget;
    TabMeasuring->setObjectName("TabMeasuring");
    GroupBoxSync = new QGroupBox(tr("Synchronization"), TabMeasuring);
    GroupBoxSync->setGeometry(0, 0, 321, 83);
    label(tr("Drop Frames"), GroupBoxSync, 8, 27);
    IntEditDropFrames = intEdit("IntEditDropFrames", GroupBoxSync, 128, 24, 80);
    label(tr("Time Offset [ms]"), GroupBoxSync, 8, 55);
    IntEditTimeOffset = intEdit("IntEditTimeOffset", GroupBoxSync, 128, 52, 80);
    ButtonSave = button(tr("Save"), "ButtonSave", GroupBoxSync, 230, 51);

    GroupBoxI2C = new QGroupBox(tr("I2C"), TabMeasuring);
    GroupBoxI2C->setGeometry(0, 89, 321, 86);
    label(tr("Address"), GroupBoxI2C, 8, 27);
    IntEditAddress = intEdit("IntEditAddress", GroupBoxI2C, 64, 24, 48);
    // The address and size start from constants and are not touched by setDevice, so what the user
    // typed stays when the form is filled again.
    IntEditAddress->SetValue(TLucamSettings::DEFAULT_ADDRESS);
    label(tr("Size"), GroupBoxI2C, 124, 27);
    IntEditSize = intEdit("IntEditSize", GroupBoxI2C, 160, 24, 48);
    IntEditSize->SetValue(TLucamSettings::DEFAULT_SIZE);
    ButtonRead = button(tr("Read"), "ButtonRead", GroupBoxI2C, 230, 23);
    label(tr("Data"), GroupBoxI2C, 8, 55);
    EditData = new QLineEdit(GroupBoxI2C);
    EditData->setObjectName("EditData");
    EditData->setGeometry(64, 52, 144, 23);
    EditData->setToolTip(tr("Bytes in hex, e.g. 0A 1B 2C"));
    ButtonWrite = button(tr("Write"), "ButtonWrite", GroupBoxI2C, 230, 51);
    PageControl->addWidget(TabMeasuring);
    PageControl->setCurrentWidget(TabPicture);

    connect(btSetResolution, &QPushButton::clicked, this, [this] { btSetResolutionClick(); });
    connect(btSetDevice, &QPushButton::clicked, this, [this] { btSetDeviceClick(); });
    // clicks only: checking an item while the form fills it is no click
    connect(rgMeasuringModeItems, &QButtonGroup::idClicked, this, [this](int item) { rgMeasuringModeClick(item); });
    connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
    connect(ButtonSave, &QPushButton::clicked, this, [this] { ButtonSaveClick(); });
    connect(ButtonRead, &QPushButton::clicked, this, [this] { ButtonReadClick(); });
    connect(ButtonWrite, &QPushButton::clicked, this, [this] { ButtonWriteClick(); });
}

// Reads everything into a view first, then fills the controls. A camera of the wrong class makes
// the first line throw, before any control has been changed. A null camera leaves the name on the
// picture page empty.
void TLucamForm::setDevice(TVerdilux* camera) {
    const TLucamSettings::TView view = m_settings.setDevice(camera);
    // While this guard lives, selectMeasuringMode neither writes the stored mode nor reports a
    // change, so filling the controls cannot act like a choice of the user.
    TLucamSettings::StopEvent guard;
    cbResolution->clear();
    for (const std::string& line : view.resolutions.items) cbResolution->addItem(ko::fromCp1252(line));
    // Needed even for the first entry or for none: a combo box selects its first item by itself
    // when items are added to an empty list.
    cbResolution->setCurrentIndex(view.resolutions.current);
    cbMode->clear();
    for (const std::string& line : view.modes.items) cbMode->addItem(ko::fromCp1252(line));
    cbMode->setCurrentIndex(view.modes.current);
    // The group returns null for an id it does not have, which is how a mode other than 0 or 1 is
    // noticed.
    if (QAbstractButton* item = rgMeasuringModeItems->button(view.measuringMode)) {
        item->setChecked(true);
    } else {
        // no item for another value: none checked
        rgMeasuringModeItems->setExclusive(false);
        // An exclusive group does not let its checked button be unchecked, so exclusivity is off
        // for this loop and restored right after it.
        for (QAbstractButton* b : rgMeasuringModeItems->buttons()) b->setChecked(false);
        rgMeasuringModeItems->setExclusive(true);
    }
    IntEditDropFrames->SetValue(view.dropFrames);
    IntEditTimeOffset->SetValue(view.timeOffset);
    Image1->setText(camera ? ko::fromCp1252(camera->getDeviceName()) : QString());
}

// Replaces just the resolution list, since a new measuring mode gives the camera another set of
// resolutions. The other controls keep what the user has entered.
void TLucamForm::fillResolutions() {
    const TCameraSettings::TList list = m_settings.resolutions();
    cbResolution->clear();
    for (const std::string& line : list.items) cbResolution->addItem(ko::fromCp1252(line));
    cbResolution->setCurrentIndex(list.current);
}

void TLucamForm::btSetResolutionClick() {
    runCommand(this, "btSetResolution", [this] { m_settings.setResolution(cbResolution->currentIndex()); });
}

void TLucamForm::btSetDeviceClick() {
    // setDeviceAs returns the entry to show, which can differ from the one chosen: "Detect" is
    // entry 0, and when it settles on mode 0 the list moves to entry 1.
    runCommand(this, "btSetDevice", [this] { cbMode->setCurrentIndex(m_settings.setDeviceAs(cbMode->currentIndex())); });
}

void TLucamForm::rgMeasuringModeClick(int item) {
    runCommand(this, "rgMeasuringMode", [this, item] {
        // A false result means the camera's resolutions need no new list, so the user's current
        // selection is left alone.
        if (m_settings.selectMeasuringMode(item)) fillResolutions();
    });
}

void TLucamForm::Button1Click() { PageControl->setCurrentWidget(TabMeasuring); }

void TLucamForm::ButtonSaveClick() {
    // The two values reach the configuration here and not while they are typed.
    runCommand(this, "ButtonSave", [this] { m_settings.save(IntEditDropFrames->GetValue(), IntEditTimeOffset->GetValue()); });
}

void TLucamForm::ButtonReadClick() {
    runCommand(this, "ButtonRead", [this] {
        std::string hex, error;
        // Throwing before setText keeps the old content of EditData when a read fails.
        if (!m_settings.read(IntEditAddress->GetValue(), IntEditSize->GetValue(), hex, error)) throw Exception(error);
        EditData->setText(ko::fromCp1252(hex));
    });
}

void TLucamForm::ButtonWriteClick() {
    runCommand(this, "ButtonWrite", [this] {
        // a character Windows-1252 cannot hold is no hex digit either
        const std::string text = ko::cp1252(EditData->text());
        std::string error;
        if (!m_settings.write(IntEditAddress->GetValue(), text, error)) throw Exception(error);
    });
}

// The cast here accepts any verdilux::TVerdilux; the narrower check for a LuCam camera happens
// later, in the settings' setDevice. Another camera class therefore passes this line and is
// refused there.
void TLucamDlg::setObject(ko::TBase* object) { m_form->setDevice(ko::checkedCast<TVerdilux>(object)); }

// Meant to run once per process; the test looks the name up in the factories before it calls this.
void registerLucamDlg() { ko::registerClass<TLucamDlg>("TLucamDlg"); }

}  // namespace verdilux
