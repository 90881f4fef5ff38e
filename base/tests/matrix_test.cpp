/*
 * Pins down the matrix classes: registration and stored bytes, sizing and copying, conversion from
 * other element types and frames, element-wise arithmetic and linear algebra. Helpers build a
 * matrix from literal values and turn it back into a vector or compare it cell by cell. The
 * fixture empties and refills the class factories around the tests, since a stored object is
 * created again by its class name. Many expectations concern refusals: a failed load, resize or
 * inverse leaves its target as it was, while products and sums of unfitting sizes give zeros.
 */
#include "base/matrix.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "base/factory.h"
#include "base/frame_data.h"
#include "test_util.h"

using namespace ko;

namespace {

std::string fixture(const std::string& name) { return vxtest::readFile(std::string(VX_TEST_DATA) + "/matrix/" + name); }

// The value type is deduced from elements(), so a braced list converts to the matrix's own type.
// Values are given row by row, and there must be no more than width x height of them, because the
// copy does not check the end of the block.
template <class M>
M make(int32_t width, int32_t height, const std::vector<typename std::remove_reference_t<decltype(*M().elements())>>& v) {
    M m(width, height);
    std::copy(v.begin(), v.end(), m.elements());
    return m;
}

// Strips const from the element type, as a vector cannot hold const values. The result carries no
// shape: a 2 x 2 and a 4 x 1 matrix can compare equal, so tests that care about the shape check
// width and height too.
template <class M>
auto values(const M& m) {
    return std::vector<std::remove_const_t<std::remove_reference_t<decltype(*m.elements())>>>(
        m.elements(), m.elements() + m.count());
}

// The outer list holds rows while the constructor takes the width first: {{1, 2, 3}} becomes width
// 3, height 1. The list needs at least one row, since r[0] sets the width.
TDoubleMatrix rows(const std::vector<std::vector<double>>& r) {
    TDoubleMatrix m(int32_t(r[0].size()), int32_t(r.size()));
    for (size_t y = 0; y < r.size(); ++y)
        for (size_t x = 0; x < r[y].size(); ++x) m.set(int32_t(x), int32_t(y), r[y][x]);
    return m;
}

// The sizes are asserted first because a failed ASSERT leaves this helper, so at() is not asked
// for cells the matrix lacks. It needs at least one expected row; an empty result has to be
// checked by its height.
void expectNear(const TDoubleMatrix& m, const std::vector<std::vector<double>>& r) {
    ASSERT_EQ(m.height(), int32_t(r.size()));
    ASSERT_EQ(m.width(), int32_t(r[0].size()));
    for (size_t y = 0; y < r.size(); ++y)
        for (size_t x = 0; x < r[y].size(); ++x)
            EXPECT_NEAR(*m.at(int32_t(x), int32_t(y)), r[y][x], 1e-9) << "column " << x << ", row " << y;
}

using vxtest::errorOf;

class Matrices : public ::testing::Test {
protected:
    void SetUp() override {
        // Clears what an earlier test may have registered, so that the registry holds exactly the
        // matrix classes and their order can be checked by index.
        freeFactories();
        registerMatrixClasses();
    }
    void TearDown() override { freeFactories(); }

    static std::unique_ptr<TBase> loadStored(const std::string& bytes) { return vxtest::loadStored(bytes); }
};

}  // namespace

TEST_F(Matrices, RegisteredUnderTheirShortNamesInOrder) {
    const char* names[] = {"TByteMatrix", "TWordMatrix", "TIntMatrix", "TFloatMatrix", "TDoubleMatrix"};
    const auto& factories = TFactories::instance()->factories();
    ASSERT_EQ(factories.size(), 5u);
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(static_cast<TSimpleFactory*>(factories[i])->name(), names[i]);
        std::unique_ptr<TBase> o(createObject(names[i]));
        EXPECT_EQ(TBase::shortClassName(o.get()), names[i]);
        EXPECT_EQ(std::string(o->className()), std::string("ko::") + names[i]);
        // A new object starts without references, which is why a unique_ptr may own and delete it
        // here.
        EXPECT_EQ(o->refCount(), 0);
    }
    std::unique_ptr<TBase> a(createObject("TFloatMatrix")), b(createObject("TFloatMatrix"));
    EXPECT_NE(a.get(), b.get());
    EXPECT_EQ(checkedCast<TFloatMatrix>(a.get())->width(), 0);
}

