// The program's message server as the main window sees it: whether remote
// control is on, the product service's four properties the window sets,
// the messages it writes, the ten functions it hands over, and start and
// stop. The program's server is `server::MsgServer` (remote_control.h);
// the inactive server below stands in where no network is wanted.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "scripting/msgbus/msgbus.h"
#include "scripting/msgbus/table.h"

namespace msgbus {

class TPropList;

// What the product service calls back: six readers of the Result page, the
// window's table getter, its start, script-start and stop handlers, and
// whether it takes work now.
struct TVxFunctions {
    // (parameter name, area index, out value, out area name) -> found
    std::function<bool(const std::string&, int32_t, double&, std::string&)> getValue;
    std::function<int32_t()> areaCount;
    std::function<std::string(int32_t)> areaName;
    std::function<int32_t()> paramCount;
    std::function<std::string(int32_t)> paramName;
    std::function<double(int32_t, int32_t)> paramValue;
    // a new table, owned by the caller
    std::function<std::unique_ptr<TTable>(const std::string&)> getTable;
    std::function<void()> startHandler;
    std::function<void()> runScriptHandler;
    std::function<void()> stopHandler;
    // On the main thread: why the window takes no work now (a measurement's
    // or a script's start, a protocol, a save, the end); "" or empty: it
    // takes it.
    std::function<std::string()> workRefused;
};

}  // namespace msgbus

namespace server {

class IMsgServer {
public:
    virtual ~IMsgServer() = default;

    // True while the server accepts connections (remote control on).
    virtual bool isActive() const = 0;
    // Starts accepting; the service learns the history disk name. Returns
    // what leaves remote control short, for a person: each address and port
    // that cannot be listened on with the system's reason ("" when all
    // listen).
    virtual std::string start() = 0;
    // Stops accepting, waits for it and closes every connection; nothing
    // when not running.
    virtual void stop() = 0;
    virtual void setDiskName(const std::string& drive) = 0;

    // The product service's properties. Each stores a value that differs
    // from the stored one, calls the property's change closure and
    // publishes it to every connection; an equal value changes nothing.
    virtual void setBusy(bool value) = 0;
    virtual void setStatus(int32_t value) = 0;
    virtual void setPercent(int32_t value) = 0;
    virtual void setTarName(const std::string& value) = 0;

    // Sends the message to the connection it names, or to every one.
    virtual void write(const msgbus::TMsgData& message) = 0;
    // Hands the functions to the product service once; a second call raises
    // "Multiple call function initVxFunctions".
    virtual void initVxFunctions(const msgbus::TVxFunctions& functions) = 0;
    // What a text set of "Protocol" does besides storing it (a client's set
    // from its connection's thread, commands 50 and 52 on the main thread):
    // the protocol page puts the text into its editor. None: nothing more.
    // A change that raises refuses the text: "Protocol" keeps the text
    // before, and the client's request is answered with the reason.
    virtual void setProtocolChange(std::function<void(const std::string& text)> change) = 0;
    // The program's own protocol text into "Protocol": published to every
    // connection when it differs, without the change closure.
    virtual void publishProtocol(const std::string& text) = 0;
    // The camera's name and version text for the product service's
    // "DeviceName" and "Version" (the Live page tells them at its start).
    virtual void setDeviceInfo(const std::string& /*name*/, const std::string& /*version*/) {}
    // The product service's "PlantID" as a remote client last set it.
    virtual std::string plantId() const { return "EMPTY"; }
    // A property-value message (command 7) with the name and the real value
    // to every connection; nothing while no server runs.
    virtual void sendValue(const std::string& /*name*/, double /*value*/) {}
    // The product service's property list (none: null).
    virtual msgbus::TPropList* serviceProperties() { return nullptr; }
};

// A server that is never active: it keeps what it is given and sends
// nothing.
class TInactiveMsgServer : public IMsgServer {
public:
    bool isActive() const override { return false; }
    std::string start() override { return std::string(); }
    void stop() override {}
    void setDiskName(const std::string& drive) override { m_diskName = drive; }
    void setBusy(bool) override {}
    void setStatus(int32_t) override {}
    void setPercent(int32_t) override {}
    void setTarName(const std::string&) override {}
    void write(const msgbus::TMsgData&) override {}
    void initVxFunctions(const msgbus::TVxFunctions& functions) override;
    void setProtocolChange(std::function<void(const std::string&)>) override {}
    void publishProtocol(const std::string&) override {}

    const std::string& diskName() const { return m_diskName; }
    const msgbus::TVxFunctions& functions() const { return m_functions; }

private:
    std::string m_diskName;
    msgbus::TVxFunctions m_functions;
    bool m_functionsGiven = false;
};

// The program's message server, made with the main window from the
// settings (section "MsgServer"); it listens only once started.
std::unique_ptr<IMsgServer> createMsgServer();

}  // namespace server
