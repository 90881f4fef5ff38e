// The dialog that gives one area of interest a new name, found by class name
// as "TAreaRenameDlg" (the name of the object's class followed by "Rename").
#pragma once

#include <QDialog>
#include <string>

#include "gui/qt_dialog.h"
#include "imaging/area.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace ko {

// What the form decides: an empty new name is refused; any other text,
// blanks only included, becomes the area's name unchanged.
class TAreaRename {
public:
    enum TResult { rNothing, rError, rAccept };

    void setArea(TArea* area) { m_area = area; }
    TArea* area() const { return m_area; }
    // rNothing without an area; rError with `error` set for an empty name.
    TResult confirm(const std::string& name, std::string& error);

private:
    TArea* m_area = nullptr;
};

class TAreaFormRename : public QDialog {
public:
    TAreaFormRename();

    void setArea(TArea* area);
    TArea* area() const { return m_logic.area(); }

    QLabel* Label1;
    QLabel* lbName;
    QLabel* Label3;
    QLineEdit* edName;
    QPushButton* btOk;
    QPushButton* btCancel;

private:
    void btOkClick();
    void edNameKeyDown();
    TAreaRename::TResult confirm();

    TAreaRename m_logic;
};

class TAreaRenameDlg : public TQtDialog<TAreaFormRename> {
public:
    void setObject(TBase* object) override;
    TBase* getObject() override { return m_form->area(); }
    bool execute() override { return showModal(); }
};

// Registers "TAreaRenameDlg".
void registerAreaDialogs();

}  // namespace ko
