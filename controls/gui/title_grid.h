// A draw grid whose first row shows column titles and whose column count
// follows the number of titles; every other cell, and row 0 after its
// title, is drawn by the owner's OnDrawCell.
#pragma once

#include <string>
#include <vector>

#include "gui/draw_grid.h"

namespace ko {

class TTitleGrid : public TDrawGrid {
public:
    explicit TTitleGrid(QWidget* parent);

    // Copies the titles (Windows-1252 text), sets the column count, redraws.
    void SetTitles(const std::vector<std::string>& titles);
    // After the owner changed Titles line by line: the column count again, redrawn.
    void Update();

    std::vector<std::string> Titles;

protected:
    void DrawCell(QPainter& painter, int col, int row, const QRect& cell, bool selected) override;
};

}  // namespace ko
