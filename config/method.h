// Bound methods as change handlers: an object and one of its member
// functions. Two handlers are equal exactly when object and member function
// are equal, which is what adding without duplicates and removing rely on.
#pragma once

#include <cstring>
#include <vector>

namespace ko {

template <class... A>
class TMethod {
public:
    TMethod() = default;
    template <class C>
    TMethod(C* object, void (C::*method)(A...)) : m_object(object), m_call(&invoke<C>) {
        static_assert(sizeof(method) <= sizeof(m_method), "member pointer too large");
        std::memcpy(m_method, &method, sizeof(method));
    }

    void operator()(A... args) const { m_call(*this, args...); }
    bool operator==(const TMethod& o) const {
        return m_object == o.m_object && m_call == o.m_call && std::memcmp(m_method, o.m_method, sizeof m_method) == 0;
    }
    void* object() const { return m_object; }

private:
    template <class C>
    static void invoke(const TMethod& self, A... args) {
        void (C::*method)(A...);
        std::memcpy(&method, self.m_method, sizeof(method));
        (static_cast<C*>(self.m_object)->*method)(args...);
    }

    void* m_object = nullptr;
    void (*m_call)(const TMethod&, A...) = nullptr;
    alignas(void*) unsigned char m_method[2 * sizeof(void*)] = {};
};

// Appends the handler unless an equal one is listed.
template <class H>
void subscribe(std::vector<H>& list, const H& handler) {
    for (const H& h : list)
        if (h == handler) return;
    list.push_back(handler);
}

// Removes the first equal handler; nothing when none is equal.
template <class H>
void unsubscribe(std::vector<H>& list, const H& handler) {
    for (auto it = list.begin(); it != list.end(); ++it)
        if (*it == handler) {
            list.erase(it);
            return;
        }
}

}  // namespace ko
