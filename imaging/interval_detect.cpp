/*
 * Finds connected regions in a classified image and turns them into named areas, in three steps: a
 * mask, numbered regions, and area objects. Each step reads the result of the one before through
 * pointers that runSteps sets, and returns at once while its valid flag is still set. A cancelled
 * step stays invalid and is done again on the next run. invalidate clears the flags from the first
 * affected step onwards.
 */
#include "imaging/interval_detect.h"

#include <cstring>

#include "base/factory.h"
#include "base/logger.h"

namespace verdilux {

namespace {

ko::Logger& detectLog() {
    static ko::Logger log("TIntervalDetect");
    return log;
}

}  // namespace

// ------------------------------------------------------------- mask step

void TIntervalMaskPart::run(ko::TJob* job) {
    if (valid) return;
    classifyPixels(*this, *source, job);
    // The shapes are applied after the classification, with 0, the value the solid step skips as
    // background.
    if (!isCancelled(job))
        for (int32_t i = 0; i < source->shapes.count(); ++i) source->shapes.get(i)->toMask(mask, 0);
    if (!isCancelled(job)) findValueRange(*this, source->codes, scale, offset);
    valid = !isCancelled(job);
}

// ------------------------------------------------------------ solid step

void TIntervalSolidPart::clear() {
    types::locker hold(this);
    labels.fill(0);
    count = 0;
    stack.clear();
    m_spans.clear();
    // Slot 0 stands for the background, so the pixel count of region n is found at index n.
    m_pixels.assign(1, 0);
    valid = false;
}

namespace {

// The first non-zero byte of [from, end), or end: eight bytes at a time
// over the background between regions.
int32_t nextSeed(const uint8_t* row, int32_t from, int32_t end) {
    int32_t x = from;
    // Eight bytes are tested only while that many remain, so nothing past the row is read. With
    // the first non-zero byte at 13, the block 0 .. 7 is skipped, 8 .. 15 stops the loop, and the
    // byte loop finds 13. memcpy permits any alignment.
    while (x + 8 <= end) {
        uint64_t eight;
        std::memcpy(&eight, row + x, 8);
        if (eight) break;
        x += 8;
    }
    while (x < end && !row[x]) ++x;
    return x;
}

}  // namespace

void TIntervalSolidPart::run(ko::TJob* job) {
    if (valid) return;
    const int32_t w = mask->width(), h = mask->height();
    // Resized first, because clear() zeroes the labels at their current size.
    labels.resize(w, h);
    clear();
    // The fill erases what it visits, so it works on a copy and the mask stays intact. The erasing
    // also keeps the seed search from finding a region twice.
    work = *mask;
    int32_t regions = 0;
    for (int32_t y = 0; y < h && !isCancelled(job); ++y) {
        const uint8_t* row = work.getRow(y);
        for (int32_t x = nextSeed(row, 0, w); x < w; x = nextSeed(row, x + 1, w)) {
            if (isCancelled(job)) break;
            stack.push_back({x, y});
            // Adds the slot that fill writes for this region; it has to exist before the call.
            m_pixels.push_back(0);
            fill(row[x], ++regions, job);
        }
    }
    if (!isCancelled(job)) numberRegions();
    valid = !isCancelled(job);
}

// Fills span by span: a popped cell is widened left and right, then the rows above and below are
// searched for more. Only cells in the same column connect, not diagonal ones, and touching cells
// of different values become separate regions.
void TIntervalSolidPart::fill(uint8_t value, int32_t number, ko::TJob* job) {
    const int32_t w = work.width(), h = work.height();
    int64_t pixels = 0;
    while (!stack.empty() && !isCancelled(job)) {
        const TStackPoint p = stack.back();
        stack.pop_back();
        uint8_t* row = work.getRow(p.y);
        int32_t l = p.x, r = p.x;
        while (l > 0 && row[l - 1] == value) --l;
        while (r < w - 1 && row[r + 1] == value) ++r;
        // Every cell of the span but the popped one still held the value;
        // the popped one may have been filled since it was pushed.
        pixels += int64_t(r) - l + (row[p.x] == value ? 1 : 0);
        // Spans are kept rather than drawn, as the size of the region, which decides whether it
        // counts, is known only at the end.
        m_spans.push_back({p.y, l, r, number});
        const uint8_t* above = p.y > 0 ? work.getRow(p.y - 1) : nullptr;
        const uint8_t* below = p.y < h - 1 ? work.getRow(p.y + 1) : nullptr;
        // One push per run of matching cells next to the span.
        bool readyAbove = true, readyBelow = true;
        // If the row above holds value, value, 0, value over this span, the first and fourth cells
        // are pushed; the second is reached when the first is widened.
        for (int32_t k = l; k <= r; ++k) {
            row[k] = 0;
            if (above) {
                if (readyAbove && above[k] == value) {
                    stack.push_back({k, p.y - 1});
                    readyAbove = false;
                } else if (!readyAbove && above[k] != value) {
                    readyAbove = true;
                }
            }
            if (below) {
                if (readyBelow && below[k] == value) {
                    stack.push_back({k, p.y + 1});
                    readyBelow = false;
                } else if (!readyBelow && below[k] != value) {
                    readyBelow = true;
                }
            }
        }
    }
    m_pixels[size_t(number)] = pixels;
}

// Gives consecutive numbers to the regions that are large enough. With pixel counts 50, 3, 20 and
// a minimum of 10, regions 1, 2, 3 become 1, 0, 2 and count is 2; the spans of the dropped one
// stay 0 in the labels.
void TIntervalSolidPart::numberRegions() {
    const int32_t regions = int32_t(m_pixels.size()) - 1;
    std::vector<int32_t> renumber(size_t(regions) + 1, 0);
    count = 0;
    for (int32_t i = 1; i <= regions; ++i)
        if (m_pixels[size_t(i)] >= source->minSize) renumber[size_t(i)] = ++count;
    for (const TSpan& span : m_spans) {
        const int32_t n = renumber[size_t(span.region)];
        // span.last is inclusive, while std::fill wants the position after the end.
        if (n) std::fill(labels.getRow(span.y) + span.first, labels.getRow(span.y) + span.last + 1, n);
    }
}

// ------------------------------------------------------------- area step

void TIntervalAreaPart::run(ko::TJob* job) {
    if (valid) return;
    clear();
    labels = *regions;
    const int32_t n = std::min(regionCount, kMaxAreas);
    if (regionCount > kMaxAreas)
        detectLog().warn("TIntervalAreaPart::run -> %d regions found, only the first %d become areas", regionCount,
                         kMaxAreas);
    // All areas in one pass over the label image: the runs of each number,
    // in row order, are exactly what a scan for that one number finds.
    std::vector<std::vector<ko::TAreaLine>> lines(size_t(n > 0 ? n : 0));
    const int32_t w = regions->width(), h = regions->height();
    for (int32_t y = 0; y < h; ++y) {
        const int32_t* row = regions->getRow(y);
        // x advances by whole runs. The row 0 0 1 1 2 adds columns 2 .. 3 to the first area and 4
        // .. 4 to the second; background and numbers above n are passed over.
        for (int32_t x = 0; x < w;) {
            const int32_t v = row[x];
            const int32_t first = x;
            while (x < w && row[x] == v) ++x;
            if (v >= 1 && v <= n) lines[size_t(v - 1)].push_back({y, first, x - 1});
        }
    }
    for (int32_t r = 0; r < n; ++r) {
        if (lines[size_t(r)].empty()) continue;
        ko::iptr<ko::TArea> area(new ko::TArea);
        area->setLines(std::move(lines[size_t(r)]));
        // Follows setLines, since the centre depends on the lines just handed over.
        area->calcCenter();
        area->setName(source->wizard->name(r));
        addArea(area);
    }
    valid = !isCancelled(job);
}

// --------------------------------------------------------------- detector

TIntervalDetect::~TIntervalDetect() { endJob(); }

// The minimum region size is first used in the solid step, so a change of size alone can keep the
// mask.
void TIntervalDetect::invalidate(bool sizeOnly) {
    if (!sizeOnly) maskPart.valid = false;
    solidPart.valid = false;
    areaPart.valid = false;
}

void TIntervalDetect::runSteps(ko::TJob* job) {
    if (!isCancelled(job)) {
        runMaskPart(maskPart, job);
    }
    if (!isCancelled(job)) {
        solidPart.source = &source;
        solidPart.mask = &maskPart.mask;
        solidPart.run(job);
    }
    if (!isCancelled(job)) {
        areaPart.source = &source;
        areaPart.regions = &solidPart.labels;
        // The count is copied, not pointed to, so it must be taken after the solid step has run.
        areaPart.regionCount = solidPart.count;
        areaPart.run(job);
    }
}

void registerIntervalDetect() { ko::registerClass<TIntervalDetect>("TIntervalDetect"); }

}  // namespace verdilux
