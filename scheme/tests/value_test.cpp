/*
 * Tests the interpreter's value classes directly from C++, without running scripts: written forms,
 * equality, copying, ordering, arithmetic, hashes, vectors and byte buffers. Small helpers build
 * numbers, strings and lists, and errorText turns a raised error into text to compare. Much of the
 * weight lies on shapes that could run forever or exhaust the stack, namely cycles, deep nesting
 * and very long lists.
 */
#include <gtest/gtest.h>

#include "base/text.h"
#include "scheme/vector.h"
#include "scheme_test_util.h"

using namespace scm;
using scmtest::errorText;

namespace {

TScmBase* num(double v) { return new TScmNumber(v); }
TScmBase* str(const std::string& s) { return new TScmString(s); }

// Builds from the last item back to the first, so each cons gets a finished tail. The list ends in
// nullptr, not scmNull, and no items at all give nullptr.
TScmBase* list(std::initializer_list<TScmBase*> items) {
    TScmBase* l = nullptr;
    for (auto it = items.end(); it != items.begin();) l = cons(*--it, l);
    return l;
}

class ScmValues : public testing::Test {
protected:
    void SetUp() override { initialize(); }
};

const std::string kCastNumber = "Can not cast from: TScmString to: scm::TScmNumber";

}  // namespace

TEST_F(ScmValues, WrittenForms) {
    // Exponents begin where a plain number would need a sixteenth digit: 123456789012345 is
    // written out, 1e15 becomes 1E15. On the small side 0.0001 stays plain and 1.5e-7 does not.
    const std::pair<double, const char*> numbers[] = {
        {3, "3"}, {2.5, "2.5"}, {-0.25, "-0.25"}, {1e20, "1E20"}, {1.5e-7, "1.5E-7"},
        {1e15, "1E15"}, {123456789012345, "123456789012345"}, {0.0001, "0.0001"}, {0, "0"},
    };
    for (const auto& [v, text] : numbers) EXPECT_EQ(TScmNumber(v).toString(), text) << v;
    // Inner quotes are written as they are, with no escape.
    EXPECT_EQ(TScmString("a\"b").toString(), "\"a\"b\"");
    EXPECT_EQ(TScmChar('\n').toString(), "#\\newline");
    EXPECT_EQ(TScmChar(' ').toString(), "#\\space");
    EXPECT_EQ(TScmChar('x').toString(), "#\\x");
    EXPECT_EQ(scmTrue->toString(), "#t");
    EXPECT_EQ(scmNull->toString(), "()");
    EXPECT_EQ(TScmPair().toString(), "()");
    EXPECT_EQ(TScmPair(num(1), num(2)).toString(), "(1 . 2)");
    EXPECT_EQ(list({num(1), list({num(2), str("s")}), num(3)})->toString(), "(1 (2 \"s\") 3)");
    // A list ends in nullptr, so an scmNull in the cdr counts as an ordinary value and is written
    // after a dot.
    EXPECT_EQ(TScmPair(num(1), scmNull).toString(), "(1 . ())");
    EXPECT_EQ(TScmPair("a", 1.5).toString(), "(\"a\" . 1.5)");
}

TEST_F(ScmValues, CyclicStructuresPrintAndEnd) {
    auto* self = cons(num(1), nullptr);
    self->cdr = self;
    // A cycle that leads back to the first cell just closes the list, with no mark.
    EXPECT_EQ(self->toString(), "(1)");
    auto* l = static_cast<TScmPair*>(list({num(1), num(2), num(3)}));
    // Links the last cell to the second one. The cycle misses the head, and the dots mark where
    // the printing met a cell again.
    setTail(l, l->cdr);
    EXPECT_EQ(l->toString(), "(1 2 3 ...)");
    auto* inCar = cons(nullptr, num(2));
    inCar->car = inCar;
    EXPECT_EQ(inCar->toString(), "(... . 2)");
    auto* vector = new TScmVector();
    vector->add(num(1));
    vector->add(vector);
    EXPECT_EQ(vector->toString(), "[1,...]");
    // Shared, not cyclic: printed in full each time.
    TScmBase* shared = list({num(7)});
    EXPECT_EQ(list({shared, shared})->toString(), "((7) (7))");
}

