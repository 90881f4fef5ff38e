/*
 * Keeps a menu in step with the palette list and tracks which entry is selected. Menu clicks,
 * presses on the colour bar and list changes all lead to `applyPalette()`, which calls `onApply`,
 * updates the check marks and then notifies the owner. `m_selected` indexes menu and list alike,
 * so both must keep the same order, and `fillMenu()` has to run before a selection can be applied.
 */
#include "app/live/fr_palette.h"

namespace verdilux {

TFrPalette::TFrPalette(ko::TPaletteList* list) : m_list(list) {
    // The list keeps a bare pointer to this object, so the destructor must remove the same pair.
    if (m_list) m_list->addHandler(&TFrPalette::listChanged, this);
}

TFrPalette::~TFrPalette() {
    if (m_list) m_list->removeHandler(&TFrPalette::listChanged, this);
}

void TFrPalette::listChanged(void* data, int32_t code, int32_t index) {
    static_cast<TFrPalette*>(data)->onListChange(code, index);
}

void TFrPalette::appendItem(int32_t index) {
    if (!m_list || index < 0 || index >= m_list->count()) return;
    TMenuItem item;
    item.palette = m_list->get(index);
    item.caption = item.palette->getName();
    m_menu.push_back(item);
}

void TFrPalette::fillMenu() {
    m_menu.clear();
    const int32_t n = m_list ? m_list->count() : 0;
    for (int32_t i = 0; i < n; ++i) appendItem(i);
    menuChanged();
}

void TFrPalette::setPaletteIndex(int32_t index) {
    m_selected = selectionFor(index, m_list ? m_list->count() : 0);
    applyPalette();
}

void TFrPalette::applyPalette() {
    // Checked against the menu: with an empty menu the index is stored, but nothing is applied or
    // reported.
    if (m_selected < 0 || m_selected >= int32_t(m_menu.size())) return;
    if (onApply) onApply(TFrSender());
    for (size_t i = 0; i < m_menu.size(); ++i) m_menu[i].checked = int32_t(i) == m_selected;
    menuChanged();
    invalidateColor();
    notifyChange();
}

void TFrPalette::notifyChange() {
    if (onChange) {
        TFrSender sender;
        sender.palette = this;
        onChange(sender);
    }
    if (view) view->repaint();
}

void TFrPalette::setRange(double minimum, double maximum) {
    if (minimum == m_axis.value0 && maximum == m_axis.value1) return;
    m_axis.value0 = minimum;
    m_axis.value1 = maximum;
    repaintAxis();
}

void TFrPalette::repaintAxis() {
    if (m_axis.value0 == 0.0 && m_axis.value1 == 0.0) return;
    repaintAxisBox();
}

void TFrPalette::onListChange(int32_t code, int32_t index) {
    switch (code) {
        case 1:
            appendItem(index);
            menuChanged();
            break;
        case 2:
            if (index < 0 || index >= int32_t(m_menu.size())) return;
            m_menu.erase(m_menu.begin() + index);
            // Keeps the selection on its palette when an earlier one goes: with 2 selected,
            // removing 1 gives 1. Removing the selected entry moves to the one before it, and
            // removing 0 while it is selected gives -1.
            if (index <= m_selected) --m_selected;
            menuChanged();
            applyPalette();
            // `applyPalette()` returns early when nothing is left selected; the owner still has to
            // hear of the removal.
            notifyChange();
            break;
        case 3:
            if (index != m_selected) return;
            applyPalette();
            notifyChange();
            break;
        default:
            break;
    }
}

const ko::TPalette* TFrPalette::selectedPalette() const {
    // Through the menu, not the list: the list reports a removal before the
    // palette leaves it, and the menu is already as the list will be.
    if (m_selected < 0 || m_selected >= int32_t(m_menu.size())) return nullptr;
    return m_menu[size_t(m_selected)].palette;
}

void TFrPalette::menuItemClick(int32_t item) {
    if (item < 0 || item >= int32_t(m_menu.size()) || !m_list) return;
    // Looked up by identity, so the selection becomes the palette's present place in the list. A
    // palette no longer there changes nothing.
    const ko::TPalette* wanted = m_menu[size_t(item)].palette;
    for (int32_t i = 0; i < m_list->count(); ++i)
        if (m_list->get(i) == wanted) {
            m_selected = i;
            applyPalette();
            return;
        }
}

void TFrPalette::colorMouseDown(bool leftButton) {
    if (!leftButton || m_selected < 0) return;
    const int32_t n = m_list ? m_list->count() : 0;
    ++m_selected;
    // Wraps around: with three palettes, 2 steps to 3 and becomes 0.
    if (m_selected >= n) m_selected = 0;
    applyPalette();
}

void TFrPalette::axisButtonClick() {
    m_axisVisible = !m_axisVisible;
    layoutChanged();
}

void TFrPalette::setAxisVisible(bool visible) {
    if (visible != m_axisVisible) axisButtonClick();
}

void TFrPalette::paintColor(ko::TCanvas& canvas) const {
    const ko::TPalette* p = selectedPalette();
    if (p) ko::paintPaletteOnCanvas(canvas, *p, true);
}

void TFrPalette::paintAxis(ko::TCanvas& canvas, int32_t colorTop, int32_t colorHeight) {
    // Rows count downwards, hence the start value gets the larger position: a bar at 32, 100 high,
    // spans 131 up to 32.
    m_axis.pos0 = colorTop + colorHeight - 1;
    m_axis.pos1 = colorTop;
    ko::paintAxis(canvas, m_axis, 0);
}

}  // namespace verdilux
