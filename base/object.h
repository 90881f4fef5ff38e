// Object model: the reference-counted base `ko::TBase` with its lazily created
// recursive lock, scoped lock holders, the counted reference `ko::iptr`, the
// persistence interface `ko::TPersist` and the checked downcast.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <typeinfo>

#include "base/exception.h"

namespace types {

// Lockable base. The recursive mutex is created on the first lock only, so
// objects that are never shared between threads never pay for one.
class monitor {
public:
    monitor() = default;
    monitor(const monitor&) {}           // a copy gets a lock of its own
    monitor& operator=(const monitor&) { return *this; }
    virtual ~monitor();
    virtual void lock();
    virtual void unlock();
    // Takes the lock only when no other thread holds it (this thread may
    // hold it already); true when taken, to be given back with unlock. For
    // the main thread, which must not wait on a worker's long transfer.
    virtual bool tryLock();

private:
    std::recursive_mutex* mutex();
    std::atomic<std::recursive_mutex*> m_lock{nullptr};
};

class locker {
public:
    explicit locker(monitor* m) : m_monitor(m) { m_monitor->lock(); }
    ~locker() { m_monitor->unlock(); }
    locker(const locker&) = delete;
    locker& operator=(const locker&) = delete;

private:
    monitor* m_monitor;
};

}  // namespace types

namespace ko {

// Demangled name of a type as the type information gives it, e.g.
// "ko::TMatrix<float>". The returned pointer stays valid for the process.
const char* typeName(const std::type_info& info);

class TBase : public types::monitor {
public:
    TBase() = default;
    TBase(const TBase&) : types::monitor() {}  // counts and locks are never copied
    TBase& operator=(const TBase&) { return *this; }
    ~TBase() override = default;

    virtual TBase* clone() const { return nullptr; }
    virtual const char* className() const { return typeName(typeid(*this)); }
    virtual int32_t addRef();
    virtual int32_t release();
    virtual std::string toString() const { return className(); }
    virtual void shutdown() {}

    int32_t refCount() const { return m_refs.load(); }
    static std::string shortClassName(const TBase* object);

private:
    std::atomic<int32_t> m_refs{0};
};

template <class T>
class TLock {
public:
    explicit TLock(T* object) : m_object(object) { m_object->lock(); }
    ~TLock() { m_object->unlock(); }
    TLock(const TLock&) = delete;
    TLock& operator=(const TLock&) = delete;

private:
    T* m_object;
};

// Counted reference: owns one reference to the object while it holds it.
template <class T>
class iptr {
public:
    iptr() = default;
    iptr(T* p) : m_p(p) {  // NOLINT: implicit on purpose, as raw pointers are handed in everywhere
        if (m_p) m_p->addRef();
    }
    iptr(const iptr& o) : iptr(o.m_p) {}
    iptr(iptr&& o) noexcept : m_p(o.m_p) { o.m_p = nullptr; }
    template <class U>
    iptr(const iptr<U>& o) : iptr(o.get()) {}
    ~iptr() {
        if (m_p) m_p->release();
    }
    iptr& operator=(T* p) {
        if (p) p->addRef();
        T* old = m_p;
        m_p = p;
        if (old) old->release();
        return *this;
    }
    iptr& operator=(const iptr& o) { return *this = o.m_p; }
    iptr& operator=(iptr&& o) noexcept {
        if (this != &o) {
            T* old = m_p;
            m_p = o.m_p;
            o.m_p = nullptr;
            if (old) old->release();
        }
        return *this;
    }
    T* operator->() const { return m_p; }
    T& operator*() const { return *m_p; }
    T* get() const { return m_p; }
    operator T*() const { return m_p; }  // NOLINT
    bool empty() const { return m_p == nullptr; }

private:
    T* m_p = nullptr;
};

class TPersist : public virtual TBase {
public:
    virtual void assign(const TPersist& source);
    virtual void assignTo(TPersist& target) const;
    ~TPersist() override = default;
};

class PersistException : public Exception {
public:
    explicit PersistException(const char* format, ...) __attribute__((format(printf, 2, 3)));
};

[[noreturn]] void raiseInvalidCast(const TBase* object, const std::type_info& target);

// The object as a T when it is one, otherwise EInvalidCast. Null stays null.
template <class T>
T* checkedCast(TBase* object) {
    if (!object) return nullptr;
    if (T* t = dynamic_cast<T*>(object)) return t;
    raiseInvalidCast(object, typeid(T));
}

template <class T>
const T* checkedCast(const TBase* object) {
    if (!object) return nullptr;
    if (const T* t = dynamic_cast<const T*>(object)) return t;
    raiseInvalidCast(object, typeid(T));
}

}  // namespace ko
