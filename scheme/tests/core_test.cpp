/*
 * Drives the evaluator core directly, without going through a script's own run loop. Its two
 * stacks are checked: results, where a null entry marks the start of an argument list, and the
 * program of pending steps that step() works off. Most tests build their own core and borrow the
 * shared script's global environment, so results and trace start empty. The list helpers, the
 * global list of cores and the chain of environments are covered as well.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "base/logger.h"
#include "base/sync.h"
#include "scheme/reader.h"
#include "base/tests/test_util.h"
#include "scheme_test_util.h"

using namespace scm;
using scmtest::errorText;
using scmtest::parse;

namespace {

class ScmCore : public testing::Test {
protected:
    void SetUp() override { global = scmtest::script().env; }
    TScmEnv* global = nullptr;
};

}  // namespace

TEST_F(ScmCore, PopListTakesValuesDownToTheMarker) {
    TScmCore core;
    // The void lies below the marker and must still be there after popList, which removes the null
    // entry but nothing under it.
    core.pushResult(scmVoid);
    core.pushResult(nullptr);
    EXPECT_EQ(core.popList(), nullptr);
    EXPECT_EQ(core.popResult(), scmVoid);
    core.pushResult(nullptr);
    core.pushResult(new TScmNumber(1));
    core.pushResult(new TScmNumber(2));
    // The top of the stack is the last argument. Taking 2 first and putting 1 in front of it
    // restores the call order (1 2).
    EXPECT_EQ(core.popList()->toString(), "(1 2)");
    EXPECT_TRUE(core.results.empty());
    EXPECT_EQ(errorText([&] { core.popList(); }), "TScmCore::popResult -> stack empty");
    EXPECT_EQ(errorText([&] { core.peekResult(); }), "TScmCore::popResult -> stack empty");
    EXPECT_EQ(core.topResult(), nullptr);
}

TEST_F(ScmCore, ACallLeavesExactlyOneValue) {
    TScmCore core;
    EXPECT_EQ(core.eval(global, parse("(+ 1 2)"))->toString(), "3");
    EXPECT_EQ(core.results.size(), 1u);
    EXPECT_TRUE(core.isDone());
}

TEST_F(ScmCore, BodiesYieldTheirLastValue) {
    TScmCore core;
    auto* empty = new TScmLambda(nullptr, nullptr, nullptr, global);
    // This marker stands for an empty argument list. finishRunStep takes the arguments from the
    // result stack, so it has to be pushed before the steps run.
    core.pushResult(nullptr);
    core.pushProgram(finishRunStep, global, empty);
    while (core.step()) {
    }
    EXPECT_EQ(core.popResult(), scmVoid);
    EXPECT_TRUE(core.results.empty());
    // The values 1 and 2 of the earlier body expressions must be dropped, otherwise more than one
    // result would be left.
    EXPECT_EQ(core.eval(global, parse("((lambda (a) 1 2 a) 3)"))->toString(), "3");
    EXPECT_EQ(core.results.size(), 1u);
}

TEST_F(ScmCore, TraceKeepsTheLastTenExpressions) {
    TScmCore core;
    for (int i = 1; i <= 25; ++i) core.eval(global, new TScmNumber(i));
    EXPECT_EQ(core.traceText(), "16\r\n17\r\n18\r\n19\r\n20\r\n21\r\n22\r\n23\r\n24\r\n25\r\n");
}

TEST_F(ScmCore, TraceExpressionsSurviveCollections) {
    TScmCore core;
    // The trace holds expressions that nothing else refers to once eval is done. As a root the
    // core keeps them alive through collect(), and it is taken out again before it leaves the
    // scope.
    TGC::getInstance()->addRoot(&core);
    core.eval(global, parse("(+ 1 (+ 2 3))"));
    TGC::getInstance()->collect();
    // An expression is recorded when its evaluation starts, so the outer call comes before its
    // operator and arguments. The seven entries stay under the limit of ten.
    EXPECT_EQ(core.traceText(), "(+ 1 (+ 2 3))\r\n+\r\n1\r\n(+ 2 3)\r\n+\r\n2\r\n3\r\n");
    TGC::getInstance()->removeRoot(&core);
}

TEST_F(ScmCore, UnwindLogsPendingArgumentsAndEmptiesTheProgram) {
    vxtest::LogCapture log;
    TScmCore core;
    core.pushProgram(frameMarkerStep, nullptr, nullptr);
    core.pushProgram(evalStep, global, new TScmString("a\tb\nc"));
    core.pushProgram(frameMarkerStep, nullptr, nullptr);
    core.pushResult(scmVoid);
    core.unwind();
    EXPECT_TRUE(core.isDone());
    EXPECT_EQ(core.results.size(), 1u);
    // Of the three pending steps just the evalStep gives a log line, with tab and line feed
    // escaped. The frame markers carry no value and are dropped silently.
    EXPECT_EQ(log.texts(), std::vector<std::string>{"DEBUG TScmCore: SCM: \"a\\tb\\nc\""});
}

TEST_F(ScmCore, ListOperations) {
    EXPECT_EQ(car(nullptr), nullptr);
    EXPECT_EQ(errorText([] { car(scmNull); }), "contract vioaltion, expected pair? given: ()");
    EXPECT_EQ(errorText([] { cdr(new TScmNumber(4)); }), "contract vioaltion, expected pair? given: 4");
    TScmBase* l = parse("(1 2 3)");
    EXPECT_EQ(listLength(l), 3);
    EXPECT_EQ(cadr(l)->toString(), "2");
    EXPECT_EQ(cddr(l)->toString(), "(3)");
    TScmBase* rest = l;
    EXPECT_EQ(popArg(rest)->toString(), "1");
    EXPECT_EQ(rest->toString(), "(2 3)");
    // rest shares its pairs with l, so appending 4 behind (3) also lengthens l.
    appendTail(cdr(rest), new TScmNumber(4));
    EXPECT_EQ(l->toString(), "(1 2 3 4)");
    setTail(l, new TScmNumber(5));
    EXPECT_EQ(l->toString(), "(1 2 3 4 . 5)");
    // The function is applied to each element: car of (a 1) and of (b 2) gives (a b).
    EXPECT_EQ(mapList(car, parse("((a 1) (b 2))"))->toString(), "(a b)");
    EXPECT_EQ(errorText([] { mapList(car, scmNull); }), "contract vioaltion, expected pair? given: ()");
    EXPECT_EQ(errorText([] { listLength(new TScmNumber(1)); }),
              "Can not cast from: TScmNumber to: scm::TScmPair");
}

TEST_F(ScmCore, CoresEnterAndLeaveTheGlobalList) {
    // Other cores may be alive already, such as those of the shared script, so the test counts
    // relative to this number.
    int before = coreList().count();
    auto* a = new TScmCore();
    auto* copy = new TScmCore(*a);
    // A copied core is not entered in the list, and deleting it must not take out an entry either.
    EXPECT_EQ(coreList().count(), before + 1);
    EXPECT_EQ(coreList()[before], a);
    delete a;
    delete copy;
    EXPECT_EQ(coreList().count(), before);
}

TEST_F(ScmCore, EnvironmentsBindLookUpAndSet) {
    auto* outer = new TScmEnv(global);
    auto* inner = new TScmEnv(outer);
    auto* x = new TScmSymbol("x");
    outer->define("x", new TScmNumber(1));
    EXPECT_EQ(inner->define(x, new TScmNumber(2)), x);
    EXPECT_EQ(inner->lookup(x)->toString(), "2");
    EXPECT_EQ(outer->lookup(x)->toString(), "1");
    // set returns the value it replaces. The fresh symbol object shows that bindings are found by
    // name, not by identity.
    EXPECT_EQ(inner->set(new TScmSymbol("x"), new TScmNumber(3))->toString(), "2");
    EXPECT_EQ(outer->lookup(x)->toString(), "1");
    auto* y = new TScmSymbol("y");
    outer->define("y", new TScmNumber(5));
    // y is bound in the outer frame alone, so set changes it there and creates no binding in
    // inner.
    EXPECT_EQ(inner->set(y, new TScmNumber(6))->toString(), "5");
    EXPECT_EQ(outer->lookup(y)->toString(), "6");
    EXPECT_EQ(inner->bindings.count("y"), 0u);
    EXPECT_TRUE(inner->isBound("y"));
    EXPECT_TRUE(inner->isBound("car") || inner->isBound("+"));
    EXPECT_FALSE(inner->isBound("Y"));

    vxtest::LogCapture log;
    EXPECT_EQ(errorText([&] { inner->lookup(new TScmSymbol("zz")); }), "Unknown symbol zz");
    // The three frames are inner, outer and global.
    EXPECT_EQ(log.lines().size(), 3u);  // once per frame of the chain
    log.clear();
    EXPECT_EQ(errorText([&] { inner->set(new TScmSymbol("zz"), scmVoid); }), "Unknown symbol zz");
    EXPECT_EQ(log.lines().size(), 1u);
    EXPECT_FALSE(inner->isBound("zz"));
    EXPECT_EQ(errorText([] { TScmEnv e(new TScmNumber(1)); }), "Can not cast from: TScmNumber to: scm::TScmEnv");
    EXPECT_EQ(errorText([&] { inner->lookup(new TScmString("x")); }),
              "Can not cast from: TScmString to: scm::TScmSymbol");
}
