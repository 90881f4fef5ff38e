/*
 * Carries out the property commands that arrive for a service and sends property values out as bus
 * messages. RemoteCall picks the handler by command number; a typed set finds the property by
 * name, checks its class, answers and stores, and a stored change goes out through publish and
 * sendValue. Unknown names and wrong types are raised as MsgbusException and pass through
 * RemoteCall to its caller. The property list and the values have separate locks, and neither is
 * held while a message is sent.
 */
#include "scripting/msgbus/service.h"

#include <algorithm>

#include "scripting/msgbus/server.h"

namespace msgbus {

namespace {

[[noreturn]] void invalidType(const std::string& name) {
    throw MsgbusException(kResultInvalidType, "Invalid Property Type:" + name);
}

}  // namespace

// ---- properties -----------------------------------------------------------------

void TMsgProperty::publish() {
    TChannelData record(m_service.id(), kValueCommand, 0);
    sendValue(record);
}

template <class T>
void TProp<T>::sendValue(TChannelData& record) {
    // Copied under the property's lock, which is free again before the message is built and sent.
    // It reads stored() and not get(), so a bound property sends what it has stored itself.
    const T value = stored();
    std::unique_ptr<TMsgData> msg;
    if constexpr (std::is_same_v<T, bool>)
        msg = record.encodeIntValue(name(), value ? 1 : 0);
    else if constexpr (std::is_same_v<T, int32_t>)
        msg = record.encodeIntValue(name(), value);
    else if constexpr (std::is_same_v<T, double>)
        msg = record.encodeValue(name(), value);
    else
        msg = record.encodeTextValue(name(), value);
    service().send(*msg);
}

template <class T>
void TProp<T>::setFromClient(TChannelData& request, const T& value) {
    // The OK goes first, so the client sees its answer before the value message that set
    // publishes.
    service().send(*request.encodeOk());
    set(value);
}

// The member bodies above are visible only in this file, so each value type has to be instantiated
// here; a TProp of another type would not link.
template class TProp<bool>;
template class TProp<int32_t>;
template class TProp<double>;
template class TProp<std::string>;

void TBoolProp::setFromParam(const TParam& param) {
    set(ko::checkedCast<TIntVar>(static_cast<const ko::TBase*>(&param))->value != 0);
}

void TIntProp::setFromParam(const TParam& param) {
    set(ko::checkedCast<TIntVar>(static_cast<const ko::TBase*>(&param))->value);
}

void TDoubleProp::setFromParam(const TParam&) { invalidType(name()); }

void TStringProp::setFromParam(const TParam& param) {
    set(ko::checkedCast<TStringVar>(static_cast<const ko::TBase*>(&param))->value);
}

void TTextProp::setFromParam(const TParam& param) {
    set(ko::checkedCast<TStringVar>(static_cast<const ko::TBase*>(&param))->value, true);
}

void TTextProp::setFromClient(TChannelData& request, const std::string& value) {
    // An equal text is answered with OK but not published again. If the closure throws, store puts
    // the old text back and the OK below is not reached.
    const bool stored = store(value, false);
    service().send(*request.encodeOk());
    if (stored) publish();
}

TDIntProp::TDIntProp(TMsgService& service, std::string name) : TIntProp(service, std::move(name), 0) {
    service.properties().add(this);
}

// ---- the property list --------------------------------------------------------------

void TPropList::add(TMsgProperty* property) {
    std::lock_guard<std::mutex> hold(m_lock);
    // The same pointer is kept once. Two properties that share a name both stay, and ByName finds
    // the one added first.
    if (std::find(m_items.begin(), m_items.end(), property) == m_items.end()) m_items.push_back(property);
}

void TPropList::remove(TMsgProperty* property) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_items.erase(std::remove(m_items.begin(), m_items.end(), property), m_items.end());
}

// The copy lets sendAll send without holding the lock, so an add or remove meanwhile does not
// disturb its loop.
std::vector<TMsgProperty*> TPropList::all() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_items;
}

TMsgProperty* TPropList::ByName(const std::string& name) const {
    std::lock_guard<std::mutex> hold(m_lock);
    for (TMsgProperty* p : m_items)
        if (p->name() == name) return p;
    return nullptr;
}