// Nesting through car is limited to 1000 levels, while length along cdr is not limited that way:
// 100000 nested pairs raise an error, but 100000 elements in a row print, copy and compare.
TEST_F(ScmValues, DeepNestingFailsCleanlyLongListsWork) {
    TScmBase* deep = num(0);
    for (int i = 0; i < 100000; ++i) deep = cons(deep, nullptr);
    const std::string tooDeep = "Nesting too deep: more than 1000 levels";
    EXPECT_EQ(errorText([&] { deep->toString(); }), tooDeep);
    EXPECT_EQ(errorText([&] { delete deep->clone(); }), tooDeep);
    // Both sides are the same object, yet the error is still expected, so equality must not take a
    // shortcut on identical pointers here.
    EXPECT_EQ(errorText([&] { isEqual(deep, deep); }), tooDeep);

    TScmBase* longList = nullptr;
    TScmBase* other = nullptr;
    for (int i = 0; i < 100000; ++i) {
        longList = cons(num(1), longList);
        other = cons(num(1), other);
    }
    // 100000 digits, 99999 spaces between them and two parentheses make 200001.
    EXPECT_EQ(longList->toString().size(), 200001u);
    TScmBase* copy = cloneValue(longList);
    EXPECT_EQ(listLength(copy), 100000);
    EXPECT_TRUE(isEqual(longList, copy));
    EXPECT_TRUE(isEqual(longList, other));
}

// Here setTail(a, a) turns "(1 2)" into an endless 1 2 1 2, so comparing and copying must notice
// cells they have already visited.
TEST_F(ScmValues, CyclicListsCompareAndCloneWithoutEnd) {
    auto* a = static_cast<TScmPair*>(list({num(1), num(2)}));
    setTail(a, a);
    auto* b = static_cast<TScmPair*>(list({num(1), num(2)}));
    setTail(b, b);
    EXPECT_TRUE(isEqual(a, b));
    auto* c = static_cast<TScmPair*>(list({num(1), num(3)}));
    setTail(c, c);
    EXPECT_FALSE(isEqual(a, c));
    auto* copy = static_cast<TScmPair*>(cloneValue(a));
    EXPECT_NE(copy, a);
    // The copy's cycle must close on the copy's own first cell; ending up in a would leave the two
    // lists sharing cells.
    EXPECT_EQ(cddr(copy), copy);
    EXPECT_EQ(copy->toString(), "(1 2)");
}

TEST_F(ScmValues, CloneIsDeep) {
    auto* l = static_cast<TScmPair*>(list({num(1), num(2), scmTrue}));
    auto* copy = dynamic_cast<TScmPair*>(l->clone());
    EXPECT_NE(copy, l);
    EXPECT_NE(copy->cdr, l->cdr);
    EXPECT_NE(copy->car, l->car);
    EXPECT_NE(cadr(cdr(copy)), scmTrue);  // constants and booleans are copied too
    // Changing a number through the copy shows that the elements were copied as well as the cells:
    // the original still prints 1.
    static_cast<TScmNumber*>(copy->car)->value = 9;
    EXPECT_EQ(l->toString(), "(1 2 #t)");
    EXPECT_EQ(copy->toString(), "(9 2 #t)");
}

TEST_F(ScmValues, Comparisons) {
    TScmString abc("abc");
    EXPECT_TRUE(abc.less(str("abd")));
    EXPECT_TRUE(TScmString("ab").less(str("abc")));
    EXPECT_TRUE(abc.greaterEqual(str("abc")));
    // Strings compare by unsigned bytes, so 0xE9 (233) comes after "z" (122).
    EXPECT_TRUE(TScmString("\xE9").greater(str("z")));
    // Single characters order the other way round, as with a signed char, where 0xE9 is -23 and
    // lies below 122.
    EXPECT_TRUE(TScmChar('\xE9').less(new TScmChar('z')));
    EXPECT_TRUE(TScmNumber(2).greater(num(1)));
    EXPECT_TRUE(TScmNumber(2).notEqual(num(1)));
    EXPECT_TRUE(TScmBool(true).equal(new TScmBool(true)));
    TScmNumber n(1);
    // Every operation here checks the operand's type first, even logicOr, which numbers do not
    // support: a string gives the cast error, and only a number gets as far as "Not implemeted".
    const std::vector<std::function<void()>> ops = {
        [&] { n.greater(str("a")); },      [&] { n.less(str("a")); },      [&] { n.equal(str("a")); },
        [&] { n.greaterEqual(str("a")); }, [&] { n.lessEqual(str("a")); }, [&] { n.notEqual(str("a")); },
        [&] { n.logicOr(str("a")); },      [&] { n.add(str("a")); },
    };
    for (const auto& op : ops) EXPECT_EQ(errorText(op), kCastNumber);
    EXPECT_EQ(errorText([&] { n.logicOr(num(1)); }), "Not implemeted");
    EXPECT_EQ(errorText([] { TScmBool(true).logicOr(new TScmNumber(1)); }),
              "Can not cast from: TScmNumber to: scm::TScmBool");
    EXPECT_EQ(errorText([] { TScmBool(true).greater(new TScmBool(false)); }), "Not implemeted");
}

