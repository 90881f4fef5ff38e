#include "devices/gui/camera_dialogs.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <exception>

#include "base/factory.h"
#include "devices/gui/comm_forms.h"
#include "gui/cp1252.h"

namespace {

// The simulated camera's picture: a grey ramp under a lens.
QPixmap testDevicePicture() {
    QPixmap picture(96, 96);
    picture.fill(Qt::transparent);
    QPainter p(&picture);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient ramp(0, 0, 96, 0);
    ramp.setColorAt(0, Qt::black);
    ramp.setColorAt(1, Qt::white);
    p.setBrush(ramp);
    p.setPen(QPen(Qt::darkGray, 2));
    p.drawRoundedRect(6, 22, 84, 60, 8, 8);
    p.setBrush(QColor(40, 90, 60));
    p.drawEllipse(QPoint(48, 52), 20, 20);
    p.setBrush(QColor(120, 200, 140));
    p.drawEllipse(QPoint(48, 52), 9, 9);
    p.setBrush(Qt::darkGray);
    p.drawRect(36, 12, 24, 10);
    return picture;
}

void fill(QComboBox* box, const verdilux::TCameraSettings::TList& list) {
    box->clear();
    for (const std::string& item : list.items) box->addItem(ko::fromCp1252(item));
    box->setCurrentIndex(list.current >= 0 && list.current < box->count() ? list.current : -1);
}

}  // namespace

// ---- "Test Device" -----------------------------------------------------------

TVerdiluxForm::TVerdiluxForm() {
    setObjectName(QStringLiteral("TVerdiluxForm"));
    ko::setupForm(this, QStringLiteral("Test Device"), 329, 185);
    Image1 = new QLabel(this);
    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->setGeometry(8, 12, 96, 96);
    Image1->setPixmap(testDevicePicture());

    gbResolution = new QGroupBox(QStringLiteral("Resolution"), this);
    gbResolution->setGeometry(112, 4, 209, 82);
    cbResolution = new QComboBox(gbResolution);
    cbResolution->setObjectName(QStringLiteral("cbResolution"));
    cbResolution->setGeometry(10, 20, 189, 22);
    btSetResolution = new QPushButton(QStringLiteral("Set Resolution"), gbResolution);
    btSetResolution->setObjectName(QStringLiteral("btSetResolution"));
    btSetResolution->setGeometry(89, 48, 110, 25);

    gbMode = new QGroupBox(QStringLiteral("Mode"), this);
    gbMode->setGeometry(112, 94, 209, 82);
    cbMode = new QComboBox(gbMode);
    cbMode->setObjectName(QStringLiteral("cbMode"));
    cbMode->setGeometry(10, 20, 189, 22);
    // the items it has until a camera fills it
    for (const char* item : {"detect", "2000", "2001", "2002", "2003", "2004", "2005", "2006"})
        cbMode->addItem(QString::fromLatin1(item));
    btSetDevice = new QPushButton(QStringLiteral("Set Device As"), gbMode);
    btSetDevice->setObjectName(QStringLiteral("btSetDevice"));
    btSetDevice->setGeometry(89, 48, 110, 25);

    connect(btSetDevice, &QPushButton::clicked, this, [this] { btSetDeviceClick(); });
    connect(btSetResolution, &QPushButton::clicked, this, [this] { btSetResolutionClick(); });
}

void TVerdiluxForm::setDevice(verdilux::TVerdilux* camera) {
    m_settings.setCamera(camera);
    fill(cbResolution, m_settings.resolutions());
    fill(cbMode, m_settings.modes());
}

void TVerdiluxForm::btSetDeviceClick() {
    if (!m_settings.camera()) return;
    const int item = m_settings.setDeviceAs(cbMode->currentIndex());
    cbMode->setCurrentIndex(item < cbMode->count() ? item : -1);
}

void TVerdiluxForm::btSetResolutionClick() { m_settings.setResolution(cbResolution->currentIndex()); }

namespace verdilux {

void TVerdiluxDlg::setObject(ko::TBase* object) { m_form->setDevice(ko::checkedCast<TVerdilux>(object)); }

// ---- the mode pages ----------------------------------------------------------

TModePageDlg::TModePageDlg(const char* logName) : m_log(logName) {
    m_listener.onChangeMode = [this] { onChangeMode(); };
}

TModePageDlg::~TModePageDlg() {
    if (m_camera) m_camera->removeCallback(&m_listener);
}

void TModePageDlg::setObject(ko::TBase* object) {
    TVerdilux* camera = ko::checkedCast<TVerdilux>(object);
    if (m_camera) m_camera->removeCallback(&m_listener);
    m_camera = camera;
    if (m_camera) m_camera->addCallback(&m_listener);
    onChangeMode();
}

void TModePageDlg::onChangeMode() {
    // The old form stays until the owners have the new one: a host may
    // still hold it on its page while it is told.
    std::unique_ptr<QDialog> old = std::move(m_form);
    std::exception_ptr failure;
    try {
        TDeviceInfo mode;
        if (m_camera && m_camera->getMode(m_camera->setMode(-2), mode)) m_form = makeForm(mode);
    } catch (...) {
        failure = std::current_exception();
    }
    tellOwners();
    old.reset();
    // a mode whose form cannot be made leaves no form; the camera's
    // listener call reports why
    if (failure) std::rethrow_exception(failure);
}

void TModePageDlg::tellOwners() {
    const std::vector<ko::TCallProc> calls = m_callbacks;
    for (const ko::TCallProc& call : calls) {
        try {
            call(this);
        } catch (...) {
            m_log.error("onChangeMode -> catch error");
        }
    }
}

std::unique_ptr<QDialog> TParamDlg::makeForm(const TDeviceInfo& mode) {
    m_page = PORTS_NONE;
    const TPortPage page = portPage(mode);
    const std::vector<std::string> ports = pagePorts(page);
    std::unique_ptr<QDialog> made;
    if (page == PORTS_OLYMPUS || page == PORTS_AXIO) {
        auto form = std::make_unique<TCommForm>();
        form->setPorts(ports[0], ports[1]);
        form->OnSet = [page](const std::string& mcx, const std::string& drv) { storePagePorts(page, {mcx, drv}); };
        made = std::move(form);
    } else if (page == PORTS_ZEISS) {
        auto form = std::make_unique<TZeissCommForm>();
        form->setPorts(ports[0], ports[1], ports[2]);
        form->setHandler = [](void*, const std::string& mcx, const std::string& axn, const std::string& drv) {
            storePagePorts(PORTS_ZEISS, {mcx, axn, drv});
        };
        form->handlerOwner = this;
        made = std::move(form);
    }
    m_page = page;
    return made;
}

std::unique_ptr<QDialog> TFilterDlg::makeForm(const TDeviceInfo& mode) {
    std::string names;
    if (!filterPage(mode, names)) return nullptr;
    auto form = std::make_unique<TFilterForm>();
    form->setNames(names);
    form->OnSetNames = [this](const std::string& text) { onSetNames(text); };
    return form;
}

void TFilterDlg::onSetNames(const std::string& names) { storeFilterNames(getCamera(), names); }

void registerCameraDialogs() {
    ko::registerClass<TVerdiluxDlg>("TTestcamDlg");
    ko::registerClass<TParamDlg>("DependParameters");
    ko::registerClass<TFilterDlg>("FilterParameters");
}

}  // namespace verdilux
