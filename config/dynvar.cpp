/*
 * Carries changes of variables to their handlers on the main thread and keeps the single root of
 * the tree. A change goes through notify, which hands an event by syncExecute to doEvent, and that
 * calls the handlers one by one. The root is made on first use and stays until destroyRoot.
 */
#include "config/dynvar.h"

#include <atomic>

#include "base/sync.h"

namespace ko {

Logger& TDynVar::log() {
    static Logger* channel = new Logger("TDynVar");
    return *channel;
}

void TDynVar::add(TNamed* child) {
    TNamed::add(child);
    notify(VAR_CHILD_ADDED, child);
}

void TDynVar::remove(TNamed* child) {
    // The child's own handlers get this event, before TNamed::remove runs.
    if (auto* v = dynamic_cast<TDynVar*>(child)) v->notify(VAR_CHILD_REMOVED, child);
    TNamed::remove(child);
}

void TDynVar::notify(uint8_t code, void* data) {
    if (handlerCount() == 0) return;  // nobody watches: no event, no hand-over
    TSyncEvent event(code, data);
    try {
        // The event lives on this stack and is captured by reference, which holds only because
        // syncExecute returns after doEvent has run.
        syncExecute(this, [this, &event](TBase*) { doEvent(&event); });
    } catch (const Exception& e) {
        log().error(e.Message);
    }
}

void TDynVar::doEvent(TBase* object) {
    const TSyncEvent* event = checkedCast<TSyncEvent>(object);
    // The count is read before every call: a handler added meanwhile is called
    // for this event too; one that removes itself lets its successor slip.
    for (size_t i = 0;; ++i) {
        TVarChange handler;
        {
            std::lock_guard<std::mutex> g(m_guard);
            if (i >= m_handlers.size()) break;
            // Copied so the call below runs without m_guard; a handler may then subscribe or read
            // the caption without deadlock.
            handler = m_handlers[i];
        }
        try {
            handler(event->code, event->data);
        } catch (...) {
            // A throwing handler ends the round: of A, B and C, if B throws, C does not get this
            // event.
            log().error("doEvent -> var %s exception", getCaption().c_str());
            break;
        }
    }
}

bool TDynVar::isEnabled() const {
    for (const TNamed* node = this; node; node = node->getParent())
        if (auto* v = dynamic_cast<const TDynVar*>(node); v && !v->getEnabled()) return false;
    return true;
}

void TDynVar::setEnabled(bool enabled) {
    // The exchange compares and sets in one step, so two threads setting the same new value raise
    // one event.
    if (m_enabled.exchange(enabled) != enabled) notify(VAR_ENABLED, this);
}

std::string TDynVar::getCaption() const {
    std::lock_guard<std::mutex> g(m_guard);
    return m_caption;
}

void TDynVar::setCaption(const std::string& caption) {
    {
        // The block ends before notify, whose handlerCount locks the same non-recursive mutex.
        std::lock_guard<std::mutex> g(m_guard);
        if (caption == m_caption) return;
        m_caption = caption;
    }
    notify(VAR_RANGE, this);
}

void TDynVar::subscribe(const TVarChange& handler) {
    std::lock_guard<std::mutex> g(m_guard);
    ko::subscribe(m_handlers, handler);
}

void TDynVar::unsubscribe(const TVarChange& handler) {
    std::lock_guard<std::mutex> g(m_guard);
    ko::unsubscribe(m_handlers, handler);
}

size_t TDynVar::handlerCount() const {
    std::lock_guard<std::mutex> g(m_guard);
    return m_handlers.size();
}

bool hasVar(const TNamed* node, const std::string& name) {
    try {
        return node && node->find(name) != nullptr;
    } catch (...) {
        return false;
    }
}

TDynVar* getVar(const TNamed* node, const std::string& name) { return checkedCast<TDynVar>((*node)[name]); }

TDynVar* getVarAt(const TNamed* node, int index) { return checkedCast<TDynVar>((*node)[index]); }

}  // namespace ko

namespace var {

namespace {
std::atomic<TRootVar*> g_root{nullptr};
std::mutex g_rootLock;
}  // namespace

ko::TNamed* root() {
    createRoot();
    return g_root.load();
}

void createRoot() {
    if (g_root.load()) return;
    std::lock_guard<std::mutex> g(g_rootLock);
    // Checked again under the lock: another thread may have made the root since the first look.
    if (!g_root.load()) g_root = new TRootVar;
}

void destroyRoot() {
    std::lock_guard<std::mutex> g(g_rootLock);
    delete g_root.exchange(nullptr);
}

bool unbind(const std::string& name, const ko::TVarChange& handler) {
    ko::TNamed* r = root();
    // A lookup that throws also counts as not found.
    if (!ko::hasVar(r, name)) return false;
    if (auto* v = dynamic_cast<ko::TDynVar*>(r->find(name))) v->unsubscribe(handler);
    return true;
}

}  // namespace var
