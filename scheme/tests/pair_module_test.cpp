/*
 * Runs scripts that build, read, change and measure pairs, and compares the printed values and
 * errors.
 */
#include <gtest/gtest.h>

#include "scheme_test_util.h"

using scmtest::Case;
using scmtest::run;

namespace {

// The empty list ends a list, so (cons 1 (quote ())) prints as (1) without a dot. length counts
// each pair of a ring once, giving 2, instead of running forever.
const Case kPairs[] = {
    {"(cons 1 2)", "(1 . 2)"},
    {"(cons 1 (quote ()))", "(1)"},
    {"(cdr (cons 1 (quote ())))", "()"},
    {"(car (list 1 2))", "1"},
    {"(cdr (list 1 2))", "(2)"},
    {"(car 5)", "error: contract vioaltion, expected pair? given: 5"},
    {"(cdr (quote ()))", "error: contract vioaltion, expected pair? given: ()"},
    {"(define p (list 1 2)) (set-car! p 9) p", "(9 2)"},
    {"(define p (list 1 2)) (set-cdr! p (quote ())) p", "(1)"},
    {"(set-car! 1 2)", "error: Can not cast from: TScmNumber to: scm::TScmPair"},
    {"(length (quote ()))", "0"},
    {"(length (list 1 2 3))", "3"},
    {"(length (cons 1 2))", "error: Can not cast from: TScmNumber to: scm::TScmPair"},
    {"(define l (list 1 2)) (set-cdr! (cdr l) l) (length l)", "2"},
};

TEST(ScmPairModule, ProceduresGiveTheirValuesAndErrors) {
    for (const Case& c : kPairs) EXPECT_EQ(run(c.script), c.expected) << c.script;
}

}  // namespace
