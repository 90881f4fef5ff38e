/*
 * Builds the selector window and joins its two grids to a TSelector, which holds the choice. A
 * grid asks the selector whether a cell may be chosen, a click makes that grid the active one, and
 * painting reads the state back, so the form keeps no choice of its own. OK and Cancel both end in
 * done(), which closes the selector before the dialog. The tiles' bitmaps are the one thing kept
 * here, looked up by path when a tile is drawn.
 */
#include "tools/stepsmith/gui/selector_form.h"

#include <QFrame>
#include <QImage>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <exception>

#include "gui/command_failure.h"
#include "gui/cp1252.h"
#include "gui/qt_canvas.h"
#include "gui/qt_dialog.h"

namespace {

// TRect's right and bottom lie one past the last pixel, while QRect::right() is the last pixel
// itself. A QRect at 0 with width 150 has right() 149 but must give Right 150, hence left plus
// width.
TRect toRect(const QRect& r) { return Rect(r.left(), r.top(), r.left() + r.width(), r.top() + r.height()); }
QRect toQRect(const TRect& r) { return QRect(r.Left, r.Top, r.Width(), r.Height()); }

// The tile captions' font height in pixels (the form's font).
constexpr int kFormFontPixels = 11;

}  // namespace

// ------------------------------------------------------------------ form

namespace {

QFrame* panel(QWidget* parent, const char* name, const QRect& geometry) {
    auto* p = new QFrame(parent);
    p->setObjectName(name);
    p->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    p->setLineWidth(1);
    p->setGeometry(geometry);
    return p;
}

// The caption strip at the top of a panel, in a large bold typewriter face.
QLabel* captionPanel(QFrame* parent, const char* name, const QString& text) {
    auto* l = new QLabel(text, parent);
    l->setObjectName(name);
    l->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    l->setAlignment(Qt::AlignCenter);
    QFont font(QStringLiteral("Courier New"));
    font.setStyleHint(QFont::TypeWriter);
    font.setPixelSize(21);
    font.setBold(true);
    l->setFont(font);
    l->setGeometry(1, 1, parent->width() - 2, 41);
    return l;
}

// The grid that fills a panel below its caption strip.
TDrawGrid* captionedGrid(QFrame* parent, const char* name) {
    auto* g = new TDrawGrid(parent);
    g->setObjectName(name);
    // The caption covers y 1 to 41, so the grid starts at 42. Taking 43 off the height leaves one
    // pixel for the panel's lower frame: 42 + (497 - 43) = 496.
    g->setGeometry(1, 42, parent->width() - 2, parent->height() - 43);
    return g;
}

QPushButton* button(QWidget* parent, const char* name, const QString& text, int left) {
    auto* b = new QPushButton(text, parent);
    b->setObjectName(name);
    b->setGeometry(left, 504, 75, 25);
    // The selector has no default button: Enter chooses nothing.
    b->setAutoDefault(false);
    return b;
}

}  // namespace

TfmMain::TfmMain(const std::string& programDir, TWzdUi* ui, const std::vector<std::string>& args,
                 std::function<void(const std::string&)> output)
    : m_selector(programDir, ui, std::move(output)) {
    setObjectName("fmMain");
    ko::setupForm(this, QStringLiteral("Select Menu Protocol or Wizard Type"), 652, 532);

    Panel1 = panel(this, "Panel1", QRect(0, 0, 192, 497));
    Panel3 = captionPanel(Panel1, "Panel3", QStringLiteral("Protocol Menu"));
    FGridP = captionedGrid(Panel1, "FGridP");
    FGridP->setDefaultColWidth(186);
    FGridP->setDefaultRowHeight(49);
    FGridP->setGridLines(false);

    Panel2 = panel(this, "Panel2", QRect(192, 0, 458, 497));
    Panel4 = captionPanel(Panel2, "Panel4", QStringLiteral("Wizard Type"));
    FGridW = captionedGrid(Panel2, "FGridW");
    // These counts hold until the first show, when FormShow sets those of the loaded entries.
    FGridW->setColCount(3);
    FGridW->setRowCount(3);
    FGridW->setDefaultColWidth(150);
    FGridW->setDefaultRowHeight(149);

    btOk = button(this, "btOk", QStringLiteral("Ok"), 8);
    btCancel = button(this, "btCancel", QStringLiteral("Cancel"), 112);
    btHelp = button(this, "btHelp", QStringLiteral("Help"), 552);

    FGridP->OnSelectCell = [this](int, int row, bool& can) {
        // A refused cell leaves both the grid's selection and the selector's row as they were, so
        // the two stay in step.
        can = m_selector.canSelectProtocol(row);
        if (can) m_selector.setProtocolRow(row);
    };
    FGridW->OnSelectCell = [this](int col, int row, bool& can) {
        can = m_selector.canSelectWizard(col, row);
        if (can) m_selector.setWizardCell(col, row);
    };
    FGridP->OnClick = [this] { gridClick(TSelector::PROTOCOLS); };
    FGridW->OnClick = [this] { gridClick(TSelector::WIZARDS); };
    FGridP->OnDblClick = [this] {
        // The grid has to be the active one before OK acts, since both lists keep a current entry.
        gridClick(TSelector::PROTOCOLS);
        btOkClick();
    };
    FGridW->OnDblClick = [this] {
        gridClick(TSelector::WIZARDS);
        btOkClick();
    };
    FGridP->OnDrawCell = [this](QPainter& p, int, int row, const QRect& cell, bool) { FGridPDrawCell(p, row, cell); };
    FGridW->OnDrawCell = [this](QPainter& p, int col, int row, const QRect& cell, bool) {
        FGridWDrawCell(p, col, row, cell);
    };
    connect(btOk, &QPushButton::clicked, this, [this] { btOkClick(); });
    connect(btCancel, &QPushButton::clicked, this, [this] { btCancelClick(); });

    // The loader must be in place before the arguments are parsed, so that a picture requested
    // during parsing finds it.
    m_selector.pictureLoader = [this](const std::string& path) { return loadPicture(path); };
    m_selector.parseCommandLine(args);
}

