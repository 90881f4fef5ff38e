#include <gtest/gtest.h>

#include "scheme/gc.h"
#include "scheme_test_util.h"

using scmtest::Case;
using scmtest::run;
using scmtest::runPrinted;

namespace {

const Case kScripts[] = {
    {"", "void"},
    {"  ; only a comment", "void"},
    {"(define x 2) (* x 3)", "6"},
    {"(define x 5)", "x"},
    {"(+)", "0"},
    {"(*)", "1"},
    {"(- 5)", "-5"},
    {"(/ 4)", "0.25"},
    {"(- 10 1 2)", "7"},
    {"(+ 1 2.5)", "3.5"},
    {"(+ \"ab\" \"cd\")", "\"abcd\""},
    {"(+ \"x\" 2)", "\"x2\""},
    {"(+ \"x\" #t)", "\"x#t\""},
    {"(+ 1 #t)", "error: Can not cast from: TScmBool to: scm::TScmNumber"},
    {"(+ \"x\" (lambda (a) a))", "error: Not implemeted"},
    {"(< 1 2)", "#t"},
    {"(> 1 2)", "#f"},
    {"(<= 2 2)", "#t"},
    {"(>= 1 2)", "#f"},
    {"(!= 1 2)", "#t"},
    {"(= 1 1)", "#t"},
    {"(< \"abc\" \"abd\")", "#t"},
    {"(< \"ab\" \"abc\")", "#t"},
    {"(< 1 \"a\")", "error: Can not cast from: TScmString to: scm::TScmNumber"},
    {"(= 1 \"a\")", "#f"},
    {"(< #t #f)", "error: Not implemeted"},
    {"(if #f 1)", "void"},
    {"(if #t 1 2)", "1"},
    {"(if #f 1 2)", "2"},
    {"(if 0 1 2)", "error: Can not cast from: TScmNumber to: scm::TScmBool"},
    {"(if #t)", "error: TScmFunc::eval wrong count args min:2 max:3 count:1"},
    {"(define 5 1)", "error: contract vioaltion, expected symbol? given: 5"},
    {"(define (f a b) (+ a b)) (f 1 2)", "3"},
    {"(define (f a b) (+ a b)) f", "<procedure:f>"},
    {"(lambda (a) a)", "<procedure>"},
    {"((lambda (a b) (* a b)) 6 7)", "42"},
    {"((lambda (a) a))", "error: TScmFunc::eval wrong count args min:1 max:1 count:0"},
    {"((lambda () 1 2 3))", "3"},
    {"(define (f) ) (f)", "error: TScmFunc::eval wrong count args min:2 max:-1 count:1"},
    {"(let ((a 1) (b 2)) (+ a b))", "3"},
    {"(let loop ((i 0)) (if (< i 3) (loop (+ i 1)) i))", "3"},
    {"(let loop ((i 0)) (if (< i 3) (loop (+ i 1)) i)) loop", "error: Unknown symbol loop"},
    {"(let 5 1)", "error: bad syntax in let"},
    {"(define x 1) (let ((x 2) (y x)) y)", "1"},
    {"undefined-name", "error: Unknown symbol undefined-name"},
    {"(1 2)", "error: Can not cast from: TScmNumber to: scm::TScmFunc"},
    {"(define (fact n) (if (< n 2) 1 (* n (fact (- n 1))))) (fact 10)", "3628800"},
    {"(define (fib n) (if (< n 2) n (+ (fib (- n 1)) (fib (- n 2))))) (fib 15)", "610"},
    {"(call/cc (lambda (k) 1))", "1"},
    {"(+ 1 (call/cc (lambda (k) (* 10 (k 5)))))", "6"},
    {"(call/cc 5)", "error: Can not cast from: TScmNumber to: scm::TScmFunc"},
    {"(call/cc (lambda (k) (k 1 2)))", "error: TScmFunc::eval wrong count args min:1 max:1 count:2"},
    {"(call/cc (lambda (k) k))", "<call/cc>"},
    {"null", "()"},
    {"eof", "eof"},
    {"void", "void"},
    {"#(1 \"a\" #t)", "[1,\"a\",#t]"},
    {"0.1", "0.100000001490116"},
    {"(define x 1) )", "error: Unexpected close bracket"},
    {"(define x", "error: Unxpected end of file"},
};

}  // namespace

TEST(ScmScript, ScriptsGiveTheirValues) {
    for (const Case& c : kScripts) EXPECT_EQ(run(c.script), c.expected) << c.script;
}

TEST(ScmScript, DefinitionsLandInTheRunsOwnEnvironment) {
    EXPECT_EQ(run("(define x 2) (* x 3)"), "6");
    EXPECT_FALSE(scmtest::script().env->isBound("x"));
    EXPECT_EQ(run("x"), "error: Unknown symbol x");
}

TEST(ScmScript, PrintWritesEachValueAndASpace) {
    EXPECT_EQ(runPrinted("(print 1 \"a\" #t (lambda (x) x))"), "1 \"a\" #t <procedure> \n=> void");
    EXPECT_EQ(runPrinted("(print (+ 1 2)) (print 4)"), "3 \n4 \n=> void");
    EXPECT_EQ(run("(print)"), "error: TScmFunc::eval wrong count args min:1 max:-1 count:0");
}

TEST(ScmScript, ErrorMessageStartsWithTheTrace) {
    std::string m = scmtest::errorOf("(define (f x) (+ x #t))\n(f 1)");
    // The last evaluated expressions, oldest first, each ended by CR LF.
    EXPECT_EQ(m,
              "(define (f x) (+ x #t))\r\ndefine\r\n(f 1)\r\nf\r\n1\r\n(+ x #t)\r\n+\r\nx\r\n#t\r\n Can not cast from: "
              "TScmBool to: scm::TScmNumber");
}

TEST(ScmScript, TraceKeepsOnlyTheLastTen) {
    std::string m = scmtest::errorOf("1 2 3 4 5 6 7 8 9 10 11 12 13 nope");
    EXPECT_EQ(m, "5\r\n6\r\n7\r\n8\r\n9\r\n10\r\n11\r\n12\r\n13\r\nnope\r\n Unknown symbol nope");
}

TEST(ScmScript, AddedPrimitiveReplacesBuiltIn) {
    scm::TScmScript s;
    static int calls = 0;
    s.addPrimitive(
        "print",
        [](void* data, scm::TScmCore* core, scm::TScmEnv*, scm::TScmBase* args) {
            ++*static_cast<int*>(data);
            core->pushResult(scm::car(args));
        },
        &calls, 1, 1, false);
    EXPECT_EQ(s.eval("(print 7)")->toString(), "7");
    EXPECT_EQ(calls, 1);
}

TEST(ScmScript, SelfTailCallKeepsTheProgramStackBounded) {
    static size_t deepest = 0;
    scm::TScmScript s;
    s.addPrimitive(
        "probe",
        [](void*, scm::TScmCore* core, scm::TScmEnv*, scm::TScmBase*) {
            deepest = std::max(deepest, core->program.size());
            core->pushResult(scm::scmVoid);
        },
        nullptr, 0, 0, false);
    EXPECT_EQ(s.eval("(define (loop i) (probe) (if (< i 1000000) (loop (+ i 1)) i)) (loop 0)")->toString(),
              "1000000");
    EXPECT_LT(deepest, 20u);
}
