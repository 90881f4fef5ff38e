/*
 * Turns a text expression into one value by way of postfix text and a stack of typed operands.
 * evaluate has toPostfix reorder the tokens and then walks the words: an operator picks its
 * implementation by the type codes of the operands on top of the stack, a name pushes a copy of
 * its variable, and a number pushes a double. An implementation moves its operands to a discard
 * stack and pushes a fresh result. Variables must be set before evaluate runs, and resultAsDouble
 * reads what the last evaluate left on the value stack. Arithmetic results that would be NaN or
 * infinite end in an Exception instead.
 */
#include "tools/stepsmith/evaluator.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "base/exception.h"
#include "tools/stepsmith/gen_log.h"

namespace {

// The original computed with the processor's floating-point traps on, so
// these cases ended the evaluation with an error; here they are checked.
const char* const kZeroDivide = "Floating point division by zero";
const char* const kInvalidOp = "Invalid floating point operation";
const char* const kOverflow = "Floating point overflow";
const char* const kIntZeroDivide = "Division by zero";

double checked(double r) {
    if (std::isnan(r)) throw Exception(kInvalidOp);
    if (std::isinf(r)) throw Exception(kOverflow);
    return r;
}

// A value that becomes an integer must fit one: a wider value was an
// invalid operation of the processor.
int32_t toInt(double v) {
    // NaN needs its own test because both comparisons are false for it. The upper bound is
    // excluded since 2147483648 is one more than an int32_t holds, and the cast of a value out of
    // range is undefined.
    if (std::isnan(v) || v < -2147483648.0 || v >= 2147483648.0) throw Exception(kInvalidOp);
    return int32_t(v);
}

// The type code alone decides the cast, so it must match the object's class: 1 is bool, 2 is
// integer, and anything else is read as a double.
double asDouble(const TVariable* v) {
    switch (v->type) {
    case 1: return static_cast<const TBoolVar*>(v)->value ? 1.0 : 0.0;
    case 2: return static_cast<const TIntVar*>(v)->value;
    default: return static_cast<const TDoubleVar*>(v)->value;
    }
}

// Valid only for type code 2. The functions that call it are registered for the signature II
// alone, which keeps that rule.
int32_t asInt(const TVariable* v) { return static_cast<const TIntVar*>(v)->value; }
bool asBool(const TVariable* v) {
    if (v->type == 1) return static_cast<const TBoolVar*>(v)->value;
    return asDouble(v) != 0.0;
}

// Pops the operand(s) onto the discard stack; the right operand is the top.
struct Operands {
    TVariable* left = nullptr;
    TVariable* right = nullptr;
};

// Needs two values on the stack; applyOperator has checked the arity before an implementation
// runs. The operands go to the discard stack instead of being deleted, because the caller still
// reads them, and they are freed even when the caller throws.
Operands pop2(TVarStack& values, TVarStack& discard) {
    Operands o;
    o.right = values.back();
    values.pop_back();
    discard.push_back(o.right);
    o.left = values.back();
    values.pop_back();
    discard.push_back(o.left);
    return o;
}

TVariable* pop1(TVarStack& values, TVarStack& discard) {
    TVariable* v = values.back();
    values.pop_back();
    discard.push_back(v);
    return v;
}

void pushBool(TVarStack& s, bool v) { s.push_back(new TBoolVar(v)); }
void pushInt(TVarStack& s, int32_t v) { s.push_back(new TIntVar(v)); }
// Every double result passes through checked here, so an operation needs its own test only where
// the message should differ.
void pushDouble(TVarStack& s, double v) { s.push_back(new TDoubleVar(checked(v))); }

// 32-bit integer arithmetic wraps around.
int32_t wrap(int64_t v) { return int32_t(uint32_t(uint64_t(v))); }

// Rounding of `%` and `#`: add 0.5, cut toward zero.
int32_t roundHalfUp(const TVariable* v) { return toInt(std::trunc(asDouble(v) + 0.5)); }

// Both operands are popped before the logic runs, so && skips no evaluation: the right side has
// already been computed.
void andBool(TVarStack& s, TVarStack& d) { auto o = pop2(s, d); pushBool(s, asBool(o.left) && asBool(o.right)); }
void orBool(TVarStack& s, TVarStack& d) { auto o = pop2(s, d); pushBool(s, asBool(o.left) || asBool(o.right)); }
void notBool(TVarStack& s, TVarStack& d) { pushBool(s, !asBool(pop1(s, d))); }

void equalBool(TVarStack& s, TVarStack& d) { auto o = pop2(s, d); pushBool(s, asBool(o.left) == asBool(o.right)); }
void equalInt(TVarStack& s, TVarStack& d) { auto o = pop2(s, d); pushBool(s, asInt(o.left) == asInt(o.right)); }
void equalDouble(TVarStack& s, TVarStack& d) { auto o = pop2(s, d); pushBool(s, asDouble(o.left) == asDouble(o.right)); }
void nequalBool(TVarStack& s, TVarStack& d) { auto o = pop2(s, d); pushBool(s, asBool(o.left) != asBool(o.right)); }
void nequalInt(TVarStack& s, TVarStack& d) { auto o = pop2(s, d); pushBool(s, asInt(o.left) != asInt(o.right)); }
void nequalDouble(TVarStack& s, TVarStack& d) { auto o = pop2(s, d); pushBool(s, asDouble(o.left) != asDouble(o.right)); }
void lessInt(TVarStack& s, TVarStack& d) { auto o = pop2(s, d); pushBool(s, asInt(o.left) < asInt(o.right)); }
void lessDouble(TVarStack& s, TVarStack& d) { auto o = pop2(s, d); pushBool(s, asDouble(o.left) < asDouble(o.right)); }
void greatInt(TVarStack& s, TVarStack& d) { auto o = pop2(s, d); pushBool(s, asInt(o.left) > asInt(o.right)); }
void greatDouble(TVarStack& s, TVarStack& d) { auto o = pop2(s, d); pushBool(s, asDouble(o.left) > asDouble(o.right)); }
void lequalDouble(TVarStack& s, TVarStack& d) { auto o = pop2(s, d); pushBool(s, asDouble(o.left) <= asDouble(o.right)); }
void gequalDouble(TVarStack& s, TVarStack& d) { auto o = pop2(s, d); pushBool(s, asDouble(o.left) >= asDouble(o.right)); }

// The sum is formed in 64 bits, where it cannot overflow, and then cut to 32: 2147483647 + 1 gives
// -2147483648. Subtraction and multiplication work the same way.
void addInt(TVarStack& s, TVarStack& d) { auto o = pop2(s, d); pushInt(s, wrap(int64_t(asInt(o.left)) + asInt(o.right))); }
void subInt(TVarStack& s, TVarStack& d) { auto o = pop2(s, d); pushInt(s, wrap(int64_t(asInt(o.left)) - asInt(o.right))); }
void mulInt(TVarStack& s, TVarStack& d) { auto o = pop2(s, d); pushInt(s, wrap(int64_t(asInt(o.left)) * asInt(o.right))); }
void addDouble(TVarStack& s, TVarStack& d) { auto o = pop2(s, d); pushDouble(s, asDouble(o.left) + asDouble(o.right)); }
void subDouble(TVarStack& s, TVarStack& d) { auto o = pop2(s, d); pushDouble(s, asDouble(o.left) - asDouble(o.right)); }
void mulDouble(TVarStack& s, TVarStack& d) { auto o = pop2(s, d); pushDouble(s, asDouble(o.left) * asDouble(o.right)); }

// Tests the divisor first so that 0 / 0 is reported as an invalid operation and x / 0 as a
// division by zero; left to checked, the second would be called an overflow.
double divide(double a, double b) {
    if (b == 0.0) throw Exception(a == 0.0 ? kInvalidOp : kZeroDivide);
    return a / b;
}
// Two integers still give a double: 7 / 2 is 3.5.
void divInt(TVarStack& s, TVarStack& d) { auto o = pop2(s, d); pushDouble(s, divide(asInt(o.left), asInt(o.right))); }
void divDouble(TVarStack& s, TVarStack& d) { auto o = pop2(s, d); pushDouble(s, divide(asDouble(o.left), asDouble(o.right))); }

// Truncating division of the rounded operands. A divisor of 0 and the one
// quotient that does not fit (-2147483648 / -1) were processor faults.
void idivDouble(TVarStack& s, TVarStack& d) {
    auto o = pop2(s, d);
    const int64_t a = roundHalfUp(o.left), b = roundHalfUp(o.right);
    if (b == 0) throw Exception(kIntZeroDivide);
    // `%` leaves the remainder: 8.6 % 4.2 rounds to 9 and 4 and gives 1.
    pushInt(s, int32_t(a % b));
}
void rdivDouble(TVarStack& s, TVarStack& d) {
    auto o = pop2(s, d);
    const int64_t a = roundHalfUp(o.left), b = roundHalfUp(o.right);
    if (b == 0) throw Exception(kIntZeroDivide);
    // `#` leaves the whole quotient: 8.6 # 4.2 rounds to 9 and 4 and gives 2.
    const int64_t q = a / b;
    // Only the rounded operands -2147483648 and -1 get here: their quotient 2147483648 fits the
    // 64-bit q but not the result.
    if (q > INT32_MAX) throw Exception("Integer overflow");
    pushInt(s, int32_t(q));
}

void powerDouble(TVarStack& s, TVarStack& d) {
    auto o = pop2(s, d);
    const double a = asDouble(o.left), b = asDouble(o.right);
    // std::pow would return infinity here, which checked would report as an overflow. A negative
    // base with a fractional exponent gives NaN and is left to checked.
    if (a == 0.0 && b < 0.0) throw Exception(kZeroDivide);
    pushDouble(s, std::pow(a, b));
}

// Goes down, not toward zero: -2.5 gives -3.
void truncDouble(TVarStack& s, TVarStack& d) { pushInt(s, toInt(std::floor(asDouble(pop1(s, d))))); }
// Halves go up on both sides of zero: 2.5 gives 3, -2.5 gives floor(-2.0) = -2.
void roundDouble(TVarStack& s, TVarStack& d) { pushInt(s, toInt(std::floor(asDouble(pop1(s, d)) + 0.5))); }
void round2UpDouble(TVarStack& s, TVarStack& d) {
    auto o = pop2(s, d);
    const double a = asDouble(o.left), b = asDouble(o.right);
    // Rounds a up to a multiple of b: 7 and 5 give ceil(1.4) * 5 = 10. A step of 0 gives 0 and
    // avoids the division.
    pushDouble(s, b == 0.0 ? 0.0 : std::ceil(a / b) * b);
}
void logDouble(TVarStack& s, TVarStack& d) {
    const double x = asDouble(pop1(s, d));
    // Both tests come before the logarithm because log(0) is minus infinity, which checked would
    // report as an overflow.
    if (x == 0.0) throw Exception(kZeroDivide);
    if (x < 0.0) throw Exception(kInvalidOp);
    pushDouble(s, std::log(x) / std::log(10.0));
}

// Packs two type codes into one key, four bits each, left operand high: integer and double give 2
// * 16 + 3 = 35. applyOperator builds the same number from the stack, so the two must change
// together.
constexpr unsigned sig(unsigned l, unsigned r) { return l * 16 + r; }
constexpr unsigned RR = sig(3, 3), RI = sig(3, 2), IR = sig(2, 3), II = sig(2, 2), BB = sig(1, 1), BR = sig(1, 3),
                   RB = sig(3, 1);

// The zero character is excluded because strchr would find it at the end of the set.
bool inSet(char c, const char* set) { return c != 0 && std::strchr(set, c) != nullptr; }

const char* const kBrackets = "()";
const char* const kOperatorChars = "+-/*&|!~<>=%#$^[{";
const char* const kNumberChars = "0123456789.";
const char* const kNameChars = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_";

}  // namespace

