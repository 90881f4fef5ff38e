/*
 * Draws column titles centred in row 0 of a grid. SetTitles stores them and calls Update, which
 * sets the column count and asks for a repaint, and that leads to DrawCell.
 */
#include "controls/gui/title_grid.h"

#include "controls/print_layout.h"
#include "gui/qt_canvas.h"

namespace ko {

TTitleGrid::TTitleGrid(QWidget* parent) : TDrawGrid(parent) {}

void TTitleGrid::SetTitles(const std::vector<std::string>& titles) {
    Titles = titles;
    Update();
}

void TTitleGrid::Update() {
    setColCount(int(Titles.size()));
    viewport()->update();
}

void TTitleGrid::DrawCell(QPainter& painter, int col, int row, const QRect& cell, bool selected) {
    // Titles can be shorter than the column count until Update runs, so the index is checked.
    if (row == 0 && col >= 0 && size_t(col) < Titles.size()) {
        TQtCanvas canvas(painter);
        canvas.Brush.Style = bsClear;
        const std::string& title = Titles[size_t(col)];
        const TRect r = Rect(cell.left(), cell.top(), cell.left() + cell.width(), cell.top() + cell.height());
        const TPoint at = centredText(r, canvas.textWidth(title), canvas.textHeight(title));
        canvas.textOut(at.x, at.y, title);
    }
    TDrawGrid::DrawCell(painter, col, row, cell, selected);
}

}  // namespace ko
