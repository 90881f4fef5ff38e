/*
 * Joins the TCP server, decoder and two services, and turns listen failures into one message text.
 */
#include "scripting/msgbus/remote_control.h"

#include "config/folders.h"
#include "config/registry.h"

namespace server {

MsgServer::MsgServer(msgbus::TMsgServerSettings settings)
    : m_server(std::move(settings)), m_decoder(m_server), m_main(m_server), m_vx(m_server) {
    m_decoder.add(&m_main, [this](msgbus::TChannelData& r) { m_main.RemoteCall(r); });
    m_decoder.add(&m_vx, [this](msgbus::TChannelData& r) { m_vx.RemoteCall(r); });
    // Reader threads call this without a lock, so it is set before start.
    m_server.setHandler([this](const msgbus::TMsgData& m) { m_decoder.dispatch(m); });
}

// Members die in reverse order, so m_server's own stop would come after the services its reader
// threads call are gone.
MsgServer::~MsgServer() { m_server.stop(); }

std::string MsgServer::start() {
    const std::vector<std::string> failures = m_server.start();
    // Follows the server's start because setDiskName updates m_vx only while active; it also
    // writes the default back.
    setDiskName(verdilux::TRegIniFile().ReadString("History", "DiskName", verdilux::getDocumentsDir()));
    std::string text;
    for (const std::string& failure : failures)
        text += (text.empty() ? "" : "\n") + ("The message server cannot listen on " + failure + ".");
    // With two addresses and one failure the server is still active, so the first ending applies.
    if (!text.empty())
        text += isActive() ? "\nRemote clients reach it on its other addresses only."
                           : "\nRemote control does not work in this run: no client can connect.";
    return text;
}

void MsgServer::setDiskName(const std::string& drive) {
    if (isActive()) m_vx.updateDisk(drive);
    verdilux::TRegIniFile().WriteString("History", "DiskName", drive);
}

}  // namespace server