TEvaluator::TEvaluator() {
    struct Op {
        const char* token;
        int32_t precedence, arity;
    };
    // A higher precedence binds tighter. 100 is kept for named functions: toPostfix looks for
    // exactly that number after a closing bracket.
    static const Op ops[] = {{"&", 10, 2},     {"|", 10, 2},     {"!", 15, 1},        {"=", 20, 2},   {"<>", 20, 2},
                             {"<", 10, 2},     {">", 10, 2},     {"<=", 10, 2},       {">=", 10, 2},  {"+", 30, 2},
                             {"-", 30, 2},     {"*", 40, 2},     {"/", 40, 2},        {"%", 40, 2},   {"#", 40, 2},
                             {"^", 50, 2},     {"trunc", 100, 1}, {"round", 100, 1}, {"round2up", 100, 2},
                             {"log", 100, 1}};
    // Operators go in first, since addFunction refuses a token that is not yet known.
    for (const Op& op : ops) addOperator(op.token, op.precedence, op.arity);

    for (unsigned sg : {BB, BR, RB, RR}) {
        addFunction("&", sg, andBool);
        addFunction("|", sg, orBool);
    }
    // With one operand the key is the bare type code, here 1 for bool.
    addFunction("!", 1, notBool);
    addFunction("=", BB, equalBool);
    addFunction("=", II, equalInt);
    addFunction("<>", BB, nequalBool);
    addFunction("<>", II, nequalInt);
    addFunction("<", II, lessInt);
    addFunction(">", II, greatInt);
    addFunction("+", II, addInt);
    addFunction("-", II, subInt);
    addFunction("*", II, mulInt);
    addFunction("/", II, divInt);
    // Mixed pairs share the double functions. Numbers in an expression are doubles, so n + 1 with
    // an integer variable n has the key IR and runs addDouble, not addInt.
    for (unsigned sg : {RR, RI, IR}) {
        addFunction("=", sg, equalDouble);
        addFunction("<>", sg, nequalDouble);
        addFunction("<", sg, lessDouble);
        addFunction(">", sg, greatDouble);
        addFunction("<=", sg, lequalDouble);
        addFunction(">=", sg, gequalDouble);
        addFunction("+", sg, addDouble);
        addFunction("-", sg, subDouble);
        addFunction("*", sg, mulDouble);
        addFunction("/", sg, divDouble);
    }
    for (unsigned sg : {RR, RI, II}) {
        addFunction("%", sg, idivDouble);
        addFunction("#", sg, rdivDouble);
    }
    for (unsigned sg : {RR, II, IR}) addFunction("^", sg, powerDouble);
    addFunction("trunc", 3, truncDouble);
    addFunction("round", 3, roundDouble);
    addFunction("round2up", RR, round2UpDouble);
    addFunction("log", 3, logDouble);
}

