#include "gui/flow_layout.h"

#include <QWidget>
#include <algorithm>
#include <cstdint>

namespace ko {

namespace {

// The least height of an item `width` wide.
int leastHeightAt(const QLayoutItem* item, int width) {
    const int least = item->minimumSize().height();
    return std::max(least, item->hasHeightForWidth() ? item->minimumHeightForWidth(width) : least);
}

// The height of an item `width` wide: what it prefers there, at least its least.
int heightAt(const QLayoutItem* item, int width) {
    return std::max(leastHeightAt(item, width),
                    item->hasHeightForWidth() ? item->heightForWidth(width) : item->sizeHint().height());
}

// The width an item takes at least: only an item whose height follows its
// width (a flow of its own) trades width for height; the others keep their
// preferred width, which their texts need, and wrap whole.
int leastWidth(const QLayoutItem* item) {
    const int least = item->minimumSize().width();
    return item->hasHeightForWidth() ? least : std::max(least, item->sizeHint().width());
}

}  // namespace

TFlowLayout::TFlowLayout(QWidget* parent) : QLayout(parent) {}

TFlowLayout::~TFlowLayout() {
    while (QLayoutItem* item = takeAt(0)) delete item;
}

void TFlowLayout::addItem(QLayoutItem* item) {
    m_items.push_back(item);
    invalidate();
}

int TFlowLayout::count() const { return int(m_items.size()); }

QLayoutItem* TFlowLayout::itemAt(int index) const {
    return index >= 0 && index < count() ? m_items[size_t(index)] : nullptr;
}

QLayoutItem* TFlowLayout::takeAt(int index) {
    if (index < 0 || index >= count()) return nullptr;
    QLayoutItem* item = m_items[size_t(index)];
    m_items.erase(m_items.begin() + index);
    invalidate();
    return item;
}

Qt::Orientations TFlowLayout::expandingDirections() const { return {}; }

bool TFlowLayout::hasHeightForWidth() const { return true; }

int TFlowLayout::heightForWidth(int width) const { return flow(width).preferred; }

int TFlowLayout::minimumHeightForWidth(int width) const { return flow(width).least; }

QSize TFlowLayout::sizeHint() const {
    if (m_sizeHint) return *m_sizeHint;
    const unsigned changes = m_changes;
    int width = 0, height = 0, shown = 0;
    for (const QLayoutItem* item : m_items) {
        if (item->isEmpty()) continue;
        const int w = item->sizeHint().expandedTo(item->minimumSize()).width();
        width += w;
        height = std::max(height, heightAt(item, w));
        ++shown;
    }
    const QMargins m = contentsMargins();
    const QSize hint(width + std::max(0, shown - 1) * spacing() + m.left() + m.right(), height + m.top() + m.bottom());
    if (m_changes == changes) m_sizeHint = hint;
    return hint;
}

QSize TFlowLayout::minimumSize() const {
    if (m_minimumSize) return *m_minimumSize;
    const unsigned changes = m_changes;
    int width = 0, height = 0;
    for (const QLayoutItem* item : m_items)
        if (!item->isEmpty()) {
            width = std::max(width, leastWidth(item));
            height = std::max(height, item->minimumSize().height());
        }
    const QMargins m = contentsMargins();
    const QSize least(width + m.left() + m.right(), height + m.top() + m.bottom());
    if (m_changes == changes) m_minimumSize = least;
    return least;
}

void TFlowLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    // a copy: a widget set to its place may ask its own layout again, which
    // can tell this one its hint changed (invalidate() forgets the rows)
    const TFlow placed = flow(rect.width());
    const int least = placed.least, preferred = placed.preferred;
    // what the rect has beyond the rows' least heights, shared among the
    // rows by what each would take up to its preferred height
    const int surplus = std::clamp(rect.height() - least, 0, preferred - least);
    const int wanted = preferred - least;
    int given = 0, wantedSoFar = 0;
    int y = rect.y() + contentsMargins().top();
    for (const TRow& row : placed.rows) {
        // rounded on the running sums, so the shares add up to the surplus
        wantedSoFar += row.preferred - row.least;
        const int upTo = wanted > 0 ? int(int64_t(surplus) * wantedSoFar / wanted) : 0;
        const int rowHeight = row.least + upTo - given;
        given = upTo;
        for (const TRow::TPlaced& p : row.items)
            p.item->setGeometry(QRect(rect.x() + p.x, y, p.width, rowHeight));
        y += rowHeight + std::max(0, spacing());
    }
}

void TFlowLayout::invalidate() {
    ++m_changes;
    for (TFlow& f : m_flows) f = TFlow();
    m_sizeHint.reset();
    m_minimumSize.reset();
    QLayout::invalidate();
}

const TFlowLayout::TFlow& TFlowLayout::flow(int width) const {
    const auto at = std::find_if(m_flows.begin(), m_flows.end(), [&](const TFlow& f) { return f.known && f.width == width; });
    if (at != m_flows.end()) {
        std::rotate(m_flows.begin(), at, at + 1);
        return m_flows.front();
    }
    const unsigned changes = m_changes;
    TFlow placed = place(width);
    if (m_changes != changes) {
        m_unkept = std::move(placed);
        return m_unkept;
    }
    m_flows.back() = std::move(placed);  // in place of the one asked the longest ago
    std::rotate(m_flows.begin(), m_flows.end() - 1, m_flows.end());
    return m_flows.front();
}

TFlowLayout::TFlow TFlowLayout::place(int width) const {
    const QMargins m = contentsMargins();
    const int room = width - m.left() - m.right();
    const int gap = std::max(0, spacing());
    TFlow out;
    out.known = true;
    out.width = width;
    int x = 0;
    for (QLayoutItem* item : m_items) {
        if (item->isEmpty()) continue;
        // its preferred width where the row has it, never below its least
        const QSize hint = item->sizeHint().expandedTo(item->minimumSize());
        const int w = std::max(leastWidth(item), std::min(hint.width(), room));
        if (out.rows.empty() || (!out.rows.back().items.empty() && x + w > room)) {
            out.rows.emplace_back();
            x = 0;
        }
        TRow& row = out.rows.back();
        row.items.push_back({item, m.left() + x, w});
        row.least = std::max(row.least, leastHeightAt(item, w));
        row.preferred = std::max(row.preferred, heightAt(item, w));
        x += w + gap;
    }
    // the rows' heights, margins and gaps included
    const int gaps = out.rows.empty() ? 0 : int(out.rows.size() - 1) * gap;
    for (const TRow& row : out.rows) {
        out.least += row.least;
        out.preferred += row.preferred;
    }
    out.least += gaps + m.top() + m.bottom();
    out.preferred += gaps + m.top() + m.bottom();
    return out;
}

}  // namespace ko