TEST_F(ScmValues, ArithmeticInPlace) {
    TScmNumber n(4);
    // A null operand selects the one-argument form: mul negates, 4 to -4, and div takes the
    // reciprocal, 1 / -4 = -0.25.
    n.mul(nullptr);
    EXPECT_EQ(n.value, -4);
    n.div(nullptr);
    EXPECT_EQ(n.value, -0.25);
    n.add(num(1));
    EXPECT_EQ(n.value, 0.75);
    TScmString s("x");
    // Adding to a string appends text: a number and a boolean in written form, a character and a
    // string bare, without "#\" or quotes.
    s.add(num(2));
    s.add(scmTrue);
    s.add(new TScmChar('c'));
    s.add(str("yz"));
    EXPECT_EQ(s.text, "x2#tcyz");
    EXPECT_EQ(errorText([&] { s.add(cons(num(1), nullptr)); }), "Not implemeted");
    EXPECT_EQ(errorText([&] { s.sub(str("a")); }), "Not implemeted");
    // The refused operations above must leave the text as it was.
    EXPECT_EQ(s.text, "x2#tcyz");
    TScmBool b(true);
    b.logicAnd(scmFalse);
    EXPECT_FALSE(b.value);
    b.logicNot();
    EXPECT_TRUE(b.value);
}

TEST_F(ScmValues, Hashes) {
    EXPECT_EQ(TScmSymbol("abc").hash(), ko::strHash("abc"));
    // A number hashes through its written form, a string through its bare text without quotes.
    EXPECT_EQ(TScmNumber(2.5).hash(), ko::strHash("2.5"));
    EXPECT_EQ(TScmString("s").hash(), ko::strHash("s"));
    TScmPair p;
    // Pairs hash by address, cut to 32 bits, so two equal lists can have different hashes.
    EXPECT_EQ(p.hash(), int32_t(reinterpret_cast<intptr_t>(&p)));
}

TEST_F(ScmValues, VectorsAndBuffers) {
    TScmVector v;
    EXPECT_EQ(errorText([&] { v.insert(0, num(1)); }), "index out of range");
    v.resize(3);
    // Slots gained by growing hold scmNull rather than a null pointer.
    EXPECT_EQ(v.get(2), scmNull);
    v.resize(1);
    EXPECT_EQ(v.size(), 1);
    v.set(0, num(0));
    v.add(num(1));
    v.add(num(2));
    EXPECT_EQ(v.toString(), "[0,1,2]");
    EXPECT_EQ(v.remove(1)->toString(), "1");
    EXPECT_EQ(v.toString(), "[0,2]");
    v.insert(0, num(5));
    EXPECT_EQ(v.toList()->toString(), "(5 0 2)");
    // An empty vector gives scmNull, unlike the list helper above, which gives nullptr for no
    // items.
    EXPECT_EQ(TScmVector().toList(), scmNull);
    // Three elements are left by now, so 0 to 2 are valid and 3 is just past the end.
    EXPECT_EQ(errorText([&] { v.get(3); }), "index out of range");
    EXPECT_EQ(errorText([&] { v.set(-1, num(1)); }), "index out of range");
    EXPECT_EQ(errorText([&] { v.remove(3); }), "index out of range");
    auto* copy = dynamic_cast<TScmVector*>(v.clone());
    // Cloning a vector copies the slots but shares the elements, unlike cloning a list: the 6
    // shows in v too, while the added 9 stays in the copy.
    static_cast<TScmNumber*>(copy->get(0))->value = 6;
    copy->add(num(9));
    EXPECT_EQ(v.toString(), "[6,0,2]");
    EXPECT_EQ(copy->size(), 4);

    TScmBuffer b(2);
    // Size 2 starts as two zero bytes, and 0x1FF is stored as the single byte 255.
    b.addU8(0x1FF);
    EXPECT_EQ(b.toString(), "[0,0,255]");
    TScmBuffer u;
    // 0x1234 consists of the bytes 18 and 52; true puts the high byte first, false the low one.
    u.addU16(0x1234, true);
    u.addU16(0x1234, false);
    u.addString("AB");
    EXPECT_EQ(u.toString(), "[18,52,52,18,65,66]");
    EXPECT_EQ(TScmBuffer().toString(), "[]");
}
