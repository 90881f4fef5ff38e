/*
 * Lays out, scrolls and paints a grid of equal cells and keeps one of them current. Column and row
 * counts, cell sizes and the line setting give the content's size, from which the scroll ranges
 * follow. The scroll values then link cells to viewport points, in one direction for painting and
 * in the other for the mouse. Layout, hit test and scroll range all step by cell size plus line
 * width, so a change to that step must reach all three.
 */
#include "gui/draw_grid.h"

#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>

namespace {

// The grid's own colours: cells on the window colour, lines between them
// in the light grey of the class library's grids.
const QColor kGridBackground(255, 255, 255);
const QColor kGridLine(192, 192, 192);

}  // namespace

TDrawGrid::TDrawGrid(QWidget* parent) : QAbstractScrollArea(parent) {
    // The grids are no tab stops; a click still gives them the focus.
    setFocusPolicy(Qt::ClickFocus);
    viewport()->setAutoFillBackground(false);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
}

void TDrawGrid::setColCount(int count) {
    m_cols = count < 1 ? 1 : count;
    // The current cell is pulled back without asking OnSelectCell: with column 7 current, a count
    // of 5 leaves column 4.
    if (m_col >= m_cols) m_col = m_cols - 1;
    updateScrollBars();
    viewport()->update();
}

void TDrawGrid::setRowCount(int count) {
    m_rows = count < 1 ? 1 : count;
    if (m_row >= m_rows) m_row = m_rows - 1;
    updateScrollBars();
    viewport()->update();
}

void TDrawGrid::setDefaultColWidth(int width) {
    m_colWidth = width;
    updateScrollBars();
}

void TDrawGrid::setDefaultRowHeight(int height) {
    m_rowHeight = height;
    updateScrollBars();
}

void TDrawGrid::setGridLines(bool on) {
    m_lines = on;
    updateScrollBars();
}

QRect TDrawGrid::cellRect(int col, int row) const {
    // The step includes the line, the returned size does not: with 64 pixel cells and lines on,
    // column 2 starts at 130, or at 100 when scrolled by 30.
    return QRect(col * (m_colWidth + line()) - horizontalScrollBar()->value(),
                 row * (m_rowHeight + line()) - verticalScrollBar()->value(), m_colWidth, m_rowHeight);
}

bool TDrawGrid::cellAt(const QPoint& point, int& col, int& row) const {
    const int x = point.x() + horizontalScrollBar()->value();
    const int y = point.y() + verticalScrollBar()->value();
    // Division rounds towards zero, so -5 / 65 would count as column 0 without this test.
    if (x < 0 || y < 0) return false;
    col = x / (m_colWidth + line());
    row = y / (m_rowHeight + line());
    // `col` and `row` are written even when the answer is false, so callers must check it before
    // using them.
    return col < m_cols && row < m_rows;
}

bool TDrawGrid::selectCell(int col, int row) {
    if (col < 0 || row < 0 || col >= m_cols || row >= m_rows) return false;
    bool can = true;
    // Asked before the move, so col() and row() still give the old cell inside the handler; one
    // that leaves `can` alone agrees.
    if (OnSelectCell) OnSelectCell(col, row, can);
    if (!can) return false;
    m_col = col;
    m_row = row;
    viewport()->update();
    return true;
}

void TDrawGrid::updateScrollBars() {
    const int w = m_cols * (m_colWidth + line()), h = m_rows * (m_rowHeight + line());
    const QSize view = viewport()->size();
    // The range is the hidden part only: 10 columns of 65 pixels in a view of 400 scroll from 0 to
    // 250.
    horizontalScrollBar()->setRange(0, w > view.width() ? w - view.width() : 0);
    horizontalScrollBar()->setPageStep(view.width());
    horizontalScrollBar()->setSingleStep(m_colWidth + line());
    verticalScrollBar()->setRange(0, h > view.height() ? h - view.height() : 0);
    verticalScrollBar()->setPageStep(view.height());
    verticalScrollBar()->setSingleStep(m_rowHeight + line());
}

void TDrawGrid::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    updateScrollBars();
}

void TDrawGrid::paintEvent(QPaintEvent*) {
    QPainter painter(viewport());
    painter.fillRect(viewport()->rect(), kGridBackground);
    for (int r = 0; r < m_rows; ++r)
        for (int c = 0; c < m_cols; ++c) {
            const QRect cell = cellRect(c, r);
            if (!cell.intersects(viewport()->rect())) continue;
            if (m_lines) {
                // QRect::right() is the last pixel inside the cell, so the line lies just outside
                // it; the extra pixel of height fills the corner where both lines meet.
                painter.fillRect(QRect(cell.right() + 1, cell.top(), 1, cell.height() + 1), kGridLine);
                painter.fillRect(QRect(cell.left(), cell.bottom() + 1, cell.width() + 1, 1), kGridLine);
            }
            // Saved around each cell, so neither the clip nor a pen or font set while drawing
            // reaches the next one.
            painter.save();
            painter.setClipRect(cell);
            DrawCell(painter, c, r, cell, c == m_col && r == m_row);
            painter.restore();
        }
}

void TDrawGrid::mousePressEvent(QMouseEvent* event) {
    QAbstractScrollArea::mousePressEvent(event);
    if (event->button() != Qt::LeftButton) return;
    // Set before the hit test, so a press beside the cells or on a refused cell still leads to
    // OnClick.
    m_pressed = true;
    int c, r;
    if (cellAt(event->position().toPoint(), c, r)) selectCell(c, r);
}

void TDrawGrid::mouseReleaseEvent(QMouseEvent* event) {
    QAbstractScrollArea::mouseReleaseEvent(event);
    if (event->button() != Qt::LeftButton || !m_pressed) return;
    m_pressed = false;
    if (viewport()->rect().contains(event->position().toPoint()) && OnClick) OnClick();
}

void TDrawGrid::mouseDoubleClickEvent(QMouseEvent* event) {
    // `m_pressed` is not set here, so the release that ends a double click calls no second
    // OnClick.
    QAbstractScrollArea::mouseDoubleClickEvent(event);
    if (event->button() != Qt::LeftButton) return;
    // The second press of a double click moves the current cell as well.
    int c, r;
    if (cellAt(event->position().toPoint(), c, r)) selectCell(c, r);
    if (OnDblClick) OnDblClick();
}

void TDrawGrid::DrawCell(QPainter& painter, int col, int row, const QRect& cell, bool selected) {
    if (OnDrawCell) OnDrawCell(painter, col, row, cell, selected);
}
