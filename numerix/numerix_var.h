// Values of the Numerix formula language. Every operand on an engine's value
// stack, every named variable and every element of a time series is a
// `ko::TNumerixVar`; the engine picks implementations by the values' type
// names ("double", "string", "variable", "map[...]"), never by their class.
#pragma once

#include <string>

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

// A number. Its value may change in place: the assignment of one number to
// another writes into the left operand, which can be a variable or a series
// element.
class TDoubleVar : public TNumerixVar {
public:
    TDoubleVar() : TDoubleVar(0.0) {}
    explicit TDoubleVar(double value) : TNumerixVar("double"), value(value) {}
    TBase* clone() const override { return new TDoubleVar(value); }

    double value;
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
