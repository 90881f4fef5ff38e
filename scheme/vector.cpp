/*
 * Implements the vector and byte buffer values: marking, evaluation, written form and element
 * access. Access by index goes through check, which throws before the storage is touched, and both
 * kinds evaluate to themselves without evaluating their contents.
 */
#include "scheme/vector.h"

#include "base/text.h"
#include "scheme/core.h"

namespace scm {

void TScmVector::mark() {
    // Ends the recursion for a vector that contains itself.
    if (marked == TGC::getInstance()->markValue) return;
    TGCItem::mark();
    for (TScmBase* v : items) markRef(v);
}

void TScmVector::eval(TScmCore* core, TScmEnv*) { core->pushResult(this); }

std::string TScmVector::toString() const {
    // Written with the same cycle and depth guard as pairs: a vector that
    // holds itself prints "..." in its own place.
    TPrintGuard guard(this);
    std::string out = "[";
    for (size_t i = 0; i < items.size(); ++i) {
        if (i) out += ",";
        if (items[i]) out += writeNested(items[i]);
    }
    return out + "]";
}

void TScmVector::check(int32_t index) const {
    if (index < 0 || index >= size()) throw Exception("index out of range");
}

TScmBase* TScmVector::get(int32_t index) const {
    check(index);
    return items[size_t(index)];
}

void TScmVector::set(int32_t index, TScmBase* value) {
    check(index);
    items[size_t(index)] = value;
}

// The index must name an existing element, so inserting at size() throws, as does any insertion
// into an empty vector; add appends.
void TScmVector::insert(int32_t index, TScmBase* value) {
    check(index);
    items.insert(items.begin() + index, value);
}

TScmBase* TScmVector::remove(int32_t index) {
    check(index);
    TScmBase* v = items[size_t(index)];
    items.erase(items.begin() + index);
    return v;
}

void TScmVector::resize(int32_t n) {
    if (n < 0) n = 0;  // scripts cannot make a vector of negative size
    // Slots gained by growing hold scmNull, so the constants must exist by then.
    items.resize(size_t(n), scmNull);
}

// The list refers to the same element objects as the vector. An empty vector gives the shared
// scmNull.
TScmBase* TScmVector::toList() const {
    if (items.empty()) return scmNull;
    TScmPair* head = cons(items[0], nullptr);
    TScmPair* tail = head;
    for (size_t i = 1; i < items.size(); ++i) tail = appendTail(tail, items[i]);
    return head;
}

void TScmBuffer::eval(TScmCore* core, TScmEnv*) { core->pushResult(this); }

std::string TScmBuffer::toString() const {
    std::string out = "[";
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (i) out += ",";
        out += ko::intToStr(bytes[i]);
    }
    return out + "]";
}

// Keeps the low 16 bits: 0x1234 is stored as 12 34 in big-endian order and as 34 12 otherwise.
void TScmBuffer::addU16(int32_t value, bool bigEndian) {
    uint8_t hi = uint8_t((value >> 8) & 0xFF), lo = uint8_t(value & 0xFF);
    if (bigEndian) {
        bytes.push_back(hi);
        bytes.push_back(lo);
    } else {
        bytes.push_back(lo);
        bytes.push_back(hi);
    }
}

}  // namespace scm
