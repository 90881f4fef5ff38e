#include "gui/flow_layout.h"

#include <QWidget>
#include <algorithm>

namespace ko {

namespace {

// The height of an item `width` wide: what it needs there, at least its least.
int heightAt(const QLayoutItem* item, int width) {
    const int least = item->minimumSize().height();
    return std::max(least, item->hasHeightForWidth() ? item->heightForWidth(width) : item->sizeHint().height());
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

void TFlowLayout::addItem(QLayoutItem* item) { m_items.push_back(item); }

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

int TFlowLayout::heightForWidth(int width) const { return arrange(QRect(0, 0, width, 0), false); }

QSize TFlowLayout::sizeHint() const {
    int width = 0, height = 0, shown = 0;
    for (const QLayoutItem* item : m_items) {
        if (item->isEmpty()) continue;
        const int w = item->sizeHint().expandedTo(item->minimumSize()).width();
        width += w;
        height = std::max(height, heightAt(item, w));
        ++shown;
    }
    const QMargins m = contentsMargins();
    return QSize(width + std::max(0, shown - 1) * spacing() + m.left() + m.right(), height + m.top() + m.bottom());
}

QSize TFlowLayout::minimumSize() const {
    int width = 0, height = 0;
    for (const QLayoutItem* item : m_items)
        if (!item->isEmpty()) {
            width = std::max(width, leastWidth(item));
            height = std::max(height, item->minimumSize().height());
        }
    const QMargins m = contentsMargins();
    return QSize(width + m.left() + m.right(), height + m.top() + m.bottom());
}

void TFlowLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    arrange(rect, true);
}

int TFlowLayout::arrange(const QRect& rect, bool apply) const {
    const QMargins m = contentsMargins();
    const QRect area = rect.marginsRemoved(m);
    const int gap = std::max(0, spacing());
    struct Placed {
        QLayoutItem* item;
        int x, width;
    };
    std::vector<Placed> row;
    int x = area.x(), y = area.y(), rowHeight = 0;
    const auto endRow = [&] {
        if (row.empty()) return;
        if (apply)
            for (const Placed& p : row) p.item->setGeometry(QRect(p.x, y, p.width, rowHeight));
        y += rowHeight + gap;
        row.clear();
        rowHeight = 0;
        x = area.x();
    };
    for (QLayoutItem* item : m_items) {
        if (item->isEmpty()) continue;
        // its preferred width where the row has it, never below its least
        const QSize hint = item->sizeHint().expandedTo(item->minimumSize());
        const int width = std::max(leastWidth(item), std::min(hint.width(), area.width()));
        if (!row.empty() && x + width > area.x() + area.width()) endRow();
        row.push_back({item, x, width});
        rowHeight = std::max(rowHeight, heightAt(item, width));
        x += width + gap;
    }
    endRow();
    const int used = y == area.y() ? 0 : y - gap - area.y();
    return used + m.top() + m.bottom();
}

}  // namespace ko
