// The program's message server with its services: the TCP server, the
// decoder, the service "main" (id 0) and the product service "VerdiLux"
// (id 1), in that order of construction. The main window holds one and
// starts it only when remote control is on (Startup "RemoteControl").
#pragma once

#include <string>

#include "scripting/msgbus/msg_server.h"
#include "scripting/msgbus/server.h"
#include "scripting/msgbus/service.h"
#include "scripting/msgbus/vx_service.h"

namespace server {

class MsgServer : public IMsgServer {
public:
    explicit MsgServer(msgbus::TMsgServerSettings settings = msgbus::TMsgServerSettings());
    ~MsgServer() override;

    bool isActive() const override { return m_server.isActive(); }
    // Starts accepting, then takes the disk named by History "DiskName"
    // (default: the documents folder).
    std::string start() override;
    void stop() override { m_server.stop(); }
    // While active, "DiscSize" and "DiscFree" (MiB) follow the disk holding
    // the path; in every case the path is kept as History "DiskName".
    void setDiskName(const std::string& drive) override;

    void setBusy(bool value) override { m_vx.Busy.set(value); }
    void setStatus(int32_t value) override { m_vx.Status.set(value); }
    void setPercent(int32_t value) override { m_vx.Percent.set(value); }
    void setTarName(const std::string& value) override { m_vx.TarName.set(value); }
    void setDeviceInfo(const std::string& name, const std::string& version) override {
        m_vx.DeviceName.set(name);
        m_vx.Version.set(version);
    }

    void write(const msgbus::TMsgData& message) override { m_server.write(message); }
    void initVxFunctions(const msgbus::TVxFunctions& functions) override { m_vx.initVxFunctions(functions); }
    void setProtocolChange(std::function<void(const std::string&)> change) override {
        m_vx.Protocol.setChange(std::move(change));
    }
    void publishProtocol(const std::string& text) override { m_vx.Protocol.publishOwn(text); }
    std::string plantId() const override { return m_vx.PlantID.get(); }
    msgbus::TPropList* serviceProperties() override { return &m_vx.properties(); }
    void sendValue(const std::string& name, double value) override {
        msgbus::TChannelData record(m_vx.id(), msgbus::kValueCommand, 0);
        m_vx.send(*record.encodeValue(name, value));
    }

    msgbus::TMsgServer& messageServer() { return m_server; }
    msgbus::TMsgMainService& mainService() { return m_main; }
    msgbus::TVxService& vxService() { return m_vx; }

private:
    msgbus::TMsgServer m_server;
    msgbus::TMsgDecoder m_decoder;
    msgbus::TMsgMainService m_main;
    msgbus::TVxService m_vx;
};

}  // namespace server
