#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "base/datetime.h"
#include "scheme/core.h"
#include "scheme/gc.h"
#include "scheme/program.h"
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
    {"(define s \"ab\") (+ s \"cd\") s", "\"ab\""},
    {"(define n 5) (- n) (/ n) n", "5"},
    {"(+ #t 1)", "error: Can not cast from: TScmBool to: scm::IArithmetic"},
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
    EXPECT_EQ(s.eval("(define (loop i) (probe) (if (< i 200000) (loop (+ i 1)) i)) (loop 0)")->toString(),
              "200000");
    EXPECT_LT(deepest, 20u);
}

namespace {

int64_t g_highest = 0;

void pairPrim(void*, scm::TScmCore* core, scm::TScmEnv*, scm::TScmBase* args) {
    core->pushResult(scm::cons(scm::car(args), scm::cadr(args)));
}

void gcPeakPrim(void*, scm::TScmCore* core, scm::TScmEnv*, scm::TScmBase*) {
    g_highest = std::max(g_highest, scm::TGC::getInstance()->count());
    core->pushResult(scm::scmVoid);
}

}  // namespace

TEST(ScmRunLoop, AllocatingLoopsKeepMemoryFlatAndReachableValuesSurvive) {
    scm::TScmScript s;
    s.addPrimitive("pair", pairPrim, nullptr, 2, 2, false);
    s.addPrimitive("gc-peak", gcPeakPrim, nullptr, 0, 0, false);
    scm::TGC::getInstance()->collect();
    const int64_t base = scm::TGC::getInstance()->count();
    // the growth a run allows between collections follows the cost of
    // marking what lives (in one process, also what earlier tests left, such
    // as their symbols)
    const int64_t growth = std::max(scm::TScmScript::kCollectGrowth, scm::TGC::getInstance()->lastMarkWork());
    g_highest = 0;
    // Each turn makes a pair and two numbers and drops them; the list kept
    // in "keep" must come through every collection intact.
    scm::TScmBase* v = s.eval(
        "(define keep (pair 1 (pair 2 (pair 3 null))))"
        "(define (churn i) (pair i i) (gc-peak) (if (< i 300000) (churn (+ i 1)) keep))"
        "(churn 0)");
    EXPECT_EQ(v->toString(), "(1 2 3 . ())");
    EXPECT_LT(g_highest - base, 3 * growth);
}

// A program that runs many short scripts (a remote control, a fuzzer) keeps
// its memory flat: a run's garbage counts towards the next collection even
// when no single run makes enough to collect, and ended runs leave the list
// of cores, which every pass of the run loop walks.
TEST(ScmRunLoop, ManyShortRunsKeepMemoryAndTheCoreListFlat) {
    scm::TScmScript s;
    scm::TGC* gc = scm::TGC::getInstance();
    gc->collect();
    const int64_t base = gc->count();
    const int64_t allowed = std::max(scm::TScmScript::kCollectGrowth, gc->lastMarkWork());
    const int32_t cores = scm::coreList().count();
    int64_t highest = 0;
    // runs of every length from a few steps to a few passes of the run
    // loop, so that collections fall at every point of a run, also right
    // after its own core ended (its value must still be there)
    for (int i = 0; i < 3000; ++i) {
        const std::string n = std::to_string(i % 300);
        const scm::TScmBase* v =
            s.eval("(define (f x) (if (> x 0) (begin (list x \"text\") (f (- x 1))) (list x x))) (f " + n + ")");
        ASSERT_EQ(v->toString(), "(0 0)");
        highest = std::max(highest, gc->count() - base);
        ASSERT_EQ(scm::coreList().count(), cores) << i;
    }
    EXPECT_LT(highest, 2 * allowed + 1000);
    // a run's tasks leave the list with it
    EXPECT_EQ(s.eval("(define t (task-run (lambda () (+ 1 2)))) (task-join t)")->toString(), "3");
    EXPECT_EQ(scm::coreList().count(), cores);
}

namespace {

// Runs the text and stops the run from another thread once the script has
// called (started); gives what the run returned.
scm::TScmBase* evalStoppedOnceStarted(scm::TScmScript& s, const std::string& text) {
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
        s.terminate();
    });
    scm::TScmBase* v = s.eval(text);
    stopper.join();
    return v;
}

}  // namespace

TEST(ScmRunLoop, TerminateStopsALongRun) {
    scm::TScmScript s;
    EXPECT_EQ(evalStoppedOnceStarted(s, "(started) (let loop ((i 0)) (loop (+ i 1)))"), scm::scmVoid);
    // The stopped run's core still holds steps; a collection frees it.
    scm::TGC::getInstance()->collect();
    EXPECT_EQ(s.eval("(+ 1 1)")->toString(), "2");
}

