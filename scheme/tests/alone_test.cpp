// A core that runs alone takes the steps that follow a step at once where it
// can; everything a script or its reader can see must be as with one step a
// pass: values, printed output, error messages with their trace, and the
// log of an error's unwinding. Each script runs both ways: alone, and beside
// an idle core, which makes the run loop take one step a pass.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "base/tests/test_util.h"
#include "scheme/gc.h"
#include "scheme_test_util.h"

namespace {

struct BothWaysOutcome {
    std::string printed;
    std::string value;  // or the whole error message
    std::vector<std::string> log;
};

BothWaysOutcome runOneWay(scm::TScmScript& s, const std::string& text, bool alone) {
    scm::TGC* gc = scm::TGC::getInstance();
    scm::TScmCore* idle = nullptr;
    if (!alone) {
        idle = new scm::TScmCore();
        gc->addRoot(idle);
    }
    BothWaysOutcome out;
    {
        vxtest::LogCapture log;
        testing::internal::CaptureStdout();
        try {
            scm::TScmBase* v = s.eval(text);
            out.value = v ? v->toString() : "<null>";
        } catch (const Exception& e) {
            out.value = "error: " + e.Message;
        }
        out.printed = testing::internal::GetCapturedStdout();
        out.log = log.texts();
    }
    if (idle) {
        gc->removeRoot(idle);
        delete idle;
    }
    return out;
}

const char* const kBothWays[] = {
    "(define (fib n) (if (< n 2) n (+ (fib (- n 1)) (fib (- n 2))))) (fib 12)",
    "(define (loop i acc) (if (< i 50) (loop (+ i 1) (cons i acc)) (length acc))) (loop 0 null)",
    // closures made in a frame that the self tail call then binds again
    "(define (f n acc) (if (= n 0) acc (f (- n 1) (cons (lambda () n) acc)))) (map (lambda (g) (g)) (f 3 null))",
    "(let loop ((i 0) (s 0)) (if (< i 10) (loop (+ i 1) (+ s i)) s))",
    "(let* ((a 1) (b (+ a 1))) (* a b))",
    "(letrec ((ev (lambda (n) (if (= n 0) #t (od (- n 1))))) (od (lambda (n) (if (= n 0) #f (ev (- n 1)))))) (ev 9))",
    "(define (g x) (define y (* x 2)) (+ x y)) (g 4)",
    "(define (h . all) all) (list (h) (h 1 2 3))",
    "(define (k a . more) (cons a more)) (k 1 2 3)",
    "(+ 1 (call/cc (lambda (k) (* 10 (k 5)))))",
    "(define again #f) (define n 0) (print (+ 100 (call/cc (lambda (k) (set! again k) 0)))) (set! n (+ n 1))"
    " (if (< n 3) (again n) n)",
    "`(1 ,(+ 1 1) ,@(list 3 4) (5 ,(* 2 3)))",
    "(eval '(+ 1 (* 2 3)) (the-environment))",
    "(define e (the-environment)) (define x 4) (eval (quote x) e)",
    "(apply + (list 1 2 3))",
    "(map (lambda (x) (* x x)) '(1 2 3))",
    "(map + '(1 2) '(10 20))",
    "(define-macro (swap a b) `(let ((tmp ,a)) (set! ,a ,b) (set! ,b tmp))) (define p 1) (define q 2) (swap p q)"
    " (list p q)",
    "(list (eq? 1 1) (eq? (+ 1 2) (+ 1 2)) (eq? (quote a) (quote a)) (eq? null null) (eqv? 2 2) (equal? '(1 (2)) '(1 (2))))",
    "(define a 5) (list (eq? a a) (= a 5) (!= a 4) (<= a 5) (>= a 6) (> a 1) (< \"a\" \"b\"))",
    "(list (- 5) (/ 4) (- 10 1 2) (* 2 3 4) (+ \"ab\" \"cd\" 1) (+))",
    "(list (null? null) (null? '(1)) (zero? 0) (not #t) (pair? '(1)) (number? 1) (symbol? (quote a)) (car '(1 2))"
    " (cdr '(1)) (cons 1 null))",
    "(define v (vector-create)) (vector-resize! v 3) (vector-set! v 1 7) (list (vector-ref v 1) v)",
    "(print 1 (+ 2 3) \"x\") (print 'done)",
    "(define s 0) (define (add! x) (set! s (+ s x))) (add! 1) (add! 2) s",
    "(begin 1 2 (+ 1 2))",
    "(if #f 1)",
    "((lambda () 1 2 3))",
    "(define (twice f) (lambda (x) (f (f x)))) ((twice (lambda (y) (* y 3))) 2)",
    "(sleep 1) (+ 1 1)",
    "(define t (task-run (+ 1 2))) (task-join t)",
    "(define (count-to name n) (if (> n 0) (begin (print name n) (count-to name (- n 1)))))"
    " (define t (task-run (count-to \"a\" 4))) (count-to \"b\" 4) (task-join t)",
    // errors, at every place of a call
    "(define (f x) (+ x #t)) (f 1)",
    "(+ 1 nope 2)",
    "(+ 1 2 nope)",
    "(nope 1 2)",
    "(list 1 (+ 2 nope) 3)",
    "(define (f a b) a) (f 1)",
    "(define (f a) (g a)) (f 1)",
    "((lambda (x) (x)) 5)",
    "(define (f n) (if (< n 5) (f (+ n 1)) (car n))) (f 0)",
    "(vector-ref (vector-create) 3)",
    "(let ((a 1)) (+ a (undefined-thing)))",
    "(list 1 2 (car '()))",
    "(if (< 1 2) (+ 1 zzz) 0)",
    "(define x 1) (set! y 2)",
    "(1 2)",
    "(< 1)",
    "(if 0 1 2)",
    "(define (f) (print \"inside\") (boom)) (print \"before\") (f)",
    "(map (lambda (x) (car x)) '(1 2))",
    "(apply nope '(1))",
    "(define (deep n) (if (= n 0) (car 5) (+ 1 (deep (- n 1))))) (deep 20)",
};

TEST(ScmAlone, ARunAloneLooksLikeOneStepAPass) {
    scm::TScmScript s;
    for (const char* text : kBothWays) {
        const BothWaysOutcome stepped = runOneWay(s, text, false);
        const BothWaysOutcome alone = runOneWay(s, text, true);
        EXPECT_EQ(alone.value, stepped.value) << text;
        EXPECT_EQ(alone.printed, stepped.printed) << text;
        EXPECT_EQ(alone.log, stepped.log) << text;
    }
}

TEST(ScmAlone, StepsAreTakenAtOnceOnlyAlone) {
    // a primitive that records how many steps wait when it runs
    static std::vector<size_t> depths;
    scm::TScmScript s;
    s.addPrimitive(
        "depth",
        [](void*, scm::TScmCore* core, scm::TScmEnv*, scm::TScmBase*) {
            depths.push_back(core->program.size());
            core->pushResult(scm::scmVoid);
        },
        nullptr, 0, 0, false);
    const std::string text = "(define (f x) (depth) (+ x 1)) (list (f 1) (depth) (f (f 2)))";
    depths.clear();
    const BothWaysOutcome stepped = runOneWay(s, text, false);
    const std::vector<size_t> steppedDepths = depths;
    depths.clear();
    const BothWaysOutcome alone = runOneWay(s, text, true);
    EXPECT_EQ(alone.value, "(2 void 4)");
    EXPECT_EQ(stepped.value, alone.value);
    // the program the primitive sees is the same either way
    EXPECT_EQ(depths, steppedDepths);
}

TEST(ScmAlone, AnEvaluationThatEvaluatesItselfRunsAsStepsAndStops) {
    // Each evaluation of x evaluates x again: taken at once, it would grow
    // the machine stack without end; as steps, a stop ends it.
    scm::TScmScript s;
    static std::atomic<bool> started;
    started = false;
    s.addPrimitive(
        "started",
        [](void*, scm::TScmCore* core, scm::TScmEnv*, scm::TScmBase*) {
            started = true;
            core->pushResult(scm::scmVoid);
        },
        nullptr, 0, 0, false);
    std::thread stopper([&] {
        while (!started) std::this_thread::yield();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        s.terminate();
    });
    scm::TScmBase* v = s.eval("(define e (the-environment)) (define x (list (quote eval) (quote x) (quote e))) (started) (eval x e)");
    stopper.join();
    EXPECT_EQ(v, scm::scmVoid);
    scm::TGC::getInstance()->collect();
    EXPECT_EQ(s.eval("(+ 1 1)")->toString(), "2");
}

TEST(ScmNames, ANameLivesWhileASymbolOrBindingHasIt) {
    scm::TScmScript s;
    scm::TGC* gc = scm::TGC::getInstance();
    EXPECT_EQ(s.eval("(string->symbol \"only-made-here\")")->toString(), "only-made-here");
    gc->collect();
    EXPECT_EQ(scm::findName("only-made-here"), nullptr);
    // a binding keeps its name after the symbol that made it is gone
    auto* frame = new scm::TScmEnv();
    gc->addRoot(frame);
    frame->define(new scm::TScmSymbol("kept-by-binding"), scm::scmTrue);
    gc->collect();
    ASSERT_NE(scm::findName("kept-by-binding"), nullptr);
    EXPECT_EQ(frame->lookup(new scm::TScmSymbol("kept-by-binding")), scm::scmTrue);
    EXPECT_EQ(frame->bindings.count("kept-by-binding"), 1u);
    gc->removeRoot(frame);
    gc->collect();
    EXPECT_EQ(scm::findName("kept-by-binding"), nullptr);
}

TEST(ScmNames, FramesWithManyNamesFindEveryOne) {
    // past a few names a frame keeps an index; names bound again keep
    // their slot, and inner frames still hide outer ones
    scmtest::script();
    scm::TGC* gc = scm::TGC::getInstance();
    auto* outer = new scm::TScmEnv();
    gc->addRoot(outer);
    auto* inner = new scm::TScmEnv(outer);
    for (int i = 0; i < 300; ++i) outer->define("n" + std::to_string(i), new scm::TScmNumber(i));
    for (int i = 0; i < 300; i += 3) outer->define("n" + std::to_string(i), new scm::TScmNumber(-i));
    inner->define("n7", scm::scmTrue);
    EXPECT_EQ(outer->bindings.size(), 300u);
    for (int i = 0; i < 300; ++i) {
        const std::string name = "n" + std::to_string(i);
        auto* symbol = new scm::TScmSymbol(name);
        const std::string expected = i == 7 ? "#t" : std::to_string(i % 3 ? i : -i);
        ASSERT_EQ(inner->lookup(symbol)->toString(), expected) << name;
        ASSERT_EQ(inner->lookup(symbol)->toString(), expected) << name;  // from the remembered slot
        EXPECT_EQ(outer->bindings.count(name), 1u);
    }
    EXPECT_EQ(outer->bindings.count("n300"), 0u);
    EXPECT_EQ(inner->bindings.count("n8"), 0u);
    EXPECT_EQ(inner->set(new scm::TScmSymbol("n299"), scm::scmFalse)->toString(), "299");
    EXPECT_EQ(outer->lookup(new scm::TScmSymbol("n299")), scm::scmFalse);
    EXPECT_EQ(scmtest::errorText([&] { inner->lookup(new scm::TScmSymbol("n300")); }), "Unknown symbol n300");
    gc->removeRoot(outer);
    gc->collect();
}

}  // namespace
