// Values of the Numerix formula language. Every operand on an engine's value
// stack, every named variable and every element of a time series is a
// `ko::TNumerixVar`; the engine picks implementations by the values' type
// names ("double", "string", "variable", "map[...]"), never by their class.
#pragma once

#include <concepts>
#include <string>
#include <type_traits>

#include "base/object.h"

namespace ko {

class TNumerix;

class TNumerixVar : public virtual TBase {
public:
    explicit TNumerixVar(std::string typeName) : m_typeName(std::move(typeName)) {}
    ~TNumerixVar() override = default;
    virtual std::string typeName() const { return m_typeName; }

private:
    std::string m_typeName;
};

class TMapVar;

// The value of a number: read and written as a double. A number that is an
// element of a series also has a place in that series' array of values (see
// `TMapVar::values`), and every write lands there too. A copy is a plain
// value, without the place.
//
// It converts to a double only, never on to an integer or a float (the
// conversion is a template), so `n ? d->value : -1` is a double as it was
// with a plain double member; its arithmetic and comparisons are written
// out below, each the double operation itself.
class TNumberValue {
public:
    TNumberValue(double v = 0) noexcept : m_value(v) {}
    TNumberValue(const TNumberValue& other) noexcept : m_value(other.m_value) {}
    TNumberValue& operator=(const TNumberValue& other) noexcept { return *this = other.m_value; }
    TNumberValue& operator=(double v) noexcept {
        m_value = v;
        if (m_place) *m_place = v;
        return *this;
    }
    TNumberValue& operator+=(double v) noexcept { return *this = m_value + v; }
    TNumberValue& operator-=(double v) noexcept { return *this = m_value - v; }
    TNumberValue& operator*=(double v) noexcept { return *this = m_value * v; }
    TNumberValue& operator/=(double v) noexcept { return *this = m_value / v; }

    template <class T>
        requires std::same_as<T, double>
    operator T() const noexcept {
        return m_value;
    }
    double get() const noexcept { return m_value; }

private:
    friend class TMapVar;
    double m_value;
    double* m_place = nullptr;
};

template <class T>
concept TNumberOperand = std::is_arithmetic_v<T>;

inline double operator-(const TNumberValue& a) noexcept { return -a.get(); }
inline double operator+(const TNumberValue& a) noexcept { return a.get(); }

#define VX_NUMBER_VALUE_OPERATOR(op)                                                                  \
    inline auto operator op(const TNumberValue& a, const TNumberValue& b) noexcept {                  \
        return a.get() op b.get();                                                                    \
    }                                                                                                 \
    template <TNumberOperand T>                                                                       \
    auto operator op(const TNumberValue& a, T b) noexcept {                                           \
        return a.get() op b;                                                                          \
    }                                                                                                 \
    template <TNumberOperand T>                                                                       \
    auto operator op(T a, const TNumberValue& b) noexcept {                                           \
        return a op b.get();                                                                          \
    }
VX_NUMBER_VALUE_OPERATOR(+)
VX_NUMBER_VALUE_OPERATOR(-)
VX_NUMBER_VALUE_OPERATOR(*)
VX_NUMBER_VALUE_OPERATOR(/)
VX_NUMBER_VALUE_OPERATOR(==)
VX_NUMBER_VALUE_OPERATOR(!=)
VX_NUMBER_VALUE_OPERATOR(<)
VX_NUMBER_VALUE_OPERATOR(>)
VX_NUMBER_VALUE_OPERATOR(<=)
VX_NUMBER_VALUE_OPERATOR(>=)
#undef VX_NUMBER_VALUE_OPERATOR

#define VX_NUMBER_VALUE_UPDATE(op)                                   \
    template <TNumberOperand T>                                      \
    T& operator op(T& a, const TNumberValue& b) noexcept {           \
        return a op b.get();                                         \
    }
VX_NUMBER_VALUE_UPDATE(+=)
VX_NUMBER_VALUE_UPDATE(-=)
VX_NUMBER_VALUE_UPDATE(*=)
VX_NUMBER_VALUE_UPDATE(/=)
#undef VX_NUMBER_VALUE_UPDATE

// A number. Its value may change in place: the assignment of one number to
// another writes into the left operand, which can be a variable or a series
// element.
class TDoubleVar : public TNumerixVar {
public:
    TDoubleVar() : TDoubleVar(0.0) {}
    explicit TDoubleVar(double value) : TNumerixVar("double"), value(value) {}
    TBase* clone() const override { return new TDoubleVar(value); }

    TNumberValue value;
};

// A quoted literal; no operator of the registered tables takes one.
class TStrVar : public TNumerixVar {
public:
    explicit TStrVar(std::string value) : TNumerixVar("string"), value(std::move(value)) {}
    TBase* clone() const override { return new TStrVar(value); }

    std::string value;
};

// A name that is not (yet) a variable of its engine: the target of an
// assignment or a declaration. The engine is not owned.
class TNamedVar : public TNumerixVar {
public:
    TNamedVar(TNumerix* engine, std::string name) : TNumerixVar("variable"), m_engine(engine), m_name(std::move(name)) {}
    TBase* clone() const override { return new TNamedVar(m_engine, m_name); }
    std::string toString() const override;

    // Makes the engine variable of this name an independent copy of the value;
    // the caller keeps its own reference to the value.
    void assign(TNumerixVar* value);

    TNumerix* engine() const { return m_engine; }
    const std::string& name() const { return m_name; }

private:
    TNumerix* m_engine;
    std::string m_name;
};

}  // namespace ko
