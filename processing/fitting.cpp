/*
 * Keeps the parameter definitions, the result images and the average table of a fit, and moves
 * them to and from an XML element plus archive members. The four definition lists run in parallel,
 * and the length of the name list is the parameter count. Saving fills the element, then writes
 * one image member per parameter and the table last; loading clears the fit and reads in the same
 * order. Saving needs the area count and storage callbacks bound, loading only the storage one.
 */
#include "processing/fitting.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "base/logger.h"
#include "base/stream_check.h"
#include "base/text.h"

namespace verdilux {

namespace {

// Limits trusted when reading "/result/param.avg": a fit has a handful of
// parameters and an experiment at most some thousands of areas; counts
// beyond these are a damaged member, not a table to allocate.
constexpr int32_t kMaxAverageRows = 1024;
// Both limits together still allow 1024 x 2^20 floats, which is 4 GiB, so `loadAverages` also
// holds the product against the size of the member.
constexpr int32_t kMaxAverageColumns = 1 << 20;

}  // namespace

const char* const TFitting::kAverageMember = "/result/param.avg";

std::string TFitting::resultMember(int32_t n) { return types::format("/result/param%d.mtx", n); }

void TFitting::requireBound(bool isBound, const char* name) {
    if (!isBound) ko::raiseError("TFitting -> %s is not bound", name);
}

int32_t TFitting::areaCount() const {
    requireBound(bool(OnGetAreaCount), "OnGetAreaCount");
    return OnGetAreaCount();
}

ko::TStorage& TFitting::storage() const {
    requireBound(bool(OnGetStorage), "OnGetStorage");
    ko::TStorage* s = OnGetStorage();
    if (!s) ko::raiseError("TFitting -> OnGetStorage gave no storage");
    return *s;
}

void TFitting::clear() {
    m_names.clear();
    m_groups.clear();
    m_visible.clear();
    m_acc.clear();
    m_results.clear();
    m_averages.clear();
}

bool TFitting::getAverage(int32_t row, int32_t col, float& out) const {
    // A row must have a result image as well as a table row, so rows made by `resizeAverages`
    // alone cannot be read until images exist for them. The column is held to the row's own length
    // because rows may differ.
    if (row < 0 || size_t(row) >= m_results.size() || size_t(row) >= m_averages.size()) return false;
    const std::vector<float>& r = m_averages[size_t(row)];
    if (col < 0 || size_t(col) >= r.size()) return false;
    out = r[size_t(col)];
    return true;
}

void TFitting::setAverage(int32_t row, int32_t col, float value) {
    if (row < 0 || col < 0) ko::raiseError("TFitting::setAverage -> invalid cell %d, %d", row, col);
    // The image list grows with the table because `getAverage` tests both. In an empty fit,
    // setting cell (2, 3) gives 3 images and 3 rows; row 2 gets 4 cells, rows 0 and 1 stay empty.
    if (m_results.size() < size_t(row) + 1) m_results.resize(size_t(row) + 1);
    if (m_averages.size() < size_t(row) + 1) m_averages.resize(size_t(row) + 1);
    std::vector<float>& r = m_averages[size_t(row)];
    if (r.size() < size_t(col) + 1) r.resize(size_t(col) + 1, 0.0f);
    r[size_t(col)] = value;
}

void TFitting::resizeAverages(int32_t rows, int32_t cols) {
    // A negative column count passes only with 0 rows, where the loop below does not run and the
    // count sizes nothing.
    if (rows < 0 || (cols < 0 && rows > 0)) ko::raiseError("TFitting::resizeAverages -> invalid size %d x %d", rows, cols);
    m_averages.resize(size_t(rows));
    for (std::vector<float>& r : m_averages) r.resize(size_t(cols), 0.0f);
}

void TFitting::saveData(ko::TXmlNode& node) const {
    node.setName("DATA");
    for (size_t i = 0; i < m_names.size(); ++i) {
        auto* param = new ko::TXmlNode("PARAM", "");
        node.add(param);
        ko::TXmlAttrList& attrs = param->attributes();
        attrs.add(new ko::TXmlAttr(std::string("name"), m_names[i]));
        attrs.add(new ko::TXmlAttr("group", int(m_groups[i])));
        attrs.add(new ko::TXmlAttr("visible", m_visible[i] ? "true" : "false"));
        attrs.add(new ko::TXmlAttr("acc", int(m_acc[i])));
    }
    // Every parameter gets a member, an empty matrix if its image is missing, because `loadData`
    // opens one for each number below the parameter count.
    for (int32_t i = 0; i < paramCount(); ++i) {
        ko::iptr<ko::TStream> s(storage().open(resultMember(i), "w"));
        if (size_t(i) < m_results.size()) {
            m_results[size_t(i)].save(*s);
        } else {
            const ko::TFloatMatrix empty;
            empty.save(*s);
        }
        s->close();
    }
    // the area count of the moment, whatever the rows hold: short rows are
    // padded with 0, long ones cut
    const int32_t rows = int32_t(m_averages.size());
    const int32_t cols = std::max(0, areaCount());
    // Two 32-bit counts come first, then the floats row by row in the machine's byte order. With 2
    // rows and 3 areas that is 8 + 4 * 6 = 32 bytes, and cell (1, 2) starts at 8 + 4 * 5 = 28.
    std::string bytes(8 + 4 * size_t(rows) * size_t(cols), '\0');
    std::memcpy(&bytes[0], &rows, 4);
    std::memcpy(&bytes[4], &cols, 4);
    size_t at = 8;
    for (int32_t p = 0; p < rows; ++p)
        for (int32_t a = 0; a < cols; ++a, at += 4) {
            // `getAverage` leaves this untouched where it finds no cell, so the 0 set here is the
            // padding.
            float v = 0.0f;
            getAverage(p, a, v);
            std::memcpy(&bytes[at], &v, 4);
        }
    ko::iptr<ko::TStream> s(storage().open(kAverageMember, "w"));
    if (s->write(bytes.data(), int32_t(bytes.size())) != int32_t(bytes.size()))
        ko::raiseError("TFitting::saveData -> %s not written", kAverageMember);
    s->close();
}

void TFitting::loadData(ko::TXmlNode& node) {
    if (node.getName() != "DATA") return;
    clear();
    for (int i = 0; i < node.count(); ++i) {
        const ko::TXmlNode* child = node[i];
        if (child->getName() != "PARAM") continue;
        const ko::TXmlAttrList& attrs = child->attributes();
        // All four attributes are read before the first push, so one that raises cannot leave the
        // parallel lists at different lengths.
        const std::string name = attrs["name"]->asString();
        const int32_t group = attrs["group"]->asInt();
        const bool visible = attrs["visible"]->asBool();
        const int32_t acc = attrs["acc"]->asInt();
        m_names.push_back(name);
        m_groups.push_back(group);
        m_visible.push_back(visible);
        m_acc.push_back(acc);
    }
    m_results.assign(m_names.size(), ko::TFloatMatrix());
    for (int32_t i = 0; i < paramCount(); ++i) {
        ko::iptr<ko::TStream> s(storage().open(resultMember(i), "r"));
        m_results[size_t(i)].load(*s);
    }

    ko::iptr<ko::TStream> s(storage().open(kAverageMember, "r"));
    loadAverages(*s);
}

void TFitting::loadAverages(ko::TStream& stream) {
    // Measured before the counts are read, so it includes their 8 bytes, as the check below
    // expects.
    const int64_t size = ko::storedBytesLeft(stream);
    ko::requireStoredBytes(stream, 8, "TFitting::loadAverages");
    int32_t rows = 0, cols = 0;
    stream >> rows >> cols;
    // Both counts come from the archive: they must describe the member
    // itself before they size anything.
    if (rows < 0 || cols < 0 || rows > kMaxAverageRows || cols > kMaxAverageColumns ||
        8 + 4 * int64_t(rows) * cols > size)
        throw ko::PersistException("TFitting::loadAverages -> %s: a table of %d x %d cells in %lld bytes",
                                   kAverageMember, rows, cols, (long long)size);
    // The cells go into a buffer of their own first; a read that fails leaves the old table in
    // place.
    std::vector<float> cells(size_t(rows) * size_t(cols));
    if (!cells.empty()) ko::readStoredBlock(stream, cells.data(), int64_t(cells.size()) * 4, "TFitting::loadAverages");
    // `setAverage` only grows the table, so rows and cells left from a larger one must be cut
    // here.
    resizeAverages(rows, cols);
    // Going through `setAverage` also gives each filled row its result image, without which
    // `getAverage` would refuse it.
    for (int32_t p = 0; p < rows; ++p)
        for (int32_t a = 0; a < cols; ++a) setAverage(p, a, cells[size_t(p) * size_t(cols) + size_t(a)]);
}

}  // namespace verdilux
