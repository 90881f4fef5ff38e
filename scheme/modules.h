// The built-in modules. Each module's procedures are listed in the table of
// its install operation; a procedure's callback may live in any file, so a
// module grows by adding a callback and a table row.
#pragma once

#include "scheme/script.h"

namespace scm {

// One row of a module's table of primitives.
struct TPrimitiveEntry {
    const char* name;
    TScmCallback callback;
    int min;
    int max;
};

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

// An integer argument: the number truncated toward zero, its low 32 bits.
int32_t toInt32(TScmBase* value);

// Steps of the special forms, shared by the forms that bind names.
void defineStep(TScmCore* core, TScmEnv* env, TScmBase* arg);
void setStep(TScmCore* core, TScmEnv* env, TScmBase* arg);
void ifStep(TScmCore* core, TScmEnv* env, TScmBase* arg);

// Structural equality as a primitive ("=").
void equalPrim(void* module, TScmCore* core, TScmEnv* env, TScmBase* args);

}  // namespace scm
