/*
 * Shows a camera's settings as two lists and four vertical sliders, and passes the operator's
 * changes on. The form holds no camera logic: m_settings does the work, reports slider changes
 * through onSlider, and is called back from the widgets' signals. Those calls go through
 * runCommand, which tells the form whether the action succeeded. setDevice() attaches the camera
 * and then fills the lists, and a small dialog class registered by name makes the form available
 * to the dialog factory.
 */
#include "devices/gui/usbcam_form.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QSlider>

#include "base/factory.h"
#include "gui/command_failure.h"
#include "gui/cp1252.h"

namespace {

using verdilux::TUsbcamSettings;

// Width in pixels of one slider column. Four of them and a margin of 3 on either side make the
// group 206 wide, which from x = 286 ends at 492, 8 short of the form's edge.
constexpr int COLUMN = 50;

}  // namespace

TUsbcamForm::TUsbcamForm() {
    ko::setupForm(this, tr("Usb Camera"), 500, 264);
    gbResolution = new QGroupBox(tr("Resolution"), this);
    gbResolution->setGeometry(8, 8, 270, 60);
    cbResolution = new QComboBox(gbResolution);
    cbResolution->setObjectName(QStringLiteral("cbResolution"));
    cbResolution->setGeometry(8, 24, 156, 22);
    btSetResolution = new QPushButton(tr("Set Resolution"), gbResolution);
    btSetResolution->setObjectName(QStringLiteral("btSetResolution"));
    btSetResolution->setGeometry(170, 22, 92, 25);
    gbMode = new QGroupBox(tr("Device"), this);
    gbMode->setGeometry(8, 76, 270, 60);
    cbMode = new QComboBox(gbMode);
    cbMode->setObjectName(QStringLiteral("cbMode"));
    cbMode->setGeometry(8, 24, 156, 22);
    btSetDevice = new QPushButton(tr("Set Device As"), gbMode);
    btSetDevice->setObjectName(QStringLiteral("btSetDevice"));
    btSetDevice->setGeometry(170, 22, 92, 25);
    btDeviceInfo = new QPushButton(tr("Device Info"), this);
    btDeviceInfo->setObjectName(QStringLiteral("btDeviceInfo"));
    btDeviceInfo->setGeometry(8, 148, 92, 25);

    gbGain = new QGroupBox(this);
    gbGain->setGeometry(286, 8, 4 * COLUMN + 6, 248);
    // These four arrays are indexed by slider id, so their order has to agree with the id
    // constants used below to fill the named pointers. Otherwise a name or caption would land on
    // another variable's bar.
    const char* bars[] = {"trVGAgain", "trClamp", "trCDSgain", "trShutter"};
    const char* captions[] = {"lbVGAgainCaption", "lbClampCaption", "lbCDSgainCaption", "lbShutterCaption"};
    const char* values[] = {"lbVGAgain", "lbClamp", "lbCDSgain", "lbShutter"};
    const QString texts[] = {tr("Gain 1"), tr("Offset"), tr("Gain 2"), tr("Shutter")};
    for (int id = 0; id < TUsbcamSettings::SLIDERS; ++id) {
        const int left = 3 + id * COLUMN;
        auto* caption = new QLabel(texts[id], gbGain);
        caption->setObjectName(QString::fromLatin1(captions[id]));
        caption->setAlignment(Qt::AlignHCenter);
        caption->setGeometry(left, 8, COLUMN, 16);
        auto* bar = new QSlider(Qt::Vertical, gbGain);
        bar->setObjectName(QString::fromLatin1(bars[id]));
        // position 0 at the top, where the variable has its maximum
        bar->setInvertedAppearance(true);
        // Turns the keys and the wheel round as well, to go with the inverted appearance.
        bar->setInvertedControls(true);
        bar->setTickPosition(QSlider::TicksBothSides);
        bar->setRange(0, m_settings.slider(id).maximum);
        // Centres the 30 pixel bar in its column: 50 / 2 - 15 leaves 10 on each side.
        bar->setGeometry(left + COLUMN / 2 - 15, 28, 30, 186);
        auto* value = new QLabel(gbGain);
        value->setObjectName(QString::fromLatin1(values[id]));
        value->setAlignment(Qt::AlignHCenter);
        value->setGeometry(left, 222, COLUMN, 16);
        m_bars[id] = bar;
        m_values[id] = value;
        m_captions[id] = caption;
        // Connected after the bar is set up, so building it sends nothing to the settings. The id
        // is captured by value, because the loop variable is gone when the signal comes.
        connect(bar, &QSlider::valueChanged, this, [this, id](int position) { trackChange(id, position); });
    }
    trVGAgain = m_bars[TUsbcamSettings::VGA_GAIN];
    trClamp = m_bars[TUsbcamSettings::CLAMP];
    trCDSgain = m_bars[TUsbcamSettings::CDS_GAIN];
    trShutter = m_bars[TUsbcamSettings::SHUTTER];
    lbVGAgainCaption = m_captions[TUsbcamSettings::VGA_GAIN];
    lbClampCaption = m_captions[TUsbcamSettings::CLAMP];
    lbCDSgainCaption = m_captions[TUsbcamSettings::CDS_GAIN];
    lbShutterCaption = m_captions[TUsbcamSettings::SHUTTER];
    lbVGAgain = m_values[TUsbcamSettings::VGA_GAIN];
    lbClamp = m_values[TUsbcamSettings::CLAMP];
    lbCDSgain = m_values[TUsbcamSettings::CDS_GAIN];
    lbShutter = m_values[TUsbcamSettings::SHUTTER];

    connect(btSetDevice, &QPushButton::clicked, this, [this] { btSetDeviceClick(); });
    connect(btSetResolution, &QPushButton::clicked, this, [this] { btSetResolutionClick(); });
    connect(btDeviceInfo, &QPushButton::clicked, this, [this] { btDeviceInfoClick(); });
    // Set last, since showSlider() reaches into the widget arrays filled above.
    m_settings.onSlider = [this](int id) { showSlider(id); };
}

