// The script commands on the experiment, the Pre-processing page and the
// analysis, through the real interpreter with the program's objects: the
// page's steps reach closures that note their thread, the document's
// sections take web-camera pictures, thermometer samples and the pixel size,
// and an archive the console programs record from generated discs is
// analysed and saved again, as GNU tar lists it.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include "app/script_commands.h"
#include "app/tests/script_program.h"
#include "base/frame_data.h"
#include "base/stream.h"
#include "base/sync.h"
#include "base/tests/test_util.h"
#include "experiment/experiment.h"
#include "protocol/tests/protocol_test_util.h"
#include "scheme/env.h"
#include "scheme/port.h"
#include "scripting/script_manager.h"

using namespace verdilux;

namespace expcommands_test {

// Asked inside each page step, so the answer concerns the thread the step runs on and not the one
// that called the script command.
bool onMainThread() { return ko::TSyncExecute::instance()->isMainThread(); }

// What the document's listeners see of analyses.
struct AnalysisWatch : TExpData::TCallback {
    // Both handlers capture this, so the object has to stay where it is while it is registered.
    // Only kind 3 counts: the comparison adds 1 for it and 0 for any other kind of work.
    AnalysisWatch() {
        startWork = [this](uint8_t kind, const std::string&) { starts += kind == 3; };
        endWork = [this](uint8_t kind, int32_t) { ends += kind == 3; };
    }
    int starts = 0;
    int ends = 0;
};

// One program with its interpreter serves the whole suite, so what one test leaves in the document
// or in the static fields is seen by the next. SetUp and TearDown below put back what the tests
// depend on.
class ExpScriptCommands : public vxtest::ScriptTest {
protected:
    static void SetUpTestSuite() {
        program = new vxtest::TScriptProgram([](TScriptHost& host, server::IMsgServer&) {
            // each page step notes its name and whether it ran on the main thread
            const auto note = [](const std::string& what) {
                // The suffix makes a wrong thread visible in plain comparisons: a test that
                // expects "auto" also fails when the step ran elsewhere.
                calls.push_back(what + (onMainThread() ? "" : " (not on the main thread)"));
            };
            // The closures take note by value because they are called long after this setup
            // function has returned.
            host.setAutoMode = [note] { note("auto"); };
            host.setManualMode = [note] {
                // Noted before the throw, so that a refused step still shows in calls.
                note("manual");
                if (failManual) throw Exception("the page refused");
            };
            host.backgroundExclusion = [note] { note("background"); };
            host.shapesPixelSize = [note] {
                note("pixel size");
                return 2.5;
            };
            // Reads from the start of the stream wherever its position stands, and keeps at most
            // 63 bytes. A read that gives nothing or fails is noted as an empty string.
            host.loadSelection = [note](ko::TStream& stream) {
                note("selection");
                char text[64] = {};
                stream.seek(0, 0);
                const int n = stream.read(text, sizeof text - 1);
                calls.push_back(std::string(text, size_t(n > 0 ? n : 0)));
            };
            // Knows a single value, "Fo" of area 1, and refuses the rest without touching value or
            // areaName. The area is noted before the refusal, so a test can see how the script's
            // number was converted even when there is no value.
            host.analyseGetValue = [note](const std::string& name, int32_t area, double& value, std::string& areaName) {
                note("value " + name + " " + std::to_string(area));
                if (name != "Fo" || area != 1) return false;
                value = 0.75;
                areaName = "disc 1";
                return true;
            };
        });
    }
    static void TearDownTestSuite() {
        delete program;
        program = nullptr;
    }
    void SetUp() override {
        ScriptTest::SetUp();
        // The static notes and the failure switch outlive a test, unlike analyses, which is new
        // for each one and so starts with both counters at 0.
        calls.clear();
        failManual = false;
        GetExperiment()->addCallback(&analyses);
    }
    void TearDown() override {
        // The experiment holds a pointer to a member of this fixture, so it must be taken out
        // before the fixture is destroyed. The document is emptied last, which keeps that step out
        // of the counters and gives the next test the empty experiment it may require.
        GetExperiment()->removeCallback(&analyses);
        ScriptTest::TearDown();
        GetExperiment()->newExperiment();
    }

