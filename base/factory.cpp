/*
 * Makes objects from class names through one process-wide registry. createObject has the registry
 * walk its factories in registration order, and the first that matches creates: a simple factory
 * calls its function each time, a singleton factory keeps what it made. Registration comes first,
 * then shutdownFactories, and last freeFactories, which deletes the factories and with them their
 * singletons.
 */
#include "base/factory.h"

#include <atomic>

#include "base/visible_text.h"

namespace ko {

namespace {
std::atomic<TFactories*> g_registry{nullptr};
}

TSimpleFactory::TSimpleFactory(const std::string& className, TCreateFunction create)
    : m_name(className), m_create(create) {}

bool TSimpleFactory::matches(const std::string& name) const { return name == m_name; }

TBase* TSimpleFactory::create(const std::string& name) { return matches(name) ? m_create() : nullptr; }

std::string TSimpleFactory::toString() const { return shortClassName(this) + "<" + m_name + ">"; }

TSingletonFactory::~TSingletonFactory() { delete m_object; }

TBase* TSingletonFactory::create(const std::string& name) {
    TLock<TBase> hold(this);
    // A name that does not match leaves m_object null, so a later call with the right name still
    // creates it.
    if (!m_object) m_object = TSimpleFactory::create(name);
    return m_object;
}

void TSingletonFactory::shutdown() {
    if (m_object) m_object->shutdown();
}

TFactories::~TFactories() {
    for (TFactory* f : m_factories) delete f;
}

void TFactories::shutdown() {
    for (TFactory* f : m_factories) f->shutdown();
}

std::string TFactories::toString() const {
    std::string s = shortClassName(this) + "\n[\n";
    for (TFactory* f : m_factories) s += "\t" + f->toString() + "\n";
    return s + "]\n";
}

TFactories* TFactories::instance() {
    TFactories* r = g_registry.load();
    if (!r) {
        // Created on the main thread before any registration; the exchange
        // only keeps a racing late caller from leaking a second registry.
        TFactories* fresh = new TFactories;
        // A failed exchange loads the winner's pointer into r, so both branches return the
        // registered one.
        if (g_registry.compare_exchange_strong(r, fresh))
            r = fresh;
        else
            delete fresh;
    }
    return r;
}

void TFactories::add(TFactory* factory) { m_factories.push_back(factory); }

TFactory* TFactories::find(const std::string& name) const {
    for (TFactory* f : m_factories)
        if (f->matches(name)) return f;
    return nullptr;
}

TBase* TFactories::create(const std::string& name) const {
    TFactory* f = find(name);
    return f ? f->create(name) : nullptr;
}

void registerFactory(TFactory* factory) { TFactories::instance()->add(factory); }

TBase* createObject(const std::string& name) {
    TBase* o = TFactories::instance()->create(name);
    // the name may come from a file: what the message shows of it is bounded
    if (!o) throw PersistException("createObject -> Can create object %s", quotedText(name).c_str());
    return o;
}

void shutdownFactories() {
    // Reads the pointer directly, as instance() would create a registry just to shut it down.
    if (TFactories* r = g_registry.load()) r->shutdown();
}

// The pointer is emptied before the delete, so a repeated call deletes null and does nothing.
void freeFactories() { delete g_registry.exchange(nullptr); }

}  // namespace ko
