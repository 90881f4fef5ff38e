/*
 * Runs the live picture page: it chooses which camera feeds the page, colours the frames, takes
 * snapshots and follows measurements. A change of "verdilux.frame" only asks the view to redraw;
 * `onFrame` then locks the variable, filters the frame and paints it through `m_colorTable`. That
 * table follows the palette, the contrast switch and the frame's range, so a change to one of them
 * has to rebuild it. `m_busy`, `m_measuring` and `m_scriptRunning` together decide whether sources
 * may be switched and which buttons are enabled. `resetView` reads the whole page anew, while
 * handlers handed to camera code reach the page through the weak handle `m_alive`.
 */
#include "app/live/live_page.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "base/exception.h"
#include "base/stop_event.h"
#include "base/sync.h"
#include "config/registry.h"
#include "config/tconfig.h"
#include "devices/other/equipment.h"
#include "devices/other/laser_sort.h"
#include "devices/other/lucam/rgbcam.h"
#include "devices/other/quanto.h"
#include "devices/other/webcam_control.h"
#include "devices/own/webcam.h"
#include "experiment/experiment.h"

namespace fil {

// A running average: the result is stored * weight + frame * (1 - weight), and it becomes the
// stored frame of the next call. With weight 0.5, a stored 100 and a new 201 give 150.5, rounded
// to 151. A change of frame size starts again from the new frame.
void TFilter::apply(const ko::TFrameData& frame, ko::TFrameData& out, double weight) {
    if (m_stored.width() != frame.width() || m_stored.height() != frame.height()) m_stored = frame;
    out.setSize(frame.width(), frame.height(), frame.bits(), frame.bytesPerPixel());
    if (weight > 1.0) weight = 1.0;
    // Written as a negation so that NaN, which fails every comparison, also becomes 0; the new
    // frame then passes with full weight.
    if (!(weight >= 0.0)) weight = 0.0;
    const double rest = 1.0 - weight;
    if (frame.bytesPerPixel() != 2) ko::raiseError("Bytes != 2");
    const int bits = std::clamp(frame.bits(), 0, 16);
    // 12 bits give the mask 4095. At 16 bits the shift is still valid, as it is done in 32 bits,
    // and gives 65535.
    const uint16_t mask = uint16_t((1u << bits) - 1u);
    // the stored frame has the frame's size; its pixel size may differ
    // (a frame of 1-byte pixels before): start again from the frame then
    if (m_stored.bytesPerPixel() != 2) m_stored = frame;
    const uint8_t* s = m_stored.pixels();
    const uint8_t* f = frame.pixels();
    uint8_t* o = out.pixels();
    for (int64_t k = 0, n = frame.pixelCount(); k < n; ++k) {
        // Pixels are put together from two bytes, low byte first, and written back the same way
        // below, so neither alignment nor the machine's byte order matters.
        const double a = double(uint16_t(s[2 * k] | (s[2 * k + 1] << 8)));
        const double b = double(uint16_t(f[2 * k] | (f[2 * k + 1] << 8)));
        // Adding 0.5 before the cut to an integer rounds to nearest. Two inputs within the frame's
        // bits cannot blend to more than the mask: 4095 with 4095 gives 4095.5, cut to 4095.
        const uint16_t v = uint16_t(uint32_t(a * weight + b * rest + 0.5) & mask);
        o[2 * k] = uint8_t(v);
        o[2 * k + 1] = uint8_t(v >> 8);
    }
    m_stored = out;
}

}  // namespace fil

