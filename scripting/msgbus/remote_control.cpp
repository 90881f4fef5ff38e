#include "scripting/msgbus/remote_control.h"

#include <sys/statvfs.h>

#include <algorithm>

#include "config/folders.h"
#include "config/registry.h"

namespace server {

namespace {

int32_t mebibytes(unsigned long long bytes) {
    return static_cast<int32_t>(std::min<unsigned long long>(bytes / 1024 / 1024, INT32_MAX));
}

}  // namespace

MsgServer::MsgServer(msgbus::TMsgServerSettings settings)
    : m_server(std::move(settings)), m_decoder(m_server), m_main(m_server), m_vx(m_server) {
    m_decoder.add(&m_main, [this](msgbus::TChannelData& r) { m_main.RemoteCall(r); });
    m_decoder.add(&m_vx, [this](msgbus::TChannelData& r) { m_vx.RemoteCall(r); });
    m_server.setHandler([this](const msgbus::TMsgData& m) { m_decoder.dispatch(m); });
}

MsgServer::~MsgServer() { m_server.stop(); }

void MsgServer::start() {
    m_server.start();
    setDiskName(verdilux::TRegIniFile().ReadString("History", "DiskName", verdilux::getDocumentsDir()));
}

void MsgServer::setDiskName(const std::string& drive) {
    struct statvfs st {};
    if (isActive() && ::statvfs(drive.c_str(), &st) == 0) {
        m_vx.DiscSize.set(mebibytes(static_cast<unsigned long long>(st.f_blocks) * st.f_frsize));
        m_vx.DiscFree.set(mebibytes(static_cast<unsigned long long>(st.f_bavail) * st.f_frsize));
    }
    verdilux::TRegIniFile().WriteString("History", "DiskName", drive);
}

}  // namespace server
