// The wizard's expression evaluator: infix expressions over named reals,
// comparisons and a few functions, turned into postfix form and computed on a
// stack of typed values whose operators are picked by their operand types.
//
// The grouping rules are unusual and wizard files rely on them; see
// docs/stepsmith.md. In short: operators of one level group from the left,
// but an incoming operator moves at most one waiting operator to the output,
// so 2 * 3 - 4 * 5 + 6 is 2*3 - (4*5 + 6); `&`, `|` and the comparisons
// <, >, <=, >= share one level; a leading minus has no operand.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <string>

// A typed value: 1 boolean, 2 integer, 3 real. Values computed during an
// evaluation have an empty name.
class TVariable {
public:
    virtual ~TVariable() = default;
    virtual TVariable* clone() const = 0;

    uint8_t type = 0;
    std::string name;
};

template <class T, int C>
class TVar : public TVariable {
public:
    TVar() { type = uint8_t(C); }
    explicit TVar(T v) : value(v) { type = uint8_t(C); }
    TVar(const std::string& n, T v) : value(v) {
        type = uint8_t(C);
        name = n;
    }
    TVariable* clone() const override { return new TVar(*this); }

    T value{};
};

using TBoolVar = TVar<bool, 1>;
using TIntVar = TVar<int32_t, 2>;
using TDoubleVar = TVar<double, 3>;

// Used as a stack: the back is the top.
using TVarStack = std::deque<TVariable*>;

class TEvaluator {
public:
    // (value stack, discard stack)
    using TImpl = void (*)(TVarStack&, TVarStack&);

    struct TAttr {
        int32_t precedence = 0;
        int32_t arity = 0;
    };
    struct _op {
        std::string token;
        int32_t precedence = 0;
    };

    TEvaluator();
    virtual ~TEvaluator();
    TEvaluator(const TEvaluator&) = delete;
    TEvaluator& operator=(const TEvaluator&) = delete;

    // False, and nothing changes, when the token is registered already.
    bool addOperator(const std::string& token, int32_t precedence, int32_t arity);
    // False when the token is no operator; otherwise (re)places the
    // implementation for that signature.
    bool addFunction(const std::string& token, unsigned signature, TImpl impl);
    // Takes the variable over; one of the same name is replaced.
    void setVariable(TVariable* variable);
    void evaluate(const std::string& expression);
    double resultAsDouble() const;

    std::string nextToken(const std::string& expression, size_t& position) const;
    std::string toPostfix(const std::string& expression) const;
    bool findOperator(const std::string& token, int32_t& precedence) const;
    // A new clone of the variable, owned by the caller.
    bool findVariable(const std::string& token, TVariable*& value) const;
    static bool parseNumber(const std::string& token, double& value);
    bool applyOperator(const std::string& token, TImpl& impl) const;

    // What the last evaluation left (tests and diagnostics).
    const TVarStack& values() const { return m_values; }

private:
    static void clear(TVarStack& stack);

    TVarStack m_discard;
    TVarStack m_values;
    std::map<std::string, TAttr> m_operators;
    std::map<std::string, std::map<unsigned, TImpl>> m_functions;
    std::map<std::string, TVariable*> m_variables;
};
