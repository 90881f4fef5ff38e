/*
 * Evaluates short scripts with type predicates, boolean operators and comparisons and compares the
 * printed result or error message. The cases sit in a table that one test walks through.
 */
#include <gtest/gtest.h>

#include "scheme_test_util.h"

using scmtest::Case;
using scmtest::run;

namespace {

// Each literal makes a new object, so (eq? 1 1) is false while a variable is eq? to itself; eqv?
// compares the values. The boolean operators take booleans and do not treat other values as true.
// Lists closed to a ring check that list? and equal? come to an end.
const Case kLogic[] = {
    {"(boolean? #f)", "#t"},
    {"(boolean? 0)", "#f"},
    {"(symbol? (quote a))", "#t"},
    {"(symbol? (quote ()))", "#t"},
    {"(procedure? car)", "#t"},
    {"(procedure? if)", "#t"},
    {"(procedure? (lambda () 1))", "#t"},
    {"(procedure? 1)", "#f"},
    {"(pair? (list 1))", "#t"},
    {"(pair? (quote ()))", "#f"},
    {"(number? 1)", "#t"},
    {"(port? 1)", "#f"},
    {"(environment? 1)", "#f"},
    {"(list? (list 1 2))", "#t"},
    {"(list? (cons 1 2))", "#f"},
    {"(list? (quote ()))", "#t"},
    {"(define l (list 1 2)) (set-cdr! (cdr l) l) (list? l)", "#f"},
    {"(eof-object? eof)", "#t"},
    {"(eof-object? 1)", "#f"},
    {"(null? (quote ()))", "#t"},
    {"(null? (list 1))", "#f"},
    {"(zero? 0)", "#t"},
    {"(zero? 1)", "#f"},
    {"(zero? #f)", "error: Can not cast from: TScmBool to: scm::TScmNumber"},
    {"(core? 1)", "#f"},
    {"(and #t #f)", "#f"},
    {"(or #f #t)", "#t"},
    {"(and)", "#t"},
    {"(or)", "#f"},
    {"(and #t 1)", "error: Can not cast from: TScmNumber to: scm::TScmBool"},
    {"(and 1 2)", "error: Not implemeted"},
    {"(not #t)", "#f"},
    {"(define b #t) (not b) b", "#t"},
    {"(not (list 1))", "error: Can not cast from: TScmPair to: scm::ILogic"},
    {"(eq? 1 1)", "#f"},
    {"(define a 1) (eq? a a)", "#t"},
    {"(eqv? 1 1)", "#t"},
    {"(= 1 1)", "#t"},
    {"(equal? (list 1 2) (list 1 2))", "#t"},
    {"(equal? (list 1 2) (list 1 2 3))", "#f"},
    {"(equal? (quote a) (quote a))", "error: Can not cast from: TScmSymbol to: scm::ILogic"},
    {"(define l (list 1 2)) (set-cdr! (cdr l) l) (define m (list 1 2)) (set-cdr! (cdr m) m) (equal? l m)", "#t"},
};

TEST(ScmLogicModule, PredicatesAndComparisons) {
    for (const Case& c : kLogic) EXPECT_EQ(run(c.script), c.expected) << c.script;
}

}  // namespace
