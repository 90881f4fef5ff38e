// The Numerix formula engine: infix terms over counted values whose meaning
// comes from run-time tables. An operator has one entry (priority, argument
// count) and any number of implementations, one per signature: the type
// names of its arguments, first argument first, joined by "|". A term is
// compiled to postfix afresh on every evaluation and walked once over the
// engine's value stack (the postfix form of the last term is kept, so the
// same term evaluated again is not compiled again while the operator table
// stays as it is).
//
// Rules a term follows here (the reasons are in numerix.cpp):
// - an evaluation works only on the values it pushed itself and leaves at
//   most one of them; an assignment leaves the stack as it was; a failed
//   evaluation takes back what it pushed;
// - a "-" where an operand is expected negates what follows ("2*-3" is -6);
// - a function written before its argument pops no operator before it
//   ("2 ^ max(m)" raises 2 to the maximum);
// - "m{...}" and "m[...]" bind to the operand before them and keep their
//   whole bracketed term as their right operand; "]" closes "[";
// - tab, carriage return and line feed separate like a blank; any other
//   character outside the language, an unbalanced bracket or an unclosed
//   quote is an error rather than a silently shortened term.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "numerix/numerix_var.h"

namespace ko {

// Top of the stack is its back; each entry holds one reference.
using TVarStack = std::vector<TNumerixVar*>;

// Takes the top value off the stack, its reference passing to the caller.
// False when the stack is empty (nothing changes) or the value is not a T;
// such a value is off the stack and released.
template <class T>
bool popValue(TVarStack& stack, T*& value) {
    value = nullptr;
    if (stack.empty()) return false;
    TNumerixVar* top = stack.back();
    stack.pop_back();
    value = dynamic_cast<T*>(top);
    if (!value) {
        top->release();
        return false;
    }
    return true;
}

// Pushes a value, taking one reference for the stack.
inline void pushValue(TVarStack& stack, TNumerixVar* value) {
    value->addRef();
    stack.push_back(value);
}

// Entry of the compiler's operator stack; a group marker has an empty name
// and priority -100, and remembers the bracket that opened it.
struct fn_op {
    std::string name;
    int32_t priority;
    char opener = 0;
};

class TNumerix : public virtual TBase {
public:
    struct TPriority {
        int32_t priority;
        int32_t argCount;
    };
    // An implementation: takes its arguments off the stack (last first),
    // pushes at most one result, releases its arguments, false to fail.
    using TFunction = bool (*)(TVarStack& stack);

    // A "-" that stands where an operand is expected negates: it binds
    // tighter than "*" and "/" and looser than "^", functions and suffixes.
    static constexpr int32_t kNegatePriority = 45;
    static constexpr int32_t kGroupPriority = -100;

    TNumerix() = default;
    TNumerix(const TNumerix&) = delete;
    TNumerix& operator=(const TNumerix&) = delete;
    ~TNumerix() override;

    // The standard table of numbers and time series.
    static void registerDefaults(TNumerix& engine);

    void addOperator(const std::string& name, int32_t priority, int32_t argCount);
    void addFunction(const std::string& name, const std::string& signature, TFunction callback);

    int32_t setVar(const std::string& name, TNumerixVar* value);
    bool findVar(const std::string& name, TNumerixVar*& value) const;
    void clearVars();

    TVarStack& stack() { return m_stack; }
    void clearStack();
    // The value depth places below the top, within the values the running
    // evaluation pushed (all values outside an evaluation); null when there
    // are depth or fewer.
    TNumerixVar* peek(int32_t depth) const;

    bool findOperator(const std::string& name, int32_t& priority, int32_t& argCount) const;
    bool findFunction(const std::string& name, TFunction& callback) const;

    static std::string nextToken(const std::string& term, int32_t& position);
    std::string compile(const std::string& term) const;
    void evaluate(const std::string& term);

    static bool parseNumber(const std::string& token, double& number);
    static bool parseText(const std::string& token, std::string& text);

protected:
    // Called before each function of a term runs and once after the walk
    // of a term (before its result is checked); a table that defers work
    // finishes it here. Neither is called while a failed term is undone.
    virtual void beforeFunction(TFunction) {}
    virtual void afterWalk() {}

private:
    void compileTokens(const std::string& term, std::vector<std::string>& out) const;

    std::map<std::string, TNumerixVar*> m_vars;
    TVarStack m_stack;
    std::map<std::string, TPriority> m_operators;
    std::map<std::string, std::map<std::string, TFunction>> m_functions;
    // The last term evaluated and its postfix form (shared with a running
    // evaluation, so one started from inside it cannot pull the list from
    // under the walk); dropped when an operator is added.
    std::string m_lastTerm;
    std::shared_ptr<const std::vector<std::string>> m_lastPostfix;
    // Index of the first stack entry the running evaluation may touch.
    size_t m_floor = 0;
};

}  // namespace ko
