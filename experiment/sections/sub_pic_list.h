#pragma once
// Result pictures of an analysis ("parameters"): a float matrix of the
// frame's size or a single number, with its name, definition text, display
// settings and its statistics in every area of interest, and per group the
// ranges that the pictures of one group share as a common scale. The
// Numerix computation and the scripts each fill one list; the pictures
// section shows both as one index. Also the two-pass area statistics both
// producers use.
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/matrix.h"
#include "base/object.h"

namespace ko {

class TArea;

struct TRange {
    float min = 0;
    float max = 0;
};

// Statistics of one picture in one area. Flags: bit 0 set = statistics
// missing, bit 1 set = average missing.
struct TAreaResult {
    float min = 0;
    float max = 0;
    float mean = 0;
    float stdDev = 0;      // population standard deviation
    float meanAbsDev = 0;  // mean absolute deviation from the mean
    float average = 0;     // the value of the per-area pass
    uint32_t flags = 3;
};
static_assert(sizeof(TAreaResult) == 28, "seven 32-bit fields");

class TSubPicList : public TBase {
public:
    TSubPicList() = default;
    TSubPicList(const TSubPicList&) = delete;
    TSubPicList& operator=(const TSubPicList&) = delete;
    ~TSubPicList() override;

    // Empties every table and the group ranges, deleting every matrix.
    void clear();
    void add(const std::string& name, const std::string& term, int32_t group, bool visible, int32_t accuracy);
    // Takes the matrix over (null allowed).
    void setMatrix(int32_t i, TFloatMatrix* matrix, float min, float max);
    void setResult(int32_t i, int32_t j, float min, float max, float mean, float stdDev, float meanAbsDev);
    void setAverage(int32_t i, int32_t j, float value);

    int32_t count() const { return int32_t(m_names.size()); }
    std::string getName(int32_t i) const;
    std::string getTerm(int32_t i) const;
    bool isVisible(int32_t i) const;
    void setVisible(int32_t i, bool on);
    int32_t getGroup(int32_t i) const;
    int32_t getAccuracy(int32_t i) const;
    bool getMatrix(int32_t i, TFloatMatrix& out) const;
    // Borrowed; valid until the next clear.
    TFloatMatrix* getMatrixPtr(int32_t i) const;
    bool getRange(int32_t i, float& min, float& max) const;
    // Grows the tables with default records when they are shorter.
    TAreaResult getAreaResult(int32_t i, int32_t j);

    bool getGroupRange(int32_t g, float& min, float& max) const;
    bool getGroupRange2(int32_t g, float& min, float& max) const;
    bool getGroupAvgRange(int32_t g, float& min, float& max) const;
    int32_t getGroupCount() const { return int32_t(m_groupRanges.size()); }
    // k below getGroupCount, in ascending group order.
    int32_t getGroupId(int32_t k) const;
    // Merges the display ranges of the group's pictures into min and max;
    // true when any picture matched.
    bool getGroupValueRange(int32_t g, float& min, float& max) const;

    // Rows of the area-result table (for tests and the exports).
    int32_t resultRows() const { return int32_t(m_results.size()); }
    int32_t resultColumns(int32_t i) const;

private:
    // lowest area min, highest area max, lowest and highest area mean,
    // lowest and highest per-area average
    using TGroupRange = std::array<float, 6>;
    void growResults(int32_t i, int32_t j);
    bool inRange(int32_t i) const { return i >= 0 && i < count(); }
    bool groupPair(int32_t g, int first, float& min, float& max) const;

    std::vector<std::string> m_names;
    std::vector<std::string> m_terms;
    std::vector<int32_t> m_groups;
    std::vector<bool> m_visible;
    std::vector<int32_t> m_accuracies;
    std::vector<TRange> m_ranges;
    std::vector<std::unique_ptr<TFloatMatrix>> m_matrices;
    std::vector<std::vector<TAreaResult>> m_results;
    std::map<int32_t, TGroupRange> m_groupRanges;
};

// First pass over the pixels of an area: sum, count, min and max.
struct TAreaAccumulator {
    double sum = 0;
    int32_t count = 0;
    float min = 3.4028235e38f;
    float max = -3.4028235e38f;
    void add(float v) {
        sum += v;
        ++count;
        if (min > v) min = v;
        if (!(max >= v)) max = v;
    }
    float mean() const { return count > 0 ? float(sum / count) : 0.0f; }
};

// Second pass: squared and absolute deviations from the first pass's mean.
struct TAreaDeviationAccumulator {
    explicit TAreaDeviationAccumulator(float mean) : mean(mean) {}
    double mean;
    double squares = 0;
    double absolutes = 0;
    int32_t count = 0;
    void add(float v) {
        const double d = double(v) - mean;
        squares += d * d;
        absolutes += d < 0 ? -d : d;
        ++count;
    }
    float stdDev() const;
    float meanAbsDev() const { return count > 0 ? float(absolutes / count) : 0.0f; }
};

// The two-pass statistics of the matrix over the area, stored as result
// (i, j) of the list. An area without pixels, or with a run outside the
// matrix, stores nothing: its record keeps "statistics missing" and the
// group ranges are not touched.
void setAreaStatistics(TSubPicList& list, int32_t i, int32_t j, const TFloatMatrix& matrix, const TArea& area);

}  // namespace ko
