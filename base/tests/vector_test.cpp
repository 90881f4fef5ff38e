/*
 * Checks the byte form in which vectors are stored and how loading, assigning and element access
 * behave at the edges. The fixture registers the vector classes anew for every test, because a
 * stored object starts with a class name and loading turns that name into an object through the
 * registered factories. Vectors are written into memory streams and compared with stored files or
 * literal bytes, and stored files are read back the same way. Tests of failing calls compare the
 * message text, and those for loading also check that the old elements survive.
 */
#include "base/vector.h"

#include <gtest/gtest.h>

#include <memory>

#include "base/factory.h"
#include "base/matrix.h"
#include "test_util.h"

using namespace ko;

namespace {

std::string fixture(const std::string& name) { return vxtest::readFile(std::string(VX_TEST_DATA) + "/vector/" + name); }

// Gives only what the vector itself writes, a 4-byte count and the elements, whereas stored()
// below also gets the class name in front.
template <class V>
std::string bodyOf(const V& v) {
    TMStream out;
    v.save(out);
    return out.toBytes();
}

template <class F>
std::string errorOf(F&& f) {
    try {
        f();
    } catch (const Exception& e) {
        return e.Message;
    }
    return "no error";
}

class Vectors : public ::testing::Test {
protected:
    // Freeing first matters because the registered set is global: entries left by earlier code
    // would add to the six counted below.
    void SetUp() override {
        freeFactories();
        registerKineticsClasses();
    }
    void TearDown() override { freeFactories(); }

    // The caller owns the result. The end-of-stream check shows that loading took all the bytes,
    // so a reader that stops short is noticed even if the elements look right.
    static std::unique_ptr<TBase> loadStored(const std::string& bytes) {
        TMStream in(bytes.data(), int32_t(bytes.size()), 0);
        std::unique_ptr<TBase> o(TStream::createObject(in));
        EXPECT_TRUE(in.eof());
        return o;
    }
    static std::string stored(const TStorable& s) {
        TMStream out;
        TStream::saveObject(out, s);
        return out.toBytes();
    }
};

}  // namespace

TEST_F(Vectors, StoredFormsMatchFixtures) {
    EXPECT_EQ(bodyOf(TFloatVector()), std::string(4, '\0'));

    TWordVector w;
    w.add(1);
    w.add(2);
    // The count 2 as four little-endian bytes, then two bytes per element. The length 8 has to be
    // given, since the text would otherwise end at its first zero byte.
    EXPECT_EQ(bodyOf(w), std::string("\x02\0\0\0\x01\0\x02\0", 8));
    EXPECT_EQ(stored(w), fixture("word_1_2.stored"));

    TTimeVector t;
    t.add(TIME(1500000));
    EXPECT_EQ(stored(t), fixture("time_1_5s.stored"));
    auto o = loadStored(fixture("time_1_5s.stored"));
    const auto* back = checkedCast<TTimeVector>(o.get());
    ASSERT_EQ(back->count(), 1);
    EXPECT_EQ(back->at(0), TIME(1500000));

    TDoubleVector d;
    d.add(0.25);
    vxtest::TempDir dir;
    d.saveTo(dir / "d.vct");
    // The name's 13 letters, its zero byte and the 4-byte count make 18 bytes; 0.25 as a
    // little-endian double is six zero bytes, then D0 3F.
    EXPECT_EQ(vxtest::readFile(dir / "d.vct"), std::string("TDoubleVector\0\x01\0\0\0", 18) + std::string(6, '\0') +
                                                     std::string("\xD0\x3F", 2));
    TDoubleVector d2;
    d2.loadFrom(dir / "d.vct");
    EXPECT_EQ(d2.items(), d.items());
}

