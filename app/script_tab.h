// What the Scripts page does, without its widgets: the script manager owns
// the script, its file, colouring, check and runs; the page binds its
// editor and output pane to the manager, shows the status line, opens the
// start-up script, and lets a running script end before the page goes.
#pragma once

#include <functional>
#include <string>

#include "app/protocol_tab.h"
#include "base/line_editor.h"
#include "scripting/script_manager.h"

namespace verdilux {

class TScriptTabRules {
public:
    // `changed` runs at every change notification of the manager (file
    // name, editor state).
    TScriptTabRules(TLineEditor* editor, TMessageView* output, std::function<void()> changed);
    // Detaches the editor and output pane; a running script is stopped and
    // its job ended first.
    ~TScriptTabRules();
    TScriptTabRules(const TScriptTabRules&) = delete;
    TScriptTabRules& operator=(const TScriptTabRules&) = delete;

    // Another editor and output pane from now on (the page's, made after
    // the rules), and what runs at every change.
    void bind(TLineEditor* editor, TMessageView* output, std::function<void()> changed);

    // Startup "Script" when "ScriptLoad" is on and the file is there; else
    // the editor keeps its new script.
    void loadStartup();
    // New and Open ask about a changed script first
    // (`TScriptManager::mayDropText`); Cancel changes nothing.
    void newScript() {
        if (m_manager->mayDropText()) m_manager->newScript();
    }
    void open() {
        if (m_manager->mayDropText()) m_manager->openScript();
    }
    void save() { m_manager->saveScript(); }
    void saveAs() { m_manager->saveScriptAs(); }
    void check() { m_manager->check(); }
    void run(const std::string& text) { m_manager->run(text); }

    TEditorStatus status(int line, int column) const;

private:
    static void managerChanged(void* self, ko::TBase* sender);

    TScriptManager* m_manager;
    std::function<void()> m_changed;
};

}  // namespace verdilux