bool TfmMain::loadPicture(const std::string& path) {
    QImage image;
    // The format is fixed, so a picture of another kind is refused whatever its file name says. A
    // refusal adds nothing to m_pictures.
    if (!image.load(QString::fromLocal8Bit(path.c_str()), "BMP") || image.isNull()) return false;
    // Pixels of the bottom-left pixel's colour let the gradient show.
    image = image.convertToFormat(QImage::Format_ARGB32);
    // Rows count from the top, so the last row is the bottom one. The conversion to 32 bits has to
    // come first, because the loop reads each row as an array of QRgb.
    const QRgb transparent = image.pixel(0, image.height() - 1);
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x)
            if (line[x] == transparent) line[x] = qRgba(0, 0, 0, 0);
    }
    m_pictures[path] = QPixmap::fromImage(image);
    return true;
}

void TfmMain::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // A dialog gets a show event each time it is shown again; the grids are sized at the first one
    // only.
    if (!m_shown) {
        m_shown = true;
        FormShow();
    }
}

void TfmMain::FormShow() {
    FGridW->setColCount(m_selector.wizardColumns());
    FGridW->setRowCount(m_selector.wizardRows());
    FGridP->setRowCount(m_selector.protocolRows());
}

void TfmMain::gridClick(TSelector::Grid grid) {
    m_selector.activate(grid);
    // Both grids are repainted, because activating one takes the highlight off the other.
    FGridP->viewport()->update();
    FGridW->viewport()->update();
}

void TfmMain::btOkClick() {
    // a failure writes nothing, and the selector stays open
    verdilux::runCommand(this, "btOk", [this] {
        // When ok() is false the form stays open, as after a cancelled wizard. Otherwise the
        // dialog code follows the selector's result: -1 gives Rejected, 1 and 2 give Accepted.
        if (m_selector.ok()) done(m_selector.result() == -1 ? Rejected : Accepted);
    });
}

void TfmMain::btCancelClick() {
    m_selector.cancel();
    done(Rejected);
}

// Escape and the window's close button also arrive here, through QDialog::reject(), so the
// selector is closed on those ways out too.
void TfmMain::done(int r) {
    m_selector.close();
    QDialog::done(r);
}

void TfmMain::FGridPDrawCell(QPainter& painter, int row, const QRect& cell) {
    ko::TQtCanvas canvas(painter);
    paintProtocolCell(canvas, m_selector, row, toRect(cell));
}

void TfmMain::FGridWDrawCell(QPainter& painter, int col, int row, const QRect& cell) {
    ko::TQtCanvas canvas(painter);
    const TRect r = toRect(cell);
    TRect area, clip;
    // The call paints the cell's background and returns the tile's index, with the picture's place
    // in area and the caption's limits in clip. A negative index is a cell without a tile.
    const int i = paintTileCell(canvas, m_selector, col, row, r, kFormFontPixels, area, clip);
    if (i < 0) return;
    const TWizard& tile = m_selector.wizards()[size_t(i)];
    // The caption's clip must be undone before the picture is drawn, or it would cut the picture
    // as well.
    painter.save();
    painter.setClipRect(toQRect(clip), Qt::IntersectClip);
    canvas.Font.Height = kFormFontPixels;
    canvas.Font.Color = clWindowText;
    canvas.Brush.Style = ko::bsClear;
    // The caption sits 11 + 6 = 17 pixels above the cell's lower edge: with Bottom at 149 it is
    // drawn at y 132.
    canvas.textOut(r.Left + 3, r.Bottom - kFormFontPixels - 6, tile.caption);
    painter.restore();
    if (!tile.pictureLoaded) return;
    const auto picture = m_pictures.find(tile.picture);
    if (picture != m_pictures.end()) painter.drawPixmap(toQRect(area), picture->second);
}
