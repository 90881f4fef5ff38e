// The experiment's script primitives run by the Scheme interpreter on an
// experiment object's document: frame times, corrected frames by index and
// by time, check points, and the stepwise analysis as listeners see it.
#include "analysis_util.h"
#include "numerix/fmtx_numerix.h"
#include "experiment/experiment.h"
#include "scheme/core.h"
#include "scheme/fmatrix.h"
#include "scheme/script.h"

using namespace verdilux;

namespace {

// Feeds short Scheme programs to an interpreter bound to a fresh experiment and compares the
// printed result, or the text of the error, with what is expected. The fixture registers the
// experiment as a module of the interpreter and listens to the document's work, and its run()
// turns both values and exceptions into strings, so successes and failures can share one table of
// cases. Tests fill the document from C++ and read it through scripts, or change it by script and
// inspect it from C++. What scripts change in the document stays there from one run() to the next
// within a test, so the order of calls matters.
struct Case {
    const char* script;
    const char* expected;
};

class ExpScriptTest : public vxtest::ExperimentTest {
protected:
    void SetUp() override {
        // The base set-up comes first: it starts the sync and thread support and registers the
        // classes a document needs.
        ExperimentTest::SetUp();
        exp = std::make_unique<TExperiment>();
        script = std::make_unique<scm::TScmScript>();
        script->addModule(exp.get(), false);
        exp->document.addCallback(&work);
    }
    void TearDown() override {
        // The listener is detached while the document still exists, then the script goes before
        // the experiment whose raw pointer it was given. The base tear-down stops threads and sync
        // last.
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
            // Only the text after the last "\r\n " is kept, so any context put before it drops out
            // of the comparison. The 3 skips those three characters: "A\r\n B" is found at 1 and
            // gives "B".
            const size_t p = e.Message.rfind("\r\n ");
            return "error: " + (p == std::string::npos ? e.Message : e.Message.substr(p + 3));
        }
    }
    // three frames at 0, 20 and 40 ms whose pixels hold 100 * i + x
    void threeFrames() {
        // The frames are 4 wide and 2 high. The row does not enter the value, so both rows of
        // frame 2 read 200, 201, 202, 203.
        vxtest::addFrames(doc(), 3, 4, 2, [](int32_t i, int32_t x, int32_t) { return uint16_t(100 * i + x); });
    }

    // "first-pixel" gives the first pixel of an image as a number
    void addFirstPixel() {
        script->addPrimitive(
            "first-pixel",
            [](void*, scm::TScmCore* core, scm::TScmEnv*, scm::TScmBase* args) {
                auto* v = ko::checkedCast<scm::TScmFMatrix>(scm::car(args));
                // With threeFrames() the pixel at (0, 0) is 100 times the frame index, so this one
                // number tells which frame a script received.
                core->pushResult(new scm::TScmNumber(*v->matrix()->at(0, 0)));
            },
            nullptr, 1, 1, false);
    }

    std::unique_ptr<TExperiment> exp;
    std::unique_ptr<scm::TScmScript> script;
    vxtest::WorkLog work;
};

TEST_F(ExpScriptTest, TheExperimentValue) {
    // The predicate answers #f for a value of another type, while a primitive that needs the
    // document fails with a cast error, as the last row shows.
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
    // The document is a member of the experiment, so dropping a script's last reference to it must
    // not destroy it.
    EXPECT_EQ(run("(experiment? (experiment-current))"), "#t");
}

TEST_F(ExpScriptTest, FramesByIndexAndByTime) {
    threeFrames();
    // The index 2.9 is cut to 2; rounding it would ask for the missing image 3. The interval 40 to
    // 10 is accepted in reverse and includes its end, giving 20 and 40. An interval between two
    // frames, 21 to 39, is an error and not an empty list.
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
    // Each element taken is a pair of image and time. Only the frame at 20 ms lies in 15 to 25, so
    // the inner car gives the first pair and the outer one its image, frame 1.
    EXPECT_EQ(run("(first-pixel (car (car (experiment-images-take (experiment-current) 15 25))))"), "100");
}

TEST_F(ExpScriptTest, CheckPointsAsListAndAsVariables) {
    doc().Checkpoints.add(TFsCheck(ko::TIME(1500), "fo"));
    doc().Checkpoints.add(TFsCheck(ko::TIME(2000000), "fm"));
    // Scripts see a thousandth of the stored time: 1500 becomes 1.5 and 2000000 becomes 2000, in
    // the same unit as the frame times.
    EXPECT_EQ(run("(experiment-checkpoints->list (experiment-current))"), "((\"fo\" . 1.5) (\"fm\" . 2000))");
    EXPECT_EQ(run("(experiment-checkpoints-import (experiment-current)) (- fm fo)"), "1998.5");
}

