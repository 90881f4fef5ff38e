/*
 * Keeps the list of frame entries apart from the frames themselves: entries carry a time, a member
 * name and a slot number, and the frames sit in a budgeted store. Neighbouring entries that name
 * the same member share one slot. A load either refills the store from a storage or, at the end of
 * a measurement, pairs the tree's entries with frames already appended; both ways end by
 * rebuilding the times and event values by entry index. Corrected reads go through the chain,
 * which calls back for raw frames and event values. Events must be in place before a load, because
 * their values are copied then.
 */
#include "experiment/sections/exp_frames.h"

#include <optional>

#include "base/logger.h"
#include "base/matrix.h"
#include "base/storage/storage.h"
#include "base/storage/tar_storage.h"
#include "base/xml/xml_tree.h"
#include "config/dynvar.h"
#include "config/typed_vars.h"
#include "experiment/sections/exp_chlorophyl.h"
#include "experiment/sections/exp_events.h"

namespace verdilux {

namespace {
ko::Logger& framesChannel() {
    static ko::Logger log("TExpData");
    return log;
}

bool attrBool(const ko::TXmlNode* node, const char* name) {
    return node->attributes().exists(name) && node->attributes()[name]->asBool();
}

struct TChainNodes {
    ko::TXmlNode* badPixels;
    ko::TXmlNode* chlorophyl;
};

// The correction chain's elements of FSDATA, made when missing one after
// the other in their stored order: BADPIXELS, CALIBRATION, CHLOROPHYL.
TChainNodes chainNodes(ko::TXmlNode* root) {
    TChainNodes nodes;
    nodes.badPixels = ensureBadPixelsNode(root);
    // Called for its place in the stored order only; its node is not among those handed to the
    // chain.
    ensureCalibrationNode(root);
    nodes.chlorophyl = ensureChlorophylNode(root);
    return nodes;
}
}  // namespace

TExpFrames::TExpFrames(TAttrChanged* changed, TExpEvents* events)
    : TExpBase(changed), m_events(events), m_store(std::make_unique<TFrameStore>()) {
    m_store->setBudget(budgetSetting());
    // Both callbacks capture this object, so the chain must not be used after it is gone. They
    // take entry indexes, not store slots; rawFrame does the translation.
    m_chain = makeFrameChain([this](int32_t i) { return rawFrame(i).shared(); },
                             [this](int32_t i) { return eventValue(i); });
}

TExpFrames::~TExpFrames() {
    m_store->clear();
    m_chain.reset();
}

int64_t TExpFrames::budgetSetting() {
    static const char* const kBudget = "cfg.experiment.frame-budget";
    try {
        // The setting counts MiB and the shift makes bytes of it: 256 becomes 268435456. Widening
        // before the shift keeps 2048 and more from overflowing 32 bits. A value that raises an
        // exception on reading is logged and gives the default.
        if (ko::hasVar(var::root(), kBudget)) return int64_t(ko::getIntValue(kBudget)) << 20;
    } catch (const Exception& e) {
        framesChannel().warn("%s -> %s: the default budget is used", kBudget, e.Message.c_str());
    }
    return TFrameStore::kDefaultBudget;
}

void TExpFrames::clear() {
    m_store->clear();
    // The setting is read again here, so a changed budget takes effect with the next clear, which
    // a load from a storage also performs.
    m_store->setBudget(budgetSetting());
    m_infos.clear();
    m_times.clear();
    saturation = false;
    m_chain->clear();
}

void TExpFrames::readFrameList(ko::TXmlNode* root) {
    m_infos.clear();
    ko::TXmlNode* frames = (*cameraNode(root))["FRAMES"];
    const int n = frames->count();
    // Built aside and moved in at the end: an entry that raises midway leaves the section with an
    // empty list, not a half-filled one.
    std::vector<TFrameInfo> infos;
    infos.reserve(size_t(n));
    int32_t store = -1;
    std::string previous;
    for (int i = 0; i < n; ++i) {
        ko::TXmlNode* f = (*frames)[i];
        TFrameInfo info;
        info.time = ko::TIME::fromText(f->attributes()["time"]->asString());
        info.file = memberOf(f->attributes()["file"]->asString());
        // Only neighbours are compared. Members A, A, B get slots 0, 0, 1, while A, B, A get 0, 1,
        // 2. The load loop in loadFrom skips repeats by the same rule, and the two must stay alike
        // or entries would point at the wrong frames.
        if (info.file != previous) ++store;
        previous = info.file;
        info.storeIndex = store;
        infos.push_back(std::move(info));
    }
    m_infos = std::move(infos);
}

void TExpFrames::copySize() {
    // With an empty store the former sizes stay. Otherwise slot 0 gives the sizes for the whole
    // section.
    if (m_store->count() == 0) return;
    const std::shared_ptr<const ko::TFrameData> first = m_store->get(0);
    const ko::TFrameData& f = *first;
    width = f.width();
    height = f.height();
    significantBits = f.bits();
    bytesPerPixel = f.bytesPerPixel();
}

void TExpFrames::loadFrom(ko::TStorage* storage, ko::TXmlNode* root) {
    // Filled only when there is a storage; the end(0) at the bottom relies on the same condition.
    std::optional<TWorkScope> progress;
    if (!storage) {
        readFrameList(root);
        // Entries whose frame never reached the store (a measurement that
        // left them behind) are refused: every reader needs its frame.
        size_t keep = m_infos.size();
        while (keep > 0 && m_infos[keep - 1].storeIndex >= m_store->count()) --keep;
        // Slot numbers never fall along the list, so cutting from its end is enough: slots 0, 0,
        // 1, 2 over two stored frames keep three entries.
        if (keep < m_infos.size()) {
            framesChannel().warn("TExpFrames::loadFrom -> %d frame entries without a stored frame refused",
                           int(m_infos.size() - keep));
            m_infos.resize(keep);
            // and gone from "/data.xml" too, or a save would name members
            // it never writes
            ko::TXmlNode* frames = (*cameraNode(root))["FRAMES"];
            while (frames->count() > int(keep)) frames->remove(frames->count() - 1);
        }
    } else {
        // Empties the store first, so that the frames appended below get slots from 0 up, as
        // readFrameList numbers them.
        clear();
        progress.emplace(work(), acPROGRESS, "Load Frames");
        stepWork(0);
        readFrameList(root);
        ko::TXmlNode* camera = cameraNode(root);
        saturation = attrBool(camera, "saturation");
        const int32_t n = count();
        if (n > 0) {
            // An archive's members are read when asked for; each is checked
            // now as reading it would check it. Other storages are read
            // whole (the store keeps what fits the budget).
            auto* tar = dynamic_cast<ko::TTarStorage*>(storage);
            // Null when the storage is no tar archive or has no file to share; the loop then loads
            // each frame whole.
            const std::shared_ptr<ko::TSharedFile> file = tar ? tar->shareFile() : nullptr;
            ko::iptr<ko::TStream> stream;
            std::string openName;
            for (int32_t i = 0; i < n; ++i) {
                stepWork(int32_t(int64_t(i) * 100 / n));
                const TFrameInfo& info = m_infos[size_t(i)];
                // A repeated member adds no slot, which keeps the store in step with storeIndex.
                if (info.file == openName) continue;
                stream = storage->open(info.file, "r");
                openName = info.file;
                if (file) {
                    ko::TFrameData::checkStored(*stream);
                    const ko::TTarStorage::TFile& member = tar->index().at(ko::memberName(info.file));
                    // Records only where the member lies and how long it is, while the branch
                    // below hands over a loaded frame. Either way exactly one slot is added.
                    m_store->appendStored(file, member.offset, int32_t(member.size));
                } else {
                    auto frame = std::make_unique<ko::TFrameData>();
                    frame->load(*stream);
                    m_store->append(std::move(frame));
                }
            }
            stream = nullptr;
            // Has to come before the ratios: without a stored yratio, a frame of 512 by 256 gets 2
            // and any other size gets 1.
            copySize();
            xratio = camera->attributes().exists("xratio") ? camera->attributes()["xratio"]->asInt() : 1;
            yratio = camera->attributes().exists("yratio") ? camera->attributes()["yratio"]->asInt()
                                                           : (width == 512 && height == 256 ? 2 : 1);
        }
        const TChainNodes nodes = chainNodes(root);
        m_chain->load(storage, root, nodes.badPixels, nodes.chlorophyl);
    }
    // From here on both ways of loading share the code. Times and event values run parallel to
    // m_infos, one per entry, even where entries share a frame.
    m_times.resize(count());
    for (int32_t i = 0; i < count(); ++i) m_times[i] = m_infos[size_t(i)].time;
    m_eventValues.clear();
    m_eventValues.reserve(m_infos.size());
    for (const TFrameInfo& info : m_infos) {
        // The lookup is done once per entry, so later changes to the events show here only after
        // another load. Without an events section or a nearest event the value is 0.
        const int32_t e = m_events ? m_events->findNearest(info.time) : -1;
        m_eventValues.push_back(e < 0 ? 0 : m_events->getValue(e));
    }
    if (!storage)
        copySize();
    else
        progress->end(0);
}

void TExpFrames::saveTo(ko::TStorage* storage, ko::TXmlNode* root) {
    TWorkScope progress(work(), acPROGRESS, "Save Frames");
    ko::TXmlNode* camera = cameraNode(root);
    setAttr(camera, "saturation", saturation ? "true" : "false");
    // A ratio already in the tree is left as it is; the field is written only where the attribute
    // is missing.
    if (!camera->attributes().exists("xratio")) camera->attributes().add(new ko::TXmlAttr("xratio", xratio));
    if (!camera->attributes().exists("yratio")) camera->attributes().add(new ko::TXmlAttr("yratio", yratio));
    const int32_t n = count();
    std::string openName;
    for (int32_t i = 0; i < n; ++i) {
        const TFrameInfo& info = m_infos[size_t(i)];
        // A run of entries with the same member writes it once, from the first entry of the run.
        // The names come from m_infos and the FRAME entries are not rewritten, so the tree must
        // still hold the list that was loaded.
        if (info.file != openName) {
            openName = info.file;
            ko::iptr<ko::TStream> stream = storage->open(info.file, "w");
            const TFrameRef frame = rawFrame(i);
            frame->save(*stream);
            stream->close();
        }
        stepWork(int32_t(int64_t(i) * 100 / n));
    }
    const TChainNodes nodes = chainNodes(root);
    m_chain->save(storage, root, nodes.badPixels, nodes.chlorophyl);
    progress.end(0);
}

void TExpFrames::followSave(const std::string& path) {
    const int32_t slots = m_store->count();
    if (slots == 0) return;
    try {
        ko::TTarStorage tar;
        tar.openRead(path);
        const std::shared_ptr<ko::TSharedFile> file = tar.shareFile();
        if (!file) ko::raiseError("the archive is not there");
        // All places are collected before the store is touched, so a missing or oversized member
        // raises while the store still reads from its old source. Entries sharing a slot simply
        // set the same place again.
        std::vector<TFrameStore::TPlace> places(static_cast<size_t>(slots));
        for (const TFrameInfo& info : m_infos) {
            if (info.storeIndex < 0 || info.storeIndex >= slots) continue;
            const auto it = tar.index().find(ko::memberName(info.file));
            if (it == tar.index().end() || it->second.size > INT32_MAX)
                ko::raiseError("no frame member %s", info.file.c_str());
            places[size_t(info.storeIndex)] = {it->second.offset, int32_t(it->second.size)};
        }
        // The shared file is held separately from the archive object, so it can still be handed to
        // the store after this close.
        tar.close();
        m_store->moveTo(file, places);
    } catch (const Exception& e) {
        framesChannel().warn("TExpFrames::followSave -> %s: %s; the frames are read where they were", path.c_str(),
                       e.Message.c_str());
    }
}

// Checks two ranges, the entry and then its slot, since an entry in the list does not by itself
// prove that its frame was stored.
TFrameRef TExpFrames::rawFrame(int32_t i) const {
    if (i < 0 || i >= count()) throw Exception("Error");
    const int32_t s = m_infos[size_t(i)].storeIndex;
    if (s < 0 || s >= m_store->count()) throw Exception("Error");
    return TFrameRef(m_store->get(s));
}

// Gives 0 for an index outside the list instead of raising as rawFrame does.
int32_t TExpFrames::eventValue(int32_t i) const {
    if (i < 0 || i >= int32_t(m_eventValues.size())) return 0;
    return m_eventValues[size_t(i)];
}

void TExpFrames::getFrame(int32_t i, ko::TPersist& target) const {
    auto* frame = dynamic_cast<ko::TFrameData*>(&target);
    if (!frame) {
        target.assign(*rawFrame(i));
        return;
    }
    // a frame is read into the caller's own (see TFrameStore::copyFrame)
    if (i < 0 || i >= count()) throw Exception("Error");
    // This path bypasses rawFrame and therefore repeats its slot check.
    const int32_t s = m_infos[size_t(i)].storeIndex;
    if (s < 0 || s >= m_store->count()) throw Exception("Error");
    m_store->copyFrame(s, *frame);
}

void TExpFrames::getCorrectedFrame(int32_t i, ko::TFloatMatrix& out) { m_chain->frame(i, out); }

float TExpFrames::getCorrectedPixel(int32_t i, int32_t x, int32_t y) { return m_chain->pixel(i, x, y); }

// Searches m_times, which loadFrom fills; frames appended since then are not found.
int32_t TExpFrames::findNearestFrame(ko::TIME t) const {
    if (m_infos.empty()) throw Exception("stop");
    return findNearestTime(m_times.items(), t);
}

// Adds to the store only. The entry list, times and sizes stay as they were until loadFrom without
// a storage pairs them, so frames must be appended in the order in which the tree names their
// members.
void TExpFrames::appendFrame(ko::TFrameData* frame) { m_store->append(std::unique_ptr<ko::TFrameData>(frame)); }

void TExpFrames::appendFrameCopy(const ko::TFrameData& frame) { m_store->appendCopy(frame); }

}  // namespace verdilux
