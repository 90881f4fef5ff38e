/*
 * Runs number terms through StdEngine and compares values, error messages and operator table
 * entries. value gives the number a term yields and error the message of a term that fails, while
 * plain evaluate serves for statements that leave nothing on the stack. Most checks are tables of
 * independent cases; the assignment test is a sequence in which later lines use variables set by
 * earlier ones.
 */
#include <gtest/gtest.h>

#include <string>

#include "numerix/tests/numerix_test_util.h"

namespace {

using nxtest::StdEngine;

// Units are factors to microseconds, so 1.5s + 2ms is 1500000 + 2000. Rounding is the floor of the
// value plus one half: -2.5 becomes -2 and -0.4 becomes 0. A leading minus applies after "^", so
// -2 ^ 2 is -4.
TEST(NumerixStandard, NumberOperatorsAndFunctions) {
    StdEngine e;
    struct Case {
        const char* term;
        double value;
    } cases[] = {
        {"1 + 2 * 3", 7},
        {"(1 + 2) * 3", 9},
        {"10 - 4 - 3", 3},
        {"12 / 4 / 3", 1},
        {"7 / 0", 0},
        {"0 / 0", 0},
        {"10 ^ 300 / (10 ^ (0 - 300))", 0},  // an overflowing quotient gives 0
        {"2 ^ 3 ^ 2", 64},                   // "^" groups from the left
        {"2 ^ 0.5 * 2 ^ 0.5", 2.0000000000000004},
        {"3 == 3", 1},
        {"3 == 4", 0},
        {"3 > 2", 1},
        {"2 > 2", 0},
        {"2 < 3", 1},
        {"2 >= 2", 1},
        {"3 <= 2", 0},
        {"1 + 2 > 1", 2},  // comparisons bind like "*": 1 + (2 > 1)
        {"round(2.5)", 3},
        {"round(-2.5)", -2},  // halves round up
        {"round(-0.4)", 0},
        {"trunc(1.9)", 1},
        {"trunc(-1.5)", -2},  // the floor, not a cut toward zero
        {"log(1)", 0},
        {"log(0)", 0},
        {"log(-1)", 0},
        {"log10(1000)", 3},
        {"log10(0)", 0},
        {"3 us", 3},
        {"5 ms", 5000},
        {"2 s", 2000000},
        {"1.5s + 2ms", 1502000},
        {"-5", -5},
        {"2*-3", -6},
        {"-2 ^ 2", -4},
        {"1 - -1", 2},
        {"-(1 + 2) * 2", -6},
        {"round(-2.5 + 0)", -2},
    };
    for (const Case& c : cases) EXPECT_DOUBLE_EQ(e.value(c.term), c.value) << c.term;
    EXPECT_NEAR(e.value("log(10)"), 2.302585092994046, 1e-15);
}

// The original trapped floating-point overflow and invalid operations; here
// every result is checked, so such a term fails instead of yielding inf/NaN.
TEST(NumerixStandard, NonFiniteResultsFailTheFunction) {
    StdEngine e;
    struct Case {
        const char* term;
        const char* function;
    } cases[] = {
        {"10 ^ 400", "^"},
        {"0 ^ (0 - 1)", "^"},
        {"(0 - 8) ^ 0.5", "^"},
        {"10 ^ 300 * 10 ^ 300", "*"},
        {"10 ^ 308 + 10 ^ 308", "+"},
        {"0 - 10 ^ 308 - 10 ^ 308", "-"},
        {"(10 ^ 305) s", "s"},
        {"(10 ^ 306) ms", "ms"},
    };
    // The message names the step that went out of range, not the whole term: both powers in 10 ^
    // 308 + 10 ^ 308 still fit a double, and only their sum does not, so "+" is reported.
    for (const Case& c : cases)
        EXPECT_EQ(e.error(c.term), std::string("TNumerix::evaluate error in function ") + c.function) << c.term;
    EXPECT_TRUE(e.stack().empty());
}

TEST(NumerixStandard, AssignmentAndDeclaration) {
    StdEngine e;
    e.evaluate("x = 5");
    ko::TNumerixVar* x = nullptr;
    ASSERT_TRUE(e.findVar("x", x));
    e.evaluate("x = 7");
    ko::TNumerixVar* same = nullptr;
    ASSERT_TRUE(e.findVar("x", same));
    // The same address shows that the second assignment wrote into the existing object, so a
    // pointer from findVar stays good across it.
    EXPECT_EQ(same, x);
    EXPECT_EQ(e.value("x"), 7);

    // The variable holds a copy: changing it leaves the source alone.
    e.evaluate("y = x");
    e.evaluate("y = 1");
    EXPECT_EQ(e.value("x"), 7);
    EXPECT_EQ(e.value("y"), 1);

    e.evaluate("double d");
    EXPECT_TRUE(e.stack().empty());
    EXPECT_EQ(e.value("d"), 0);
    // The name is already a variable holding 0, and declaring it a second time is an error, not a
    // reset.
    EXPECT_EQ(e.error("double d"), "TNumerix::evaluate error in function double");
    EXPECT_EQ(e.error("z = \"t\""), "TNumerix::evaluate error in function =");
    EXPECT_TRUE(e.stack().empty());

    e.evaluate("r = -2 ^ 2 + round(2.5)");
    EXPECT_EQ(e.value("r"), -1);
}

TEST(NumerixStandard, TableHasTheDocumentedEntries) {
    StdEngine e;
    struct Case {
        const char* name;
        int32_t priority;
        int32_t args;
    } cases[] = {
        {"+", 30, 2},        {"-", 30, 2},       {"=", 5, 2},     {"*", 40, 2},      {"/", 40, 2},     {"==", 40, 2},
        {">", 40, 2},        {"<", 40, 2},       {">=", 40, 2},   {"<=", 40, 2},     {"{", 50, 2},     {"[", 50, 2},
        {"us", 60, 1},       {"ms", 60, 1},      {"s", 60, 1},    {"round", 50, 1},  {"trunc", 50, 1}, {"double", 50, 1},
        {"max", 50, 1},      {"^", 50, 2},       {"integral", 50, 3}, {"average", 50, 3}, {"log", 50, 1}, {"log10", 50, 1},
    };
    // A higher priority binds tighter. "=" has the lowest at 5, so the whole right side is worked
    // out before it is stored.
    for (const Case& c : cases) {
        int32_t p = 0, n = 0;
        ASSERT_TRUE(e.findOperator(c.name, p, n)) << c.name;
        EXPECT_EQ(p, c.priority) << c.name;
        EXPECT_EQ(n, c.args) << c.name;
    }
}

}  // namespace
