/*
 * Holds matrices in one row-by-row element block on the C heap, with element-wise arithmetic,
 * stream storage, conversion from frames and row reduction for linear systems. Memory is allocated
 * in resize, which clears nothing, so callers size a matrix through it and then write the
 * elements. Arithmetic on sizes that do not match does nothing or gives zeros instead of throwing.
 * inverse builds on solve, solve on reduce, and reduce on the row operations; multiplying and
 * adding rows turns values within kZero into exact zeros, so that rounding noise is not taken for
 * a pivot.
 */
#include "base/matrix.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <type_traits>
#include <utility>

#include "base/factory.h"
#include "base/frame_data.h"
#include "base/logger.h"
#include "base/stream_check.h"
#include "base/text.h"

namespace ko {

namespace {

// Stream positions and sizes are 32-bit, so a larger element block could
// neither be stored nor read back; such sizes are refused up front.
constexpr int64_t kMaxMatrixBytes = INT32_MAX;

// a / b, or 0 where the division would fault (zero divisor, invalid
// operation, a result beyond the element type's range).
template <class T>
T quotient(T a, T b) {
    if (b == 0) return 0;
    if constexpr (std::is_floating_point_v<T>) {
        const double q = double(a) / double(b);
        // A float quotient is formed in double so that its overflow can be seen: 1e30 / 1e-30
        // gives 1e60, finite in double but beyond float, and so 0. A NaN fails isfinite and gives
        // 0 too.
        if (!std::isfinite(q) || std::fabs(q) > double(std::numeric_limits<T>::max())) return 0;
        return T(q);
    } else {
        // The lowest value divided by -1 has no positive counterpart in the type: -32768 / -1
        // would be 32768, above the int16_t maximum of 32767.
        if constexpr (std::is_signed_v<T>)
            if (b == -1 && a == std::numeric_limits<T>::min()) return 0;
        return T(a / b);
    }
}

[[noreturn]] void unsupportedFrame() { raiseError("Error in createFrom -> unsoported data format"); }

}  // namespace

// ---- TMatrix<T> -------------------------------------------------------------

template <class T>
TMatrix<T>::TMatrix(const TMatrix& other) : TBase(other), TStorable(other), TPersist(other) {
    resize(other.m_width, other.m_height);
    if (count() > 0) std::memcpy(m_elements, other.m_elements, size_t(count()) * sizeof(T));
}

template <class T>
TMatrix<T>& TMatrix<T>::operator=(const TMatrix& other) {
    if (this != &other) {
        resize(other.m_width, other.m_height);
        if (count() > 0) std::memcpy(m_elements, other.m_elements, size_t(count()) * sizeof(T));
    }
    return *this;
}

template <class T>
TMatrix<T>::~TMatrix() {
    std::free(m_elements);
}

// Old elements keep their linear order, so after a change of width they stand in other columns,
// and added ones are undefined. The size fields are written last and a failed realloc keeps the
// old block, so a throw leaves the matrix as it was. A width or height of 0 keeps the block for a
// later resize.
template <class T>
void TMatrix<T>::resize(int32_t width, int32_t height) {
    if (width < 0 || height < 0) throw Exception(types::format("TMatrix::resize -> invalid size %d x %d", width, height));
    if (width != 0 && height != 0) {
        // 20000 x 20000 doubles would take 3200000000 bytes, above the limit of 2147483647, and
        // end in the same exception as a failed allocation.
        const int64_t bytes = boundedProduct({width, height, int64_t(sizeof(T))}, kMaxMatrixBytes);
        void* p = bytes > 0 ? std::realloc(m_elements, size_t(bytes)) : nullptr;
        if (!p) throw Exception("Out of memory");
        m_elements = static_cast<T*>(p);
    }
    m_width = width;
    m_height = height;
}

template <class T>
void TMatrix<T>::swap(TMatrix& other) noexcept {
    std::swap(m_width, other.m_width);
    std::swap(m_height, other.m_height);
    std::swap(m_elements, other.m_elements);
}

template <class T>
void TMatrix<T>::save(TStream& stream) const {
    stream << m_width << m_height;
    if (count() > 0) stream.write(m_elements, int32_t(count() * int64_t(sizeof(T))));
}

template <class T>
void TMatrix<T>::load(TStream& stream) {
    requireStoredBytes(stream, 8, "TMatrix::load");
    int32_t width = 0, height = 0;
    stream >> width >> height;
    if (width < 0 || height < 0) throw PersistException("TMatrix::load -> invalid size %d x %d", width, height);
    // The bound is INT64_MAX here, so only a product that does not fit 64 bits counts as too
    // large; the next check measures other sizes against the stream before memory is taken for
    // them.
    const int64_t bytes = boundedProduct({width, height, int64_t(sizeof(T))}, INT64_MAX);
    if (bytes < 0) throw PersistException("TMatrix::load -> a matrix of %d x %d is too large", width, height);
    requireStoredBytes(stream, bytes, "TMatrix::load");
    // Read into a fresh block so that a stream that fails half-way leaves
    // this matrix as it was.
    TMatrix fresh(width, height);
    if (bytes > 0) readStoredBlock(stream, fresh.m_elements, bytes, "TMatrix::load");
    swap(fresh);
}

template <class T>
void TMatrix<T>::assign(const TPersist& source) {
    *this = *checkedCast<TMatrix<T>>(static_cast<const TBase*>(&source));
}

template <class T>
TBase* TMatrix<T>::clone() const {
    return new TMatrix(*this);
}

template <class T>
void TMatrix<T>::fill(const T& value) {
    std::fill_n(m_elements, count(), value);
}

// Matrices of different size leave this one unchanged, without an error. Narrow integers wrap: 200
// + 100 in a uint8_t gives 44.
template <class T>
TMatrix<T>& TMatrix<T>::operator+=(const TMatrix& other) {
    if (sameSize(other))
        for (int64_t i = 0, n = count(); i < n; ++i) m_elements[i] += other.m_elements[i];
    return *this;
}

template <class T>
TMatrix<T>& TMatrix<T>::operator-=(const TMatrix& other) {
    if (sameSize(other))
        for (int64_t i = 0, n = count(); i < n; ++i) m_elements[i] -= other.m_elements[i];
    return *this;
}

template <class T>
TMatrix<T>& TMatrix<T>::operator*=(const T& factor) {
    const T f = factor;  // the factor may be an element of this matrix
    for (int64_t i = 0, n = count(); i < n; ++i) m_elements[i] *= f;
    return *this;
}

template <class T>
TMatrix<T>& TMatrix<T>::operator/=(const T& divisor) {
    // Copied, as the divisor may be an element of this matrix: {4, 8} divided by its first element
    // would otherwise give {1, 8}, not {1, 2}.
    const T d = divisor;
    for (int64_t i = 0, n = count(); i < n; ++i) m_elements[i] = quotient(m_elements[i], d);
    return *this;
}

template <class T>
void TMatrix<T>::divideBy(const TMatrix& other) {
    if (!sameSize(other)) return;
    for (int64_t i = 0, n = count(); i < n; ++i) m_elements[i] = quotient(m_elements[i], other.m_elements[i]);
}

// The member bodies are defined in this file only, so an element type needs a line here before
// other files can link against it.
template class TMatrix<uint8_t>;
template class TMatrix<uint16_t>;
template class TMatrix<int16_t>;
template class TMatrix<int32_t>;
template class TMatrix<float>;
template class TMatrix<double>;

// ---- conversions from frames ------------------------------------------------

void TFloatMatrix::createFrom(const TFrameData& frame) {
    resize(frame.width(), frame.height());
    const int64_t n = frame.pixelCount();
    const uint8_t* p = frame.pixels();
    float* e = m_elements;
    // The pixel is read as one unsigned integer of its byte width, without scaling. A float holds
    // all whole numbers exactly only up to 16777216, so larger 4-byte pixels may be rounded:
    // 16777217 becomes 16777216.
    switch (frame.bytesPerPixel()) {
        case 1:
            for (int64_t i = 0; i < n; ++i) e[i] = float(p[i]);
            break;
        case 2: {
            const auto* w = reinterpret_cast<const uint16_t*>(p);
            for (int64_t i = 0; i < n; ++i) e[i] = float(w[i]);
            break;
        }
        case 4: {
            const auto* d = reinterpret_cast<const uint32_t*>(p);
            for (int64_t i = 0; i < n; ++i) e[i] = float(d[i]);
            break;
        }
        default: unsupportedFrame();
    }
}

void TFloatMatrix::assign(const TPersist& source) {
    if (const auto* frame = dynamic_cast<const TFrameData*>(&source))
        createFrom(*frame);
    else
        TMatrix::assign(source);
}

void TFloatMatrix::multiply(const TMatrix<float>& other) {
    if (!sameSize(other)) return;
    const float* o = other.elements();
    for (int64_t i = 0, n = count(); i < n; ++i) m_elements[i] *= o[i];
}

// One-byte pixels are widened without scaling, so 255 stays 255; two-byte pixels already have the
// element layout and are copied as a block.
void TWordMatrix::createFrom(const TFrameData& frame) {
    resize(frame.width(), frame.height());
    const int64_t n = frame.pixelCount();
    switch (frame.bytesPerPixel()) {
        case 1:
            for (int64_t i = 0; i < n; ++i) m_elements[i] = frame.pixels()[i];
            break;
        case 2:
            if (n > 0) std::memcpy(m_elements, frame.pixels(), size_t(n) * 2);
            break;
        default: unsupportedFrame();
    }
}

void TWordMatrix::assign(const TPersist& source) {
    if (const auto* frame = dynamic_cast<const TFrameData*>(&source)) {
        createFrom(*frame);
    } else if (const auto* floats = dynamic_cast<const TMatrix<float>*>(&source)) {
        resize(floats->width(), floats->height());
        const float* f = floats->elements();
        for (int64_t i = 0, n = count(); i < n; ++i) {
            // Clamped rather than wrapped: -1.7 must not become 65535.
            const float v = f[i];
            // !(v > 0) is also true for NaN, which therefore becomes 0 like the negatives. The
            // tests come before the cast because converting a float outside the range of uint16_t
            // is undefined. Fractions are cut off: 1.7 gives 1.
            m_elements[i] = !(v > 0) ? 0 : v >= 65535.0f ? 65535 : uint16_t(v);
        }
    } else {
        TMatrix::assign(source);
    }
}

// ---- TDoubleMatrix ------------------------------------------------------------

void TDoubleMatrix::setIdentity(int32_t rows, int32_t columns) {
    // resize takes the width first, so the arguments change places. A matrix of 2 rows and 3
    // columns gets ones at (0, 0) and (1, 1) and zeros elsewhere.
    resize(columns, rows);
    fill(0.0);
    for (int32_t i = 0; i < std::min(rows, columns); ++i) set(i, i, 1.0);
}

void TDoubleMatrix::transpose(TDoubleMatrix& target) const {
    // Resizing the target would change the dimensions the loops still read, so the work is done
    // from a copy.
    if (&target == this) {
        TDoubleMatrix copy(*this);
        copy.transpose(target);
        return;
    }
    target.resize(m_height, m_width);
    for (int32_t y = 0; y < m_height; ++y)
        for (int32_t x = 0; x < m_width; ++x) target.set(y, x, *at(x, y));
}

TDoubleMatrix TDoubleMatrix::multiply(const TDoubleMatrix& a, const TDoubleMatrix& b) {
    TDoubleMatrix result;
    multiply(a, b, result);
    return result;
}

// Terms with a factor beyond sqrt(DBL_MAX) are skipped so that no product
// overflows, and factors below kZero count as 0 (the noise of the row
// operations).
void TDoubleMatrix::multiply(const TDoubleMatrix& a, const TDoubleMatrix& b, TDoubleMatrix& target) {
    // Clearing the target below would wipe out an operand that is the same object, so the product
    // is built in a separate matrix first.
    if (&target == &a || &target == &b) {
        target = multiply(a, b);
        return;
    }
    target.resize(b.width(), a.height());
    target.fill(0.0);
    // Factors that do not fit together give a zero matrix of the outer size, not an error.
    if (a.width() != b.height()) return;
    const double limit = std::sqrt(DBL_MAX);
    const int32_t n = b.height(), bw = b.width();
    for (int32_t i = 0; i < a.height(); ++i) {
        const double* ar = a.getRow(i);
        double* out = target.getRow(i);
        for (int32_t j = 0; j < bw; ++j) {
            const double* bc = b.elements() + j;
            double sum = 0.0;
            for (int32_t k = 0; k < n; ++k) {
                const double x = std::fabs(ar[k]), y = std::fabs(bc[int64_t(k) * bw]);
                if (x > limit || y > limit || x < kZero || y < kZero) continue;
                sum += ar[k] * bc[int64_t(k) * bw];
            }
            out[j] = sum;
        }
    }
}

TDoubleMatrix TDoubleMatrix::operator+(const TDoubleMatrix& other) const {
    TDoubleMatrix result(m_width, m_height);
    if (sameSize(other))
        for (int64_t i = 0, n = count(); i < n; ++i) result.m_elements[i] = m_elements[i] + other.m_elements[i];
    else
        result.fill(0.0);
    return result;
}

void TDoubleMatrix::divideRow(int32_t row, double divisor) {
    double* r = getRow(row);
    const bool usable = std::fabs(divisor) > kZero;
    for (int32_t x = 0; x < m_width; ++x) r[x] = usable ? r[x] / divisor : 0.0;
}

void TDoubleMatrix::multiplyRow(int32_t row, double factor) {
    if (row < 0 || row >= m_height) return;
    double* r = getRow(row);
    for (int32_t x = 0; x < m_width; ++x) {
        const double v = r[x] * factor;
        r[x] = std::fabs(v) <= kZero ? 0.0 : v;
    }
}

void TDoubleMatrix::addRow(int32_t row, int32_t sourceRow) {
    if (row < 0 || row >= m_height || sourceRow < 0 || sourceRow >= m_height) return;
    double* r = getRow(row);
    const double* s = getRow(sourceRow);
    for (int32_t x = 0; x < m_width; ++x) {
        const double v = r[x] + s[x];
        r[x] = std::fabs(v) <= kZero ? 0.0 : v;
    }
}

void TDoubleMatrix::swapRows(int32_t row1, int32_t row2) {
    if (row1 == row2) return;
    std::swap_ranges(getRow(row1), getRow(row1) + m_width, getRow(row2));
}

// Finds the row with the largest magnitude in the column, lastRow included: for 1, -5, 3 that is
// the second row. Dividing by the largest candidate keeps rounding errors small. A column or start
// row out of range returns startRow, which reduce takes as no swap.
int32_t TDoubleMatrix::pivotRow(int32_t column, int32_t startRow, int32_t lastRow) const {
    if (column >= m_width || startRow < 0 || startRow >= m_height) return startRow;
    lastRow = std::min(lastRow, m_height - 1);
    // The best magnitude is kept in single precision, so rows that differ
    // only beyond float precision tie, and ties keep the upper row.
    float best = float(std::fabs(*at(column, startRow)));
    int32_t result = startRow;
    for (int32_t r = startRow + 1; r <= lastRow; ++r) {
        const double v = std::fabs(*at(column, r));
        if (v > best) {
            result = r;
            best = float(v);
        }
    }
    return result;
}

// The source is copied whole or not at all. The sums are formed in 64 bits, so a large offset
// cannot wrap round and pass the check.
void TDoubleMatrix::copyBlock(int32_t row, int32_t column, const TDoubleMatrix& source) {
    if (row < 0 || column < 0 || row >= m_height || column >= m_width) return;
    if (int64_t(row) + source.height() > m_height || int64_t(column) + source.width() > m_width) return;
    for (int32_t y = 0; y < source.height(); ++y)
        std::copy_n(source.getRow(y), source.width(), at(column, row + y));
}

// Both bounds are inclusive: columns 2 to 4 give a width of 3. The target must be another matrix,
// because it is resized before the source is read.
void TDoubleMatrix::extractBlock(int32_t firstRow, int32_t lastRow, int32_t firstColumn, int32_t lastColumn,
                                 TDoubleMatrix& target) const {
    const int32_t w = std::max(0, lastColumn - firstColumn + 1);
    const int32_t h = std::max(0, lastRow - firstRow + 1);
    target.resize(w, h);
    if (w == 0 || h == 0 || firstRow < 0 || firstColumn < 0 || lastRow >= m_height || lastColumn >= m_width) return;
    for (int32_t y = 0; y < h; ++y) std::copy_n(at(firstColumn, firstRow + y), w, target.getRow(y));
}

// Row `row` += factor x row `sourceRow`, through the row operations so that
// every intermediate value is snapped to 0 as they do.
void TDoubleMatrix::addMultiple(int32_t row, int32_t sourceRow, double factor) {
    if (row == sourceRow || row < 0 || row >= m_height || sourceRow < 0 || sourceRow >= m_height) {
        if (factor != 1.0) multiplyRow(sourceRow, factor);
        addRow(row, sourceRow);
        if (factor != 1.0) divideRow(sourceRow, factor);
        return;
    }
    // The three row operations in one pass, element by element: each
    // element goes through exactly the steps (and roundings) it would in
    // three passes, the source row's multiply and divide included.
    double* r = getRow(row);
    double* s = getRow(sourceRow);
    const bool scaled = factor != 1.0;
    const bool divisible = std::fabs(factor) > kZero;
    for (int32_t x = 0; x < m_width; ++x) {
        double m = s[x];
        if (scaled) {
            m *= factor;
            m = std::fabs(m) <= kZero ? 0.0 : m;
        }
        const double v = r[x] + m;
        r[x] = std::fabs(v) <= kZero ? 0.0 : v;
        // The source row is written back as well, as separate passes would do: an element whose
        // product was snapped to 0 is itself 0 afterwards.
        if (scaled) s[x] = divisible ? m / factor : 0.0;
    }
}

// Gauss-Jordan elimination on a copy in target. The first pass swaps a large entry onto the
// diagonal, divides its row so that the pivot is 1 and clears the column below; the second clears
// the entries above. {2 4; 1 3} becomes {1 2; 1 3}, then {1 2; 0 1}, and last the identity.
void TDoubleMatrix::reduce(TDoubleMatrix& target) const {
    if (&target == this) {
        TDoubleMatrix copy(*this);
        copy.reduce(target);
        return;
    }
    target.resize(m_width, m_height);
    target.copyBlock(0, 0, *this);
    const int32_t n = std::min(m_height, m_width);
    for (int32_t i = 0; i < n; ++i) {
        if (i + 1 != m_width) {
            const int32_t p = target.pivotRow(i, i, m_height - 1);
            if (p != i) target.swapRows(i, p);
        }
        const double d = *target.at(i, i);
        if (d != 1.0 && std::fabs(d) > kZero)
            target.divideRow(i, d);
        else if (std::fabs(d) < kZero)
            target.set(i, i, 0.0);
        for (int32_t j = i + 1; j < m_height; ++j) {
            const double f = -*target.at(i, j);
            if (std::fabs(f) > kZero)
                target.addMultiple(j, i, f);
            else
                target.set(i, j, 0.0);
        }
    }
    // Goes from the last pivot upwards: where the pivots are 1, row k then has nothing left
    // between its pivot and column n when it is added to the rows above, so no cleared column is
    // filled again.
    for (int32_t k = n - 1; k >= 1; --k)
        for (int32_t j = k - 1; j >= 0; --j) {
            const double f = -*target.at(k, j);
            if (std::fabs(f) > kZero && k < m_height) target.addMultiple(j, k, f);
        }
}

int32_t TDoubleMatrix::rank() const {
    TDoubleMatrix reduced;
    reduce(reduced);
    int32_t rank = 0;
    for (int32_t y = 0; y < m_height; ++y) {
        const double* r = reduced.getRow(y);
        if (std::any_of(r, r + m_width, [](double v) { return std::fabs(v) >= kZero; })) ++rank;
    }
    return rank;
}

// Solves this matrix times X = identity for X. On -1 the target is untouched.
int32_t TDoubleMatrix::inverse(TDoubleMatrix& target) const {
    if (!isInvertible()) return -1;
    TDoubleMatrix identity;
    identity.setIdentity(m_height, m_width);
    solve(identity, target);
    return 0;
}

// Puts b to the right of this matrix and reduces both together; once the left part has become the
// identity, the right part is the solution. For 2x = 6 the row {2, 6} becomes {1, 3}, so x = 3.
// target is written last, from local matrices, so it may be this matrix or b. If the heights
// differ, it keeps its size and is filled with zeros.
void TDoubleMatrix::solve(const TDoubleMatrix& b, TDoubleMatrix& target) const {
    if (m_height != b.height()) {
        target.fill(0.0);
        return;
    }
    TDoubleMatrix m(m_width + b.width(), m_height);
    m.copyBlock(0, 0, *this);
    m.copyBlock(0, m_width, b);
    TDoubleMatrix r;
    m.reduce(r);
    r.extractBlock(0, m_height - 1, m_width, m.width() - 1, target);
}

void registerMatrixClasses() {
    registerClass<TByteMatrix>("TByteMatrix");
    registerClass<TWordMatrix>("TWordMatrix");
    registerClass<TIntMatrix>("TIntMatrix");
    registerClass<TFloatMatrix>("TFloatMatrix");
    registerClass<TDoubleMatrix>("TDoubleMatrix");
}

}  // namespace ko