// The evaluator owns its variables and both stacks. The value stack holds clones and results, not
// the pointers in m_variables, so nothing is deleted twice.
TEvaluator::~TEvaluator() {
    for (auto& [name, v] : m_variables) delete v;
    clear(m_discard);
    clear(m_values);
}

void TEvaluator::clear(TVarStack& stack) {
    for (TVariable* v : stack) delete v;
    stack.clear();
}

// Returns false for a token that is already there and keeps its first attributes.
bool TEvaluator::addOperator(const std::string& token, int32_t precedence, int32_t arity) {
    return m_operators.emplace(token, TAttr{precedence, arity}).second;
}

// A second call with the same token and signature replaces the implementation.
bool TEvaluator::addFunction(const std::string& token, unsigned signature, TImpl impl) {
    if (!m_operators.count(token)) return false;
    m_functions[token][signature] = impl;
    return true;
}

// Takes ownership of the variable, which must not be null, and deletes the one it replaces under
// the same name. Setting the same pointer again must not delete it, hence the comparison.
void TEvaluator::setVariable(TVariable* variable) {
    TVariable*& slot = m_variables[variable->name];
    if (slot != variable) delete slot;
    slot = variable;
}

// Takes the longest run of characters from one set and moves position past it. An empty result
// means the end of the text or a character of no set, so toPostfix stops at either. Numbers are
// tried before names: "2x" splits into "2" and "x", while "round2up" stays whole because names may
// contain digits.
std::string TEvaluator::nextToken(const std::string& expression, size_t& position) const {
    const size_t n = expression.size();
    while (position < n && (expression[position] == ' ' || expression[position] == ',')) ++position;
    if (position >= n) return std::string();
    const char c = expression[position];
    const char* set = nullptr;
    if (inSet(c, kBrackets)) return std::string(1, expression[position++]);
    if (inSet(c, kOperatorChars))
        set = kOperatorChars;
    else if (inSet(c, kNumberChars))
        set = kNumberChars;
    else if (inSet(c, kNameChars))
        set = kNameChars;
    else
        return std::string();
    const size_t start = position;
    while (position < n && inSet(expression[position], set)) ++position;
    return expression.substr(start, position - start);
}

