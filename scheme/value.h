// Script values: the base class with its type id, the comparison and
// arithmetic interfaces, the scalar values, symbols, constants and pairs, and
// the nine shared constants that code recognises by identity.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "scheme/gc.h"

namespace scm {

class TScmCore;
class TScmEnv;

// Type ids; code tests them directly (a pair is exactly type 1).
enum : int32_t {
    SCM_PAIR = 1,
    SCM_STRING = 2,
    SCM_NUMBER = 3,
    SCM_CHAR = 4,
    SCM_SYMBOL = 5,
    SCM_BOOL = 6,
    SCM_ENV = 7,
    SCM_CORE = 8,
    SCM_SYNTAX = 9,
    SCM_PRIMITIVE = 10,
    SCM_CALLCC = 11,
    SCM_LAMBDA = 12,
    SCM_PORT = 13,
    SCM_MACRO = 14,
    SCM_WRAP = 16,
    SCM_BUFFER = 17,
    SCM_REFDATA = 19,
    SCM_VECTOR = 20,
};

// Nesting depth beyond which reading, printing, comparing and cloning stop
// with an error instead of exhausting the machine stack.
constexpr int kMaxNesting = 1000;
[[noreturn]] void raiseTooDeep();

class TScmBase : public TGCItem {
public:
    explicit TScmBase(int32_t t) : type(t) {}
    TScmBase(const TScmBase& o) : ko::TBase(), TGCItem(o), type(o.type) {}

    virtual void eval(TScmCore* core, TScmEnv* env) = 0;
    virtual int32_t hash();

    int32_t type;
};

class ILogic : public virtual ko::TBase {
public:
    virtual bool greater(TScmBase* other) = 0;
    virtual bool less(TScmBase* other) = 0;
    virtual bool equal(TScmBase* other) = 0;
    virtual bool greaterEqual(TScmBase* other) = 0;
    virtual bool lessEqual(TScmBase* other) = 0;
    virtual bool notEqual(TScmBase* other) = 0;
    virtual void logicOr(TScmBase* other) = 0;
    virtual void logicAnd(TScmBase* other) = 0;
    virtual void logicNot() = 0;
    ~ILogic() override = default;
};

class IArithmetic : public virtual ko::TBase {
public:
    virtual void add(TScmBase* other) = 0;
    virtual void sub(TScmBase* other) = 0;
    virtual void mul(TScmBase* other) = 0;  // null: negate
    virtual void div(TScmBase* other) = 0;  // null: reciprocal
    ~IArithmetic() override = default;
};

class TScmPair : public TScmBase {
public:
    TScmPair() : TScmBase(SCM_PAIR) {}
    TScmPair(TScmBase* a, TScmBase* d) : TScmBase(SCM_PAIR), car(a), cdr(d) {}
    TScmPair(const std::string& text, double value);
    TScmPair(const TScmPair& o);  // deep copy

    void mark() override;
    void eval(TScmCore* core, TScmEnv* env) override;
    ko::TBase* clone() const override;
    std::string toString() const override;

    TScmBase* car = nullptr;
    TScmBase* cdr = nullptr;
};

class TScmString : public TScmBase, public ILogic, public IArithmetic {
public:
    explicit TScmString(const std::string& t) : TScmBase(SCM_STRING), text(t) {}
    TScmString(const TScmString& o) : ko::TBase(), TScmBase(o), ILogic(), IArithmetic(), text(o.text) {}

    void eval(TScmCore* core, TScmEnv* env) override;
    int32_t hash() override;
    ko::TBase* clone() const override { return new TScmString(*this); }
    std::string toString() const override { return "\"" + text + "\""; }

    bool greater(TScmBase* other) override;
    bool less(TScmBase* other) override;
    bool equal(TScmBase* other) override;
    bool greaterEqual(TScmBase* other) override;
    bool lessEqual(TScmBase* other) override;
    bool notEqual(TScmBase* other) override;
    void logicOr(TScmBase* other) override;
    void logicAnd(TScmBase* other) override;
    void logicNot() override;
    void add(TScmBase* other) override;
    void sub(TScmBase* other) override;
    void mul(TScmBase* other) override;
    void div(TScmBase* other) override;

