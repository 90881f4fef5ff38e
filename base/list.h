// The counted list of the class library: `ko::TList<T>` holds one reference
// on each item (T derives from `ko::TBase`) and tells its change handlers
// about appends and removals. Codes: 1 after an item was appended (index of
// the new last item), 2 before the item at the index is removed; derived
// lists add codes of their own (3: the item at the index changed in place).
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "base/object.h"

namespace ko {

template <class T>
class TList : public virtual TBase {
public:
    using THandler = void (*)(void* data, int32_t code, int32_t index);

    TList() = default;
    TList(const TList&) = delete;
    TList& operator=(const TList&) = delete;
    ~TList() override {
        m_handlers.clear();
        clear();
    }

    // A new plain list holding a clone of every item, announced with code 1.
    TBase* clone() const override {
        auto* list = new TList<T>;
        try {
            for (T* item : m_items) list->append(cloneItem(item));
        } catch (...) {
            delete list;
            throw;
        }
        return list;
    }

    int32_t count() const { return int32_t(m_items.size()); }
    // No range test: callers index below count().
    T* get(int32_t index) const { return m_items[size_t(index)]; }
    T* operator[](int32_t index) const { return get(index); }

    // Takes one reference on the item and notifies code 1.
    void append(T* item) {
        m_items.push_back(item);
        item->addRef();
        notify(1, count() - 1);
    }
    // Notifies code 2, then drops the item's reference. An index outside
    // the list does nothing.
    void remove(int32_t index) {
        if (index < 0 || index >= count()) return;
        notify(2, index);
        T* item = m_items[size_t(index)];
        m_items.erase(m_items.begin() + index);
        item->release();
    }
    // Releases every item in order; no notification.
    void clear() {
        std::vector<T*> items;
        items.swap(m_items);
        for (T* item : items) item->release();
    }

    void addHandler(THandler handler, void* data) { m_handlers.emplace_back(handler, data); }
    void removeHandler(THandler handler, void* data) {
        for (size_t i = 0; i < m_handlers.size(); ++i)
            if (m_handlers[i].first == handler && m_handlers[i].second == data) {
                m_handlers.erase(m_handlers.begin() + long(i));
                return;
            }
    }
    // Calls the handlers in the order they were added; a handler may add or
    // remove handlers while it runs.
    void notify(int32_t code, int32_t index) {
        const auto handlers = m_handlers;
        for (const auto& [handler, data] : handlers) handler(data, code, index);
    }

protected:
    static T* cloneItem(const T* item) {
        TBase* copy = item->clone();
        try {
            return checkedCast<T>(copy);
        } catch (...) {
            delete copy;
            throw;
        }
    }

    std::vector<T*> m_items;
    std::vector<std::pair<THandler, void*>> m_handlers;
};

}  // namespace ko
