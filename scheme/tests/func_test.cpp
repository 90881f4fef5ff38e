/*
 * Checks how procedures are called: argument counts, evaluation order, rest parameters, macros,
 * continuations, cloning and the thread a primitive runs on. Each test has an interpreter of its
 * own, and small primitives record what happened in globals that the test reads afterwards. The
 * result helper turns a script's value or its error into text, so both are compared in the same
 * way.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "base/sync.h"
#include "scheme/reader.h"
#include "base/tests/test_util.h"
#include "scheme_test_util.h"

using namespace scm;
using scmtest::parse;

namespace {

// Gives the printed value, or "error: " and the innermost message. An error text can have several
// lines; what follows the last line break plus blank is kept, so "a\r\n b" becomes "b".
std::string result(TScmScript& s, const std::string& text) {
    try {
        return s.eval(text)->toString();
    } catch (const Exception& e) {
        std::string m = e.Message;
        size_t p = m.rfind("\r\n ");
        return "error: " + (p == std::string::npos ? m : m.substr(p + 3));
    }
}

// Test helpers registered as primitives: "args" returns its argument list
// printed as a string, "note" records its argument's printed form, "keep"
// and "kept" hold one value across calls.
std::vector<std::string> g_notes;
// A plain pointer the collector does not know of. It is good only while the interpreter that
// stored it still binds the value, so a script calls keep before kept.
TScmBase* g_kept = nullptr;

void argsPrim(void*, TScmCore* core, TScmEnv*, TScmBase* args) {
    // A call without arguments passes null, not an empty list object, hence the separate text.
    core->pushResult(new TScmString(args ? args->toString() : "null"));
}
void notePrim(void*, TScmCore* core, TScmEnv*, TScmBase* args) {
    g_notes.push_back(car(args)->toString());
    // A primitive has to leave one value on the result stack, even when it has nothing to say.
    core->pushResult(scmVoid);
}
void keepPrim(void*, TScmCore* core, TScmEnv* env, TScmBase* args) {
    g_kept = car(args);
    env->define("*kept*", g_kept);  // keeps it reachable
    core->pushResult(scmVoid);
}
void keptPrim(void*, TScmCore* core, TScmEnv*, TScmBase*) { core->pushResult(g_kept); }

class ScmProcedures : public testing::Test {
protected:
    void SetUp() override {
        // The notes are global and would otherwise carry over from the test before.
        g_notes.clear();
        // A maximum of -1 means no upper limit.
        s.addPrimitive("args", argsPrim, nullptr, 1, -1, false);
        s.addPrimitive("none", argsPrim, nullptr, 0, 0, false);
        s.addPrimitive("note", notePrim, nullptr, 1, 1, false);
        s.addPrimitive("keep", keepPrim, nullptr, 1, 1, false);
        s.addPrimitive("kept", keptPrim, nullptr, 0, 0, false);
    }
    TScmScript s;
};

}  // namespace

TEST_F(ScmProcedures, PrimitiveArgumentCounts) {
    // The doubled quotes appear because the value is a string and prints with its own quotes.
    EXPECT_EQ(result(s, "(args 1)"), "\"(1)\"");
    EXPECT_EQ(result(s, "(args 1 2)"), "\"(1 2)\"");
    EXPECT_EQ(result(s, "(args 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20)"),
              "\"(1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20)\"");
    EXPECT_EQ(result(s, "(args)"), "error: TScmFunc::eval wrong count args min:1 max:-1 count:0");
    EXPECT_EQ(result(s, "(none)"), "\"null\"");
    EXPECT_EQ(result(s, "(none 1)"), "error: TScmFunc::eval wrong count args min:0 max:0 count:1");
    EXPECT_EQ(result(s, "args"), "<primitive: args>");
    EXPECT_EQ(result(s, "if"), "<syntax: if>");
}

TEST_F(ScmProcedures, ArgumentsAreEvaluatedLeftToRightBeforeTheCall) {
    // note returns void, so args sees three voids, while the notes hold the order in which the
    // arguments were evaluated.
    EXPECT_EQ(result(s, "(args (note 1) (note 2) (note 3))"), "\"(void void void)\"");
    EXPECT_EQ(g_notes, (std::vector<std::string>{"1", "2", "3"}));
}

TEST_F(ScmProcedures, RestParametersAndTheEmptyParameterList) {
    // The reader has no dotted pairs: (a b . rest) is built by hand.
    auto* params = cons(new TScmSymbol("a"), cons(new TScmSymbol("b"), new TScmSymbol("rest")));
    // The parsed text is the list of body expressions, here the single expression rest, and not a
    // call of rest.
    auto* lambda = new TScmLambda(nullptr, params, parse("(rest)"), s.env);
    // The two named parameters are required, and the symbol in the tail lifts the upper limit.
    EXPECT_EQ(lambda->min, 2);
    EXPECT_EQ(lambda->max, -1);
    s.env->define("f", lambda);
    EXPECT_EQ(result(s, "(f 1 2)"), "()");
    EXPECT_EQ(result(s, "(f 1 2 3 4)"), "(3 4)");
    EXPECT_EQ(result(s, "(f 1)"), "error: TScmFunc::eval wrong count args min:2 max:-1 count:1");
    // A bare symbol in place of the parameter list collects all arguments.
    s.env->define("g", new TScmLambda(nullptr, new TScmSymbol("all"), parse("(all)"), s.env));
    EXPECT_EQ(result(s, "(g 1 2)"), "(1 2)");
    // With an empty parameter list the argument count is not checked, and the surplus arguments
    // are ignored.
    EXPECT_EQ(result(s, "((lambda () 1) 1 2 3)"), "1");
    // The tail 5 is neither a pair nor a symbol. Building the lambda succeeds; the error comes
    // when a call binds its arguments.
    auto* bad = new TScmLambda(nullptr, cons(new TScmSymbol("a"), new TScmNumber(5)), parse("(a)"), s.env);
    s.env->define("h", bad);
    EXPECT_EQ(result(s, "(h 1)"), "error: TScmLambda::finishRun -> wrong type(5) as variable");
    EXPECT_EQ(result(s, "((lambda (5) 1) 2)"), "error: Can not cast from: TScmNumber to: scm::TScmSymbol");
}

TEST_F(ScmProcedures, MacrosGetTheirArgumentsUnevaluated) {
    // x is bound to the list (+ 1 2) itself, as the note shows. The body returns that list, and
    // its evaluation in the caller's place gives 3.
    auto* m = new TScmMacro(new TScmSymbol("m"), parse("(x)"), parse("((note x) x)"), s.env);
    s.env->define("m", m);
    EXPECT_EQ(result(s, "(m (+ 1 2))"), "3");
    EXPECT_EQ(g_notes, std::vector<std::string>{"(+ 1 2)"});
    EXPECT_EQ(result(s, "m"), "<macro:m>");
    EXPECT_EQ(result(s, "(m)"), "error: TScmFunc::eval wrong count args min:1 max:1 count:0");
}

TEST_F(ScmProcedures, ContinuationsEscape) {
    // return is called from inside the loop at i = 42, the first value over 41, and drops
    // everything still pending in the lambda, so 999 is never noted.
    EXPECT_EQ(result(s,
                     "(define (first-over limit)"
                     "  (call/cc (lambda (return)"
                     "    (let loop ((i 0)) (if (> i limit) (return i) (loop (+ i 1))))"
                     "    (note 999))))"
                     "(first-over 41)"),
              "42");
    EXPECT_TRUE(g_notes.empty());
    // (k 2) skips the rest of f but keeps the addition waiting outside call/cc: 10 + 2 = 12.
    EXPECT_EQ(result(s, "(define (f k) (note 1) (k 2) (note 3)) (+ 10 (call/cc f))"), "12");
    EXPECT_EQ(g_notes, std::vector<std::string>{"1"});
}

TEST_F(ScmProcedures, ContinuationsReEnter) {
    // The continuation is entered again after call/cc has returned. Each entry binds v anew, 0, 1,
    // 2 and then 3, where the loop stops with 3 * 10.
    EXPECT_EQ(result(s,
                     "(define (run)"
                     "  (let ((v (call/cc (lambda (c) (keep c) 0))))"
                     "    (note v)"
                     "    (if (< v 3) ((kept) (+ v 1)) (* v 10))))"
                     "(run)"),
              "30");
    EXPECT_EQ(g_notes, (std::vector<std::string>{"0", "1", "2", "3"}));
    // Re-entered after the define around it has run: it runs again.
    g_notes.clear();
    // (k 5) goes back into the define, which binds k to 5 and yields the symbol k. The expressions
    // after the define are not run a second time, so there is just one note.
    EXPECT_EQ(result(s, "(define k (call/cc (lambda (c) c))) (note k) (if (= k 5) k (k 5))"), "k");
    EXPECT_EQ(g_notes, std::vector<std::string>{"<call/cc>"});
}

TEST_F(ScmProcedures, ClonesKeepTheirValues) {
    auto* prim = dynamic_cast<TScmPrimitive*>(s.env->lookup(new TScmSymbol("args"))->clone());
    ASSERT_NE(prim, nullptr);
    EXPECT_EQ(prim->name, "args");
    EXPECT_EQ(prim->min, 1);
    EXPECT_EQ(prim->max, -1);
    auto* lambda = new TScmLambda(new TScmSymbol("f"), parse("(a b)"), nullptr, s.env);
    auto* copy = dynamic_cast<TScmLambda*>(lambda->clone());
    EXPECT_EQ(copy->toString(), "<procedure:f>");
    EXPECT_EQ(copy->min, 2);
    // The clone shares the parameter list with the original instead of copying it.
    EXPECT_EQ(copy->params, lambda->params);
}

namespace {

std::thread::id g_callbackThread;

void failingPrim(void*, TScmCore*, TScmEnv*, TScmBase*) {
    // The thread is stored before the throw, so the test can check it for a failed call too.
    g_callbackThread = std::this_thread::get_id();
    throw Exception("device gone");
}

void answerPrim(void*, TScmCore* core, TScmEnv*, TScmBase* args) {
    g_callbackThread = std::this_thread::get_id();
    core->pushResult(car(args));
}

}  // namespace

TEST_F(ScmProcedures, MainThreadPrimitivesRunThereAndTheirErrorsEndTheScriptAsOthersDo) {
    ko::initSync();
    s.addPrimitive("answer", answerPrim, nullptr, 1, 1, true);
    // Run off the main thread, the script's wait serving the main thread's
    // calls here.
    auto runOnWorker = [&](const std::string& text) {
        // Written by the worker and read after join, so it needs no lock. result turns script
        // errors into text, which keeps them from leaving the thread function.
        std::string out;
        std::atomic<bool> done{false};
        std::thread worker([&] {
            out = result(s, text);
            done = true;
        });
        while (!done) ko::pumpSyncRequests(10);
        // The join must wait until the loop above has seen done: a primitive bound to the main
        // thread needs that loop to serve it, and joining earlier would leave both threads
        // waiting.
        worker.join();
        return out;
    };
    EXPECT_EQ(runOnWorker("(answer 5)"), "5");
    EXPECT_EQ(g_callbackThread, std::this_thread::get_id());
    for (const bool mainThread : {false, true}) {
        SCOPED_TRACE(mainThread ? "on the main thread" : "on the script's thread");
        g_notes.clear();
        // Registering under the same name again replaces the primitive, so both rounds run the
        // same script with the other thread setting.
        s.addPrimitive("fail", failingPrim, nullptr, 0, 0, mainThread);
        // the error with its message, and nothing after it runs
        EXPECT_EQ(runOnWorker("(note (fail)) (answer 5)"), "error: device gone");
        EXPECT_EQ(g_notes, std::vector<std::string>());
        // In the first round the callback must have run on the worker, in the second on this
        // thread.
        EXPECT_EQ(g_callbackThread == std::this_thread::get_id(), mainThread);
        // the interpreter is whole afterwards
        EXPECT_EQ(runOnWorker("(answer 6)"), "6");
    }
}