// Operands go straight to the output while operators wait on a stack: 1+2*3 becomes "1 2 3 * + ",
// since * binds tighter than the waiting +. Each word ends in one space, which evaluate relies on
// to split them.
std::string TEvaluator::toPostfix(const std::string& expression) const {
    std::string out;
    std::deque<_op> stack;
    auto emit = [&out](const std::string& token) { out += token + " "; };
    size_t pos = 0;
    for (;;) {
        const std::string token = nextToken(expression, pos);
        if (token.empty()) break;
        int32_t precedence = 0;
        if (token == "(") {
            // The bracket's precedence lies below that of every operator added in the constructor,
            // so none of those pops past it.
            stack.push_back({std::string(), -100});
        } else if (findOperator(token, precedence)) {
            if (!stack.empty() && stack.back().precedence >= precedence) {
                emit(stack.back().token);
                stack.pop_back();
            }
            stack.push_back({token, precedence});
        } else if (token == ")") {
            while (!stack.empty() && stack.back().precedence != -100) {
                emit(stack.back().token);
                stack.pop_back();
            }
            if (!stack.empty()) stack.pop_back();
            // A function name waits under its bracket and is emitted once the bracket closes:
            // round2up(7, 5) becomes "7 5 round2up ".
            if (!stack.empty() && stack.back().precedence == 100) {
                emit(stack.back().token);
                stack.pop_back();
            }
        } else {
            emit(token);
        }
    }
    while (!stack.empty()) {
        // A bracket that was never closed is no output.
        if (stack.back().precedence != -100) emit(stack.back().token);
        stack.pop_back();
    }
    return out;
}