TEST_F(Matrices, StoredFormsMatchFixturesAndLoadBack) {
    TMStream empty;
    TFloatMatrix().save(empty);
    // save writes the bare body without a class name: two 32-bit sizes, both zero, and no
    // elements.
    EXPECT_EQ(empty.toBytes(), std::string(8, '\0'));
    empty.seek(0, 0);
    TFloatMatrix reloaded(2, 2);
    reloaded.load(empty);
    EXPECT_EQ(reloaded.width(), 0);
    EXPECT_EQ(reloaded.height(), 0);

    const auto f = make<TFloatMatrix>(3, 2, {0, 1, 2, 10, 11, 12});
    EXPECT_EQ(*f.at(2, 1), 12.0f);
    TMStream out;
    TStream::saveObject(out, f);
    EXPECT_EQ(out.toBytes(), fixture("float_3x2.stored"));
    // 12 characters of "TFloatMatrix" and a closing zero make 13 bytes, the two sizes 8, and six
    // floats of 4 bytes 24.
    EXPECT_EQ(out.size(), 13 + 8 + 24);

    auto o = loadStored(fixture("float_3x2.stored"));
    EXPECT_EQ(values(*checkedCast<TFloatMatrix>(o.get())), values(f));

    o = loadStored(fixture("double_2x2.stored"));
    expectNear(*checkedCast<TDoubleMatrix>(o.get()), {{2, 0}, {0, 4}});
    TMStream again;
    TStream::saveObject(again, *checkedCast<TDoubleMatrix>(o.get()));
    EXPECT_EQ(again.toBytes(), fixture("double_2x2.stored"));

    o = loadStored(fixture("word_2x1.stored"));
    EXPECT_EQ(values(*checkedCast<TWordMatrix>(o.get())), (std::vector<uint16_t>{1, 65535}));

    vxtest::TempDir dir;
    f.saveTo(dir / "a.fmx");
    EXPECT_EQ(vxtest::readFile(dir / "a.fmx"), fixture("float_3x2.stored"));
}

TEST_F(Matrices, PlainTemplateIsStoredUnderANameNobodyRegisters) {
    TMatrix<float> plain(1, 1);
    plain.set(0, 0, 1.0f);
    TMStream out;
    TStream::saveObject(out, plain);
    // 14 characters and the closing zero. The length is passed explicitly because a std::string
    // built from the bare literal would stop before that zero.
    EXPECT_EQ(out.toBytes().substr(0, 15), std::string("TMatrix<float>\0", 15));
    out.seek(0, 0);
    EXPECT_EQ(errorOf([&] { delete TStream::createObject(out); }), "createObject -> Can create object TMatrix<float>");
}

