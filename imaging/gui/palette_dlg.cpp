/*
 * Edits palettes in two forms, each over a logic object that holds the working copy. In the colour
 * form, clicks and the spin box change the copy at once and the boxes repaint from it, while the
 * name is stored on OK. In the list form, changes to the list come back as numbered notifications
 * that keep the name rows in step, and each button action ends in prepare(), which settles
 * selection and button states. Both wrappers need setObject before execute, because execute fills
 * the controls from the copy.
 */
#include "imaging/gui/palette_dlg.h"

#include <QColorDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QStyle>
#include <cstdlib>
#include <memory>

#include "base/factory.h"
#include "gui/cp1252.h"
#include "gui/paint_box.h"
#include "gui/qt_canvas.h"

namespace ko {

// ---- false-colour palette ------------------------------------------------------

void TColorEdit::setKeyCount(int n) {
    m_palette.setKeyCount(n);
    // The count is read back from the palette, not taken from n. With key 4 active, going down to
    // 3 keys makes key 2 active.
    if (m_active >= m_palette.keyCount()) m_active = m_palette.keyCount() - 1;
}

// Key 0 sits at the bottom and the last key at the top. For h = 257 and three keys the levels are
// 265, 136 (136.5 cut off) and 8. Fewer than two keys would divide by zero, hence the early
// return.
int TColorEdit::keyLevel(int j, int n, int h) {
    if (n < 2) return h + 8;
    return int(h + 8 - double(j) / (n - 1) * h);
}

void TColorEdit::pickKey(int y, int h) {
    const int k = m_palette.keyCount();
    int best = 10000;
    for (int j = 0; j < k; ++j) {
        const int distance = std::abs(keyLevel(j, k, h) - y);
        // Strictly less, so the first key found keeps a tie: with levels 265, 136 and 8, a click
        // at 72 is 64 away from keys 1 and 2, and key 1 wins.
        if (distance < best) {
            m_active = j;
            best = distance;
        }
    }
}

void TColorEdit::setActiveColor(TColor color) {
    const RGB_PIXEL p = toRgbPixel(color);
    // Keys are packed with red in the high byte, the reverse of TColor: pure red, 0x0000FF as a
    // TColor, is passed as 0xFF0000.
    m_palette.setKey(m_active, uint32_t(p.red) << 16 | uint32_t(p.green) << 8 | p.blue);
}

void TColorEdit::paintMarks(TCanvas& canvas, int h) const {
    const int n = m_palette.keyCount();
    const int w = canvas.width();
    canvas.Pen.Color = clBlack;
    canvas.Pen.Mode = pmCopy;
    canvas.Brush.Color = clBlack;
    canvas.Brush.Style = bsSolid;
    for (int j = 0; j < n; ++j) {
        const int y = keyLevel(j, n, h);
        canvas.moveTo(0, y - 5);
        canvas.lineTo(w - 1, y);
        canvas.lineTo(0, y + 5);
        canvas.lineTo(0, y - 5);
        if (j == m_active) {
            const TPoint arrow[] = {Point(0, y - 5), Point(w, y), Point(0, y + 5)};
            canvas.polygon(arrow, 3);
        }
    }
}

namespace {

QPushButton* button(QWidget* parent, const char* name, const QString& caption, int x, int y, int w,
                    QStyle::StandardPixmap glyph = QStyle::SP_CustomBase) {
    auto* b = new QPushButton(caption, parent);
    b->setObjectName(name);
    b->setGeometry(x, y, w, 25);
    // Otherwise Qt would let Enter in an edit field press one of the dialog's buttons.
    b->setAutoDefault(false);
    // SP_CustomBase, the default argument, stands for "no icon" here.
    if (glyph != QStyle::SP_CustomBase) b->setIcon(parent->style()->standardIcon(glyph));
    return b;
}

}  // namespace

TColorDlg::TColorDlg() {
    setupForm(this, tr("Edit"), 306, 299);
    gbFalseColor = new QGroupBox(tr("False Color Palette"), this);
    gbFalseColor->setGeometry(0, 0, 209, 297);
    lbName = new QLabel(tr("Name"), gbFalseColor);
    lbName->move(16, 24);
    edName = new QLineEdit(gbFalseColor);
    edName->setObjectName("edName");
    edName->setGeometry(16, 40, 89, 21);
    guardCp1252(edName);
    lbName->setBuddy(edName);
    Label1 = new QLabel(tr("Key Color Count"), gbFalseColor);
    Label1->move(16, 88);
    edColorCount = new QSpinBox(gbFalseColor);
    edColorCount->setObjectName("edColorCount");
    edColorCount->setGeometry(16, 104, 89, 22);
    edColorCount->setRange(2, 10);
    auto* bevel = new QFrame(gbFalseColor);
    bevel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    bevel->setGeometry(8, 176, 105, 105);
    // the active colour inside its sunken frame
    pbActiveColor = new TPaintBox(bevel);
    pbActiveColor->setObjectName("pbActiveColor");
    pbActiveColor->setGeometry(8, 8, 89, 89);
    pbActiveColor->setToolTip(tr("Change"));
    pbSelColor1 = new TPaintBox(gbFalseColor);
    pbSelColor1->setObjectName("pbSelColor1");
    // Starts 8 pixels above the colour bar and ends 8 below it (273 = 257 + 16), so the marks of
    // the end keys, which reach 5 pixels up and down, are not cut off.
    pbSelColor1->setGeometry(126, 16, 10, 273);
    pbColor = new TPaintBox(gbFalseColor);
    pbColor->setObjectName("pbColor");
    pbColor->setGeometry(136, 24, 50, 257);
    btOk = button(this, "btOk", tr("&Ok"), 224, 16, 75, QStyle::SP_DialogOkButton);
    btCancel = button(this, "btCancel", tr("Cancel"), 224, 56, 75, QStyle::SP_DialogCancelButton);
    btHelp = button(this, "btHelp", tr("&Help"), 224, 120, 75, QStyle::SP_DialogHelpButton);

    // Connected after setRange, which lifts the spin box from 0 to 2 and would otherwise run the
    // handler during construction.
    connect(edColorCount, &QSpinBox::valueChanged, this, [this] { edColorCountChange(); });
    connect(btOk, &QPushButton::clicked, this, [this] { btOkClick(); });
    connect(btCancel, &QPushButton::clicked, this, [this] { reject(); });
    pbActiveColor->OnClick = [this] { btChangeClick(); };
    pbActiveColor->OnPaint = [this](TCanvas& c) {
        c.Brush.Color = m_edit.activeColor();
        c.Brush.Style = bsSolid;
        c.fillRect(TRect{0, 0, c.width(), c.height()});
    };
    pbColor->OnPaint = [this](TCanvas& c) { paintPaletteOnCanvas(c, m_edit.palette(), true); };
    // The marks are laid out by the bar's height, not by that of the taller box they are drawn in.
    pbSelColor1->OnPaint = [this](TCanvas& c) { m_edit.paintMarks(c, pbColor->height()); };
    pbColor->OnMouseDown = [this](int, int y) { pbColorMouseDown(y); };
    pbSelColor1->OnMouseDown = [this](int, int y) { pbColorMouseDown(y); };
}

// All three boxes are redrawn, because a new count moves the marks, changes the bar and can change
// which key is active.
void TColorDlg::edColorCountChange() {
    m_edit.setKeyCount(edColorCount->value());
    pbColor->update();
    pbSelColor1->update();
    pbActiveColor->update();
}

void TColorDlg::btChangeClick() {
    const QColor chosen = QColorDialog::getColor(Qt::white, this);
    // An invalid colour means that the chooser was cancelled; the key then keeps its colour.
    if (!chosen.isValid()) return;
    m_edit.setActiveColor(fromQColor(chosen));
    pbActiveColor->update();
    pbColor->update();
}

void TColorDlg::pbColorMouseDown(int y) {
    m_edit.pickKey(y, pbColor->height());
    pbSelColor1->update();
    pbActiveColor->update();
}

// A name that cannot be converted keeps the form open and the palette's name as it was. An empty
// name is not refused here.
void TColorDlg::btOkClick() {
    std::string name;
    QString bad;
    if (!toCp1252(edName->text(), name, &bad)) {
        showError(this, tr("Character '%1' cannot be stored").arg(bad));
        return;
    }
    m_edit.palette().setName(name);
    accept();
}

// ---- palette list ----------------------------------------------------------------

TColorList::TColorList() { m_list.addHandler(&TColorList::changed, this); }

TColorList::~TColorList() {
    // The palettes go without notifications: the form's controls may be gone.
    m_list.removeHandler(&TColorList::changed, this);
    m_list.clear();
}

// The list calls back through a plain function pointer, so this is static and gets its object from
// the `data` pointer registered in the constructor.
void TColorList::changed(void* data, int32_t code, int32_t index) {
    auto* self = static_cast<TColorList*>(data);
    if (self->OnChange) self->OnChange(code, index);
}

bool TColorList::prepare() {
    if (m_list.count() > 0 && Selected < 0) Selected = 0;
    // Also covers the empty list, where count() - 1 gives -1, the value for no selection. With
    // three palettes, a selection of 5 becomes 2.
    if (Selected >= m_list.count()) Selected = m_list.count() - 1;
    return Selected >= 0;
}

void TColorList::btNewClick() {
    auto* palette = new TFalseColor;
    std::unique_ptr<TDialog> dialog(createDialog("TFalseColor"));
    if (dialog) {
        dialog->setObject(palette);
        if (dialog->execute()) {
            // Copied before the append, so that the name is already set when the append
            // notification makes the list form read it. The source object lives inside the dialog,
            // which must still exist at this point.
            palette->assign(*checkedCast<TPersist>(dialog->getObject()));
            m_list.append(palette);
            prepare();
            // Returns past the delete below: once appended, the palette belongs to the list. On
            // cancel, or without a dialog, it is deleted here.
            return;
        }
    }
    delete palette;
}

void TColorList::btEditClick() {
    if (Selected < 0 || Selected >= m_list.count()) return;
    TPalette* palette = m_list.get(Selected);
    // The palette's own class name picks the dialog.
    std::unique_ptr<TDialog> dialog(createDialog(TBase::shortClassName(palette)));
    if (!dialog) return;  // a plain palette has no dialog
    dialog->setObject(palette);
    if (dialog->execute()) {
        palette->assign(*checkedCast<TPersist>(dialog->getObject()));
        // The palette was changed directly, not through the list, so the change is announced by
        // hand to refresh the name row and the colour bar.
        m_list.notify(3, Selected);
    }
}

void TColorList::btDeleteClick() {
    if (Selected < 0 || Selected >= m_list.count()) return;
    m_list.remove(Selected);
    // Set after the removal, because taking out the name row can make Qt choose another row, which
    // its handler writes into Selected. prepare() then starts afresh: deleting row 2 of 4 selects
    // row 0.
    Selected = -1;
    prepare();
}

TColorListDlg::TColorListDlg() {
    setupForm(this, tr("Colors"), 372, 313);
    gbPalettes = new QGroupBox(tr("Color Palettes"), this);
    gbPalettes->setGeometry(0, 0, 265, 313);
    NameList = new QListWidget(gbPalettes);
    NameList->setObjectName("NameList");
    NameList->setGeometry(8, 24, 169, 177);
    PaintColor = new TPaintBox(gbPalettes);
    PaintColor->setObjectName("PaintColor");
    PaintColor->setGeometry(184, 24, 65, 273);
    btNew = button(gbPalettes, "btNew", tr("New"), 32, 208, 113);
    btEdit = button(gbPalettes, "btEdit", tr("Edit"), 32, 240, 113);
    btDelete = button(gbPalettes, "btDelete", tr("Delete"), 32, 272, 113);
    btOk = button(this, "btOk", tr("&Ok"), 288, 16, 75, QStyle::SP_DialogOkButton);
    btCancel = button(this, "btCancel", tr("Cancel"), 288, 56, 75, QStyle::SP_DialogCancelButton);
    btHelp = button(this, "btHelp", tr("&Help"), 288, 120, 75, QStyle::SP_DialogHelpButton);

    m_colors.OnChange = [this](int32_t code, int32_t index) { listChanged(code, index); };
    connect(NameList, &QListWidget::currentRowChanged, this, [this](int row) {
        m_colors.Selected = row;
        if (row >= 0) PaintColor->update();
    });
    // Every action on the list is followed by the buttons' new state.
    auto act = [this](void (TColorList::*action)()) {
        // `action` is captured by value, since the returned handler outlives the constructor's
        // local variables.
        return [this, action] {
            (m_colors.*action)();
            prepare();
        };
    };
    connect(NameList, &QListWidget::itemDoubleClicked, this, act(&TColorList::btEditClick));
    connect(btNew, &QPushButton::clicked, this, act(&TColorList::btNewClick));
    connect(btEdit, &QPushButton::clicked, this, act(&TColorList::btEditClick));
    connect(btDelete, &QPushButton::clicked, this, act(&TColorList::btDeleteClick));
    connect(btOk, &QPushButton::clicked, this, [this] { accept(); });
    connect(btCancel, &QPushButton::clicked, this, [this] { reject(); });
    PaintColor->OnPaint = [this](TCanvas& c) {
        const int i = m_colors.Selected;
        if (i < 0 || i >= m_colors.list().count()) {
            c.Pen.Color = clBlack;
            c.rectangle(0, 0, c.width(), c.height());
        } else {
            paintPaletteOnCanvas(c, *m_colors.list().get(i), true);
        }
    };
}

void TColorListDlg::listChanged(int32_t code, int32_t index) {
    TPaletteList& list = m_colors.list();
    if (code == 1 && index >= 0 && index < list.count()) {
        NameList->insertItem(index, fromCp1252(list.get(index)->getName()));
    } else if (code == 2 && index >= 0 && index < NameList->count()) {
        // takeItem only detaches the row and leaves its ownership to the caller, hence the delete.
        delete NameList->takeItem(index);
    } else if (code == 3 && index >= 0 && index < NameList->count() && index < list.count()) {
        NameList->item(index)->setText(fromCp1252(list.get(index)->getName()));
        PaintColor->update();
    }
}

void TColorListDlg::prepare() {
    // Removing the current row moves Qt's selection on; the logic's choice wins.
    const int selected = m_colors.Selected;
    const bool any = m_colors.prepare();
    // When nothing was selected before, the row is set even if the numbers already agree. With an
    // empty list this passes -1, which clears Qt's current row.
    if (selected < 0 || m_colors.Selected != NameList->currentRow()) NameList->setCurrentRow(m_colors.Selected);
    btEdit->setEnabled(any);
    btDelete->setEnabled(any);
    PaintColor->update();
}

// ---- wrappers ------------------------------------------------------------------

void TFalseColorDlg::setObject(TBase* object) { m_form->edit().palette().assign(*checkedCast<TPersist>(object)); }

bool TFalseColorDlg::execute() {
    TColorEdit& edit = m_form->edit();
    m_form->edName->setText(fromCp1252(edit.palette().getName()));
    {
        // setValue signals only when the number really changes, so its signal is blocked and the
        // handler is called once below in either case. The spin box also limits the value: a count
        // of 12 would show as 10, and the handler would then pass 10 to the palette.
        const QSignalBlocker quiet(m_form->edColorCount);
        m_form->edColorCount->setValue(edit.palette().keyCount());
    }
    m_form->edColorCountChange();
    return showModal();
}

void TPaletteListDlg::setObject(TBase* object) { m_form->colors().list().assign(*checkedCast<TPersist>(object)); }

bool TPaletteListDlg::execute() {
    // Selects the first palette if there is one and sets the Edit and Delete buttons before the
    // form appears.
    m_form->prepare();
    return showModal();
}

void registerPaletteDialogs() {
    registerClass<TFalseColorDlg>("TFalseColorDlg");
    registerClass<TPaletteListDlg>("TPaletteListDlg");
}

}  // namespace ko
