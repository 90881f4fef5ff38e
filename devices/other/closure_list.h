// An ordered list of listener closures, each kept under its owner (the
// object whose method the closure calls). `each` calls them in list order;
// a closure removed during a pass, also by itself, makes the pass skip
// none of the others, and one added during a pass is called in that pass
// when it lands behind the pass's position. A closure is copied before it
// is called, so it may remove (and destroy) its own entry.
//
// Not locked: every caller uses the list from one thread.
#pragma once

#include <functional>
#include <utility>
#include <vector>

namespace ko {

template <class... Args>
class TClosureList {
public:
    using TClosure = std::function<void(Args...)>;

    TClosureList() = default;
    TClosureList(const TClosureList&) = delete;
    TClosureList& operator=(const TClosureList&) = delete;

    void add(const void* owner, TClosure closure) { m_entries.push_back({owner, std::move(closure)}); }

    // Removes the owner's first entry; false when it has none.
    bool remove(const void* owner) {
        for (size_t i = 0; i < m_entries.size(); ++i)
            if (m_entries[i].owner == owner) {
                m_entries.erase(m_entries.begin() + long(i));
                for (long* position : m_passes)
                    if (long(i) <= *position) --*position;
                return true;
            }
        return false;
    }

    bool contains(const void* owner) const {
        for (const Entry& e : m_entries)
            if (e.owner == owner) return true;
        return false;
    }
    size_t size() const { return m_entries.size(); }
    bool empty() const { return m_entries.empty(); }

    // Calls every closure; `failed` gets control inside the catch of a
    // closure that threw (it may rethrow to read the exception).
    template <class OnFailure>
    void each(OnFailure failed, Args... args) {
        long position = 0;
        m_passes.push_back(&position);
        struct Done {
            std::vector<long*>& passes;
            long* mine;
            ~Done() { std::erase(passes, mine); }
        } done{m_passes, &position};
        for (; position < long(m_entries.size()); ++position) {
            TClosure call = m_entries[size_t(position)].closure;
            if (!call) continue;
            try {
                call(args...);
            } catch (...) {
                failed();
            }
        }
    }

private:
    struct Entry {
        const void* owner;
        TClosure closure;
    };
    std::vector<Entry> m_entries;
    std::vector<long*> m_passes;
};

}  // namespace ko