TEST_F(Vectors, LegacyNamesLoadAsTheNamedClassesAndAreNeverWritten) {
    auto o = loadStored(fixture("kinetic_1_2.stored"));
    auto* w = checkedCast<TWordVector>(o.get());
    EXPECT_EQ(w->items(), (std::vector<uint16_t>{1, 2}));
    EXPECT_EQ(stored(*w), fixture("word_1_2.stored"));

    o = loadStored(fixture("float_kinetic.stored"));
    auto* f = checkedCast<TFloatVector>(o.get());
    EXPECT_EQ(f->items(), (std::vector<float>{0.5f, -1.25f}));
    // Twelve letters plus the zero byte that ends the name; including that byte rules out a longer
    // name with the same beginning.
    EXPECT_EQ(stored(*f).substr(0, 13), std::string("TFloatVector\0", 13));

    // Both arrays run in registration order: entry i is the name of factory i and the class it
    // makes. Two names may lead to one class, as TKinetic and TWordVector do.
    const char* names[] = {"TKinetic", "TWordVector", "TFloatKinetic", "TFloatVector", "TDoubleVector", "TTimeVector"};
    const char* classes[] = {"TWordVector", "TWordVector", "TFloatVector", "TFloatVector", "TDoubleVector", "TTimeVector"};
    const auto& factories = TFactories::instance()->factories();
    ASSERT_EQ(factories.size(), 6u);
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(static_cast<TSimpleFactory*>(factories[i])->name(), names[i]);
        std::unique_ptr<TBase> made(createObject(names[i]));
        EXPECT_EQ(TBase::shortClassName(made.get()), classes[i]);
        std::unique_ptr<TBase> copy(made->clone());
        EXPECT_EQ(TBase::shortClassName(copy.get()), classes[i]);
    }
}

TEST_F(Vectors, LoadSetsTheExactCount) {
    TFloatVector v;
    for (float x : {1.f, 2.f, 3.f, 4.f, 5.f}) v.add(x);
    TMStream in;
    in << int32_t(3);
    for (float x : {7.f, 8.f, 9.f}) in.write(&x, 4);
    // Writing leaves the position at the end, and load reads from the current position, so the
    // stream is rewound first.
    in.seek(0, 0);
    v.load(in);
    EXPECT_EQ(v.items(), (std::vector<float>{7, 8, 9}));
}

TEST_F(Vectors, TruncatedOrOversizedStreamsFailAndKeepTheElements) {
    // Skips the class name, 11 letters and a zero byte, which leaves the count and one time. The
    // loop then cuts this body at each shorter length, inside the count as well as inside the
    // element.
    const std::string body = fixture("time_1_5s.stored").substr(12);
    for (size_t n = 0; n < body.size(); ++n) {
        TTimeVector v;
        v.add(TIME(-5));
        TMStream in;
        in.write(body.data(), int32_t(n));
        in.seek(0, 0);
        EXPECT_THROW(v.load(in), PersistException) << n << " bytes";
        ASSERT_EQ(v.count(), 1);
        EXPECT_EQ(v.at(0).microseconds(), -5);
    }
    // 0x7FFFFFFF doubles of 8 bytes are 17179869176 bytes, a product that does not fit 32 bits;
    // the "4 left" are the int32_t written after the count.
    struct Count {
        int32_t n;
        const char* error;
    } counts[] = {
        {0x7FFFFFFF, "TVector::load -> 17179869176 bytes expected, 4 left"},
        {-1, "TVector::load -> invalid count -1"},
    };
    for (const Count& c : counts) {
        TMStream in;
        in << c.n << int32_t(0);
        in.seek(0, 0);
        TDoubleVector v;
        v.add(1);
        EXPECT_EQ(errorOf([&] { v.load(in); }), c.error);
        EXPECT_EQ(v.count(), 1);
    }
}

TEST_F(Vectors, AssignTakesAnyVectorOfTheElementType) {
    TVector<double> plain;
    plain.add(1.5);
    plain.add(-2);
    TDoubleVector d;
    d.add(9);
    d.assign(plain);
    EXPECT_EQ(d.items(), plain.items());
    // Assigning a vector to itself must not clear the elements before they are copied.
    d.assign(d);
    EXPECT_EQ(d.items(), plain.items());

    TFloatVector f;
    // The element type decides: a TDoubleVector is a TVector<double>, so a float vector refuses
    // it.
    EXPECT_EQ(errorOf([&] { f.assign(d); }), "Can not cast from: TDoubleVector to: ko::TVector<float>");
    TFloatMatrix m;
    EXPECT_EQ(errorOf([&] { d.assign(m); }), "Can not cast from: TFloatMatrix to: ko::TVector<double>");
}

TEST_F(Vectors, TimeVectorAccessOutsideTheElementsRaisesStop) {
    TTimeVector t;
    EXPECT_EQ(TIME().microseconds(), 0);
    t.add(TIME(-1));
    // A value beyond 32 bits, so an element cut to 32 bits would show.
    t.add(TIME(int64_t(1) << 40));
    EXPECT_EQ(t.at(1), TIME(int64_t(1) << 40));
    EXPECT_LT(t.at(0), t.at(1));
    // Below the first, one past the last (the count is 2) and far outside.
    for (int32_t i : {-1, 2, 1000}) EXPECT_EQ(errorOf([&] { t.at(i); }), "stop");
}
