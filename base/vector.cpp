/*
 * Defines the stream format and copying shared by the vector classes, builds them for four element
 * types and registers the classes by name. Loading mirrors saving: the count comes first and sets
 * how many raw bytes follow, and the held array is replaced only once those bytes are in.
 */
#include "base/vector.h"

#include <cstring>
#include <type_traits>
#include <utility>

#include "base/factory.h"
#include "base/stream_check.h"

namespace ko {

template <class T>
void TVector<T>::save(TStream& stream) const {
    static_assert(std::is_trivially_copyable_v<T>, "elements are stored as held in memory");
    stream << int32_t(m_items.size());
    if (!m_items.empty()) stream.write(m_items.data(), int32_t(m_items.size() * sizeof(T)));
}

template <class T>
void TVector<T>::load(TStream& stream) {
    requireStoredBytes(stream, 4, "TVector::load");
    int32_t n = 0;
    stream >> n;
    if (n < 0) throw PersistException("TVector::load -> invalid count %d", n);
    // The product is taken in 64 bits: 2147483647 doubles come to 17179869176 bytes, which 32 bits
    // cannot hold.
    const int64_t bytes = int64_t(n) * int64_t(sizeof(T));
    requireStoredBytes(stream, bytes, "TVector::load");
    // Read into a fresh array so that a failed read keeps the old elements.
    std::vector<T> fresh(size_t(n), T{});
    if (bytes > 0) readStoredBlock(stream, fresh.data(), bytes, "TVector::load");
    m_items.swap(fresh);
}

template <class T>
TBase* TVector<T>::clone() const {
    // Copies as a plain TVector, so the named classes override this to keep their own class in the
    // copy.
    return new TVector(*this);
}

template <class T>
void TVector<T>::assign(const TPersist& source) {
    const TVector* other = checkedCast<TVector>(static_cast<const TBase*>(&source));
    if (other != this) m_items = other->m_items;
}

template <class T>
T TVector<T>::at(int32_t i) const {
    if (i < 0 || i >= count()) throw Exception("stop");
    return m_items[size_t(i)];
}

// The bodies above are visible only here, so a further element type needs a line here and its
// extern twin in the header.
template class TVector<uint16_t>;
template class TVector<float>;
template class TVector<double>;
template class TVector<TIME>;

void registerKineticsClasses() {
    registerClass<TWordVector>("TKinetic");
    registerClass<TWordVector>("TWordVector");
    registerClass<TFloatVector>("TFloatKinetic");
    registerClass<TFloatVector>("TFloatVector");
    registerClass<TDoubleVector>("TDoubleVector");
    registerClass<TTimeVector>("TTimeVector");
}

}  // namespace ko
