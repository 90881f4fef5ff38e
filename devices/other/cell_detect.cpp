/*
 * Finds bright pieces in 16-bit frames and follows them from frame to frame as numbered cells. A
 * frame passes through threshold mask, label image and area list, and compare then merges that
 * list with the cells it published last time. The mask, labels and count are handed on as plain
 * members without a lock, so the stages have to run one after another for the same frame. Just the
 * two finished lists are exchanged under a lock, which lets other threads read them while the next
 * frame is worked on.
 */
#include "devices/other/cell_detect.h"

#include <cmath>
#include <string>
#include <utility>

#include "base/logger.h"

namespace ko {

namespace {

std::atomic<int32_t> g_cellNumber{1};

}  // namespace

// ---- lists -------------------------------------------------------------------

TBase* TAreaList::clone() const {
    auto* copy = new TAreaList;
    for (const iptr<TAreaInfo>& cell : m_items) copy->add(checkedCast<TAreaInfo>(cell->clone()));
    return copy;
}

// ---- level -------------------------------------------------------------------

void TLevelDetect::detect(const TFrameData& frame) {
    if (frame.bytesPerPixel() != 2)
        raiseError("TLevelDetect::detect -> frames of %d bytes per pixel are not taken", frame.bytesPerPixel());
    // A bit depth outside 1..16 is treated as 16. 12 bits give a full scale of 4095.
    const int32_t bits = frame.bits() > 0 && frame.bits() <= 16 ? frame.bits() : 16;
    fullScale = (1 << bits) - 1;
    const int32_t w = frame.width(), h = frame.height();
    mask.resize(w, h);
    // Read once, so a setPercent from another thread cannot split one mask between two thresholds.
    // A pixel equal to the level is background: at 800, 800 gives 0 and 801 gives 1.
    const uint16_t lv = level;
    for (int32_t y = 0; y < h; ++y) {
        const auto* px = reinterpret_cast<const uint16_t*>(frame.getRow(y));
        uint8_t* m = mask.getRow(y);
        for (int32_t x = 0; x < w; ++x) m[x] = px[x] > lv ? 1 : 0;
    }
}

void TLevelDetect::setPercent(float value) {
    percent = value;
    // The fraction is cut off: 50 percent of 4095 is 2047.5 and gives 2047. The level is not
    // worked out again when a later frame has another bit depth; that takes a new call.
    level = uint16_t(int32_t(float(fullScale.load()) * value * 0.01f));
}

// ---- solid -------------------------------------------------------------------

void TSolidDetect::detect(const TLevelDetect& level) {
    // The fill erases pixels as it labels them, so it runs on a working matrix and not on the
    // detector's mask.
    m_work = level.mask;
    const int32_t w = m_work.width(), h = m_work.height();
    m_raw.resize(w, h);
    if (w > 0 && h > 0) m_raw.fill(0);
    // pixels per raw label, counted while filling (index 0 unused)
    m_histogram.assign(1, 0);
    int32_t raw = 0;
    m_stack.clear();
    for (int32_t row = 0; row < h; ++row) {
        for (int32_t col = 0; col < w; ++col) {
            const uint8_t v = *m_work.at(col, row);
            if (!v) continue;
            ++raw;
            int64_t pixels = 0;
            m_stack.push_back({col, row});
            while (!m_stack.empty()) {
                const TSeed s = m_stack.back();
                m_stack.pop_back();
                uint8_t* line = m_work.getRow(s.y);
                // a seed whose run an earlier seed of this piece filled
                if (line[s.x] != v) continue;
                // Widens the seed to the whole run of set pixels in its row. The run is labelled
                // and erased together, which keeps it from being counted twice.
                int32_t left = s.x, right = s.x;
                while (left > 0 && line[left - 1] == v) --left;
                while (right < w - 1 && line[right + 1] == v) ++right;
                int32_t* labels = m_raw.getRow(s.y);
                for (int32_t x = left; x <= right; ++x) {
                    labels[x] = raw;
                    line[x] = 0;
                }
                pixels += right - left + 1;
                // Looks straight above and below the run only, so pieces touching at a corner stay
                // separate. ready allows one seed per run: under a four-pixel run, a row 1 1 0 1
                // gets seeds at its first and last pixel.
                for (int32_t ny : {s.y - 1, s.y + 1}) {
                    if (ny < 0 || ny >= h) continue;
                    const uint8_t* next = m_work.getRow(ny);
                    bool ready = true;
                    for (int32_t x = left; x <= right; ++x) {
                        if (ready && next[x] == v) {
                            m_stack.push_back({x, ny});
                            ready = false;
                        } else if (!ready && next[x] != v) {
                            ready = true;
                        }
                    }
                }
            }
            m_histogram.push_back(int32_t(std::min<int64_t>(pixels, INT32_MAX)));
        }
    }
    // survivors renumbered 1..count in the order of their first pixel
    count = 0;
    std::vector<int32_t>& table = m_histogram;
    const int32_t smallest = minSize;
    // The table turns from pixel counts into new labels in place. With a minimum of 200, counts
    // 350, 40, 200 become 1, 0, 2. Entry 0 keeps its 0, so background stays background in the
    // mapping below.
    for (size_t i = 1; i < table.size(); ++i) table[i] = table[i] >= smallest ? ++count : 0;
    if (count == 0) {
        if (w > 0 && h > 0) m_raw.fill(0);
    } else {
        int32_t* e = m_raw.elements();
        const int64_t n = m_raw.count();
        const int32_t* t = table.data();
        for (int64_t i = 0; i < n; ++i) e[i] = t[e[i]];
    }
    // Hands out the new labels and keeps the previous matrix as the buffer that the next run
    // clears and fills.
    labels.swap(m_raw);
}

// ---- areas -------------------------------------------------------------------

TAreaDetect::TAreaDetect() : m_areas(new TAreaList) {}

void TAreaDetect::detect(const TSolidDetect& solid, const TFrameData& frame) {
    const int32_t n = solid.count;
    const TIntMatrix& labels = solid.labels;
    // Pixels are read at the labels' coordinates, so both must have the same size. With no pieces
    // the frame is not looked at and an empty list is published.
    if (n > 0 && (frame.bytesPerPixel() != 2 || frame.width() != labels.width() || frame.height() != labels.height()))
        raiseError("TAreaDetect::detect -> the frame is not the labelled one");
    // one pass over the labels: every piece's runs and the sum of its pixels
    std::vector<std::vector<TAreaLine>> lines(size_t(n) + 1);
    std::vector<double> sums(size_t(n) + 1, 0.0);
    const int32_t w = labels.width(), h = labels.height();
    for (int32_t y = 0; n > 0 && y < h; ++y) {
        const int32_t* l = labels.getRow(y);
        const auto* px = reinterpret_cast<const uint16_t*>(frame.getRow(y));
        int32_t x = 0;
        while (x < w) {
            const int32_t k = l[x];
            if (k <= 0 || k > n) {
                ++x;
                continue;
            }
            const int32_t first = x;
            double sum = 0;
            while (x < w && l[x] == k) sum += px[x++];
            // Both ends of a run are inclusive: pixels in columns 5 to 8 are stored as 5 and 8.
            lines[size_t(k)].push_back({y, first, x - 1});
            sums[size_t(k)] += sum;
        }
    }
    iptr<TAreaList> list(new TAreaList);
    for (int32_t k = 1; k <= n; ++k) {
        auto* cell = new TAreaInfo;
        list->add(cell);
        cell->setLines(std::move(lines[size_t(k)]));
        cell->calcCenter();
        cell->setName("Cell");
        cell->mean = cell->pixelCount() > 0 ? float(sums[size_t(k)] / double(cell->pixelCount())) : 0.0f;
    }
    // The lock covers just the exchange of the reference; the list is complete by then and is not
    // changed afterwards.
    types::locker hold(this);
    m_areas = list;
}

iptr<TAreaList> TAreaDetect::getAreas() {
    types::locker hold(this);
    return m_areas;
}

// ---- tracking ----------------------------------------------------------------

TCompareDetect::TCompareDetect() : m_cells(new TAreaList) {}

int32_t TCompareDetect::nextCellNumber() { return g_cellNumber.load(); }

void TCompareDetect::compare(TAreaDetect& detector, const TSortRule* rule) {
    const iptr<TAreaList> areas = detector.getAreas();
    const iptr<TAreaList> old = getAreas();
    std::vector<bool> matched(size_t(areas->count()), false);
    // the cells that continue, in their order, each a new copy beside the
    // cell it continues (whose flag is carried over under the lock)
    std::vector<std::pair<TAreaInfo*, iptr<TAreaInfo>>> kept;
    // Walks from the last cell to the first, so kept is in reverse order and is turned round again
    // when the new list is built.
    for (int32_t i = old->count() - 1; i >= 0; --i) {
        TAreaInfo* cell = old->get(i);
        const TPoint c = cell->getCenter();
        int32_t found = -1;
        for (int32_t j = 0; j < areas->count(); ++j) {
            const TPoint a = areas->get(j)->getCenter();
            const float dx = float(a.x - c.x), dy = float(a.y - c.y);
            // Takes the first area in list order within reach, not the nearest. An offset of 12
            // and 16 is exactly 20 pixels and still matches. The search does not look at matched,
            // so one area can continue several cells.
            if (20.0f >= std::sqrt(dx * dx + dy * dy)) {
                found = j;
                break;
            }
        }
        if (found < 0) continue;  // vanished
        const TAreaInfo& area = *areas->get(found);
        iptr<TAreaInfo> next(new TAreaInfo(*cell));
        // The copy constructor clears the group, so it is carried over by hand; otherwise the cell
        // would be sorted again.
        next->group = cell->group;
        // Replaces the area part with the new piece and leaves mean, flag and group alone. The
        // smoothed centre and the old name must be set after this.
        static_cast<TArea&>(*next) = area;
        const TPoint n = area.getCenter();
        // Half old, half new, cut to whole pixels: 100 and 107 give 103. The mean follows more
        // slowly: 1000 and 2000 give 1100.
        next->setCenter({int32_t(float(c.x) * 0.5f + float(n.x) * 0.5f), int32_t(float(c.y) * 0.5f + float(n.y) * 0.5f)});
        next->setName(cell->getName());
        next->mean = cell->mean * 0.9f + area.mean * 0.1f;
        matched[size_t(found)] = true;
        kept.emplace_back(cell, next);
    }
    iptr<TAreaList> cells(new TAreaList);
    for (auto it = kept.rbegin(); it != kept.rend(); ++it) cells->add(it->second.get());
    for (int32_t j = 0; j < areas->count(); ++j) {
        if (matched[size_t(j)]) continue;
        // Cloned because the area belongs to the detector's published list, whose entries must
        // keep their name and group.
        TAreaInfo* cell = checkedCast<TAreaInfo>(areas->get(j)->clone());
        cells->add(cell);
        cell->setName("Cell:" + std::to_string(g_cellNumber.fetch_add(1)));
    }
    if (rule)
        for (const iptr<TAreaInfo>& cell : *cells)
            if (cell->group == 0) cell->group = classifyCell(*rule, *cell);
    types::locker hold(this);
    // Flags are copied under the same lock that publishes the list, so one set through withCells
    // while this frame was being compared is not lost.
    for (auto& [was, now] : kept) now->flag = was->flag;
    m_cells = cells;
}

iptr<TAreaList> TCompareDetect::getAreas() {
    types::locker hold(this);
    return m_cells;
}

int32_t classifyCell(const TSortRule& rule, const TAreaInfo& cell) {
    if (cell.getCenter().x < 100) return 0;
    // Values equal to the limits pass: with a size of 300 and a mean of 1000, a cell of 300 pixels
    // and mean 1000 gets 1, one of 299 pixels gets 2.
    if (cell.pixelCount() < rule.minSize || float(rule.minMean) > cell.mean) return 2;
    return 1;
}

}  // namespace ko