bool TEvaluator::findOperator(const std::string& token, int32_t& precedence) const {
    auto it = m_operators.find(token);
    if (it == m_operators.end()) return false;
    precedence = it->second.precedence;
    return true;
}

// Hands out a clone that the caller owns, so evaluate can discard it without touching the stored
// variable.
bool TEvaluator::findVariable(const std::string& token, TVariable*& value) const {
    auto it = m_variables.find(token);
    if (it == m_variables.end()) return false;
    value = it->second->clone();
    return true;
}

bool TEvaluator::parseNumber(const std::string& token, double& value) {
    // Only digits and points: the words "inf", "nan" or "0x1" are no numbers.
    if (token.empty() || token.find_first_not_of(kNumberChars) != std::string::npos) return false;
    const char* s = token.c_str();
    char* end = nullptr;
    errno = 0;
    const double v = std::strtod(s, &end);
    // Rejects a lone point, text left over as in "1.2.3", and digits too many for a double; value
    // then stays unchanged.
    if (end == s || *end != 0 || std::isinf(v)) return false;
    value = v;
    return true;
}

// Returns false only when the token is no operator. A known operator with too few operands or
// without a function for their types throws. The operands are only inspected here; the
// implementation pops them.
bool TEvaluator::applyOperator(const std::string& token, TImpl& impl) const {
    auto op = m_operators.find(token);
    if (op == m_operators.end()) return false;
    const int32_t arity = op->second.arity;
    if (arity > int32_t(m_values.size())) throw Exception("Stack is empty");
    unsigned signature = 0;
    // Starts at the deepest operand so that the left one ends in the high bits, as in sig. Two
    // bools under + give 1 * 16 + 1 = 17, which has no function, and the message shows that 17.
    for (int32_t i = arity; i >= 1; --i) signature = signature * 16 + m_values[m_values.size() - size_t(i)]->type;
    auto fns = m_functions.find(token);
    if (fns == m_functions.end()) {
        char buf[300];
        std::snprintf(buf, sizeof buf, "Can not find func %s", token.c_str());
        throw Exception(buf);
    }
    auto fn = fns->second.find(signature);
    if (fn == fns->second.end()) {
        char buf[300];
        std::snprintf(buf, sizeof buf, "Can not find func %s %d", token.c_str(), int(signature));
        throw Exception(buf);
    }
    impl = fn->second;
    return true;
}

void TEvaluator::evaluate(const std::string& expression) {
    ko::logPrintf("eval: %s\n", expression.c_str());
    const std::string postfix = toPostfix(expression);
    // Drops the previous result, and any operands left behind when an earlier evaluation threw.
    clear(m_values);
    size_t pos = 0;
    while (pos < postfix.size()) {
        size_t end = postfix.find(' ', pos);
        if (end == std::string::npos) end = postfix.size();
        const std::string word = postfix.substr(pos, end - pos);
        pos = end + 1;
        if (word.empty()) break;
        TImpl impl = nullptr;
        TVariable* var = nullptr;
        double number = 0;
        // Operators are tried first, so a variable named like one, such as "log", is not reached.
        if (applyOperator(word, impl)) {
            impl(m_values, m_discard);
        } else if (findVariable(word, var)) {
            m_values.push_back(var);
        } else if (parseNumber(word, number)) {
            // A word that is no operator, variable or number pushes nothing; an operator that then
            // finds too few values throws "Stack is empty".
            m_values.push_back(new TDoubleVar(number));
        }
    }
    // The operands can go only now that no implementation reads them. After a throw they wait for
    // the next evaluation that completes, or for the destructor.
    clear(m_discard);
}

// Reads the top value and leaves it in place, so it can be called again; a bool comes back as 1 or
// 0. Throws when the stack is empty, as before the first evaluate or after an empty expression.
double TEvaluator::resultAsDouble() const {
    if (m_values.empty()) throw Exception("Error in resultAsDouble");
    const TVariable* v = m_values.back();
    if (v->type < 1 || v->type > 3) throw Exception("Error in resultAsDouble");
    return asDouble(v);
}