    std::string text;
};

class TScmNumber : public TScmBase, public IArithmetic, public ILogic {
public:
    TScmNumber() : TScmBase(SCM_NUMBER) {}
    explicit TScmNumber(double v) : TScmBase(SCM_NUMBER), value(v) {}
    TScmNumber(const TScmNumber& o) : ko::TBase(), TScmBase(o), IArithmetic(), ILogic(), value(o.value) {}

    void eval(TScmCore* core, TScmEnv* env) override;
    int32_t hash() override;
    ko::TBase* clone() const override { return new TScmNumber(*this); }
    std::string toString() const override;

    bool greater(TScmBase* other) override;
    bool less(TScmBase* other) override;
    bool equal(TScmBase* other) override;
    bool greaterEqual(TScmBase* other) override;
    bool lessEqual(TScmBase* other) override;
    bool notEqual(TScmBase* other) override;
    void logicOr(TScmBase* other) override;
    void logicAnd(TScmBase* other) override;
    void logicNot() override;
    void add(TScmBase* other) override;
    void sub(TScmBase* other) override;
    void mul(TScmBase* other) override;
    void div(TScmBase* other) override;

    double value = 0;
};

class TScmChar : public TScmBase, public ILogic {
public:
    explicit TScmChar(char c) : TScmBase(SCM_CHAR), ch(c) {}
    TScmChar(const TScmChar& o) : ko::TBase(), TScmBase(o), ILogic(), ch(o.ch) {}

    void eval(TScmCore* core, TScmEnv* env) override;
    int32_t hash() override;
    ko::TBase* clone() const override { return new TScmChar(*this); }
    std::string toString() const override;

    bool greater(TScmBase* other) override;
    bool less(TScmBase* other) override;
    bool equal(TScmBase* other) override;
    bool greaterEqual(TScmBase* other) override;
    bool lessEqual(TScmBase* other) override;
    bool notEqual(TScmBase* other) override;
    void logicOr(TScmBase* other) override;
    void logicAnd(TScmBase* other) override;
    void logicNot() override;

    char ch;
};

// A symbol name held once for the whole process: every symbol and every
// binding of that name refers to the one record, so names compare by
// address. A record lives while a symbol or binding refers to it. Like the
// collector, the names are used by one thread at a time.
struct TScmName {
    std::string text;
    int64_t refs = 0;
};

// The record of the text with one more reference to it.
const TScmName* internName(const std::string& text);
inline void retainName(const TScmName* name) { ++const_cast<TScmName*>(name)->refs; }
// The last reference removes the record (out of line).
void forgetName(TScmName* name);
inline void releaseName(const TScmName* name) {
    auto* n = const_cast<TScmName*>(name);
    if (--n->refs <= 0) forgetName(n);
}
// The record of the text when one exists (no reference taken), else null.
const TScmName* findName(const std::string& text);

class TScmSymbol : public TScmBase {
public:
    TScmSymbol() : TScmBase(SCM_SYMBOL), key(internName(name)) {}
    explicit TScmSymbol(const std::string& n) : TScmBase(SCM_SYMBOL), name(n), key(internName(name)) {}
    TScmSymbol(const TScmSymbol& o) : ko::TBase(), TScmBase(o), name(o.name), key(o.key) { retainName(key); }
    ~TScmSymbol() override { releaseName(key); }

    void eval(TScmCore* core, TScmEnv* env) override;
    int32_t hash() override;
    ko::TBase* clone() const override { return new TScmSymbol(*this); }
    std::string toString() const override { return name; }

    std::string name;
    // The interned record of `name`.
    const TScmName* const key;

    // Where the name was found the last time this symbol was looked up: the
    // frame's serial number and the binding's slot in it (frames never drop
    // a binding, so the slot stays valid while the frame lives).
    uint64_t foundIn = 0;
    int32_t foundSlot = 0;
    // Set by the constant symbols, which evaluate to themselves.
    bool selfEvaluating = false;
};

// A symbol that evaluates to itself.
class TScmConst : public TScmSymbol {
public:
    explicit TScmConst(const std::string& n) : TScmSymbol(n) { selfEvaluating = true; }
    TScmConst(const TScmSymbol& o) : ko::TBase(), TScmSymbol(o) { selfEvaluating = true; }
    TScmConst(const TScmConst& o) : ko::TBase(), TScmSymbol(o) { selfEvaluating = true; }