    // An archive of generated discs, recorded by the console programs.
    std::string recordedArchive() {
        const std::string bin = VX_BUNDLE_DIR;
        const std::string sample = program->objects.path() + "/sample";
        vxtest::keepNetcamSearchOff(program->objects.path() + "/config", "vx-measure");
        // The two programs are joined by &&, so the measurement starts only if the frames and
        // disc0.mask were made. Normal output is discarded, which is why an empty text is
        // expected. The check is an EXPECT because gtest's ASSERT macros cannot be used in a
        // function that returns a value.
        EXPECT_EQ(vxtest::shellRun(bin + "/vx-framegen " + sample + "/frames >/dev/null && " + bin +
                                   "/vx-measure --frames " + sample + "/frames --area " + sample +
                                   "/frames/disc0.mask --definitions " + bin + "/protocols/fvfm.nmx " + bin +
                                   "/protocols/fvfm.p " + sample + "/exp.tar >/dev/null"),
                  "");
        return sample + "/exp.tar";
    }

    static vxtest::TScriptProgram* program;
    // Filled by the host's closures without a lock; the tests read it after run has returned.
    static std::vector<std::string> calls;
    static bool failManual;
    AnalysisWatch analyses;
};

vxtest::TScriptProgram* ExpScriptCommands::program = nullptr;
std::vector<std::string> ExpScriptCommands::calls;
bool ExpScriptCommands::failManual = false;

TEST_F(ExpScriptCommands, TheRowsAreBoundAndCheckTheirArguments) {
    // The names are looked up in the running interpreter, so this covers the registration as well
    // as the spelling.
    for (const char* name : {"exp-add-image", "exp-add-thermo", "exp-set-pixel-ps", "set-selection-auto",
                             "set-selection-manual", "background-exclusion", "exp-analyse", "shapes-load",
                             "vx:shapes-load", "vx:shapes-pixel-ps", "intervals-load", "analyse-get-value"})
        EXPECT_EQ(run(std::string("(procedure? ") + name + ")"), "#t") << name;
    // a wrong argument ends the script, on the script's thread as on the main thread
    const struct {
        const char* text;
        // The rows also fix which argument is cast first: (exp-add-image 1 2) has two wrong
        // arguments and is expected to complain about the string, so the name is cast before the
        // picture.
        const char* message;
    } failures[] = {
        {"(exp-set-pixel-ps \"2\")", "Can not cast from: TScmString to: scm::TScmNumber"},
        {"(analyse-get-value 1 2)", "Can not cast from: TScmNumber to: scm::TScmString"},
        {"(analyse-get-value \"Fo\" \"1\")", "Can not cast from: TScmString to: scm::TScmNumber"},
        {"(set-selection-auto 1)", "TScmFunc::eval wrong count args min:0 max:0 count:1"},
        {"(analyse-get-value \"Fo\")", "TScmFunc::eval wrong count args min:2 max:2 count:1"},
        // on the main thread
        {"(exp-add-image 1 \"x\")", "Can not cast from: TScmNumber to: scm::TScmWrap"},
        {"(exp-add-image (list 1) \"x\")", "Can not cast from: TScmPair to: scm::TScmWrap"},
        {"(exp-add-image 1 2)", "Can not cast from: TScmNumber to: scm::TScmString"},
        {"(shapes-load 1)", "Can not cast from: TScmNumber to: scm::TScmString"},
        {"(vx:shapes-load \"path\")", "Can not cast from: TScmString to: scm::TScmPort"},
        {"(intervals-load #t)", "Can not cast from: TScmBool to: scm::TScmString"},
    };
    const int images = GetExpData()->WebCam.count();
    for (const auto& f : failures) {
        console.text.clear();
        calls.clear();
        // The trailing 7 is a second expression. If the error did not end the script, the result
        // would be 7 instead of <error>.
        EXPECT_EQ(run(std::string(f.text) + " 7"), "<error>") << f.text;
        EXPECT_NE(console.text.find(f.message), std::string::npos) << f.text << "\n" << console.text;
        // The arguments are checked before the page is reached, so a refused command must leave no
        // note.
        EXPECT_TRUE(calls.empty()) << f.text;
    }
    EXPECT_EQ(GetExpData()->WebCam.count(), images);
}

TEST_F(ExpScriptCommands, ThePagesStepsRunOnTheMainThread) {
    // 2.5 is the number the host's closure returns, passed through unchanged.
    EXPECT_EQ(run("(list (set-selection-auto) (set-selection-manual) (vx:shapes-pixel-ps))"), "(void void 2.5)");
    EXPECT_EQ(calls, (std::vector<std::string>{"auto", "manual", "pixel size"}));

    // a step that fails is logged; the command goes on and gives void
    vxtest::LogCapture log;
    // The manual step notes itself and then throws; the automatic step after it must still run,
    // which the order of the notes shows.
    failManual = true;
    calls.clear();
    EXPECT_EQ(run("(list (set-selection-manual) (set-selection-auto))"), "(void void)");
    EXPECT_EQ(calls, (std::vector<std::string>{"manual", "auto"}));
    // The exception's text goes to the log as an error, beside the debug entry that carries the
    // command's name.
    EXPECT_EQ(log.count("TfmMain", "the page refused", ko::LOG_ERROR), 1);
    EXPECT_EQ(log.count("TfmMain", "set-selection-manual", ko::LOG_DEBUG), 1);

    // the port's stream goes to the page
    calls.clear();
    // The nine characters of the text fit the 63 that the closure keeps, so the note holds the
    // whole content of the port.
    EXPECT_EQ(run("(vx:shapes-load (string->port \"<SHAPES/>\"))"), "void");
    EXPECT_EQ(calls, (std::vector<std::string>{"selection", "<SHAPES/>"}));
    // no page for the files yet: nothing loaded
    EXPECT_EQ(run("(list (shapes-load \"/etc/hostname\") (intervals-load \"/etc/hostname\"))"), "(#f #f)");
}

TEST_F(ExpScriptCommands, AnalyseGetValueReadsOnTheMainThread) {
    const struct {
        const char* args;
        const char* result;
        // The area as the page receives it. The fraction is cut towards zero, so 1.9 becomes 1 and
        // -0.9 becomes 0; not-a-number becomes 0 as well. Where the page refuses, as for "Fm" or
        // area 5, the script gets 0 and no error.
        const char* call;
    } cases[] = {
        {"\"Fo\" 1", "0.75", "value Fo 1"},
        {"\"Fo\" 1.9", "0.75", "value Fo 1"},
        {"\"Fo\" -0.9", "0", "value Fo 0"},
        {"\"Fm\" 1", "0", "value Fm 1"},
        {"\"Fo\" 5", "0", "value Fo 5"},
        // beyond the integer's range: held at its limit
        {"\"Fo\" huge", "0", "value Fo 2147483647"},
        {"\"Fo\" (- huge)", "0", "value Fo -2147483648"},
        {"\"Fo\" nan", "0", "value Fo 0"},
    };
    // Bound from C++ so that the scripts can name a number far outside the 32-bit range and a
    // not-a-number.
    define("huge", new scm::TScmNumber(1e30));
    define("nan", new scm::TScmNumber(std::nan("")));
    for (const auto& c : cases) {
        calls.clear();
        EXPECT_EQ(run(std::string("(analyse-get-value ") + c.args + ")"), c.result) << c.args;
        // Comparing the whole list also proves that the page is asked once for each command.
        EXPECT_EQ(calls, std::vector<std::string>{c.call}) << c.args;
    }
}

TEST_F(ExpScriptCommands, ThermometerSamplesAreTakenFromTheMeasurementsStart) {
    // 1/1024 of a day is 84,375 ms exactly
    program->commands->startTime = 0.5;
    TExpThermo& thermo = GetExpData()->Thermo;
    EXPECT_EQ(run("(exp-add-thermo (list (cons 21.5 0.5) (cons 22 (+ 0.5 (/ 1 1024))) (cons 23 (- 0.5 (/ 2 1024)))))"),
              "void");
    ASSERT_EQ(thermo.count(), 3);
    // Microseconds from the start, without a sign: the third sample lies 2/1024 of a day before
    // the start and is expected at 2 x 84,375,000 = 168,750,000.
    const int64_t times[] = {0, 84375000, 168750000};
    const double values[] = {21.5, 22, 23};
    for (int i = 0; i < 3; ++i) {
        // Exact comparison works because 0.5 and 1/1024 are binary fractions, so the differences
        // carry no rounding.
        EXPECT_EQ(thermo.samples()[size_t(i)].time.microseconds(), times[i]) << i;
        EXPECT_EQ(thermo.samples()[size_t(i)].value, values[i]) << i;
    }
    // an empty list adds nothing
    EXPECT_EQ(run("(list (exp-add-thermo (list)) (exp-add-thermo '()))"), "(void void)");
    EXPECT_EQ(thermo.count(), 3);

    // the samples before a faulty element stay; the element's error ends the script
    define("nan", new scm::TScmNumber(std::nan("")));
    // A finite number, yet as days it lies far beyond what 64-bit microseconds can hold, about 107
    // million days. It takes the same refusal as not-a-number.
    define("far", new scm::TScmNumber(1e300));
    const struct {
        const char* list;
        // Samples left in the document after the error. In the first row (cons 1 0.5) is stored, 7
        // stops the command, and the third element is not reached, which leaves 1. In the second
        // row the list (2 0.5) is itself a pair, but its rest is the list (0.5) and not a number,
        // so the time fails to cast.
        int added;
        const char* message;
    } faulty[] = {
        {"(list (cons 1 0.5) 7 (cons 2 0.5))", 1, "contract vioaltion, expected pair? given: 7"},  // not a pair
        {"(list (cons 1 0.5) (list 2 0.5))", 1, "Can not cast from: TScmPair to: scm::TScmNumber"},  // a list
        {"(list (cons \"a\" 0.5))", 0, "Can not cast from: TScmString to: scm::TScmNumber"},
        {"(cons (cons 1 0.5) 3)", 1, "contract vioaltion, expected pair? given: 3"},  // an improper list
        {"(list (cons 1 nan))", 0, "exp-add-thermo -> time out of range"},             // no time
        {"(list (cons 1 far))", 0, "exp-add-thermo -> time out of range"},             // beyond the microseconds
        {"5", 0, "contract vioaltion, expected pair? given: 5"},
        // a circular list is refused before anything is added
        {"(let ((l (list (cons 1 0.5) (cons 2 0.5)))) (set-cdr! (cdr l) l) l)", 0,
         "contract vioaltion, expected list? given: a circular list"},
    };
    for (const auto& f : faulty) {
        // Emptied for each row, so that the count below is what this row alone added.
        thermo.clear();
        console.text.clear();
        EXPECT_EQ(run(std::string("(exp-add-thermo ") + f.list + ") 7"), "<error>") << f.list;
        EXPECT_NE(console.text.find(f.message), std::string::npos) << f.list << "\n" << console.text;
        EXPECT_EQ(thermo.count(), f.added) << f.list;
    }
}

TEST_F(ExpScriptCommands, OnAnEmptyExperimentNothingStarts) {
    // Holds because TearDown leaves a new experiment behind, whichever test ran before.
    ASSERT_TRUE(GetExperiment()->isEmpty());
    vxtest::LogCapture log;
    EXPECT_EQ(run("(list (background-exclusion) (exp-analyse))"), "(void void)");
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(analyses.starts, 0);
    EXPECT_EQ(log.count("TfmMain", "background-exclusion", ko::LOG_DEBUG), 1);
    // With no experiment the command returns after its first log entry, before the page's step and
    // the closing entry.
    EXPECT_EQ(log.count("TfmMain", "background-exclusion -> end"), 0);
    // "eanalyse": the words the log has always shown
    EXPECT_EQ(log.count("TfmMain", "exp-eanalyse", ko::LOG_DEBUG), 1);
}

TEST_F(ExpScriptCommands, ARecordedExperimentIsAnalysedAndSavedWithPicturesAndSamples) {
    const std::string archive = recordedArchive();
    ASSERT_TRUE(GetExperiment()->openFile(archive));
    ASSERT_FALSE(GetExperiment()->isEmpty());

    // Begins after the archive is open, so the entries counted below come from the two commands.
    vxtest::LogCapture log;
    // the command's value comes after the analysis' end
    EXPECT_EQ(run("(list (background-exclusion) (exp-analyse))"), "(void void)");
    EXPECT_EQ(calls, std::vector<std::string>{"background"});
    EXPECT_EQ(analyses.starts, 1);
    // Checked with no further waiting: if exp-analyse returned before the analysis was over, this
    // could still be 0.
    EXPECT_EQ(analyses.ends, 1);
    EXPECT_EQ(log.count("TfmMain", "background-exclusion -> end", ko::LOG_DEBUG), 1);
    EXPECT_EQ(log.count("TfmMain", "exp-eanalyse -> end", ko::LOG_DEBUG), 1);

    // a colour picture, samples and the pixel size go into the document
    auto* frame = new ko::TFrameData(4, 3, 8, 3);
    define("picture", new scm::TScmWrap(frame));
    // The same moment as the sample below, so its time in the document is 0 and the saved table
    // shows 0us.
    program->commands->startTime = 0.25;
    // Cleared first, so that the flag found afterwards was set by the three commands.
    GetExpData()->setModified(false);
    EXPECT_EQ(run("(list (exp-add-image picture \"left\") (exp-add-thermo (list (cons 20.5 0.25))) "
                  "(exp-set-pixel-ps 12.5))"),
              "(void void void)");
    TExpData& doc = *GetExpData();
    ASSERT_EQ(doc.WebCam.count(), 1);
    EXPECT_EQ(doc.WebCam.getImage(0), frame);
    EXPECT_EQ(doc.WebCam.getName(0), "left");
    EXPECT_EQ(doc.Thermo.count(), 1);
    EXPECT_EQ(doc.PixelPS.getPixelSize(), 12.5);
    EXPECT_TRUE(doc.isModified());

    const std::string saved = program->objects.path() + "/sample/again.tar";
    EXPECT_EQ(run("(save-exp \"" + saved + "\")"), "#t") << console.text;
    const std::string listing = vxtest::shellRun("tar -tf '" + saved + "'");
    EXPECT_NE(listing.find("./webcam/image0.dat\n"), std::string::npos) << listing;
    EXPECT_NE(listing.find("./thermo/data.csv\n"), std::string::npos) << listing;
    // The whole table is one line: the time with its unit, a tab, the value, and a carriage return
    // with the line feed. tar needs the member's name with the leading ./ as it is stored.
    EXPECT_EQ(vxtest::shellRun("tar -xOf '" + saved + "' ./thermo/data.csv"), "0us\t20.5\r\n");
    // and the archive opens again with them
    ASSERT_TRUE(GetExperiment()->openFile(saved));
    // The document is asked for again after opening, so these values come from the archive and not
    // from what the commands put in.
    EXPECT_EQ(GetExpData()->WebCam.count(), 1);
    EXPECT_EQ(GetExpData()->WebCam.getName(0), "left");
    EXPECT_EQ(GetExpData()->PixelPS.getPixelSize(), 12.5);
}

}  // namespace expcommands_test
