// How the main window follows a script run: the camera locked and the
// hourglass shown from its start to its end, its countdown texts on the
// live page, and at its end the result remote clients receive ("Status",
// a result message, the disk figures) and the PLC told the script is done.
#include <cmath>
#include <limits>

#include "app/script_commands.h"
#include "app/script_commands_impl.h"
#include "config/folders.h"
#include "config/registry.h"
#include "config/typed_vars.h"
#include "devices/other/plc.h"
#include "devices/verdilux.h"
#include "scripting/msgbus/msg_server.h"
#include "scripting/msgbus/msgbus.h"

namespace verdilux {

namespace {

// The result codes of a script's end: the kind of the result message, and
// the "Status" of a run without a value or with a value that carries no code.
constexpr int32_t kResultKind = 0;
constexpr int32_t kResultEnd = 2;
constexpr int32_t kStatusNoResult = 13;
constexpr int32_t kStatusResult = 14;

}  // namespace

std::pair<int32_t, std::string> TScriptCommands::scriptResult(scm::TScmBase* result) {
    // remote clients compare this text: its spelling stays
    if (!result) return {kStatusNoResult, "script ended with unknow result"};
    int32_t code = kStatusResult;
    if (result->type == scm::SCM_PAIR) {
        scm::TScmBase* first = scm::car(result);
        if (first && first->type == scm::SCM_NUMBER) {
            const double value = std::trunc(static_cast<scm::TScmNumber*>(first)->value);
            // a number no code can hold counts as no code
            if (value >= std::numeric_limits<int32_t>::min() && value <= std::numeric_limits<int32_t>::max())
                code = static_cast<int32_t>(value);
        }
    }
    return {code, "script result: " + result->toString()};
}

void TScriptCommands::onScriptStart() {
    if (TVerdilux* camera = GetVerdilux("verdilux"); camera && !m_cameraLocked) {
        // the camera's lock notification marks the window busy
        camera->lock();
        m_cameraLocked = true;
    }
    if (ko::getBoolValue("cfg.options.silent-mode") && host.minimise) host.minimise();
    if (!m_cursorBusy && host.setBusyCursor) {
        host.setBusyCursor(true);
        m_cursorBusy = true;
    }
}

void TScriptCommands::onScriptProgress(const std::string& text) {
    if (host.setStatusText) host.setStatusText(text);
}

void TScriptCommands::onScriptEnd(scm::TScmBase* result) {
    if (m_cursorBusy) {
        m_cursorBusy = false;
        if (host.setBusyCursor) host.setBusyCursor(false);
    }
    if (host.server && host.server->isActive()) {
        try {
            const auto [code, text] = scriptResult(result);
            host.server->setStatus(code);
            msgbus::TChannelData request(msgbus::kVxServiceId, kResultKind, kResultEnd);
            host.server->write(*request.encodeResult(kResultEnd, text));
            host.server->setDiskName(TRegIniFile().ReadString("History", "DiskName", getDocumentsDir()));
        } catch (const std::exception& e) {
            log.error("%s", e.what());
        }
    }
    TVerdilux* camera = GetVerdilux("verdilux");
    if (m_cameraLocked) {
        m_cameraLocked = false;
        if (camera) camera->unlock();
    }
    if (host.pageChange) host.pageChange();
    plc::TPlcDevice* plc = camera ? camera->getPlc() : nullptr;
    if (plc && plc->isConnected() && plc->isBusy()) plc->setMeasureUnfinished(true);
}

}  // namespace verdilux