TEST_F(Matrices, TruncatedOrOversizedStreamsFailAndKeepTheMatrix) {
    // load reads only the body, so the 13 bytes of class name that saveObject put in front are cut
    // off.
    const std::string body = fixture("float_3x2.stored").substr(13);
    // Cuts the 32-byte body at each length from 0 to 31, so the stream ends inside the width, the
    // height or the elements in turn. The old 1 x 1 content must survive each of them.
    for (size_t n = 0; n < body.size(); ++n) {
        auto m = make<TFloatMatrix>(1, 1, {42});
        TMStream in;
        in.write(body.data(), int32_t(n));
        in.seek(0, 0);
        EXPECT_THROW(m.load(in), PersistException) << n << " bytes";
        EXPECT_EQ(values(m), std::vector<float>{42});
    }
    // Each stream holds the two sizes and one more int32, so 4 bytes are left for elements. 2 x 1
    // doubles need 16. 65536 x 65536 x 8 is 34359738368, which still fits 64 bits and is therefore
    // reported as missing bytes, not as too large.
    struct Header {
        int32_t width, height;
        const char* error;
    } headers[] = {
        {65536, 65536, "TMatrix::load -> 34359738368 bytes expected, 4 left"},
        {-1, 2, "TMatrix::load -> invalid size -1 x 2"},
        {2, 1, "TMatrix::load -> 16 bytes expected, 4 left"},
        // width x height x 8 wraps to 32 bytes in 64 bits
        {1263665316, 1824726041, "TMatrix::load -> a matrix of 1263665316 x 1824726041 is too large"},
        {2147483647, 2147483647, "TMatrix::load -> a matrix of 2147483647 x 2147483647 is too large"},
    };
    for (const Header& h : headers) {
        TMStream in;
        in << h.width << h.height << int32_t(0);
        in.seek(0, 0);
        TDoubleMatrix m;
        EXPECT_EQ(errorOf([&] { m.load(in); }), h.error);
    }
}

// The element count of a stored int matrix that wraps in 64 bits once
// multiplied by the element size (found by fuzzing).
TEST_F(Matrices, ElementCountThatWrapsIsRefusedBeforeAnyAllocation) {
    // The count of about 3.7e18 elements fits a signed 64-bit integer, but at 4 bytes each it
    // becomes about 1.5e19, above the limit of about 9.2e18. A check of the count alone would let
    // it through.
    TMStream in;
    in << int32_t(1933574658) << int32_t(1933574725) << int32_t(0);
    in.seek(0, 0);
    TIntMatrix m(1, 1);
    EXPECT_EQ(errorOf([&] { m.load(in); }), "TMatrix::load -> a matrix of 1933574658 x 1933574725 is too large");
    EXPECT_EQ(m.width(), 1);
}

TEST_F(Matrices, ResizeKeepsTheBlockAndFailsWithoutHarm) {
    TIntMatrix m(4, 4);
    for (int32_t i = 0; i < 16; ++i) m.elements()[i] = i;
    const int32_t* block = m.elements();
    m.resize(0, 4);
    EXPECT_EQ(m.width(), 0);
    EXPECT_EQ(m.height(), 4);
    // Shrinking to no elements keeps the allocated block, so the old values are still there for
    // the next setSize.
    EXPECT_EQ(m.elements(), block);
    m.setSize(2, 2);
    // Resizing does not move elements: these are the first four of the block, not the top left
    // corner of the old 4 x 4 matrix, which would be 0, 1, 4, 5.
    EXPECT_EQ(values(m), (std::vector<int32_t>{0, 1, 2, 3}));

    EXPECT_EQ(errorOf([&] { m.resize(100000, 100000); }), "Out of memory");
    EXPECT_EQ(errorOf([&] { m.resize(1933574658, 1933574725); }), "Out of memory");  // wraps in 64 bits
    EXPECT_EQ(errorOf([&] { m.resize(-1, 3); }), "TMatrix::resize -> invalid size -1 x 3");
    EXPECT_EQ(m.width(), 2);
    EXPECT_EQ(m.height(), 2);
    EXPECT_EQ(values(m), (std::vector<int32_t>{0, 1, 2, 3}));
}

TEST_F(Matrices, CopiesClonesAndAssignments) {
    const auto f = make<TFloatMatrix>(2, 1, {1.5f, -2});
    std::unique_ptr<TBase> c(f.clone());
    EXPECT_EQ(values(*checkedCast<TFloatMatrix>(c.get())), values(f));
    EXPECT_NE(checkedCast<TFloatMatrix>(c.get())->elements(), f.elements());

    // Starts with another size, so assign has to take over the shape as well as the values.
    TFloatMatrix g(7, 7);
    g.assign(f);
    EXPECT_EQ(values(g), values(f));
    g = g;
    EXPECT_EQ(values(g), values(f));

    TByteMatrix bytes(1, 1);
    EXPECT_EQ(errorOf([&] { g.assign(bytes); }), "Can not cast from: TByteMatrix to: ko::TMatrix<float>");
    TDoubleMatrix d;
    // Even float to double is refused by assign, unlike float to word, which converts. The message
    // gives the source by its short name and the target as the full template name.
    EXPECT_EQ(errorOf([&] { d.assign(f); }), "Can not cast from: TFloatMatrix to: ko::TMatrix<double>");
}

