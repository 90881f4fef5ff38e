// The experiment's script primitives run by the Scheme interpreter on an
// experiment object's document: frame times, corrected frames by index and
// by time, check points, and the stepwise analysis as listeners see it.
#include "analysis_util.h"
#include "experiment/experiment.h"
#include "scheme/core.h"
#include "scheme/fmatrix.h"
#include "scheme/script.h"

using namespace verdilux;

namespace {

struct Case {
    const char* script;
    const char* expected;
};

class ExpScriptTest : public vxtest::ExperimentTest {
protected:
    void SetUp() override {
        ExperimentTest::SetUp();
        exp = std::make_unique<TExperiment>();
        script = std::make_unique<scm::TScmScript>();
        script->addModule(exp.get(), false);
        exp->document.addCallback(&work);
    }
    void TearDown() override {
        exp->document.removeCallback(&work);
        script.reset();
        exp.reset();
        ExperimentTest::TearDown();
    }
    TExpData& doc() { return exp->document; }
    // The printed value, or "error: " with the error's own message.
    std::string run(const std::string& text) {
        try {
            scm::TScmBase* v = script->eval(text);
            return v ? v->toString() : "<null>";
        } catch (const Exception& e) {
            const size_t p = e.Message.rfind("\r\n ");
            return "error: " + (p == std::string::npos ? e.Message : e.Message.substr(p + 3));
        }
    }
    // three frames at 0, 20 and 40 ms whose pixels hold 100 * i + x
    void threeFrames() {
        vxtest::addFrames(doc(), 3, 4, 2, [](int32_t i, int32_t x, int32_t) { return uint16_t(100 * i + x); });
    }

    // "first-pixel" gives the first pixel of an image as a number
    void addFirstPixel() {
        script->addPrimitive(
            "first-pixel",
            [](void*, scm::TScmCore* core, scm::TScmEnv*, scm::TScmBase* args) {
                auto* v = ko::checkedCast<scm::TScmFMatrix>(scm::car(args));
                core->pushResult(new scm::TScmNumber(*v->matrix()->at(0, 0)));
            },
            nullptr, 1, 1, false);
    }

    std::unique_ptr<TExperiment> exp;
    std::unique_ptr<scm::TScmScript> script;
    vxtest::WorkLog work;
};

TEST_F(ExpScriptTest, TheExperimentValue) {
    const Case cases[] = {
        {"(experiment? 1)", "#f"},
        {"(experiment? \"x\")", "#f"},
        {"(experiment? ())", "#f"},
        {"(experiment? (experiment-current))", "#t"},
        {"(experiment-current)", "object: TExpData"},
        {"(experiment-images-time->list (experiment-current))", "()"},
        {"(experiment-checkpoints->list (experiment-current))", "()"},
        {"(experiment-images-time->list 5)", "error: Can not cast from: TScmNumber to: scm::TScmRefData<verdilux::TExpData>"},
    };
    for (const auto& c : cases) EXPECT_EQ(run(c.script), c.expected) << c.script;
    // the values are counted references: the document outlives them
    run("(define e (experiment-current)) (set! e 0)");
    EXPECT_EQ(run("(experiment? (experiment-current))"), "#t");
}

TEST_F(ExpScriptTest, FramesByIndexAndByTime) {
    threeFrames();
    const Case cases[] = {
        {"(experiment-images-time->list (experiment-current))", "(0 20 40)"},
        {"(fmatrix-size (experiment-images-get (experiment-current) 2.9))", "(4 2)"},
        {"(experiment-images-get (experiment-current) 3)",
         "error: experiment-images-get -> image 3 does not exist (3 images)"},
        {"(experiment-images-get (experiment-current) -1)",
         "error: experiment-images-get -> image -1 does not exist (3 images)"},
        {"(experiment-images-get (experiment-current) 100000)",
         "error: experiment-images-get -> image 100000 does not exist (3 images)"},
        {"(map cdr (experiment-images-take (experiment-current) 40 10))", "(20 40)"},
        {"(experiment-images-take (experiment-current) 41 50)", "error: Time interval does not contain any images"},
        {"(experiment-images-take (experiment-current) 21 39)", "error: Time interval does not contain any images"},
    };
    for (const auto& c : cases) EXPECT_EQ(run(c.script), c.expected) << c.script;
    addFirstPixel();
    EXPECT_EQ(run("(first-pixel (experiment-images-get (experiment-current) 2))"), "200");
    EXPECT_EQ(run("(first-pixel (car (car (experiment-images-take (experiment-current) 15 25))))"), "100");
}

TEST_F(ExpScriptTest, CheckPointsAsListAndAsVariables) {
    doc().Checkpoints.add(TFsCheck(ko::TIME(1500), "fo"));
    doc().Checkpoints.add(TFsCheck(ko::TIME(2000000), "fm"));
    EXPECT_EQ(run("(experiment-checkpoints->list (experiment-current))"), "((\"fo\" . 1.5) (\"fm\" . 2000))");
    EXPECT_EQ(run("(experiment-checkpoints-import (experiment-current)) (- fm fo)"), "1998.5");
}

TEST_F(ExpScriptTest, StepwiseAnalysisAsListenersSeeIt) {
    threeFrames();
    doc().Areas.add(vxtest::rectArea(0, 0, 1, 1, "a"));
    run("(analyse-begin (experiment-current))");
    EXPECT_EQ(work.lines,
              (std::vector<std::string>{"start 3 ", "start 4 Create Avg Kinetics", "end 4 0"}));
    // the analysis starts from a cleared one: the areas are gone with it
    EXPECT_EQ(doc().Areas.count(), 0);
    run("(analyse-end (experiment-current))");
    EXPECT_EQ(work.lines.back(), "end 3 0");
}

}  // namespace
