// "Graph Editor": a small stay-on-top window over a list of curve records
// (`TChartParams`) that a page owns. Its grid switches curves on and off,
// picks their colours and takes typed shifts and multipliers; "Enable",
// "Set On" and "Set Off" switch them all. What each does is
// `TChartParamEditor` (app/analysis/chart_params.h); the form draws it.
#pragma once

#include <QDialog>
#include <functional>

#include "app/analysis/chart_params.h"

class QCheckBox;
class QLineEdit;

namespace ko {
class TTitleGrid;
}  // namespace ko

namespace verdilux {

class TfmChartParam : public QDialog {
public:
    explicit TfmChartParam(QWidget* parent = nullptr);

    // Binds the list, sizes the grid and the window to it and shows the
    // window without waiting.
    void showParams(TChartParams& params);

    TChartParamEditor& editor() { return m_editor; }
    ko::TTitleGrid* grid() const { return Grid; }
    QCheckBox* enableBox() const { return cbShow; }
    // The in-place edit of "Y - shift" and "Multiplier" (hidden when none).
    QLineEdit* cellEdit() const { return m_edit; }

    // A double click on a grid cell (the grid's handler runs this).
    void cellDoubleClicked(int col, int row);
    // Starts editing a cell; false for cells that take no typing.
    bool startEdit(int col, int row);

    // After every visibility change.
    std::function<void()> onChange;
    // The colour dialog (tests answer it): false on Cancel.
    std::function<bool(ko::TColor& color)> chooseColor;

private:
    void drawCell(QPainter& painter, int col, int row, const QRect& cell);

    ko::TTitleGrid* Grid;
    QCheckBox* cbShow;
    QLineEdit* m_edit;
    int m_editCol = -1;
    int m_editRow = -1;
    TChartParamEditor m_editor;
};

}  // namespace verdilux
