// The palette dialogs: the palette list ("Colors": new, edit, delete, a
// colour bar of the selected palette) and the false-colour palette ("Edit":
// name, 2 to 10 key colours, each key's colour). Both work on copies: the
// caller reads the edited copy with `getObject` after OK and assigns it
// where it belongs; Cancel leaves the caller's object as it was.
#pragma once

#include <QDialog>
#include <functional>

#include "gui/qt_dialog.h"
#include "imaging/palette.h"

class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QSpinBox;

namespace ko {

class TPaintBox;

// What the false-colour form decides.
class TColorEdit {
public:
    TFalseColor& palette() { return m_palette; }
    int activeKey() const { return m_active; }

    // Keeps the active key within the keys: a lowered count takes the active
    // index down with it, so painting and "Change" never pass the last key.
    void setKeyCount(int n);
    // The level of key j of n on a bar of height h, in the mark box's pixels
    // (the box begins 8 pixels above the bar).
    static int keyLevel(int j, int n, int h);
    // Makes the key nearest to y the active one (the lower index on a tie).
    void pickKey(int y, int h);
    // The chosen colour (0x00BBGGRR) for the active key.
    void setActiveColor(TColor color);
    TColor activeColor() const { return m_palette.getKey(m_active).toColor(); }
    // The marks beside the bar: an outlined arrow per key, the active one filled.
    void paintMarks(TCanvas& canvas, int h) const;

private:
    TFalseColor m_palette;
    int m_active = 0;
};

class TColorDlg : public QDialog {
public:
    TColorDlg();

    TColorEdit& edit() { return m_edit; }
    void edColorCountChange();
    // Runs the colour chooser for the active key.
    void btChangeClick();
    void btOkClick();

    QGroupBox* gbFalseColor;
    QLabel* lbName;
    QLineEdit* edName;
    QLabel* Label1;
    QSpinBox* edColorCount;
    TPaintBox* pbActiveColor;
    TPaintBox* pbSelColor1;
    TPaintBox* pbColor;
    QPushButton* btOk;
    QPushButton* btCancel;
    QPushButton* btHelp;

private:
    void pbColorMouseDown(int y);

    TColorEdit m_edit;
};

// What the palette list form decides. `Selected` mirrors the name list's
// selected index (-1: none); `OnChange` receives the list's change codes
// (1 appended, 2 about to be removed, 3 changed) to keep the names in step.
class TColorList {
public:
    TColorList();
    ~TColorList();
    TColorList(const TColorList&) = delete;
    TColorList& operator=(const TColorList&) = delete;

    TPaletteList& list() { return m_list; }

    // Selects the first palette when there are some and none is selected;
    // true when one is selected (edit and delete enabled).
    bool prepare();
    // "New": a blue-to-red palette through the false-colour dialog; appended
    // when that dialog is confirmed.
    void btNewClick();
    // "Edit": the dialog of the selected palette's class, when it has one.
    void btEditClick();
    void btDeleteClick();

    int Selected = -1;
    std::function<void(int32_t code, int32_t index)> OnChange;

private:
    static void changed(void* data, int32_t code, int32_t index);

    TPaletteList m_list;
};

class TColorListDlg : public QDialog {
public:
    TColorListDlg();

    TColorList& colors() { return m_colors; }
    void prepare();

    QGroupBox* gbPalettes;
    QListWidget* NameList;
    TPaintBox* PaintColor;
    QPushButton* btNew;
    QPushButton* btEdit;
    QPushButton* btDelete;
    QPushButton* btOk;
    QPushButton* btCancel;
    QPushButton* btHelp;

private:
    void listChanged(int32_t code, int32_t index);

    TColorList m_colors;
};

class TFalseColorDlg : public TQtDialog<TColorDlg> {
public:
    void setObject(TBase* object) override;
    TBase* getObject() override { return &m_form->edit().palette(); }
    bool execute() override;
};

class TPaletteListDlg : public TQtDialog<TColorListDlg> {
public:
    void setObject(TBase* object) override;
    TBase* getObject() override { return &m_form->colors().list(); }
    bool execute() override;
};

// Registers "TFalseColorDlg" and "TPaletteListDlg".
void registerPaletteDialogs();

}  // namespace ko
