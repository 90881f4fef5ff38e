/*
 * Keeps the functions given to the inactive server and makes the program's real server from the
 * stored settings.
 */
#include "scripting/msgbus/msg_server.h"

#include "base/exception.h"
#include "config/registry.h"
#include "scripting/msgbus/remote_control.h"

namespace server {

void TInactiveMsgServer::initVxFunctions(const msgbus::TVxFunctions& functions) {
    // The check precedes the store, so a refused second call leaves the first functions in place.
    if (m_functionsGiven) throw Exception("Multiple call function initVxFunctions");
    m_functionsGiven = true;
    m_functions = functions;
}

std::unique_ptr<IMsgServer> createMsgServer() {
    return std::make_unique<MsgServer>(msgbus::readMsgServerSettings(verdilux::TRegIniFile()));
}

}  // namespace server
