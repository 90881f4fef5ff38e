// The laser sorter's cell detection: four detectors that run as one chain
// on the sorter's frame job. The level detector turns a 16-bit frame into a
// mask of bright pixels, the solid detector labels the 4-connected pieces of
// the mask and drops the small ones, the area detector turns every piece
// into an area with its mean brightness, and the compare detector tracks
// cells from frame to frame: it matches the new pieces to the cells seen
// before, moves and smooths them, drops vanished cells, names new ones
// "Cell:<n>" and sorts every cell once into a group.
//
// Lists are published, never changed: the area detector and the compare
// detector each make a new list per frame and replace their reference under
// their lock, so a reader holding a list (painting, the sorting job) never
// sees it change. The one field that changes on a published cell is the
// sorter's "sent" flag, set under the compare detector's lock (`withCells`),
// which the next frame's list carries over under the same lock.
//
// Only frames of 2 bytes per pixel are taken; the level detector refuses
// any other pixel size. Labels are full 32-bit integers: a frame may hold
// any number of pieces.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "base/frame_data.h"
#include "base/matrix.h"
#include "base/object.h"
#include "imaging/area.h"

namespace ko {

// The rule that sorts a cell: its minimum pixel count and minimum mean.
class TSortRule : public virtual TBase {
public:
    TSortRule(int32_t minSize, int32_t minMean) : minSize(minSize), minMean(minMean) {}
    ~TSortRule() override = default;

    int32_t minSize;
    int32_t minMean;
};

// A detected cell: an area with its mean brightness, a flag and a group
// (0 not sorted yet, 1 first group, 2 second group). A copy or clone starts
// with the flag and group cleared.
class TAreaInfo : public TArea {
public:
    TAreaInfo() = default;
    TAreaInfo(const TIntMatrix& labels, int32_t label) : TArea(labels, label) {}
    TAreaInfo(const TAreaInfo& other) : TBase(), TArea(other), mean(other.mean) {}
    TAreaInfo& operator=(const TAreaInfo&) = delete;
    ~TAreaInfo() override = default;
    TBase* clone() const override { return new TAreaInfo(*this); }

    float mean = 0.0f;
    // On a tracked cell: already sent to a zone.
    bool flag = false;
    int32_t group = 0;
};

// An ordered list of cells, each element one counted reference.
class TAreaList : public virtual TBase {
public:
    TAreaList() = default;
    ~TAreaList() override = default;
    TAreaList(const TAreaList&) = delete;
    TAreaList& operator=(const TAreaList&) = delete;
    // A deep copy: every cell cloned.
    TBase* clone() const override;

    int32_t count() const { return int32_t(m_items.size()); }
    TAreaInfo* get(int32_t i) const { return m_items[size_t(i)].get(); }
    TAreaInfo* operator[](int32_t i) const { return get(i); }
    void add(TAreaInfo* cell) { m_items.emplace_back(cell); }
    void remove(int32_t i) { m_items.erase(m_items.begin() + i); }
    auto begin() const { return m_items.begin(); }
    auto end() const { return m_items.end(); }

private:
    std::vector<iptr<TAreaInfo>> m_items;
};

class TLevelDetect : public virtual TBase {
public:
    // The mask of the frame: 1 where a pixel lies above the level. Raises an
    // error for a frame that is not 2 bytes per pixel.
    void detect(const TFrameData& frame);
    // Level = full scale of the last frame x percent / 100 (0 before any frame).
    void setPercent(float value);

    // set on the main thread while the frame job reads them
    std::atomic<uint16_t> level{800};
    std::atomic<int32_t> fullScale{0};
    // The percent last set (the live page's track bar starts at 20).
    std::atomic<float> percent{20.0f};
    TByteMatrix mask;
};

class TSolidDetect : public virtual TBase {
public:
    // Labels the level detector's mask: 4-connected pieces of at least the
    // minimum size, numbered 1..count in the order of their first pixel.
    void detect(const TLevelDetect& level);
    // Takes effect at the next run.
    void setMinSize(int32_t pixels) { minSize = pixels; }

    std::atomic<int32_t> minSize{200};
    int32_t count = 0;
    // 0 background, 1..count the surviving pieces.
    TIntMatrix labels;

private:
    struct TSeed {
        int32_t x, y;
    };
    std::vector<TSeed> m_stack;
    TByteMatrix m_work;
    TIntMatrix m_raw;
    std::vector<int32_t> m_histogram;
};

class TAreaDetect : public virtual TBase {
public:
    TAreaDetect();
    // Builds one area "Cell" per piece with its mean over the frame and
    // publishes the new list.
    void detect(const TSolidDetect& solid, const TFrameData& frame);
    // The published list (one more reference to it).
    iptr<TAreaList> getAreas();

private:
    iptr<TAreaList> m_areas;
};

class TCompareDetect : public virtual TBase {
public:
    TCompareDetect();
    // Tracks the area detector's pieces into a new list of cells (Algorithms
    // of the tracking: first area within 20 pixels continues a cell, centre
    // and mean smoothed, vanished cells dropped, new ones named "Cell:<n>",
    // groups set once when a rule is given) and publishes it.
    void compare(TAreaDetect& areas, const TSortRule* rule);
    iptr<TAreaList> getAreas();
    // Calls f(list) with the published list under the detector's lock: the
    // sorter reads and sets the cells' flags there.
    template <class F>
    void withCells(F&& f) {
        types::locker hold(this);
        f(*m_cells);
    }

    // The number the next new cell takes (process-wide, from 1, never reset).
    static int32_t nextCellNumber();

private:
    iptr<TAreaList> m_cells;
};

// 0 while the cell's centre column is below 100; else 2 when it is smaller
// than the rule's size or darker than its mean, 1 otherwise.
int32_t classifyCell(const TSortRule& rule, const TAreaInfo& cell);

}  // namespace ko