    void eval(TScmCore* core, TScmEnv* env) override;
    ko::TBase* clone() const override { return new TScmConst(*this); }
};

class TScmBool : public TScmBase, public ILogic {
public:
    explicit TScmBool(bool v) : TScmBase(SCM_BOOL), value(v) {}
    TScmBool(const TScmBool& o) : ko::TBase(), TScmBase(o), ILogic(), value(o.value) {}

    void eval(TScmCore* core, TScmEnv* env) override;
    ko::TBase* clone() const override { return new TScmBool(*this); }
    std::string toString() const override { return value ? "#t" : "#f"; }

    bool greater(TScmBase* other) override;
    bool less(TScmBase* other) override;
    bool equal(TScmBase* other) override;
    bool greaterEqual(TScmBase* other) override;
    bool lessEqual(TScmBase* other) override;
    bool notEqual(TScmBase* other) override;
    void logicOr(TScmBase* other) override;
    void logicAnd(TScmBase* other) override;
    void logicNot() override;

    bool value;
};

// The shared constants; valid after `initialize`.
extern TScmBool* scmTrue;
extern TScmBool* scmFalse;
extern TScmConst* scmNull;             // "()"
extern TScmConst* scmEof;              // "eof"
extern TScmConst* scmVoid;             // "void"
extern TScmSymbol* scmQuote;           // "quote"
extern TScmSymbol* scmQuasiquote;      // "quasiquote"
extern TScmConst* scmUnquote;          // "unquote"
extern TScmConst* scmUnquoteSplicing;  // "unquote-splicing"

// Creates the shared constants and the evaluation cores' shared state once.
void initialize();

inline TScmBool* scmBool(bool v) { return v ? scmTrue : scmFalse; }

// Checked casts with a fast path on the type id; other values take the
// general checked cast and its error.
inline TScmSymbol* asSymbol(TScmBase* v) {
    if (v && v->type == SCM_SYMBOL) return static_cast<TScmSymbol*>(v);
    return ko::checkedCast<TScmSymbol>(v);
}
inline TScmNumber* asNumber(TScmBase* v) {
    if (v && v->type == SCM_NUMBER) return static_cast<TScmNumber*>(v);
    return ko::checkedCast<TScmNumber>(v);
}
inline TScmString* asString(TScmBase* v) {
    if (v && v->type == SCM_STRING) return static_cast<TScmString*>(v);
    return ko::checkedCast<TScmString>(v);
}
inline TScmBool* asBool(TScmBase* v) {
    if (v && v->type == SCM_BOOL) return static_cast<TScmBool*>(v);
    return ko::checkedCast<TScmBool>(v);
}
inline ILogic* asLogic(TScmBase* v) {
    if (v) switch (v->type) {
            case SCM_NUMBER: return static_cast<TScmNumber*>(v);
            case SCM_STRING: return static_cast<TScmString*>(v);
            case SCM_BOOL: return static_cast<TScmBool*>(v);
            default: break;
        }
    return ko::checkedCast<ILogic>(v);
}
inline IArithmetic* asArithmetic(TScmBase* v) {
    if (v) switch (v->type) {
            case SCM_NUMBER: return static_cast<TScmNumber*>(v);
            case SCM_STRING: return static_cast<TScmString*>(v);
            default: break;
        }
    return ko::checkedCast<IArithmetic>(v);
}

// Marks a container as being written on this thread for as long as it
// lives, and bounds the nesting depth of written forms.
class TPrintGuard {
public:
    explicit TPrintGuard(const TScmBase* value);
    ~TPrintGuard();
    TPrintGuard(const TPrintGuard&) = delete;
    TPrintGuard& operator=(const TPrintGuard&) = delete;
    void add(const TScmBase* value);

private:
    const TScmBase* m_value;
    std::vector<const TScmBase*> m_more;
};

// The written form of a value inside a container: "..." when the value is
// already being written further out (a cycle).
std::string writeNested(const TScmBase* value);
// Clone of an element as a script value (null stays null).
TScmBase* cloneValue(const TScmBase* value);
// Structural equality of lists and values with the comparison interface.
bool isEqual(TScmBase* a, TScmBase* b);

}  // namespace scm
