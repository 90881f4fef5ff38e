/*
 * Feeds short scripts to the interpreter and compares the printed result, or the error text, with
 * a fixed string. The table is walked by one test, and a row with several forms is judged by the
 * value of its last form, so a definition and its use fit in one row. A second test evaluates list
 * splicing on a named constant and then looks at the constant itself.
 */
#include <gtest/gtest.h>

#include "scheme_test_util.h"

using scmtest::Case;
using scmtest::run;

namespace {

// An assignment gives back the value it replaced: with x at 1, "(set! x 2)" yields 1, and only a
// further "x" shows the 2.
const Case kForms[] = {
    {"(quote a)", "a"},
    {"' (1 2)", "(1 2)"},
    {"(quote a b)", "error: TScmFunc::eval wrong count args min:1 max:1 count:2"},
    {"(begin 1 2 3)", "3"},
    {"(begin)", "error: TScmFunc::eval wrong count args min:1 max:-1 count:0"},
    {"(define x 1) (set! x 2)", "1"},
    {"(define x 1) (set! x 2) x", "2"},
    {"(set! nowhere-bound 1)", "error: Unknown symbol nowhere-bound"},
    {"(set! 5 1)", "error: contract vioaltion, expected symbol? given: 5"},
    {"(let loop ((i 0)) (if (< i 3) (loop (+ i 1)) i))", "3"},
    {"(let loop ((i 0)) i) (bound? loop)", "#f"},
    {"(let 5 1)", "error: bad syntax in let"},
    {"(let* ((a 1) (b (+ a 1))) b)", "2"},
    {"(let* a 1)", "error: bad syntax int let*"},
    {"(letrec ((ev (lambda (n) (if (= n 0) #t (od (- n 1))))) (od (lambda (n) (if (= n 0) #f (ev (- n 1))))))"
     " (ev 10))",
     "#t"},
    {"(letrec a 1)", "error: bad syntax int letrec"},
    {"(define x 5) ` (1 , x)", "(1 5)"},
    {"` (1 ,@ (list 2 3) 4)", "(1 2 3 4)"},
    {"(define x 5) ` (1 ,@ x 4)", "error: contract violation expected: list given: 5"},
    {"(define x 5) ` (1 ,@ x)", "(1 . 5)"},
    {"` a", "a"},
    {"` (a (b , (+ 1 2)))", "(a (b 3))"},
    {"(bound? car)", "#t"},
    {"(bound? not-a-name)", "#f"},
    {"(bound? 5)", "error: Can not cast from: TScmNumber to: scm::TScmSymbol"},
    {"(define-macro (m x) x)", "m"},
    {"(define-macro m 1)", "error: contract vioaltion, expected symbol? given: m"},
    {"(define-macro (swap a b) (list (quote list) b a)) (swap 1 2)", "(2 1)"},
    {"((macro (a) (list (quote +) a 1)) 41)", "42"},
};

TEST(ScmSyntaxModule, FormsGiveTheirValuesAndErrors) {
    for (const Case& c : kForms) EXPECT_EQ(run(c.script), c.expected) << c.script;
}

// The quote shorthands stand apart from the datum they quote.
// Splicing the same quoted list twice must not join the first result's tail
// into the constant.
TEST(ScmSyntaxModule, SplicingLeavesTheSplicedListAlone) {
    // The final "l" reads the constant after both splices; a 3 or a 4 behind the "(1 2)" would
    // mean that a result was built on its cells.
    EXPECT_EQ(run("(define l (quote (1 2))) ` (,@ l 3) ` (,@ l 4) l"), "(1 2)");
    EXPECT_EQ(run("(define l (quote (1 2))) ` (0 ,@ l 3)"), "(0 1 2 3)");
}

}  // namespace
