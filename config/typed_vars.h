// Typed variables: integers with a permitted range, lists of texts whose
// selected index is an integer, booleans, floating-point numbers and texts.
// A set that changes the value raises event 3 (on the main thread, the
// setter waiting); the value itself is guarded by the variable's lock, which
// is released before handlers run. The typed lookups read a value or
// subscribe to a variable by its dotted name below the root.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "base/frame_data.h"
#include "config/dynvar.h"

namespace ko {

template <class T>
class TDVar : public TDynVar {
public:
    TDVar() = default;
    explicit TDVar(const std::string& name) : TDynVar(name) {}

    virtual void set(const T& value) = 0;
    T getValue() const {
        types::locker hold(const_cast<TDVar*>(this));
        return m_value;
    }

protected:
    // Stores the value under the lock; true when it changed.
    template <class Differs>
    bool store(const T& value, Differs differs) {
        types::locker hold(this);
        if (!differs(m_value, value)) return false;
        m_value = value;
        return true;
    }

    T m_value{};
};

class TIntVar : public TDVar<int> {
public:
    TIntVar() = default;
    explicit TIntVar(const std::string& name) : TDVar<int>(name) {}
    TIntVar(const std::string& name, int minimum, int maximum);

    // Taken only when it differs and lies within [minimum, maximum].
    void set(const int& value) override;
    // Stores the bounds, moves the value into them (first up to the minimum,
    // then down to the maximum) and always raises event 5, never event 3.
    void setRange(int minimum, int maximum);
    // The value as text for a display kind; an installed text function
    // decides, else the decimal value.
    std::string asText(int kind) const;
    using TTextFunction = std::function<std::string(int kind, int value)>;
    void setTextFunction(TTextFunction function);
    int getMinimum() const;
    int getMaximum() const;

protected:
    static Logger& log();
    int m_maximum = 0;
    int m_minimum = 0;
    TTextFunction m_text;
};

class TListVar : public TIntVar {
public:
    explicit TListVar(const std::string& name) : TIntVar(name) {}

    // Items split at ","; range 0 to count-1; no event, index unchanged.
    void setItems(const std::string& text);
    int itemCount() const;
    std::string getItem(int index) const;

private:
    static Logger& listLog();
    std::vector<std::string> m_items;
};

class TBoolVar : public TDVar<bool> {
public:
    TBoolVar() = default;
    explicit TBoolVar(const std::string& name) : TDVar<bool>(name) {}
    void set(const bool& value) override;
};

class TFloatVar : public TDVar<double> {
public:
    explicit TFloatVar(const std::string& name) : TDVar<double>(name) {}
    // NaN never equals, so setting NaN always raises event 3.
    void set(const double& value) override;
};

class TStringVar : public TDVar<std::string> {
public:
    explicit TStringVar(const std::string& name) : TDVar<std::string>(name) {}
    void set(const std::string& value) override;
};

// The live frame. Producers fill `frame` in place while holding the
// variable's lock (types::locker), release it and then raise event 3
// themselves; readers take the same lock while they look at the frame.
class TFrameVar : public TDynVar {
public:
    explicit TFrameVar(const std::string& name) : TDynVar(name) {}

    TFrameData frame;
    // Pixel range the producer reports with the current frame.
    std::atomic<int32_t> rangeLow{0};
    std::atomic<int32_t> rangeHigh{0};
};

bool getBoolValue(const std::string& name);
int getIntValue(const std::string& name);
double getDoubleValue(const std::string& name);
std::string getStringValue(const std::string& name);
TDVar<bool>* getBoolVar(const std::string& name);
TDVar<int>* getIntVar(const std::string& name);
TDVar<std::string>* getStringVar(const std::string& name);
bool subscribeBool(const std::string& name, const TVarChange& handler);
bool subscribeInt(const std::string& name, const TVarChange& handler);
bool subscribeString(const std::string& name, const TVarChange& handler);

}  // namespace ko
