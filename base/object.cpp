/*
 * Supplies the runtime behind the object model: locks made on demand, counts that delete the
 * object at zero, readable type names and cast errors. lock and tryLock go through mutex(), which
 * creates the lock once, while unlock relies on that having happened.
 */
#include "base/object.h"

#include <cxxabi.h>

#include <cstdarg>
#include <cstdlib>
#include <map>
#include <memory>

#include "base/logger.h"
#include "base/text.h"

namespace types {

namespace {
// Guards only the creation of an object's lock; never held while one is entered.
std::mutex& guard() {
    static std::mutex m;
    return m;
}
}  // namespace

monitor::~monitor() { delete m_lock.load(); }

std::recursive_mutex* monitor::mutex() {
    std::recursive_mutex* m = m_lock.load(std::memory_order_acquire);
    if (!m) {
        std::lock_guard<std::mutex> g(guard());
        // Looks again under the guard: another thread may have stored a lock since the first look,
        // and one object must not get two.
        m = m_lock.load(std::memory_order_acquire);
        if (!m) {
            m = new std::recursive_mutex;
            m_lock.store(m, std::memory_order_release);
        }
    }
    return m;
}

void monitor::lock() { mutex()->lock(); }

bool monitor::tryLock() { return mutex()->try_lock(); }

void monitor::unlock() { m_lock.load(std::memory_order_acquire)->unlock(); }

}  // namespace types

namespace ko {

const char* typeName(const std::type_info& info) {
    static std::mutex m;
    static std::map<const char*, std::string> names;
    std::lock_guard<std::mutex> g(m);
    // Keyed by the address of the raw name, not its text. Entries are never erased and map nodes
    // do not move, which keeps returned pointers valid.
    auto it = names.find(info.name());
    if (it != names.end()) return it->second.c_str();
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> d(abi::__cxa_demangle(info.name(), nullptr, nullptr, &status),
                                             std::free);
    std::string name = (status == 0 && d) ? d.get() : info.name();
    return names.emplace(info.name(), std::move(name)).first->second.c_str();
}

int32_t TBase::addRef() { return ++m_refs; }

int32_t TBase::release() {
    int32_t n = m_refs.load();
    // A failed exchange reloads n, so the zero check is repeated on the fresh count, which never
    // drops below zero.
    do {
        if (n == 0) throw Exception("Referer counter is zero");
    } while (!m_refs.compare_exchange_weak(n, n - 1));
    if (n - 1 == 0) {
        delete this;
        return 0;
    }
    // Uses the local value: once the count is lowered, another thread's release may already have
    // deleted this object.
    return n - 1;
}

// Empty for no object (a cast or a message about a null pointer).
std::string TBase::shortClassName(const TBase* object) {
    if (!object) return std::string();
    std::string name = object->className();
    size_t p = name.rfind(':');
    return p == std::string::npos ? name : name.substr(p + 1);
}

void TPersist::assign(const TPersist&) { raiseError("TPersist::assign -> not defined"); }

void TPersist::assignTo(TPersist& target) const { target.assign(*this); }

PersistException::PersistException(const char* format, ...) : Exception("") {
    va_list ap;
    // The base starts with empty text because the variable arguments can only be formatted in the
    // body.
    va_start(ap, format);
    Message = types::vformat(format, ap);
    va_end(ap);
}

void raiseInvalidCast(const TBase* object, const std::type_info& target) {
    AnsiString text;
    types::formatAnsiString(text, "Can not cast from: %s to: %s", TBase::shortClassName(object).c_str(),
                            typeName(target));
    throw EInvalidCast(text);
}

}  // namespace ko
