/*
 * Does the script language's arithmetic and a few functions of one number. The four operators
 * share `fold`, which works from left to right and pushes one fresh result; the functions of one
 * number go through `unary`, which applies a plain C++ function. The operators have both a list
 * and an array form, the functions only the list form.
 */
#include <cmath>

#include "base/logger.h"
#include "scheme/modules.h"

namespace scm {

namespace {

using ArithOp = void (IArithmetic::*)(TScmBase*);

// The accumulator is a copy of the first argument, so the arguments
// themselves never change.
template <class Args>
void fold(TScmCore* core, Args& args, ArithOp op, double empty, bool invertSingle) {
    // Reached by (+) and (*), which give 0 and 1.
    if (args.empty()) {
        core->pushResult(new TScmNumber(empty));
        return;
    }
    TScmBase* first = args.pop();
    // A single argument with `invertSingle` set is kept out of this path, because it has to reach
    // the operation as a null operand further down. Here (- 10 3 2) runs 10, 7, 5 in a plain
    // double and makes one number at the end.
    if (first->type == SCM_NUMBER && !(args.empty() && invertSingle) &&
        (op == &IArithmetic::add || op == &IArithmetic::sub)) {
        // Sums and differences of numbers, the most common arithmetic:
        // the value is worked out first and one number made for it.
        double value = static_cast<TScmNumber*>(first)->value;
        if (op == &IArithmetic::add) {
            while (!args.empty()) value += asNumber(args.pop())->value;
        } else {
            while (!args.empty()) value -= asNumber(args.pop())->value;
        }
        core->pushResult(new TScmNumber(value));
        return;
    }
    // The operations below change the accumulator in place, so it must be a new object in either
    // case.
    TScmBase* acc = first->type == SCM_NUMBER ? new TScmNumber(static_cast<TScmNumber*>(first)->value)
                                              : cloneValue(first);
    if (acc->type == SCM_NUMBER) {
        // a number made just above: its own operations, called directly
        auto* n = static_cast<TScmNumber*>(acc);
        // A null operand asks the operation for its one-argument form. (/ x) arrives here with
        // `div`, (- x) with `mul`.
        if (args.empty() && invertSingle) {
            (n->*op)(nullptr);
        } else if (op == &IArithmetic::add) {
            while (!args.empty()) n->TScmNumber::add(args.pop());
        } else if (op == &IArithmetic::sub) {
            while (!args.empty()) n->TScmNumber::sub(args.pop());
        } else {
            while (!args.empty()) (n->*op)(args.pop());
        }
        core->pushResult(acc);
        return;
    }
    // For values other than numbers the type of the first argument decides what the operator does.
    IArithmetic* a = asArithmetic(acc);
    if (args.empty() && invertSingle) {
        (a->*op)(nullptr);
    } else {
        while (!args.empty()) (a->*op)(args.pop());
    }
    core->pushResult(acc);
}

struct Add {
    template <class Args>
    static void run(TScmCore* core, TScmEnv*, Args& args) { fold(core, args, &IArithmetic::add, 0, false); }
};
struct Sub {
    template <class Args>
    static void run(TScmCore* core, TScmEnv*, Args& args) {
        // Tested before `fold` pops anything, while the count of remaining arguments is still the
        // whole count.
        if (args.single()) return fold(core, args, &IArithmetic::mul, 0, true);
        fold(core, args, &IArithmetic::sub, 0, false);
    }
};
struct Mul {
    template <class Args>
    static void run(TScmCore* core, TScmEnv*, Args& args) { fold(core, args, &IArithmetic::mul, 1, false); }
};
struct Div {
    template <class Args>
    static void run(TScmCore* core, TScmEnv*, Args& args) { fold(core, args, &IArithmetic::div, 0, true); }
};

using UnaryFn = double (*)(double);

// The result is a new number; the argument is left as it was.
void unary(TScmCore* core, TScmBase* args, UnaryFn fn) {
    core->pushResult(new TScmNumber(fn(asNumber(car(args))->value)));
}

// Halves go away from zero, which is why the sign is taken off first: -2.5 becomes 2.5, then
// floor(3.0) = 3, then -3. Adding 0.5 to -2.5 directly would give -2.
double roundAway(double x) { return (x < 0 ? -1 : 1) * std::floor(std::fabs(x) + 0.5); }

// The low 32 bits of the truncation; values beyond the 64-bit range (and NaN)
// have no defined truncation and give 0.
double trunc32(double x) {
    double t = std::trunc(x);
    // Written as a negated "less than" so that NaN, for which every such comparison is false, also
    // returns 0. The bound lies just below 2^63, so the cast to int64_t that follows is defined.
    if (!(std::fabs(t) < 9.2e18)) return 0;
    // Going through unsigned types drops the high bits by wrapping: 4294967301, which is 2^32 + 5,
    // gives 5, and 2147483648 gives -2147483648.
    return double(int32_t(uint32_t(uint64_t(int64_t(t)))));
}

// The lambda picks the double overload and converts to `UnaryFn`. Angles are in radians.
void sinPrim(void*, TScmCore* core, TScmEnv*, TScmBase* args) { unary(core, args, [](double x) { return std::sin(x); }); }
void cosPrim(void*, TScmCore* core, TScmEnv*, TScmBase* args) { unary(core, args, [](double x) { return std::cos(x); }); }
void tanPrim(void*, TScmCore* core, TScmEnv*, TScmBase* args) { unary(core, args, [](double x) { return std::tan(x); }); }
void absPrim(void*, TScmCore* core, TScmEnv*, TScmBase* args) { unary(core, args, [](double x) { return std::fabs(x); }); }
void roundPrim(void*, TScmCore* core, TScmEnv*, TScmBase* args) { unary(core, args, roundAway); }
void truncPrim(void*, TScmCore* core, TScmEnv*, TScmBase* args) { unary(core, args, trunc32); }

// A minimum of -1 is below any count, so "+" and "*" accept no arguments at all, while "-" and "/"
// ask for one.
const TPrimitiveEntry kMath[] = {
    bothForms<Add>("+", -1, -1),
    bothForms<Sub>("-", 1, -1),
    bothForms<Mul>("*", -1, -1),
    bothForms<Div>("/", 1, -1),
    {"sin", sinPrim, 1, 1},
    {"cos", cosPrim, 1, 1},
    {"tan", tanPrim, 1, 1},
    {"abs", absPrim, 1, 1},
    {"round", roundPrim, 1, 1},
    {"trunc", truncPrim, 1, 1},
};

}  // namespace

void TMathModule::install(TScmScript* script) { installTable(script, this, kMath, std::size(kMath)); }

}  // namespace scm
