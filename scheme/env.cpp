/*
 * Binds names to values in frames and resolves a name by walking from a frame out through its
 * parents. A frame keeps its entries in one array whose slot numbers never change, so a symbol can
 * remember the serial and slot where it was last found. Small frames are searched in order; from
 * the ninth name on, a hash index over the same array takes over. A frame holds a reference on
 * each name it binds until it is destroyed.
 */
#include "scheme/env.h"

#include <cstdlib>
#include <cstring>

#include "base/logger.h"
#include "base/text.h"
#include "scheme/core.h"

namespace scm {

namespace {
uint64_t g_nextSerial = 1;
}

// ---- bindings ---------------------------------------------------------------

TBindings::~TBindings() {
    for (int32_t i = 0; i < m_count; ++i) releaseName(m_items[i].key);
    if (m_items != m_inline) std::free(m_items);
    std::free(m_index);
}

// Probes place after place until the key or an empty place turns up. The loop is sure to end
// because bind keeps at least half of the index empty.
int32_t TBindings::findIndexed(const TScmName* key) const {
    for (uint32_t h = hashOf(key) & m_indexMask;; h = (h + 1) & m_indexMask) {
        const int32_t s = m_index[h];
        if (s == 0) return -1;
        if (m_items[s - 1].key == key) return s - 1;
    }
}

void TBindings::bind(const TScmName* key, TScmBase* value) {
    const int32_t slot = find(key);
    if (slot >= 0) {
        m_items[slot].value = value;
        return;
    }
    // m_count is raised only after all allocations have succeeded, so if one throws, the frame
    // still has its old names and a matching index.
    if (m_count == m_capacity) grow();
    const int32_t count = m_count + 1;
    m_items[m_count] = {key, value};
    if (count > kIndexFrom) {
        // the index stays at most half full
        if (uint32_t(count) * 2 > m_indexMask + 1) {
            rebuildIndex(count);
        } else {
            uint32_t h = hashOf(key) & m_indexMask;
            while (m_index[h]) h = (h + 1) & m_indexMask;
            m_index[h] = count;
        }
    }
    m_count = count;
    retainName(key);
}

// Copies instead of calling realloc, since the first four entries sit inside the object. Slot
// numbers survive this, but references obtained from at do not.
void TBindings::grow() {
    const int32_t capacity = m_capacity * 2;
    auto* items = static_cast<Entry*>(std::malloc(sizeof(Entry) * size_t(capacity)));
    if (!items) throw std::bad_alloc();
    std::memcpy(items, m_items, sizeof(Entry) * size_t(m_count));
    if (m_items != m_inline) std::free(m_items);
    m_items = items;
    m_capacity = capacity;
}

// The count is passed in because bind has written the new entry but not counted it yet. For 9
// names, 16 places double to 64, the first size not below 36; the next rebuild comes at the 33rd
// name, as 66 > 64.
void TBindings::rebuildIndex(int32_t count) {
    uint32_t places = 16;
    while (places < uint32_t(count) * 4) places *= 2;
    auto* index = static_cast<int32_t*>(std::calloc(places, sizeof(int32_t)));
    if (!index) throw std::bad_alloc();
    std::free(m_index);
    m_index = index;
    m_indexMask = places - 1;
    for (int32_t i = 0; i < count; ++i) {
        uint32_t h = hashOf(m_items[i].key) & m_indexMask;
        while (m_index[h]) h = (h + 1) & m_indexMask;
        m_index[h] = i + 1;
    }
}

size_t TBindings::count(const std::string& name) const {
    const TScmName* key = findName(name);
    return key && find(key) >= 0 ? 1 : 0;
}

// ---- frames -----------------------------------------------------------------

TScmEnv::TScmEnv(TScmBase* p)
    : TScmBase(SCM_ENV),
      parent(p && p->type == SCM_ENV ? static_cast<TScmEnv*>(p) : ko::checkedCast<TScmEnv>(p)),
      serial(g_nextSerial++) {}

void TScmEnv::mark() {
    // Ends the circle of a frame that binds a lambda whose env is that same frame.
    if (marked == TGC::getInstance()->markValue) return;
    TGCItem::mark();
    for (const TBindings::Entry& b : bindings) markRef(b.value);
    markRef(parent);
}

void TScmEnv::eval(TScmCore* core, TScmEnv*) { core->pushResult(this); }

void TScmEnv::define(const std::string& name, TScmBase* value) {
    const TScmName* key = internName(name);
    bindings.bind(key, value);
    // A new slot has taken its own reference in bind, so the one from internName is given back.
    releaseName(key);
}

TScmBase* TScmEnv::define(TScmBase* symbol, TScmBase* value) {
    bindings.bind(asSymbol(symbol)->key, value);
    return symbol;
}

TScmBase* TScmEnv::lookup(TScmBase* symbol) { return valueOf(asSymbol(symbol)); }

void TScmEnv::unknownSymbol(const std::string& name) const {
    // Every frame of the chain reports the miss, the outermost one first.
    int frames = 0;
    for (const TScmEnv* e = this; e; e = e->parent) ++frames;
    for (int i = 1; i < frames; ++i) ko::Logger("raiseError").error("Unknown symbol %s", name.c_str());
    ko::raiseError("Unknown symbol %s", name.c_str());
}

// Changes the nearest binding and returns its old value, but never adds one. The slot stays the
// same, so what symbols remember about it stays right.
TScmBase* TScmEnv::set(TScmBase* symbol, TScmBase* value) {
    TScmSymbol* sym = asSymbol(symbol);
    for (TScmEnv* e = this; e; e = e->parent) {
        const int32_t slot = e->bindings.find(sym->key);
        if (slot >= 0) {
            TScmBase* old = e->bindings.at(slot);
            e->bindings.at(slot) = value;
            return old;
        }
    }
    ko::raiseError("Unknown symbol %s", sym->name.c_str());
}

bool TScmEnv::isBound(const std::string& name) const {
    const TScmName* key = findName(name);
    if (!key) return false;
    for (const TScmEnv* e = this; e; e = e->parent)
        if (e->bindings.find(key) >= 0) return true;
    return false;
}

}  // namespace scm
