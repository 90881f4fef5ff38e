/*
 * Builds the curve grid window and turns clicks, double clicks and typing into calls on the
 * TChartParamEditor it holds, then repaints the grid from that editor. Row 0 is the title row, so
 * records start at row 1. One line edit is shared by the editable cells: startEdit lays it over a
 * cell and remembers that cell, and typed text goes there. showParams binds a list of records
 * before it shows the window.
 */
#include "app/gui/chart_param_form.h"

#include <QCheckBox>
#include <QColorDialog>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/gui/window_command.h"
#include "controls/gui/title_grid.h"
#include "gui/cp1252.h"

namespace verdilux {

namespace {

// TColor keeps red in the low byte and blue in the third, the reverse of the usual RRGGBB:
// 0xFF8000 gives red 0, green 128, blue 255.
QColor qColorOf(ko::TColor bgr) { return QColor(int(bgr & 0xFF), int((bgr >> 8) & 0xFF), int((bgr >> 16) & 0xFF)); }

// Six titled columns of 69 take 414 of the 428 pixels the window starts with.
constexpr int kColumnWidth = 69;

}  // namespace

TfmChartParam::TfmChartParam(QWidget* parent) : QDialog(parent, Qt::Tool | Qt::WindowStaysOnTopHint) {
    setObjectName(QStringLiteral("TfmChartParam"));
    setWindowTitle(QStringLiteral("Graph Editor"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    Grid = new ko::TTitleGrid(this);
    Grid->setObjectName(QStringLiteral("Grid"));
    Grid->SetTitles(std::vector<std::string>(TChartParamEditor::kTitles, TChartParamEditor::kTitles + 6));
    // one width for every column: the grid has no column widths of their own
    Grid->setDefaultColWidth(kColumnWidth);
    Grid->setRowCount(2);
    layout->addWidget(Grid, 1);
    auto* bottom = new QHBoxLayout;
    auto* group = new QGroupBox(QStringLiteral("Visible"), this);
    group->setObjectName(QStringLiteral("GroupBox1"));
    auto* groupLayout = new QHBoxLayout(group);
    cbShow = new QCheckBox(QStringLiteral("Enable"), group);
    cbShow->setObjectName(QStringLiteral("cbShow"));
    cbShow->setChecked(true);
    auto* btSetOn = new QPushButton(QStringLiteral("Set On"), group);
    btSetOn->setObjectName(QStringLiteral("btSetOn"));
    auto* btSetOff = new QPushButton(QStringLiteral("Set Off"), group);
    btSetOff->setObjectName(QStringLiteral("btSetOff"));
    groupLayout->addWidget(cbShow);
    groupLayout->addWidget(btSetOn);
    groupLayout->addWidget(btSetOff);
    bottom->addWidget(group);
    bottom->addStretch(1);
    auto* btCancel = new QPushButton(QStringLiteral("Close"), this);
    btCancel->setObjectName(QStringLiteral("btCancel"));
    bottom->addWidget(btCancel);
    layout->addLayout(bottom);
    resize(428, 103);

    // A child of the viewport, so that startEdit can use a cell's rectangle as the edit's geometry
    // without converting it.
    m_edit = new QLineEdit(Grid->viewport());
    m_edit->setObjectName(QStringLiteral("cellEdit"));
    m_edit->hide();

    // onChange is looked up at each call, so the owner may set it after construction or leave it
    // empty.
    m_editor.onChange = [this] {
        if (onChange) onChange();
    };
    // A cancelled colour dialog returns an invalid QColor; the caller's colour is then left
    // untouched.
    chooseColor = [this](ko::TColor& color) {
        const QColor chosen = QColorDialog::getColor(qColorOf(color), this);
        if (!chosen.isValid()) return false;
        color = ko::TColor(chosen.red()) | ko::TColor(chosen.green()) << 8 | ko::TColor(chosen.blue()) << 16;
        return true;
    };
    Grid->OnDrawCell = [this](QPainter& painter, int col, int row, const QRect& cell, bool) {
        drawCell(painter, col, row, cell);
    };
    Grid->OnDblClick = [this] { cellDoubleClicked(Grid->col(), Grid->row()); };
    Grid->OnClick = [this] { startEdit(Grid->col(), Grid->row()); };
    // textEdited reports typing only, not setText, so filling the edit in startEdit writes nothing
    // back. Each keystroke goes straight to the editor; there is no later commit step.
    connectCommand(m_edit, &QLineEdit::textEdited, this, [this](const QString& text) {
        m_editor.setEditText(m_editRow, m_editCol, ko::cp1252Lossy(text));
    });
    // Comes on Return or loss of focus. The value is already stored by then, so hiding the edit
    // and repainting is enough.
    connectCommand(m_edit, &QLineEdit::editingFinished, this, [this] {
        m_edit->hide();
        Grid->viewport()->update();
    });
    // Connected after the box was first checked, so construction does not run enableChanged. Later
    // setChecked calls from code do run it when the state changes.
    connectCommand(cbShow, &QCheckBox::toggled, this, [this](bool on) {
        m_editor.enabled = on;
        m_editor.enableChanged();
        Grid->viewport()->update();
    });
    connectCommand(btSetOn, &QPushButton::clicked, this, [this] {
        m_editor.setAll(true);
        Grid->viewport()->update();
    });
    connectCommand(btSetOff, &QPushButton::clicked, this, [this] {
        m_editor.setAll(false);
        Grid->viewport()->update();
    });
    connect(btCancel, &QPushButton::clicked, this, &QDialog::hide);
}

// Hides the edit because the cell it lay over may not exist in the new list. The height follows
// the row count plus 80 pixels, so 4 rows of 20 pixels give 160; the width stays as the user left
// it.
void TfmChartParam::showParams(TChartParams& params) {
    m_editor.showParams(params);
    m_edit->hide();
    Grid->setRowCount(m_editor.rowCount());
    resize(width(), m_editor.rowCount() * Grid->cellRect(0, 0).height() + 80);
    show();
    raise();
}

void TfmChartParam::drawCell(QPainter& painter, int col, int row, const QRect& cell) {
    if (row < 1) return;
    const TChartParam* p = m_editor.record(row);
    if (!p) return;
    if (col == 2) {
        const QRect inner = cell.adjusted(5, 5, -5, -5);
        painter.fillRect(inner, qColorOf(p->getColor()));
        painter.setPen(Qt::black);
        painter.drawRect(inner);
        return;
    }
    painter.setPen(Qt::black);
    painter.drawText(cell, Qt::AlignCenter, ko::fromCp1252(m_editor.cellText(row, col)));
}

void TfmChartParam::cellDoubleClicked(int col, int row) {
    if (row < 1 || col < 1) return;
    if (col == 1) {
        m_editor.toggleVisible(row, col);
    } else if (col == 2) {
        TChartParam* p = m_editor.record(row);
        // The dialog works on a local copy, so the record changes only through setColor after an
        // accepted choice.
        ko::TColor color = p ? p->getColor() : 0;
        if (p && chooseColor && chooseColor(color)) p->setColor(color);
    }
    Grid->viewport()->update();
}

// The form and the grid pass column then row, while the editor takes row then column; keep the
// swap when adding calls. A cell that cannot be edited also closes an edit still open elsewhere.
bool TfmChartParam::startEdit(int col, int row) {
    if (!m_editor.canEdit(row, col)) {
        m_edit->hide();
        return false;
    }
    m_editCol = col;
    m_editRow = row;
    m_edit->setGeometry(Grid->cellRect(col, row));
    m_edit->setText(ko::fromCp1252(m_editor.editText(row, col)));
    m_edit->show();
    m_edit->setFocus();
    m_edit->selectAll();
    return true;
}

}  // namespace verdilux
