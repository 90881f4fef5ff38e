/*
 * Shows a network camera's resolutions and measuring modes and passes the user's choices back. The
 * decisions lie in m_settings: setDevice() gets a view from it and rebuilds the widgets, and the
 * click handlers return list indexes to it. The position in the view's mode list serves as button
 * id, which ties the two directions together.
 */
#include "devices/own/netcam/gui/netcam_form.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "base/factory.h"
#include "gui/command_failure.h"
#include "gui/cp1252.h"

namespace netcam {

TNetcamForm::TNetcamForm() {
    ko::setupForm(this, tr("Net Camera"), 321, 185);
    lbResolution = new QLabel(tr("Resolution"), this);
    lbResolution->move(8, 8);
    cbResolution = new QComboBox(this);
    cbResolution->setObjectName("cbResolution");
    cbResolution->setGeometry(8, 26, 200, 23);
    btSetResolution = new QPushButton(tr("Set Resolution"), this);
    btSetResolution->setObjectName("btSetResolution");
    btSetResolution->setGeometry(216, 25, 97, 25);
    rgMeasuringMode = new QGroupBox(tr("Measuring Mode"), this);
    rgMeasuringMode->setObjectName("rgMeasuringMode");
    rgMeasuringMode->setGeometry(8, 60, 305, 113);
    // Installs itself as the group's layout; setDevice() fetches it through layout() to add the
    // items.
    new QVBoxLayout(rgMeasuringMode);
    rgMeasuringModeItems = new QButtonGroup(this);
    connect(btSetResolution, &QPushButton::clicked, this, [this] { btSetResolutionClick(); });
    // clicks only: checking an item while the form fills it is no click
    connect(rgMeasuringModeItems, &QButtonGroup::idClicked, this, [this](int id) { rgMeasuringModeClick(id); });
}

void TNetcamForm::fillResolutions(const verdilux::TCameraSettings::TList& list) {
    cbResolution->clear();
    for (const std::string& line : list.items) cbResolution->addItem(ko::fromCp1252(line));
    cbResolution->setCurrentIndex(list.current);
}

void TNetcamForm::setDevice(TNetcam* camera) {
    const TNetcamSettings::TView view = m_settings.setDevice(camera);
    fillResolutions(view.resolutions);
    // buttons() returns a list of its own, so removing from the group inside the loop does not
    // disturb it.
    for (QAbstractButton* old : rgMeasuringModeItems->buttons()) {
        rgMeasuringModeItems->removeButton(old);
        delete old;
    }
    for (size_t i = 0; i < view.modes.size(); ++i) {
        auto* item = new QRadioButton(ko::fromCp1252(view.modes[i].caption), rgMeasuringMode);
        rgMeasuringMode->layout()->addWidget(item);
        rgMeasuringModeItems->addButton(item, int(i));
    }
    // button() gives null for an id not in the group, and then no item is checked.
    if (QAbstractButton* selected = rgMeasuringModeItems->button(view.selected)) selected->setChecked(true);
    rgMeasuringMode->setEnabled(view.enabled);
}

void TNetcamForm::btSetResolutionClick() {
    // With nothing selected the index passed on is -1.
    verdilux::runCommand(this, "btSetResolution", [this] { m_settings.setResolution(cbResolution->currentIndex()); });
}

void TNetcamForm::rgMeasuringModeClick(int item) {
    verdilux::runCommand(this, "rgMeasuringMode", [this, item] { m_settings.selectItem(item); });
}

// The cast comes first, so an object of another class throws before the form is touched.
void TNetcamDlg::setObject(ko::TBase* object) { m_form->setDevice(ko::checkedCast<TNetcam>(object)); }

void registerNetcamDlg() { ko::registerClass<TNetcamDlg>("TNetcamDlg"); }

}  // namespace netcam
