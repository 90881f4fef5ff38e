// Two-dimensional arrays of numbers: float images computed from camera
// frames, byte masks, 16-bit images, integer label images and the double
// matrices of the curve fitter. A matrix stores itself as its width and
// height (32-bit) and the elements row by row; the five typed classes are
// registered by name so that stored matrices can be rebuilt.
#pragma once

#include <cstdint>

#include "base/stream.h"

namespace ko {

class TFrameData;

template <class T>
class TMatrix : public TStorable, public TPersist {
public:
    TMatrix() = default;
    TMatrix(int32_t width, int32_t height) { resize(width, height); }
    TMatrix(const TMatrix& other);
    TMatrix& operator=(const TMatrix& other);
    ~TMatrix() override;

    void save(TStream& stream) const override;
    void load(TStream& stream) override;
    void assign(const TPersist& source) override;
    TBase* clone() const override;

    // Stores both counts; when both are non-zero the block is reallocated to
    // width x height elements, keeping the old values at its front (new ones
    // are undefined). A zero count keeps the old block. When the block cannot
    // be had, raises "Out of memory" and the matrix keeps its old state.
    void resize(int32_t width, int32_t height);
    void setSize(int32_t width, int32_t height) { resize(width, height); }

    // No range checks: callers index inside width x height.
    T* at(int32_t x, int32_t y) { return m_elements + x + int64_t(y) * m_width; }
    const T* at(int32_t x, int32_t y) const { return m_elements + x + int64_t(y) * m_width; }
    void set(int32_t x, int32_t y, const T& value) { *at(x, y) = value; }
    T* getRow(int32_t y) { return at(0, y); }
    const T* getRow(int32_t y) const { return at(0, y); }

    void fill(const T& value);
    // Element-wise; a matrix of another size changes nothing.
    TMatrix& operator+=(const TMatrix& other);
    TMatrix& operator-=(const TMatrix& other);
    TMatrix& operator*=(const T& factor);
    // An element whose division faults (zero divisor, invalid operation,
    // overflow) becomes 0 and the loop goes on.
    TMatrix& operator/=(const T& divisor);
    // Divides element by element; 0 where the other's element is 0 or the
    // division faults. A matrix of another size changes nothing.
    void divideBy(const TMatrix& other);

    int32_t width() const { return m_width; }
    int32_t height() const { return m_height; }
    int64_t count() const { return int64_t(m_width) * m_height; }
    T* elements() { return m_elements; }
    const T* elements() const { return m_elements; }
    bool sameSize(const TMatrix& other) const { return m_width == other.m_width && m_height == other.m_height; }
    void swap(TMatrix& other) noexcept;

protected:
    int32_t m_width = 0;
    int32_t m_height = 0;
    T* m_elements = nullptr;
};

extern template class TMatrix<uint8_t>;
extern template class TMatrix<uint16_t>;
extern template class TMatrix<int16_t>;
extern template class TMatrix<int32_t>;
extern template class TMatrix<float>;
extern template class TMatrix<double>;

class TByteMatrix : public TMatrix<uint8_t> {
public:
    using TMatrix::TMatrix;
    TBase* clone() const override { return new TByteMatrix(*this); }
};

class TIntMatrix : public TMatrix<int32_t> {
public:
    using TMatrix::TMatrix;
    TBase* clone() const override { return new TIntMatrix(*this); }
};

class TFloatMatrix : public TMatrix<float> {
public:
    using TMatrix::TMatrix;
    TBase* clone() const override { return new TFloatMatrix(*this); }
    // A camera frame is converted (createFrom); anything else must be a float matrix.
    void assign(const TPersist& source) override;
    // The frame's size, each pixel (1, 2 or 4 bytes, unsigned) as a float.
    void createFrom(const TFrameData& frame);
    // Element-wise product in place; a matrix of another size changes nothing.
    void multiply(const TMatrix<float>& other);
};

class TWordMatrix : public TMatrix<uint16_t> {
public:
    using TMatrix::TMatrix;
    TBase* clone() const override { return new TWordMatrix(*this); }
    // A camera frame is converted (createFrom); a float matrix is converted
    // value by value, truncated toward zero and clamped to 0 .. 65535.
    void assign(const TPersist& source) override;
    void createFrom(const TFrameData& frame);
};

// The linear algebra of the curve fitter. Every row operation stores values
// whose magnitude does not exceed kZero as 0.
class TDoubleMatrix : public TMatrix<double> {
public:
    static constexpr double kZero = 1e-6;

    using TMatrix::TMatrix;
    TBase* clone() const override { return new TDoubleMatrix(*this); }

    void setIdentity(int32_t rows, int32_t columns);
    void transpose(TDoubleMatrix& target) const;
    // A x B, a new matrix of B's width and A's height; all 0 when A's width
    // is not B's height.
    static TDoubleMatrix multiply(const TDoubleMatrix& a, const TDoubleMatrix& b);
    // The same product into a target of the caller's, whose block is reused
    // when it is large enough (the fitter's loop allocates nothing this way).
    static void multiply(const TDoubleMatrix& a, const TDoubleMatrix& b, TDoubleMatrix& target);
    TDoubleMatrix operator*(const TDoubleMatrix& other) const { return multiply(*this, other); }
    // Element-wise sum, a new matrix of this one's size; all 0 when the sizes differ.
    TDoubleMatrix operator+(const TDoubleMatrix& other) const;
    using TMatrix::operator*=;

    void divideRow(int32_t row, double divisor);
    void multiplyRow(int32_t row, double factor);
    void addRow(int32_t row, int32_t sourceRow);
    void swapRows(int32_t row1, int32_t row2);
    int32_t pivotRow(int32_t column, int32_t startRow, int32_t lastRow) const;
    void copyBlock(int32_t row, int32_t column, const TDoubleMatrix& source);
    void extractBlock(int32_t firstRow, int32_t lastRow, int32_t firstColumn, int32_t lastColumn,
                      TDoubleMatrix& target) const;

    // Reduced row echelon form (Gauss-Jordan with partial pivoting) into the target.
    void reduce(TDoubleMatrix& target) const;
    int32_t rank() const;
    bool isSquare() const { return m_width == m_height; }
    bool isInvertible() const { return isSquare() && rank() == m_height; }
    // -1 (target untouched) when not invertible, else 0 with the inverse in the target.
    int32_t inverse(TDoubleMatrix& target) const;
    // Solves this x X = B into the target; the target is zero-filled when the heights differ.
    void solve(const TDoubleMatrix& b, TDoubleMatrix& target) const;

private:
    void addMultiple(int32_t row, int32_t sourceRow, double factor);
};

// Registers "TByteMatrix", "TWordMatrix", "TIntMatrix", "TFloatMatrix" and
// "TDoubleMatrix" with the class factories, in this order.
void registerMatrixClasses();

}  // namespace ko
