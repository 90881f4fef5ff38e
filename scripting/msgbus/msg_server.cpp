#include "scripting/msgbus/msg_server.h"

#include "base/exception.h"

namespace server {

void TInactiveMsgServer::initVxFunctions(const msgbus::TVxFunctions& functions) {
    if (m_functionsGiven) throw Exception("Multiple call function initVxFunctions");
    m_functionsGiven = true;
    m_functions = functions;
}

std::unique_ptr<IMsgServer> createMsgServer() { return std::make_unique<TInactiveMsgServer>(); }

}  // namespace server
