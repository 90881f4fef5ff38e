/*
 * Checks the expression evaluator from outside: a text goes into evaluate and the value comes out
 * of resultAsDouble, or an exception carries the error text. The tables use a fresh evaluator for
 * each row, so no row depends on another. The tests below them keep one evaluator over several
 * calls to show what stays between evaluations: variables, and registered operators and functions.
 * Two tests look at the stages before the calculation, the postfix text and the splitting into
 * tokens.
 */
#include "tools/stepsmith/evaluator.h"

#include <gtest/gtest.h>

#include "base/exception.h"

namespace {

double eval(TEvaluator& e, const std::string& expr) {
    e.evaluate(expr);
    return e.resultAsDouble();
}

// The result is read inside the try because some expressions fail only there: an empty text
// evaluates without complaint and then has no value to give. The text for success keeps an
// expression that unexpectedly works from matching an expected message.
std::string errorOf(TEvaluator& e, const std::string& expr) {
    try {
        e.evaluate(expr);
        e.resultAsDouble();
    } catch (const Exception& x) {
        return x.Message;
    }
    return "(no error)";
}

}  // namespace

// Without brackets, equal operators group from the left: 2 ^ 3 ^ 2 is 8 ^ 2 = 64. % and # round
// their operands to integers first, so 7.6 # 2 is 8 # 2 = 4. trunc goes down (-1.5 gives -2),
// while round adds 0.5 and cuts (-1.5 gives -1). Of several values left over, the last one counts,
// as in "1 2 3". A character that belongs to no token, such as } or a tab, ends the expression
// there.
TEST(Evaluator, ValuesFollowTheGroupingRules) {
    struct Case {
        const char* expr;
        double value;
    } cases[] = {
        {"1 + 2 * 3", 7},
        {"(1 + 2) * 3", 9},
        {"10 - 4 - 3", 3},
        {"2 ^ 3 ^ 2", 64},
        {"2 * 3 - 4 * 5 + 6", -20},  // 2*3 - (4*5 + 6)
        {"7 % 2", 1},
        {"7 # 2", 3},
        {"7.6 # 2", 4},
        {"(0 - 7) % 2", 0},
        {"trunc(0 - 1.5)", -2},
        {"round(0 - 1.5)", -1},
        {"round(2.5)", 3},
        {"round2up(7, 2.5)", 7.5},
        {"round2up(7 2.5)", 7.5},
        {"round2up(7, 0)", 0},
        {"log(100)", 2},
        {"3 > 2", 1},
        {"(3 > 2) & (1 < 0)", 0},
        {"(3 > 2) & 1", 1},
        {"3 > 2 + 1", 0},
        {"trunc 2.7 + 1", 3},
        {"1 2 3", 3},
        {"1, 2", 2},
        {"1 + 2 } * 5", 3},
        {"1 + 2\t* 5", 3},
        {"1 + 2)", 3},
        {"5 / 2", 2.5},
        {"2 <= 2", 1},
        {"(2 = 2) = (1 = 1)", 1},
        {"(7 % 4) / (8 # 4)", 1.5},  // two integers divide as reals
        {"(7 % 4) ^ (5 # 2)", 9},
        {"1.5e3", 1.5},  // "e3" is an unknown name and is skipped
    };
    for (const Case& c : cases) {
        TEvaluator e;
        EXPECT_DOUBLE_EQ(eval(e, c.expr), c.value) << c.expr;
    }
}

TEST(Evaluator, PostfixShowsTheSingleStepReduction) {
    TEvaluator e;
    // An arriving operator moves at most one waiting operator to the output. At the + the
    // operators - and * are waiting; only * moves, so - is applied last: 6 - (20 + 6) = -20.
    EXPECT_EQ(e.toPostfix("2 * 3 - 4 * 5 + 6"), "2 3 * 4 5 * 6 + - ");
    EXPECT_EQ(e.toPostfix("round2up(x, 0.5)"), "x 0.5 round2up ");
    EXPECT_EQ(e.toPostfix("a <= b"), "a b <= ");
    // A run of operator characters is one token. "*-" is not a known operator, so it goes straight
    // to the output as a name would.
    EXPECT_EQ(e.toPostfix("a *- b"), "a *- b ");
}

// There is no unary minus, so "-5" lacks an operand. Functions are chosen by operand type as well
// as by name, which is why + fails on a comparison's result. For % and # a divisor that rounds to
// 0, such as 0.4, counts as zero, and an operand beyond 32 bits is refused.
TEST(Evaluator, ErrorsCarryTheirTexts) {
    struct Case {
        const char* expr;
        const char* error;
    } cases[] = {
        {"-5", "Stack is empty"},
        {"", "Error in resultAsDouble"},
        {"unknown", "Error in resultAsDouble"},
        {"trunc(round(2))", "Can not find func trunc 2"},
        {"!2", "Can not find func ! 3"},
        {"(1 > 0) + 1", "Can not find func + 19"},
        {"(7 % 2) % 1.5", "Can not find func % 35"},
        {"trunc trunc 2", "Stack is empty"},
        {"1 / 0", "Floating point division by zero"},
        {"0 / 0", "Invalid floating point operation"},
        {"5 % 0.4", "Division by zero"},
        {"5 # 0.2", "Division by zero"},
        {"10 ^ 400", "Floating point overflow"},
        {"trunc(3000000000)", "Invalid floating point operation"},
        {"round(0 - 3000000000)", "Invalid floating point operation"},
        {"3000000000 % 2", "Invalid floating point operation"},
        {"log(0)", "Floating point division by zero"},
        {"log(0 - 1)", "Invalid floating point operation"},
    };
    for (const Case& c : cases) {
        TEvaluator e;
        EXPECT_EQ(errorOf(e, c.expr), c.error) << c.expr;
    }
}

