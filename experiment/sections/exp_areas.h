#pragma once
// The areas of interest of an experiment, each a named run-length area, and
// the label map derived from them: an integer image of the frame size whose
// cell is 0 outside every area and i + 1 inside area i. Everything that
// works per area (averaged kinetics, Numerix statistics, the analysis tab,
// the exports) reads this section; the index in the list is the area's
// number everywhere.
#include <cstdint>
#include <string>
#include <vector>

#include "base/matrix.h"
#include "experiment/exp_base.h"
#include "imaging/area.h"

namespace ko {
class TSubPicList;
}

namespace verdilux {

class TExpFrames;
class TExpIrFrames;

class TExpAreas : public TExpBase {
public:
    TExpAreas(TAttrChanged* changed, TExpFrames* frames, TExpIrFrames* irFrames);
    ~TExpAreas() override;

    // Releases the areas and the label map; the modified flag stays.
    void clear() override;

    // Stores the result picture at the list's index: its display range is
    // the 1 % range of a 512-bin histogram over the areas' pixels (every
    // pixel when the label map does not fit the picture), and each area
    // gets its statistics over the picture.
    void storePicture(ko::TSubPicList& list, int32_t index, const ko::TFloatMatrix& picture) const;
    // Reads "/result/area<i>.mtx" for every AREA child (an older mask area is
    // turned into an area); an unreadable member is logged and left out,
    // the others are kept. Builds the label map.
    void loadFrom(ko::TStorage* storage, ko::TXmlNode* root) override;
    void saveTo(ko::TStorage* storage, ko::TXmlNode* root) override;
    // Builds the label map (null without areas or frames).
    void compute() override;

    int32_t count() const { return int32_t(m_areas.size()); }
    // i in [0, count)
    ko::TArea* getArea(int32_t i) const { return m_areas[size_t(i)].get(); }
    std::string getName(int32_t i) const { return m_areas[size_t(i)]->getName(); }
    int32_t getPixelCount(int32_t i) const { return m_areas[size_t(i)]->pixelCount(); }
    // Appends the area and marks the document modified; the label map is
    // rebuilt by the next compute.
    void add(ko::iptr<ko::TArea> area);
    // Borrowed; null until built.
    ko::TIntMatrix* getLabelMap() const { return m_labelMap.get(); }
    // false without a label map (out unchanged).
    bool copyLabelMap(ko::TIntMatrix& out) const;

private:
    void buildLabelMap();

    TExpFrames* m_frames;
    TExpIrFrames* m_irFrames;
    std::vector<ko::iptr<ko::TArea>> m_areas;
    ko::iptr<ko::TIntMatrix> m_labelMap;
};

}  // namespace verdilux
