// Services of the message bus and their named, typed properties. A service
// has a number (the requests' serviceId), a name and a property list; its
// RemoteCall answers the commands every service knows: 1 open, 2 close,
// 3 to 6 set a bool, int, real or text property, 7 get one, 8 send all,
// 9 set one with a value of its own type. The service "main" (id 0) opens
// other services by name.
//
// A property keeps its value under a lock of its own: requests of several
// connections and the main thread read and set them at the same time. A
// changed value calls the property's change closure (outside that lock) and
// is published to every client.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <type_traits>
#include <vector>

#include "base/object.h"
#include "scripting/msgbus/msgbus.h"

namespace msgbus {

class TMsgServer;
class TMsgService;

class TMsgProperty : public virtual ko::TBase {
public:
    TMsgProperty(TMsgService& service, std::string name) : m_service(service), m_name(std::move(name)) {}

    const std::string& name() const { return m_name; }
    TMsgService& service() const { return m_service; }

    // The value message for the record: to its bus, or to every client.
    virtual void sendValue(TChannelData& record) = 0;
    // A set by name from a script or a client's parameter.
    virtual void setFromParam(const TParam& param) = 0;
    // Sends the value to every client (word1 and word3 0).
    void publish();

private:
    TMsgService& m_service;
    const std::string m_name;
};

template <class T>
class TProp : public TMsgProperty {
public:
    using TChange = std::function<void(const T& value)>;

    TProp(TMsgService& service, std::string name, T value = T())
        : TMsgProperty(service, std::move(name)), m_value(std::move(value)) {}

    // The value a reader sees; a property bound to a variable answers the
    // variable's value instead.
    virtual T get() const { return stored(); }
    T stored() const {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_value;
    }
    void setChange(TChange change) {
        std::lock_guard<std::mutex> hold(m_lock);
        m_change = std::move(change);
    }

    // Stores a value that differs from the stored one, calls the change
    // closure with it and publishes it; an equal value changes nothing
    // unless `always`. Returns whether it was stored. A closure that raises
    // refuses the value: the one before is kept, nothing is published and
    // the exception goes on to the caller.
    bool set(const T& value, bool always = false) {
        if (!store(value, always)) return false;
        publish();
        return true;
    }

    // The program's own value: stored and published when it differs,
    // without the change closure, which is for the value a client sets.
    bool publishOwn(const T& value) {
        {
            std::lock_guard<std::mutex> hold(m_lock);
            if (m_value == value) return false;
            m_value = value;
        }
        publish();
        return true;
    }

    // A client's set (commands 3 to 6 and 9): the OK answer, then `set`.
    virtual void setFromClient(TChannelData& request, const T& value);

    void sendValue(TChannelData& record) override;

protected:
    // `set` without the publishing.
    bool store(const T& value, bool always) {
        TChange change;
        T before{};
        {
            std::lock_guard<std::mutex> hold(m_lock);
            if (!always && m_value == value) return false;
            change = m_change;
            if (change) before = m_value;
            m_value = value;
        }
        if (!change) return true;
        try {
            change(value);
        } catch (...) {
            std::lock_guard<std::mutex> hold(m_lock);
            // unless another set came meanwhile
            if (m_value == value) m_value = std::move(before);
            throw;
        }
        return true;
    }

    mutable std::mutex m_lock;
    T m_value;
    TChange m_change;
};

class TBoolProp : public TProp<bool> {
public:
    using TProp<bool>::TProp;
    // An integer parameter, non-zero is true.
    void setFromParam(const TParam& param) override;
};

class TIntProp : public TProp<int32_t> {
public:
    using TProp<int32_t>::TProp;
    void setFromParam(const TParam& param) override;
};

class TDoubleProp : public TProp<double> {
public:
    using TProp<double>::TProp;
    // Only command 5 sets a real: a set by name is refused (-14).
    void setFromParam(const TParam& param) override;
};

// Text stored and published only when it differs.
class TStringProp : public TProp<std::string> {
public:
    using TProp<std::string>::TProp;
    void setFromParam(const TParam& param) override;
};

// Text stored and published on every set by name, equal or not.
class TTextProp : public TProp<std::string> {
public:
    using TProp<std::string>::TProp;
    void setFromParam(const TParam& param) override;
    // The change closure runs before the answer: a text it refuses (the
    // protocol editor's) gets the refusal as the answer, in place of OK.
    void setFromClient(TChannelData& request, const std::string& value) override;
};

// An integer property that adds itself to its service's list when built.
class TDIntProp : public TIntProp {
public:
    TDIntProp(TMsgService& service, std::string name);
};

// The properties of a service in the order they were added (not owned).
class TPropList {
public:
    explicit TPropList(TMsgService& service) : m_service(service) {}

    void add(TMsgProperty* property);
    void remove(TMsgProperty* property);
    std::vector<TMsgProperty*> all() const;
    // The first property of exactly this name, or none.
    TMsgProperty* ByName(const std::string& name) const;
    // The same, or MsgbusException -15 "Invalid Property Name:<name>".
    TMsgProperty* find(const std::string& name) const;
    // find, then the property's setFromParam.
    void setByName(const std::string& name, const TParam& param);

    // The property commands on a request (see the header comment).
    void setBool(TChannelData& request);
    void setInt(TChannelData& request);
    void setDouble(TChannelData& request);
    void setString(TChannelData& request);
    void getValue(TChannelData& request);
    void sendAll(TChannelData& request);
    void setValue(TChannelData& request);

private:
    template <class T, class V>
    void setTyped(TChannelData& request);

    TMsgService& m_service;
    mutable std::mutex m_lock;
    std::vector<TMsgProperty*> m_items;
};

class TMsgService : public virtual ko::TBase {
public:
    // Adds itself to the server's services; "Busy" is its first property.
    TMsgService(TMsgServer& server, int32_t id, std::string name);
    ~TMsgService() override;
    TMsgService(const TMsgService&) = delete;
    TMsgService& operator=(const TMsgService&) = delete;

    // On the requesting connection's reader thread: answers the commands
    // 1 to 9 of this service's requests (others' are left alone); any other
    // command gets -18.
    virtual void RemoteCall(TChannelData& request);
    virtual void open(TChannelData& request);
    virtual void close(TChannelData& request);

    // A set by name from the program's own script commands.
    void setProperty(const std::string& name, const TParam& param) { m_props.setByName(name, param); }

    int32_t id() const { return m_id; }
    const std::string& name() const { return m_name; }
    TMsgServer& server() const { return m_server; }
    TPropList& properties() { return m_props; }
    // Sends a message through the server.
    void send(const TMsgData& message);

private:
    TMsgServer& m_server;
    const int32_t m_id;
    const std::string m_name;
    TPropList m_props;

public:
    TBoolProp Busy{*this, "Busy", false};
};

class TMsgMainService : public TMsgService {
public:
    explicit TMsgMainService(TMsgServer& server) : TMsgService(server, kMainServiceId, "main") {}
    // Parameter 0 names the service to open: its own open answers (with its
    // id); "main" itself is answered with id 0; an unknown name gets -12.
    void open(TChannelData& request) override;
    // The first service of the server with exactly this name, or none.
    static TMsgService* ByName(TMsgServer& server, const std::string& name);
};

}  // namespace msgbus
