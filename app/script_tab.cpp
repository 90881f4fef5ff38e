#include "app/script_tab.h"

#include <cstdio>

#include "base/platform.h"
#include "config/registry.h"

namespace verdilux {

TScriptTabRules::TScriptTabRules(TLineEditor* editor, TMessageView* output, std::function<void()> changed)
    : m_manager(GetScriptManager()), m_changed(std::move(changed)) {
    m_manager->setControls(editor, output);
    m_manager->subscribe({this, &TScriptTabRules::managerChanged});
    m_manager->newScript();
}

TScriptTabRules::~TScriptTabRules() {
    m_manager->unsubscribe({this, &TScriptTabRules::managerChanged});
    m_manager->shutdown();
}

void TScriptTabRules::managerChanged(void* self, ko::TBase*) {
    auto* rules = static_cast<TScriptTabRules*>(self);
    if (rules->m_changed) rules->m_changed();
}

void TScriptTabRules::loadStartup() {
    const TRegIniFile reg;
    const std::string path = reg.ReadString("Startup", "Script", "Select Script");
    if (reg.ReadBool("Startup", "ScriptLoad", false) && ko::fileExists(path)) m_manager->loadScript(path);
}

TEditorStatus TScriptTabRules::status(int line, int column) const {
    char position[48];
    std::snprintf(position, sizeof position, "%d : %d", line, column);
    return {position, m_manager->isModified() ? "Modified" : "", m_manager->insert ? "Insert" : "Overwrite",
            m_manager->fileName};
}

}  // namespace verdilux
