/*
 * Builds the tab pages as Qt widgets and wires the two source editors to their managers. The
 * shared editor page lays out the tool buttons, editor, message pane and status line, and each
 * derived page adds its font, colouring, buttons and rules. A button click goes through
 * `runCommand` to the page's rules or to the protocol manager, while a timer polls the caret and
 * the rules to refill the status line. The managers are reached through global accessors and hold
 * plain pointers to objects a page owns, so each page registers them in its constructor and takes
 * them back in its destructor. Within a constructor the text adapters come before the rules, and
 * the rules before the timer starts.
 */
#include "app/gui/tab_form.h"

#include "app/gui/window_command.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QSplitter>
#include <QStatusBar>
#include <QTextBlock>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "base/error_show.h"
#include "gui/cp1252.h"
#include "gui/style_icon.h"
#include "gui/text_editor.h"
#include "protocol/gui/protocol_syntax.h"
#include "scripting/gui/scheme_syntax.h"
#include "scripting/gui/script_dialogs.h"
#include "protocol/protocol_manager.h"

namespace verdilux {

TTabForm::TTabForm(const QString& caption) {
    setWindowTitle(caption);
    resize(647, 475);
}

TTabForm::~TTabForm() = default;

TPlaceholderTab::TPlaceholderTab(const QString& caption) : TTabForm(caption) {
    setObjectName(caption);
    auto* layout = new QVBoxLayout(this);
    auto* label = new QLabel(caption, this);
    label->setAlignment(Qt::AlignCenter);
    label->setEnabled(false);
    layout->addWidget(label);
}

// Leaves the page inert: `Editor` and `Messages` have no adapters yet, and the derived constructor
// supplies those, the rules and the buttons.
TEditorTab::TEditorTab(const QString& caption, int clientWidth, int clientHeight) : TTabForm(caption) {
    setObjectName(caption);
    resize(clientWidth, clientHeight);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    Panel2 = new QWidget(this);
    Panel2->setObjectName(QStringLiteral("Panel2"));
    // A 26 pixel button plus the 2 pixel margins on both sides needs 30, so it fits in 32.
    Panel2->setFixedWidth(32);
    auto* buttons = new QVBoxLayout(Panel2);
    buttons->setContentsMargins(2, 2, 2, 2);
    buttons->setSpacing(2);
    // This stretch has to stay the last item of the column: it pushes the buttons to the top, and
    // `addButton` inserts in front of it.
    buttons->addStretch(1);
    row->addWidget(Panel2);

    auto* split = new QSplitter(Qt::Vertical, this);
    split->setObjectName(QStringLiteral("Splitter1"));
    Editor = new QPlainTextEdit(split);
    Editor->setObjectName(QStringLiteral("Editor"));
    Editor->setLineWrapMode(QPlainTextEdit::NoWrap);
    Editor->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Editor->setTabChangesFocus(false);
    // The filter sees a key before the editor does, which lets `eventFilter` take over the Insert
    // key.
    Editor->installEventFilter(this);
    Messages = new QPlainTextEdit(split);
    Messages->setObjectName(QStringLiteral("Messages"));
    Messages->setReadOnly(true);
    Messages->setLineWrapMode(QPlainTextEdit::NoWrap);
    // The style hint asks Qt for a typewriter-like substitute where the named family is not
    // installed.
    QFont courier(QStringLiteral("Courier New"));
    courier.setStyleHint(QFont::TypeWriter);
    courier.setPixelSize(13);
    Messages->setFont(courier);
    split->setStretchFactor(0, 4);
    split->setStretchFactor(1, 1);
    row->addWidget(split, 1);
    outer->addLayout(row, 1);

    StatusBar = new QStatusBar(this);
    StatusBar->setObjectName(QStringLiteral("StatusBar"));
    StatusBar->setSizeGripEnabled(false);
    // Minimum widths in panel order: position, modified, insert, file. The last panel is
    // left-aligned and gets the stretch, so the file text takes the remaining width.
    const int widths[4] = {50, 50, 60, 50};
    for (int i = 0; i < 4; ++i) {
        m_panels[i] = new QLabel(StatusBar);
        m_panels[i]->setMinimumWidth(widths[i]);
        if (i < 3) m_panels[i]->setAlignment(Qt::AlignCenter);
        StatusBar->addWidget(m_panels[i], i == 3 ? 1 : 0);
    }
    outer->addWidget(StatusBar);

    // Created but not started. The timeout handler needs the derived page's rules, so each derived
    // constructor connects it and starts it once they exist.
    TimerUpdate = new QTimer(this);
    TimerUpdate->setInterval(250);
}

TEditorTab::~TEditorTab() = default;

// Appends a button below the ones already there. `name` becomes the object name and is also
// captured as a bare pointer for `runCommand`, so it must outlive the button; the callers pass
// string literals. An empty `click` gives a button that does nothing, as with `sbGrWizard`.
QToolButton* TEditorTab::addButton(const char* name, const QString& hint, QStyle::StandardPixmap icon,
                                   const std::function<void()>& click) {
    auto* button = new QToolButton(Panel2);
    button->setObjectName(QString::fromLatin1(name));
    button->setToolTip(hint);
    button->setAutoRaise(true);
    button->setIcon(ko::styleIcon(this, icon));
    button->setFixedSize(26, 26);
    auto* layout = static_cast<QVBoxLayout*>(Panel2->layout());
    // The trailing stretch is counted too: the first button finds a count of 1 and goes to index
    // 0, the second finds 2 and goes to index 1, under the first.
    layout->insertWidget(layout->count() - 1, button);
    if (click) connect(button, &QToolButton::clicked, this, [this, click, name] { runCommand(this, name, click); });
    return button;
}

// A panel number outside 0 to 3 gives an empty string instead of reading past the array.
QString TEditorTab::statusText(int panel) const {
    return panel >= 0 && panel < 4 ? m_panels[panel]->text() : QString();
}

// With a selection this is its moving end, not its start. A tab counts as one position, so the
// column is a character index and not a visual one: the caret after a single leading tab is at
// column 1.
void TEditorTab::caret(int& line, int& column) const {
    const QTextCursor cursor = Editor->textCursor();
    line = cursor.blockNumber();
    column = cursor.positionInBlock();
}

// The texts arrive as Windows-1252 bytes. Each is compared with what its label shows, so the
// refresh every 250 ms touches only labels whose text changed.
void TEditorTab::showStatus(const std::string& position, const std::string& modified, const std::string& insert,
                            const std::string& file) {
    const std::string* texts[4] = {&position, &modified, &insert, &file};
    for (int i = 0; i < 4; ++i) {
        const QString text = ko::fromCp1252(*texts[i]);
        if (m_panels[i]->text() != text) m_panels[i]->setText(text);
    }
}

// The type is tested before the casts, which are valid only for key events. Insert with Shift or
// Ctrl does not match and reaches the editor as usual. Returning true ends the handling here, so
// the editor never sees the plain key.
bool TEditorTab::eventFilter(QObject* watched, QEvent* event) {
    if (watched == Editor && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Insert &&
        static_cast<QKeyEvent*>(event)->modifiers() == Qt::NoModifier) {
        Editor->setOverwriteMode(!Editor->overwriteMode());
        overwriteToggled(Editor->overwriteMode());
        return true;
    }
    return TTabForm::eventFilter(watched, event);
}

// Held text and messages are handed over whether or not rules came with them. Without rules the
// page makes its own, which report errors through `ErrorShow`.
TProtocolTab::TProtocolTab(std::unique_ptr<TProtocolTabRules> rules, const THeldEditor* held)
    : TEditorTab(QStringLiteral("Protocols"), 484, 348) {
    QFont lucida(QStringLiteral("Lucida Console"));
    lucida.setStyleHint(QFont::TypeWriter);
    lucida.setPixelSize(13);
    Editor->setFont(lucida);

    m_syntax = std::make_unique<TProtocolSyntax>();
    m_editor = std::make_unique<TQtTextEditor>(Editor);
    m_editor->setSyntax(m_syntax.get());
    m_messages = std::make_unique<TQtTextEditor>(Messages);
    // This must stay ahead of the `textChanged` connection further down: `m_rules` is still null
    // here, and filling the editor would otherwise call into it.
    if (held) {
        held->text.handTextTo(*m_editor);
        held->messages.handMessagesTo(*m_messages);
    }
    TProtocolManager* manager = GetProtocols();
    // The manager gets plain pointers; the page keeps ownership and withdraws them in its
    // destructor.
    manager->setEditor(m_editor.get(), m_messages.get());

    // the program's error box, which the start-up holds until its end
    m_rules = rules ? std::move(rules)
                    : std::make_unique<TProtocolTabRules>([](const std::string& text) { ErrorShow(text); });

    // New, Open and the wizard replace the text, so each asks `mayDropText` first and does nothing
    // when it answers false. The save buttons need no such question.
    sbNewProt = addButton("sbNewProt", QStringLiteral("New Protocol"), QStyle::SP_FileIcon, [] {
        if (GetProtocols()->mayDropText()) GetProtocols()->newProtocol();
    });
    sbOpenProt = addButton("sbOpenProt", QStringLiteral("Open Protocol"), QStyle::SP_DialogOpenButton, [] {
        if (GetProtocols()->mayDropText()) GetProtocols()->open();
    });
    sbSaveProt = addButton("sbSaveProt", QStringLiteral("Save Protocol"), QStyle::SP_DialogSaveButton,
                           [] { GetProtocols()->save(); });
    sbSaveProtAs = addButton("sbSaveProtAs", QStringLiteral("Save Protocol As"), QStyle::SP_DriveFDIcon,
                             [] { GetProtocols()->saveAs(); });
    sbCheckProt = addButton("sbCheckProt", QStringLiteral("Check Syntax"), QStyle::SP_DialogApplyButton,
                            [this] { m_rules->checkSyntax(); });
    sbWizard = addButton("sbWizard", QStringLiteral("Run Wizard"), QStyle::SP_FileDialogDetailedView,
                         [] {
                             if (GetProtocols()->mayDropText()) GetProtocols()->runGenerator();
                         });
    sbWizard->setVisible(false);
    sbGrWizard = addButton("sbGrWizard", QStringLiteral("Run Wizard"), QStyle::SP_FileDialogListView, nullptr);
    sbGrWizard->setVisible(false);

    connect(Editor, &QPlainTextEdit::textChanged, this, [this] { m_rules->editorChanged(); });
    connect(TimerUpdate, &QTimer::timeout, this, [this] { updateStatus(); });
    TimerUpdate->start();
    updateStatus();
}

void TProtocolTab::resetView() { m_rules->writeLightInc(); }

// Refreshes only on becoming active. It returns true in both directions, so this page never holds
// the user back from leaving.
bool TProtocolTab::activate(bool on) {
    if (on) m_rules->refreshDevice();
    return true;
}

void TProtocolTab::loadStartup() { m_rules->loadStartup(); }

void TProtocolTab::setMessageServer(server::IMsgServer* server, std::function<bool()> remoteControl) {
    m_rules->setMessageServer(server, std::move(remoteControl));
}

// Polled by the timer, and called once by the constructor so the panels are filled before the
// first timeout.
void TProtocolTab::updateStatus() {
    int line = 0;
    int column = 0;
    caret(line, column);
    const TEditorStatus s = m_rules->status(line, column, m_editor->isModified());
    showStatus(s.position, s.modified, s.insert, s.file);
}

void TProtocolTab::overwriteToggled(bool overwrite) { GetProtocols()->overwrite = overwrite; }

// The rules go while the manager still has its editor. The manager is then detached before
// `m_editor` and `m_messages` are destroyed, which happens after this body; otherwise it would
// keep dangling pointers.
TProtocolTab::~TProtocolTab() {
    TimerUpdate->stop();
    m_rules.reset();
    GetProtocols()->setEditor(nullptr, nullptr);
}

TScriptTab::TScriptTab(std::unique_ptr<TScriptTabRules> rules, const THeldEditor* held)
    : TEditorTab(QStringLiteral("Scripts"), 809, 524) {
    setAutoFillBackground(true);
    QPalette white = palette();
    white.setColor(QPalette::Window, Qt::white);
    setPalette(white);
    QFont consolas(QStringLiteral("Consolas"));
    consolas.setStyleHint(QFont::TypeWriter);
    consolas.setPixelSize(13);
    // The tab stop below is measured from this same font: an average width of 8 pixels gives 8 * 8
    // / 4 = 16 pixels, or two average characters.
    Editor->setFont(consolas);
    // a dialog unit across is a quarter of the average character width
    Editor->setTabStopDistance(QFontMetricsF(consolas).averageCharWidth() * 8 / 4);

    m_syntax = std::make_unique<TSchemeSyntax>();
    m_editor = std::make_unique<TQtTextEditor>(Editor);
    m_editor->setSyntax(m_syntax.get());
    m_output = std::make_unique<TQtTextEditor>(Messages);
    m_dialogs = std::make_unique<TQtScriptDialogs>(this);
    // Registered before any rules are bound or made, so the manager already has its dialogs by
    // then.
    GetScriptManager()->setDialogs(m_dialogs.get());
    if (rules) {
        // Held text is used only together with handed-over rules; a page that makes its own
        // ignores `held`.
        if (held) {
            held->text.handTextTo(*m_editor);
            held->messages.handMessagesTo(*m_output);
        }
        // Stored before `bind`, so a status callback during the binding finds `m_rules` set and
        // can fill the panels.
        m_rules = std::move(rules);
        m_rules->bind(m_editor.get(), m_output.get(), [this] { updateStatus(); });
    } else {
        m_rules = std::make_unique<TScriptTabRules>(m_editor.get(), m_output.get(), [this] { updateStatus(); });
    }

    sbNewScript = addButton("sbNewScript", QStringLiteral("New Script"), QStyle::SP_FileIcon,
                            [this] { m_rules->newScript(); });
    sbOpenScript = addButton("sbOpenScript", QStringLiteral("Open Script"), QStyle::SP_DialogOpenButton,
                             [this] { m_rules->open(); });
    sbSaveScript = addButton("sbSaveScript", QStringLiteral("Save Script"), QStyle::SP_DialogSaveButton,
                             [this] { m_rules->save(); });
    sbSaveScriptAs = addButton("sbSaveScriptAs", QStringLiteral("Save Scriptl As"), QStyle::SP_DriveFDIcon,
                               [this] { m_rules->saveAs(); });
    sbCheckProt = addButton("sbCheckProt", QStringLiteral("Check Syntax"), QStyle::SP_DialogApplyButton,
                            [this] { m_rules->check(); });
    // Runs the text as it stands in the editor, including unsaved changes.
    sbRunScript = addButton("sbRunScript", QStringLiteral("Run Script"), QStyle::SP_MediaPlay,
                            [this] { m_rules->run(m_editor->text()); });
    sbRunScript->setVisible(false);

    connect(TimerUpdate, &QTimer::timeout, this, [this] { updateStatus(); });
    TimerUpdate->start();
    updateStatus();
}

// The dialogs are withdrawn only after the rules are gone, so a script that is still ending keeps
// them until then. `m_dialogs` itself is destroyed after this body.
TScriptTab::~TScriptTab() {
    TimerUpdate->stop();
    // a running script ends before the editor it writes to goes
    m_rules.reset();
    GetScriptManager()->setDialogs(nullptr);
}

// Called by the timer and by the rules' change callback. The null check also covers the end of the
// page: `unique_ptr::reset` clears the pointer before deleting, so a change reported while the
// rules are being destroyed returns here.
void TScriptTab::updateStatus() {
    // the manager's first change comes while the rules are being made
    if (!m_rules) return;
    int line = 0;
    int column = 0;
    caret(line, column);
    const TEditorStatus s = m_rules->status(line, column);
    showStatus(s.position, s.modified, s.insert, s.file);
}

// The script manager stores the opposite sense from the protocol manager: typing over sets
// `insert` to false.
void TScriptTab::overwriteToggled(bool overwrite) { GetScriptManager()->insert = !overwrite; }

}  // namespace verdilux