namespace verdilux {

namespace {

// 2^bits - 1, the top of a frame's scale (bits 1 .. 16).
int32_t scaleTop(int32_t bits) { return bits <= 0 ? 0 : bits >= 16 ? 65535 : (1 << bits) - 1; }

// The registry section shared by `resetView`, which reads the settings, and `saveSettings`, which
// writes them; the key names must agree in both.
const char* const kSection = "Live";

}  // namespace

// ---- devices -----------------------------------------------------------------

TLiveDevices::TLiveDevices() = default;

// The entries stay null until `openWebCams` has run, hence the test.
TLiveDevices::~TLiveDevices() {
    for (auto& w : m_webCams)
        if (w) w->stop();
}

// The flag is set before the building, so the two controls are made at most once, also when a
// build raises.
void TLiveDevices::openWebCams() {
    if (m_webCamsOpened) return;
    m_webCamsOpened = true;
    for (int n = 0; n < 2; ++n) {
        m_webCams[n] = std::make_unique<ko::TWebCamControl>();
        m_webCams[n]->setIndex(n);
        m_webCams[n]->build();
    }
}

// Null for a number other than 0 or 1, and before `openWebCams`; `startWebCam` and `stopWebCam`
// then do nothing.
ko::TWebCamControl* TLiveDevices::webCam(int number) {
    return number >= 0 && number < 2 ? m_webCams[number].get() : nullptr;
}

TVerdilux* TLiveDevices::camera() { return GetVerdilux("verdilux"); }

// Presence is asked of `TWebCamControl::byIndex` and not of `m_webCams`, so the answer does not
// come from the controls held here.
bool TLiveDevices::webCamPresent(int number) {
    return number >= 0 && number < 2 && ko::TWebCamControl::byIndex(number) != nullptr;
}

void TLiveDevices::startWebCam(int number) {
    if (ko::TWebCamControl* w = webCam(number)) w->run();
}

void TLiveDevices::stopWebCam(int number) {
    if (ko::TWebCamControl* w = webCam(number)) w->stop();
}

namespace {

// The thermal camera is reached through the main camera, so without that one it counts as not
// there.
ko::TQuantoCam* thermalPart(TLiveDevices& d) {
    TVerdilux* cam = d.camera();
    return cam ? cam->getQuantoCam() : nullptr;
}

// Null when there is no such device and also when the device is of another class; the callers test
// for both at once.
rgbcam::TRgbCam* colourCamera() { return dynamic_cast<rgbcam::TRgbCam*>(GetRgbCam()); }

}  // namespace

bool TLiveDevices::thermalOpen() {
    ko::TQuantoCam* q = thermalPart(*this);
    return q && q->isOpen();
}

void TLiveDevices::startThermal() {
    ko::TQuantoCam* q = thermalPart(*this);
    if (q && q->grabber().start) q->grabber().start();
}

void TLiveDevices::stopThermal() {
    ko::TQuantoCam* q = thermalPart(*this);
    if (q && q->grabber().stop) q->grabber().stop();
}

bool TLiveDevices::rgbOpen() {
    rgbcam::TRgbCam* rgb = colourCamera();
    return rgb && rgb->isOpen();
}

// The handler is copied into the lambda, as it is called long after this method has returned.
void TLiveDevices::startRgb(const std::function<void(const ko::TFrameData&)>& onFrame) {
    if (rgbcam::TRgbCam* rgb = colourCamera()) rgb->startLive([onFrame](ko::TFrameData& frame) { onFrame(frame); });
}

void TLiveDevices::stopRgb() {
    if (rgbcam::TRgbCam* rgb = colourCamera()) rgb->stopLive();
}

bool TLiveDevices::grabWebCam(int number, ko::TFrameData& frame) {
    TVerdilux* cam = camera();
    ko::TWebCam* web = cam ? cam->getWebCam() : nullptr;
    return web && web->snapshot(frame, number);
}

// ---- the page -----------------------------------------------------------------

TLivePage::TLivePage(TLivePageView& view, std::unique_ptr<TLiveDevices> devices)
    : m_view(view), m_devices(devices ? std::move(devices) : std::make_unique<TLiveDevices>()) {
    // Handlers that may outlive the page keep a weak pointer to this cell. The destructor first
    // sets the cell to null and the cell then goes with the page, so a late handler finds either
    // nothing or a null and leaves.
    m_alive = std::make_shared<TLivePage*>(this);
    m_deviceCallback.onMeasureStart = [this] { onMeasureStart(); };
    m_deviceCallback.onMeasureProgress = [this](int p, int r) { onMeasureProgress(p, r); };
    m_deviceCallback.onMeasureEnd = [this](int) { onMeasureEnd(); };
    m_deviceCallback.onMeasureFrame = [this](int, int flags, ko::TFrameData* f) { onMeasureFrame(flags, f); };
    m_deviceCallback.onChangeResolution = [this] { updateColorTable(); };
    // The order matters: `activate` returns early once `m_scriptRunning` is set, so setting the
    // flag first would leave the live source running beside the script.
    m_scriptCallback.onStart = [this] {
        activate(false);
        m_scriptRunning = true;
    };
    m_scriptCallback.onEnd = [this](scm::TScmBase*) {
        setStatusText("");
        m_scriptRunning = false;
    };
    // May be null; `filterMode` then answers 0, which `onFrame` paints unfiltered, and
    // `setFilterMode` does nothing.
    m_filterMode = ko::getIntVar("cfg.live.filter-mode");
    GetScriptManager()->addCallback(&m_scriptCallback);
    // a setting the page shows, changed in another window: the page again
    ko::subscribe(GetConfig()->options.us.callbacks, TCfgChange(this, &TLivePage::resetView));
    ko::subscribe(GetConfig()->options.showReceive.callbacks, TCfgChange(this, &TLivePage::resetView));
    watchCamera(true);
}

// Undoes the constructor's subscriptions with the same object and method pairs. The timers go too,
// as their handlers hold a bare `this`.
TLivePage::~TLivePage() {
    *m_alive = nullptr;
    if (m_laserSort) m_laserSort->OnDispose.remove(this);
    m_badPixelTimer.reset();
    m_thermalTimer.reset();
    watchCamera(false);
    GetScriptManager()->removeCallback(&m_scriptCallback);
    ko::unsubscribe(GetConfig()->options.us.callbacks, TCfgChange(this, &TLivePage::resetView));
    ko::unsubscribe(GetConfig()->options.showReceive.callbacks, TCfgChange(this, &TLivePage::resetView));
}

// `resetView` calls this with true again and again. The listener is added only for a camera other
// than the one in `m_watched`, so a repeated call does not add it twice, and a camera that appears
// later is still picked up.
void TLivePage::watchCamera(bool on) {
    const ko::TVarChange handler(this, &TLivePage::onFrameChange);
    if (!on) {
        if (m_frameWatched) var::unbind("verdilux.frame", handler);
        if (m_watched) m_watched->removeCallback(&m_deviceCallback);
        m_frameWatched = nullptr;
        m_watched = nullptr;
        return;
    }
    if (TVerdilux* cam = m_devices->camera(); cam && cam != m_watched) {
        cam->addCallback(&m_deviceCallback);
        m_watched = cam;
    }
    if (ko::TFrameVar* v = frameVar()) {
        v->subscribe(handler);
        m_frameWatched = v;
    }
}

// Null when the root or the variable is missing, or when the variable is not a frame variable.
// `hasVar` is asked first, so `find` is called only for a name that exists.
ko::TFrameVar* TLivePage::frameVar() const {
    ko::TNamed* root = var::root();
    if (!root || !ko::hasVar(root, "verdilux.frame")) return nullptr;
    return dynamic_cast<ko::TFrameVar*>(root->find("verdilux.frame"));
}

// Without a camera the caller gets the resolution as its constructor leaves it.
ko::CAMERA_RESOLUTION TLivePage::getResolution() const {
    ko::CAMERA_RESOLUTION r;
    if (TVerdilux* cam = m_devices->camera()) cam->getPreview().getResolution(-1, r);
    return r;
}

int TLivePage::filterMode() const { return m_filterMode ? m_filterMode->getValue() : 0; }

void TLivePage::setFilterMode(int mode) {
    if (m_filterMode) m_filterMode->set(mode);
}

// A negative index stops the painting: `onFrame` then returns false and the colour table is left
// as it was.
void TLivePage::setPaletteIndex(int index) {
    m_paletteIndex = index;
    updateColorTable();
}

// With contrast on, the palette is spread over the range given by the frame variable instead of
// the full scale, so the table has to be made again at once.
void TLivePage::setContrast(bool on) {
    m_contrast = on;
    updateColorTable();
}

void TLivePage::setStatusText(const std::string& text) { m_view.setStatusPanel(3, text); }

// Turns the position in the list into a source id; the two differ because absent cameras are left
// out. With "OVU" and "CAM 2" listed, position 1 stands for `srcWebCam2`. No valid selection gives
// -1.
int TLivePage::selectedSource() const {
    if (m_selected < 0 || m_selected >= int(m_sourceIds.size())) return -1;
    return m_sourceIds[size_t(m_selected)];
}

// ---- tab form -----------------------------------------------------------------

void TLivePage::resetView() {
    // An exception in one step is logged and ends the reset there; the later steps are left out.
    try {
        start();
        watchCamera(true);
        if (bindVariables) bindVariables(true);
        TRegIniFile reg;
        m_paletteIndex = reg.ReadInteger(kSection, "PaletteIndex", 0);
        irPaletteIndex = reg.ReadInteger(kSection, "IrPaletteIndex", 0);
        double v = 0.0;
        // Text that does not convert to a number gives the default 0.92, and likewise 20.0 for
        // `tRef` below.
        emissivity = textToDouble(reg.ReadString(kSection, "Epsct", ""), v) ? v : 0.92;
        tRef = textToDouble(reg.ReadString(kSection, "TRef", ""), v) ? v : 20.0;
        // a palette the view selects makes the table (`setPaletteIndex`);
        // where it made none, it is made here
        const uint64_t tablesBefore = m_colorTableUpdates;
        m_view.selectPalettes(m_paletteIndex, irPaletteIndex);
        const ko::CAMERA_RESOLUTION r = getResolution();
        m_view.setViewResolution(r);
        if (m_colorTableUpdates == tablesBefore) updateColorTable();
        // the full scale of b bits ends at 2^b - 1, as the frame path's range
        m_view.setPaletteRange(0, scaleTop(r.bitsPerPixel));
        watchLaserSort();
        if (updateControls) updateControls();
        fillSources();
        refreshButtons();
    } catch (const std::exception& e) {
        m_log.error("resetView -> %s", e.what());
    }
}

// Keeps one dispose listener on the current sorter. The listener clears `m_laserSort` when the
// sorter goes, which is why `onFrame` can use the pointer after a plain null test.
void TLivePage::watchLaserSort() {
    TVerdilux* cam = m_devices->camera();
    ko::TLaserSort* sorter = cam ? cam->getLaserSort() : nullptr;
    if (sorter == m_laserSort) return;
    if (m_laserSort) m_laserSort->OnDispose.remove(this);
    m_laserSort = sorter;
    if (m_laserSort) m_laserSort->OnDispose.add(this, [this](ko::TLaserSort*) { m_laserSort = nullptr; });
}

// Errors are logged and not passed on, so `cameraValueChanged` still goes on to reset the page
// when the registry cannot be written.
void TLivePage::saveSettings() {
    try {
        TRegIniFile reg;
        reg.WriteInteger(kSection, "PaletteIndex", m_paletteIndex);
        reg.WriteInteger(kSection, "IrPaletteIndex", irPaletteIndex);
        reg.WriteString(kSection, "Epsct", doubleToText(emissivity));
        reg.WriteString(kSection, "TRef", doubleToText(tRef));
    } catch (const std::exception& e) {
        m_log.error("saveSettings -> %s", e.what());
    }
}

// Saving must come first: `resetView` reads the palette indices, emissivity and reference
// temperature back from the registry and would otherwise overwrite the current values with older
// ones.
void TLivePage::cameraValueChanged() {
    saveSettings();
    resetView();
}

// Returns false when the page must keep its hands off: no camera, a snapshot under way or a
// measurement. True means that the source was set, or that a script is running and the sources
// were left to it.
bool TLivePage::activate(bool show) {
    TVerdilux* cam = m_devices->camera();
    if (!cam) return false;
    // a snapshot, "Get Frame" or the bad-pixel run needs the source running
    // until its frame came (each ends at the latest at its time limit)
    if (m_busy) return false;
    // The flag is taken from the camera's state here and not only from the start and end
    // notifications, so a measurement begun before the page listened is noticed too.
    m_measuring = cam->getState() == 2;
    refreshButtons();
    if (m_measuring) return false;
    if (m_scriptRunning) return true;
    setSource(show ? selectedSource() : -1);
    return true;
}

// The first two buttons need an idle page and a fitting source. The third depends on `m_busy`
// alone, so it stays enabled during a measurement or a script.
void TLivePage::refreshButtons() {
    const bool idle = !(m_scriptRunning || m_measuring || m_busy);
    m_view.enableButtons(idle && snapshotPossible(), idle && selectedSource() == srcOwn, !m_busy);
}

// The web cameras' ids are their numbers plus one. The thermal camera also needs the
// `thermalSnapshot` hook, which `snapshotClick` calls without a further test. The RGB source has
// no snapshot and falls to the default.
bool TLivePage::snapshotPossible() const {
    switch (selectedSource()) {
        case srcOwn: return m_devices->camera() != nullptr;
        case srcWebCam1:
        case srcWebCam2: return m_devices->webCamPresent(selectedSource() - 1);
        case srcThermal: return thermalSnapshot && m_devices->thermalOpen();
        default: return false;
    }
}

// Shows name and version in the status panels and passes them to the message server, but only
// while that is active.
void TLivePage::start() {
    TVerdilux* cam = m_devices->camera();
    if (!cam) return;
    const std::string name = cam->getDeviceName();
    const std::string version = cam->getVersion().toString();
    m_view.setStatusPanel(0, "Device: " + name);
    if (msgServer && msgServer->isActive()) msgServer->setDeviceInfo(name, version);
    m_view.setStatusPanel(1, "Version: " + version);
}

// ---- sources ------------------------------------------------------------------

void TLivePage::fillSources() {
    // The selected position is kept while it still fits the new list: position 3 with only two
    // sources left becomes 0.
    const int remembered = m_selected < 0 ? 0 : m_selected;
    std::vector<std::string> items;
    m_sourceIds.clear();
    // Both lists grow together, as `selectedSource` looks up the id by the position in the shown
    // list.
    const auto add = [&](const char* name, int32_t id) {
        items.push_back(name);
        m_sourceIds.push_back(id);
    };
    // Added without a condition, so the list is never empty and position 0 is a valid fallback.
    add("OVU", srcOwn);
    if (m_devices->webCamPresent(0)) add("CAM 1", srcWebCam1);
    if (m_devices->webCamPresent(1)) add("CAM 2", srcWebCam2);
    if (m_devices->camera() && m_devices->thermalOpen()) add("QUANTO", srcThermal);
    if (m_devices->rgbOpen()) add("RGB", srcRgb);
    m_selected = remembered < int(items.size()) ? remembered : 0;
    m_sourceItems = items;
    m_view.showSources(items, m_selected, items.size() > 1);
    refreshButtons();
}

// Does nothing without a camera, also for the web cameras. An id that matches no case leaves the
// running sources as they are.
void TLivePage::setSource(int id) {
    TVerdilux* cam = m_devices->camera();
    if (!cam) return;
    TPreview& preview = cam->getPreview();
    TLiveDevices& d = *m_devices;
    switch (id) {
        // Both cases stop the other cameras and differ only in the preview: started for the own
        // camera, stopped for none.
        case srcNone:
        case srcOwn:
            if (id == srcOwn) preview.start();
            else preview.stop();
            d.stopWebCam(0);
            d.stopWebCam(1);
            d.stopThermal();
            d.stopRgb();
            break;
        case srcWebCam1:
        case srcWebCam2:
            preview.stop();
            // The id is one above the camera number: for `srcWebCam1`, id 1, camera 1 is stopped
            // here and camera 0 is started in the next line.
            d.stopWebCam(id == srcWebCam1 ? 1 : 0);
            d.startWebCam(id - 1);
            d.stopThermal();
            d.stopRgb();
            break;
        case srcThermal:
            preview.stop();
            d.stopWebCam(0);
            d.stopWebCam(1);
            d.startThermal();
            break;
        case srcRgb: {
            preview.stop();
            d.stopWebCam(0);
            d.stopWebCam(1);
            d.stopThermal();
            std::weak_ptr<TLivePage*> alive = m_alive;
            d.startRgb([alive](const ko::TFrameData& frame) {
                // the colour camera's job calls from its own thread
                try {
                    // The frame travels by reference, so this relies on `syncExecute` returning
                    // only after the handler has run. The page is looked up inside the handler and
                    // not before it, so a page that is closed while the call waits is not used.
                    ko::syncExecute([alive, &frame](ko::TBase*) {
                        if (auto p = alive.lock(); p && *p) (*p)->onRgbFrame(frame);
                    }, nullptr);
                } catch (const ko::ESyncCancelled&) {
                    // the program is ending
                }
            });
            break;
        }
        default: break;
    }
}

// Only turns the pages of the view. The source itself is switched in `notebookPageChanged`, which
// takes the notebook's page number as the source id.
void TLivePage::sourceSelected(int index) {
    if (index < 0 || index >= int(m_sourceIds.size())) return;
    m_selected = index;
    const int page = m_sourceIds[size_t(index)];
    m_view.setSourcePage(page);
    m_view.setCameraPage(page == srcThermal ? cpQuanto : page == srcRgb ? cpRgb : cpDefault);
    refreshButtons();
}

// The other direction of `sourceSelected`: the page decides the source and the list follows. The
// list is shown again only when its position really changes, so a change that began in the list
// does not write it back.
void TLivePage::notebookPageChanged(int page) {
    m_sourcePage = page;
    setSource(page);
    for (int i = int(m_sourceIds.size()) - 1; i >= 0; --i)
        if (m_sourceIds[size_t(i)] == page) {
            if (i != m_selected) {
                m_selected = i;
                m_view.showSources(m_sourceItems, m_selected, m_sourceItems.size() > 1);
            }
            break;
        }
    refreshButtons();
}

// ---- frame path -----------------------------------------------------------------

void TLivePage::onFrameChange(uint8_t code, void*) {
    if (code != ko::VAR_CHANGED) return;
    m_view.redrawView();
}

// Returns false when nothing was painted: no palette, no variable or an empty frame.
bool TLivePage::onFrame() {
    if (m_paletteIndex < 0) return false;
    ko::TFrameVar* var = frameVar();
    if (!var) return false;
    // Held until the end, so the pixels cannot change during the painting; `onMeasureFrame` takes
    // the same lock before it replaces the frame.
    types::locker hold(var);
    const ko::TFrameData& frame = var->frame;
    if (frame.width() == 0 || frame.height() == 0) return false;
    const bool sorting = m_laserSort && m_laserSort->isEnabled();
    // The sorter gets the frame as it came, before the average filter.
    if (sorting) m_laserSort->processFrame(frame);
    m_view.setViewResolution(getResolution());
    double low = 0, high = scaleTop(frame.bits());
    const int32_t maximum = var->rangeHigh.load();
    if (m_contrast) {
        // The range may change with every frame, so the table is made anew for each one. The inner
        // method is called directly because the variable is already found and locked here.
        updateColorTableFor(var);
        low = var->rangeLow.load();
        high = maximum;
    }
    switch (filterMode()) {
        case 1:
            // Weight 0.5 halves the share of older frames each time: the newest counts 1/2, the
            // one before 1/4, then 1/8.
            m_filter.apply(frame, m_average, 0.5);
            paintFrame(m_average);
            break;
        case 2: break;  // the picture stays
        default: paintFrame(frame); break;
    }
    // Tested again, as the dispose listener may have cleared the pointer since the frame was
    // processed.
    if (sorting && m_laserSort) m_laserSort->refreshCells();
    m_view.setPaletteRange(low, high);
    // Without contrast `high` is the top of the scale, so a 12-bit frame is reported once
    // `rangeHigh` reaches 4095. The test for 0 keeps a frame without bits from counting as
    // overflow.
    const bool overflow = !m_contrast && maximum >= high && high != 0;
    m_overflow = overflow ? kOverflow : "";
    m_view.setOverflowText(m_overflow);
    return true;
}

// The picture takes the frame's size even when nothing can be drawn, which is so for pixels other
// than 2 bytes or before a table exists.
void TLivePage::paintFrame(const ko::TFrameData& frame) {
    TRgbSurface& picture = m_view.picture();
    const int32_t w = frame.width(), h = frame.height();
    picture.setSize(w, h);
    if (frame.bytesPerPixel() != 2 || m_colorTable.empty()) return;
    // a pixel above the table (a running average or a frame beyond the
    // contrast range, more bits than the table covers) takes its last entry
    const uint8_t* table = reinterpret_cast<const uint8_t*>(m_colorTable.data());
    // The test for an empty table above also keeps this subtraction from wrapping around.
    const uint32_t last = uint32_t(m_colorTable.size() - 1);
    for (int32_t y = 0; y < h; ++y) {
        const auto* src = reinterpret_cast<const uint16_t*>(frame.getRow(y));
        uint8_t* dst = picture.row(y);
        for (int32_t x = 0; x < w; ++x) {
            // the three bytes in one copy: the picture never overlaps the
            // table, which the compiler cannot know of byte pointers
            std::memcpy(dst + 3 * x, table + size_t(std::min<uint32_t>(src[x], last)) * 3, 3);
        }
    }
}

// The counter tells `resetView` whether selecting the palettes already made the table. The lock
// covers the reading of the variable's range.
void TLivePage::updateColorTable() {
    ++m_colorTableUpdates;
    ko::TFrameVar* var = frameVar();
    if (var) {
        types::locker hold(var);
        updateColorTableFor(var);
    } else {
        updateColorTableFor(nullptr);
    }
}

// The caller holds the variable's lock. With null, or with contrast off, the table covers the full
// scale of the camera's resolution.
void TLivePage::updateColorTableFor(const ko::TFrameVar* var) {
    if (m_paletteIndex < 0) return;
    const ko::CAMERA_RESOLUTION r = getResolution();
    int32_t low = 0, high = scaleTop(r.bitsPerPixel);
    if (var && m_contrast) {
        // The limits become table indices, so they are held within what a 2-byte pixel can reach.
        low = std::clamp(var->rangeLow.load(), 0, 65535);
        high = std::clamp(var->rangeHigh.load(), 0, 65535);
    }
    // the bar's own choice holds even while the list reports its removal
    const ko::TPalette* palette = m_view.selectedPalette();
    // Without a palette selected in the view, the list's entry is taken; an index past its end
    // leaves the old table in use.
    if (!palette) {
        ko::TPaletteList* list = GetPalettes();
        if (!list || m_paletteIndex >= list->count()) return;
        palette = list->get(m_paletteIndex);
    }
    // The last entry is the one for `high`, and `paintFrame` gives that colour to brighter pixels
    // too.
    m_colorTable.resize(size_t(high) + 1);
    if (low > high) return;
    // entry i takes the palette's colour at trunc((i - low) * 4095 / (high - low)),
    // stepped without a division per entry
    const std::vector<ko::RGB_PIXEL>& colours = palette->table();
    // The ready table answers directly; `getColor` is asked only for a position beyond its end.
    const auto colourAt = [&](int32_t position) {
        return size_t(position) < colours.size() ? colours[size_t(position)] : palette->getColor(position);
    };
    // Handled apart, as the step below divides by high - low.
    if (low == high) {
        m_colorTable[size_t(low)] = colourAt(0);
        return;
    }
    const int32_t d = high - low;
    // Each step adds the whole part and collects the remainder. For d = 1000 these are 4 and 95:
    // after 11 steps the position is 44 and the remainder 1045, which carries one to 45, the same
    // as trunc(11 * 4095 / 1000). At `high` the position is exactly 4095.
    const int32_t whole = 4095 / d, part = 4095 % d;
    int32_t position = 0, rest = 0;
    for (int32_t i = low; i <= high; ++i) {
        m_colorTable[size_t(i)] = colourAt(position);
        position += whole;
        rest += part;
        // `part` is below d, so one subtraction is enough to bring the remainder back under d.
        if (rest >= d) {
            rest -= d;
            ++position;
        }
    }
}

void TLivePage::onRgbFrame(const ko::TFrameData& frame) {
    if (frame.bytesPerPixel() != 3) return;
    m_view.showRgbFrame(frame);
}

// ---- snapshots ------------------------------------------------------------------

void TLivePage::startSnapshot(const TSnapshotDone& done) {
    // Returns without setting `m_busy`, here and when there is no camera; `badPixelsClick` reads
    // that flag to learn whether a snapshot was started.
    if (ko::eventsStopped()) return;
    TVerdilux* cam = m_devices->camera();
    if (!cam) return;
    // Set before the camera is asked: from here on `activate` refuses to change the source, which
    // has to run until the frame has come. The `done` handler has to lead to `endSnapshot`, which
    // lifts this again.
    m_busy = true;
    m_view.enableButtons(false, false, false);
    m_view.setBusyCursor(true);
    std::weak_ptr<TLivePage*> alive = m_alive;
    // the snapshot keeps the frame it hands over; a page gone meanwhile
    // takes nothing
    cam->getPreview().snapshot([alive, done](ko::TBase* frame) {
        if (auto p = alive.lock(); p && *p) done(frame);
    });
}

void TLivePage::endSnapshot() {
    // a thermal snapshot's time limit no longer applies
    m_thermalWaiting = false;
    if (m_thermalTimer) m_thermalTimer->setEnabled(false);
    m_view.setBusyCursor(false);
    // Cleared before `refreshButtons`, which reads it; the other way round the buttons would stay
    // disabled.
    m_busy = false;
    refreshButtons();
}

int TLivePage::getFrameClick(int shutterMs) {
    shutterMs = std::clamp(shutterMs, 1, 3600000);
    ko::TNamed* root = var::root();
    auto* shutter = root && ko::hasVar(root, "verdilux.shutter")
                        ? dynamic_cast<ko::TIntVar*>(root->find("verdilux.shutter"))
                        : nullptr;
    // Without the shutter variable no frame is taken and the caller gets its own value back.
    if (!shutter) return shutterMs;
    shutter->set(shutterMs * 1000);
    // Read back, as the variable may hold something other than what was asked for. The division
    // drops the rest: 2500 is shown as 2.
    const int shown = shutter->getValue() / 1000;
    m_log.debug("Get Frame");
    startSnapshot([this](ko::TBase*) { endSnapshot(); });
    return shown;
}

// The busy state ends first, so cursor and buttons are back before a message or the snapshot
// window opens. The cast also gives null for an object that is not a frame, which ends in the
// warning.
void TLivePage::showSnapshot(ko::TBase* taken) {
    endSnapshot();
    auto* frame = dynamic_cast<ko::TFrameData*>(taken);
    if (!frame || frame->width() == 0 || frame->height() == 0) {
        m_view.inform(TLivePageView::bxWarning, "No frame came from the camera.");
        return;
    }
    const ko::CAMERA_RESOLUTION r = getResolution();
    m_view.openSnapshot(*frame, m_paletteIndex, r, 0, scaleTop(r.bitsPerPixel));
}

// Asked again at the click, as a camera may have gone since the buttons were last refreshed.
void TLivePage::snapshotClick() {
    if (!snapshotPossible()) return;
    const int s = selectedSource();
    switch (s) {
        case srcOwn: startSnapshot([this](ko::TBase* f) { showSnapshot(f); }); break;
        case srcWebCam1:
        // The web camera answers within the call, so no busy state is needed; a failed grab saves
        // nothing.
        case srcWebCam2: {
            ko::TFrameData frame;
            if (m_devices->grabWebCam(s - 1, frame)) m_view.saveWebCamPicture(frame);
            break;
        }
        case srcThermal: {
            m_busy = true;
            refreshButtons();
            // the thermal camera's snapshot waits for frames without a limit:
            // the page gives it as long as the own camera's
            TVerdilux* cam = m_devices->camera();
            const int limit = cam ? cam->snapshotTimeout() : 10000;
            if (!m_thermalTimer)
                m_thermalTimer = std::make_unique<ko::TMainTimer>(limit, [this] {
                    // The timer is used as a single shot: it switches itself off at its first
                    // tick. A tick after `endSnapshot` finds `m_thermalWaiting` false and stays
                    // silent.
                    m_thermalTimer->setEnabled(false);
                    if (!m_thermalWaiting) return;
                    endSnapshot();
                    m_view.inform(TLivePageView::bxWarning, "No frame came from the thermal camera.");
                });
            // The timer is made once and used again, so it is stopped, given the present limit and
            // started afresh to count from this click.
            m_thermalTimer->setEnabled(false);
            m_thermalTimer->setInterval(limit);
            // The flag and the timer are set before the hook is called, so that an end reported
            // from within the hook can switch them off again.
            m_thermalWaiting = true;
            m_thermalTimer->setEnabled(true);
            thermalSnapshot();
            break;
        }
        default: break;
    }
}

// ---- bad pixels -----------------------------------------------------------------

void TLivePage::badPixelsClick() {
    // A second click during the wait is ignored, so only one run is under way at a time.
    if (selectedSource() != srcOwn || m_badPixels == bpWaiting) return;
    TVerdilux* cam = m_devices->camera();
    if (!cam) return;
    if (!m_view.confirm(TLivePageView::bxWarning, "This function is only for advanced user!!!")) return;
    if (!m_view.confirm(TLivePageView::bxInformation, "Cover objective.")) return;
    // The number is captured by the timer and by the frame handler. If run 1 timed out and its
    // frame arrives during run 2, 1 differs from 2 and the frame is dropped.
    const uint64_t run = ++m_badPixelRun;
    // Set before the snapshot starts, as the timer, the frame handler and `cancelBadPixels` act
    // only in this state.
    m_badPixels = bpWaiting;
    // the wait ends at the latest when the camera's own snapshot gives up
    const int limit = cam->snapshotTimeout();
    m_badPixelTimer = std::make_unique<ko::TMainTimer>(limit, [this, run] {
        if (run != m_badPixelRun || m_badPixels != bpWaiting) return;
        m_badPixels = bpTimedOut;
        m_badPixelTimer->setEnabled(false);
        endSnapshot();
    });
    startSnapshot([this, run](ko::TBase* f) { onBadPixelsTaken(f, run); });
    if (!m_busy) m_badPixels = bpIdle;  // no snapshot started
    // The outcome is set from outside this method during the wait: by the frame handler, the time
    // limit or `cancelBadPixels`.
    if (m_badPixels == bpWaiting) m_view.waitForBadPixels(limit);
    m_badPixelTimer.reset();
    // Copied, as the state is put back to idle before the messages. A cancelled run, or a wait
    // that ended without an outcome, reaches the default case and shows nothing.
    const TBadPixels result = m_badPixels;
    if (result == bpWaiting) cancelBadPixels();  // the view's wait ended without an outcome
    m_badPixels = bpIdle;
    switch (result) {
        case bpDone:
            m_view.inform(TLivePageView::bxInformation,
                          "Bad Pixels Correction completed\n"
                          "Activate the Bad Pixels Correction function\n"
                          "Go to > Set up > Experiment > Calibrations");
            break;
        case bpNoFrame:
            m_view.inform(TLivePageView::bxWarning,
                          "No frame came from the camera: the bad pixels are not changed.");
            break;
        case bpTimedOut:
            m_view.inform(TLivePageView::bxWarning,
                          "The camera sent no frame in time: the bad pixels are not changed.");
            break;
        default: break;
    }
}

// Leaving the waiting state is what makes `onBadPixelsTaken` ignore a frame that still arrives.
void TLivePage::cancelBadPixels() {
    if (m_badPixels != bpWaiting) return;
    m_badPixels = bpCancelled;
    endSnapshot();
}

void TLivePage::onBadPixelsTaken(ko::TBase* taken, uint64_t run) {
    // a run that was cancelled or timed out keeps the bad pixels it had
    if (run != m_badPixelRun || m_badPixels != bpWaiting) return;
    endSnapshot();
    auto* frame = dynamic_cast<ko::TFrameData*>(taken);
    TVerdilux* cam = m_devices->camera();
    TDeviceInfo info;
    // The order of the tests matters: `getMode` has to fill `info` before `setBadPixels` is called
    // on it. A failure at any point is reported as `bpNoFrame`.
    if (!frame || frame->pixelCount() == 0 || !cam || !cam->getMode(-2, info) || !info.setBadPixels(*frame)) {
        m_badPixels = bpNoFrame;
        return;
    }
    m_badPixels = bpDone;
}

// ---- camera notifications ---------------------------------------------------

void TLivePage::onMeasureStart() {
    m_measuring = true;
    m_view.setGauge(0);
    if (measurementRuns) measurementRuns(true);
}

// Adds a second and cuts the fraction, so 2500 ms reads "3 s" and 0 ms still reads "1 s".
std::string TLivePage::remainingText(int remainingMs) {
    return "Time Remaining: " + std::to_string(int64_t(double(remainingMs) * 0.001 + 1)) + " s";
}

void TLivePage::onMeasureProgress(int percent, int remainingMs) {
    // Held to 0..100, which keeps a progress value apart from the -1 that `onMeasureEnd` sends.
    m_view.setGauge(std::clamp(percent, 0, 100));
    setStatusText(remainingText(remainingMs));
}

void TLivePage::onMeasureEnd() {
    m_measuring = false;
    setStatusText("");
    m_view.setGauge(-1);
    if (measurementRuns) measurementRuns(false);
}

// Measured frames are shown only while the `showReceive` option is on, and not when flag 0x40000
// is set.
void TLivePage::onMeasureFrame(int flags, const ko::TFrameData* measured) {
    if (!measured || !GetConfig()->options.showReceive.value || (flags & 0x40000)) return;
    ko::TFrameVar* var = frameVar();
    if (!var) return;
    {
        // The lock ends with this block, before `raiseChanged` calls the subscribers, so they do
        // not run under it.
        types::locker hold(var);
        var->frame = *measured;
    }
    const bool saturation = GetExpData() && GetExpData()->getSaturation();
    // These are not the frame's real limits: the upper one is the top of the scale when the
    // experiment reports saturation and 0 otherwise. That is how `onFrame`, with contrast off,
    // comes to show the overflow text for a saturated measurement.
    var->rangeLow = 0;
    var->rangeHigh = saturation ? scaleTop(measured->bits()) : 0;
    var->raiseChanged();
}

// ---- status panels ---------------------------------------------------------------

void TLivePage::drawOverflowPanel(ko::TCanvas& canvas, const TRect& rect, const std::string& text) {
    if (text.empty()) return;
    canvas.Brush.Style = ko::bsSolid;
    canvas.Brush.Color = ko::clRed;
    // Only the part behind the text turns red: a text 80 pixels wide gives 140, with 30 free on
    // each side.
    canvas.fillRect(TRect{rect.Left, rect.Top, rect.Left + overflowPanelWidth(canvas, text), rect.Bottom});
    canvas.Brush.Style = ko::bsClear;
    canvas.Font.Color = 0x00FFFF;  // yellow
    canvas.textOut(rect.Left + 30, rect.Top, text);
}

int32_t TLivePage::overflowPanelWidth(ko::TCanvas& canvas, const std::string& text) {
    return canvas.textWidth(text) + 60;
}

void TLivePage::drawDevicePanel(ko::TCanvas& canvas, const TRect& rect, const std::string& text, bool detected) {
    canvas.Brush.Style = ko::bsSolid;
    // The colours have blue in the highest byte and red in the lowest: green when the camera is
    // detected, yellow when not.
    canvas.Brush.Color = detected ? 0x008000 : 0x00FFFF;
    canvas.fillRect(rect);
    // Centres the text vertically: a panel 20 high and a text 14 high give an offset of 3.
    const int32_t offset = (rect.Bottom - rect.Top - canvas.textHeight(text)) / 2;
    canvas.textOut(rect.Left + 5, rect.Top + offset, text);
}

void TLivePage::paintCentreCircle(ko::TCanvas& canvas, int32_t width, int32_t height) {
    ko::TNamed* root = var::root();
    if (!root || !ko::hasVar(root, "cfg.live.show-circle") || !ko::hasVar(root, "cfg.live.size-circle")) return;
    auto* show = dynamic_cast<ko::TDVar<bool>*>(root->find("cfg.live.show-circle"));
    auto* size = dynamic_cast<ko::TDVar<int>*>(root->find("cfg.live.size-circle"));
    if (!show || !size || !show->getValue()) return;
    // The value serves as the radius, not the diameter: 50 in a 640 x 480 picture draws from (270,
    // 190) to (370, 290).
    const int32_t r = size->getValue();
    const int32_t cx = width / 2, cy = height / 2;
    canvas.Pen.Color = ko::clWhite;
    canvas.Pen.Width = 2;
    canvas.Pen.Mode = ko::pmCopy;
    canvas.Brush.Style = ko::bsClear;
    canvas.ellipse(cx - r, cy - r, cx + r, cy + r);
}

bool TLivePage::cameraDetected() const {
    TVerdilux* cam = m_devices->camera();
    return cam && cam->getVars().detected.getValue();
}

// ---- stage arithmetic -------------------------------------------------------------

double TLivePage::toInch(double x) { return double((long double)x * 0.0393700787401574825L); }

double TLivePage::toMillimetre(double x) { return x * 25.4; }

// Rounds to n decimals by scaling, adding a half and cutting: 1.236 with n = 2 becomes 123.6, then
// 124, then 1.24.
double TLivePage::toDecimals(double x, int n) {
    const double k = std::trunc(std::pow(10.0, n));
    return std::trunc(x * k + 0.5) / k;
}

// Turns joystick readings centred on 32768 into steps. Less than 8169 from the centre gives 0;
// beyond that the step starts at 1 and grows by one every 8196. A reading of 49152 is 16384 off,
// 8215 past the dead zone, and gives 2; 65535 gives 4 and 0 gives -4.
TLivePage::TStep TLivePage::joystickStep(int x, int y) {
    const auto axis = [](int d) {
        const int sign = d > 0 ? 1 : d < 0 ? -1 : 0;
        if (d * sign < 8169) return 0;
        d -= 8169 * sign;
        const int s = d > 0 ? 1 : d < 0 ? -1 : 0;
        return s + d / 8196;
    };
    TStep s;
    s.x = axis(x - 32768);
    // The difference is taken the other way round than for x, so a reading below the centre gives
    // a positive y step.
    s.y = axis(32768 - y);
    return s;
}

}  // namespace verdilux
