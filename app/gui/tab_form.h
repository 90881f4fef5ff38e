// The tab pages of the main window. Every page is a `TTabForm`: the window
// tells it `resetView` once it is made (for the editor pages made after the
// start their rules did that at the start), and `activate` when the page
// is about to be left (false: may it be left?) and when it has become the
// active page (true). The Protocols and Scripts pages are source editors:
// their managers own the text, the pages show it.
#pragma once

#include <QString>
#include <QStyle>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>

#include "app/protocol_tab.h"
#include "app/script_tab.h"
#include "base/held_text.h"

class QLabel;
class QPlainTextEdit;
class QStatusBar;
class QTimer;
class QToolButton;

namespace server {
class IMsgServer;
}

namespace ko {
class TColorSyntax;
}

namespace verdilux {

class TQtTextEditor;
class TQtScriptDialogs;

class TTabForm : public QWidget {
public:
    explicit TTabForm(const QString& caption);
    ~TTabForm() override;

    virtual void resetView() {}
    virtual bool activate(bool /*on*/) { return true; }
    // The page's part of the general settings dialog; none here.
    virtual QWidget* settingsForm() { return nullptr; }
    // Loads the page's start-up file; nothing here.
    virtual void loadStartup() {}
    // The live tab's source notebook (pages of the live view's sources).
    virtual int sourceCount() const { return 0; }
    virtual int sourcePage() const { return -1; }
    virtual void setSourcePage(int) {}
};

// A page whose content a later stage builds: its caption and a line that
// says so.
class TPlaceholderTab : public TTabForm {
public:
    explicit TPlaceholderTab(const QString& caption);
};

// A source editor page: a column of flat tool buttons on the left, the
// editor above its message pane, and the status line ("Pozice",
// "Modified", "Insert", "File:") that a timer refreshes every 250 ms.
class TEditorTab : public TTabForm {
public:
    TEditorTab(const QString& caption, int clientWidth, int clientHeight);
    ~TEditorTab() override;

    QPlainTextEdit* Editor = nullptr;
    QPlainTextEdit* Messages = nullptr;
    QStatusBar* StatusBar = nullptr;
    QTimer* TimerUpdate = nullptr;

    // The status panels, for the tests and the picture.
    QString statusText(int panel) const;
    // The editor's caret: line and column from 0.
    void caret(int& line, int& column) const;

protected:
    QToolButton* addButton(const char* name, const QString& hint, QStyle::StandardPixmap icon,
                           const std::function<void()>& click);
    void showStatus(const std::string& position, const std::string& modified, const std::string& insert,
                    const std::string& file);
    // The editor's Insert key switches between inserting and typing over.
    bool eventFilter(QObject* watched, QEvent* event) override;
    virtual void overwriteToggled(bool /*overwrite*/) {}

    QWidget* Panel2 = nullptr;
    QLabel* m_panels[4] = {};
};

// The Protocols page: the protocol manager's editor and message pane with
// the protocol colouring, its file and compile buttons, and the rules of
// app/protocol_tab.h.
class TProtocolTab : public TEditorTab {
public:
    // The window makes the page when it is first needed: it hands over the
    // rules it made at its start and the text and messages it held until
    // now, which the page's editor and pane then show. Without rules the
    // page makes its own (a page alone).
    explicit TProtocolTab(std::unique_ptr<TProtocolTabRules> rules = nullptr, const THeldEditor* held = nullptr);
    ~TProtocolTab() override;

    // Writes the camera's light include file.
    void resetView() override;
    // Shown anew: the camera's time step, folder and shutter limit.
    bool activate(bool on) override;
    void loadStartup() override;
    void updateStatus();
    void setMessageServer(server::IMsgServer* server, std::function<bool()> remoteControl);

    void saveToDatabase() { m_rules->saveToDatabase(); }
    void loadFromDatabase() { m_rules->loadFromDatabase(); }
    TProtocolTabRules& rules() { return *m_rules; }

    QToolButton* sbNewProt = nullptr;
    QToolButton* sbOpenProt = nullptr;
    QToolButton* sbSaveProt = nullptr;
    QToolButton* sbSaveProtAs = nullptr;
    QToolButton* sbCheckProt = nullptr;
    QToolButton* sbWizard = nullptr;
    QToolButton* sbGrWizard = nullptr;

private:
    void overwriteToggled(bool overwrite) override;

    std::unique_ptr<ko::TColorSyntax> m_syntax;
    std::unique_ptr<TQtTextEditor> m_editor;
    std::unique_ptr<TQtTextEditor> m_messages;
    std::unique_ptr<TProtocolTabRules> m_rules;
};

// The Scripts page: the script manager's editor (one tab stop of 8 dialog
// units) with the Scheme colouring above its output pane, the file, check
// and run buttons. A running script ends before the page goes.
class TScriptTab : public TEditorTab {
public:
    // As the Protocols page: the window's rules and held text, or rules of
    // its own.
    explicit TScriptTab(std::unique_ptr<TScriptTabRules> rules = nullptr, const THeldEditor* held = nullptr);
    ~TScriptTab() override;

    // A new empty script.
    void resetView() override { m_rules->newScript(); }
    void loadStartup() override { m_rules->loadStartup(); }
    void updateStatus();
    TScriptTabRules& rules() { return *m_rules; }

    QToolButton* sbNewScript = nullptr;
    QToolButton* sbOpenScript = nullptr;
    QToolButton* sbSaveScript = nullptr;
    QToolButton* sbSaveScriptAs = nullptr;
    QToolButton* sbCheckProt = nullptr;
    QToolButton* sbRunScript = nullptr;

private:
    void overwriteToggled(bool overwrite) override;

    std::unique_ptr<ko::TColorSyntax> m_syntax;
    std::unique_ptr<TQtTextEditor> m_editor;
    std::unique_ptr<TQtTextEditor> m_output;
    std::unique_ptr<TQtScriptDialogs> m_dialogs;
    std::unique_ptr<TScriptTabRules> m_rules;
};

}  // namespace verdilux
