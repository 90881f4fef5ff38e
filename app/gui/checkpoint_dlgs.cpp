/*
 * Runs the modal add and delete dialogs and the text-file save and load behind the checkpoint
 * commands. Each run fills the widgets from the caller's state, blocks in exec and writes back
 * only after OK, so Cancel leaves the state as it was. TQtCheckpointDialogs finds its dialogs on
 * first use and keeps the pointers. The file functions get their path through a callback and do
 * nothing without one; a failed save is reported here, while a refused load is thrown to the
 * caller.
 */
#include "app/gui/checkpoint_dlgs.h"

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

#include "app/analysis/checkpoint_file.h"
#include "app/gui/startup_forms.h"
#include "app/gui/window_command.h"
#include "base/exception.h"
#include "base/logger.h"
#include "gui/cp1252.h"
#include "gui/qt_dialog.h"

namespace verdilux {

TdlgAddCheck::TdlgAddCheck(QWidget* parent) : QDialog(parent) {
    ko::setupForm(this, QStringLiteral("Add Checkpoints"), 267, 137);
    setObjectName(QStringLiteral("TdlgAddCheck"));
    auto* box = new QGroupBox(QStringLiteral("Checkpoint Parameters"), this);
    box->setGeometry(8, 4, 251, 89);
    (new QLabel(QStringLiteral("Name"), box))->move(12, 26);
    (new QLabel(QStringLiteral("Time"), box))->move(12, 56);
    edCPName = new QLineEdit(box);
    edCPName->setObjectName(QStringLiteral("edCPName"));
    edCPName->setGeometry(64, 22, 175, 21);
    ko::guardCp1252(edCPName);
    // The starting text is replaced by run before the dialog is shown.
    EditTime = new QLineEdit(QStringLiteral("EditTime"), box);
    EditTime->setObjectName(QStringLiteral("EditTime"));
    EditTime->setGeometry(64, 52, 175, 21);
    ko::guardCp1252(EditTime);
    btOk = new QPushButton(QStringLiteral("OK"), this);
    btOk->setObjectName(QStringLiteral("btOk"));
    btOk->setGeometry(96, 104, 75, 25);
    btOk->setDefault(true);
    btCancel = new QPushButton(QStringLiteral("Cancel"), this);
    btCancel->setObjectName(QStringLiteral("btCancel"));
    btCancel->setGeometry(184, 104, 75, 25);
    // OK goes through btOkClick instead of accept, so a failed check can keep the dialog open.
    connectCommand(btOk, &QPushButton::clicked, this, [this] { btOkClick(); });
    connectCommand(btCancel, &QPushButton::clicked, this, [this] { reject(); });
}

bool TdlgAddCheck::run(TAddCheck& state) {
    setWindowTitle(ko::fromCp1252(state.caption));
    edCPName->setText(ko::fromCp1252(state.name));
    EditTime->setText(ko::fromCp1252(state.timeText));
    // The check works on this copy, so texts that were refused or cancelled do not reach the
    // caller. After OK only the name and the time are copied back.
    m_typed = state;
    if (exec() != QDialog::Accepted) return false;
    state.name = m_typed.name;
    state.timeText = m_typed.timeText;
    return true;
}

void TdlgAddCheck::btOkClick() {
    // the name and the time are checked here only: Cancel and the close box
    // always close
    ko::toCp1252(edCPName->text(), m_typed.name);
    ko::toCp1252(EditTime->text(), m_typed.timeText);
    std::string message;
    // A refusal supplies the message and returns without closing, so the typed texts stay in place
    // for correction.
    if (!m_typed.acceptOk(message)) {
        ko::showError(this, ko::fromCp1252(message));
        return;
    }
    accept();
}

TdlgDelCheck::TdlgDelCheck(QWidget* parent) : QDialog(parent) {
    ko::setupForm(this, QStringLiteral("Delete Checkpoints"), 291, 175);
    setObjectName(QStringLiteral("TdlgDelCheck"));
    auto* box = new QGroupBox(QStringLiteral("Checkpoints"), this);
    box->setGeometry(8, 4, 275, 129);
    CPList = new QListWidget(box);
    CPList->setObjectName(QStringLiteral("CPList"));
    CPList->setGeometry(8, 20, 259, 101);
    // In this mode a plain click toggles a row and leaves the others selected, with no need for
    // Ctrl.
    CPList->setSelectionMode(QAbstractItemView::MultiSelection);
    OKBtn = new QPushButton(QStringLiteral("OK"), this);
    OKBtn->setObjectName(QStringLiteral("OKBtn"));
    OKBtn->setGeometry(120, 142, 75, 25);
    OKBtn->setDefault(true);
    CancelBtn = new QPushButton(QStringLiteral("Cancel"), this);
    CancelBtn->setObjectName(QStringLiteral("CancelBtn"));
    CancelBtn->setGeometry(208, 142, 75, 25);
    connectCommand(OKBtn, &QPushButton::clicked, this, [this] { accept(); });
    connectCommand(CancelBtn, &QPushButton::clicked, this, [this] { reject(); });
}

// The list is refilled on each run, so no selection survives from the last one. Rows follow the
// order of state.items, which makes a row number an index into it: with the first and third of
// three rows marked, selected becomes 0 and 2. OK with nothing marked still returns true, with an
// empty selection.
bool TdlgDelCheck::run(TDelCheck& state) {
    setWindowTitle(ko::fromCp1252(state.caption));
    CPList->clear();
    for (const std::string& item : state.items) CPList->addItem(ko::fromCp1252(item));
    if (exec() != QDialog::Accepted) return false;
    state.selected.clear();
    for (int i = 0; i < CPList->count(); ++i)
        if (CPList->item(i)->isSelected()) state.selected.insert(i);
    return true;
}

TQtCheckpointDialogs::TQtCheckpointDialogs(QWidget* parent) : m_parent(parent) {}

// Asks for the program's dialog first and makes an own one only when there is none. The result is
// cached, so dlgAddCheck is not asked again once a dialog was found; m_ownAdd is set only for an
// own dialog. If the parent has gone by then, the QPointer yields null and the dialog is made
// without a parent.
TdlgAddCheck* TQtCheckpointDialogs::addDialog() const {
    if (!m_add) m_add = dlgAddCheck();
    if (!m_add) {
        m_ownAdd = std::make_unique<TdlgAddCheck>(m_parent.data());
        m_add = m_ownAdd.get();
    }
    return m_add;
}

// Works as addDialog does, with its own cache, so either dialog can be the program's or an own one
// independently.
TdlgDelCheck* TQtCheckpointDialogs::delDialog() const {
    if (!m_del) m_del = dlgDelCheck();
    if (!m_del) {
        m_ownDel = std::make_unique<TdlgDelCheck>(m_parent.data());
        m_del = m_ownDel.get();
    }
    return m_del;
}

TQtCheckpointDialogs::~TQtCheckpointDialogs() = default;

namespace {

TFileAsk checkpointFileAsk(const char* caption, bool save) {
    TFileAsk ask;
    ask.caption = QString::fromLatin1(caption);
    ask.filters = {QStringLiteral("Text files (*.TXT)")};
    ask.suffix = QStringLiteral("TXT");
    ask.save = save;
    return ask;
}

}  // namespace

// Exceptions from the save stop here: the log gets the reason, the user a fixed text. Without a
// callback or a chosen path nothing is written.
void saveCheckpointsAsked(const TExpCheckpoints& list, const TAskFile& ask, const TShowText& show) {
    std::string path;
    if (!ask || !ask(checkpointFileAsk("Save Checkpoints", true), path)) return;
    try {
        saveCheckpointsTo(path, list);
    } catch (const std::exception& e) {
        // Static, so the logger is made at the first failed save and reused after that.
        static ko::Logger log("TCheckpoints");
        log.error("saveCheckpointsTo -> failed (%s)", e.what());
        if (show) show("Save Checkpoints failed");
    }
}

// False means that no file was chosen, which is no error; a file that was refused leaves by the
// exception instead.
bool loadCheckpointsAsked(TExpCheckpoints& list, const TAskFile& ask) {
    std::string path;
    if (!ask || !ask(checkpointFileAsk("Load Checkpoints", false), path)) return false;
    const TCheckpointRead read = loadCheckpointsFrom(path, list);
    // a refused file is told as a failed command is, so it is logged too
    if (!read.ok) throw Exception(read.message);
    return true;
}

}  // namespace verdilux
