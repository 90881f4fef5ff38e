// The selector form of the protocol generator: the device's ready-made
// protocols as a one-column list on the left, its wizards as picture tiles
// three a row on the right, both owner-drawn grids; OK, Cancel and Help.
// What it decides is `TSelector` (tools/stepsmith/selector.h); the form draws
// that state and forwards its events there.
#pragma once

#include <QDialog>
#include <QPixmap>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "gui/draw_grid.h"
#include "tools/stepsmith/selector.h"

class QFrame;
class QLabel;
class QPushButton;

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
