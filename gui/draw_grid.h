// The owner-drawn grid of the class library: equal cells that the owner
// paints in OnDrawCell, a current cell the owner may refuse to move to,
// scroll bars when the cells outgrow the frame. Stepsmith's selector lists
// and the titled grid (controls/gui/title_grid.h) build on it.
#pragma once

#include <QAbstractScrollArea>
#include <QPainter>
#include <functional>

// A grid of equal cells that its owner paints, with a current cell that the
// owner may refuse to move to, scrolled when it outgrows its frame.
class TDrawGrid : public QAbstractScrollArea {
public:
    explicit TDrawGrid(QWidget* parent);

    void setColCount(int count);
    void setRowCount(int count);
    int colCount() const { return m_cols; }
    int rowCount() const { return m_rows; }
    void setDefaultColWidth(int width);
    void setDefaultRowHeight(int height);
    // Lines of one pixel between the cells.
    void setGridLines(bool on);
    int col() const { return m_col; }
    int row() const { return m_row; }
    // The cell's rectangle in the viewport's coordinates.
    QRect cellRect(int col, int row) const;
    // The cell under a viewport point; false outside every cell.
    bool cellAt(const QPoint& point, int& col, int& row) const;
    // Makes the cell current when the owner lets it; true when it did.
    bool selectCell(int col, int row);

    std::function<void(QPainter& painter, int col, int row, const QRect& cell, bool selected)> OnDrawCell;
    std::function<void(int col, int row, bool& canSelect)> OnSelectCell;
    std::function<void()> OnClick;
    std::function<void()> OnDblClick;

protected:
    // Draws one cell, clipped to it: by default the owner's OnDrawCell.
    virtual void DrawCell(QPainter& painter, int col, int row, const QRect& cell, bool selected);
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void updateScrollBars();
    int line() const { return m_lines ? 1 : 0; }

    int m_cols = 1, m_rows = 1;
    int m_colWidth = 64, m_rowHeight = 24;
    bool m_lines = true;
    int m_col = 0, m_row = 0;
    bool m_pressed = false;
};
