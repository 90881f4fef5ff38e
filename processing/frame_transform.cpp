/*
 * Corrects camera frames through stacked transforms: a request goes down to the raw source, and
 * the corrections are applied on the way back up. Bad pixels are repaired first, then the light
 * calibrations scale the values, and the chlorophyll factors come last. A stage passes values
 * through unchanged while it is disabled, which can follow a boolean setting, or while it has no
 * valid calibration. The chain holds a shared lock for frame requests and saving, and an exclusive
 * one while calibrations are loaded, cleared or replaced.
 */
#include "processing/frame_transform.h"

#include <shared_mutex>

#include "base/logger.h"
#include "base/storage/storage.h"
#include "base/text.h"
#include "base/xml/xml_tree.h"
#include "config/typed_vars.h"
#include "imaging/histogram.h"

namespace verdilux {

namespace {
ko::Logger& channel() {
    static ko::Logger log("TFrameTransform");
    return log;
}

// The XML holds names without the leading slash and the archive uses them with it: "calibration3"
// becomes "/calibration3". A name that already starts with a slash stays as it is.
std::string memberName(const std::string& file) { return !file.empty() && file[0] == '/' ? file : "/" + file; }

void writeObject(ko::TStorage& storage, const std::string& name, const ko::TStorable& object) {
    ko::iptr<ko::TStream> s = storage.open(name, "w");
    ko::TStream::saveObject(*s, object);
    s->close();
}

// false when the storage has no such member
bool readObject(ko::TStorage& storage, const std::string& name, ko::TStorable& object) {
    if (!storage.exists(name)) return false;
    ko::iptr<ko::TStream> s = storage.open(name, "r");
    ko::TStream::loadObject(*s, object);
    return true;
}

const char* const kObjectiveVar = "cfg.experiment.objective-calibration";
const char* const kChlorophylVar = "cfg.experiment.chlorophyl-calibration";
const char* const kPixelsVar = "cfg.experiment.pixels-correction";
}  // namespace

// ---- source ----

void TFloatTransform::frame(int32_t i, ko::TFloatMatrix& out) { out.assign(*m_source(i)); }

void TFloatTransform::pixel(int32_t i, int32_t x, int32_t y, float& out) {
    out = m_source(i)->pixelValue(x, y);
}

void TFloatTransform::frameSize(int32_t i, int32_t& width, int32_t& height) {
    // The local shared pointer keeps the frame alive over both reads and asks the source only
    // once.
    const std::shared_ptr<const ko::TFrameData> f = m_source(i);
    width = f->width();
    height = f->height();
}

// ---- settings ----

void TSwitchedLink::bindSettings() {
    // Subscribing comes before reading the value, so a change that arrives between the two still
    // reaches `onChange`.
    if (!ko::subscribeBool(m_variable, handler())) return;  // no such boolean setting
    m_bound = true;
    m_link->setEnabled(ko::getBoolValue(m_variable));
}

void TSwitchedLink::unbindSettings() {
    // The flag allows a second call, or one after a failed bind: `stopWatching` may have run
    // before the chain's destructor calls it again.
    if (!m_bound) return;
    m_bound = false;
    var::unbind(m_variable, handler());
}

// Without a bound setting nothing could switch the link on again, so it counts as enabled.
void TSwitchedLink::follow() { m_link->setEnabled(m_bound ? ko::getBoolValue(m_variable) : true); }

void TSwitchedLink::onChange(uint8_t code, void*) {
    if (code != ko::VAR_CHANGED) return;
    // Errors end here in the log instead of reaching whoever changed the setting; the link keeps
    // its last state.
    try {
        m_link->setEnabled(ko::getBoolValue(m_variable));
    } catch (const std::exception& e) {
        channel().error("%s -> %s", m_variable.c_str(), e.what());
    }
}

// ---- matrix calibrations ----

void TBaseTransform::frame(int32_t i, ko::TFloatMatrix& out) {
    // The inner stage is asked in every case, so `out` holds its values unchanged when this stage
    // does not apply.
    inner->frame(i, out);
    if (isEnabled() && valid() && useFrame(i)) applyCalibration(out);
}

void TBaseTransform::pixel(int32_t i, int32_t x, int32_t y, float& out) {
    inner->pixel(i, x, y, out);
    if (isEnabled() && valid() && usePixel(i, x, y)) scalePixel(x, y, out);
}

void TBaseTransform::scalePixel(int32_t x, int32_t y, float& value) const {
    // There is no factor outside the matrix, so such a pixel keeps its value.
    if (x < 0 || y < 0 || x >= calibrationMatrix.width() || y >= calibrationMatrix.height()) return;
    value *= *calibrationMatrix.at(x, y);
}

void TBaseTransform::setFrame(const ko::TFrameData& frame) {
    // A frame whose pixels cannot be read as values (3 bytes a pixel, none
    // at all) is refused before anything changes: kept, it would be saved
    // with the archive and refuse every opening of it.
    if (frame.pixelCount() == 0) throw Exception("TBaseTransform::setFrame -> the calibration frame has no pixels");
    ko::TFloatMatrix check;
    try {
        check.createFrom(frame);
    } catch (const Exception& e) {
        throw Exception(types::format(
            "TBaseTransform::setFrame -> the calibration frame of %d bytes a pixel cannot be read: %s",
            frame.bytesPerPixel(), e.Message.c_str()));
    }
    calibrationFrame.assign(frame);
    computeMatrix();
}

void TBaseTransform::computeMatrix() {
    // Dropped first, so the early returns below leave the stage invalid instead of valid with old
    // factors.
    isValid = false;
    ko::TFloatMatrix values;
    values.createFrom(calibrationFrame);
    calibrationMatrix.resize(values.width(), values.height());
    if (values.count() == 0) return;
    ko::THistogram h;
    h.compute(values, ko::THistogram::suggestBinCount(values.count()));
    float lo = 0, hi = 0;
    h.getLimits(lo, hi);
    // The averaged range starts at 512 or higher, which keeps darker values from pulling the level
    // down. Limits of 300 and 3000 give 512 to 3000; limits of 600 and 3000 are used as they are.
    const float lower = lo >= 512.0f ? lo : 512.0f;
    const float mean = THistogramAnalyzer::meanBetween(h, lower, hi);
    // The negated form also catches a NaN mean, which a test for `mean <= 0` would let through.
    if (!(mean > 0.0f)) {
        // nothing bright enough to level to: no factors at all
        channel().error("computeMatrix -> no values from %g to %g in the calibration frame", double(lower), double(hi));
        calibrationMatrix.resize(0, 0);
        return;
    }
    // Values below a quarter of the mean are treated as that quarter, which limits the factor to 4
    // and rules out a division by 0. With a mean of 2000 the threshold is 500: a value of 1000
    // gets factor 2, 4000 gets 0.5, and 100 gets 4.
    const float threshold = mean * 0.25f;
    const float* v = values.elements();
    float* m = calibrationMatrix.elements();
    for (int64_t k = 0, n = values.count(); k < n; ++k) m[k] = mean / (v[k] >= threshold ? v[k] : threshold);
    isValid = true;
}

// ---- light calibration ----

void TLightTransform::setCalibration(const ko::TFrameData& frame, int32_t mask) {
    // Raises on an unreadable frame, so the mask changes only after the frame was taken. A frame
    // that is merely too dark does not raise; it is kept without valid factors.
    setFrame(frame);
    m_mask = mask;
}

bool TLightTransform::useFrame(int32_t i) {
    const int32_t s = m_lightState(i) & 0xFFFF;
    // The state must share a bit with the mask and have none outside it. With mask 6, states 2, 4
    // and 6 match; 3 does not, because bit 0 lies outside, and 0 does not either.
    return (s & ~m_mask) == 0 && (s & m_mask) != 0;
}

void TLightTransform::save(ko::TStorage& storage, ko::TXmlNode& node) {
    node.setName("LIGHT");
    // The mask forms the member name, so two calibrations with the same mask would write to the
    // same member.
    const std::string file = "calibration" + ko::intToStr(m_mask);
    node.attributes().add(new ko::TXmlAttr("file", file));
    node.attributes().add(new ko::TXmlAttr("mask", ko::intToStr(m_mask)));
    // The frame is stored, not the factors; `load` computes them again through `setFrame`.
    writeObject(storage, memberName(file), calibrationFrame);
}

void TLightTransform::load(ko::TStorage& storage, ko::TXmlNode& node) {
    if (node.getName() != "LIGHT")
        throw Exception(types::format("TLightTransform::load -> element %s", node.getName().c_str()));
    const std::string file = node.attributes()["file"]->asString();
    const int32_t mask = node.attributes()["mask"]->asInt();
    // Reading into a local leaves the present calibration untouched when the member is missing or
    // cannot be read. `TListTransforms::load` relies on this for a repeated mask.
    ko::TFrameData frame;
    if (!readObject(storage, memberName(file), frame))
        throw Exception(types::format("TLightTransform::load -> no member %s", memberName(file).c_str()));
    setFrame(frame);
    m_mask = mask;
}

TListTransforms::TListTransforms(TFrameTransform* inner, TLightState lightState)
    : TFrameTransform(inner), m_lightState(std::move(lightState)), m_switch(this, kObjectiveVar) {
    m_switch.bindSettings();
}

// The order in which a vector destroys its elements is not specified, so `clear` takes them off
// one by one.
TListTransforms::~TListTransforms() { clear(); }

void TListTransforms::frame(int32_t i, ko::TFloatMatrix& out) {
    // The last item reaches the others through its inner link and ends at the list's own inner
    // stage, so only one of the two branches asks for the frame.
    if (isEnabled() && valid())
        m_last->frame(i, out);
    else
        inner->frame(i, out);
}

void TListTransforms::pixel(int32_t i, int32_t x, int32_t y, float& out) {
    if (isEnabled() && valid())
        m_last->pixel(i, x, y, out);
    else
        inner->pixel(i, x, y, out);
}

bool TListTransforms::changesFrame(int32_t i) {
    // The same test as in `frame`: items that would not be consulted there cannot change the
    // frame.
    if (!isEnabled() || !valid()) return false;
    for (const auto& t : m_items)
        if (t->changesFrame(i)) return true;
    return false;
}

bool TListTransforms::valid() {
    // An empty list counts as invalid, which sends requests straight to the inner stage.
    if (!m_last) return false;
    // One calibration without factors switches off the whole list, not just its own stage.
    for (const auto& t : m_items)
        if (!t->valid()) return false;
    return true;
}

TLightTransform* TListTransforms::find(int32_t mask) const {
    for (const auto& t : m_items)
        if (t->mask() == mask) return t.get();
    return nullptr;
}

TLightTransform* TListTransforms::append() {
    // The new item wraps the current top. Items are held by pointer, so they stay in place when
    // the vector grows and the links between them remain good.
    m_items.push_back(std::make_unique<TLightTransform>(m_last ? m_last : inner, m_lightState));
    m_last = m_items.back().get();
    return m_last;
}

void TListTransforms::addLightTransform(const ko::TFrameData& frame, int32_t mask) {
    try {
        // A known mask gets its new frame in place and keeps its position in the chain.
        if (TLightTransform* t = find(mask)) {
            t->setCalibration(frame, mask);
            return;
        }
        auto t = std::make_unique<TLightTransform>(m_last ? m_last : inner, m_lightState);
        // Calibrated before it joins the list: if the frame is refused, only this loose item is
        // destroyed and `m_last` never points to it.
        t->setCalibration(frame, mask);
        m_items.push_back(std::move(t));
        m_last = m_items.back().get();
    } catch (const Exception& e) {
        // the measurement goes on with the calibrations it has
        channel().error("addLightTransform -> light calibration of mask %d refused: %s", mask, e.Message.c_str());
    }
}

void TListTransforms::clear() {
    // the last wraps the others: destroy from the top down
    while (!m_items.empty()) m_items.pop_back();
    m_last = nullptr;
}

void TListTransforms::save(ko::TStorage& storage, ko::TXmlNode& root) {
    ko::TXmlNode* fs = root["FSDATA"];
    if (fs->indexOf("CALIBRATION") < 0) fs->add(new ko::TXmlNode("CALIBRATION", ""));
    ko::TXmlNode* calibration = (*fs)["CALIBRATION"];
    // Emptied before filling, so saving into the same tree again does not pile up old entries.
    calibration->clear();
    for (const auto& t : m_items) {
        auto node = std::make_unique<ko::TXmlNode>("", "");
        t->save(storage, *node);
        // The node stays owned here until `save` has succeeded; only then is it released to its
        // parent.
        calibration->add(node.release());
    }
}

void TListTransforms::load(ko::TStorage& storage, ko::TXmlNode& root) {
    // Comes before the search for the element, so an archive without calibrations leaves the list
    // empty instead of keeping the previous ones.
    clear();
    ko::TXmlNode* fs = root["FSDATA"];
    if (fs->indexOf("CALIBRATION") < 0) return;
    ko::TXmlNode* calibration = (*fs)["CALIBRATION"];
    for (int k = 0; k < calibration->count(); ++k) {
        ko::TXmlNode* node = (*calibration)[k];
        if (node->getName() != "LIGHT") continue;
        // an archive listing a mask twice: the later element replaces the earlier one
        const int32_t mask = node->attributes().exists("mask") ? node->attributes()["mask"]->asInt() : 0;
        // A calibration that cannot be read (its member missing or of
        // another class, a frame that gives no values) is left out and the
        // others kept: saved, it would be an empty frame that refuses every
        // later opening.
        const auto refused = [&](const std::string& why) {
            channel().error("load -> light calibration of mask %d left out: %s", mask, why.c_str());
        };
        // An element of a known mask but without `file` passes by this branch, so that the
        // attribute lookup below raises for it.
        if (TLightTransform* known = find(mask); known && node->attributes().exists("file")) {
            try {
                known->load(storage, *node);  // kept as it was when this one cannot be read
            } catch (const Exception& e) {
                refused(e.Message);
            }
            continue;
        }
        // raises on a missing attribute: the archive is refused, as always
        (void)node->attributes()["file"];
        (void)node->attributes()["mask"];
        // Built over the current top but added only after loading. A refused item never becomes
        // `m_last`, so the next one is built over the same top.
        auto t = std::make_unique<TLightTransform>(m_last ? m_last : inner, m_lightState);
        try {
            t->load(storage, *node);
        } catch (const Exception& e) {
            refused(e.Message);
            continue;
        }
        m_items.push_back(std::move(t));
        m_last = m_items.back().get();
    }
}

// ---- chlorophyll ----

TChlorophylTransform::TChlorophylTransform(TFrameTransform* inner)
    : TBaseTransform(inner), m_switch(this, kChlorophylVar) {
    m_switch.bindSettings();
}

void TChlorophylTransform::setMatrix(const ko::TPersist& matrix) {
    calibrationMatrix.assign(matrix);
    // An empty matrix is accepted and makes the stage invalid.
    isValid = calibrationMatrix.count() > 0;
}

void TChlorophylTransform::clear() {
    calibrationMatrix.resize(0, 0);
    isValid = false;
}

void TChlorophylTransform::save(ko::TStorage& storage, ko::TXmlNode& node) {
    node.clear();
    node.setName("CHLOROPHYL");
    node.attributes().add(new ko::TXmlAttr("file", "calibrationChlorophyl"));
    // Written even when empty; such a matrix reads back with no elements, which `load` turns into
    // an invalid stage.
    writeObject(storage, memberName("calibrationChlorophyl"), calibrationMatrix);
}

void TChlorophylTransform::load(ko::TStorage& storage, ko::TXmlNode& node) {
    // Another element, an empty file name or a missing member ends the load without raising and
    // leaves the stage invalid.
    isValid = false;
    if (node.getName() != "CHLOROPHYL") return;
    const std::string file = node.attributes()["file"]->asString();
    if (file.empty()) return;
    ko::TFloatMatrix m;
    if (!readObject(storage, memberName(file), m)) return;
    calibrationMatrix = m;
    isValid = calibrationMatrix.count() > 0;
}

// ---- bad pixels ----

TPixlesTransform::TPixlesTransform(TFrameTransform* inner) : TFrameTransform(inner), m_switch(this, kPixelsVar) {
    m_switch.bindSettings();
}

void TPixlesTransform::buildMask(const ko::TFrameData& frame) {
    // A bit depth outside 1 to 16 is taken as 16. The threshold is a third of the value range,
    // rounded down: 4096 / 3 gives 1365 for 12 bits, 65536 / 3 gives 21845 for 16. Pixels at or
    // above it are marked.
    const int32_t bits = frame.bits() >= 1 && frame.bits() <= 16 ? frame.bits() : 16;
    const float threshold = float((int64_t(1) << bits) / 3);
    badMask.resize(frame.width(), frame.height());
    uint8_t* m = badMask.elements();
    for (int64_t k = 0, n = frame.pixelCount(); k < n; ++k) m[k] = frame.pixelValue(k) >= threshold ? 1 : 0;
    isValid = true;
    indexMask();
}

void TPixlesTransform::clear() {
    badMask.resize(0, 0);
    isValid = false;
    m_marked.clear();
}

// Lists the positions of the marked pixels so that `frame` visits only those. It has to run after
// each change of the mask, or `frame` would repair the wrong places.
void TPixlesTransform::indexMask() {
    m_marked.clear();
    const uint8_t* m = badMask.elements();
    for (int64_t k = 0, n = badMask.count(); k < n; ++k)
        if (m[k]) m_marked.push_back(int32_t(k));
}

bool TPixlesTransform::fits(int32_t i) {
    // With a side of 1 the mirrored coordinate in `sourcePixel`, size - 2, would be negative.
    if (!isEnabled() || !isValid || badMask.width() < 2 || badMask.height() < 2) return false;
    int32_t w = 0, h = 0;
    frameSize(i, w, h);
    return w == badMask.width() && h == badMask.height();
}

float TPixlesTransform::sourcePixel(int32_t i, int32_t x, int32_t y) {
    // Mirrors at the border: with a width of 640, x = -1 reads column 1 and x = 640 reads column
    // 638. A marked border pixel therefore counts its inward neighbour twice.
    if (x < 0) x = 1;
    if (x >= badMask.width()) x = badMask.width() - 2;
    if (y < 0) y = 1;
    if (y >= badMask.height()) y = badMask.height() - 2;
    float v = 0;
    inner->pixel(i, x, y, v);
    return v;
}

float TPixlesTransform::correctedPixel(int32_t i, int32_t x, int32_t y) {
    if (*badMask.at(x, y) == 0) return sourcePixel(i, x, y);
    // The neighbours come from the inner stage, not from corrected output, so the result does not
    // depend on the order in which pixels are repaired. Neighbours of 100, 102, 98 and 104 give
    // 101.
    return (sourcePixel(i, x - 1, y) + sourcePixel(i, x + 1, y) + sourcePixel(i, x, y - 1) + sourcePixel(i, x, y + 1)) *
           0.25f;
}

void TPixlesTransform::frame(int32_t i, ko::TFloatMatrix& out) {
    inner->frame(i, out);
    // `out` is checked too, because the marked positions index straight into its elements.
    if (!fits(i) || out.width() != badMask.width() || out.height() != badMask.height()) return;
    const int32_t w = badMask.width();
    float* o = out.elements();
    // Positions count row by row: with a width of 640, k = 1285 is x = 5, y = 2.
    for (int32_t k : m_marked) o[k] = correctedPixel(i, k % w, k / w);
}

void TPixlesTransform::pixel(int32_t i, int32_t x, int32_t y, float& out) {
    inner->pixel(i, x, y, out);
    // The bounds come first: they cost little, while `fits` asks for the size of the frame.
    if (x < 0 || y < 0 || x >= badMask.width() || y >= badMask.height() || !fits(i)) return;
    out = correctedPixel(i, x, y);
}

void TPixlesTransform::save(ko::TStorage& storage, ko::TXmlNode& node) {
    node.clear();
    node.setName("BADPIXELS");
    node.attributes().add(new ko::TXmlAttr("file", "badpixels"));
    writeObject(storage, memberName("badpixels"), badMask);
}

void TPixlesTransform::load(ko::TStorage& storage, ko::TXmlNode& node) {
    isValid = false;
    if (node.getName() != "BADPIXELS") return;
    const std::string file = node.attributes()["file"]->asString();
    if (file.empty()) return;
    ko::TByteMatrix m;
    if (!readObject(storage, memberName(file), m)) return;
    badMask = m;
    isValid = badMask.width() != 0;
    // The archive holds the mask alone, so the list of marked positions is built again.
    indexMask();
}

// ---- the chain of a frames section ----

struct TCorrectionChain::TLock {
    // Not recursive: a method that holds it must not call another method of the chain that locks
    // it.
    std::shared_mutex m;
};

TCorrectionChain::TCorrectionChain(TRawFrame raw, TEventValue event) : m_lock(std::make_unique<TLock>()) {
    // Built from the bottom up, each stage taking a pointer to the one before it. This order makes
    // the repair average unscaled neighbours, and the light factors then apply to the repaired
    // value.
    m_source = std::make_unique<TFloatTransform>(std::move(raw));
    m_pixels = std::make_unique<TPixlesTransform>(m_source.get());
    m_lights = std::make_unique<TListTransforms>(m_pixels.get(), std::move(event));
    m_chlorophyl = std::make_unique<TChlorophylTransform>(m_lights.get());
}

// Unbinds the settings while the stages still exist, so that no change is reported to a stage
// being destroyed.
TCorrectionChain::~TCorrectionChain() { stopWatching(); }

void TCorrectionChain::frame(int32_t i, ko::TFloatMatrix& out) {
    std::shared_lock hold(m_lock->m);
    m_chlorophyl->frame(i, out);
}

float TCorrectionChain::pixel(int32_t i, int32_t x, int32_t y) {
    std::shared_lock hold(m_lock->m);
    float v = 0;
    m_chlorophyl->pixel(i, x, y, v);
    return v;
}

bool TCorrectionChain::passesRaw(int32_t i) {
    // One lock spans all three questions, so the answers belong to the same set of calibrations.
    std::shared_lock hold(m_lock->m);
    return !m_chlorophyl->changesFrame(i) && !m_lights->changesFrame(i) && !m_pixels->changesFrame(i);
}

void TCorrectionChain::clear() {
    std::unique_lock hold(m_lock->m);
    m_pixels->clear();
    m_lights->clear();
    m_chlorophyl->clear();
    // `setChlorophylMatrix` enables the stage whatever the setting says; this hands the decision
    // back to the setting once that matrix is gone.
    m_chlorophyl->followSetting();
}

void TCorrectionChain::load(ko::TStorage* storage, ko::TXmlNode* root, ko::TXmlNode* badPixels,
                            ko::TXmlNode* chlorophyl) {
    // Held over all three loads, so no frame is computed from a mixture of old and new
    // calibrations.
    std::unique_lock hold(m_lock->m);
    m_pixels->load(*storage, *badPixels);
    m_lights->load(*storage, *root);
    m_chlorophyl->load(*storage, *chlorophyl);
    m_chlorophyl->followSetting();
}

void TCorrectionChain::save(ko::TStorage* storage, ko::TXmlNode* root, ko::TXmlNode* badPixels,
                            ko::TXmlNode* chlorophyl) {
    // Saving only reads the calibrations, so frame requests may go on meanwhile.
    std::shared_lock hold(m_lock->m);
    m_pixels->save(*storage, *badPixels);
    m_lights->save(*storage, *root);
    m_chlorophyl->save(*storage, *chlorophyl);
}

void TCorrectionChain::watchSettings() {
    m_pixels->bindSettings();
    m_lights->bindSettings();
    m_chlorophyl->bindSettings();
}

void TCorrectionChain::stopWatching() {
    m_pixels->unbindSettings();
    m_lights->unbindSettings();
    m_chlorophyl->unbindSettings();
}

void TCorrectionChain::addLightTransform(const ko::TFrameData& frame, int32_t mask) {
    // Waits for running frame requests to end, since a new calibration resizes the matrix they
    // read from.
    std::unique_lock hold(m_lock->m);
    m_lights->addLightTransform(frame, mask);
}

void TCorrectionChain::buildBadPixelMask(const ko::TFrameData& frame) {
    std::unique_lock hold(m_lock->m);
    m_pixels->buildMask(frame);
}

void TCorrectionChain::setChlorophylMatrix(const ko::TFloatMatrix& matrix) {
    std::unique_lock hold(m_lock->m);
    m_chlorophyl->setMatrix(matrix);
    // Overrides a setting that is off, until the setting changes or the chain is cleared or
    // loaded.
    m_chlorophyl->setEnabled(true);
}

void installFrameChain() {
    // Registers a maker, so code that knows only `TFrameChain` receives this chain; it has to run
    // before such code asks for one.
    setFrameChainMaker([](TFrameChain::TRawFrame raw, TFrameChain::TEventValue event) -> std::unique_ptr<TFrameChain> {
        return std::make_unique<TCorrectionChain>(std::move(raw), std::move(event));
    });
}

}  // namespace verdilux
