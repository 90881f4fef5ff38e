/*
 * Makes, reads and changes pairs, and counts the length of lists. Inside a chain the empty list is
 * a null `cdr`, while scripts see the constant `scmNull`; the procedures here translate between
 * the two whenever a `cdr` is stored or read.
 */
#include <set>

#include "base/logger.h"
#include "scheme/modules.h"

namespace scm {

namespace {

struct Cons {
    template <class Args>
    static void run(TScmCore* core, TScmEnv*, Args& args) {
        TScmBase* a = args.pop();
        TScmBase* d = args.pop();
        // Storing `scmNull` itself would leave a chain without its null end, and `list?` would
        // then answer #f.
        core->pushResult(cons(a, d == scmNull ? nullptr : d));
    }
};

TScmPair* pairArg(TScmBase* value) {
    // The static cast below relies on `contractPair` not returning.
    if (!value || value->type != SCM_PAIR) contractPair(value);
    return static_cast<TScmPair*>(value);
}

struct Car {
    template <class Args>
    static void run(TScmCore* core, TScmEnv*, Args& args) {
        core->pushResult(pairArg(args.first())->car);
    }
};

struct Cdr {
    template <class Args>
    static void run(TScmCore* core, TScmEnv*, Args& args) {
        TScmBase* rest = pairArg(args.first())->cdr;
        core->pushResult(rest ? rest : scmNull);
    }
};

void setCarPrim(void*, TScmCore* core, TScmEnv*, TScmBase* args) {
    // Changes the pair in place, so each list that shares it sees the new value.
    ko::checkedCast<TScmPair>(car(args))->car = cadr(args);
    core->pushResult(scmVoid);
}

void setCdrPrim(void*, TScmCore* core, TScmEnv*, TScmBase* args) {
    TScmBase* rest = cadr(args);
    ko::checkedCast<TScmPair>(car(args))->cdr = rest == scmNull ? nullptr : rest;
    core->pushResult(scmVoid);
}

// A circular list counts its distinct pairs.
void lengthPrim(void*, TScmCore* core, TScmEnv*, TScmBase* args) {
    TScmBase* list = car(args);
    int32_t n = 0;
    if (list != scmNull) {
        std::set<TScmBase*> seen;
        while (list) {
            // For two pairs linked in a ring, the third insert meets the first pair again and the
            // count stays 2.
            if (!seen.insert(list).second) break;
            ++n;
            list = ko::checkedCast<TScmPair>(list)->cdr;
        }
    }
    core->pushResult(new TScmNumber(n));
}

const TPrimitiveEntry kPair[] = {
    bothForms<Cons>("cons", 2, 2), bothForms<Car>("car", 1, 1), bothForms<Cdr>("cdr", 1, 1),
    {"set-car!", setCarPrim, 2, 2},   {"set-cdr!", setCdrPrim, 2, 2},   {"length", lengthPrim, 1, 1},
};

}  // namespace

void TPairModule::install(TScmScript* script) { installTable(script, this, kPair, std::size(kPair)); }

}  // namespace scm