TEST(ScmRunLoop, TerminateStopsAnUnquotedExpressionThatRunsOn) {
    // The unquoted expression is evaluated while the quasiquote is expanded,
    // on a core of its own.
    scm::TScmScript s;
    EXPECT_EQ(evalStoppedOnceStarted(s, "`(1 ,(let loop ((i 0) (acc '())) (started) (loop i (cons i acc))))"),
              scm::scmVoid);
    scm::TGC::getInstance()->collect();
    // the next run is not stopped, and a nested evaluation still gives its value
    EXPECT_EQ(s.eval("`(1 ,(let loop ((i 0)) (if (< i 5000) (loop (+ i 1)) i)))")->toString(), "(1 5000)");
}

TEST(ScmRunLoop, ErrorsInPrimitivesEndTheRun) {
    scm::TScmScript s;
    s.addPrimitive(
        "boom", [](void*, scm::TScmCore*, scm::TScmEnv*, scm::TScmBase*) { throw Exception("boom failed"); }, nullptr,
        0, 0, false);
    testing::internal::CaptureStdout();
    std::string m;
    try {
        s.eval("(print 1) (boom) (print 2)");
    } catch (const Exception& e) {
        m = e.Message;
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "1 \n");
    EXPECT_EQ(m, "(print 1)\r\nprint\r\n1\r\n(boom)\r\nboom\r\n boom failed");
}

namespace {

std::string writeFile(const std::string& dir, const std::string& name, const std::string& text) {
    std::string path = dir + "/" + name;
    FILE* f = std::fopen(path.c_str(), "w");
    std::fputs(text.c_str(), f);
    std::fclose(f);
    return path;
}

}  // namespace

TEST(ScmLibrary, LoadUseAndEvalFile) {
    char a[] = "/tmp/scmlibA-XXXXXX";
    char b[] = "/tmp/scmlibB-XXXXXX";
    ASSERT_TRUE(mkdtemp(a) && mkdtemp(b));
    writeFile(a, "both.scm", "(define from 1) 1");
    writeFile(b, "both.scm", "(define from 2) 2");
    writeFile(a, "both", "(define from 3) 3");
    writeFile(b, "both", "(define from 4) 4");
    std::string inner = writeFile(a, "inner.scm", "(define secret 7) (* secret 6)");
    scm::TScmScript s;
    s.lib->addPath(a);
    s.lib->addPath(b);
    s.lib->addPath(a);
    EXPECT_EQ(s.lib->folders.size(), 4u);  // the two program folders, then a and b once each
    EXPECT_EQ(s.eval("(use \"both\") from")->toString(), "1");
    EXPECT_EQ(s.eval("(load \"both\") from")->toString(), "4");
    EXPECT_EQ(s.eval("(eval-file \"" + inner + "\")")->toString(), "42");
    // Definitions land in the environment the file was loaded from.
    EXPECT_EQ(s.eval("(define (f) (eval-file \"" + inner + "\") secret) (f)")->toString(), "7");
    auto error = [&](const std::string& text) {
        try {
            s.eval(text);
        } catch (const Exception& e) {
            return e.Message.substr(e.Message.rfind("\r\n ") + 3);
        }
        return std::string();
    };
    EXPECT_EQ(error("(define (f) (eval-file \"" + inner + "\") 1) (f) secret"), "Unknown symbol secret");
    EXPECT_EQ(error("(use \"missing\")"), "File missing.scm not exist!");
    EXPECT_EQ(error("(load \"missing\")"), "File missing not exist!");
    EXPECT_EQ(error("(eval-file \"/nonexistent/x.scm\")"), "File /nonexistent/x.scm not exist!");
    EXPECT_EQ(error("(load 5)"), "Can not cast from: TScmNumber to: scm::TScmString");
    std::filesystem::remove_all(a);
    std::filesystem::remove_all(b);
}

namespace {
int g_waitPolls = 0;
std::string g_waitText;
}  // namespace

TEST(ScmRunLoop, WaitNotifiesOnEveryPollAndEndsWithVoid) {
    scm::TScmScript s;
    s.addPrimitive(
        "wait-ms",
        [](void*, scm::TScmCore* core, scm::TScmEnv* env, scm::TScmBase* args) {
            const double days = scm::asNumber(scm::car(args))->value / 86400000.0;
            auto* wait = new scm::TScmWait("waiting", ko::now() + days, [](ko::TBase* w) {
                ++g_waitPolls;
                g_waitText = ko::checkedCast<scm::TScmWait>(w)->message;
            });
            core->pushProgram(scm::runSelfStep, env, wait);
        },
        nullptr, 1, 1, false);
    g_waitPolls = 0;
    EXPECT_EQ(s.eval("(wait-ms 0)")->toString(), scm::scmVoid->toString());
    EXPECT_EQ(g_waitPolls, 1);  // already due: one last notification
    EXPECT_EQ(s.eval("(wait-ms 30) 5")->toString(), "5");
    EXPECT_GT(g_waitPolls, 2);
    EXPECT_EQ(g_waitText, "waiting");
}
