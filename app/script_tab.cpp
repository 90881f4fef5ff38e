/*
 * Ties the script page to the script manager: it hands over the page's controls, passes change
 * notices to the page's callback and reads the status texts back.
 */
#include "app/script_tab.h"

#include <cstdio>

#include "base/logger.h"
#include "base/platform.h"
#include "config/registry.h"

namespace verdilux {

TScriptTabRules::TScriptTabRules(TLineEditor* editor, TMessageView* output, std::function<void()> changed)
    : m_manager(GetScriptManager()), m_changed(std::move(changed)) {
    m_manager->setControls(editor, output);
    // Subscribed before the new script is made, so a notice raised by that step already reaches
    // the callback.
    m_manager->subscribe({this, &TScriptTabRules::managerChanged});
    m_manager->newScript();
}

TScriptTabRules::~TScriptTabRules() {
    // Goes before the shutdown, so a notice raised there no longer calls into this object.
    m_manager->unsubscribe({this, &TScriptTabRules::managerChanged});
    m_manager->shutdown();
}

void TScriptTabRules::bind(TLineEditor* editor, TMessageView* output, std::function<void()> changed) {
    m_manager->setControls(editor, output);
    // The subscription names this object, not the callback, so it needs no renewal here.
    m_changed = std::move(changed);
}

void TScriptTabRules::managerChanged(void* self, ko::TBase*) {
    auto* rules = static_cast<TScriptTabRules*>(self);
    if (rules->m_changed) rules->m_changed();
}

void TScriptTabRules::loadStartup() {
    const TRegIniFile reg;
    const std::string path = reg.ReadString("Startup", "Script", "Select Script");
    // Without a stored path, "Select Script" itself is tested as a file name.
    if (!reg.ReadBool("Startup", "ScriptLoad", false) || !ko::fileExists(path)) return;
    // a script that cannot be read (too large, unreadable) costs only itself:
    // the start goes on with the new script
    try {
        m_manager->loadScript(path);
    } catch (const std::exception& e) {
        ko::Logger("TScriptTab").error("loadStartup -> %s", e.what());
        m_manager->showError("The start-up script cannot be opened: " + std::string(e.what()));
    }
}

TEditorStatus TScriptTabRules::status(int line, int column) const {
    // Two 32-bit numbers of up to 11 characters, the separator and the end mark take 26 bytes.
    char position[48];
    std::snprintf(position, sizeof position, "%d : %d", line, column);
    return {position, m_manager->isModified() ? "Modified" : "", m_manager->insert ? "Insert" : "Overwrite",
            m_manager->fileName};
}

}  // namespace verdilux
