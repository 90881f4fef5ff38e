/*
 * Implements the script values: shared constants, interned symbol names, written forms, deep
 * copies, evaluation, comparison, arithmetic and structural equality. The constants are null until
 * initialize has run, and code recognises them by address. Printing and copying keep thread-local
 * state through which nested calls recognise a cycle, while equality keeps the same kind of state
 * in a local walk object. All three follow cdr links in a loop and recurse into elements, so
 * nesting is limited but list length is not. Evaluation pushes its result to the core instead of
 * returning it, and arithmetic and logic change the receiver in place.
 */
#include "scheme/value.h"

#include <cmath>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/logger.h"
#include "base/text.h"
#include "scheme/core.h"
#include "scheme/env.h"

namespace scm {

TScmBool* scmTrue = nullptr;
TScmBool* scmFalse = nullptr;
TScmConst* scmNull = nullptr;
TScmConst* scmEof = nullptr;
TScmConst* scmVoid = nullptr;
TScmSymbol* scmQuote = nullptr;
TScmSymbol* scmQuasiquote = nullptr;
TScmConst* scmUnquote = nullptr;
TScmConst* scmUnquoteSplicing = nullptr;

// scmTrue doubles as the "already done" flag, so a second call returns at once. The cores are set
// up last, when every constant exists.
void initialize() {
    if (scmTrue) return;
    scmTrue = new TScmBool(true);
    scmFalse = new TScmBool(false);
    scmNull = new TScmConst("()");
    scmEof = new TScmConst("eof");
    scmVoid = new TScmConst("void");
    scmQuote = new TScmSymbol("quote");
    scmQuasiquote = new TScmSymbol("quasiquote");
    scmUnquote = new TScmConst("unquote");
    scmUnquoteSplicing = new TScmConst("unquote-splicing");
    initCores();
}

// Marks the constants even when no script value refers to them. A new constant has to be added
// here as well as in initialize and forgetConstants.
void markConstants() {
    TGCItem* all[] = {scmTrue, scmFalse, scmNull, scmEof, scmVoid, scmQuote, scmQuasiquote, scmUnquote,
                      scmUnquoteSplicing};
    for (TGCItem* c : all) TGCItem::markRef(c);
}

// Clears the pointers without deleting the objects. With scmTrue null again, a later initialize
// builds a fresh set.
void forgetConstants() {
    scmTrue = scmFalse = nullptr;
    scmNull = scmEof = scmVoid = scmUnquote = scmUnquoteSplicing = nullptr;
    scmQuote = scmQuasiquote = nullptr;
}

void raiseTooDeep() { ko::raiseError("Nesting too deep: more than %d levels", kMaxNesting); }

// Being noreturn, it lets operations with a bool result end in this call without a return
// statement.
[[noreturn]] static void notImplemented() { ko::raiseError("Not implemeted"); }

// Hashes by identity: the address is cut to 32 bits, so two pairs with the same contents normally
// hash differently. Strings, numbers, characters and symbols override this with a hash of their
// text.
int32_t TScmBase::hash() { return int32_t(reinterpret_cast<intptr_t>(this)); }

// ---- symbol names -----------------------------------------------------------

namespace {

// The records by their text; a record leaves when its last reference goes.
// Never destroyed: symbols still release their names while the collector
// deletes every item at the program's end.
std::unordered_map<std::string_view, TScmName*>& nameTable() {
    static auto* table = new std::unordered_map<std::string_view, TScmName*>();
    return *table;
}

}  // namespace

const TScmName* internName(const std::string& text) {
    auto& table = nameTable();
    auto it = table.find(text);
    if (it != table.end()) {
        ++it->second->refs;
        return it->second;
    }
    auto* name = new TScmName{text, 1};
    // The key is a view into the record's own text, not into the argument, so it stays valid as
    // long as the record does. That text must not change while the record is in the table.
    table.emplace(std::string_view(name->text), name);
    return name;
}

const TScmName* findName(const std::string& text) {
    auto& table = nameTable();
    auto it = table.find(text);
    return it == table.end() ? nullptr : it->second;
}

void forgetName(TScmName* n) {
    // The entry has to go before the record, because its key points into the record's text.
    nameTable().erase(std::string_view(n->text));
    delete n;
}

// ---- written forms ----------------------------------------------------------

namespace {

// Values being written further out on this thread, and the nesting depth.
struct PrintContext {
    std::unordered_set<const TScmBase*> active;
    int depth = 0;
};
thread_local PrintContext t_print;

}  // namespace

// Counts one nesting level and registers the value until the guard is destroyed. The 1000th nested
// guard still succeeds and the 1001st raises.
TPrintGuard::TPrintGuard(const TScmBase* v) : m_value(v) {
    if (++t_print.depth > kMaxNesting) {
        // A constructor that throws gets no destructor call, so the level is given back here.
        --t_print.depth;
        raiseTooDeep();
    }
    t_print.active.insert(v);
}

TPrintGuard::~TPrintGuard() {
    for (const TScmBase* p : m_more) t_print.active.erase(p);
    t_print.active.erase(m_value);
    --t_print.depth;
}

// Registers a further value under the same guard without using up a nesting level.
void TPrintGuard::add(const TScmBase* v) {
    t_print.active.insert(v);
    m_more.push_back(v);
}

// Only values still being written count as a cycle. A list that merely occurs twice side by side
// is written out in full both times, since its guard is gone before the second one starts.
std::string writeNested(const TScmBase* value) {
    if (t_print.active.count(value)) return "...";
    return value->toString();
}

// Writes the chain of pairs as one list. A null cdr ends it, so 1 and 2 in two pairs give "(1 2)",
// while a single pair with cdr 2 gives "(1 . 2)". A null car writes nothing, and a chain that
// returns to its first pair stops after one round.
std::string TScmPair::toString() const {
    TPrintGuard scope(this);
    std::string out = "(";
    const TScmPair* x = this;
    for (;;) {
        if (x->car) out += writeNested(x->car);
        TScmBase* y = x->cdr;
        if (!y || y == this) break;
        if (y->type != SCM_PAIR) {
            out += " . ";
            out += writeNested(y);
            break;
        }
        if (t_print.active.count(y)) {  // a cycle that does not lead back to the first pair
            out += " ...";
            break;
        }
        // Each further pair is registered too, so an element that refers back into the middle of
        // the list is written as "..." instead of recursing.
        scope.add(y);
        out += ' ';
        x = static_cast<const TScmPair*>(y);
    }
    out += ")";
    return out;
}

std::string TScmNumber::toString() const { return ko::formatGeneral(value, 15); }

std::string TScmChar::toString() const {
    if (ch == '\n') return "#\\newline";
    if (ch == ' ') return "#\\space";
    return std::string("#\\") + ch;
}

// ---- pairs ------------------------------------------------------------------

namespace {

// Pairs already copied in the running deep copy, so that shared and cyclic
// structure is copied once and a cyclic list gives a cyclic copy.
struct CloneContext {
    // Null when no copy is running; otherwise it points to a map on the stack of the outermost
    // pair constructor.
    std::unordered_map<const TScmBase*, TScmPair*>* memo = nullptr;
    int depth = 0;
};
thread_local CloneContext t_clone;

}  // namespace

TScmBase* cloneValue(const TScmBase* value) {
    if (!value) return nullptr;
    if (value->type == SCM_PAIR) {
        if (t_clone.memo) {
            auto it = t_clone.memo->find(value);
            if (it != t_clone.memo->end()) return it->second;
        }
        // The copy constructor enters the new pair in the memo itself.
        return new TScmPair(*static_cast<const TScmPair*>(value));
    }
    return ko::checkedCast<TScmBase>(value->clone());
}

TScmPair::TScmPair(const std::string& text, double value)
    : TScmBase(SCM_PAIR), car(new TScmString(text)), cdr(new TScmNumber(value)) {}

// Deep copy. The outermost call lends its local memo to all nested calls, so every way out has to
// reset the pointer before that map is destroyed. For a two-pair ring a, b, a: this copies a, a
// new pair copies b, and the cdr of b then finds a in the memo and links back to this.
TScmPair::TScmPair(const TScmPair& o) : ko::TBase(), TScmBase(o) {
    std::unordered_map<const TScmBase*, TScmPair*> memo;
    const bool outer = t_clone.memo == nullptr;
    if (outer) t_clone.memo = &memo;
    if (++t_clone.depth > kMaxNesting) {
        // The try block has not been entered yet, so its cleanup is repeated here before raising.
        --t_clone.depth;
        if (outer) t_clone.memo = nullptr;
        raiseTooDeep();
    }
    // The new pair is entered in the memo before its car is copied, so that a car leading back to
    // the source finds this copy.
    try {
        (*t_clone.memo)[&o] = this;
        car = cloneValue(o.car);
        // The cdr chain is walked, not recursed, so long lists cost no stack.
        TScmPair* dst = this;
        const TScmPair* src = &o;
        for (;;) {
            TScmBase* next = src->cdr;
            if (next && next->type == SCM_PAIR) {
                auto it = t_clone.memo->find(next);
                if (it != t_clone.memo->end()) {
                    // The rest of the chain is already copied or being copied; linking to it keeps
                    // a shared tail shared and closes a ring.
                    dst->cdr = it->second;
                    break;
                }
                TScmPair* np = new TScmPair();
                (*t_clone.memo)[next] = np;
                src = static_cast<const TScmPair*>(next);
                np->car = cloneValue(src->car);
                dst->cdr = np;
                dst = np;
                continue;
            }
            // The chain ends in null or in a value that is not a pair.
            dst->cdr = cloneValue(next);
            break;
        }
    } catch (...) {
        --t_clone.depth;
        if (outer) t_clone.memo = nullptr;
        throw;
    }
    --t_clone.depth;
    if (outer) t_clone.memo = nullptr;
}

ko::TBase* TScmPair::clone() const { return new TScmPair(*this); }

// The early return ends the walk on shared and cyclic structure, which is why the pair itself is
// marked before its car and cdr are followed.
void TScmPair::mark() {
    if (marked == TGC::getInstance()->markValue) return;
    TGCItem::mark();
    markRef(car);
    markRef(cdr);
}

// A pair without a car evaluates to itself; any other is handed to the core as an expression.
void TScmPair::eval(TScmCore* core, TScmEnv* env) {
    if (!car) {
        core->pushResult(this);
        return;
    }
    core->evalPair(env, this);
}

// ---- self-evaluating values -------------------------------------------------

void TScmString::eval(TScmCore* core, TScmEnv*) { core->pushResult(this); }
void TScmNumber::eval(TScmCore* core, TScmEnv*) { core->pushResult(this); }
void TScmChar::eval(TScmCore* core, TScmEnv*) { core->pushResult(this); }
void TScmBool::eval(TScmCore* core, TScmEnv*) { core->pushResult(this); }
void TScmConst::eval(TScmCore* core, TScmEnv*) { core->pushResult(this); }
// The lookup gives the value bound to the symbol. TScmConst overrides this, so constants never
// reach the environment.
void TScmSymbol::eval(TScmCore* core, TScmEnv* env) { core->pushResult(env->lookup(this)); }

int32_t TScmString::hash() { return ko::strHash(text); }
// Hashes the written form, so numbers that print alike hash alike.
int32_t TScmNumber::hash() { return ko::strHash(toString()); }
int32_t TScmChar::hash() { return ko::strHash(toString()); }
int32_t TScmSymbol::hash() { return ko::strHash(name); }

// ---- numbers ----------------------------------------------------------------

static double num(TScmBase* other) { return asNumber(other)->value; }

bool TScmNumber::greater(TScmBase* o) { return value > num(o); }
bool TScmNumber::less(TScmBase* o) { return value < num(o); }
bool TScmNumber::equal(TScmBase* o) { return value == num(o); }
bool TScmNumber::greaterEqual(TScmBase* o) { return value >= num(o); }
bool TScmNumber::lessEqual(TScmBase* o) { return value <= num(o); }
bool TScmNumber::notEqual(TScmBase* o) { return value != num(o); }
// The operand is cast first, so a wrong type is reported ahead of the missing operation. The other
// unimplemented operations that read their operand do the same.
void TScmNumber::logicOr(TScmBase* o) {
    num(o);
    notImplemented();
}
void TScmNumber::logicAnd(TScmBase* o) {
    num(o);
    notImplemented();
}
void TScmNumber::logicNot() { notImplemented(); }
// The result replaces this number's value, so a caller that still needs the operand must work on a
// clone.
void TScmNumber::add(TScmBase* o) { value += num(o); }
void TScmNumber::sub(TScmBase* o) { value -= num(o); }
void TScmNumber::mul(TScmBase* o) { value = o ? num(o) * value : -1 * value; }
// With a null operand, 4 becomes 0.25.
void TScmNumber::div(TScmBase* o) { value = o ? value / num(o) : 1 / value; }

// ---- strings ----------------------------------------------------------------

static const std::string& str(TScmBase* other) { return asString(other)->text; }

// Byte-wise order with the bytes taken as unsigned; a prefix is less.
static int compareText(const std::string& a, const std::string& b) { return a.compare(b); }

bool TScmString::greater(TScmBase* o) { return compareText(text, str(o)) > 0; }
bool TScmString::less(TScmBase* o) { return compareText(text, str(o)) < 0; }
bool TScmString::equal(TScmBase* o) { return text == str(o); }
bool TScmString::greaterEqual(TScmBase* o) { return compareText(text, str(o)) >= 0; }
bool TScmString::lessEqual(TScmBase* o) { return compareText(text, str(o)) <= 0; }
bool TScmString::notEqual(TScmBase* o) { return text != str(o); }
void TScmString::logicOr(TScmBase* o) {
    str(o);
    notImplemented();
}
void TScmString::logicAnd(TScmBase* o) {
    str(o);
    notImplemented();
}
void TScmString::logicNot() { notImplemented(); }
// Appends the operand as text, but a character adds its bare byte rather than its "#\" form. Null
// is rejected first because the switch reads the type.
void TScmString::add(TScmBase* o) {
    if (!o) notImplemented();
    switch (o->type) {
        case SCM_STRING: text += ko::checkedCast<TScmString>(o)->text; break;
        case SCM_NUMBER: text += ko::checkedCast<TScmNumber>(o)->toString(); break;
        case SCM_CHAR: text += ko::checkedCast<TScmChar>(o)->ch; break;
        case SCM_BOOL: text += ko::checkedCast<TScmBool>(o)->toString(); break;
        default: notImplemented();
    }
}
void TScmString::sub(TScmBase*) { notImplemented(); }
void TScmString::mul(TScmBase*) { notImplemented(); }
void TScmString::div(TScmBase*) { notImplemented(); }

// ---- characters -------------------------------------------------------------

static signed char chr(TScmBase* other) { return static_cast<signed char>(ko::checkedCast<TScmChar>(other)->ch); }

// Characters compare as signed bytes: 0xE9 counts as -23 and is less than 'a' (97). Strings order
// the same bytes as unsigned, which puts 0xE9 after 'a'.
bool TScmChar::greater(TScmBase* o) { return static_cast<signed char>(ch) > chr(o); }
bool TScmChar::less(TScmBase* o) { return static_cast<signed char>(ch) < chr(o); }
bool TScmChar::equal(TScmBase* o) { return static_cast<signed char>(ch) == chr(o); }
bool TScmChar::greaterEqual(TScmBase* o) { return static_cast<signed char>(ch) >= chr(o); }
bool TScmChar::lessEqual(TScmBase* o) { return static_cast<signed char>(ch) <= chr(o); }
bool TScmChar::notEqual(TScmBase* o) { return static_cast<signed char>(ch) != chr(o); }
void TScmChar::logicOr(TScmBase* o) {
    chr(o);
    notImplemented();
}
void TScmChar::logicAnd(TScmBase* o) {
    chr(o);
    notImplemented();
}
void TScmChar::logicNot() { notImplemented(); }

// ---- booleans ---------------------------------------------------------------

static bool boolean(TScmBase* other) { return asBool(other)->value; }

bool TScmBool::greater(TScmBase* o) {
    boolean(o);
    notImplemented();
}
bool TScmBool::less(TScmBase* o) {
    boolean(o);
    notImplemented();
}
bool TScmBool::equal(TScmBase* o) { return value == boolean(o); }
bool TScmBool::greaterEqual(TScmBase* o) {
    boolean(o);
    notImplemented();
}
bool TScmBool::lessEqual(TScmBase* o) {
    boolean(o);
    notImplemented();
}
bool TScmBool::notEqual(TScmBase* o) { return value != boolean(o); }
void TScmBool::logicOr(TScmBase* o) {
    // Read before the || so that a wrong operand type raises even when this value is already true.
    // The result is stored in this object, so the receiver must not be the shared scmTrue or
    // scmFalse.
    bool b = boolean(o);
    value = value || b;
}
void TScmBool::logicAnd(TScmBase* o) {
    bool b = boolean(o);
    value = value && b;
}
void TScmBool::logicNot() { value = !value; }

// ---- structural equality ----------------------------------------------------

namespace {

struct EqualWalk {
    // Pairs of pairs under comparison: meeting one again means the two
    // structures run through the same cycle, which counts as equal.
    std::set<std::pair<TScmBase*, TScmBase*>> seen;
    int depth = 0;

