// The two container values: a growable array of values and a byte buffer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "scheme/value.h"

namespace scm {

// Refers to its elements by plain pointers and never deletes them; mark passes them on to the
// collector so that they live as long as the vector is reachable.
class TScmVector : public TScmBase {
public:
    TScmVector() : TScmBase(SCM_VECTOR) {}
    // Copies the pointers only, so both vectors share their elements, unlike the deep copy of a
    // pair.
    TScmVector(const TScmVector& o) : ko::TBase(), TScmBase(o), items(o.items) {}

    void mark() override;
    void eval(TScmCore* core, TScmEnv* env) override;
    ko::TBase* clone() const override { return new TScmVector(*this); }
    std::string toString() const override;

    int32_t size() const { return int32_t(items.size()); }
    void add(TScmBase* value) { items.push_back(value); }
    TScmBase* get(int32_t index) const;
    void set(int32_t index, TScmBase* value);
    void insert(int32_t index, TScmBase* value);
    TScmBase* remove(int32_t index);
    void resize(int32_t size);
    TScmBase* toList() const;

    std::vector<TScmBase*> items;

private:
    void check(int32_t index) const;
};

// Holds plain bytes and no script values, so it needs no mark of its own.
class TScmBuffer : public TScmBase {
public:
    // A negative size gives an empty buffer; otherwise the bytes start as zero.
    explicit TScmBuffer(int32_t size = 0) : TScmBase(SCM_BUFFER), bytes(size > 0 ? size : 0, 0) {}
    TScmBuffer(const TScmBuffer& o) : ko::TBase(), TScmBase(o), bytes(o.bytes) {}

    void eval(TScmCore* core, TScmEnv* env) override;
    ko::TBase* clone() const override { return new TScmBuffer(*this); }
    std::string toString() const override;

    int32_t size() const { return int32_t(bytes.size()); }
    void addString(const std::string& text) { bytes.insert(bytes.end(), text.begin(), text.end()); }
    // Keeps the low eight bits, so 300 is stored as 44 and -1 as 255.
    void addU8(int32_t value) { bytes.push_back(uint8_t(value & 0xFF)); }
    void addU16(int32_t value, bool bigEndian);

    std::vector<uint8_t> bytes;
};

}  // namespace scm
