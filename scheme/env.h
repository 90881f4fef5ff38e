// One frame of name bindings with a link to its parent frame.
#pragma once

#include <cstdint>
#include <string>

#include "scheme/value.h"

namespace scm {

// The bindings of one frame: slots of (name, value) in the order the names
// were first bound, found by the interned name's address. The few names of
// a call frame sit inside the frame and are searched in turn; a frame with
// many names (the global one) also keeps a hash index of its slots. Slots
// are replaced but never removed, so a slot number stays valid.
class TBindings {
public:
    struct Entry {
        const TScmName* key;
        TScmBase* value;
    };

    TBindings() = default;
    ~TBindings();
    TBindings(const TBindings&) = delete;
    TBindings& operator=(const TBindings&) = delete;

    // The slot of the name, or -1.
    int32_t find(const TScmName* key) const {
        if (!m_index) {
            for (int32_t i = 0; i < m_count; ++i)
                if (m_items[i].key == key) return i;
            return -1;
        }
        return findIndexed(key);
    }
    // Binds the name, in its slot when it has one, else in a new slot.
    void bind(const TScmName* key, TScmBase* value);
    TScmBase*& at(int32_t slot) { return m_items[slot].value; }

    // 1 when the name is bound in this frame, else 0.
    size_t count(const std::string& name) const;
    size_t size() const { return size_t(m_count); }
    const Entry* begin() const { return m_items; }
    const Entry* end() const { return m_items + m_count; }

private:
    static constexpr int32_t kInline = 4;
    // Frames with more names than this keep the index.
    static constexpr int32_t kIndexFrom = 8;

    int32_t findIndexed(const TScmName* key) const;
    void grow();
    void rebuildIndex(int32_t count);
    static uint32_t hashOf(const TScmName* key) {
        return uint32_t((uint64_t(reinterpret_cast<uintptr_t>(key)) * 0x9E3779B97F4A7C15ull) >> 32);
    }

    Entry* m_items = m_inline;
    int32_t m_count = 0;
    int32_t m_capacity = kInline;
    // Open addressing: slot + 1 per place, 0 for an empty place.
    int32_t* m_index = nullptr;
    uint32_t m_indexMask = 0;
    Entry m_inline[kInline];
};

class TScmEnv : public TScmBase {
public:
    explicit TScmEnv(TScmBase* parent = nullptr);

    void mark() override;
    void eval(TScmCore* core, TScmEnv* env) override;
    std::string toString() const override { return "<environment>"; }

    void define(const std::string& name, TScmBase* value);
    TScmBase* define(TScmBase* symbol, TScmBase* value);
    TScmBase* lookup(TScmBase* symbol);
    // `lookup` of a value known to be a symbol; inline, as every
    // evaluation of a name takes it.
    inline TScmBase* valueOf(TScmSymbol* symbol);
    TScmBase* set(TScmBase* symbol, TScmBase* value);
    bool isBound(const std::string& name) const;
    [[noreturn]] __attribute__((noinline, cold)) void unknownSymbol(const std::string& name) const;

    TScmEnv* parent = nullptr;
    // Bindings are replaced but never removed.
    TBindings bindings;
    // Unique for the process's life, unlike the frame's address.
    const uint64_t serial;
};

inline TScmBase* TScmEnv::valueOf(TScmSymbol* sym) {
    const TScmName* key = sym->key;
    const uint64_t cached = sym->foundIn;
    for (TScmEnv* e = this; e; e = e->parent) {
        // Inner frames have been searched already, so the remembered slot
        // is still the nearest binding.
        if (e->serial == cached) return e->bindings.at(sym->foundSlot);
        const int32_t slot = e->bindings.find(key);
        if (slot >= 0) {
            sym->foundIn = e->serial;
            sym->foundSlot = slot;
            return e->bindings.at(slot);
        }
    }
    unknownSymbol(sym->name);
}

}  // namespace scm