TEST_F(Matrices, FloatToWordClampsInsteadOfWrapping) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Below zero gives 0, 70000.9 is held at 65535, fractions are cut off (1234.9 gives 1234, 0.99
    // gives 0), and NaN gives 0.
    const auto f = make<TFloatMatrix>(3, 2, {-1.7f, 70000.9f, 1234.9f, nan, 65535.0f, 0.99f});
    TWordMatrix w;
    w.assign(f);
    EXPECT_EQ(w.width(), 3);
    EXPECT_EQ(w.height(), 2);
    EXPECT_EQ(values(w), (std::vector<uint16_t>{0, 65535, 1234, 0, 65535, 0}));
}

TEST_F(Matrices, ConversionFromFrames) {
    TFrameData bytes(2, 1, 8, 1);
    bytes.pixels()[0] = 3, bytes.pixels()[1] = 255;
    TFrameData words(2, 1, 12, 2);
    const uint16_t wv[2] = {4095, 7};
    // pixels() addresses single bytes, so wider samples are copied in as raw memory: two of 2
    // bytes make 4, two of 4 bytes make 8.
    std::memcpy(words.pixels(), wv, 4);
    TFrameData sums(2, 1, 32, 4);
    const uint32_t sv[2] = {100000, 0xFFFFFFFFu};
    std::memcpy(sums.pixels(), sv, 8);

    TFloatMatrix f;
    f.assign(bytes);
    EXPECT_EQ(values(f), (std::vector<float>{3, 255}));
    // Here the frame is the source and f is filled, the reverse of the call with sums below.
    words.createFrom(f);
    EXPECT_EQ(values(f), (std::vector<float>{4095, 7}));
    f.createFrom(sums);
    // A float has 24 bits of precision, so 0xFFFFFFFF and the literal both round to 4294967296 and
    // compare equal.
    EXPECT_EQ(values(f), (std::vector<float>{100000, 4294967295.0f}));

    TWordMatrix w;
    w.assign(bytes);
    EXPECT_EQ(values(w), (std::vector<uint16_t>{3, 255}));
    w.assign(words);
    EXPECT_EQ(values(w), (std::vector<uint16_t>{4095, 7}));
    EXPECT_EQ(errorOf([&] { w.assign(sums); }), "Error in createFrom -> unsoported data format");
}

