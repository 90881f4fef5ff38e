// Kinetics: the course of one measured quantity over the frames of a
// measurement, and its time axis. `ko::TVector<T>` is a growable array of
// plain values that stores itself as a 32-bit count and the raw elements; the
// named classes are registered by name, the old names "TKinetic" and
// "TFloatKinetic" included (read, never written).
#pragma once

#include <cstdint>
#include <vector>

#include "base/stream.h"
#include "base/time.h"

namespace ko {

template <class T>
class TVector : public TStorable, public TPersist {
public:
    TVector() = default;
    TVector(const TVector& other) = default;
    TVector& operator=(const TVector& other) = default;
    ~TVector() override = default;

    void save(TStream& stream) const override;
    void load(TStream& stream) override;
    TBase* clone() const override;
    void assign(const TPersist& source) override;

    // The elements, read, appended, resized and indexed directly.
    std::vector<T>& items() { return m_items; }
    const std::vector<T>& items() const { return m_items; }
    int32_t count() const { return int32_t(m_items.size()); }
    void add(const T& value) { m_items.push_back(value); }
    void resize(int32_t n) { m_items.resize(size_t(n < 0 ? 0 : n)); }
    void clear() { m_items.clear(); }
    T& operator[](int32_t i) { return m_items[size_t(i)]; }
    const T& operator[](int32_t i) const { return m_items[size_t(i)]; }
    T* data() { return m_items.data(); }
    const T* data() const { return m_items.data(); }
    // A copy of the element; a position outside 0 .. count - 1 raises "stop".
    T at(int32_t i) const;

private:
    std::vector<T> m_items;
};

extern template class TVector<uint16_t>;
extern template class TVector<float>;
extern template class TVector<double>;
extern template class TVector<TIME>;

class TWordVector : public TVector<uint16_t> {
public:
    TBase* clone() const override { return new TWordVector(*this); }
};

class TFloatVector : public TVector<float> {
public:
    TBase* clone() const override { return new TFloatVector(*this); }
};

class TDoubleVector : public TVector<double> {
public:
    TBase* clone() const override { return new TDoubleVector(*this); }
};

class TTimeVector : public TVector<TIME> {
public:
    TBase* clone() const override { return new TTimeVector(*this); }
};

// Registers, in this order, "TKinetic" and "TWordVector" (a TWordVector),
// "TFloatKinetic" and "TFloatVector" (a TFloatVector), "TDoubleVector" and
// "TTimeVector" with the class factories.
void registerKineticsClasses();

}  // namespace ko
