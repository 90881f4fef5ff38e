#include "imaging/area.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "base/factory.h"
#include "base/int_cast.h"
#include "base/logger.h"
#include "base/stream_check.h"

namespace ko {

namespace {

// A stored line is three 32-bit values.
constexpr int64_t kStoredLineBytes = 12;
// The outline tables never grow beyond this many columns, whatever the runs
// claim; no camera image comes near it.
constexpr int64_t kMaxOutlineColumns = int64_t(1) << 16;

// An archive's ratios may be any integer: a view point beyond the integers
// is held at their limits, off any canvas.
int32_t viewCoord(int32_t p, float ratio, int32_t zoom) { return truncToInt32(double(p) * ratio * zoom * 0.01); }

}  // namespace

TArea::TArea(const TArea& other)
    : TBase(), TPersist(), TStorable(), m_lines(other.m_lines), m_center(other.m_center), m_name(other.m_name),
      m_pixelCount(other.m_pixelCount) {}

TArea::TArea(const TByteMatrix& mask) {
    fromMask(mask);
    calcCenter();
}

TArea::TArea(const TIntMatrix& labels, int32_t label) {
    fromLabels(labels, label);
    calcCenter();
}

TArea& TArea::operator=(const TArea& other) {
    if (this != &other) {
        m_lines = other.m_lines;
        m_center = other.m_center;
        m_name = other.m_name;
        m_pixelCount = other.m_pixelCount;
    }
    return *this;
}

template <class M, class Inside>
void TArea::scan(const M& matrix, Inside inside) {
    m_lines.clear();
    const int32_t w = matrix.width(), h = matrix.height();
    for (int32_t y = 0; y < h && w > 0; ++y) {
        const auto* row = matrix.getRow(y);
        bool in = false;
        int32_t first = 0;
        for (int32_t x = 0; x < w; ++x) {
            if (!in && inside(row[x])) {
                first = x;
                in = true;
            } else if (in && !inside(row[x])) {
                m_lines.push_back({y, first, x - 1});
                in = false;
            }
        }
        if (in) m_lines.push_back({y, first, w - 1});
    }
    countPixels();
}

void TArea::fromMask(const TByteMatrix& mask) {
    scan(mask, [](uint8_t b) { return b != 0; });
}

void TArea::fromLabels(const TIntMatrix& labels, int32_t label) {
    scan(labels, [label](int32_t v) { return v == label; });
}

void TArea::setLines(std::vector<TAreaLine> lines) {
    m_lines.swap(lines);
    countPixels();
}

void TArea::countPixels() {
    int64_t n = 0;
    for (const TAreaLine& l : m_lines) n += int64_t(l.last) - l.first + 1;
    m_pixelCount = int32_t(std::clamp<int64_t>(n, INT32_MIN, INT32_MAX));
}

void TArea::calcCenter() {
    const int64_t n = int64_t(m_lines.size());
    int64_t sx = 0, sy = 0;
    for (const TAreaLine& l : m_lines) {
        sx += int64_t(l.first) + l.last;
        sy += 2 * int64_t(l.row);
    }
    m_center = n > 0 ? Point(int32_t(sx / (2 * n)), int32_t(sy / (2 * n))) : Point(0, 0);
}

void TArea::assign(const TPersist& source) {
    if (const auto* mask = dynamic_cast<const TByteMatrix*>(&source)) {
        fromMask(*mask);
        calcCenter();
        if (const auto* maskArea = dynamic_cast<const TMaskArea*>(mask)) m_name = maskArea->getName();
    } else if (const auto* area = dynamic_cast<const TArea*>(&source)) {
        *this = *area;
    } else {
        raiseError("TArea::assign -> %s is not area", source.className());
    }
}

void TArea::assignTo(TPersist& target) const {
    auto* mask = dynamic_cast<TByteMatrix*>(&target);
    if (!mask) {
        TPersist::assignTo(target);
        return;
    }
    const int32_t w = mask->width(), h = mask->height();
    for (const TAreaLine& l : m_lines) {
        if (l.row >= h || l.last >= w) raiseError("TArea::assignTo worng size of matrix");
        // Runs from a damaged archive may reach left of the image or above
        // it: only their part inside the matrix is written.
        if (l.row < 0 || l.last < 0) continue;
        const int32_t first = std::max(l.first, 0);
        if (first > l.last) continue;
        std::fill(mask->getRow(l.row) + first, mask->getRow(l.row) + l.last + 1, uint8_t(1));
    }
}

void TArea::save(TStream& stream) const {
    stream << int32_t(m_lines.size());
    for (const TAreaLine& l : m_lines) stream << l.first << l.last << l.row;
    stream << m_center << m_name << m_pixelCount;
}

void TArea::load(TStream& stream) {
    requireStoredBytes(stream, 4, "TArea::load");
    int32_t n = 0;
    stream >> n;
    if (n < 0) throw PersistException("TArea::load -> invalid line count %d", n);
    // The lines, the centre and at least the name's zero byte and the count.
    requireStoredBytes(stream, int64_t(n) * kStoredLineBytes + 8 + 1 + 4, "TArea::load");
    std::vector<TAreaLine> lines(static_cast<size_t>(n));
    for (TAreaLine& l : lines) stream >> l.first >> l.last >> l.row;
    TPoint center;
    std::string name;
    int32_t pixels = 0;
    stream >> center >> name;
    requireStoredBytes(stream, 4, "TArea::load");
    stream >> pixels;
    // The runs must hold exactly the stored pixel count: a run whose end lies
    // before its start, or runs far larger than the area says (a damaged
    // member), are refused before anything walks them.
    int64_t total = 0;
    for (const TAreaLine& l : lines) {
        if (l.last < l.first)
            throw PersistException("TArea::load -> run %d..%d of row %d runs backwards", l.first, l.last, l.row);
        total += int64_t(l.last) - l.first + 1;
        if (total > pixels)
            throw PersistException("TArea::load -> runs of more than the %d pixels the area holds", pixels);
    }
    if (total != pixels)
        throw PersistException("TArea::load -> runs of %lld pixels for an area of %d", (long long)total, pixels);
    m_lines.swap(lines);
    m_center = center;
    m_name = name;
    m_pixelCount = pixels;
}

int32_t TArea::paintName(TCanvas& canvas, int32_t x, int32_t y) const {
    canvas.Pen.Mode = pmCopy;
    canvas.Font.Color = clWhite;
    canvas.Pen.Color = clBlue;
    canvas.Brush.Color = clBlue;
    canvas.Brush.Style = bsSolid;
    const std::string text = " " + m_name + " ";
    const int32_t h = canvas.textHeight(text);
    for (int32_t i = 0; i < h; ++i) {
        const int32_t d = i / 2;
        canvas.lineFromTo(x + d, y - d, x + d, y + d + 1);
    }
    canvas.textOut(x + h / 2, y - h / 2, text);
    return h;
}

void TArea::paintNameAt(TCanvas& canvas, float xRatio, float yRatio, int32_t zoom) const {
    paintName(canvas, viewCoord(m_center.x, xRatio, zoom), viewCoord(m_center.y, yRatio, zoom));
}

void TArea::paintLabel(TCanvas& canvas, float xRatio, float yRatio, int32_t zoom, const std::string& text) const {
    const int32_t x = viewCoord(m_center.x, xRatio, zoom), y = viewCoord(m_center.y, yRatio, zoom);
    const int32_t h = paintName(canvas, x, y);
    canvas.textOut(x + h / 2, y + h / 2, text);
}

namespace {

// Columns covered so far, as sorted disjoint intervals (first, last).
using TCovered = std::vector<std::pair<int64_t, int64_t>>;

// Gives `row` to every column of first .. last that no interval covers yet,
// then covers first .. last. Walking the runs by row, each column gets the
// row of the first run that reaches it, without visiting a column twice.
void coverRun(TCovered& covered, TCovered& spare, int64_t first, int64_t last, int32_t row, int32_t* table) {
    int64_t c = first;
    for (const auto& [a, b] : covered) {
        if (b < c) continue;
        if (a > last) break;
        for (int64_t k = c; k < a; ++k) table[k] = row;
        c = std::max(c, b + 1);
        if (c > last) break;
    }
    for (int64_t k = c; k <= last; ++k) table[k] = row;
    spare.clear();
    bool placed = false;
    for (const auto& iv : covered) {
        if (iv.second < first - 1) {
            spare.push_back(iv);
        } else if (iv.first > last + 1) {
            if (!placed) spare.emplace_back(first, last);
            placed = true;
            spare.push_back(iv);
        } else {
            first = std::min(first, iv.first);
            last = std::max(last, iv.second);
        }
    }
    if (!placed) spare.emplace_back(first, last);
    covered.swap(spare);
}

}  // namespace

void TArea::paintOutline(TCanvas& canvas, float xRatio, float yRatio, int32_t zoom) const {
    // One entry per image column from the runs' leftmost column (at least
    // 0) to their rightmost one, as far as the view can show them.
    int64_t columns = 0;
    int64_t from = -1;
    for (const TAreaLine& l : m_lines) {
        columns = std::max<int64_t>(columns, int64_t(l.last) + 1);
        if (l.row >= 0 && l.last >= 0) {
            const int64_t first = std::max<int64_t>(l.first, 0);
            from = from < 0 ? first : std::min(from, first);
        }
    }
    const double factor = double(xRatio) * zoom * 0.01;
    if (factor > 0) columns = std::min<int64_t>(columns, int64_t(canvas.width() / factor) + 2);
    columns = std::min(columns, kMaxOutlineColumns);
    if (from < 0 || from > columns) from = columns;
    auto plot = [&](int32_t col, int32_t row) {
        canvas.setPixel(viewCoord(col, xRatio, zoom), viewCoord(row, yRatio, zoom), clRed);
    };
    // the runs by row: the first to reach a column gives its top, the last
    // its bottom (-1: no run reaches it)
    std::vector<int32_t> order;
    order.reserve(m_lines.size());
    for (size_t i = 0; i < m_lines.size(); ++i)
        if (m_lines[i].row >= 0) order.push_back(int32_t(i));
    std::stable_sort(order.begin(), order.end(),
                     [&](int32_t a, int32_t b) { return m_lines[size_t(a)].row < m_lines[size_t(b)].row; });
    std::vector<int32_t> top(size_t(columns - from), -1), bottom(size_t(columns - from), -1);
    TCovered covered, spare;
    auto cover = [&](const TAreaLine& l, int32_t* table) {
        const int64_t first = std::max<int64_t>(l.first, from), last = std::min<int64_t>(l.last, columns - 1);
        if (first <= last) coverRun(covered, spare, first - from, last - from, l.row, table);
    };
    for (int32_t i : order) cover(m_lines[size_t(i)], top.data());
    covered.clear();
    for (auto it = order.rbegin(); it != order.rend(); ++it) cover(m_lines[size_t(*it)], bottom.data());
    for (const TAreaLine& l : m_lines) {
        if (l.row < 0) continue;
        plot(l.first, l.row);
        plot(l.last, l.row);
    }
    for (int64_t c = from; c < columns; ++c) {
        if (top[size_t(c - from)] != -1) plot(int32_t(c), top[size_t(c - from)]);
        if (bottom[size_t(c - from)] != -1) plot(int32_t(c), bottom[size_t(c - from)]);
    }
}

void TFillLines::operator()(const TAreaLine& line) const {
    if (line.row < 0 || line.row >= m_target.height()) return;
    const int32_t first = std::max(line.first, 0), last = std::min(line.last, m_target.width() - 1);
    if (first > last) return;
    std::fill(m_target.getRow(line.row) + first, m_target.getRow(line.row) + last + 1, m_value);
}

void TMaskArea::save(TStream& stream) const {
    TByteMatrix::save(stream);
    stream << m_name;
}

void TMaskArea::load(TStream& stream) {
    TByteMatrix::load(stream);
    m_name.clear();
    stream >> m_name;
}

void TMaskArea::assign(const TPersist& source) {
    const auto* matrix = dynamic_cast<const TByteMatrix*>(&source);
    if (!matrix) raiseError("TMaskArea::assign -> %s is not area", source.className());
    TByteMatrix::assign(source);
    if (const auto* maskArea = dynamic_cast<const TMaskArea*>(matrix)) m_name = maskArea->m_name;
}

void registerAreaClasses() { registerClass<TArea>("TArea"); }

void registerMaskAreaClasses() { registerClass<TMaskArea>("TMaskArea"); }

}  // namespace ko