TEST_F(Matrices, ElementWiseOperations) {
    auto a = make<TFloatMatrix>(2, 2, {1, 2, 3, 4});
    const auto b = make<TFloatMatrix>(2, 2, {10, 20, 30, 40});
    // Has as many elements as a but another shape, so it shows that width and height are compared
    // and not just the count.
    const auto other = make<TFloatMatrix>(4, 1, {9, 9, 9, 9});
    a += b;
    EXPECT_EQ(values(a), (std::vector<float>{11, 22, 33, 44}));
    a -= other;  // another shape: nothing
    a.multiply(other);
    a.divideBy(other);
    EXPECT_EQ(values(a), (std::vector<float>{11, 22, 33, 44}));
    a -= b;
    float factor = 2;
    a *= factor;
    EXPECT_EQ(values(a), (std::vector<float>{2, 4, 6, 8}));
    a.multiply(b);
    EXPECT_EQ(values(a), (std::vector<float>{20, 80, 180, 320}));
    a.fill(1.5f);
    EXPECT_EQ(values(a), std::vector<float>(4, 1.5f));
    a.set(1, 1, 3);
    EXPECT_EQ(a.getRow(1)[1], 3.0f);

    float half = 0.5f;
    a /= half;
    EXPECT_EQ(values(a), (std::vector<float>{3, 3, 3, 6}));
    float zero = 0;
    // Division by zero clears the matrix instead of filling it with infinities.
    a /= zero;
    EXPECT_EQ(values(a), std::vector<float>(4, 0));

    // 0 divisors, 0/0, and a quotient beyond the float range give 0
    const float inf = std::numeric_limits<float>::infinity();
    // Only 6 / 3 survives. 3e38 / 1e-3 would be 3e41, past the float limit of about 3.4e38, and
    // the infinite dividend gives 0 even over 1.
    auto n = make<TFloatMatrix>(5, 1, {6, 0, 3e38f, 1, inf});
    n.divideBy(make<TFloatMatrix>(5, 1, {3, 0, 1e-3f, 0, 1}));
    EXPECT_EQ(values(n), (std::vector<float>{2, 0, 0, 0, 0}));
    auto big = make<TFloatMatrix>(2, 1, {3e38f, -8});
    float quarter = 0.25f;
    // Dividing by a single number obeys the same rule: 3e38 / 0.25 is 1.2e39 and becomes 0, while
    // -8 / 0.25 is -32.
    big /= quarter;
    EXPECT_EQ(values(big), (std::vector<float>{0, -32}));

    TIntMatrix ints(2, 1);
    ints.elements()[0] = std::numeric_limits<int32_t>::min(), ints.elements()[1] = 8;
    // The lowest int32 divided by -1 would be 2147483648, which int32 cannot hold; in C++ that
    // division is undefined, so the element becomes 0.
    ints /= -1;
    EXPECT_EQ(values(ints), (std::vector<int32_t>{0, -8}));
}

TEST_F(Matrices, InverseOfKnownMatrices) {
    TDoubleMatrix inv = rows({{9, 9}, {9, 9}});
    EXPECT_EQ(rows({{2, 0}, {0, 4}}).inverse(inv), 0);
    expectNear(inv, {{0.5, 0}, {0, 0.25}});

    TDoubleMatrix untouched = rows({{7}});
    // The second row is twice the first, so there is no inverse: the result is -1 and the target
    // keeps its old size and value.
    EXPECT_EQ(rows({{1, 2}, {2, 4}}).inverse(untouched), -1);
    expectNear(untouched, {{7}});
    EXPECT_EQ(rows({{1, 2, 3}}).inverse(untouched), -1);  // not square

    // needs row exchanges: a zero on the diagonal at the start
    const TDoubleMatrix a = rows({{0, 2, 1}, {1, 1, 0}, {3, 0, 1}});
    ASSERT_EQ(a.inverse(inv), 0);
    expectNear(inv, {{-0.2, 0.4, 0.2}, {0.2, 0.6, -0.2}, {0.6, -1.2, 0.4}});
    // Checks the inverse independently of the literal values above: a times its inverse must give
    // the identity.
    expectNear(TDoubleMatrix::multiply(a, inv), {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}});
}

