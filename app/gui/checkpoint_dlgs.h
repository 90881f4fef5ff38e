// The check-point dialogs both analysis pages show: "Add Checkpoints"
// (TdlgAddCheck: a name and a time) and "Delete Checkpoints" (TdlgDelCheck:
// the list, several rows selectable). What they decide is TAddCheck and
// TDelCheck (app/analysis/checkpoint_dialogs.h); `TQtCheckpointDialogs`
// shows them for the pages' sequences.
#pragma once

#include <QDialog>
#include <QPointer>
#include <functional>
#include <memory>
#include <string>

#include "app/analysis/checkpoint_dialogs.h"
#include "gui/file_ask.h"

class QLineEdit;
class QListWidget;
class QPushButton;

namespace verdilux {

class TdlgAddCheck : public QDialog {
public:
    explicit TdlgAddCheck(QWidget* parent = nullptr);

    // Shows the state's caption, name and time; on OK (checked) the state
    // takes the typed texts. True for an accepted OK.
    bool run(TAddCheck& state);

    QLineEdit* edCPName;
    QLineEdit* EditTime;
    QPushButton* btOk;
    QPushButton* btCancel;

private:
    void btOkClick();

    TAddCheck m_typed;
};

class TdlgDelCheck : public QDialog {
public:
    explicit TdlgDelCheck(QWidget* parent = nullptr);

    // Shows the state's caption and items; on OK the state takes the
    // selected rows. True for OK.
    bool run(TDelCheck& state);

    QListWidget* CPList;
    QPushButton* OKBtn;
    QPushButton* CancelBtn;
};

// The pages' dialog seam over the program's two dialogs (made at the start,
// app/gui/startup_forms.h); without them (a page a test makes alone) over
// dialogs of its own, children of `parent`.
class TQtCheckpointDialogs : public TCheckpointDialogs {
public:
    explicit TQtCheckpointDialogs(QWidget* parent);
    ~TQtCheckpointDialogs() override;
    bool runAdd(TAddCheck& dialog) override { return addDialog()->run(dialog); }
    bool runDel(TDelCheck& dialog) override { return delDialog()->run(dialog); }
    // The program's dialogs, or ones of their own (children of the parent)
    // without them; taken when first run, as most pages never run them.
    TdlgAddCheck* addDialog() const;
    TdlgDelCheck* delDialog() const;

private:
    QPointer<QWidget> m_parent;
    mutable TdlgAddCheck* m_add = nullptr;
    mutable TdlgDelCheck* m_del = nullptr;
    mutable std::unique_ptr<TdlgAddCheck> m_ownAdd;
    mutable std::unique_ptr<TdlgDelCheck> m_ownDel;
};

// "Save Checkpoints" and "Load Checkpoints" of both pages: a text file
// asked for through `ask`. A failed save is logged and shown through
// `show` ("Save Checkpoints failed"). The load answers whether the file was
// read; a file it cannot read or refuses raises, for the command's boundary
// to log and show, and the list stays as it was.
using TAskFile = std::function<bool(const TFileAsk& ask, std::string& path)>;
using TShowText = std::function<void(const std::string& text)>;
void saveCheckpointsAsked(const TExpCheckpoints& list, const TAskFile& ask, const TShowText& show);
bool loadCheckpointsAsked(TExpCheckpoints& list, const TAskFile& ask);

}  // namespace verdilux
