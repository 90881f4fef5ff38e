// Properties of the product service that mirror a variable of the camera's
// variable tree: a switch (a light on or off) and a track (a light's
// level). Each owns two companions, "<name>Name" with the variable's
// caption and "<name>Enabled" with whether the variable is enabled.
//
// While bound, a set writes the variable and a change of the variable (on
// the main thread) stores and publishes its value; `get` reads the
// variable. A value the variable refuses (a level outside its range) is not
// kept: the property keeps and publishes the variable's value instead, and a
// client's set of it is answered with a failure.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>

#include "config/typed_vars.h"
#include "scripting/msgbus/service.h"

namespace msgbus {

template <class Base, class T>
class TBoundProp : public Base {
public:
    using TVar = ko::TDVar<T>;

    // The value property starts false or 0, the Name property with the
    // caption, Enabled false; the three join the service's list in that order.
    TBoundProp(TMsgService& service, const std::string& name, const std::string& caption)
        : Base(service, name, T()),
          Name(std::make_unique<TStringProp>(service, name + "Name", caption)),
          Enabled(std::make_unique<TBoolProp>(service, name + "Enabled", false)) {
        service.properties().add(this);
        service.properties().add(Name.get());
        service.properties().add(Enabled.get());
    }
    ~TBoundProp() override {
        this->service().properties().remove(Enabled.get());
        this->service().properties().remove(Name.get());
        this->service().properties().remove(this);
    }

    // Main thread. With a variable: its changes reach the property and the
    // property's sets write it. With none: undoes the binding so far.
    void bind(TVar* variable) {
        if (variable) {
            variable->subscribe(handler());
            this->setChange([variable](const T& value) { variable->set(value); });
        } else {
            if (TVar* old = bound()) old->unsubscribe(handler());
            this->setChange(nullptr);
        }
        std::lock_guard<std::mutex> hold(this->m_lock);
        m_variable = variable;
    }
    TVar* bound() const {
        std::lock_guard<std::mutex> hold(this->m_lock);
        return m_variable;
    }

    // The variable's value while bound, else the own value.
    T get() const override {
        if (TVar* v = bound()) return v->getValue();
        return this->stored();
    }

    void setFromClient(TChannelData& request, const T& value) override {
        if (!bound()) {
            Base::setFromClient(request, value);
            return;
        }
        T kept = value;
        const bool changed = writeThrough(value, kept);
        if (changed && !(kept == value)) {
            this->service().send(*request.encodeResult(kResultFailed, refusal(value, kept)));
        } else {
            this->service().send(*request.encodeOk());
        }
        if (changed) this->publish();
    }

    // A set by name from a script: as a client's set, without an answer.
    void setFromParam(const TParam& param) override {
        if (!bound()) {
            Base::setFromParam(param);
            return;
        }
        const int32_t raw = ko::checkedCast<TIntVar>(static_cast<const ko::TBase*>(&param))->value;
        T value;
        if constexpr (std::is_same_v<T, bool>)
            value = raw != 0;
        else
            value = raw;
        T kept = value;
        if (writeThrough(value, kept)) this->publish();
    }

    // The variable tree's events (main thread): 3 the value, 4 the enabled
    // flag, 5 the caption (or the range, which leaves the caption as it is).
    void onVarChange(uint8_t code, void*) {
        TVar* v = bound();
        if (!v) return;
        switch (code) {
            case ko::VAR_CHANGED: this->set(v->getValue()); break;
            case ko::VAR_ENABLED: Enabled->set(v->isEnabled()); break;
            case ko::VAR_RANGE: Name->set(v->getCaption()); break;
            default: break;
        }
    }

    const std::unique_ptr<TStringProp> Name;
    const std::unique_ptr<TBoolProp> Enabled;

private:
    ko::TVarChange handler() { return ko::TVarChange(this, &TBoundProp::onVarChange); }

    // Stores a value that differs from the stored one and writes it into
    // the variable; when the variable keeps another value, that one is
    // stored instead and returned in `kept`. False when nothing changed.
    bool writeThrough(const T& value, T& kept) {
        {
            std::lock_guard<std::mutex> hold(this->m_lock);
            if (this->m_value == value) return false;
            this->m_value = value;  // stored first: the variable's event then finds it equal
        }
        TVar* v = bound();
        v->set(value);
        kept = v->getValue();
        if (!(kept == value)) {
            std::lock_guard<std::mutex> hold(this->m_lock);
            this->m_value = kept;
        }
        return true;
    }

    std::string refusal(const T& value, const T& kept) const {
        return this->name() + ": " + std::to_string(int(value)) + " refused, the value stays " +
               std::to_string(int(kept));
    }

    TVar* m_variable = nullptr;
};

// A light switch: a bool property bound to a bool variable.
class TSwitchProp : public TBoundProp<TBoolProp, bool> {
public:
    using TBoundProp::TBoundProp;
};

// A light level: an int property bound to an int variable.
class TTrackProp : public TBoundProp<TIntProp, int32_t> {
public:
    using TBoundProp::TBoundProp;
};

}  // namespace msgbus
