/*
 * Checks tasks that scripts start with task-run: their results, joining, taking turns, sleeping,
 * being stopped and living through garbage collection. Most tests hand one script to a helper and
 * compare its text, with printed lines ahead of the "=>" result where the order of output matters.
 * The stop test drives a TScmScript itself, because it needs a second thread to end the run while
 * eval is still waiting.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "scheme/gc.h"
#include "scheme_test_util.h"

using scmtest::Case;
using scmtest::run;
using scmtest::runPrinted;

namespace {

// Asking for a result right after the start gives void, since the task has not finished; task-join
// waits for it and gives 42. An error inside a task becomes the outcome of the whole run, even
// though the main program ends in a plain 5.
const Case kTasks[] = {
    {"(task-result (task-run (lambda () 42)))", "void"},
    {"(define t (task-run (lambda () 42))) (task-join t)", "42"},
    {"(define t (task-run (lambda () 42))) (task-join t) (list (task-result t) (task-result t) (task-completed? t))",
     "(42 42 #t)"},
    {"(define t (task-run (lambda () (sleep 50) 1))) (task-completed? t)", "#f"},
    {"(task? (task-run (lambda () 1)))", "#t"},
    {"(task? 1)", "#f"},
    {"(core? (task-run (lambda () 1)))", "#t"},
    {"(task-join 1)", "error: Can not cast from: TScmNumber to: scm::TScmCore"},
    {"(task-run (lambda () (car 1))) 5", "error: contract vioaltion, expected pair? given: 1"},
    {"(define t (task-run (lambda () (sleep 30) 7))) (sleep 1) (task-join t)", "7"},
};

TEST(ScmTaskModule, TasksGiveTheirResults) {
    for (const Case& c : kTasks) EXPECT_EQ(run(c.script), c.expected) << c.script;
}

// The expected text pins strict turns, one printed line from each task with "a" first as it was
// started first. A change in how the interpreter shares time between tasks can therefore show up
// here.
TEST(ScmTaskModule, TwoTasksInterleave) {
    EXPECT_EQ(runPrinted("(define (count tag n) (if (> n 0) (begin (print tag n) (count tag (- n 1)))))"
                         "(define a (task-run (lambda () (count \"a\" 3))))"
                         "(define b (task-run (lambda () (count \"b\" 3))))"
                         "(task-join a) (task-join b) 1"),
              "\"a\" 3 \n\"b\" 3 \n\"a\" 2 \n\"b\" 2 \n\"a\" 1 \n\"b\" 1 \n=> 1");
}

// A task that prints while the main program sleeps: the sleep does not hold
// it up, and the run waits for the task before it ends.
TEST(ScmTaskModule, SleepLetsATaskRun) {
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(runPrinted("(task-run (lambda () (print \"task\"))) (sleep 100) (print \"main\") 2"),
              "\"task\" \n\"main\" \n=> 2");
    // Only a lower bound is checked, so a slow machine cannot make this fail.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
}

// Both sleeps last 100 seconds, so the test ends quickly only if terminate wakes the waiting run.
TEST(ScmTaskModule, StopFromAnotherThreadEndsARunWithSleepingTasks) {
    scm::TScmScript s;
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        s.terminate();
    });
    scm::TScmBase* v = s.eval("(task-run (lambda () (sleep 100000))) (sleep 100000)");
    // The thread uses s by reference, so it has to finish before s goes out of scope.
    stopper.join();
    EXPECT_EQ(v, scm::scmVoid);
    // The stopped run's task does not go on in the next run.
    EXPECT_EQ(s.eval("(+ 1 1)")->toString(), "2");
}

// A task that nothing refers to survives collections until it is done.
TEST(ScmTaskModule, UnreferencedTaskSurvivesCollection) {
    // The task is bound to no name. The main loop allocates lists to provoke collections, and the
    // task counts to 3000 against the main loop's 2000, so it has work left for longer.
    EXPECT_EQ(runPrinted("(task-run (lambda () (let loop ((i 0)) (if (< i 3000) (loop (+ i 1)) (print i)))))"
                         "(let loop ((i 0)) (if (< i 2000) (begin (list 1 2 3) (loop (+ i 1)))))"
                         "1"),
              "3000 \n=> 1");
}

}  // namespace
