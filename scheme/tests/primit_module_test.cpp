/*
 * Runs short Scheme scripts through the shared interpreter and compares the printed value, or the
 * trimmed error text, with a table of expectations. The rows cover evaluation in an environment,
 * apply, map, call/cc and the timing procedures. A separate test measures real elapsed time, which
 * a printed result can't show.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "scheme_test_util.h"

using scmtest::Case;
using scmtest::run;

namespace {

// Map goes on until its longest list ends: (1 2) with (10) gives 1+10=11, then + gets 2 alone,
// hence (11 2). Calling k abandons the rest of its lambda, so the 2 is dropped and 1+10 gives 11.
const Case kPrimitives[] = {
    {"(list)", "()"},
    {"(list 1 2)", "(1 2)"},
    {"(environment? (the-environment))", "#t"},
    {"(eval (quote (+ 1 2)) (the-environment))", "3"},
    {"(eval (quote (define e1 7)) (the-environment)) e1", "7"},
    {"(eval (quote (+ 1 2)) 5)", "error: Can not cast from: TScmNumber to: scm::TScmEnv"},
    {"(apply + (list 1 2 3))", "6"},
    {"(apply + (quote ()))", "0"},
    {"(apply car (list (list 5) 7))", "error: TScmFunc::eval wrong count args min:1 max:1 count:2"},
    {"(apply car (list (list 5)))", "5"},
    {"(apply (lambda (a b) (- a b)) (list 5 1))", "4"},
    {"(apply if (list #t 1 2))", "error: apply: <syntax: if> is no procedure"},
    {"(apply 5 (list 1))", "error: Can not cast from: TScmNumber to: scm::TScmFunc"},
    {"(apply + 5)", "error: contract vioaltion, expected pair? given: 5"},
    {"(map + (list 1 2) (list 10 20))", "(11 22)"},
    {"(map + (list 1 2) (list 10))", "(11 2)"},
    {"(map (lambda (x) (* x x)) (list 1 2 3))", "(1 4 9)"},
    {"(map car (quote ()))", "error: contract vioaltion, expected pair? given: ()"},
    {"(map car)", "error: TScmFunc::eval wrong count args min:2 max:-1 count:1"},
    {"(map 1 (list 1))", "error: Can not cast from: TScmNumber to: scm::TScmFunc"},
    {"(call/cc (lambda (k) 1))", "1"},
    {"(+ 1 (call/cc (lambda (k) (k 10) 2)))", "11"},
    {"(sleep 1)", "void"},
    {"(sleep \"a\")", "error: Can not cast from: TScmString to: scm::TScmNumber"},
    {"(number? (tick-count))", "#t"},
};

TEST(ScmPrimitModule, ProceduresGiveTheirValuesAndErrors) {
    for (const Case& c : kPrimitives) EXPECT_EQ(run(c.script), c.expected) << c.script;
}

TEST(ScmPrimitModule, SleepWaitsWhileATaskKeepsRunning) {
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(run("(sleep 200)"), "void");
    // Just a lower bound, since a loaded machine may wake the script later than asked.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
}

}  // namespace