TEST_F(Matrices, SolveAndRank) {
    TDoubleMatrix x;
    rows({{2, 1}, {1, 3}}).solve(rows({{3}, {5}}), x);
    expectNear(x, {{0.8}, {1.4}});

    // Each column of the right-hand side is a system of its own, solved in one call. For the
    // first, x = (1, -2, 3) gives 4 + 4 + 3 = 11 in the top row.
    rows({{4, -2, 1}, {-2, 4, -2}, {1, -2, 4}}).solve(rows({{11, 1}, {-16, 2}, {17, 3}}), x);
    expectNear(TDoubleMatrix::multiply(rows({{4, -2, 1}, {-2, 4, -2}, {1, -2, 4}}), x),
               {{11, 1}, {-16, 2}, {17, 3}});
    expectNear(x, {{1, 2.0 / 3}, {-2, 1.5}, {3, 4.0 / 3}});

    TDoubleMatrix keep = rows({{5, 5}});
    rows({{1, 0}, {0, 1}}).solve(rows({{1}, {2}, {3}}), keep);  // heights differ
    // The target keeps its 1 x 2 shape and is filled with zeros, whereas a failed inverse leaves
    // its values alone.
    expectNear(keep, {{0, 0}});

    struct Case {
        std::vector<std::vector<double>> m;
        int32_t rank;
    } cases[] = {
        {{{1, 0, 0}, {0, 1, 0}, {1, 1, 0}}, 2},
        {{{1, 2}, {2, 4}}, 1},
        {{{0, 0}, {0, 0}}, 0},
        {{{1, 2, 3}, {4, 5, 6}}, 2},
        {{{1e-7, 0}, {0, 1e-7}}, 0},  // below the zero threshold
        {{{2, 0}, {0, 4}}, 2},
    };
    for (const Case& c : cases) EXPECT_EQ(rows(c.m).rank(), c.rank);
    EXPECT_FALSE(rows({{1, 0, 0}, {0, 1, 0}, {1, 1, 0}}).isInvertible());
    EXPECT_TRUE(rows({{2, 0}, {0, 4}}).isInvertible());
}

TEST_F(Matrices, ReduceGivesRowEchelonForm) {
    TDoubleMatrix r;
    // With 10 in the corner the rows are independent (determinant -3), so the reduction ends in
    // the identity: entries above the pivots are cleared as well as those below.
    rows({{1, 2, 3}, {4, 5, 6}, {7, 8, 10}}).reduce(r);
    expectNear(r, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}});
    rows({{1, 2, 1}, {2, 4, 2}}).reduce(r);
    expectNear(r, {{1, 2, 1}, {0, 0, 0}});
}

TEST_F(Matrices, MultiplyTransposeAndIdentity) {
    TDoubleMatrix a(3, 2);  // 2 rows, 3 columns
    a.fill(1);
    // a has 3 columns but the other factor only 2 rows, so nothing can be multiplied. The result
    // still has the outer sizes, 2 x 2.
    const TDoubleMatrix zero = TDoubleMatrix::multiply(a, rows({{1, 2}, {3, 4}}));
    expectNear(zero, {{0, 0}, {0, 0}});

    expectNear(TDoubleMatrix::multiply(rows({{1, 2, 3}, {4, 5, 6}}), rows({{1, 0}, {0, 1}, {2, 2}})),
               {{7, 8}, {16, 17}});
    // tiny and huge factors do not count
    expectNear(TDoubleMatrix::multiply(rows({{1e-7, 1e200, 2}}), rows({{5}, {1}, {3}})), {{6}});

    TDoubleMatrix t;
    rows({{1, 2, 3}, {4, 5, 6}}).transpose(t);
    expectNear(t, {{1, 4}, {2, 5}, {3, 6}});
    // Takes rows before columns, the opposite of the constructor: this gives 2 rows and 3 columns.
    t.setIdentity(2, 3);
    expectNear(t, {{1, 0, 0}, {0, 1, 0}});
    t *= 3.0;
    expectNear(t, {{3, 0, 0}, {0, 3, 0}});
}

