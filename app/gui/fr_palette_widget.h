// The palette bar as a widget: the plain bar (app/live/fr_palette.h) with
// its value axis `pbAxis`, the colour panel `pnColor` (the axis button
// `sbAxis` above the colour bar `pbColor`, the colour bar outermost) and
// the palette menu `pmColor`, which the right button opens over the colour
// bar. The widget's width follows the axis button (72 or 26).
#pragma once

#include <QWidget>

#include "app/live/fr_palette.h"

class QActionGroup;
class QMenu;
class QToolButton;

namespace ko {
class TPaintBox;
}

namespace verdilux {

class TFrPaletteWidget : public QWidget, public TFrPalette {
public:
    explicit TFrPaletteWidget(QWidget* parent = nullptr, ko::TPaletteList* list = GetPalettes());
    ~TFrPaletteWidget() override;

    QMenu* menuWidget() const { return m_menu; }
    // The colour bar and the axis button offered to the operator or not
    // (the axis stays as it is).
    void setBarEnabled(bool on);

protected:
    void menuChanged() override;
    void invalidateColor() override;
    void repaintAxisBox() override;
    void layoutChanged() override;
    void resizeEvent(QResizeEvent* event) override;

private:
    class TColorBox;

    ko::TPaintBox* m_axisBox;
    QWidget* m_colorPanel;
    TColorBox* m_colorBox;
    QToolButton* m_axisButton;
    QMenu* m_menu;
    QActionGroup* m_group = nullptr;
};

}  // namespace verdilux