TEST_F(ExpScriptTest, ConstantsAsListAndAsVariables) {
    EXPECT_EQ(run("(experiment-const->list (experiment-current))"), "()");
    TConstList& c = doc().Numerix.constants;
    c.addDouble("b", 2);
    c.addDouble("a", 1);
    c.addDouble("c", 3);
    // Added as b, a, c and listed as c, b, a: descending by name, which is neither the order of
    // adding nor its reverse.
    EXPECT_EQ(run("(experiment-const->list (experiment-current))"), "((\"c\" . 3) (\"b\" . 2) (\"a\" . 1))");
    c.addArray("seq", {4, 5});
    auto* m = new ko::TFloatMatrix(2, 2);
    m->fill(7);
    c.set("image", new ko::TFloatMtxVar(m));
    addFirstPixel();
    EXPECT_EQ(run("(experiment-const-import (experiment-current)) (list (+ a b c) seq (first-pixel image))"),
              "(6 [4,5] 7)");
    // a value of another kind cannot be handed to a script
    c.set("zz", new ko::TStrVar("text"));
    // One constant that cannot be converted fails the whole list; it is not skipped.
    EXPECT_EQ(run("(experiment-const->list (experiment-current))"), "error: can not convert ko::TStrVar");
}

TEST_F(ExpScriptTest, StepwiseAnalysisAsListenersSeeIt) {
    threeFrames();
    doc().Areas.add(vxtest::rectArea(0, 0, 1, 1, "a"));
    run("(analyse-begin (experiment-current))");
    // Work 3 stays open when analyse-begin returns, with work 4 begun and ended inside it. Its end
    // is reported only by analyse-end.
    EXPECT_EQ(work.lines,
              (std::vector<std::string>{"start 3 ", "start 4 Create Avg Kinetics", "end 4 0"}));
    // the analysis starts from a cleared one: the areas are gone with it
    EXPECT_EQ(doc().Areas.count(), 0);
    run("(analyse-end (experiment-current))");
    EXPECT_EQ(work.lines.back(), "end 3 0");
}

// A Numerix picture and script pictures under one index: script pictures
// first, names unique over both, statistics over the areas.
TEST_F(ExpScriptTest, ScriptPicturesBesideTheNumerixOnes) {
    threeFrames();
    addFirstPixel();
    doc().Areas.add(vxtest::rectArea(0, 0, 1, 1, "a"));
    doc().Areas.compute();
    doc().Numerix.setDefinitions(R"(<NUMERIX><ITEM type="none"><FORMULA var="Fo" term="frame{0}"/></ITEM></NUMERIX>)");
    // The rows build on each other and must keep their order. The refused "Fo" leaves the count at
    // 1, and "late" holds frame 2, hence its first pixel 200.
    const Case cases[] = {
        {"(analyse-images-count e)", "0"},
        {"(analyse-numerix-start e) (analyse-images-count e)", "1"},
        {"(analyse-images-add e \"Fo\" 1 (experiment-images-get e 0))", "error: Parametr Fo already exists"},
        {"(analyse-images-count e)", "1"},
        {"(analyse-images-add e \"late\" 3.7 (experiment-images-get e 2)) (analyse-images-count e)", "2"},
        {"(analyse-images-exists? e \"late\")", "#t"},
        {"(analyse-images-exists? e \"none\")", "#f"},
        {"(first-pixel (analyse-images-get e \"late\"))", "200"},
        {"(first-pixel (analyse-images-get e \"Fo\"))", "0"},
        {"(analyse-images-get e \"none\")", "error: Parametr none does not exists"},
        {"(analyse-images-add e \"late\" 1 (experiment-images-get e 1))", "error: Parametr late already exists"},
    };
    // every run has its own top level
    for (const auto& c : cases)
        EXPECT_EQ(run(std::string("(define e (experiment-current)) ") + c.script), c.expected) << c.script;
    // "late" was added after "Fo" and still comes first in the joint index.
    EXPECT_EQ(doc().Pictures.indexOf("late"), 0);
    EXPECT_EQ(doc().Pictures.indexOf("Fo"), 1);
    ko::TSubPicList& scripts = doc().Scripts.pictures();
    ASSERT_EQ(scripts.count(), 1);
    // The group given as 3.7 is stored as 3.
    EXPECT_EQ(scripts.getGroup(0), 3);
    EXPECT_EQ(scripts.getAccuracy(0), 2);
    EXPECT_TRUE(scripts.isVisible(0));
    // the area holds (0,0), (1,0), (0,1), (1,1): 200, 201, 200, 201
    const ko::TAreaResult r = scripts.getAreaResult(0, 0);
    EXPECT_FLOAT_EQ(r.mean, 200.5f);
    EXPECT_FLOAT_EQ(r.min, 200.0f);
    EXPECT_FLOAT_EQ(r.max, 201.0f);
    float low = 0, high = 0;
    ASSERT_TRUE(scripts.getRange(0, low, high));
    // The whole image reaches 203 at x = 3, so an upper bound of 201 holds only if the range is
    // taken from the area.
    EXPECT_GE(low, 200.0f);
    EXPECT_LE(high, 201.0f);
}

}  // namespace
