/*
 * Keeps the list of areas and a label map derived from it and from the frame size. Loading
 * rebuilds the map once at the end, but add leaves the old map in place, so compute must follow
 * before the map or storePicture is used. Storage and XML are tied by numbering: saving writes one
 * member and one AREA child per area, and loading uses only the number of children to find the
 * members again.
 */
#include "experiment/sections/exp_areas.h"

#include <memory>

#include "base/logger.h"
#include "base/storage/storage.h"
#include "base/text.h"
#include "base/xml/xml_tree.h"
#include "experiment/sections/exp_frames.h"
#include "experiment/sections/sub_pic_list.h"
#include "imaging/histogram.h"
#include "experiment/sections/exp_irframes.h"

namespace verdilux {

namespace {
ko::Logger& channel() {
    static ko::Logger log("TExpData");
    return log;
}

// TConstList keeps its members off this pattern, so a change here must be matched there.
std::string areaMember(int32_t i) { return types::format("/result/area%d.mtx", i); }

// FSDATA/ANALYSE/AREAS, made when missing.
ko::TXmlNode* areasNode(ko::TXmlNode* root) {
    ko::TXmlNode* analyse = (*fsdataNode(root))["ANALYSE"];
    if (analyse->indexOf("AREAS") < 0) analyse->add(new ko::TXmlNode("AREAS"));
    return (*analyse)["AREAS"];
}
}  // namespace

TExpAreas::TExpAreas(TAttrChanged* changed, TExpFrames* frames, TExpIrFrames* irFrames)
    : TExpBase(changed), m_frames(frames), m_irFrames(irFrames) {}

TExpAreas::~TExpAreas() { clear(); }

void TExpAreas::clear() {
    m_areas.clear();
    // Its cell values are numbers into the list, so the map must go together with the areas.
    m_labelMap = nullptr;
}

void TExpAreas::add(ko::iptr<ko::TArea> area) {
    if (!area) return;
    m_areas.push_back(std::move(area));
    setModified(true);
}

void TExpAreas::loadFrom(ko::TStorage* storage, ko::TXmlNode* root) {
    clear();
    ko::TXmlNode* areas = areasNode(root);
    // Without a storage no member can be read, and the list stays empty.
    const int n = storage ? areas->count() : 0;
    // A member left out closes the gap: if area1 of three fails, area2 moves to index 1 and the
    // next save writes it as area1.mtx.
    for (int i = 0; i < n; ++i) {
        // only the number of AREA children counts: the members are numbered
        const std::string name = areaMember(i);
        try {
            ko::iptr<ko::TStream> s = storage->open(name, "r");
            ko::iptr<ko::TBase> object(ko::TStream::createObject(*s));
            if (auto* area = dynamic_cast<ko::TArea*>(object.get())) {
                // an area without pixels is dropped
                if (area->pixelCount() > 0) add(area);
            } else if (auto* mask = dynamic_cast<ko::TMaskArea*>(object.get())) {
                ko::iptr<ko::TArea> converted(new ko::TArea);
                converted->assign(*mask);
                // the number the area would have had in its archive
                if (mask->getName().empty()) converted->setName("Area " + ko::intToStr(i + 1));
                add(converted);
            } else {
                channel().warn("TExpAreas::loadFrom -> %s holds a %s, skipped", name.c_str(),
                               object ? object->className() : "nothing");
            }
        } catch (const std::exception& e) {
            // One bad member must not cost the others: the next save would
            // write the archive without any area.
            channel().error("TExpAreas::loadFrom -> %s not read: %s", name.c_str(), e.what());
        }
    }
    buildLabelMap();
}

void TExpAreas::saveTo(ko::TStorage* storage, ko::TXmlNode* root) {
    ko::TXmlNode* areas = areasNode(root);
    // Old children must go, because their number tells loadFrom how many members to read.
    areas->clear();
    for (int32_t i = 0; i < count(); ++i) {
        const std::string name = areaMember(i);
        {
            ko::iptr<ko::TStream> s = storage->open(name, "w");
            ko::TStream::saveObject(*s, *m_areas[size_t(i)]);
            s->close();
        }
        auto* node = new ko::TXmlNode("AREA");
        node->attributes().add(new ko::TXmlAttr("file", name));
        areas->add(node);
    }
}

void TExpAreas::compute() { buildLabelMap(); }

void TExpAreas::buildLabelMap() {
    // Dropped first, so that each early return below leaves no map rather than an outdated one.
    m_labelMap = nullptr;
    if (m_areas.empty()) return;
    int32_t width = 0, height = 0;
    // The thermal frames give the size only when there are no others.
    if (m_frames && m_frames->count() > 0) {
        width = m_frames->width;
        height = m_frames->height;
    } else if (m_irFrames && m_irFrames->count() > 0) {
        int32_t bits = 0;
        m_irFrames->getFrameSize(width, height, bits);
    } else {
        return;
    }
    if (width <= 0 || height <= 0) return;
    ko::iptr<ko::TIntMatrix> map(new ko::TIntMatrix(width, height));
    map->fill(0);
    // Numbers start at 1 because 0 already means no area.
    for (size_t i = 0; i < m_areas.size(); ++i) m_areas[i]->forEachLine(ko::TFillLines(*map, int32_t(i + 1)));
    m_labelMap = map;
}

bool TExpAreas::copyLabelMap(ko::TIntMatrix& out) const {
    // This reference keeps the map alive through the copy even if the member is replaced
    // meanwhile.
    ko::iptr<ko::TIntMatrix> map = m_labelMap;
    if (!map) return false;
    out.assign(*map);
    return true;
}

void TExpAreas::storePicture(ko::TSubPicList& list, int32_t index, const ko::TFloatMatrix& picture) const {
    constexpr int32_t kHistogramBins = 512;
    constexpr float kRangePercent = 1.0f;
    auto copy = std::make_unique<ko::TFloatMatrix>(picture);
    ko::THistogram histogram;
    const ko::TIntMatrix* labels = getLabelMap();
    // Labels apply cell by cell, so they are used only when both sizes agree.
    if (labels && labels->width() == copy->width() && labels->height() == copy->height())
        histogram.compute(*copy, *labels, kHistogramBins);
    else
        histogram.compute(*copy, kHistogramBins);
    float low = 0, high = 0;
    histogram.getRange(kRangePercent, low, high, 0, histogram.count() - 1);
    // The list takes over the copy; the plain pointer is kept for the statistics, which are
    // computed after the picture is in place.
    ko::TFloatMatrix* stored = copy.release();
    list.setMatrix(index, stored, low, high);
    // The statistics go by the areas themselves, so they are filled even when the label map did
    // not fit.
    for (int32_t j = 0; j < count(); ++j) ko::setAreaStatistics(list, index, j, *stored, *getArea(j));
}

}  // namespace verdilux
