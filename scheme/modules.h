// The built-in modules. Each module's procedures are listed in the table of
// its install operation; a procedure's callback may live in any file, so a
// module grows by adding a callback and a table row.
#pragma once

#include "scheme/script.h"

namespace scm {

// One row of a module's table of primitives; `fast`, when given, is the same
// procedure over the values on the result stack (see `bothForms`).
struct TPrimitiveEntry {
    const char* name;
    TScmCallback callback;
    int min;
    int max;
    TScmFastCallback fast = nullptr;
};

// The evaluated arguments of a call as the list a callback gets. A
// procedure written once over an argument reader (this one or `TArrayArgs`)
// reads both forms alike.
class TListArgs {
public:
    explicit TListArgs(TScmBase* list) : m_list(list) {}
    bool empty() const { return !m_list; }
    // Exactly one argument left.
    bool single() const { return m_list && !cdr(m_list); }
    TScmBase* pop() { return popArg(m_list); }
    TScmBase* first() const { return car(m_list); }
    TScmBase* second() const { return cadr(m_list); }
    TScmBase* third() const { return car(cddr(m_list)); }

private:
    TScmBase* m_list;
};

// The evaluated arguments of a call as an array of values.
class TArrayArgs {
public:
    TArrayArgs(TScmBase* const* values, int count) : m_values(values), m_count(count) {}
    bool empty() const { return m_next >= m_count; }
    bool single() const { return m_next + 1 == m_count; }
    TScmBase* pop() { return m_next < m_count ? m_values[m_next++] : nullptr; }
    TScmBase* first() const { return at(0); }
    TScmBase* second() const { return at(1); }
    TScmBase* third() const { return at(2); }

private:
    TScmBase* at(int i) const { return m_next + i < m_count ? m_values[m_next + i] : nullptr; }
    TScmBase* const* m_values;
    int m_count;
    int m_next = 0;
};

// The two forms of a primitive from one procedure `Op::run(core, env, args)`
// written over an argument reader.
template <class Op>
void listForm(void*, TScmCore* core, TScmEnv* env, TScmBase* args) {
    TListArgs a(args);
    Op::run(core, env, a);
}
template <class Op>
void arrayForm(void*, TScmCore* core, TScmEnv* env, TScmBase* const* values, int count) {
    TArrayArgs a(values, count);
    Op::run(core, env, a);
}
template <class Op>
constexpr TPrimitiveEntry bothForms(const char* name, int min, int max) {
    return {name, listForm<Op>, min, max, arrayForm<Op>};
}

// One row of a module's table of syntax forms.
struct TSyntaxEntry {
    const char* name;
    TScmSyntaxCallback callback;
    int min;
    int max;
};

// Registers every row, in table order, with the module as user data.
void installTable(TScmScript* script, TBindList* module, const TPrimitiveEntry* entries, size_t count);
void installTable(TScmScript* script, TBindList* module, const TSyntaxEntry* entries, size_t count);

class TMathModule : public TBindList {
public:
    void install(TScmScript* script) override;
};

class TLogicModule : public TBindList {
public:
    void install(TScmScript* script) override;
};

class TPrimitModule : public TBindList {
public:
    void install(TScmScript* script) override;
};

class TSyntaxModule : public TBindList {
public:
    void install(TScmScript* script) override;
};

class TMacroModule : public TBindList {
public:
    void install(TScmScript* script) override;
};

class TPairModule : public TBindList {
public:
    void install(TScmScript* script) override;
};

class TStringModule : public TBindList {
public:
    void install(TScmScript* script) override;
};

class TBufferModule : public TBindList {
public:
    void install(TScmScript* script) override;
};

class TVectorModule : public TBindList {
public:
    void install(TScmScript* script) override;
};

class TPortModule : public TBindList {
public:
    void install(TScmScript* script) override;
};

class TTimeModule : public TBindList {
public:
    void install(TScmScript* script) override;
};

class TThermoModule : public TBindList {
public:
    void install(TScmScript* script) override;
};

class TTaskModule : public TBindList {
public:
    void install(TScmScript* script) override;
};

class TFMatrixModule : public TBindList {
public:
    void install(TScmScript* script) override;
};

// An integer argument: the number truncated toward zero. A number beyond
// 32 bits (or not a number) is refused with an error that names the
// procedure, the argument and its value, rather than wrapped or read as 0.
int32_t toInt32(TScmBase* value, const char* procedure, const char* argument);

// Steps of the special forms, shared by the forms that bind names.
void defineStep(TScmCore* core, TScmEnv* env, TScmBase* arg);
void setStep(TScmCore* core, TScmEnv* env, TScmBase* arg);
void ifStep(TScmCore* core, TScmEnv* env, TScmBase* arg);

// Structural equality as a primitive ("=").
void equalPrim(void* module, TScmCore* core, TScmEnv* env, TScmBase* args);

}  // namespace scm
