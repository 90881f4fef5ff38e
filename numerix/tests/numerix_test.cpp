/*
 * Covers the core of ko::TNumerix: its tables, the compiler and the evaluator. A term is cut up by
 * nextToken, ordered into postfix text by compile according to the priorities, and walked by
 * evaluate, which pushes values and calls the implementation whose signature fits the types on top
 * of the stack. The tests also watch ownership: the stack and the variable table hold one
 * reference for each entry, and popValue hands the stack's reference to its caller. Failing terms
 * must leave the stack as they found it.
 */
#include "numerix/numerix.h"

#include <gtest/gtest.h>

#include <vector>

#include "base/logger.h"
#include "numerix/tests/numerix_test_util.h"

namespace {

using nxtest::StdEngine;

// A value that counts its destructions, to check the reference rules.
struct Probe : ko::TNumerixVar {
    // The counter belongs to the test and must outlive the object, since the destructor writes to
    // it.
    explicit Probe(int* deaths) : TNumerixVar("probe"), m_deaths(deaths) {}
    ~Probe() override { ++*m_deaths; }
    int* m_deaths;
};

// Takes no operands and fits the empty signature. It differs from pushSeven's counterpart below
// only in the number, which tells a test which registration was called.
bool pushSeven(ko::TVarStack& s) {
    ko::pushValue(s, new ko::TDoubleVar(7));
    return true;
}
bool pushEight(ko::TVarStack& s) {
    ko::pushValue(s, new ko::TDoubleVar(8));
    return true;
}
// The two ways an implementation can fail: a false result is turned into the engine's own message,
// while an exception keeps its text.
bool fails(ko::TVarStack&) { return false; }
bool throws(ko::TVarStack&) { throw Exception("inner failure"); }

// ---- tables and lookup ------------------------------------------------------

TEST(NumerixEngine, LaterRegistrationsReplaceEarlierOnes) {
    ko::TNumerix e;
    e.addOperator("op", 10, 1);
    e.addOperator("op", 20, 0);
    int32_t p = 0, n = 0;
    ASSERT_TRUE(e.findOperator("op", p, n));
    EXPECT_EQ(p, 20);
    EXPECT_EQ(n, 0);
    EXPECT_FALSE(e.findOperator("OP", p, n));  // names are case-sensitive

    // Name and signature are the same both times, so the second implementation takes the place of
    // the first and the result is 8.
    e.addFunction("op", "", pushSeven);
    e.addFunction("op", "", pushEight);
    e.evaluate("op");
    ko::TDoubleVar* d = nullptr;
    ASSERT_TRUE(ko::popValue(e.stack(), d));
    EXPECT_EQ(d->value, 8);
    // popValue passed the stack's reference on, so it has to be given back here.
    d->release();
}

// The operator table alone decides whether a token is a function. Without an entry there,
// findFunction reports false and the token is pushed as a free name, even though an implementation
// of that name is registered.
TEST(NumerixEngine, ImplementationWithoutOperatorEntryIsNeverCalled) {
    ko::TNumerix e;
    e.addFunction("ghost", "", pushSeven);
    ko::TNumerix::TFunction fn = nullptr;
    EXPECT_FALSE(e.findFunction("ghost", fn));
    e.evaluate("ghost");
    ASSERT_EQ(e.stack().size(), 1u);
    EXPECT_EQ(e.stack().back()->typeName(), "variable");
    EXPECT_EQ(e.stack().back()->toString(), "TNamedVar: ghost");
    e.clearStack();
}

// findFunction answers two questions. The return value says whether the name is an operator, and
// fn says whether an implementation fits the types now on the stack; fn is set back to null when
// none does.
TEST(NumerixEngine, SignaturesMatchAsWholeTexts) {
    StdEngine e;
    ko::TNumerix::TFunction fn = nullptr;
    // A binary operator with one value on the stack, a unary one on none.
    ko::pushValue(e.stack(), new ko::TDoubleVar(1));
    EXPECT_TRUE(e.findFunction("+", fn));
    EXPECT_EQ(fn, nullptr);
    ko::pushValue(e.stack(), new ko::TDoubleVar(2));
    EXPECT_TRUE(e.findFunction("+", fn));
    EXPECT_NE(fn, nullptr);
    // "double|double" is neither the one-number nor the three-value signature.
    EXPECT_TRUE(e.findFunction("integral", fn));
    EXPECT_EQ(fn, nullptr);
    e.clearStack();
    EXPECT_TRUE(e.findFunction("round", fn));
    EXPECT_EQ(fn, nullptr);
    EXPECT_FALSE(e.findFunction("nothing", fn));
}

// Index 0 is the value pushed last. An index outside the stack, negative ones included, gives
// null.
TEST(NumerixEngine, PeekCountsFromTheTop) {
    ko::TNumerix e;
    EXPECT_EQ(e.peek(0), nullptr);
    auto* bottom = new ko::TDoubleVar(1);
    auto* top = new ko::TDoubleVar(2);
    ko::pushValue(e.stack(), bottom);
    ko::pushValue(e.stack(), top);
    EXPECT_EQ(e.peek(0), top);
    EXPECT_EQ(e.peek(1), bottom);
    EXPECT_EQ(e.peek(2), nullptr);
    EXPECT_EQ(e.peek(-1), nullptr);
    e.clearStack();
    EXPECT_TRUE(e.stack().empty());
}

// A value of the wrong class is consumed although popValue returns false, so a function whose pop
// fails can not expect the operand to be on the stack still.
TEST(NumerixEngine, PopValueHandsOverOrReleases) {
    ko::TNumerix e;
    ko::TDoubleVar* d = nullptr;
    EXPECT_FALSE(ko::popValue(e.stack(), d));  // empty: nothing changes

    int deaths = 0;
    ko::pushValue(e.stack(), new Probe(&deaths));
    EXPECT_FALSE(ko::popValue(e.stack(), d));  // wrong class: off the stack, released
    EXPECT_EQ(d, nullptr);
    EXPECT_TRUE(e.stack().empty());
    EXPECT_EQ(deaths, 1);

    auto* n = new ko::TDoubleVar(3);
    ko::pushValue(e.stack(), n);
    ASSERT_TRUE(ko::popValue(e.stack(), d));
    EXPECT_EQ(d, n);
    // The count stays at 1 because the reference moves from the stack to the caller; no second one
    // is made.
    EXPECT_EQ(d->refCount(), 1);
    d->release();
}

TEST(NumerixEngine, VariablesHoldOneReferenceEach) {
    ko::TNumerix e;
    int deaths = 0;
    auto* first = new Probe(&deaths);
    // setVar returns 1 for a new name and 2 for one that already had a value.
    EXPECT_EQ(e.setVar("x", first), 1);
    // Storing an object over itself must not let its count reach zero on the way, or the value
    // about to be stored would be destroyed.
    EXPECT_EQ(e.setVar("x", first), 2);  // the same value again stays alive
    EXPECT_EQ(first->refCount(), 1);
    EXPECT_EQ(deaths, 0);

    auto* second = new Probe(&deaths);
    e.setVar("x", second);  // the old value had its last reference here
    EXPECT_EQ(deaths, 1);
    ko::TNumerixVar* found = nullptr;
    ASSERT_TRUE(e.findVar("x", found));
    EXPECT_EQ(found, second);
    EXPECT_FALSE(e.findVar("X", found));

    e.clearVars();
    EXPECT_EQ(deaths, 2);
    EXPECT_FALSE(e.findVar("x", found));
}

// The first object is held twice, by variable a and by the stack, but must die only once. With one
// more on the stack and one more as variable b, three objects give three destructions. The inner
// block ends the engine before the count is read.
TEST(NumerixEngine, DestructionReleasesStackAndVariablesOnce) {
    int deaths = 0;
    {
        ko::TNumerix e;
        auto* shared = new Probe(&deaths);
        e.setVar("a", shared);
        ko::pushValue(e.stack(), shared);
        ko::pushValue(e.stack(), new Probe(&deaths));
        e.setVar("b", new Probe(&deaths));
    }
    EXPECT_EQ(deaths, 3);
}

// ---- compiler -----------------------------------------------------------

TEST(NumerixCompiler, TokensFollowTheCharacterClasses) {
    // A token that starts with a digit takes only digits and dots, so "2x" splits while "x2" is
    // one name. Brackets stand alone, but neighbouring operator characters stay together: "*-" is
    // one token here, and compile is what separates the negating minus from it.
    struct Case {
        const char* term;
        std::vector<std::string> tokens;
    } cases[] = {
        {"  a+b", {"a", "+", "b"}},
        {"2x x2", {"2", "x", "x2"}},
        {"(a)}", {"(", "a", ")", "}"}},
        {"a*-b", {"a", "*-", "b"}},
        {"1.5.2 .", {"1.5.2", "."}},
        {"\"a (b]\"c", {"\"a (b]\"", "c"}},
        {"it's_x", {"it's_x"}},
        {"a\tb\r\nc", {"a", "b", "c"}},
        {"a;b", {"a"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> got;
        int32_t pos = 0;
        // An empty token ends the loop both at the end of the text and at a character that can not
        // be read.
        for (std::string t; !(t = ko::TNumerix::nextToken(c.term, pos)).empty();) got.push_back(t);
        EXPECT_EQ(got, c.tokens) << c.term;
    }
    int32_t pos = 0;
    EXPECT_EQ(ko::TNumerix::nextToken("a;b", pos), "a");
    EXPECT_EQ(ko::TNumerix::nextToken("a;b", pos), "");
    EXPECT_EQ(pos, 1);  // stays at the character it can not read
}

// A waiting operator leaves when one of equal or lower priority follows, so x - y - z groups from
// the left. In x = y + z * 2 the priorities 5, 30 and 40 rise, so all three wait and leave in
// reverse order as * + =. Each token is followed by one blank, also the last.
TEST(NumerixCompiler, PostfixOrderFollowsThePriorities) {
    StdEngine e;
    struct Case {
        const char* term;
        const char* postfix;
    } cases[] = {
        {"", ""},
        {"   ", ""},
        {"7", "7 "},
        {"((a))", "a "},
        {"x - y - z", "x y - z - "},
        {"x = y + z * 2", "x y z 2 * + = "},
        {"2 ^ 3 ^ 2", "2 3 ^ 2 ^ "},
        {"a + b > c", "a b c > + "},
        {"10 ms", "10 ms "},
        {"10ms", "10 ms "},
        {"max(F) + 1", "F max 1 + "},
        {"2 * max(F)", "2 F max * "},
        {"integral(m, 0, 2 s)", "m 0 2 s integral "},
        {"a + F{t}", "a F t { + "},
        {"F[3]", "F 3 [ "},
        {"double x", "x double "},
        {"\"a b\" c", "\"a b\" c "},
        {"1.5.2", "1.5.2 "},
        // Line breaks and tabs separate like blanks.
        {"1 +\t2\r\n* 3", "1 2 3 * + "},
        // A prefix function leaves the operator before it alone.
        {"2 ^ max(F)", "2 F max ^ "},
        // Braces and brackets hold their whole term as their right operand.
        {"F{5 s}", "F 5 s { "},
        {"F{(5 s)}", "F 5 s { "},
        {"F{CP1 + 5 ms}", "F CP1 5 ms + { "},
        {"F[i+1]", "F i 1 + [ "},
        {"2 ^ m[1]", "2 m 1 [ ^ "},
        {"m[2] = 5", "m 2 [ 5 = "},
        // A minus where an operand belongs negates.
        {"-5", "0 5 - "},
        {"2*-3", "2 0 3 - * "},
        {"max(a,-1)", "a 0 1 - max "},
        {"-2 ^ 2", "0 2 2 ^ - "},
        {"-3 * 2 + 1", "0 3 - 2 * 1 + "},
        {"x = -y", "x 0 y - = "},
        {"-5 ms", "0 5 ms - "},
        {"1 - -1", "1 0 1 - - "},
        {"F{-t}", "F 0 t - { "},
    };
    // Negation is written as 0 minus the operand. It gives way to "^" and the units but is done
    // before a following "*": -2 ^ 2 becomes 0 2 2 ^ - and -3 * 2 becomes 0 3 - 2 *.
    for (const Case& c : cases) EXPECT_EQ(e.compile(c.term), c.postfix) << c.term;
}

TEST(NumerixCompiler, FunctionsOfPriority100LeaveAtTheirClosingBracket) {
    // Here the function outranks the unit inside its own arguments, so by priority alone average
    // would leave before the last s. It waits for its closing bracket instead: the s comes out
    // first, then average, and only then the + 1 behind the bracket.
    ko::TNumerix e;  // the priorities of the float-matrix table
    e.addOperator("{", 100, 2);
    e.addOperator("s", 60, 1);
    e.addOperator("+", 30, 2);
    e.addOperator("average", 100, 3);
    EXPECT_EQ(e.compile("average(F, 1 s, 2 s)"), "F 1 s 2 s average ");
    EXPECT_EQ(e.compile("average(F, 1 s, 2 s) + 1"), "F 1 s 2 s average 1 + ");
    EXPECT_EQ(e.compile("F{5 s}"), "F 5 s { ");
    EXPECT_EQ(e.compile("F{(5 s)}"), "F 5 s { ");
}

TEST(NumerixCompiler, MalformedTermsFailInsteadOfShrinking) {
    // Positions in the messages count from 1: the ';' in 'x + y; z' has index 5 and is reported at
    // 6. A character of several bytes is reported by its first byte. A closing bracket must be of
    // the kind that was opened, so F{a) fails at the ')'.
    StdEngine e;
    struct Case {
        const char* term;
        const char* message;
    } cases[] = {
        {"x + y; z", "TNumerix::compile -> unexpected character ';' at 6 in term 'x + y; z'"},
        {"a \xc3\xa9", "TNumerix::compile -> unexpected character '\xc3' at 3 in term 'a \xc3\xa9'"},
        {"(a + b", "TNumerix::compile -> unclosed '(' in term '(a + b'"},
        {"F{a", "TNumerix::compile -> unclosed '{' in term 'F{a'"},
        {"a + b)", "TNumerix::compile -> unbalanced ')' in term 'a + b)'"},
        {"a]b", "TNumerix::compile -> unbalanced ']' in term 'a]b'"},
        {"F{a)", "TNumerix::compile -> unbalanced ')' in term 'F{a)'"},
        {"\"abc", "TNumerix::compile -> unclosed quote in term '\"abc'"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(e.error(c.term), c.message) << c.term;
        EXPECT_TRUE(e.stack().empty());
    }
    // compile throws on its own too, so a caller that only wants the postfix form has to expect
    // it.
    EXPECT_THROW(e.compile("(a"), Exception);
}

// ---- evaluator ----------------------------------------------------------

TEST(NumerixEvaluator, LiteralsBecomeValues) {
    // A number needs digits after its dot, so .5 is one but "5." is not. A token that is neither a
    // number nor quoted becomes a TNamedVar carrying its text, which is also what happens to
    // 1.2.3.
    StdEngine e;
    EXPECT_EQ(e.value("2 + 3"), 5);
    EXPECT_EQ(e.value("7"), 7);
    EXPECT_EQ(e.value(".5"), 0.5);

    struct Case {
        const char* term;
        const char* type;
        const char* text;
    } cases[] = {
        {"y", "variable", "TNamedVar: y"},
        {"5.", "variable", "TNamedVar: 5."},
        {"1.2.3", "variable", "TNamedVar: 1.2.3"},
        {"\"abc\"", "string", "abc"},
        {"\"a b\"", "string", "a b"},
        {"\" \"", "string", " "},
        {"\"\"", "string", ""},
    };
    for (const Case& c : cases) {
        e.evaluate(c.term);
        ASSERT_EQ(e.stack().size(), 1u) << c.term;
        ko::TNumerixVar* v = e.stack().back();
        EXPECT_EQ(v->typeName(), c.type) << c.term;
        EXPECT_EQ(v->refCount(), 1);
        // Strings are compared by their value, the rest by what toString shows.
        if (auto* s = dynamic_cast<ko::TStrVar*>(v))
            EXPECT_EQ(s->value, c.text);
        else
            EXPECT_EQ(v->toString(), c.text);
        e.clearStack();
    }
    std::string text;
    // A single quote character counts as an empty text. This is asked of parseText directly,
    // because in a term it would fail as an unclosed quote.
    EXPECT_TRUE(ko::TNumerix::parseText("\"", text));
    EXPECT_EQ(text, "");
    double n = 0;
    EXPECT_FALSE(ko::TNumerix::parseNumber("5.", n));
    EXPECT_TRUE(ko::TNumerix::parseNumber("12.25", n));
    EXPECT_EQ(n, 12.25);
    // A literal too long for a double is an error, not infinity.
    EXPECT_EQ(e.error(std::string(400, '9')).rfind("TNumerix::evaluate -> number out of range", 0), 0u);
}

TEST(NumerixEvaluator, AssignmentCreatesThenChangesInPlace) {
    StdEngine e;
    e.evaluate("x = 3");
    EXPECT_TRUE(e.stack().empty());
    ko::TNumerixVar* x = nullptr;
    ASSERT_TRUE(e.findVar("x", x));
    EXPECT_EQ(x->refCount(), 1);
    EXPECT_EQ(dynamic_cast<ko::TDoubleVar*>(x)->value, 3);

    e.evaluate("x");  // the variable's own object
    ASSERT_EQ(e.stack().size(), 1u);
    EXPECT_EQ(e.stack().back(), x);
    // One reference for the variable table and one for the stack; clearStack gives the second back
    // and the variable lives on.
    EXPECT_EQ(x->refCount(), 2);
    e.clearStack();

    e.evaluate("x = 4");
    ko::TNumerixVar* again = nullptr;
    ASSERT_TRUE(e.findVar("x", again));
    EXPECT_EQ(again, x);
    EXPECT_EQ(dynamic_cast<ko::TDoubleVar*>(x)->value, 4);
    EXPECT_EQ(e.value("x * 2"), 8);
}

TEST(NumerixEvaluator, FailuresNameTheFunction) {
    // The function named is the one that found no fitting operands: y is a free name and not a
    // number, so no "+" accepts it. "1 2" calls no function at all and fails because two values
    // remain where one may.
    StdEngine e;
    struct Case {
        const char* term;
        const char* message;
    } cases[] = {
        {"1 +", "TNumerix::evaluate error in function +"},
        {"+", "TNumerix::evaluate error in function +"},
        {"round", "TNumerix::evaluate error in function round"},
        {"y + 1", "TNumerix::evaluate error in function +"},
        {"\"a\" + 1", "TNumerix::evaluate error in function +"},
        {"round(\"a\")", "TNumerix::evaluate error in function round"},
        {"1 2", "TNumerix::evaluate -> term '1 2' leaves 2 values instead of one"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(e.error(c.term), c.message) << c.term;
        EXPECT_TRUE(e.stack().empty()) << c.term;
    }
}

TEST(NumerixEvaluator, NoMatchWritesBothTopValuesAtDebugLevel) {
    struct Capture : ko::Logger {
        explicit Capture(std::vector<std::string>* out) : Logger("capture"), m_out(out) {}
        void write(double, int level, const std::string& name, const std::string& message) override {
            // Other levels and loggers are left out, so the count of lines below depends only on
            // the engine's debug output.
            if (level == ko::LOG_DEBUG && name == "TNumerix") m_out->push_back(message);
        }
        std::vector<std::string>* m_out;
    };
    std::vector<std::string> lines;
    auto* sink = new Capture(&lines);
    ko::Logger::add(sink);
    StdEngine e;
    e.error("y + 1");
    e.error("round(y)");  // fewer than two values: no line
    // The sink leaves the logger's list before it is deleted, so no later line can reach a dead
    // object.
    ko::Logger::remove(sink);
    delete sink;
    ASSERT_EQ(lines.size(), 1u);
    // Numbering starts at the top of the stack: the 1 was pushed last and is entry 0, shown by its
    // class, while y below it is entry 1.
    EXPECT_EQ(lines[0], "0: ko::TDoubleVar\t\t1: TNamedVar: y\n");
}

// Values an earlier evaluation left on the stack are never operands of a
// later one, and a failure takes back only what the failing term pushed.
TEST(NumerixEvaluator, EvaluationsStayAboveEarlierValues) {
    StdEngine e;
    e.evaluate("5");
    e.evaluate("10");
    // When "+" runs the stack holds 5, 10 and 1, but only the 1 belongs to this term, so an
    // operand is missing. The failure removes the 1 and leaves the other two.
    EXPECT_EQ(e.error("1 +"), "TNumerix::evaluate error in function +");
    EXPECT_EQ(e.error("+"), "TNumerix::evaluate error in function +");
    EXPECT_EQ(e.error("2 3"), "TNumerix::evaluate -> term '2 3' leaves 2 values instead of one");
    ASSERT_EQ(e.stack().size(), 2u);
    EXPECT_EQ(dynamic_cast<ko::TDoubleVar*>(e.stack()[0])->value, 5);
    EXPECT_EQ(dynamic_cast<ko::TDoubleVar*>(e.stack()[1])->value, 10);
    e.evaluate("x = 1");  // an assignment leaves the stack as it was
    EXPECT_EQ(e.stack().size(), 2u);
    // value takes its result off the stack again, so the two earlier values are still the only
    // ones there.
    EXPECT_EQ(e.value("x + 2"), 3);
    EXPECT_EQ(e.stack().size(), 2u);
    e.clearStack();
}

TEST(NumerixEvaluator, ImplementationFailuresAndExceptions) {
    ko::TNumerix e;
    e.addOperator("bad", 50, 1);
    e.addOperator("boom", 50, 1);
    e.addFunction("bad", "double", fails);
    e.addFunction("boom", "double", throws);
    try {
        // A prefix function needs no brackets: the 1 is pushed first and "bad" is then called with
        // a number on top, which fits its signature. FAIL makes the test fail if nothing is
        // thrown.
        e.evaluate("bad 1");
        FAIL();
    } catch (const Exception& ex) {
        EXPECT_EQ(ex.Message, "TNumerix::evaluate error in function bad");
    }
    try {
        e.evaluate("boom 1");
        FAIL();
    } catch (const Exception& ex) {
        EXPECT_EQ(ex.Message, "inner failure");  // passes through unchanged
    }
    // Neither implementation popped its argument, so the 1 was still on the stack at each failure
    // and evaluate had to remove it.
    EXPECT_TRUE(e.stack().empty());
}

// The postfix form of the last term is kept: the same term again gives the
// same value, a changed operator table compiles it anew, and a term
// evaluated from inside a function of another term leaves the outer walk
// as it was.
ko::TNumerix* g_inner = nullptr;
// Needs g_inner set to the engine that calls it. The operand is popped first, so the result of the
// nested term takes its place on the stack and the outer term goes on with 100.
bool innerTerm(ko::TVarStack& stack) {
    ko::TDoubleVar* argument = nullptr;
    if (!ko::popValue(stack, argument)) return false;
    argument->release();
    g_inner->evaluate("10 * 10");  // its result stays on the stack as this function's
    return true;
}

TEST(NumerixEvaluator, AKeptPostfixFormFollowsTheTableAndNestedTerms) {
    StdEngine e;
    EXPECT_EQ(e.value("2 - 3 * 4"), -10);
    EXPECT_EQ(e.value("2 - 3 * 4"), -10);
    int32_t mul = 0, args = 0;
    ASSERT_TRUE(e.findOperator("*", mul, args));
    // The new priority has to invalidate the kept form: the same text now means (2 - 3) * 4 = -4,
    // while the old order would give -10 again.
    e.addOperator("-", mul + 1, 2);  // "-" now binds tighter than "*"
    EXPECT_EQ(e.value("2 - 3 * 4"), -4);
    e.addOperator("inner", 50, 1);
    e.addFunction("inner", "double", innerTerm);
    g_inner = &e;
    // The minus still binds tighter, so this is 100 + (1 - 2) = 99. The second run matters because
    // the nested term was compiled in between and must not be taken for the outer one.
    EXPECT_EQ(e.value("inner(1) + 1 - 2"), 99);
    EXPECT_EQ(e.value("inner(1) + 1 - 2"), 99);
    // The engine ends with this test, so the global pointer is cleared before it would dangle.
    g_inner = nullptr;
}

}  // namespace
