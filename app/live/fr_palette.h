// The false-colour palette bar beside every image view: a vertical colour
// bar of the selected palette, a value axis that labels the colour range
// (start value at the bottom, end value at the top), a button that shows
// or hides the axis and a menu of the palette list's palettes. The owner
// says what the colours mean: it sets the range and re-renders its picture
// from `onChange`. The bar follows the palette list by itself (palettes
// added, removed or edited elsewhere).
//
// This is the plain part; the widget (app/gui/fr_palette_widget.h) derives
// from it and supplies menu, paint boxes and button through the hooks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/live/fr_view.h"
#include "imaging/axis.h"
#include "imaging/palette.h"

namespace verdilux {

class TFrPalette {
public:
    // Design sizes: the colour panel is 26 wide, the axis 46; the colour bar
    // starts 32 pixels below the top and ends 12 above the bottom.
    static constexpr int32_t kColorWidth = 26;
    static constexpr int32_t kAxisWidth = 46;
    static constexpr int32_t kColorTop = 32;
    static constexpr int32_t kColorBottomGap = 12;

    struct TMenuItem {
        std::string caption;
        // The palette the item stands for, found again by identity.
        const ko::TPalette* palette = nullptr;
        bool checked = false;
    };

    // Follows `list` (the program's palettes unless given) until destroyed.
    explicit TFrPalette(ko::TPaletteList* list = GetPalettes());
    virtual ~TFrPalette();
    TFrPalette(const TFrPalette&) = delete;
    TFrPalette& operator=(const TFrPalette&) = delete;

    // One menu item per palette of the list, in list order, none checked.
    void fillMenu();
    // An index outside the list becomes 0; on an empty list nothing is
    // selected. Then `applyPalette`.
    void setPaletteIndex(int32_t index);
    // What `setPaletteIndex` selects of a list of `count` palettes: the
    // index, 0 for one outside the list, -1 on an empty list.
    static int32_t selectionFor(int32_t index, int32_t count) {
        return count <= 0 ? -1 : index < 0 || index >= count ? 0 : index;
    }
    // With a selected palette: `onApply`, check its menu item, repaint the
    // colour bar, `notifyChange`.
    void applyPalette();
    // `onChange` with the bar as sender, then the view repaints at once.
    void notifyChange();
    // The values at the bottom and the top of the colour bar; the axis is
    // repainted only when they change.
    void setRange(double minimum, double maximum);
    // Repaints the axis at once unless both values are 0.
    void repaintAxis();
    // The palette list's notification: 1 appended, 2 removed, 3 changed.
    void onListChange(int32_t code, int32_t index);

    // The operator: a menu item picked, a press on the colour bar (the left
    // button steps to the next palette), the axis button.
    void menuItemClick(int32_t item);
    void colorMouseDown(bool leftButton);
    void axisButtonClick();

    // The colour bar, highest colour at the top; nothing without a palette.
    void paintColor(ko::TCanvas& canvas) const;
    // The axis beside a colour bar at `colorTop`, `colorHeight` high: the
    // start value on its bottom row, the end value on its top row.
    void paintAxis(ko::TCanvas& canvas, int32_t colorTop, int32_t colorHeight);

    int32_t selected() const { return m_selected; }
    // The selected palette, or null. Owners render with this one rather
    // than the list's entry at `selected()`: while the list reports a
    // removal, the palette still sits in it at its old place.
    const ko::TPalette* selectedPalette() const;
    const ko::TLinAxis& axis() const { return m_axis; }
    double minimum() const { return m_axis.value0; }
    double maximum() const { return m_axis.value1; }
    const std::vector<TMenuItem>& menu() const { return m_menu; }
    bool axisVisible() const { return m_axisVisible; }
    // Shows or hides the axis as the axis button does, when that changes.
    void setAxisVisible(bool visible);
    // The bar's width: the colour panel, and the axis when it shows.
    int32_t frameWidth() const { return kColorWidth + (m_axisVisible ? kAxisWidth : 0); }
    ko::TPaletteList* list() const { return m_list; }

    // Called first when a palette is applied (the live page rebuilds its
    // colour table there), with an empty sender.
    TFrHandler onApply;
    // After a palette was applied or the list changed, with the bar as
    // sender; owners give it the view's `onDraw`.
    TFrHandler onChange;
    // The view beside the bar (not owned); set together with its `palette`.
    TFrView* view = nullptr;

    // What the default hooks counted (tests).
    int64_t colorInvalidations = 0;
    int64_t axisRepaints = 0;
    int64_t menuChanges = 0;

protected:
    virtual void menuChanged() { ++menuChanges; }
    virtual void invalidateColor() { ++colorInvalidations; }
    virtual void repaintAxisBox() { ++axisRepaints; }
    // The axis was shown or hidden: the width changed.
    virtual void layoutChanged() {}

private:
    static void listChanged(void* data, int32_t code, int32_t index);
    void appendItem(int32_t index);

    ko::TPaletteList* m_list;
    int32_t m_selected = -1;
    ko::TLinAxis m_axis;
    std::vector<TMenuItem> m_menu;
    bool m_axisVisible = true;
};

}  // namespace verdilux
