/*
 * Connects the document's frames with the image view, the detectors and the kinetics chart.
 * loadFrame fills m_shown, subtracts the reference, measures the limits and hands the result to
 * the detectors; drawFrame paints from the same m_shown. startDetection runs the detectors as a
 * job, and detectionDone then averages the kinetics over the mask found and decides whether
 * analysis is allowed. The averager reads a source of m_sources, so it must let go before that
 * list changes. Several handlers return while a STOP_EVENT guard is held, which lets the page
 * update controls without setting off new work.
 */
#include "app/preprocess/preproc_page.h"

#include <algorithm>
#include <cmath>

#include "app/preprocess/chart_rules.h"
#include "app/preprocess/selection_io.h"
#include "app/preprocess/sources.h"
#include "base/exception.h"
#include "base/stop_event.h"
#include "base/thread.h"
#include "config/dynvar.h"
#include "config/typed_vars.h"
#include "experiment/exp_data.h"
#include "experiment/experiment.h"
#include "imaging/detectors.h"
#include "imaging/handle_mouse.h"
#include "imaging/shape.h"
#include "processing/frame_transform.h"

namespace verdilux {

namespace {

// Frames are painted grey when the palette list is empty.
const ko::TPalette& greyPalette() {
    // Built on the first call and kept from then on, so the reference returned stays valid.
    static const ko::TPalette* grey = [] {
        auto* p = new ko::TPalette;
        p->setCount(4096);
        // Sixteen neighbouring entries share one of 256 levels, and the factor copies the level
        // into all three channels: entry 4095 gives 255, that is 0xFFFFFF.
        for (int32_t i = 0; i < 4096; ++i) p->setColor(i, uint32_t((i / 16) * 0x010101));
        return p;
    }();
    return *grey;
}

const char* const kObjectiveCalibration = "cfg.experiment.objective-calibration";
const char* const kChlorophylCalibration = "cfg.experiment.chlorophyl-calibration";
const char* const kPixelsCorrection = "cfg.experiment.pixels-correction";

bool hasCheckpoint(TExpData& doc, const char* name) {
    TFsCheck c;
    return doc.Checkpoints.findByName(name, c);
}

}  // namespace

TPreprocPage::TPreprocPage(TExpData& doc, TFrView& view, TFrPalette& palette, ko::TVxChart& chart,
                           TDetectors* detectors)
    : m_doc(doc), m_view(view), m_palette(palette), m_chart(chart), m_detectors(detectors) {
    if (!m_detectors) m_detectors = TDetectors::instance();
    for (ko::TIntervals& set : m_intervals) {
        set.setCount(5, 4096);
        // Attached after setCount, so that setting up the table does not call intervalsChanged on
        // a page still under construction.
        set.addListener(&TPreprocPage::intervalsChangedThunk, this);
    }
    m_shapes.changeHandler = &TPreprocPage::shapesChangedThunk;
    m_shapes.changeData = this;

    m_timeAxis.title = "time [s]";
    m_logTimeAxis.title = "time [s]";
    m_chart.setLeftAxis(&m_kineticsAxis);
    m_chart.setBottomAxis(&m_timeAxis);
    m_localSeries = new ko::TVxLineSeries(&m_chart, &m_kineticsAxis, &m_timeAxis);
    m_localSeries->setTitle("Local");
    m_localSeries->setColor(ko::TColor(0x0000FF));
    m_averageSeries = new ko::TVxLineSeries(&m_chart, &m_kineticsAxis, &m_timeAxis);
    m_averageSeries->setTitle("Average");
    m_averageSeries->setColor(ko::TColor(0x008000));
    m_checkpointLabels = new ko::TVxLabelPoints(&m_chart, &m_kineticsAxis, &m_timeAxis);

    // A default that can be replaced; the users of this function also accept an empty function or
    // a null result.
    storage = [] { return GetExperiment()->getStorage(); };
    m_workCallback = new TExpData::TCallback;
    m_workCallback->startWork = [this](uint8_t kind, const std::string& name) { startWork(kind, name); };
    m_workCallback->endWork = [this](uint8_t kind, int32_t) { endWork(kind); };
    m_doc.addCallback(m_workCallback.get());
    // Only the names whose subscription succeeded are remembered, and the destructor unbinds just
    // those.
    for (const char* name : {kObjectiveCalibration, kChlorophylCalibration, kPixelsCorrection})
        if (ko::subscribeBool(name, ko::TVarChange(this, &TPreprocPage::configChanged))) m_subscribed.push_back(name);
}

TPreprocPage::~TPreprocPage() {
    // The document and the configuration are disconnected first, so neither calls into a page that
    // is being taken apart.
    m_doc.removeCallback(m_workCallback.get());
    for (const std::string& name : m_subscribed) var::unbind(name, ko::TVarChange(this, &TPreprocPage::configChanged));
    // neither job may outlive what it reads
    *m_alive = false;
    try {
        // The averager gives up the source and m_averageSeries here, before the series is deleted
        // below.
        m_averager.setSource(nullptr);
        m_averager.setSeries(nullptr);
        m_detectors->stop();
        m_detectors->wait();
    } catch (const std::exception& e) {
        m_log.error("~TPreprocPage -> %s", e.what());
    }
    m_shapes.changeHandler = nullptr;
    // The signal series belong to the page through m_signalParams, so they are deleted here and
    // not left to the chart.
    for (TChartParam& p : m_signalParams) delete p.series;
    m_signalParams.clear();
    delete m_checkpointLabels;
    delete m_averageSeries;
    delete m_localSeries;
    // The axes are members of the page and end with it, while the chart is only referred to and
    // must not keep pointers to them.
    m_chart.setLeftAxis(nullptr);
    m_chart.setBottomAxis(nullptr);
}

// ---- sources -----------------------------------------------------------------

bool TPreprocPage::experimentEmpty() const { return m_doc.isEmpty(); }

// Null when nothing is selected, which is the normal state of an empty document; callers have to
// check.
TSource* TPreprocPage::source() const {
    if (m_selected < 0 || size_t(m_selected) >= m_sources.size()) return nullptr;
    return m_sources[size_t(m_selected)].get();
}

// Without a source r stays as the caller passed it.
void TPreprocPage::sourceResolution(ko::CAMERA_RESOLUTION& r) const {
    if (TSource* s = source()) verdilux::sourceResolution(m_doc, *s, r);
}

int32_t TPreprocPage::sourceBits() const {
    // Without a source 12 bits are assumed, a display range of 0..4095.
    if (!source()) return 12;
    ko::CAMERA_RESOLUTION r;
    sourceResolution(r);
    return r.bitsPerPixel;
}

namespace {

int32_t visualPosition(TExpData& doc) {
    try {
        return visualFrameIndex(doc);
    } catch (const std::exception&) {
        // a check point but no fluorescence frames
        return 0;
    }
}

}  // namespace

void TPreprocPage::fillSources() {
    ko::STOP_EVENT guard;
    // the averaged kinetics reads the source that goes now
    m_averager.setSource(nullptr);
    m_sources = makeSources(m_doc);
    // With no sources the selection is -1, which selectSource turns away.
    m_selected = m_sources.empty() ? -1 : 0;
    position = visualPosition(m_doc);
    if (onSources) onSources();
    // selectSource does not look at the guard, so the first source is loaded and detected although
    // events are stopped.
    selectSource(m_selected);
}

void TPreprocPage::selectSource(int32_t i) {
    if (experimentEmpty() || i < 0 || size_t(i) >= m_sources.size()) return;
    // Choosing the same source again leaves the averager attached; only a real change detaches it
    // before another source is used.
    if (i != m_selected) m_averager.setSource(nullptr);
    m_selected = i;
    m_mode.armDetection();
    TSource* s = source();
    if (s->hasFrames) {
        const int32_t last = std::max(0, s->count() - 1);
        // The position carries over between sources as far as it can: 120 becomes 49 in a source
        // of 50 frames. With a count of 0, last is 0 and the range stays valid.
        position = std::clamp(position, 0, last);
        if (onPosition) onPosition(position, last, true);
        loadFrame();
        m_chart.invalidate();
        // The detectors need the intervals before the start below; loadFrame has already given
        // them the frame.
        m_detectors->setIntervals(currentIntervals().lookup());
        startDetection();
    } else {
        if (onPosition) onPosition(0, 0, false);
        s->getFrame(0, m_shown);
        // A source without frames shows its one picture; selectOnlyChanged loads it, passes mask
        // and intervals on and starts the detection.
        selectOnlyChanged();
    }
    updateControls();
}

void TPreprocPage::reload() {
    // Resetting the interval sets below notifies intervalsChanged, which returns under the guard
    // instead of detecting on half-reset inputs.
    ko::STOP_EVENT guard;
    selectOnly = false;
    ko::CAMERA_RESOLUTION r;
    sourceResolution(r);
    m_view.setResolution(r);
    m_view.bitmap().setSize(0, 0);
    m_view.bitmapChanged();
    // Averaging ends before the series it fills is cleared.
    m_averager.cancel();
    m_localSeries->clear();
    m_averageSeries->clear();
    for (ko::TIntervals& set : m_intervals) set.setCount(5, 4096);
    m_shapes.clear();
    // Read after setResolution, so the shapes get the view's geometry as it is now.
    m_shapes.setGeometry(m_view.getGeometry());
    m_detectors->reset();
    // For a cleared document the emptied state is the result; what follows needs frames.
    if (experimentEmpty()) return;
    m_view.setPanelText(3, m_doc.getSaturation() ? " PIXELS   OVERFLOW " : "");
    position = visualPosition(m_doc);
    if (TSource* s = source()) {
        if (s->hasFrames) position = std::clamp(position, 0, std::max(0, s->count() - 1));
        if (onPosition) onPosition(position, std::max(0, s->count() - 1), s->hasFrames);
    }
    // Must precede loadActualSettings, which fits stored intervals to the range given by
    // m_frameMin and m_frameMax.
    loadFrame();
    resetTimeAxis();
    buildSignalSeries();
    autoscaleChart();
    // While a measurement loads, the stored selection is not read; startWork sets the flag from
    // the name of the work.
    if (!m_measurementLoad) loadActualSettings(storage ? storage() : nullptr);
    // This only hands the inputs over; the detection starts with the next selectSource or change.
    setDetectInputs();
}

void TPreprocPage::updateControls() {
    TPreprocFacts f;
    f.experimentNotEmpty = !experimentEmpty();
    f.manual = manual();
    f.firstSourceSelected = m_selected == 0;
    f.hasAreas = m_doc.Areas.count() > 0;
    f.currentShapes = m_shapes.count();
    // The count is tested first because an empty document has no times[0].
    f.firstFrameTimeNonZero = m_doc.Frames.count() > 0 && m_doc.Frames.getTimes()[0].microseconds() != 0;
    // With another kind of chain the cast gives null and both calibrations stay marked as not
    // valid.
    if (auto* chain = dynamic_cast<TCorrectionChain*>(&m_doc.Frames.chain())) {
        f.lightCalibrationValid = chain->lights().valid();
        f.chlorophyllCalibrationValid = chain->chlorophyl().valid();
    }
    f.hasSubtractCheckpoint = hasCheckpoint(m_doc, "subtract") || hasCheckpoint(m_doc, "reftime");
    // Kept as a member because loadFrame and drawFrame read selectOnly from it; "Select only" has
    // no effect there until this has run with areas present.
    m_enabling = preprocEnabling(f);
    m_shapes.setEnabled(m_enabling.general);
    for (ko::TIntervals& set : m_intervals) set.setEnabled(m_enabling.general);
    if (onControls) onControls();
}

bool TPreprocPage::calibrationSwitch(const char* name) {
    try {
        return ko::getBoolValue(name);
    } catch (const std::exception&) {
        // A variable that cannot be read counts as switched off.
        return false;
    }
}

void TPreprocPage::setCalibrationSwitch(const char* name, bool on) {
    // configChanged updates the controls under a guard; without this test a button set there would
    // write the variable again.
    if (ko::eventsStopped()) return;
    ko::getBoolVar(name)->set(on);
}

void TPreprocPage::configChanged(uint8_t event, void*) {
    if (event != 3) return;
    // Covers the buttons that onControls moves. loadFrame and startDetection do not test the
    // guard, so the frame is still read and detected anew.
    ko::STOP_EVENT guard;
    if (onControls) onControls();
    loadFrame();
    startDetection();
}

// ---- frame display -------------------------------------------------------------

const ko::TIntMatrix* TPreprocPage::areaMap() const {
    const ko::TIntMatrix* map = m_doc.Areas.getLabelMap();
    // An empty map is reported as null, so callers have one case to test.
    return map && map->count() > 0 ? map : nullptr;
}

double TPreprocPage::thermalScale() const { return m_doc.IrFrames.a; }
double TPreprocPage::thermalOffset() const { return m_doc.IrFrames.b; }

void TPreprocPage::loadFrame() {
    TSource* s = source();
    if (!s || experimentEmpty()) return;
    // Reads the plain frame over the previous contents, so a subtraction made earlier does not add
    // up.
    s->getFrame(position, m_shown);
    const std::string reference =
        referenceCheckpoint(subtracting(), hasCheckpoint(m_doc, "subtract"), hasCheckpoint(m_doc, "reftime"));
    if (!reference.empty()) {
        TFsCheck c;
        m_doc.Checkpoints.findByName(reference, c);
        ko::TFloatMatrix ref;
        // The reference comes from the same source, at the check point's time, so both frames are
        // in the same units.
        s->getFrameAt(c.time, ref);
        // a reference of another size is not subtracted
        if (ref.width() == m_shown.width() && ref.height() == m_shown.height()) {
            float* v = m_shown.elements();
            const float* r = ref.elements();
            // Done in place: the limits, the painting, the pixel text and the detection all work
            // on the difference.
            for (int64_t i = 0, n = m_shown.count(); i < n; ++i) v[i] -= r[i];
        }
    }
    // Measured after the subtraction and over the pixels drawFrame will paint, so areas left black
    // do not stretch the range.
    frameLimits(m_shown, selectOnly && m_enabling.selectOnly ? areaMap() : nullptr, m_frameMin, m_frameMax);
    m_view.redraw();
    detectionSource();
}

void TPreprocPage::detectionSource() {
    TSource* s = source();
    if (!s) return;
    float low = 0, high = 0;
    // the frame's own range for pictures and with "Contrast", else the
    // source's whole scale
    detectionRange(contrast || !s->integerData, m_frameMin, m_frameMax, s->fullScale, low, high);
    m_detectors->setSource(m_shown, low, high);
}

void TPreprocPage::frameChanged() {
    if (ko::eventsStopped()) return;
    loadFrame();
    m_chart.invalidate();
}

void TPreprocPage::setDisplayRange(double a, double b) {
    ko::TIntervals& set = currentIntervals();
    // The interval set keeps raw units; only the local copies are converted for the palette bar.
    // With range 1000..3000, scale 0.01 and offset 20 the bar shows 30..50 while the set holds
    // 1000 and 3000.
    set.value0 = a;
    set.value1 = b;
    TSource* s = source();
    if (s && s->thermal) paletteRange(true, thermalScale(), thermalOffset(), subtracting(), a, b);
    m_palette.setRange(a, b);
}

void TPreprocPage::drawFrame() {
    TSource* s = source();
    if (experimentEmpty() || !s) return;
    double lo = 0, hi = 0;
    drawRange(s->integerData, contrast, sourceBits(), m_frameMin, m_frameMax, lo, hi);
    // lo and hi are passed by value, so paintFrame below still gets the raw range that matches
    // m_shown.
    setDisplayRange(lo, hi);
    const ko::TPalette* palette = m_palette.selectedPalette();
    paintFrame(m_shown, palette ? *palette : greyPalette(), lo, hi,
               selectOnly && m_enabling.selectOnly ? areaMap() : nullptr, m_view.bitmap());
    // Result 0 is the mask; it is laid on after the frame is painted, and without a valid one the
    // frame stands alone.
    if (ko::TBase* r = m_detectors->getResult(0)) {
        auto* mask = ko::checkedCast<TMaskResult>(r);
        if (mask->valid) paintMask(m_shown, mask->mask, mask->minValue, mask->maxValue, m_view.bitmap());
    }
}

void TPreprocPage::paintOverlay(ko::TCanvas& canvas) {
    const TViewGeometry g = m_view.getGeometry();
    paintShapes(canvas, m_shapes.getCurrent(), g);
    ko::TBase* r = m_detectors->getResult(1);
    if (!r) return;
    auto* areas = ko::checkedCast<TAreaDetResult>(r);
    if (!areas->valid) return;
    // Locked while the list is walked, as the detectors work in a job of their own.
    types::locker hold(areas);
    // Outlines and names take two passes, so that no later outline crosses a name already written.
    for (ko::TArea* a : areas->areas) a->paintOutline(canvas, g.xRatio, g.yRatio, g.zoom);
    for (ko::TArea* a : areas->areas) a->paintNameAt(canvas, g.xRatio, g.yRatio, g.zoom);
}

void TPreprocPage::showPixelValue(int32_t x, int32_t y) {
    if (x < 0 || y < 0 || x >= m_shown.width() || y >= m_shown.height()) return;
    TSource* s = source();
    const bool thermal = s && s->thermal;
    // The value comes from m_shown, after any subtraction, which is why the subtraction state goes
    // along: it drops the thermal offset.
    m_view.setPanelText(2, pixelValueText(x, y, *m_shown.at(x, y), thermal, thermalScale(), thermalOffset(),
                                          subtracting()));
}

void TPreprocPage::contrastChanged() {
    if (ko::eventsStopped()) return;
    m_view.redraw();
    // The frame itself is unchanged and not read again; only the range passed with it differs.
    detectionSource();
    startDetection();
}

const ko::TFloatMatrix* TPreprocPage::getFrameMatrix() {
    TSource* s = source();
    if (experimentEmpty() || !s) return nullptr;
    // A buffer of its own keeps m_shown intact. The caller gets the frame without subtraction, and
    // the next call overwrites it.
    s->getFrame(position, m_matrixBuffer);
    return &m_matrixBuffer;
}

// ---- selection and detection ---------------------------------------------------

void TPreprocPage::changeMode(bool manualMode) {
    if (ko::eventsStopped()) return;
    ko::STOP_EVENT guard;
    // True once after a source was selected; later changes only redraw.
    const bool detect = m_mode.change(manualMode);
    // Shapes and detectors take the same index, and both must be switched before a detection
    // starts.
    m_shapes.setCurrent(m_mode.mode());
    m_detectors->setCurrent(m_mode.mode());
    updateControls();
    if (detect)
        startDetection();
    else
        m_view.redraw();
}

void TPreprocPage::boundariesChanged(bool on) {
    if (ko::eventsStopped()) return;
    // Remembered for the present mode only; the other mode keeps its own setting.
    m_mode.setBoundaries(on);
    m_detectors->setBoundaries(on);
    startDetection();
}

void TPreprocPage::minSizeEntered() {
    if (ko::eventsStopped()) return;
    m_detectors->setMinSize(minSize);
    startDetection();
}

void TPreprocPage::selectOnlyChanged() {
    if (experimentEmpty()) return;
    const ko::TIntMatrix* map = areaMap();
    // Without "Select only", or without a map, an empty matrix is handed over in place of the old
    // mask, which would otherwise stay in force.
    if (selectOnly && map)
        m_detectors->setMask(*map);
    else
        m_detectors->setMask(ko::TIntMatrix());
    loadFrame();
    m_detectors->setIntervals(currentIntervals().lookup());
    startDetection();
}

void TPreprocPage::setEditMode(TShapeTool tool) { m_shapes.setEditMode(editModeCode(tool)); }

// Brings the detectors in line with the page: frame and range, intervals, boundaries, size and
// shapes. The area mask is left to selectOnlyChanged.
void TPreprocPage::setDetectInputs() {
    detectionSource();
    m_detectors->setIntervals(currentIntervals().lookup());
    m_detectors->setBoundaries(m_mode.boundaries());
    m_detectors->setMinSize(minSize);
    m_detectors->setShapes(*m_shapes.getCurrent());
}

void TPreprocPage::disableAnalyse() { setAnalyse(false); }

void TPreprocPage::setAnalyse(bool on) {
    m_analyseEnabled = on;
    if (onAnalyse) onAnalyse(on);
}

void TPreprocPage::startDetection() {
    // Analysis stays off until detectionDone has found areas, so it cannot run on the result of
    // older inputs.
    disableAnalyse();
    // the curve of the old mask ends before the next frame
    m_averager.cancel();
    // The callback holds its own reference to the flag, so it can still read it after the page is
    // gone; the destructor sets it to false.
    std::shared_ptr<bool> alive = m_alive;
    m_detectors->start([this, alive](ko::TBase* sender) {
        if (!*alive) return;
        auto* job = dynamic_cast<ko::TJob*>(sender);
        // A cancelled job reports too, but its result is not to be shown or averaged.
        if (job && job->isCancelled()) return;
        detectionDone();
    });
}

void TPreprocPage::detectionDone() {
    m_averager.cancel();
    ko::TBase* r0 = m_detectors->getResult(0);
    if (!r0) return;
    auto* mask = ko::checkedCast<TMaskResult>(r0);
    if (!mask->valid) return;
    TSource* s = source();
    // Mask, source, series and scale are all set before start(), while the averager is cancelled
    // and idle.
    m_averager.setMask(mask->mask);
    m_averager.setSource(s);
    m_averager.setSeries(m_averageSeries);
    if (s && s->thermal)
        m_averager.setScale(thermalScale(), thermalOffset());
    else
        m_averager.setScale(1, 0);
    m_averager.start();
    m_view.redraw();
    ko::TBase* r1 = m_detectors->getResult(1);
    if (!r1) return;
    auto* areas = ko::checkedCast<TAreaDetResult>(r1);
    // Analysis needs at least one area; a valid result with none leaves it off.
    if (areas->valid) setAnalyse(areas->count() > 0);
}

void TPreprocPage::saveAreas() {
    try {
        ko::TBase* r = m_detectors->getResult(1);
        auto* areas = dynamic_cast<TAreaDetResult*>(r);
        // Tested before the document's areas are cleared, so a missing or invalid result leaves
        // them as they were.
        if (!areas || !areas->valid) return;
        types::locker hold(areas);
        m_doc.Areas.clear();
        // The document gets clones, so its areas do not change when the next detection replaces
        // the result.
        for (ko::TArea* a : areas->areas) m_doc.Areas.add(ko::iptr<ko::TArea>(ko::checkedCast<ko::TArea>(a->clone())));
    } catch (const std::exception& e) {
        m_log.error("saveAreas -> %s", e.what());
    }
}

TBackgroundResult TPreprocPage::excludeBackground() {
    return verdilux::excludeBackground(currentIntervals(), m_shown, background);
}

void TPreprocPage::intervalsChangedThunk(void* data, int32_t index) {
    static_cast<TPreprocPage*>(data)->intervalsChanged(index);
}

void TPreprocPage::shapesChangedThunk(void* data) { static_cast<TPreprocPage*>(data)->shapesChanged(); }

void TPreprocPage::intervalsChanged(int32_t) {
    // Changes made by the page itself under a guard, such as the reset in reload, do not start a
    // detection.
    if (ko::eventsStopped() || experimentEmpty()) return;
    m_detectors->setIntervals(currentIntervals().lookup());
    startDetection();
}

void TPreprocPage::shapesChanged() {
    if (!shapeEditing()) return;
    m_view.repaint();
    updateControls();
    // The detectors must have the edited shapes before the start below.
    m_detectors->setShapes(*m_shapes.getCurrent());
    startDetection();
}

void TPreprocPage::mouseDown(uint8_t shift, int32_t x, int32_t y) {
    if (!shapeEditing()) return;
    bool inside = false;
    const TPoint p = m_view.cursorToFrame(TPoint{x, y}, inside);
    m_shapes.mouseDown(shift, p.x, p.y);
    // The menu is prepared on the press, so it and renameArea refer to the pixel pressed, even if
    // the button is released elsewhere.
    if (inside) preparePopup(p.x, p.y);
}

void TPreprocPage::mouseMove(uint8_t shift, int32_t x, int32_t y) {
    m_view.mouseMoved();
    if (experimentEmpty()) return;
    bool inside = false;
    const TPoint p = m_view.cursorToFrame(TPoint{x, y}, inside);
    // Called before the test of inside: when the cursor leaves the frame, this clears the local
    // curve.
    showPixelKinetics(p.x, p.y, inside);
    if (!inside) return;
    showPixelValue(p.x, p.y);
    m_shapes.mouseMove(shift, p.x, p.y);
    m_view.repaint();
}

bool TPreprocPage::mouseUp(uint8_t shift, int32_t x, int32_t y, bool polygonDown) {
    if (!shapeEditing()) return false;
    bool inside = false;
    const TPoint p = m_view.cursorToFrame(TPoint{x, y}, inside);
    // Passed on outside the frame as well, so a drag that ends there is still finished.
    m_shapes.mouseUp(shift, p.x, p.y);
    updateControls();
    return popupOnRelease((shift & ko::ssRight) != 0, polygonDown);
}

TAreaMenu TPreprocPage::preparePopup(int32_t x, int32_t y) {
    m_popupPoint = TPoint{x, y};
    int32_t maskByte = -1;
    if (auto* mask = dynamic_cast<TMaskResult*>(m_detectors->getResult(0)); mask && mask->valid) {
        const bool in = x >= 0 && y >= 0 && x < mask->mask.width() && y < mask->mask.height();
        // A point beside a valid mask counts as 0, unlike the -1 of a missing mask; both leave
        // "rename" off.
        maskByte = in ? *mask->mask.at(x, y) : 0;
    }
    m_menu = prepareAreaMenu(manual(), m_shapes.getCurrent()->selectedIndex(), maskByte, m_enabling.eraseShapeAll);
    return m_menu;
}

void TPreprocPage::renameArea() {
    auto* areas = dynamic_cast<TAreaDetResult*>(m_detectors->getResult(1));
    if (!areas) return;
    const int32_t x = m_popupPoint.x, y = m_popupPoint.y;
    if (x < 0 || y < 0 || x >= areas->labels.width() || y >= areas->labels.height()) return;
    // Labels count from 1 and 0 is background, while the wizard counts from 0: label 3 renames
    // entry 2.
    const int32_t n = *areas->labels.at(x, y);
    if (n <= 0) return;
    TNameWizard* wizard = m_detectors->nameWizard();
    if (!wizard) return;
    wizard->rename(n - 1);
    m_view.redraw();
    // The manual shapes take over the new name, so saving the selection keeps it.
    copyDetectedNamesToManual();
}

void TPreprocPage::copyDetectedNamesToManual() {
    // A result of another type casts to null, and then nothing is copied.
    copyDetectedNames(dynamic_cast<TShapeList*>(m_detectors->getResult(1, 2)), m_shapes.getAt(1));
}

void TPreprocPage::copyShape() {
    TShapes* list = m_shapes.getCurrent();
    const int32_t i = list->selectedIndex();
    if (i < 0 || i >= list->count()) return;
    auto* copy = dynamic_cast<TBaseShape*>(list->get(i)->clone());
    if (!copy) return;
    m_shapes.add(copy);
    // Moved by 10 in both directions, so the copy does not lie hidden on its original.
    copy->moveBy(TRect{}, 10, 10);
    shapesChanged();
}

void TPreprocPage::deleteShape() {
    TShapes* list = m_shapes.getCurrent();
    const int32_t i = list->selectedIndex();
    if (i < 0 || i >= list->count()) return;
    // the list's edit pointers must not keep the shape that goes
    if (list->current == list->get(i)) list->current = nullptr;
    // The selection is dropped before the removal, after which the index would mean the next shape
    // or none.
    list->selected = -1;
    m_shapes.remove(i);
    shapesChanged();
}

void TPreprocPage::eraseAllShapes() {
    if (ko::eventsStopped()) return;
    // The update steps follow here and not through shapesChanged, so they run whatever
    // shapeEditing() says; erasing all is enabled in automatic mode too.
    m_shapes.clear();
    updateControls();
    m_view.redraw();
    m_detectors->setShapes(*m_shapes.getCurrent());
    startDetection();
}

void TPreprocPage::loadMasks(const std::string& path) {
    m_masks.load(path);
    if (onControls) onControls();
}

void TPreprocPage::selectMask(int32_t i) {
    // "Manual" pressed, as the operator would
    if (!manual()) changeMode(true);
    ko::TXmlNode* element = m_masks.element(i);
    if (!m_masks.hasMasks() || !element) return;
    // Only after the element was found, so an index out of range does not lose the present
    // results.
    m_detectors->reset();
    const TViewGeometry g = m_view.getGeometry();
    double ps = m_doc.PixelPS.getPixelSize();
    // The negated test also catches NaN. Without a usable pixel size the inverse ratio stands in:
    // a yRatio of 2 gives 0.5, and a ratio of 0 gives 1.
    if (!(ps > 0)) ps = g.yRatio != 0 ? 1.0 / double(g.yRatio) : 1.0;
    // the shapes report the change, which detects
    m_shapes.loadMask(*element, g, ps);
    m_view.repaint();
}

// ---- the selection in the archive and in files -------------------------------

void TPreprocPage::saveActualSettings(ko::TStorage& s) {
    verdilux::saveActualSettings(s, m_doc.tree(), TSelection{&m_shapes, {&m_intervals[0], &m_intervals[1]}},
                                 m_mode.mode());
}

void TPreprocPage::loadActualSettings(ko::TStorage* s) {
    // Without a storage there is no stored selection, and the shapes of the previous document must
    // not remain.
    if (!s) {
        m_shapes.clear();
        return;
    }
    const TLoadedSelection loaded =
        verdilux::loadActualSettings(*s, m_doc.tree(), TSelection{&m_shapes, {&m_intervals[0], &m_intervals[1]}});
    // A stored set's limits are fractions of the range shown when it was
    // saved ("Contrast" gives the frame's own range): they keep their values
    // over the range shown now, so the set finds the areas it found then.
    // A set stored over its whole table (0 .. the table's size, where a new
    // set lies) was never shown: its limits are fractions of the table, and
    // moving them by value would move a cut by a code (2457 to 2458). It
    // keeps its range and its cuts, and a re-save stores it as it came.
    if (TSource* src = source(); src && !experimentEmpty()) {
        double lo = 0, hi = 0;
        // The same call as in drawFrame, so lo and hi are exactly the range the view shows.
        drawRange(src->integerData, contrast, sourceBits(), m_frameMin, m_frameMax, lo, hi);
        for (int32_t i = 0; i < 2; ++i) {
            ko::TIntervals& set = m_intervals[i];
            // A table of 4096 entries left at 0..4096 was never shown; displaying a 12-bit frame
            // sets 0..4095, so the two can be told apart.
            const bool neverShown = set.value0 == 0 && set.value1 == double(set.lookup().size());
            if (loaded.intervals[i] && !neverShown) set.setRangeKeepingValues(lo, hi);
        }
    }
    // A negative page means that no mode was stored; the present one stays.
    if (loaded.page < 0) return;
    // the buttons move under the guard: the mode changes without detecting
    const bool armed = m_mode.detectArmed();
    m_mode.change(loaded.page == 1);
    // change() has used up the flag; it is set again so that the operator's first mode change
    // still detects.
    if (armed) m_mode.armDetection();
    m_shapes.setCurrent(loaded.page);
    m_detectors->setCurrent(loaded.page);
    if (onControls) onControls();
}

bool TPreprocPage::loadSelectionFile(const std::string& path) {
    if (!verdilux::loadSelectionFile(path, m_shapes)) return false;
    shapesChanged();
    return true;
}

void TPreprocPage::loadSelection(ko::TStream& stream) {
    verdilux::loadSelection(stream, m_shapes);
    shapesChanged();
}

void TPreprocPage::saveSelectionFile(const std::string& path) {
    // Names are copied first, so that the file holds those given to detected areas.
    copyDetectedNamesToManual();
    // The pixel size passes through a 32-bit float, so the shapes get it with that precision only.
    m_shapes.setStoredGeometry(m_view.getGeometry(), double(float(m_doc.PixelPS.getPixelSize())));
    verdilux::saveSelectionFile(path, m_shapes);
}

bool TPreprocPage::loadIntervalsFile(const std::string& path) {
    return verdilux::loadIntervalsFile(path, m_intervals[0], m_intervals[1]);
}

void TPreprocPage::saveIntervalsFile(const std::string& path) {
    verdilux::saveIntervalsFile(path, m_intervals[0], m_intervals[1]);
}

// ---- the document's work -----------------------------------------------------

void TPreprocPage::startWork(uint8_t kind, const std::string& name) {
    // the averaged kinetics reads the document's frames: it ends before
    // they are cleared or read anew
    if (kind == kPreprocClear || kind == kPreprocLoad) m_averager.cancel();
    try {
        if (kind == kPreprocLoad) {
            // Kept until endWork, where reload uses it to decide whether to read the stored
            // selection.
            m_measurementLoad = name == "Measuring";
        } else if (kind == kPreprocSave) {
            if (ko::TStorage* s = storage ? storage() : nullptr) saveActualSettings(*s);
        } else if (kind == kPreprocAnalyse) {
            // The areas are handed over before the analysis begins, so it works on the latest
            // valid detection.
            saveAreas();
        }
    } catch (const std::exception& e) {
        // a selection that was not written fails the save it belongs to,
        // which tells the failure once
        if (kind == kPreprocSave) throw;
        m_log.error("startWork %s", e.what());
    }
}

void TPreprocPage::endWork(uint8_t kind) {
    // Chosen before the try block, as the catch uses it as the format of its message.
    const char* step = kind == kPreprocClear ? "endWork (acCLEAR) -> %s"
                       : kind == kPreprocLoad ? "endWork (acLOAD) -> %s"
                                              : "endWork (acANALYSE) -> %s";
    try {
        switch (kind) {
            case kPreprocClear:
                disableAnalyse();
                // Detached before m_sources is cleared, which destroys the source it reads.
                m_averager.setSource(nullptr);
                m_sources.clear();
                m_selected = -1;
                if (onSources) onSources();
                reload();
                updateControls();
                break;
            case kPreprocLoad:
                disableAnalyse();
                // reload needs a selected source for the resolution, the frame and the time axis.
                fillSources();
                reload();
                updateControls();
                // Run again because reload has reset the detectors and read the stored intervals,
                // shapes and mode, and updateControls has renewed the enabling; this selection
                // detects with all of them.
                fillSources();
                break;
            case kPreprocAnalyse:
                disableAnalyse();
                fillSources();
                break;
            default:
                break;
        }
    } catch (const std::exception& e) {
        m_log.error(step, e.what());
    }
}

// ---- the kinetics chart --------------------------------------------------------

void TPreprocPage::resetTimeAxis() {
    TSource* s = source();
    if (!s) return;
    const ko::TTimeVector times = s->times();
    ko::TVxChartAxis* bottom = m_chart.getBottomAxis();
    if (times.count() == 0 || !bottom) return;
    // Microseconds become seconds: 2500000 gives 2.5. The axis runs from the first frame's time to
    // the last one's.
    bottom->minValue = double(times[0].microseconds()) * 1e-6;
    bottom->maxValue = double(times[times.count() - 1].microseconds()) * 1e-6;
}

void TPreprocPage::buildSignalSeries() {
    verdilux::buildSignalSeries(m_doc, m_signalParams, m_chart, m_signalAxis, m_timeAxis);
}

void TPreprocPage::autoscaleChart() {
    m_chart.zoomToNormal();
    m_chart.invalidate();
}

void TPreprocPage::showPixelKinetics(int32_t x, int32_t y, bool inside) {
    // Cleared before the checks, so no curve of an earlier pixel remains when there is nothing to
    // draw.
    m_localSeries->clear();
    TSource* s = source();
    if (!inside || experimentEmpty() || !s) return;
    const std::vector<std::pair<double, double>> points = pixelKinetics(*s, x, y, inside);
    if (points.empty()) return;
    // The points are added as one update, between beginUpdate and endUpdate.
    m_localSeries->beginUpdate();
    for (const auto& [px, py] : points) m_localSeries->addXY(px, py);
    m_localSeries->endUpdate();
    m_chart.zoomToNormal();
    m_chart.invalidate();
}

bool TPreprocPage::switchTimeAxis() {
    const bool linear = toggleLinearTime(m_linearTime, m_timeAxis.minValue);
    // An unchanged flag means the switch was refused, since a logarithmic axis cannot start at 0;
    // the caller learns it from false.
    if (linear == m_linearTime) return false;
    m_linearTime = linear;
    ko::TVxChartAxis* axis = linear ? static_cast<ko::TVxChartAxis*>(&m_timeAxis) : &m_logTimeAxis;
    // Both curves move together with the chart's bottom axis; otherwise they would be scaled by an
    // axis that is not shown.
    m_localSeries->setXAxis(axis);
    m_averageSeries->setXAxis(axis);
    m_chart.setBottomAxis(axis);
    m_chart.zoomToNormal();
    m_chart.invalidate();
    return true;
}

void TPreprocPage::paintFrameMarker(ko::TCanvas& canvas, const TRect& rect) {
    TSource* s = source();
    ko::TVxChartAxis* bottom = m_chart.getBottomAxis();
    if (experimentEmpty() || !s || !bottom || !s->hasFrames) return;
    ko::TIME t;
    try {
        t = s->time(position);
    } catch (const std::exception&) {
        return;  // no frame there: no marker
    }
    const TRect plot = m_chart.plotRect(rect, ko::deviceScale(canvas));
    // The position is asked of the axis now in use, so the marker is right on the linear and the
    // logarithmic scale.
    const int32_t x = ko::truncPixel(bottom->valueToPixel(double(t.microseconds()) * 1e-6));
    // The pen is set in full, as earlier drawing on the canvas may have left another colour, style
    // or mode.
    canvas.Pen.Color = ko::clBlack;
    canvas.Pen.Style = ko::psSolid;
    canvas.Pen.Mode = ko::pmCopy;
    canvas.lineFromTo(x, plot.Top, x, plot.Bottom);
}

ko::TIME TPreprocPage::shownFrameTime() const {
    TSource* s = source();
    // Time 0 stands for no source. Unlike paintFrameMarker, an exception from time() goes on to
    // the caller.
    return s ? s->time(position) : ko::TIME(0);
}

void TPreprocPage::updateCheckpoints() {
    // Called with the switch off as well, which is how the labels are removed.
    fillCheckpointLabels(m_doc, showCheckpoints, *m_checkpointLabels);
    m_chart.invalidate();
}

}  // namespace verdilux
