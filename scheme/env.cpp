#include "scheme/env.h"

#include "base/logger.h"
#include "base/text.h"
#include "scheme/core.h"

namespace scm {

namespace {
uint64_t g_nextSerial = 1;
}

TScmEnv::TScmEnv(TScmBase* p)
    : TScmBase(SCM_ENV),
      parent(p && p->type == SCM_ENV ? static_cast<TScmEnv*>(p) : ko::checkedCast<TScmEnv>(p)),
      serial(g_nextSerial++) {}

void TScmEnv::mark() {
    if (marked == TGC::getInstance()->markValue) return;
    TGCItem::mark();
    for (auto& b : bindings) markRef(b.second);
    markRef(parent);
}

void TScmEnv::eval(TScmCore* core, TScmEnv*) { core->pushResult(this); }

TScmBase* TScmEnv::define(TScmBase* symbol, TScmBase* value) {
    bindings[asSymbol(symbol)->name] = value;
    return symbol;
}

TScmBase* TScmEnv::lookup(TScmBase* symbol) {
    TScmSymbol* sym = asSymbol(symbol);
    const std::string& name = sym->name;
    int frames = 0;
    for (TScmEnv* e = this; e; e = e->parent, ++frames) {
        // Inner frames have been searched already, so the remembered place
        // is still the nearest binding.
        if (e->serial == sym->foundIn) return *sym->foundAt;
        auto it = e->bindings.find(name);
        if (it != e->bindings.end()) {
            sym->foundIn = e->serial;
            sym->foundAt = &it->second;
            return it->second;
        }
    }
    // Every frame of the chain reports the miss, the outermost one first.
    for (int i = 1; i < frames; ++i) ko::Logger("raiseError").error("Unknown symbol %s", name.c_str());
    ko::raiseError("Unknown symbol %s", name.c_str());
}

TScmBase* TScmEnv::set(TScmBase* symbol, TScmBase* value) {
    const std::string& name = asSymbol(symbol)->name;
    for (TScmEnv* e = this; e; e = e->parent) {
        auto it = e->bindings.find(name);
        if (it != e->bindings.end()) {
            TScmBase* old = it->second;
            it->second = value;
            return old;
        }
    }
    ko::raiseError("Unknown symbol %s", name.c_str());
}

bool TScmEnv::isBound(const std::string& name) const {
    for (const TScmEnv* e = this; e; e = e->parent)
        if (e->bindings.count(name)) return true;
    return false;
}

}  // namespace scm