TEST_F(Matrices, RowOperationsAndBlocks) {
    TDoubleMatrix m = rows({{1, 2}, {3, 4}, {3, -4}});
    // The arguments are the column and the first and last row to search. Column 0 holds 1, 3, 3
    // and column 1 holds 2, 4, -4, so row 1 is found both times.
    EXPECT_EQ(m.pivotRow(0, 0, 2), 1);  // equal magnitudes: the upper row
    EXPECT_EQ(m.pivotRow(1, 0, 2), 1);
    // There is no column 5, and the first row of the range comes back.
    EXPECT_EQ(m.pivotRow(5, 2, 2), 2);

    m.multiplyRow(0, 1e-7);  // snapped to 0
    m.multiplyRow(7, 2);     // ignored
    // Adds the row named second to the one named first: {3, 4} + {3, -4} = {6, 0}.
    m.addRow(1, 2);
    m.addRow(1, 9);  // ignored
    // A divisor this close to zero clears the row instead of blowing it up to 3e9.
    m.divideRow(2, 1e-9);
    expectNear(m, {{0, 0}, {6, 0}, {0, 0}});
    m.swapRows(0, 1);
    expectNear(m, {{6, 0}, {0, 0}, {0, 0}});

    TDoubleMatrix big(3, 3);
    big.fill(0);
    big.copyBlock(1, 1, rows({{1, 2}, {3, 4}}));
    big.copyBlock(2, 2, rows({{9, 9}}));  // does not fit: nothing
    expectNear(big, {{0, 0, 0}, {0, 1, 2}, {0, 3, 4}});

    TDoubleMatrix part;
    // Both ranges include their ends: rows 1 to 2 and columns 0 to 1.
    big.extractBlock(1, 2, 0, 1, part);
    expectNear(part, {{0, 1}, {0, 3}});
    big.extractBlock(2, 1, 0, 1, part);  // reversed rows: an empty block
    EXPECT_EQ(part.height(), 0);
}

TEST_F(Matrices, ProductAndSumOperators) {
    // widths 3 and heights 2 on both sides: the inner sizes differ, so zeros
    // of the other's width and this one's height
    TDoubleMatrix a(3, 2), b(3, 2);
    a.fill(2);
    b.fill(5);
    const TDoubleMatrix zero = a * b;
    EXPECT_EQ(zero.width(), 3);
    EXPECT_EQ(zero.height(), 2);
    expectNear(zero, {{0, 0, 0}, {0, 0, 0}});

    expectNear(rows({{1, 2, 3}, {4, 5, 6}}) * rows({{1, 0}, {0, 1}, {2, 2}}), {{7, 8}, {16, 17}});
    // a factor of 5e-7 contributes nothing, one of 2e154 (above sqrt of the
    // largest double) drops its term
    expectNear(rows({{5e-7, 2e154, 2}}) * rows({{5}, {1}, {3}}), {{6}});
    // The limits hold for the right factor too: 4 x 5e-7 would be 2e-6, well above the tolerance,
    // but the term is left out.
    expectNear(rows({{4, 2}}) * rows({{5e-7}, {2e154}}), {{0}});
    // the operator and the named product are one computation
    const TDoubleMatrix m = rows({{0.5, -3, 1e-3}, {7, 2.25, -1}});
    const TDoubleMatrix n = rows({{1, 2}, {3, 4}, {5, 6}});
    const TDoubleMatrix p = m * n, q = TDoubleMatrix::multiply(m, n);
    ASSERT_TRUE(p.sameSize(q));
    // Compares bits, which is stricter than a tolerance. The equal sizes asserted before keep
    // memcmp inside both blocks.
    EXPECT_EQ(0, std::memcmp(p.elements(), q.elements(), size_t(p.count()) * sizeof(double)));
    // into a target that is one of the factors
    TDoubleMatrix self = rows({{1, 2}, {3, 4}});
    // The product must be complete before the target is overwritten, or later cells would be
    // computed from results: the lower left 15 is 3 x 1 + 4 x 3 of the old values.
    TDoubleMatrix::multiply(self, self, self);
    expectNear(self, {{7, 10}, {15, 22}});

    expectNear(rows({{1, 2}, {3, 4}}) + rows({{10, 20}, {30, 40}}), {{11, 22}, {33, 44}});
    // The sum of unequal shapes is zeros in the size of the left operand.
    const TDoubleMatrix mismatch = rows({{1, 2, 3}, {4, 5, 6}}) + rows({{1, 2}, {3, 4}});
    EXPECT_EQ(mismatch.width(), 3);
    EXPECT_EQ(mismatch.height(), 2);
    expectNear(mismatch, {{0, 0, 0}, {0, 0, 0}});
}