TEST(Evaluator, ComparisonsAndAndShareOneLevel) {
    TEvaluator e;
    e.setVariable(new TDoubleVar("a", 2));
    e.setVariable(new TDoubleVar("b", 3));
    // Read from the left this is ((a > 1) & b) > 1, and the last > has no form for a truth value
    // and a number. Brackets around both comparisons are therefore required.
    EXPECT_EQ(errorOf(e, "a > 1 & b > 1"), "Can not find func > 19");
    EXPECT_DOUBLE_EQ(eval(e, "(a > 1) & (b > 1)"), 1);
    // unknown operator tokens are skipped: the value of b is left
    EXPECT_DOUBLE_EQ(eval(e, "a != b"), 3);
    EXPECT_DOUBLE_EQ(eval(e, "a == b"), 3);
}

TEST(Evaluator, VariablesAreClonedAndReplaced) {
    TEvaluator e;
    e.setVariable(new TDoubleVar("x", 2.5));
    EXPECT_DOUBLE_EQ(eval(e, "x + 1"), 3.5);
    // The stored x is still 2.5 after taking part in a calculation.
    EXPECT_DOUBLE_EQ(eval(e, "x"), 2.5);
    e.setVariable(new TDoubleVar("x", 10));
    EXPECT_DOUBLE_EQ(eval(e, "x * 2"), 20);
    // names are case-sensitive; an unknown one is ignored
    EXPECT_EQ(errorOf(e, "X + 1"), "Stack is empty");
    // a failed evaluation leaves nothing behind that the next one sees
    EXPECT_EQ(errorOf(e, "x + "), "Stack is empty");
    EXPECT_DOUBLE_EQ(eval(e, "x"), 10);
    // Setting x again replaced the old entry instead of adding a second one.
    EXPECT_EQ(e.values().size(), 1u);
}

TEST(Evaluator, IntegerArithmeticWraps) {
    TEvaluator e;
    e.setVariable(new TIntVar("big", 2147483647));
    // The sum 4294967294 does not fit into 32 bits and comes out less 2^32, as -2.
    EXPECT_DOUBLE_EQ(eval(e, "big + big"), -2.0);
    // -1 rounds to 0 (add 0.5, cut toward zero); -2 rounds to -1
    EXPECT_EQ(errorOf(e, "7 % (0 - 1)"), "Division by zero");
    // The operands round to -2147483648 and -1. The remainder is 0, but the quotient 2147483648 is
    // one more than a 32-bit integer holds, so # reports an overflow.
    EXPECT_DOUBLE_EQ(eval(e, "(0 - 2147483648.7) % (0 - 2)"), 0);
    EXPECT_EQ(errorOf(e, "(0 - 2147483648.7) # (0 - 2)"), "Integer overflow");
}

TEST(Evaluator, RegistrationRules) {
    TEvaluator e;
    int32_t p = 0;
    // A second registration is refused and changes nothing: + keeps priority 30, not 99.
    EXPECT_FALSE(e.addOperator("+", 99, 1));
    ASSERT_TRUE(e.findOperator("+", p));
    EXPECT_EQ(p, 30);
    EXPECT_FALSE(e.addFunction("sqrt", 3, [](TVarStack&, TVarStack&) {}));
    // An operator's name and its function are registered separately. With the name alone, the
    // expression is parsed but fails when the call is made.
    EXPECT_TRUE(e.addOperator("neg", 100, 1));
    EXPECT_EQ(errorOf(e, "neg(1)"), "Can not find func neg");
    // A function takes its operands off the first stack, moves them to the second instead of
    // deleting them, and pushes a new result. The operand is thus still alive when its value is
    // read for the result.
    EXPECT_TRUE(e.addFunction("neg", 3, [](TVarStack& s, TVarStack& d) {
        auto* v = static_cast<TDoubleVar*>(s.back());
        s.pop_back();
        d.push_back(v);
        s.push_back(new TDoubleVar(-v->value));
    }));
    EXPECT_DOUBLE_EQ(eval(e, "neg(4)"), -4);
}

TEST(Evaluator, TokensStopAtForeignCharacters) {
    TEvaluator e;
    size_t pos = 0;
    const std::string text = "a1_<=(3.5e";
    EXPECT_EQ(e.nextToken(text, pos), "a1_");
    EXPECT_EQ(e.nextToken(text, pos), "<=");
    EXPECT_EQ(e.nextToken(text, pos), "(");
    EXPECT_EQ(e.nextToken(text, pos), "3.5");
    EXPECT_EQ(e.nextToken(text, pos), "e");
    EXPECT_EQ(e.nextToken(text, pos), "");
    pos = 0;
    // A foreign character gives an empty token, as the end of the text does, and the position
    // stays before it.
    EXPECT_EQ(e.nextToken("'x'", pos), "");
    EXPECT_EQ(pos, 0u);
    double v = 0;
    // The words inf and nan are refused as numbers, although the C library's conversion accepts
    // them.
    for (const char* word : {".", "1.2.3", "inf", "nan"}) EXPECT_FALSE(TEvaluator::parseNumber(word, v)) << word;
}
