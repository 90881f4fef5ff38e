/*
 * Answers the script language's questions about values (type tests, ordering, equality) and does
 * its boolean operations, each call pushing one result on the core. Procedures written as a struct
 * with a templated `run` serve both an argument list and an array of values through `bothForms`;
 * the rest take the list alone. Ordering tries a direct comparison of two numbers first and
 * otherwise goes through the `ILogic` interface of the first argument. The bodies read a fixed
 * number of arguments and leave the count limits to the table that `install` registers.
 */
#include <set>

#include "base/logger.h"
#include "scheme/env.h"
#include "scheme/modules.h"

namespace scm {

namespace {

using Compare = bool (ILogic::*)(TScmBase*);

template <class Args>
void compare(TScmCore* core, Args& args, Compare op) {
    // Popped in two statements to fix the order: (> 5 3) must call `greater` on 5 with 3 as its
    // operand, and the first argument's type decides how the comparison is done.
    TScmBase* a = args.pop();
    TScmBase* b = args.pop();
    core->pushResult(scmBool((asLogic(a)->*op)(b)));
}

// Two numbers compare by their values, as their own operations do.
enum class Cmp { Greater, Less, GreaterEqual, LessEqual, NotEqual };

template <Cmp C>
struct Comparison {
    static constexpr Compare op = C == Cmp::Greater        ? &ILogic::greater
                                  : C == Cmp::Less         ? &ILogic::less
                                  : C == Cmp::GreaterEqual ? &ILogic::greaterEqual
                                  : C == Cmp::LessEqual    ? &ILogic::lessEqual
                                                           : &ILogic::notEqual;
    template <class Args>
    static void run(TScmCore* core, TScmEnv*, Args& args) {
        TScmBase* a = args.first();
        TScmBase* b = args.second();
        // The null tests must come first, since `typeid` of a dereferenced null pointer throws.
        // The exact class is asked for because a class derived from TScmNumber may carry the same
        // tag with operations of its own; such a value takes the general path below.
        if (a && b && a->type == SCM_NUMBER && b->type == SCM_NUMBER && &typeid(*a) == &typeid(TScmNumber)) {
            const double x = static_cast<TScmNumber*>(a)->value;
            const double y = static_cast<TScmNumber*>(b)->value;
            bool r;
            // C is a template argument, so each instance keeps a single comparison. With a NaN on
            // either side only `!=` gives #t.
            switch (C) {
                case Cmp::Greater: r = x > y; break;
                case Cmp::Less: r = x < y; break;
                case Cmp::GreaterEqual: r = x >= y; break;
                case Cmp::LessEqual: r = x <= y; break;
                default: r = x != y; break;
            }
            core->pushResult(scmBool(r));
            return;
        }
        // `first` and `second` only looked at the arguments, so `compare` can still pop both from
        // the start.
        compare(core, args, op);
    }
};

template <int32_t Type>
struct IsType {
    template <class Args>
    static void run(TScmCore* core, TScmEnv*, Args& args) {
        TScmBase* v = args.first();
        // A null value, the end of a list, has no tag to read and answers #f.
        core->pushResult(scmBool(v && v->type == Type));
    }
};

void procedurePrim(void*, TScmCore* core, TScmEnv*, TScmBase* args) {
    // Asked by class, not by tag, because procedures carry several tags. Syntax forms and macros
    // derive from TScmFunc too, so they also answer #t.
    core->pushResult(scmBool(dynamic_cast<TScmFunc*>(car(args)) != nullptr));
}

// The constant "()" is the empty list; a walk that meets a pair again (a
// cycle) never reaches the list end, so the answer is #f.
void listPrim(void*, TScmCore* core, TScmEnv*, TScmBase* args) {
    TScmBase* v = car(args);
    if (v == scmNull) return core->pushResult(scmTrue);
    std::set<TScmBase*> seen;
    while (v && v->type == SCM_PAIR) {
        if (!seen.insert(v).second) return core->pushResult(scmFalse);
        v = static_cast<TScmPair*>(v)->cdr;
    }
    // Only a chain that ends in null is a list: for (1 . 2) the walk stops at the number 2, which
    // is not null, and the answer is #f.
    core->pushResult(scmBool(v == nullptr));
}

void eofPrim(void*, TScmCore* core, TScmEnv*, TScmBase* args) { core->pushResult(scmBool(car(args) == scmEof)); }

struct Null {
    template <class Args>
    static void run(TScmCore* core, TScmEnv*, Args& args) {
        TScmBase* v = args.first();
        // The empty list has two shapes: null where a chain of pairs ends, and the constant
        // `scmNull` where it is a value.
        core->pushResult(scmBool(!v || v == scmNull));
    }
};

struct Zero {
    template <class Args>
    static void run(TScmCore* core, TScmEnv*, Args& args) {
        core->pushResult(scmBool(asNumber(args.first())->value == 0));
    }
};

using LogicOp = void (ILogic::*)(TScmBase*);

// Works on arguments that are already evaluated, so nothing is short-circuited. `empty` is the
// answer without arguments: #t for (and), #f for (or).
void logicFold(TScmCore* core, TScmBase* args, LogicOp op, bool empty) {
    if (!args) return core->pushResult(new TScmBool(empty));
    // The operations change their object in place, so the result is gathered in a clone and the
    // first argument keeps its value. A single argument comes back as its clone.
    TScmBase* acc = ko::checkedCast<TScmBase>(popArg(args)->clone());
    ILogic* l = asLogic(acc);
    while (args) (l->*op)(popArg(args));
    core->pushResult(acc);
}

void andPrim(void*, TScmCore* core, TScmEnv*, TScmBase* args) { logicFold(core, args, &ILogic::logicAnd, true); }
void orPrim(void*, TScmCore* core, TScmEnv*, TScmBase* args) { logicFold(core, args, &ILogic::logicOr, false); }

struct Not {
    template <class Args>
    static void run(TScmCore* core, TScmEnv*, Args& args) {
        asLogic(args.first());
        // `logicNot` also works in place, and the argument may be a shared constant such as
        // `scmTrue`, which must not change.
        TScmBase* copy = ko::checkedCast<TScmBase>(args.first()->clone());
        asLogic(copy)->logicNot();
        core->pushResult(copy);
    }
};

void charNumericPrim(void*, TScmCore* core, TScmEnv*, TScmBase* args) {
    char c = ko::checkedCast<TScmChar>(car(args))->ch;
    core->pushResult(scmBool(c >= '0' && c <= '9'));
}

struct Eq {
    template <class Args>
    static void run(TScmCore* core, TScmEnv*, Args& args) {
        // Identity, not value: (eq? (+ 1 2) (+ 1 2)) is #f, because each sum makes its own number.
        core->pushResult(scmBool(args.first() == args.second()));
    }
};

struct Equal {
    template <class Args>
    static void run(TScmCore* core, TScmEnv*, Args& args) {
        TScmBase* a = args.pop();
        TScmBase* b = args.pop();
        core->pushResult(scmBool(isEqual(a, b)));
    }
};

void eqvPrim(void*, TScmCore* core, TScmEnv*, TScmBase* args) {
    TListArgs a(args);
    // Uses the first argument's own `equal`, where `equal?` goes through `isEqual`.
    compare(core, a, &ILogic::equal);
}

// A maximum of -1 sets no upper limit, as the count check in TScmFunc skips a negative one. Rows
// in braces leave `fast` null.
const TPrimitiveEntry kLogic[] = {
    bothForms<IsType<SCM_BOOL>>("boolean?", 1, 1),
    bothForms<IsType<SCM_SYMBOL>>("symbol?", 1, 1),
    bothForms<IsType<SCM_CHAR>>("char?", 1, 1),
    {"procedure?", procedurePrim, 1, 1},
    bothForms<IsType<SCM_PAIR>>("pair?", 1, 1),
    bothForms<IsType<SCM_NUMBER>>("number?", 1, 1),
    bothForms<IsType<SCM_PORT>>("port?", 1, 1),
    bothForms<IsType<SCM_ENV>>("environment?", 1, 1),
    {"list?", listPrim, 1, 1},
    {"eof-object?", eofPrim, 1, 1},
    bothForms<Null>("null?", 1, 1),
    bothForms<Zero>("zero?", 1, 1),
    bothForms<IsType<SCM_CORE>>("core?", 1, 1),
    bothForms<Comparison<Cmp::Greater>>(">", 2, 2),
    bothForms<Comparison<Cmp::Less>>("<", 2, 2),
    bothForms<Equal>("=", 2, 2),
    bothForms<Comparison<Cmp::GreaterEqual>>(">=", 2, 2),
    bothForms<Comparison<Cmp::LessEqual>>("<=", 2, 2),
    bothForms<Comparison<Cmp::NotEqual>>("!=", 2, 2),
    {"and", andPrim, 0, -1},
    {"or", orPrim, 0, -1},
    bothForms<Not>("not", 1, 1),
    {"char-numeric?", charNumericPrim, 1, 1},
    bothForms<Eq>("eq?", 2, 2),
    {"eqv?", eqvPrim, 2, 2},
    bothForms<Equal>("equal?", 2, 2),
};

}  // namespace

void equalPrim(void* module, TScmCore* core, TScmEnv* env, TScmBase* args) { listForm<Equal>(module, core, env, args); }

void TLogicModule::install(TScmScript* script) { installTable(script, this, kLogic, std::size(kLogic)); }

}  // namespace scm