TMsgProperty* TPropList::find(const std::string& name) const {
    TMsgProperty* p = ByName(name);
    if (!p) throw MsgbusException(kResultInvalidName, "Invalid Property Name:" + name);
    return p;
}

void TPropList::setByName(const std::string& name, const TParam& param) { find(name)->setFromParam(param); }

template <class T, class V>
void TPropList::setTyped(TChannelData& request) {
    const std::string& name = request.param<TStringVar>(0, "name").value;
    const auto value = request.param<V>(1, "value").value;
    // Command 4 on "Busy" finds a TBoolProp, the cast to TProp<int32_t> gives null, and the
    // request ends in "Invalid Property Type:Busy" with nothing stored.
    auto* property = dynamic_cast<TProp<T>*>(find(name));
    if (!property) invalidType(name);
    property->setFromClient(request, T(value));
}

void TPropList::setBool(TChannelData& request) { setTyped<bool, TBoolVar>(request); }
void TPropList::setInt(TChannelData& request) { setTyped<int32_t, TIntVar>(request); }
void TPropList::setDouble(TChannelData& request) { setTyped<double, TDoubleVar>(request); }
void TPropList::setString(TChannelData& request) { setTyped<std::string, TStringVar>(request); }

void TPropList::getValue(TChannelData& request) {
    // The request itself is the record, so the value message is the answer and no OK precedes it.
    find(request.param<TStringVar>(0, "name").value)->sendValue(request);
}

void TPropList::sendAll(TChannelData& request) {
    m_service.send(*request.encodeOk());
    TChannelData all(m_service.id(), kValueCommand, 0);
    all.word3 = request.word3;
    // The method needs this-> because the local record hides its name.
    for (TMsgProperty* p : this->all()) p->sendValue(all);
}

void TPropList::setValue(TChannelData& request) {
    TMsgProperty* p = find(request.param<TStringVar>(0, "name").value);
    // The property's class picks the setter, and whatever is none of the three goes to the text
    // setter, which looks the name up again.
    if (dynamic_cast<TProp<bool>*>(p))
        setBool(request);
    else if (dynamic_cast<TProp<int32_t>*>(p))
        setInt(request);
    else if (dynamic_cast<TProp<double>*>(p))
        setDouble(request);
    else
        setString(request);
}

// ---- services -------------------------------------------------------------------

TMsgService::TMsgService(TMsgServer& server, int32_t id, std::string name)
    : m_server(server), m_id(id), m_name(std::move(name)), m_props(*this) {
    // Busy is in the list before the server learns of the service; a derived class adds its own
    // properties after this.
    m_props.add(&Busy);
    m_server.addService(this);
}

TMsgService::~TMsgService() { m_server.removeService(this); }

void TMsgService::send(const TMsgData& message) { m_server.write(message); }

void TMsgService::RemoteCall(TChannelData& request) {
    if (request.serviceId != m_id) return;
    switch (request.commandId) {
        case 1: open(request); break;
        case 2: close(request); break;
        case 3: m_props.setBool(request); break;
        case 4: m_props.setInt(request); break;
        case 5: m_props.setDouble(request); break;
        case 6: m_props.setString(request); break;
        case 7: m_props.getValue(request); break;
        case 8: m_props.sendAll(request); break;
        case 9: m_props.setValue(request); break;
        default: send(*request.encodeNotImplemented()); break;
    }
}

void TMsgService::open(TChannelData& request) { send(*request.encodeOpen(m_id)); }

void TMsgService::close(TChannelData& request) { send(*request.encodeClose()); }

void TMsgMainService::open(TChannelData& request) {
    const std::string& name = request.param<TStringVar>(0, "service name").value;
    // The found service's open is called directly, because its RemoteCall would drop a request
    // that carries the serviceId of "main".
    TMsgService* found = ByName(server(), name);
    if (!found)
        send(*request.encodeNoService(name));
    else if (found == this)
        TMsgService::open(request);  // "main" through "main": answered here, never by itself again
    else
        found->open(request);
}

TMsgService* TMsgMainService::ByName(TMsgServer& server, const std::string& name) {
    for (TMsgService* s : server.services())
        if (s->name() == name) return s;
    return nullptr;
}

}  // namespace msgbus