// The callback captures this form, so it is removed before the members and child widgets are
// destroyed; a late change of a variable then finds nothing to call.
TUsbcamForm::~TUsbcamForm() { m_settings.onSlider = nullptr; }

void TUsbcamForm::setDevice(verdilux::TVerdilux* camera) {
    m_settings.setDevice(camera);
    showLists();
}

void TUsbcamForm::showLists() {
    const verdilux::TCameraSettings::TList resolutions = m_settings.resolutions();
    cbResolution->clear();
    for (const std::string& line : resolutions.items) cbResolution->addItem(ko::fromCp1252(line));
    // Must follow the filling: a combo box picks its first entry by itself when one is added to an
    // empty list. Choosing an entry has no effect on the camera, because only the buttons act on
    // it.
    cbResolution->setCurrentIndex(resolutions.current);
    const verdilux::TCameraSettings::TList modes = m_settings.modes();
    cbMode->clear();
    for (const std::string& name : modes.items) cbMode->addItem(ko::fromCp1252(name));
    cbMode->setCurrentIndex(modes.current);
}

void TUsbcamForm::showSlider(int id) {
    // runs inside the settings' STOP_EVENT guard: the bar's own change
    // signal does not write back
    const TUsbcamSettings::TSlider& s = m_settings.slider(id);
    QSlider* bar = m_bars[id];
    // The range goes before the value, as a slider clamps its value to the range it has at that
    // moment.
    bar->setRange(s.minimum, s.maximum);
    bar->setEnabled(s.enabled);
    m_values[id]->setEnabled(s.enabled);
    m_captions[id]->setEnabled(s.enabled);
    // A disabled variable leaves the last position and text standing, greyed.
    if (!s.enabled) return;
    bar->setValue(s.position);
    m_values[id]->setText(ko::fromCp1252(s.text));
}

void TUsbcamForm::trackChange(int id, int position) {
    // Kept in a local so that the character pointer stays valid for the whole call.
    const QByteArray name = m_bars[id]->objectName().toLatin1();
    verdilux::runCommand(this, name.constData(), [this, id, position] { m_settings.sliderMoved(id, position); });
}

void TUsbcamForm::btSetDeviceClick() {
    int item = cbMode->currentIndex();
    // On success item becomes the entry to select, which may differ from the one asked for:
    // "Detect", entry 0, ends on entry 1 when mode 0 is the default.
    if (!verdilux::runCommand(this, "btSetDevice", [this, &item] { item = m_settings.setDeviceAs(item); })) {
        // the mode the camera is in after the failure
        item = m_settings.modeItem();
    }
    cbMode->setCurrentIndex(item);
}

void TUsbcamForm::btSetResolutionClick() {
    verdilux::runCommand(this, "btSetResolution", [this] { m_settings.setResolution(cbResolution->currentIndex()); });
}

void TUsbcamForm::btDeviceInfoClick() {
    verdilux::runCommand(this, "btDeviceInfo", [] { verdilux::TUsbcamSettings::showDeviceInfo(); });
}

namespace verdilux {

// An object of another class raises EInvalidCast in the cast, before the form is touched.
void TUsbcamDlg::setObject(ko::TBase* object) { m_form->setDevice(ko::checkedCast<TVerdilux>(object)); }

// The name is the camera's class name plus "Dlg", which is how createDialog("TUsbcam") arrives at
// this dialog.
void registerUsbcamDlg() { ko::registerClass<TUsbcamDlg>("TUsbcamDlg"); }

}  // namespace verdilux
