/*
 * Keeps a list of named pictures as parallel vectors sharing one index, each with a matrix, its
 * value range and a row of statistics per area. Setting a result or an average also widens the
 * running range of the picture's group, from which the group getters answer without going over the
 * results again. setAreaStatistics feeds the list: it goes over an area's pixels twice and hands
 * the figures to setResult. An entry has to be added before its results are set, because the
 * setters look up its group and ignore an index that is out of range.
 */
#include "experiment/sections/sub_pic_list.h"

#include <cmath>

#include "imaging/area.h"

namespace ko {

TSubPicList::~TSubPicList() = default;

void TSubPicList::clear() {
    m_names.clear();
    m_terms.clear();
    m_groups.clear();
    m_visible.clear();
    m_accuracies.clear();
    m_ranges.clear();
    m_matrices.clear();
    m_results.clear();
    m_groupRanges.clear();
}

// The results and matrices grow along with the names, but m_ranges does not: it grows only in
// setMatrix, so it can be shorter than the other vectors and readers must check its size. Add an
// entry before giving it a matrix or results, since the resizes set both vectors to exactly the
// number of names.
void TSubPicList::add(const std::string& name, const std::string& term, int32_t group, bool visible,
                      int32_t accuracy) {
    m_names.push_back(name);
    m_terms.push_back(term);
    m_groups.push_back(group);
    m_visible.push_back(visible);
    m_accuracies.push_back(accuracy);
    m_results.resize(m_names.size());
    m_matrices.resize(m_names.size());
}

void TSubPicList::setMatrix(int32_t i, TFloatMatrix* matrix, float min, float max) {
    // Ownership passes at once, so the matrix is freed even when a negative index makes the call
    // return early.
    std::unique_ptr<TFloatMatrix> owned(matrix);
    if (i < 0) return;
    if (size_t(i) >= m_matrices.size()) m_matrices.resize(size_t(i) + 1);
    m_matrices[size_t(i)] = std::move(owned);
    if (size_t(i) >= m_ranges.size()) m_ranges.resize(size_t(i) + 1);
    m_ranges[size_t(i)] = TRange{min, max};
}

// Only grows, so records already set survive; new ones are default records. Both indexes must be
// non-negative, as the casts would turn a negative one into a huge size.
void TSubPicList::growResults(int32_t i, int32_t j) {
    if (size_t(i) >= m_results.size()) m_results.resize(size_t(i) + 1);
    std::vector<TAreaResult>& row = m_results[size_t(i)];
    if (size_t(j) >= row.size()) row.resize(size_t(j) + 1);
}

void TSubPicList::setResult(int32_t i, int32_t j, float min, float max, float mean, float stdDev,
                            float meanAbsDev) {
    if (!inRange(i) || j < 0) return;
    growResults(i, j);
    TAreaResult& r = m_results[size_t(i)][size_t(j)];
    r.min = min;
    r.max = max;
    r.mean = mean;
    r.stdDev = stdDev;
    r.meanAbsDev = meanAbsDev;
    // Clears the "statistics missing" mark. The average has its own bit, cleared in setAverage, so
    // either half of a record can be present without the other.
    r.flags &= ~1u;
    const int32_t g = m_groups[size_t(i)];
    auto found = m_groupRanges.find(g);
    if (found == m_groupRanges.end()) {
        m_groupRanges[g] = TGroupRange{min, max, mean, mean, 0, 0};
        return;
    }
    // Slots 0 and 1 hold the lowest minimum and highest maximum, 2 and 3 the lowest and highest
    // mean. They only widen: setting a result again with narrower figures leaves the group's range
    // as it was until clear.
    TGroupRange& e = found->second;
    if (e[0] > min) e[0] = min;
    // Differs from a plain "max > e[1]" only when a NaN is involved: the comparison is then false
    // and the new value is taken.
    if (!(e[1] >= max)) e[1] = max;
    if (e[2] > mean) e[2] = mean;
    if (!(e[3] >= mean)) e[3] = mean;
}

void TSubPicList::setAverage(int32_t i, int32_t j, float value) {
    if (!inRange(i) || j < 0) return;
    growResults(i, j);
    TAreaResult& r = m_results[size_t(i)][size_t(j)];
    r.average = value;
    r.flags &= ~2u;
    const int32_t g = m_groups[size_t(i)];
    auto found = m_groupRanges.find(g);
    if (found == m_groupRanges.end()) {
        m_groupRanges[g] = TGroupRange{0, 0, 0, 0, value, value};
        return;
    }
    TGroupRange& e = found->second;
    if (e[4] > value) e[4] = value;
    if (!(e[5] >= value)) e[5] = value;
}

std::string TSubPicList::getName(int32_t i) const { return inRange(i) ? m_names[size_t(i)] : std::string(); }

std::string TSubPicList::getTerm(int32_t i) const { return inRange(i) ? m_terms[size_t(i)] : std::string(); }

bool TSubPicList::isVisible(int32_t i) const { return inRange(i) && m_visible[size_t(i)]; }

void TSubPicList::setVisible(int32_t i, bool on) {
    if (inRange(i)) m_visible[size_t(i)] = on;
}

int32_t TSubPicList::getGroup(int32_t i) const { return inRange(i) ? m_groups[size_t(i)] : -1; }

int32_t TSubPicList::getAccuracy(int32_t i) const { return inRange(i) ? m_accuracies[size_t(i)] : 0; }

// Checked against m_matrices rather than the names, since setMatrix accepts an index beyond them.
// The list still owns the matrix, so the pointer lasts only until that entry is replaced or the
// list is cleared.
TFloatMatrix* TSubPicList::getMatrixPtr(int32_t i) const {
    if (i < 0 || size_t(i) >= m_matrices.size()) return nullptr;
    return m_matrices[size_t(i)].get();
}

bool TSubPicList::getMatrix(int32_t i, TFloatMatrix& out) const {
    const TFloatMatrix* m = getMatrixPtr(i);
    if (!m) return false;
    out = *m;
    return true;
}

bool TSubPicList::getRange(int32_t i, float& min, float& max) const {
    // An entry that was added but given no matrix has no range, and m_ranges may not even reach
    // it.
    if (!getMatrixPtr(i) || size_t(i) >= m_ranges.size()) return false;
    min = m_ranges[size_t(i)].min;
    max = m_ranges[size_t(i)].max;
    return true;
}

// Not const because asking for a record that is not there creates it, along with those before it
// in the row; resultColumns counts them afterwards. The caller gets a copy, so changing it does
// not affect the list.
TAreaResult TSubPicList::getAreaResult(int32_t i, int32_t j) {
    if (i < 0 || j < 0) return TAreaResult();
    growResults(i, j);
    return m_results[size_t(i)][size_t(j)];
}

int32_t TSubPicList::resultColumns(int32_t i) const {
    if (i < 0 || size_t(i) >= m_results.size()) return 0;
    return int32_t(m_results[size_t(i)].size());
}

// first is the slot where the pair starts: 0 for the extremes, 2 for the means, 4 for the
// averages. For an unknown group min and max stay untouched.
bool TSubPicList::groupPair(int32_t g, int first, float& min, float& max) const {
    auto found = m_groupRanges.find(g);
    if (found == m_groupRanges.end()) return false;
    min = found->second[size_t(first)];
    max = found->second[size_t(first) + 1];
    return true;
}

bool TSubPicList::getGroupRange(int32_t g, float& min, float& max) const { return groupPair(g, 0, min, max); }

bool TSubPicList::getGroupRange2(int32_t g, float& min, float& max) const { return groupPair(g, 2, min, max); }

bool TSubPicList::getGroupAvgRange(int32_t g, float& min, float& max) const { return groupPair(g, 4, min, max); }

// k counts the groups that have a range, so a group appears once one of its entries got a result
// or an average, not on add. The 0 for a bad k can also be a real group number.
int32_t TSubPicList::getGroupId(int32_t k) const {
    if (k < 0 || k >= getGroupCount()) return 0;
    auto it = m_groupRanges.begin();
    std::advance(it, k);
    return it->first;
}

// Works on the ranges given to setMatrix, not on the area results, and widens the values passed
// in, so the caller must seed them. Starting from 0 and 1, pictures of -2 to 0.5 and 0.2 to 3 give
// -2 and 3.
bool TSubPicList::getGroupValueRange(int32_t g, float& min, float& max) const {
    bool matched = false;
    const size_t n = std::min(m_ranges.size(), m_groups.size());
    for (size_t i = 0; i < n; ++i) {
        if (m_groups[i] != g) continue;
        matched = true;
        if (m_ranges[i].min < min) min = m_ranges[i].min;
        if (!(max >= m_ranges[i].max)) max = m_ranges[i].max;
    }
    return matched;
}

float TAreaDeviationAccumulator::stdDev() const {
    if (count <= 0) return 0.0f;
    // Divides by the full count, not count - 1, so a single pixel gives a deviation of 0 instead
    // of a division by zero.
    const double variance = squares / count;
    return variance > 0 ? float(std::sqrt(variance)) : 0.0f;
}

void setAreaStatistics(TSubPicList& list, int32_t i, int32_t j, const TFloatMatrix& matrix, const TArea& area) {
    // a picture of another size than the frames (a constant matrix, thermal
    // frames) must not be read outside its pixels
    for (const TAreaLine& line : area.lines())
        if (line.row < 0 || line.row >= matrix.height() || line.first < 0 || line.last >= matrix.width()) return;
    // The deviations are measured from the mean, which is known only after all pixels were seen,
    // hence a second pass over the same lines. Each line includes its last pixel.
    TAreaAccumulator first;
    for (const TAreaLine& line : area.lines()) {
        const float* row = matrix.getRow(line.row);
        for (int32_t x = line.first; x <= line.last; ++x) first.add(row[x]);
    }
    // no pixels: the record keeps "statistics missing" rather than seeding
    // the group's range with the empty extremes
    if (first.count == 0) return;
    const float mean = first.mean();
    TAreaDeviationAccumulator second(mean);
    for (const TAreaLine& line : area.lines()) {
        const float* row = matrix.getRow(line.row);
        for (int32_t x = line.first; x <= line.last; ++x) second.add(row[x]);
    }
    list.setResult(i, j, first.min, first.max, mean, second.stdDev(), second.meanAbsDev());
}

}  // namespace ko
