// Collectable items and the one process-wide mark-and-sweep collector that
// owns every script value. Items are freed by the collector only; marking is
// driven from a work list so that deep or long structures never recurse on
// the machine stack.
#pragma once

#include <cstddef>
#include <cstdint>
#include <set>
#include <vector>

#include "base/object.h"
#include "base/sanitizer.h"

namespace scm {

class TGC;

// The item blocks kept for reuse (see gc.cpp): blocks of 16, 32, ... 256
// bytes on lists of their size; the sizes of the values are known where
// they are made, so the list is chosen there.
namespace gcmem {
constexpr size_t kClasses = VX_TSAN ? 0 : 16;
constexpr size_t kGrain = 16;
constexpr size_t kKeep = 8192;
struct FreeList {
    void* blocks[kKeep];
    size_t count;
};
extern FreeList g_free[kClasses > 0 ? kClasses : 1];
void* allocate(size_t size);
void release(void* block, size_t size) noexcept;
}  // namespace gcmem

class TGCItem : public virtual ko::TBase {
public:
    TGCItem();
    TGCItem(const TGCItem&);
    TGCItem& operator=(const TGCItem&) { return *this; }
    ~TGCItem() override;

    // Sets the mark; containers override it, call this first and then hand
    // every item they refer to to `markRef`.
    virtual void mark();

    uint8_t marked;

    // Queues an item for marking unless it is null or already marked.
    static inline void markRef(TGCItem* item);

    // Items come from free lists of the collector's own, one per size
    // class: scripts make and drop values at a high rate. Like the
    // collector's list, they are used by one thread at a time.
    static void* operator new(size_t size) {
        const size_t c = size ? (size - 1) / gcmem::kGrain : 0;
        if (c < gcmem::kClasses && gcmem::g_free[c].count > 0) {
            void* b = gcmem::g_free[c].blocks[--gcmem::g_free[c].count];
            VX_UNPOISON(b, (c + 1) * gcmem::kGrain);
            return b;
        }
        return gcmem::allocate(size);
    }
    static void operator delete(void* block, size_t size) noexcept {
        const size_t c = size ? (size - 1) / gcmem::kGrain : 0;
        if (block && c < gcmem::kClasses && gcmem::g_free[c].count < gcmem::kKeep) {
            VX_POISON(block, (c + 1) * gcmem::kGrain);
            gcmem::g_free[c].blocks[gcmem::g_free[c].count++] = block;
            return;
        }
        gcmem::release(block, size);
    }

private:
    friend class TGC;
    TGCItem* m_prev = nullptr;
    TGCItem* m_next = nullptr;
    bool m_root = false;
};

class TGC {
public:
    static TGC* getInstance() { return s_instance ? s_instance : create(); }
    // Deletes the collector and with it every item (program exit, tests).
    static void destroyInstance();

    void addItem(TGCItem* item);
    void removeItem(TGCItem* item);
    void addRoot(TGCItem* item);
    void removeRoot(TGCItem* item);
    bool isRoot(const TGCItem* item) const { return item->m_root; }
    // Live items plus roots: a root counts twice.
    int64_t count() const { return m_itemCount + m_rootCount; }
    int64_t itemCount() const { return m_itemCount; }
    void collect();
    // References the last collection followed while marking: its cost.
    int64_t lastMarkWork() const { return m_lastMarkWork; }

    uint8_t markValue = 0;

private:
    friend class TGCItem;
    TGC() = default;
    ~TGC();
    static TGC* create();
    static TGC* s_instance;
    void push(TGCItem* item) { m_work.push_back(item); }
    void drain();

    // Items form an intrusive list, so registering and unregistering cost
    // the same whatever the number of live values.
    TGCItem* m_first = nullptr;
    int64_t m_itemCount = 0;
    int64_t m_rootCount = 0;
    std::set<TGCItem*> m_roots;
    std::vector<TGCItem*> m_work;
    int64_t m_markWork = 0;
    int64_t m_lastMarkWork = 0;
};

inline TGCItem::TGCItem() {
    TGC* gc = TGC::getInstance();
    marked = gc->markValue;
    gc->addItem(this);
}

inline void TGC::addItem(TGCItem* item) {
    item->m_prev = nullptr;
    item->m_next = m_first;
    if (m_first) m_first->m_prev = item;
    m_first = item;
    ++m_itemCount;
}

inline void TGCItem::markRef(TGCItem* item) {
    ++TGC::s_instance->m_markWork;
    if (item && item->marked != TGC::s_instance->markValue) TGC::s_instance->push(item);
}

// The shared constants' life is tied to the collector (value.cpp).
void markConstants();
void forgetConstants();

// Keeps the shared constants alive; every facade makes one a root.
class SCM : public TGCItem {
public:
    void mark() override;
};

}  // namespace scm
