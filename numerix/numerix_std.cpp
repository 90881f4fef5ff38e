// The standard table: arithmetic, comparison and assignment on numbers, the
// time-unit suffixes (times are microseconds), the number functions and the
// functions over time series of numbers.
//
// The original ran with floating-point overflow and invalid operations
// trapped, so an overflowing term failed. Here NaN and infinity would flow on
// silently, so every number a function produces is checked: "/" gives 0 for a
// zero divisor or an overflowing quotient (as it always did), "log" and
// "log10" give 0 for a non-positive argument, and any other non-finite result
// fails the function.
#include <cmath>

#include "numerix/numerix.h"
#include "numerix/numerix_args.h"
#include "numerix/numerix_std.h"

namespace ko {

bool pushNumber(TVarStack& stack, double value) {
    if (!std::isfinite(value)) return false;
    pushValue(stack, new TDoubleVar(value));
    return true;
}

namespace {

template <double (*Op)(double, double)>
bool binary(TVarStack& stack) {
    TArg<TDoubleVar> b, a;
    if (!b.pop(stack) || !a.pop(stack)) return false;
    return pushNumber(stack, Op(a->value, b->value));
}

double add(double a, double b) { return a + b; }
double sub(double a, double b) { return a - b; }
double mul(double a, double b) { return a * b; }
double divide(double a, double b) {
    if (b == 0) return 0;
    const double q = a / b;
    return std::isfinite(q) ? q : 0;
}
double eq(double a, double b) { return a == b ? 1 : 0; }
double gt(double a, double b) { return a > b ? 1 : 0; }
double lt(double a, double b) { return a < b ? 1 : 0; }
double ge(double a, double b) { return a >= b ? 1 : 0; }
double le(double a, double b) { return a <= b ? 1 : 0; }
double power(double a, double b) { return std::pow(a, b); }

// Rounding as the formulas were written for: halves round up (-2.5 gives -2)
// and "trunc" is the floor (-1.5 gives -2), not a cut toward zero.
double roundHalfUp(double x) { return std::floor(x + 0.5); }
double truncFloor(double x) { return std::floor(x); }
double us(double x) { return x; }
double ms(double x) { return x * 1000; }
double sec(double x) { return (x * 1000) * 1000; }

// "=" on two numbers writes into the left one, which may be a variable or a
// series element.
bool assignNumber(TVarStack& stack) {
    TArg<TDoubleVar> b, a;
    if (!b.pop(stack) || !a.pop(stack)) return false;
    a->value = b->value;
    return true;
}

bool assignNamed(TVarStack& stack) {
    TArg<TDoubleVar> a;
    TArg<TNamedVar> x;
    if (!a.pop(stack) || !x.pop(stack)) return false;
    x->assign(a.p);
    return true;
}

bool declareDouble(TVarStack& stack) {
    TArg<TNamedVar> x;
    if (!x.pop(stack)) return false;
    TArg<TDoubleVar> zero;
    zero.p = new TDoubleVar(0);
    zero.p->addRef();
    x->assign(zero.p);
    return true;
}

}  // namespace

void TNumerix::registerDefaults(TNumerix& engine) {
    static const struct {
        const char* name;
        int32_t priority;
        int32_t argCount;
    } operators[] = {
        {"+", 30, 2},        {"-", 30, 2},       {"=", 5, 2},        {"*", 40, 2},      {"/", 40, 2},
        {"==", 40, 2},       {">", 40, 2},       {"<", 40, 2},       {">=", 40, 2},     {"<=", 40, 2},
        {"{", 50, 2},        {"[", 50, 2},       {"us", 60, 1},      {"ms", 60, 1},     {"s", 60, 1},
        {"round", 50, 1},    {"trunc", 50, 1},   {"double", 50, 1},  {"max", 50, 1},    {"^", 50, 2},
        {"integral", 50, 3}, {"average", 50, 3}, {"log", 50, 1},     {"log10", 50, 1},
    };
    for (const auto& op : operators) engine.addOperator(op.name, op.priority, op.argCount);

    const char* dd = "double|double";
    engine.addFunction("+", dd, binary<add>);
    engine.addFunction("-", dd, binary<sub>);
    engine.addFunction("=", dd, assignNumber);
    engine.addFunction("*", dd, binary<mul>);
    engine.addFunction("/", dd, binary<divide>);
    engine.addFunction("==", dd, binary<eq>);
    engine.addFunction(">", dd, binary<gt>);
    engine.addFunction("<", dd, binary<lt>);
    engine.addFunction(">=", dd, binary<ge>);
    engine.addFunction("<=", dd, binary<le>);
    engine.addFunction("^", dd, binary<power>);
    engine.addFunction("=", "variable|double", assignNamed);
    engine.addFunction("round", "double", numberFunction<roundHalfUp>);
    engine.addFunction("trunc", "double", numberFunction<truncFloor>);
    engine.addFunction("us", "double", numberFunction<us>);
    engine.addFunction("ms", "double", numberFunction<ms>);
    engine.addFunction("s", "double", numberFunction<sec>);
    engine.addFunction("log", "double", numberFunction<ln>);
    engine.addFunction("log10", "double", numberFunction<lg>);
    engine.addFunction("double", "variable", declareDouble);
    registerSeriesFunctions(engine);
}

}  // namespace ko
