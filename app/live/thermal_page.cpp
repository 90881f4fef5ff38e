/*
 * Carries each thermal frame from the camera's listener through the view to the widget, and keeps
 * the page settings, the view and the series controls in step. A frame the view accepts is painted
 * if the thermal source and a palette are selected, and the palette range and the value under the
 * mouse are then refreshed. Snapshots take a separate path: the page's hook asks the grabber for a
 * frame, and its callback ends the page's snapshot and opens the result. That callback and the
 * binder's row hold weak handles to m_alive, which the destructor nulls.
 */
#include "app/live/thermal_page.h"

#include "devices/other/quanto.h"

namespace verdilux {

TThermalPage::TThermalPage(TLivePage& page, TThermalPageView& view, ko::TTimerClock* clock)
    : m_page(page), m_out(view), m_alive(std::make_shared<TThermalPage*>(this)) {
    m_view.thermal.emissivity = page.emissivity;
    m_view.thermal.tRef = float(page.tRef);
    m_series = std::make_unique<TThermalSeries>(m_view, *this, clock);
    // the emissivity box shows the setting the view computes with
    m_series->controls.epsct = page.emissivity;
    m_series->camera = [this] { return thermalPart(); };
    m_page.thermalSnapshot = [this] { snapshot(); };
    // The camera function must be replaced before this call, which asks it whether the part is
    // open. onControls is still unset, so this first update reaches only status panel 3.
    m_series->updateThermalControls();
}

TThermalPage::~TThermalPage() {
    *m_alive = nullptr;
    m_page.thermalSnapshot = nullptr;
    bindListener(false);
}

ko::TQuantoCam* TThermalPage::thermalPart() {
    TVerdilux* cam = GetVerdilux();
    return cam ? cam->getQuantoCam() : nullptr;
}

TLiveControls::TBindRow TThermalPage::bindRow() {
    TLiveControls::TBindRow row;
    row.path = "thermal camera";
    row.kind = TLiveControls::NODE;
    row.listener = [alive = std::weak_ptr<TThermalPage*>(m_alive)](bool bind) {
        auto self = alive.lock();
        if (self && *self) (*self)->bindListener(bind);
    };
    return row;
}

void TThermalPage::bindListener(bool bind) {
    ko::TQuantoCam* q = thermalPart();
    if (!q) return;
    // Removing first keeps a repeated bind from registering the page twice and handling each frame
    // twice.
    q->removeFrameListener(this);
    if (bind) q->addFrameListener(this, [this](const ko::TFrameData& f) { onThermalFrame(f); });
}

void TThermalPage::resetView() {
    takePageSettings();
    m_series->CheckBox1Click();
    m_series->updateThermalControls();
}

void TThermalPage::takePageSettings() {
    m_view.thermal.emissivity = m_page.emissivity;
    m_series->controls.epsct = m_page.emissivity;
    m_view.thermal.tRef = float(m_page.tRef);
    updateThermalColorTable();
}

void TThermalPage::onThermalFrame(const ko::TFrameData& frame) {
    // Read again for each frame, so a changed page setting takes effect with the next one.
    m_view.thermal.tRef = float(m_page.tRef);
    m_series->readCameraTemperature();
    if (!m_view.onThermalFrame(frame, m_series->controls.subtracting(), currentIrCalibration())) return;
    onThermalDraw();
    m_out.repaintIr();
}

void TThermalPage::onThermalDraw() {
    if (m_page.selectedSource() != srcThermal) return;
    if (m_out.irPaletteIndex() < 0) return;
    const ko::TFrameData& d = m_view.thermal.display;
    ko::CAMERA_RESOLUTION r;
    r.width = d.width();
    r.height = d.height();
    r.bitsPerPixel = 14;
    r.xRatio = r.yRatio = 1.0f;
    m_out.setIrResolution(r);
    const TThermalRange range =
        m_view.paint(m_out.irPicture(), m_series->controls.subtracting(), currentIrCalibration());
    m_out.setIrPaletteRange(range.low, range.high);
    updateThermalReadout();
}

void TThermalPage::updateThermalColorTable() { m_view.updateThermalColorTable(m_out.irPaletteIndex()); }

void TThermalPage::mouseMove(int32_t x, int32_t y) {
    const ko::TFrameData& raw = m_view.raw();
    // A position outside the frame keeps the last valid one, and the readout goes on following
    // that pixel. With a width of 160, x = 159 is accepted and x = 160 is not.
    if (x < 0 || y < 0 || x >= raw.width() || y >= raw.height()) return;
    m_mouseX = x;
    m_mouseY = y;
    updateThermalReadout();
}

void TThermalPage::updateThermalReadout() {
    const auto text =
        m_view.readout(m_mouseX, m_mouseY, m_series->controls.subtracting(), currentIrCalibration());
    if (text) m_out.setIrStatusPanel(2, *text);
}

void TThermalPage::snapshot() {
    ko::TQuantoCam* q = thermalPart();
    if (!q || !q->isOpen()) {
        m_page.endSnapshot();
        return;
    }
    // The callback checks the handle because the page may be gone by then. A null or non-frame
    // result fails the cast and still ends the page's snapshot.
    q->grabber().snapshot([alive = std::weak_ptr<TThermalPage*>(m_alive)](ko::TBase* taken) {
        auto self = alive.lock();
        if (!self || !*self) return;
        auto* f = dynamic_cast<ko::TFrameData*>(taken);
        if (f) {
            (*self)->onThermalSnapshot(*f);
        } else {
            (*self)->m_page.endSnapshot();
        }
    });
}

void TThermalPage::onThermalSnapshot(const ko::TFrameData& frame) {
    m_page.endSnapshot();
    m_series->readCameraTemperature();
    const TThermalShot shot = m_view.snapshot(frame, m_series->controls.subtractChecked, currentIrCalibration());
    m_out.openThermalSnapshot(shot, m_page.paletteIndex());
}

void TThermalPage::EpsctKeyPress(char key) {
    m_series->EpsctKeyPress(key);
    // Keys other than code 1 leave the view's emissivity alone, so this then writes back the value
    // in use.
    m_page.emissivity = m_view.thermal.emissivity;
}

void TThermalPage::showControls(const TThermalControls& controls) {
    m_out.setIrStatusPanel(3, controls.statusText);
    if (onControls) onControls(controls);
}

// Without a handler the answer is No, which offerSave takes as leave to go on without saving.
bool TThermalPage::askYesNo(const std::string& text) { return onAskYesNo ? onAskYesNo(text) : false; }

void TThermalPage::showError(const std::string& text) {
    if (onError) onError(text);
}

}  // namespace verdilux
