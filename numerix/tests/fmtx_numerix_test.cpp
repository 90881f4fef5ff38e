#include <gtest/gtest.h>
#include <unistd.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <sstream>

#include "base/sanitizer.h"
#include "numerix/tests/fmtx_test_util.h"

namespace {

using nxtest::constant;
using nxtest::Engine;
using nxtest::FrameSource;
using nxtest::kSecond;
using nxtest::makeMatrix;

// ---- values -------------------------------------------------------------------

TEST(FloatMtxVar, LoadsOnFirstUseAndCopiesStayIndependent) {
    int loads = 0;
    auto loader = [&loads](int32_t index, ko::TFloatMatrix& m) {
        ++loads;
        m.resize(2, 1);
        m.fill(float(index));
    };
    ko::iptr<ko::TFloatMtxVar> v(new ko::TFloatMtxVar(7, loader));
    EXPECT_EQ(v->typeName(), "FloatMatrix");
    EXPECT_FALSE(v->isLoaded());

    // A copy of an unloaded value loads its own matrix; the source stays unloaded.
    ko::iptr<ko::TFloatMtxVar> c(ko::checkedCast<ko::TFloatMtxVar>(v->clone()));
    EXPECT_FALSE(c->isLoaded());
    EXPECT_EQ(*c->getMatrix()->at(1, 0), 7.0f);
    EXPECT_FALSE(v->isLoaded());
    EXPECT_EQ(loads, 1);

    // A second fetch does not call the loader again; unload and fetch does.
    ko::TFloatMatrix* m = v->getMatrix();
    EXPECT_EQ(v->getMatrix(), m);
    EXPECT_EQ(loads, 2);
    v->unload();
    EXPECT_FALSE(v->isLoaded());
    v->getMatrix();
    EXPECT_EQ(loads, 3);

    // A copy of a loaded value holds a matrix of its own.
    ko::iptr<ko::TFloatMtxVar> d(ko::checkedCast<ko::TFloatMtxVar>(v->clone()));
    EXPECT_TRUE(d->isLoaded());
    EXPECT_NE(d->getMatrix(), v->getMatrix());
    EXPECT_EQ(loads, 3);

    // A value over a ready matrix keeps it through unload.
    ko::iptr<ko::TFloatMtxVar> ready(new ko::TFloatMtxVar(new ko::TFloatMatrix(constant(1, 1, 3))));
    ready->unload();
    EXPECT_TRUE(ready->isLoaded());
    EXPECT_EQ(ready->index(), -1);
}

TEST(FloatMtxVar, LoaderFailurePassesThroughTheEvaluation) {
    Engine e;
    auto* m = new ko::TMapVar;
    m->add(ko::TIME(0), new ko::TFloatMtxVar(0, [](int32_t, ko::TFloatMatrix&) { throw Exception("disk gone"); }));
    e.setVar("frame", m);
    EXPECT_EQ(e.error("x = frame{0} * 2"), "disk gone");
    EXPECT_TRUE(e.stack().empty());
}

// ---- the table -------------------------------------------------------------------

TEST(FMtxNumerix, TableHasNoComparisonsAndItsOwnPriorities) {
    Engine e;
    int32_t p = 0, n = 0;
    for (const char* name : {"==", ">", "<", ">=", "<=", "^", "round", "trunc", "double"})
        EXPECT_FALSE(e.findOperator(name, p, n)) << name;
    struct Case {
        const char* name;
        int32_t priority, args;
    } cases[] = {{"=", 5, 2},         {"+", 30, 2},      {"*", 40, 2},          {"ms", 60, 1},
                 {"{", 100, 2},       {"max", 100, 3},   {"max_average", 100, 4}, {"log10", 100, 1},
                 {"integral", 100, 3}, {"gauss", 100, 2}, {"median", 100, 2}};
    for (const Case& c : cases) {
        ASSERT_TRUE(e.findOperator(c.name, p, n)) << c.name;
        EXPECT_EQ(p, c.priority) << c.name;
        EXPECT_EQ(n, c.args) << c.name;
    }
    EXPECT_EQ(e.compile("x = a + b * 2 ms"), "x a b 2 ms * + = ");
}

// The braced time of a frame lookup keeps its whole term with this table's
// priorities too, inside arithmetic and inside function calls.
TEST(FMtxNumerix, BracedTimesGroupInTheImageTable) {
    Engine e;
    EXPECT_EQ(e.compile("frame{1 s + 5 ms} - frame{0}"), "frame 1 s 5 ms + { frame 0 { - ");
    EXPECT_EQ(e.compile("(frame{t2} - frame{t1}) / frame{t2}"), "frame t2 { frame t1 { - frame t2 { / ");
    EXPECT_EQ(e.compile("log(frame{CP1 - 2 s}) * 2"), "frame CP1 2 s - { log 2 * ");
    EXPECT_EQ(e.compile("2 * frame{(1 s)}"), "2 frame 1 s { * ");

    FrameSource src;
    src.times = {0, kSecond, 2 * kSecond};
    src.pixel = [](int32_t i, int32_t, int32_t) { return float(10 * (i + 1)); };
    e.setVar("frame", src.makeSeries());
    e.setNumber("CP1", 3 * kSecond);
    // Frame 2 (30) minus frame 0 (10), not frame at "1 s" and "+ 5 ms" apart.
    EXPECT_EQ(*e.image("frame{1 s + 1 s} - frame{0}").at(0, 0), 20.0f);
    EXPECT_EQ(*e.image("log(frame{CP1 - 2 s}) * 2").at(3, 3), float(2 * std::log(20.0)));
}

// ---- element-wise operations ----------------------------------------------------------

TEST(FMtxElementWise, FvFmBuiltIntoTheFramesComesBack) {
    // F0 everywhere 100 + x; Fm chosen so that (Fm - F0) / Fm is the pixel's
    // known ratio r(x, y) = 0.05 * (x + y) + 0.4.
    auto ratio = [](int32_t x, int32_t y) { return 0.05 * (x + y) + 0.4; };
    FrameSource src;
    src.width = 6;
    src.height = 5;
    src.times = {0, 500000, kSecond};
    src.pixel = [&](int32_t i, int32_t x, int32_t y) {
        const double f0 = 100 + x;
        return i == 0 ? float(f0) : float(f0 / (1 - ratio(x, y)));
    };
    Engine e;
    e.setVar("frame", src.makeSeries());
    e.evaluate("FvLFm = (frame{1 s} - frame{0}) / frame{1 s}");
    EXPECT_TRUE(e.stack().empty());
    ko::TFloatMatrix r = e.image("FvLFm");
    ASSERT_EQ(r.width(), 6);
    ASSERT_EQ(r.height(), 5);
    for (int32_t y = 0; y < 5; ++y)
        for (int32_t x = 0; x < 6; ++x) EXPECT_NEAR(*r.at(x, y), ratio(x, y), 1e-6) << x << "," << y;
    // The frames themselves are untouched.
    EXPECT_EQ(*e.image("frame{0}").at(2, 0), 102.0f);
}

TEST(FMtxElementWise, ArithmeticRules) {
    Engine e;
    e.setImage("a", *std::unique_ptr<ko::TFloatMatrix>(makeMatrix(2, 2, [](int32_t x, int32_t y) { return float(1 + x + 2 * y); })));
    e.setImage("b", *std::unique_ptr<ko::TFloatMatrix>(makeMatrix(2, 2, [](int32_t x, int32_t) { return float(x * 2); })));
    e.setImage("q", *std::unique_ptr<ko::TFloatMatrix>(makeMatrix(2, 1, [](int32_t x, int32_t) { return x ? 0.0f : 4.0f; })));
    struct Case {
        const char* term;
        std::vector<float> expected;
    } cases[] = {
        {"a + b", {1, 4, 3, 6}},
        {"a - b", {1, 0, 3, 2}},
        {"a * b", {0, 4, 0, 8}},
        {"a / b", {0, 1, 0, 2}},  // 0 where the divisor is 0
        {"a + 1", {2, 3, 4, 5}},
        {"1 + a", {2, 3, 4, 5}},
        {"a - 1", {0, 1, 2, 3}},
        {"10 - a", {9, 8, 7, 6}},  // number minus element
        {"a * 2", {2, 4, 6, 8}},
        {"2 * a", {2, 4, 6, 8}},
        {"a / 2", {0.5, 1, 1.5, 2}},
        {"a / 0", {0, 0, 0, 0}},
        {"2 / q", {0.5, 0}},
        {"(a - b) * 2 + a / 1", {3, 2, 9, 8}},
        {"-a", {-1, -2, -3, -4}},
    };
    for (const Case& c : cases) {
        ko::TFloatMatrix m = e.image(c.term);
        ASSERT_EQ(m.count(), int64_t(c.expected.size())) << c.term;
        for (size_t i = 0; i < c.expected.size(); ++i) EXPECT_FLOAT_EQ(m.elements()[i], c.expected[i]) << c.term << " @" << i;
    }
    // No operator changes its operands.
    ko::TFloatMatrix a = e.image("a");
    EXPECT_EQ(a.elements()[0], 1.0f);
    EXPECT_EQ(a.elements()[3], 4.0f);
    // A quotient beyond single precision faults: 0, as a zero divisor.
    e.setImage("big", constant(2, 1, 3e38f));
    e.setImage("half", constant(2, 1, 0.5f));
    EXPECT_EQ(e.image("big / half").elements()[1], 0.0f);
    EXPECT_EQ(e.image("big / 0.5").elements()[0], 0.0f);
    e.setNumber("huge", 1e38);
    EXPECT_EQ(e.image("huge / (half - 0.25)").elements()[0], 0.0f);
    EXPECT_EQ(e.image("big / 2").elements()[0], 1.5e38f);
    // Numbers.
    EXPECT_EQ(e.number("2 + 3 * 4 - 1"), 13);
}

TEST(FMtxElementWise, ImagesOfDifferentSizesAreAnError) {
    Engine e;
    e.setImage("a", constant(3, 2, 1));
    e.setImage("b", constant(2, 3, 1));
    for (const char* op : {"+", "-", "*", "/"}) {
        const std::string term = std::string("a ") + op + " b";
        EXPECT_EQ(e.error(term), std::string("TFMtxNumerix::") + op + " -> images of different size: 3 x 2 and 2 x 3")
            << term;
        EXPECT_TRUE(e.stack().empty());
    }
    // Numbers go with images of any size, the empty one included.
    e.setImage("empty", ko::TFloatMatrix());
    EXPECT_EQ(e.image("empty * 2 + 1").count(), 0);
}

TEST(FMtxElementWise, AssignmentMakesIndependentVariables) {
    Engine e;
    e.setImage("a", constant(2, 2, 3));
    e.setNumber("n", 4);
    e.evaluate("x = a * 2");
    e.evaluate("y = a");  // a copy of a, not a second name for it
    e.evaluate("k = n");
    e.evaluate("y = x");  // an existing image takes the other's pixels
    e.evaluate("x = a + 1");
    EXPECT_EQ(*e.image("x").at(0, 0), 4.0f);
    EXPECT_EQ(*e.image("y").at(1, 1), 6.0f);
    EXPECT_EQ(*e.image("a").at(1, 1), 3.0f);
    EXPECT_EQ(e.number("k"), 4);
    EXPECT_TRUE(e.stack().empty());
}

TEST(FMtxElementWise, FrameByTimeAndAverage) {
    FrameSource src;
    src.times = {0, 10, 20, 30};
    src.pixel = [](int32_t i, int32_t x, int32_t) { return float(i * 10 + x); };
    Engine e;
    ko::TMapVar* series = src.makeSeries();
    e.setVar("frame", series);
    struct Case {
        const char* term;
        float pixel0;  // pixel (0, 0)
    } cases[] = {
        {"frame{14}", 10},
        {"frame{15}", 20},  // midway: the later frame
        {"frame{-100}", 0},
        {"average(frame, 10, 10)", 10},
        {"average(frame, 0, 30)", 15},
        {"average(frame, 30, 0)", 15},  // bounds in either order
        {"average(frame, 3, 7)", 5},    // no frame inside: the two neighbours
        {"average(frame, 5, 25)", 15},
    };
    for (const Case& c : cases) EXPECT_FLOAT_EQ(*e.image(c.term).at(0, 0), c.pixel0) << c.term;
    EXPECT_EQ(e.error("average(frame, 31, 40)"), "TNumerix::evaluate error in function average");
    EXPECT_EQ(e.error("average(frame, -10, -1)"), "TNumerix::evaluate error in function average");

    // "{" pushes the series' own element; "average" leaves no frame loaded.
    e.evaluate("frame{20}");
    EXPECT_EQ(e.stack().back(), series->entries().at(ko::TIME(20)));
    e.clearStack();
    for (auto& entry : series->entries()) static_cast<ko::TFloatMtxVar*>(entry.second)->unload();
    e.image("average(frame, 0, 30)");
    EXPECT_EQ(FrameSource::loadedCount(*series), 0);
}

TEST(FMtxElementWise, AverageOverFramesOfAnotherSizeIsAnError) {
    FrameSource src;
    src.times = {0, 10, 20};
    src.sizeOverride = {1};
    src.pixel = [](int32_t, int32_t, int32_t) { return 1.0f; };
    Engine e;
    e.setVar("frame", src.makeSeries());
    EXPECT_EQ(e.error("average(frame, 0, 20)"), "TFMtxNumerix::average -> images of different size: 8 x 6 and 9 x 6");
    EXPECT_EQ(e.image("average(frame, 20, 20)").width(), 8);
}

TEST(FMtxElementWise, FilterCalls) {
    Engine e;
    e.setImage("a", *std::unique_ptr<ko::TFloatMatrix>(makeMatrix(3, 3, [](int32_t x, int32_t y) { return float(9 - (x + 3 * y)); })));
    // Window 3.9 is cut to 3: the centre takes the second smallest of 1..9.
    EXPECT_EQ(*e.image("median(a, 3.9)").at(1, 1), 2.0f);
    EXPECT_EQ(e.error("median(a, 0.5)"), "TFMtxNumerix::median -> window 0 is below 1");
    e.setImage("c", constant(9, 9, 2));
    EXPECT_NEAR(*e.image("gauss(c, 1)").at(4, 4), 2.0f, 1e-5);
}

// A chain of element-wise operators runs in one pass; each operator on its
// own (every step assigned to a variable, which runs it at once) gives the
// per-operator result. The two must agree to the bit in every pixel.
namespace onepass {

// Pixels that stress the rules: zeros of both signs, NaN, infinities,
// subnormals, values near the single-precision limits, and ordinary noise.
ko::TFloatMatrix stressImage(int32_t w, int32_t h, uint32_t seed) {
    const float special[] = {0.0f,    -0.0f,   std::numeric_limits<float>::quiet_NaN(),
                             INFINITY, -INFINITY, 1e-40f, -3e-39f, 3.4e38f, -3.4e38f, 1e-30f, 1.0f, 0.1f};
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> noise(-1000.0f, 1000.0f);
    ko::TFloatMatrix m(w, h);
    for (int64_t i = 0; i < m.count(); ++i)
        m.elements()[i] = rng() % 5 == 0 ? special[rng() % std::size(special)] : noise(rng);
    return m;
}

// Evaluates the postfix form of the term operator by operator, each into a
// new variable of its own; returns the name that holds the result.
std::string perOperator(Engine& e, const std::string& term) {
    std::istringstream postfix(e.compile(term));
    std::vector<std::string> names;
    std::string tok;
    static int32_t step = 0;
    while (postfix >> tok) {
        int32_t priority = 0, args = 0;
        if (!e.findOperator(tok, priority, args)) {
            names.push_back(tok);
            continue;
        }
        EXPECT_EQ(args, 2) << tok;
        const std::string b = names.back();
        names.pop_back();
        const std::string a = names.back();
        names.pop_back();
        const std::string t = "step" + std::to_string(step++);
        e.evaluate(t + " = " + a + " " + tok + " " + b);
        names.push_back(t);
    }
    EXPECT_EQ(names.size(), 1u) << term;
    return names.back();
}

// The same postfix form computed here, operator by operator over whole
// images with the rules written out: a result that shares no code with the
// engine's chains.
ko::TFloatMatrix reference(Engine& e, const std::string& term) {
    struct Value {
        bool image = false;
        ko::TFloatMatrix m;
        double n = 0;
    };
    auto quotient = [](float a, float b) {
        const float q = a / b;
        return std::fabs(q) <= FLT_MAX ? q : 0.0f;
    };
    std::istringstream postfix(e.compile(term));
    std::vector<Value> stack;
    std::string tok;
    while (postfix >> tok) {
        int32_t priority = 0, args = 0;
        if (!e.findOperator(tok, priority, args)) {
            Value v;
            ko::TNumerixVar* var = nullptr;
            if (e.findVar(tok, var)) {
                if (auto* mv = dynamic_cast<ko::TFloatMtxVar*>(var)) {
                    v.image = true;
                    v.m = *mv->getMatrix();
                } else {
                    v.n = dynamic_cast<ko::TDoubleVar*>(var)->value;
                }
            } else {
                EXPECT_TRUE(ko::TNumerix::parseNumber(tok, v.n)) << tok;
            }
            stack.push_back(std::move(v));
            continue;
        }
        Value b = std::move(stack.back());
        stack.pop_back();
        Value a = std::move(stack.back());
        stack.pop_back();
        const char op = tok[0];
        Value r;
        if (!a.image && !b.image) {
            const double x = a.n, y = b.n;
            r.n = op == '+' ? x + y : op == '-' ? x - y : op == '*' ? x * y : (y == 0 || !std::isfinite(x / y)) ? 0 : x / y;
        } else if (a.image && b.image) {
            r.image = true;
            r.m = a.m;
            float* o = r.m.elements();
            const float* q = b.m.elements();
            for (int64_t i = 0; i < r.m.count(); ++i)
                o[i] = op == '+' ? o[i] + q[i] : op == '-' ? o[i] - q[i] : op == '*' ? o[i] * q[i] : quotient(o[i], q[i]);
        } else {
            const bool numberLeft = !a.image;
            const double n = numberLeft ? a.n : b.n;
            r.image = true;
            r.m = numberLeft ? b.m : a.m;
            float* o = r.m.elements();
            for (int64_t i = 0; i < r.m.count(); ++i) {
                const float x = o[i];
                switch (op) {
                    case '+': o[i] = float(double(x) + n); break;
                    case '-': o[i] = numberLeft ? float(n - double(x)) : float(double(x) - n); break;
                    case '*': o[i] = x * float(n); break;
                    default: o[i] = numberLeft ? quotient(float(n), x) : quotient(x, float(n));
                }
            }
        }
        stack.push_back(std::move(r));
    }
    EXPECT_EQ(stack.size(), 1u) << term;
    EXPECT_TRUE(stack.back().image) << term;
    return stack.back().m;
}

void expectSameBits(const ko::TFloatMatrix& got, const ko::TFloatMatrix& want, const std::string& what) {
    ASSERT_TRUE(got.sameSize(want)) << what;
    for (int64_t i = 0; i < got.count(); ++i) {
        uint32_t x = 0, y = 0;
        std::memcpy(&x, got.elements() + i, 4);
        std::memcpy(&y, want.elements() + i, 4);
        ASSERT_EQ(x, y) << what << " pixel " << i << ": " << got.elements()[i] << " vs " << want.elements()[i];
    }
}

}  // namespace onepass

TEST(FMtxElementWise, OnePassMatchesEachOperatorOnItsOwnToTheBit) {
    // 37 x 29 and 300 x 7 end in a part block; 64 x 16 fills blocks exactly.
    const std::pair<int32_t, int32_t> sizes[] = {{37, 29}, {300, 7}, {64, 16}, {1, 1}};
    const char* terms[] = {
        "(Fm - F0) / Fm",
        "(Fm - F0) / Fm * 2 + F0",
        "F0 + 0.1 - Fm * 0.3 / (F0 - 0.7)",
        "1 / (A * B) - (A + 0.1) * (A - B / Fm)",
        "-A + 10 - (2 - B) / 3",
        "A * A * A + A / tiny",
        "7 / (A - B) + A / 0 - big * B",
        "((A + B) * (F0 - Fm)) / ((A - 0.25) * (B + subnormal))",
        "(Fm - F0) / Fm * (2 * 3 - 1)",
        // 2^24 + 1 needs double precision: in single precision these differ.
        "(F0 - F0) + 1 + odd24 - B",
        "odd24 - (A - A + 1) + odd24 * A",
    };
    for (auto [w, h] : sizes) {
        Engine e;
        e.setImage("F0", onepass::stressImage(w, h, 1));
        e.setImage("Fm", onepass::stressImage(w, h, 2));
        e.setImage("A", onepass::stressImage(w, h, 3));
        e.setImage("B", onepass::stressImage(w, h, 4));
        e.setNumber("tiny", 1e-30);
        e.setNumber("big", 1e38);
        e.setNumber("subnormal", 3.3e-39);
        e.setNumber("odd24", 16777217);
        for (const char* term : terms) {
            const std::string what = std::string(term) + " " + std::to_string(w) + "x" + std::to_string(h);
            ko::TFloatMatrix chain = e.image(term);
            ASSERT_EQ(chain.width(), w) << what;
            onepass::expectSameBits(chain, onepass::reference(e, term), what + " against the written-out rules");
            onepass::expectSameBits(chain, e.image(onepass::perOperator(e, term)), what + " against single operators");
        }
        // The operands are as they were.
        ko::TFloatMatrix f0 = e.image("F0"), again = onepass::stressImage(w, h, 1);
        EXPECT_EQ(std::memcmp(f0.elements(), again.elements(), size_t(f0.count()) * 4), 0);
    }
}

// Up to three operators share a loop, "+" and "-" run as one affine form and
// a factor folds into the "+" or "-" after it: every shape of that, in
// either operand order, still gives the per-operator bits. The images hold
// NaNs of both signs and with payloads (a product keeps its NaN operand's
// sign, a sum returns its NaN operand), each image at pixels of its own:
// which of two NaN operands an operator returns is the compiler's choice
// (it may swap the operands of "+" and "*"), in one pass or not.
TEST(FMtxElementWise, ChainsOfThreeInOneLoopKeepTheBitsOfEachOperator) {
    auto lonely = [](int32_t w, int32_t h, uint32_t which, bool withNan) {
        const uint32_t specials[] = {0x00000000u, 0x80000000u, 0x7f800000u, 0xff800000u, 0x00000001u, 0x807fffffu,
                                     0x7f7fffffu, 0xff7fffffu, 0x7fc00000u, 0xffc00000u, 0x7fc12345u, 0xffc54321u};
        const size_t count = withNan ? std::size(specials) : std::size(specials) - 4;
        std::mt19937 rng(which + 11);
        std::uniform_real_distribution<float> noise(-1000.0f, 1000.0f);
        ko::TFloatMatrix m(w, h);
        for (int64_t i = 0; i < m.count(); ++i) {
            m.elements()[i] = noise(rng);
            if (i % 5 == which && rng() % 2) std::memcpy(m.elements() + i, &specials[rng() % count], 4);
        }
        return m;
    };
    const std::pair<int32_t, int32_t> sizes[] = {{37, 29}, {520, 3}, {1, 1}};
    const char* terms[] = {
        // a factor folded into the head: both orders, "+" and "-"
        "A * 3 - B", "B - A * 3", "B + A * 0.3", "A * 0.3 + B", "3 * A - B",
        // into a follower
        "(A - B) * 0.5 - Fm", "Fm - (A - B) * 0.5", "Fm + (A / B) * big", "(A * B) * tiny + F0",
        // a NaN factor is not folded; an infinite one folds with its own bits
        "C * nan + C", "C - C * nan", "B - A * inf", "A * inf - B", "B - A * ninf",
        // every follower in both orders
        "(A - B) / Fm * F0", "Fm / (A - B) * F0", "Fm * (A + B) / F0", "F0 - Fm / (A * B)", "F0 / (Fm / (A - B))",
        // numbers as followers and the numbers that start a loop of their own
        "2 / (A - B) * Fm", "(A - B) / 3 / Fm", "(A + 0.5) * B - Fm", "0.5 - A / B * 2", "(A - 0.25) / B + Fm",
        "A / 0 * 2 + B", "(A - B) / Fm + 0.1",
        // full loops end and their results wait in rows
        "A + B + Fm + F0 + A + B - Fm * F0", "(A - B) * (Fm - F0) / (A + B) - (F0 * 2 - Fm) / 4",
        "(A - B) / Fm * tiny + F0 * big", "((A - B) * (Fm - F0)) * ((A + Fm) * (B - F0)) - A / B",
        "A - (B - (Fm - (F0 - (A - B))))", "(A - B) * ((Fm - F0) * ((A + Fm) * ((B - F0) * (A / Fm))))",
    };
    for (auto [w, h] : sizes) {
        Engine e;
        e.setImage("F0", lonely(w, h, 0, true));
        e.setImage("Fm", lonely(w, h, 1, true));
        e.setImage("A", lonely(w, h, 2, true));
        e.setImage("B", lonely(w, h, 3, true));
        e.setImage("C", lonely(w, h, 4, false));
        e.setNumber("tiny", 1e-30);
        e.setNumber("big", 1e38);
        e.setNumber("nan", -std::numeric_limits<double>::quiet_NaN());
        e.setNumber("inf", INFINITY);
        e.setNumber("ninf", -INFINITY);
        for (const char* term : terms) {
            const std::string what = std::string(term) + " " + std::to_string(w) + "x" + std::to_string(h);
            ko::TFloatMatrix chain = e.image(term);
            onepass::expectSameBits(chain, onepass::reference(e, term), what + " against the written-out rules");
            onepass::expectSameBits(chain, e.image(onepass::perOperator(e, term)), what + " against single operators");
        }
    }
}

// The block loop has its AVX2 build beside the plain one in the
// AddressSanitizer build too, so the test above runs, under the sanitizers,
// the loop a processor with AVX2 takes in the shipped program.
#if defined(__x86_64__) && !VX_TSAN  // the AVX2 build exists on x86-64 outside ThreadSanitizer builds
TEST(FMtxElementWise, TheBlockLoopIsBuiltForAvx2UnderTheSanitizersToo) {
    const std::string command = "nm /proc/" + std::to_string(::getpid()) + "/exe 2>&1";
    FILE* p = ::popen(command.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string symbols;
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) symbols.append(buf, n);
    ASSERT_EQ(::pclose(p), 0) << symbols.substr(0, 500);
    bool avx2 = false;
    std::istringstream lines(symbols);
    for (std::string line; std::getline(lines, line);)
        avx2 = avx2 || (line.find("runBlocks") != std::string::npos && line.find(".avx2") != std::string::npos);
    EXPECT_TRUE(avx2) << "no AVX2 build of the block loop";
}
#endif  // x86-64, not TSan

TEST(FMtxElementWise, AChainRunsBeforeAnyOtherFunctionAndAtTheEnd) {
    // A filter and a logarithm see the chain's pixels.
    Engine e;
    e.setImage("a", *std::unique_ptr<ko::TFloatMatrix>(makeMatrix(9, 9, [](int32_t x, int32_t y) { return float(x * y % 7); })));
    e.setImage("b", constant(9, 9, 0.5f));
    e.evaluate("sum = a * b + 1");
    const ko::TFloatMatrix viaVar = e.image("gauss(sum, 1)");
    const ko::TFloatMatrix direct = e.image("gauss(a * b + 1, 1)");
    ASSERT_EQ(viaVar.count(), direct.count());
    EXPECT_EQ(std::memcmp(viaVar.elements(), direct.elements(), size_t(direct.count()) * 4), 0);
    EXPECT_FLOAT_EQ(*e.image("log(a * b + 1) * 2").at(3, 2), float(std::log(4.0)) * 2);
    // An image on the left of "=" takes the chain's pixels, whether the
    // chain reads that image or not.
    e.evaluate("c = a + 0");
    e.evaluate("c = c * 2 + b");
    EXPECT_EQ(*e.image("c").at(3, 2), float(3 * 2 % 7) * 2 + 0.5f);
    e.evaluate("c = a * 3 - b");
    EXPECT_EQ(*e.image("c").at(3, 2), float(3 * 2 % 7) * 3 - 0.5f);
    e.setImage("small", constant(2, 2, 1));
    e.evaluate("small = a / 2");
    EXPECT_EQ(e.image("small").width(), 9);
    EXPECT_EQ(*e.image("a").at(3, 2), float(3 * 2 % 7));
    // The value a term leaves has run.
    e.evaluate("a * b - 2");
    auto* left = dynamic_cast<ko::TFloatMtxVar*>(e.stack().back());
    ASSERT_NE(left, nullptr);
    EXPECT_EQ(left->pending(), nullptr);
    EXPECT_TRUE(left->isLoaded());
    e.clearStack();
    // A value of a failed chain is taken back and lets go of its operands.
    e.setImage("odd", constant(2, 2, 1));
    EXPECT_FALSE(e.error("a * 2 + odd").empty());
    EXPECT_TRUE(e.stack().empty());
    ko::TNumerixVar* a = nullptr;
    ASSERT_TRUE(e.findVar("a", a));
    EXPECT_EQ(a->refCount(), 1);
}

// ---- units, logarithms, selection ---------------------------------------------------------

TEST(FMtxUnits, NumberFunctions) {
    Engine e;
    auto* m = new ko::TMapVar;
    m->add(ko::TIME(0), new ko::TDoubleVar(4));
    m->add(ko::TIME(5), new ko::TDoubleVar(5));
    m->add(ko::TIME(9), new ko::TDoubleVar(6));
    e.setVar("m", m);
    struct Case {
        const char* term;
        double value;
    } cases[] = {
        {"3 us", 3},       {"5 ms", 5000},    {"2 s", 2000000}, {"0.5 ms", 500},  {"log(0)", 0},
        {"log(-1)", 0},    {"log10(0)", 0},   {"log10(1000)", 3}, {"log(1)", 0},  {"7 / 2", 3.5},
        {"7 / 0", 0},      {"0 / 0", 0},      {"m[1]", 4},      {"m[3]", 6},      {"m[2.9]", 5},
        {"1 s + 5 ms", 1005000},
    };
    for (const Case& c : cases) EXPECT_DOUBLE_EQ(e.number(c.term), c.value) << c.term;
    for (const char* bad : {"m[0]", "m[4]", "m[0.5]", "m[-1]"})
        EXPECT_EQ(e.error(bad), "TVectorVar::byIndex -> index out of range") << bad;
}

TEST(FMtxUnits, MatrixLogarithmsAndUnmatchedSignatures) {
    Engine e;
    const float v[] = {1, 100, 0, -2};
    e.setImage("a", *std::unique_ptr<ko::TFloatMatrix>(makeMatrix(4, 1, [&v](int32_t x, int32_t) { return v[x]; })));
    ko::TFloatMatrix l = e.image("log10(a)");
    const float expected[] = {0, 2, 0, 0};
    for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(l.elements()[i], expected[i]);
    EXPECT_FLOAT_EQ(e.image("log(a)").elements()[1], float(std::log(100.0)));
    EXPECT_EQ(e.image("a").elements()[1], 100.0f);  // the argument is unchanged

    FrameSource src;
    src.times = {0, 10};
    src.pixel = [](int32_t, int32_t, int32_t) { return 1.0f; };
    e.setVar("frame", src.makeSeries());
    e.setVar("empty", new ko::TMapVar);
    EXPECT_EQ(e.error("frame[1]"), "TNumerix::evaluate error in function [");
    EXPECT_EQ(e.error("a ms"), "TNumerix::evaluate error in function ms");
    EXPECT_EQ(e.error("average(empty, 0, 10)"), "TNumerix::evaluate error in function average");
    EXPECT_EQ(e.error("max(empty, 0, 10)"), "TNumerix::evaluate error in function max");
}

}  // namespace
