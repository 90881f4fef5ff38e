#include "scheme/gc.h"


#include "base/sanitizer.h"
#include "scheme/value.h"

namespace scm {

TGC* TGC::s_instance = nullptr;

// ---- item memory ------------------------------------------------------------

// Item blocks of 16, 32, ... 256 bytes are kept for reuse on lists of their
// size, in the AddressSanitizer build too, where a block on a list is
// poisoned whole, so a value used after its release is still reported. The
// lists keep the blocks' addresses outside the blocks, where the leak
// checker sees them. Under ThreadSanitizer every item is the heap's. At most
// kKeep free blocks are kept per size; beyond it a block goes back to the
// heap, so a script that once held many values does not keep their memory.
namespace gcmem {

// zero-initialized before any code runs
FreeList g_free[kClasses > 0 ? kClasses : 1];

void* allocate(size_t size) {
    const size_t c = size ? (size - 1) / kGrain : 0;
    if (c >= kClasses) return ::operator new(size);
    FreeList& list = g_free[c];
    if (list.count > 0) {
        void* b = list.blocks[--list.count];
        VX_UNPOISON(b, (c + 1) * kGrain);
        return b;
    }
    return ::operator new((c + 1) * kGrain);
}

void release(void* block, size_t size) noexcept {
    if (!block) return;
    const size_t c = size ? (size - 1) / kGrain : 0;
    if (c >= kClasses || g_free[c].count >= kKeep) {
        ::operator delete(block);
        return;
    }
    VX_POISON(block, (c + 1) * kGrain);
    g_free[c].blocks[g_free[c].count++] = block;
}

}  // namespace gcmem

TGCItem::TGCItem(const TGCItem&) : ko::TBase() {
    TGC* gc = TGC::getInstance();
    marked = gc->markValue;
    gc->addItem(this);
}

TGCItem::~TGCItem() {
    // An item the sweep has unlinked (the usual end) has nothing to undo.
    TGC* gc = TGC::s_instance;
    if (gc && (m_prev || m_next || m_root || gc->m_first == this)) gc->removeItem(this);
}

void TGCItem::mark() { marked = TGC::s_instance->markValue; }

TGC* TGC::create() {
    if (!s_instance) s_instance = new TGC();
    return s_instance;
}

void TGC::destroyInstance() {
    delete TGC::s_instance;
    TGC::s_instance = nullptr;
}

TGC::~TGC() {
    while (m_first) delete m_first;  // each deletion unlinks the item
    m_roots.clear();
    forgetConstants();
}

void TGC::removeItem(TGCItem* item) {
    if (item->m_prev || item->m_next || m_first == item) {
        if (item->m_prev) item->m_prev->m_next = item->m_next;
        else m_first = item->m_next;
        if (item->m_next) item->m_next->m_prev = item->m_prev;
        item->m_prev = item->m_next = nullptr;
        --m_itemCount;
    }
    if (item->m_root) removeRoot(item);
}

void TGC::addRoot(TGCItem* item) {
    if (m_roots.insert(item).second) {
        item->m_root = true;
        ++m_rootCount;
    }
}

void TGC::removeRoot(TGCItem* item) {
    if (m_roots.erase(item)) {
        item->m_root = false;
        --m_rootCount;
    }
}

void TGC::drain() {
    while (!m_work.empty()) {
        TGCItem* item = m_work.back();
        m_work.pop_back();
        item->mark();
    }
}

void TGC::collect() {
    markValue = markValue ? 0 : 1;
    m_markWork = 0;
    for (TGCItem* root : m_roots) {
        root->mark();
        drain();
    }
    m_lastMarkWork = m_markWork + int64_t(m_roots.size());
    // The unmarked items leave the list in one walk, then go newest last,
    // as the list holds the newest first. Roots are always marked.
    std::vector<TGCItem*> dead;
    TGCItem** link = &m_first;
    TGCItem* prev = nullptr;
    for (TGCItem* item = m_first; item;) {
        TGCItem* next = item->m_next;
        if (item->marked != markValue) {
            item->m_prev = item->m_next = nullptr;
            dead.push_back(item);
        } else {
            item->m_prev = prev;
            *link = item;
            link = &item->m_next;
            prev = item;
        }
        item = next;
    }
    *link = nullptr;
    m_itemCount -= int64_t(dead.size());
    for (size_t i = dead.size(); i > 0; --i) delete dead[i - 1];
}

void SCM::mark() {
    if (marked == TGC::getInstance()->markValue) return;
    TGCItem::mark();
    markConstants();
}

}  // namespace scm
