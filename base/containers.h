// The lockable containers of the class library: `types::array<T>`, a growable
// array that starts with 16 slots, and `types::map<K,V>`, an insertion-ordered
// list of key and value pairs. Neither locks by itself: an owner that shares
// one between threads holds its lock around each use.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <utility>

#include "base/object.h"
#include "base/text.h"

namespace types {

class base : public monitor {
public:
    virtual std::string toString() const = 0;
};

inline std::string toText(const base& value) { return value.toString(); }

// Types without a text form of their own.
template <class T>
    requires(!std::is_base_of_v<base, T>)
std::string toText(const T&) {
    throw Exception("toText -> unknown type");
}

template <class T>
class array : public base {
public:
    array() : m_capacity(16), m_items(new T[16]), m_count(0) {}
    array(const array& o) : base(), m_capacity(o.m_capacity), m_items(new T[o.m_capacity]), m_count(o.m_count) {
        std::copy_n(o.m_items, m_count, m_items);
    }
    array& operator=(const array& o) {
        if (this != &o) {
            T* items = new T[o.m_capacity];
            std::copy_n(o.m_items, o.m_count, items);
            delete[] m_items;
            m_items = items;
            m_capacity = o.m_capacity;
            m_count = o.m_count;
        }
        return *this;
    }
    ~array() override { delete[] m_items; }

    int32_t count() const { return m_count; }
    int32_t capacity() const { return m_capacity; }
    T* data() { return m_items; }
    const T* data() const { return m_items; }
    T& operator[](int32_t i) { return m_items[i]; }
    const T& operator[](int32_t i) const { return m_items[i]; }

    void add(const T& item) {
        if (m_count + 1 >= m_capacity) grow(m_capacity + m_capacity / 4 + 16);
        m_items[m_count++] = item;
    }
    // A block at once: the count and the storage are read once (a loop
    // that stores one char at a time would have to reload them after every
    // byte, as the store might alias them), and plain types go by memcpy.
    void add(const T* items, int32_t n) {
        if (n <= 0) return;
        if (m_count + n >= m_capacity) grow(m_count + n + 16);
        std::copy_n(items, n, m_items + m_count);
        m_count += n;
    }
    // Room for at least `capacity` items, keeping those held.
    void reserve(int32_t capacity) {
        if (capacity > m_capacity) grow(capacity);
    }
    // Counts the first n items of the storage as held (0 to the capacity):
    // for items written straight into data() after a reserve().
    void setCount(int32_t n) { m_count = n < 0 ? 0 : n > m_capacity ? m_capacity : n; }
    // Exchanges storage, count and capacity: hands a filled buffer over
    // without copying it.
    void swap(array& o) noexcept {
        std::swap(m_capacity, o.m_capacity);
        std::swap(m_items, o.m_items);
        std::swap(m_count, o.m_count);
    }
    void remove(int32_t index) {
        if (index < 0 || index >= m_count) return;
        for (int32_t i = index; i + 1 < m_count; ++i) m_items[i] = std::move(m_items[i + 1]);
        --m_count;
    }
    void resize(int32_t length, const T& fill) {
        if (length < 0) length = 0;
        if (length > m_capacity) {
            delete[] m_items;
            m_capacity = length + 16;
            m_items = new T[m_capacity];
        }
        std::fill_n(m_items, length, fill);
        m_count = length;
    }
    void clear() { m_count = 0; }
    // Byte arrays: appends v as four bytes, least significant first, each
    // with the growth rule of add().
    array& putInt32(int32_t v)
        requires std::is_same_v<T, unsigned char>
    {
        const uint32_t u = static_cast<uint32_t>(v);
        for (int i = 0; i < 4; ++i) add(static_cast<unsigned char>(u >> (8 * i)));
        return *this;
    }

    std::string toString() const override {
        std::string s = "[";
        for (int32_t i = 0; i < m_count; ++i) {
            if (i) s += ",";
            s += toText(m_items[i]);
        }
        return s + "]";
    }

private:
    void grow(int32_t capacity) {
        T* items = new T[capacity];
        std::move(m_items, m_items + m_count, items);
        delete[] m_items;
        m_items = items;
        m_capacity = capacity;
    }

    int32_t m_capacity;
    T* m_items;
    int32_t m_count;
};

template <class K, class V>
class map : public base {
public:
    class pair : public base {
    public:
        pair() = default;
        pair(const K& k, const V& v) : key(k), value(v) {}
        std::string toString() const override { return "(" + toText(key) + "|" + toText(value) + ")"; }
        K key{};
        V value{};
    };

    map() = default;
    map(const map& o) : base() {
        for (int32_t i = 0; i < o.m_pairs.count(); ++i) m_pairs.add(new pair(*o.m_pairs[i]));
    }
    map& operator=(const map& o) {
        if (this != &o) {
            clear();
            for (int32_t i = 0; i < o.m_pairs.count(); ++i) m_pairs.add(new pair(*o.m_pairs[i]));
        }
        return *this;
    }
    ~map() override { clear(); }

    int32_t count() const { return m_pairs.count(); }
    pair& at(int32_t i) { return *m_pairs[i]; }
    const pair& at(int32_t i) const { return *m_pairs[i]; }

    int32_t indexOf(const K& key) const {
        for (int32_t i = 0; i < m_pairs.count(); ++i)
            if (m_pairs[i]->key == key) return i;
        return -1;
    }
    bool contains(const K& key) const { return indexOf(key) >= 0; }
    V* find(const K& key) {
        const int32_t i = indexOf(key);
        return i < 0 ? nullptr : &m_pairs[i]->value;
    }
    // Sets the value of an existing key, or appends a new pair.
    void put(const K& key, const V& value) {
        if (V* v = find(key))
            *v = value;
        else
            m_pairs.add(new pair(key, value));
    }
    bool remove(const K& key) {
        const int32_t i = indexOf(key);
        if (i < 0) return false;
        delete m_pairs[i];
        m_pairs.remove(i);
        return true;
    }
    void clear() {
        for (int32_t i = 0; i < m_pairs.count(); ++i) delete m_pairs[i];
        m_pairs.clear();
    }

    std::string toString() const override {
        std::string s = "[";
        for (int32_t i = 0; i < m_pairs.count(); ++i) s += m_pairs[i]->toString();
        return s + "]";
    }

private:
    array<pair*> m_pairs;
};

}  // namespace types