    bool equal(TScmBase* a, TScmBase* b) {
        // The count is not restored on an error, since the whole walk is abandoned with it.
        if (++depth > kMaxNesting) raiseTooDeep();
        bool r = walk(a, b);
        --depth;
        return r;
    }

    bool walk(TScmBase* a, TScmBase* b) {
        for (;;) {
            if (!a && !b) return true;
            if (!a || !b) return false;
            if (a->type != b->type) return false;
            // The types match here, so the operand cast inside equal succeeds. A type without the
            // comparison interface ends in the error of asLogic.
            if (a->type != SCM_PAIR) return asLogic(a)->equal(b);
            // Also covers shared parts that are no cycle: had their first comparison failed, the
            // whole walk would already have ended with false.
            if (!seen.insert({a, b}).second) return true;
            auto* pa = static_cast<TScmPair*>(a);
            auto* pb = static_cast<TScmPair*>(b);
            if (!equal(pa->car, pb->car)) return false;
            a = pa->cdr;
            b = pb->cdr;
        }
    }
};

}  // namespace

// Each call starts with an empty record of compared pairs, as the values may have changed since
// the last one.
bool isEqual(TScmBase* a, TScmBase* b) {
    EqualWalk w;
    return w.walk(a, b);
}

}  // namespace scm
