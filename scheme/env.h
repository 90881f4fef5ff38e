// One frame of name bindings with a link to its parent frame.
#pragma once

#include <map>
#include <string>

#include "scheme/value.h"

namespace scm {

// Orders names by length first, then byte by byte: most comparisons of the
// short names of scripts end without looking at a byte or calling memcmp.
struct TNameOrder {
    bool operator()(const std::string& a, const std::string& b) const {
        if (a.size() != b.size()) return a.size() < b.size();
        for (size_t i = 0, n = a.size(); i < n; ++i)
            if (a[i] != b[i]) return uint8_t(a[i]) < uint8_t(b[i]);
        return false;
    }
};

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
    std::map<std::string, TScmBase*, TNameOrder> bindings;
    // Unique for the process's life, unlike the frame's address.
    const uint64_t serial;
};

}  // namespace scm
