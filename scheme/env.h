// One frame of name bindings with a link to its parent frame.
#pragma once

#include <map>
#include <string>

#include "scheme/value.h"

namespace scm {

class TScmEnv : public TScmBase {
public:
    explicit TScmEnv(TScmBase* parent = nullptr);

    void mark() override;
    void eval(TScmCore* core, TScmEnv* env) override;
    std::string toString() const override { return "<environment>"; }

    void define(const std::string& name, TScmBase* value) { bindings[name] = value; }
    TScmBase* define(TScmBase* symbol, TScmBase* value);
    TScmBase* lookup(TScmBase* symbol);
    TScmBase* set(TScmBase* symbol, TScmBase* value);
    bool isBound(const std::string& name) const;

    TScmEnv* parent = nullptr;
    // Bindings are replaced but never removed.
    std::map<std::string, TScmBase*> bindings;
    // Unique for the process's life, unlike the frame's address.
    const uint64_t serial;
};

}  // namespace scm
