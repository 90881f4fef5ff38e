// The selector form of the protocol generator: the device's ready-made
// protocols as a one-column list on the left, its wizards as picture tiles
// three a row on the right, both owner-drawn grids; OK, Cancel and Help.
// What it decides is `TSelector` (tools/stepsmith/selector.h); the form draws
// that state and forwards its events there.
#pragma once

#include <QAbstractScrollArea>
#include <QDialog>
#include <QPixmap>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tools/stepsmith/selector.h"

class QFrame;
class QLabel;
class QPushButton;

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

class TfmMain : public QDialog {
public:
    // `programDir` holds the configuration, protocols and wizards; `args`
    // are the program's arguments; `output` receives what goes to standard
    // output (default: standard output itself).
    TfmMain(const std::string& programDir, TWzdUi* ui, const std::vector<std::string>& args,
            std::function<void(const std::string&)> output = nullptr);

    // -1 (Cancel, closed), 1 (a wizard's text), 2 (a protocol).
    int result() const { return m_selector.result(); }
    const TSelector& selector() const { return m_selector; }
    // Every close of the form ends the output with its byte 0.
    void done(int r) override;

    QFrame* Panel1;
    QFrame* Panel2;
    QLabel* Panel3;
    QLabel* Panel4;
    TDrawGrid* FGridP;
    TDrawGrid* FGridW;
    QPushButton* btOk;
    QPushButton* btCancel;
    QPushButton* btHelp;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void FormShow();
    void gridClick(TSelector::Grid grid);
    void btOkClick();
    void btCancelClick();
    void FGridPDrawCell(QPainter& painter, int row, const QRect& cell);
    void FGridWDrawCell(QPainter& painter, int col, int row, const QRect& cell);
    bool loadPicture(const std::string& path);

    TSelector m_selector;
    // The tiles' pictures by file, made transparent in the colour of their
    // bottom-left pixel.
    std::map<std::string, QPixmap> m_pictures;
    bool m_shown = false;
};
