// Runs on a real pool thread: output builtins, results, errors, stops,
// refusals and the manager's end in the middle of a run.
#include <chrono>
#include <cmath>
#include <regex>
#include <thread>

#include "script_test_util.h"

namespace scripttest {
namespace {

class ScriptRun : public ScriptTest {};

struct Output {
    const char* script;
    const char* console;
};

TEST_F(ScriptRun, OutputBuiltinsWriteTheTextFormsOfTheirArguments) {
    make();
    const Output cases[] = {
        // every argument followed by a blank; "display" and "println" end the line
        {"(display \"x\" 1)", "\"x\" 1 \r\nvoid\r\n"},
        {"(println \"x\" 1)", "\"x\" 1 \r\nvoid\r\n"},
        {"(print 1 2)", "1 2 void\r\n"},
        {"(print '(a b)) (print 2.5) 5", "(a b) 2.5 5\r\n"},
    };
    for (const Output& c : cases) {
        runToEnd(c.script);
        EXPECT_EQ(console.text, c.console) << c.script;
    }
    EXPECT_EQ(recorder.starts, 4);
    ASSERT_EQ(recorder.endTexts.size(), 4u);
    EXPECT_EQ(recorder.endTexts.back(), "5");
    EXPECT_FALSE(manager->isRunning());
}

TEST_F(ScriptRun, AResultIsWrittenAndLogged) {
    vxtest::LogCapture log;
    make();
    runToEnd("(+ 2 3)");
    EXPECT_EQ(console.text, "5\r\n");
    EXPECT_EQ(log.count("TScriptManager", "SCRIPT END -> 5", ko::LOG_DEBUG), 1);
    EXPECT_EQ(recorder.endTypes, std::vector<int>{scm::SCM_NUMBER});
    EXPECT_EQ(recorder.endTexts, std::vector<std::string>{"5"});
}

TEST_F(ScriptRun, ErrorsReachTheConsoleAndABoxAndEndWithNone) {
    make();
    const std::pair<const char*, const char*> cases[] = {
        {"(display 1", "Unxpected end of file"},
        {"(display)", ""},  // the interpreter's count error
        {"(system:wait-with-progress 1 2)", "Can not cast from:"},
        {"(undefined-thing)", "undefined-thing"},
    };
    for (const auto& [script, part] : cases) {
        boxes.clear();
        runToEnd(script);
        ASSERT_EQ(boxes.size(), 1u) << script;
        EXPECT_NE(boxes[0].find(part), std::string::npos) << boxes[0];
        EXPECT_FALSE(boxes[0].empty()) << script;
        // the console shows the error text, with no line end added
        EXPECT_EQ(console.text, boxes[0]) << script;
        EXPECT_EQ(recorder.ends.back(), nullptr) << script;
        EXPECT_FALSE(manager->isRunning()) << script;
    }
}

TEST_F(ScriptRun, StopEndsTheRunWithVoid) {
    vxtest::LogCapture log;
    make();
    // stopped once it evaluates: its first output is there
    startAndWaitForStart("(display 0) (define (loop) (loop)) (loop)");
    pumpUntil([&] { return !console.text.empty(); });
    EXPECT_TRUE(manager->isRunning());
    manager->stop();
    pumpUntil([&] { return !recorder.ends.empty(); });
    EXPECT_EQ(log.count("TScriptManager", "SCRIPT was terminated by the user", ko::LOG_USER), 1);
    EXPECT_EQ(recorder.ends[0], scm::scmVoid);
    EXPECT_EQ(console.text, "0 \r\nvoid\r\n");
    EXPECT_FALSE(manager->isRunning());
    // the interpreter runs the next script as usual
    runToEnd("(display 7)");
    EXPECT_EQ(console.text, "7 \r\nvoid\r\n");
}

// A stop asked before the evaluation begins (a listener told of the start
// stops the run) is not lost.
TEST_F(ScriptRun, AStopBeforeTheEvaluationBeginsEndsTheRun) {
    make();
    verdilux::TScriptCallback stopper;
    stopper.onStart = [this] { manager->stop(); };
    manager->addCallback(&stopper);
    runToEnd("(define (loop) (loop)) (loop)");
    manager->removeCallback(&stopper);
    EXPECT_EQ(recorder.ends[0], scm::scmVoid);
    // the next run is not stopped
    runToEnd("(display 7)");
    EXPECT_EQ(console.text, "7 \r\nvoid\r\n");
}

TEST_F(ScriptRun, ASecondRunWhileOneRunsIsRefused) {
    vxtest::LogCapture log;
    make();
    startLoop();
    EXPECT_FALSE(manager->run("(display 2)"));
    EXPECT_NE(console.text.find("still running"), std::string::npos);
    EXPECT_EQ(log.count("TScriptManager", "SCRIPT run refused: a script is still running", ko::LOG_WARN), 1);
    manager->stop();
    pumpUntil([&] { return !recorder.ends.empty(); });
    EXPECT_EQ(recorder.starts, 1);
    ASSERT_EQ(recorder.ends.size(), 1u);
    // once it has ended, a run is taken again
    runToEnd("(display 2)");
    EXPECT_EQ(console.text, "2 \r\nvoid\r\n");
}

TEST_F(ScriptRun, ARunsTextIsLoggedOnlyWhenItChanged) {
    vxtest::LogCapture log;
    make();
    runToEnd("1");
    runToEnd("1");
    runToEnd("2");
    EXPECT_EQ(log.count("TScriptManager", "SCRIPT:\n1", ko::LOG_DEBUG), 1);
    EXPECT_EQ(log.count("TScriptManager", "SCRIPT:\n2", ko::LOG_DEBUG), 1);
    EXPECT_EQ(log.count("TScriptManager", "SCRIPT RUN", ko::LOG_DEBUG), 3);
}

// The manager goes while its script runs: it stops the run and waits for
// the job's body, serving the calls the body makes meanwhile.
TEST_F(ScriptRun, DestroyingTheManagerMidRunWaitsForTheRun) {
    make();
    startAndWaitForStart("(define (loop) (loop)) (loop)");
    manager.reset();
    // a run that writes to the console all the time, blocked in its calls
    make();
    startAndWaitForStart("(define (loop) (display 1) (loop)) (loop)");
    manager.reset();
    // and one that has not begun to evaluate yet
    make();
    ASSERT_TRUE(manager->run("(define (loop) (loop)) (loop)"));
    manager.reset();
    SUCCEED();
}

TEST_F(ScriptRun, ShowErrorFromAnotherThread) {
    make();
    std::atomic<bool> done{false};
    std::thread worker([&] {
        manager->showError("Stage not found");
        manager->showError("");
        done = true;
    });
    pumpUntil([&] { return done.load(); });
    worker.join();
    EXPECT_EQ(console.text, "Stage not found");
    EXPECT_EQ(boxes, (std::vector<std::string>{"Stage not found", ""}));
}

// A clock that moves on 10 ms with every reading.
class SteppingClock {
public:
    ko::TDateTime operator()() { return kStart + double(m_ticks.fetch_add(1) * 10) / 86400000.0; }
    static constexpr ko::TDateTime kStart = 46000.5;

private:
    std::atomic<int64_t> m_ticks{0};
};

TEST_F(ScriptRun, WaitWithProgressCountsDownAtMostFourTimesASecond) {
    make();
    auto clock = std::make_shared<SteppingClock>();
    std::vector<ko::TDateTime> sentAt;
    manager->setClock([clock] { return (*clock)(); });
    Recorder timed;
    timed.onProgress = [&](const std::string& text) {
        timed.progress.push_back(text);
        sentAt.push_back((*clock)());
    };
    manager->addCallback(&timed);
    runToEnd("(system:wait-with-progress \"Wait\" 3)");
    manager->removeCallback(&timed);
    EXPECT_EQ(recorder.endTexts, std::vector<std::string>{"void"});
    ASSERT_GE(timed.progress.size(), 2u);
    // the text followed by the remaining time, then one empty text
    EXPECT_EQ(timed.progress.back(), "");
    const std::regex shape("Wait [0-9]:[0-5][0-9]:[0-5][0-9]");
    for (size_t i = 0; i + 1 < timed.progress.size(); ++i)
        EXPECT_TRUE(std::regex_match(timed.progress[i], shape)) << timed.progress[i];
    std::string all;
    for (const std::string& t : timed.progress) all += "[" + t + "]";
    SCOPED_TRACE(all);
    EXPECT_EQ(timed.progress.front(), "Wait 0:00:02");
    EXPECT_EQ(timed.progress[timed.progress.size() - 2], "Wait 0:00:00");
    // three seconds at four a second at most; none closer than 250 ms
    EXPECT_LE(timed.progress.size() - 1, 12u);
    EXPECT_GE(timed.progress.size() - 1, 10u);
    for (size_t i = 1; i + 1 < sentAt.size(); ++i)
        EXPECT_GE((sentAt[i] - sentAt[i - 1]) * 86400000.0, 249.0);
    EXPECT_EQ(recorder.progress, timed.progress);
}

TEST_F(ScriptRun, AWaitOfNoTimeEndsAtItsFirstStep) {
    make();
    for (const char* script : {"(system:wait-with-progress \"Wait\" 0)", "(system:wait-with-progress \"Wait\" -5)"}) {
        recorder.progress.clear();
        runToEnd(script);
        EXPECT_EQ(recorder.endTexts.back(), "void");
        EXPECT_EQ(recorder.progress, std::vector<std::string>{""}) << script;
    }
}

TEST_F(ScriptRun, AStopEndsAWaitWithoutItsEmptyText) {
    make();
    startAndWaitForStart("(system:wait-with-progress \"Wait\" 3600)");
    pumpUntil([&] { return !recorder.progress.empty(); });
    manager->stop();
    pumpUntil([&] { return !recorder.ends.empty(); });
    EXPECT_EQ(recorder.ends[0], scm::scmVoid);
    for (const std::string& text : recorder.progress) EXPECT_FALSE(text.empty());
}

TEST(ScriptOutput, RemainingTimeAsTimeOfDay) {
    const std::pair<double, const char*> cases[] = {
        {0, " 0:00:00"},         {10, " 0:00:10"},       {2.999, " 0:00:02"},
        {3661, " 1:01:01"},      {36000, " 10:00:00"},   {25 * 3600, " 1:00:00"},  // only the part below a day
        {86399.9999, " 0:00:00"},
        // a wait of any number a script gives: infinite, none, far
        {HUGE_VAL, " 0:00:00"},  {-HUGE_VAL, " 0:00:00"}, {std::nan(""), " 0:00:00"},
        {1e308, " 0:00:00"},     {-1e308, " 0:00:00"},
    };
    for (const auto& [seconds, text] : cases) EXPECT_EQ(verdilux::formatRemaining(seconds / 86400), text) << seconds;
}

}  // namespace
}  // namespace scripttest
