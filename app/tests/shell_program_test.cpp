// The shell's core on a started program (the start procedure in a child
// process, as the program runs it, on the simulated camera): the
// experiment's start-up definitions, the control inputs the singletons
// give, and a measurement followed through the window's notifications with
// the protocol page's start listener after them.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/control_states.h"
#include "app/main_notifications.h"
#include "app/startup.h"
#include "app/startup_rows.h"
#include "app/update.h"
#include "base/factory.h"
#include "base/platform.h"
#include "base/sync.h"
#include "base/tests/test_util.h"
#include "config/folders.h"
#include "config/typed_vars.h"
#include "devices/verdilux.h"
#include "experiment/experiment.h"
#include "protocol/protocol_data.h"

namespace shelltest {

// Runs the start procedure, body() and the exit procedure in a child process
// whose per-user folders lie below `home` (the network search off), from
// the program folder `programDir`; the child's exit code is body's result
// (3: the start failed, 4: it threw).
template <class F>
int startedProgram(const std::string& home, F body, const verdilux::TStartupHooks& hooks = {},
                   const std::string& programDir = VX_BUNDLE_DIR) {
    // This runs in the parent, before the fork, so the setting is in place when the child starts.
    // The base name here has to stay the same as the one the child passes to setProgramBaseName
    // below.
    vxtest::keepNetcamSearchOff(home + "/config", "Verdilux7");
    // Empties the stdio buffers before the fork. The child gets a copy of whatever is still
    // buffered and flushes it itself later, so pending test output would otherwise appear twice.
    std::fflush(nullptr);
    // The child works on a copy of the test process. Singletons, registries and globals it changes
    // vanish with it, so each start finds them as the parent had them; only files and the exit
    // code come back.
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Folders, program folder and base name are all set before initApplication, so that the
        // start procedure already works with them.
        vxtest::useUserFoldersBelow(home);
        verdilux::setProgramDir(programDir);
        ko::setProgramBaseName("Verdilux7");
        int code = 3;
        try {
            verdilux::initApplication(hooks);
            // A failed CHILD_CHECK in the body is an ordinary return of 1, so the exit procedure
            // still runs after it. An exception from the exit procedure also counts: it turns even
            // a body result of 0 into 4.
            code = body();
            verdilux::exitApplication();
        } catch (const std::exception& e) {
            // The exit code carries just a number, so the exception's text goes to stderr, where
            // it shows up beside the failed expectation.
            std::fprintf(stderr, "started program: %s\n", e.what());
            code = 4;
        }
        // _exit neither flushes stdio nor runs atexit handlers and static destructors. That keeps
        // the child from tearing down the test state it inherited, but its messages have to be
        // flushed by hand first.
        std::fflush(nullptr);
        ::_exit(code);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A normal exit gives the child's code, so a body result of 2 arrives here as 2. A child
    // killed by a signal, for instance by abort, gives -1, which matches none of the results the
    // tests expect.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A check inside the child: says what failed and makes the body fail.
#define CHILD_CHECK(cond)                                                   \
    do {                                                                    \
        if (!(cond)) {                                                      \
            std::fprintf(stderr, "%s:%d: %s\n", __FILE__, __LINE__, #cond); \
            return 1;                                                       \
        }                                                                   \
    } while (0)

// A window without a GUI that turns notifications into strings, in the order they arrive:
// setPage(0, x) becomes "setPage 0", with the second argument dropped. activatePage,
// setProgressPosition and closeProgress leave no entry, so they cannot disturb a check on the last
// call, and a check for an empty list says nothing about them.
struct SilentView : verdilux::TMainView {
    void updateControls() override { calls.push_back("updateControls"); }
    void setPage(int32_t page, int32_t) override { calls.push_back("setPage " + std::to_string(page)); }
    void setPagesEnabled(bool enabled) override { calls.push_back(enabled ? "pages on" : "pages off"); }
    void activatePage() override {}
    void showErrorBox(const std::string& text) override { calls.push_back("box " + text); }
    void showProgress(const std::string& text) override { calls.push_back("progress " + text); }
    void setProgressPosition(int32_t) override {}
    void closeProgress() override {}
    void setCaption(const std::string& caption) override { calls.push_back("caption " + caption); }
    // Compares whole strings. An error box with longer text than the one asked for would not be
    // found.
    bool saw(const std::string& call) const {
        for (const std::string& c : calls)
            if (c == call) return true;
        return false;
    }
    // Keeps duplicates and order, since a test looks at the last entry; a test clears it to judge
    // just the calls that follow.
    std::vector<std::string> calls;
};

// Looks through the document's constants for an exact name. An empty list gives false.
bool hasConstant(const verdilux::TExpData& doc, const std::string& name) {
    for (int32_t i = 0; i < doc.Numerix.constants.count(); ++i)
        if (doc.Numerix.constants.getName(i) == name) return true;
    return false;
}

// Measures a protocol with one hidden variable "__gain" on the camera,
// with the window's notifications attached and the protocol page's start
// listener (which puts the measured protocol into the experiment) added
// before or after them. 0 when the constant "gain" reached the experiment.
int measureWithProtocolListener(bool protocolListenerFirst, SilentView& view) {
    // Declared before the notifications that take it, and therefore destroyed after them.
    server::TInactiveMsgServer server;
    verdilux::TMainNotifications notifications(view, server);
    verdilux::TVerdilux* camera = verdilux::GetVerdilux("verdilux");
    // In this function a failed check returns 1, while a measurement that ran but lost the
    // constant returns 2. The caller that expects the loss asks for exactly 2, so a broken set-up
    // cannot pass for it.
    CHILD_CHECK(camera != nullptr);
    verdilux::TExperiment* exp = verdilux::GetExperiment();
    // The protocol source below includes light.inc, so this comes before compileProtocol.
    camera->writeLightInc();
    verdilux::TProtocolData protocol;
    // The variable is written with two leading underscores, but the experiment is later asked for
    // the constant "gain", without them.
    protocol.setSource("include default.inc\ninclude light.inc\nTS=20ms\n__gain=2.5\n<0s..0.1s every 20ms>=>mflash\n");
    CHILD_CHECK(camera->compileProtocol(&protocol));
    verdilux::TCameraCallback protocolPage;
    // The listener holds references to the local protocol and pointer, so it must be off the
    // camera before this function returns.
    protocolPage.onMeasureStart = [&] { exp->document.Protocol.setProtocol(protocol); };
    // The place in the camera's listener list is what this function varies. Exactly one of the two
    // addCallback lines runs, either before or after the window's own listeners are attached.
    if (protocolListenerFirst) camera->addCallback(&protocolPage);
    notifications.attachCamera();
    notifications.attachExperiment();
    if (!protocolListenerFirst) camera->addCallback(&protocolPage);
    // A result of 0 means the measurement has started; it then goes on until wait() below returns.
    CHILD_CHECK(camera->getMeasure().start(&protocol, &exp->document) == 0);
    // The listeners stay attached until the measurement is over, so that its end still reaches the
    // notifications checked below.
    camera->getMeasure().wait();
    // The camera outlives this function and the listener does not, so it is taken off again here.
    camera->removeCallback(&protocolPage);
    notifications.detach();
    CHILD_CHECK(!exp->isEmpty());
    CHILD_CHECK(notifications.lastMeasuringStatus() == 0);
    // A wait of 0 does not block: the end must already have been signalled by the time the
    // measurement's wait() returned.
    CHILD_CHECK(notifications.measureEnd().wait(0) == ko::WAIT_SIGNALED);
    // A lower bound, so further signal definitions may be added without touching this check; the
    // first one, however, has to stay "Measuring".
    CHILD_CHECK(exp->document.Signals.definitionCount() >= 3);
    CHILD_CHECK(exp->document.Signals.definitionName(0) == "Measuring");
    // The protocol gives the variable and the measurement carries it over, so finding the name
    // shows that the protocol was still in the experiment when the hidden variables were stored.
    return hasConstant(exp->document, "gain") ? 0 : 2;
}

}  // namespace shelltest

TEST(ShellProgram, AFreshStartGivesTheExperimentTheShippedDefinitions) {
    vxtest::TempDir home;
    EXPECT_EQ(shelltest::startedProgram(home.path(),
                                        [] {
                                            // The precondition of this case: a new home folder has
                                            // no definitions file chosen, so what
                                            // prepareExperiment loads must come from the default.
                                            CHILD_CHECK(ko::getStringValue("cfg.experiment.numerix-file").empty());
                                            verdilux::prepareExperiment();
                                            const std::string defs =
                                                verdilux::GetExperiment()->document.Numerix.definitions().toString();
                                            // "Fv/Fm" serves in these tests as the mark of the
                                            // shipped definitions. If it is renamed in the shipped
                                            // file, the checks on it here and below must follow.
                                            CHILD_CHECK(defs.find("Fv/Fm") != std::string::npos);
                                            // The two parts are joined without a slash, so
                                            // programDir() has to end with one for the path to
                                            // lead into config.
                                            CHILD_CHECK(verdilux::defaultNumerixFile() ==
                                                        verdilux::programDir() + "config/default.nmx");
                                            return 0;
                                        }),
              0);
}

TEST(ShellProgram, TheChosenDefinitionsFirstAndTheShippedOnesWhenTheyCannotBeRead) {
    vxtest::TempDir home;
    const std::string own = home / "own.nmx";
    // The file defines a single formula named "Mine" and no "Fv/Fm", so the loaded text tells
    // which of the two files was read.
    std::ofstream(own) << "<?xml version=\"1.0\"?>\n<NUMERIX><MINE type=\"none\">"
                          "<FORMULA var=\"Mine\" term=\"1\" accuracy=\"0\"/></MINE></NUMERIX>\n";
    EXPECT_EQ(shelltest::startedProgram(home.path(),
                                        [&] {
                                            ko::getStringVar("cfg.experiment.numerix-file")->set(own);
                                            verdilux::prepareExperiment();
                                            const std::string defs =
                                                verdilux::GetExperiment()->document.Numerix.definitions().toString();
                                            CHILD_CHECK(defs.find("Mine") != std::string::npos);
                                            // The chosen file replaces the shipped definitions;
                                            // the two are not merged.
                                            CHILD_CHECK(defs.find("Fv/Fm") == std::string::npos);
                                            return 0;
                                        }),
              0);
    EXPECT_EQ(shelltest::startedProgram(home.path(),
                                        [&] {
                                            // The suffix makes a path at which no file exists.
                                            // prepareExperiment must not throw here, since an
                                            // exception would end the child with 4 instead of 0.
                                            ko::getStringVar("cfg.experiment.numerix-file")->set(own + ".gone");
                                            verdilux::prepareExperiment();
                                            const std::string defs =
                                                verdilux::GetExperiment()->document.Numerix.definitions().toString();
                                            CHILD_CHECK(defs.find("Fv/Fm") != std::string::npos);
                                            return 0;
                                        }),
              0);
    // neither can be read: the start-up learns it
    EXPECT_EQ(shelltest::startedProgram(home.path(),
                                        [&] {
                                            // This takes the fallback away as well, so
                                            // prepareExperiment has nothing left to load.
                                            ko::getStringVar("cfg.experiment.default-numerix-file")->set("none.nmx");
                                            try {
                                                verdilux::prepareExperiment();
                                            } catch (const Exception& e) {
                                                // The exception is the expected result, so it is
                                                // caught here before startedProgram can turn it into
                                                // 4. Getting past the try block without one gives 1
                                                // and fails the test.
                                                return 0;
                                            }
                                            return 1;
                                        }),
              0);
}

TEST(ShellProgram, ControlInputsOfAnIdleStationWithTheSimulatedCamera) {
    vxtest::TempDir home;
    EXPECT_EQ(shelltest::startedProgram(home.path(),
                                        [] {
                                            // Collects the inputs from the program's singletons;
                                            // updateControls below then works out the button and
                                            // menu states from them alone.
                                            const verdilux::TControlInputs in = verdilux::currentControlInputs(0);
                                            CHILD_CHECK(in.camera);
                                            CHILD_CHECK(!in.measuring && !in.scriptRunning && !in.protocolBusy);
                                            CHILD_CHECK(in.experimentEmpty);
                                            CHILD_CHECK(!in.dbWizard && !in.thermalOpen);
                                            const verdilux::TControlStates s = verdilux::updateControls(in);
                                            // Idle with a camera, the run button is on and the
                                            // stop button off. The save entry is off, which goes
                                            // with the empty experiment checked above.
                                            CHILD_CHECK(s.btRun && !s.btStop && s.meSetup && !s.meSaveTar);
                                            // the update stand-in: one object, no update
                                            update::TUpdate* u = verdilux::GetUpdate();
                                            CHILD_CHECK(u == verdilux::GetUpdate());
                                            CHILD_CHECK(!u->check());
                                            return 0;
                                        }),
              0);
}

TEST(ShellProgram, TheProtocolPagesStartListenerAfterTheWindowsKeepsTheProtocolsConstants) {
    vxtest::TempDir home;
    EXPECT_EQ(shelltest::startedProgram(home.path(),
                                        [] {
                                            shelltest::SilentView view;
                                            const int r = shelltest::measureWithProtocolListener(false, view);
                                            // Hands on 1 or 2 unchanged, so the parent's failure
                                            // message shows whether a check failed or the constant
                                            // was lost.
                                            if (r != 0) return r;
                                            // the pages were locked for the measurement and freed at its end
                                            CHILD_CHECK(view.saw("pages off") && view.calls.back() == "pages on");
                                            CHILD_CHECK(view.saw("setPage 0"));
                                            CHILD_CHECK(!view.saw("box Detected sync drop-out"));
                                            return 0;
                                        }),
              0);
    // the other way round the window's new experiment drops the protocol
    // again before the camera stores its hidden variables
    EXPECT_EQ(shelltest::startedProgram(home.path(),
                                        [] {
                                            shelltest::SilentView view;
                                            // The expected 2 also proves that the measurement
                                            // itself went through, as each failed check before
                                            // that point would have given 1.
                                            return shelltest::measureWithProtocolListener(true, view);
                                        }),
              2);
}

namespace shelltest {

// What the start-up hooks and the form row saw, written by the child.
struct HookLog {
    bool syncBeforeRegistry = false;    // afterSync: main-thread execution, no class yet
    bool formRowInItsPlace = false;     // the palette form row: after the palettes, before the configuration
    bool camerasUndetected = false;     // beforeDetection: the device manager not made yet
};
// The hooks and the body both run in the child, so they share this copy while the parent's stays
// untouched. All flags start as false, so a hook that never runs fails its check.
HookLog g_hooks;

// Tells whether a class name is known to the registry, not whether its object exists;
// deviceManagerMade looks at that.
bool registered(const char* name) {
    return ko::TFactories::instance()->find(name) != nullptr;
}

// A name that is not registered, or a factory of another kind, makes the cast give null and the
// answer false. The object is read from the factory, so asking does not create the manager.
bool deviceManagerMade() {
    auto* f = dynamic_cast<ko::TSingletonFactory*>(ko::TFactories::instance()->find("TDevManager"));
    return f && f->object();
}

}  // namespace shelltest

TEST(ShellProgram, TheGuiProgramsHooksAndFormRowsRunInTheirPlaces) {
    vxtest::TempDir home;
    verdilux::TStartupHooks hooks;
    hooks.afterSync = [] {
        // The null test comes first because the next operand calls a method on the instance.
        // TFrameData stands for the classes that later rows register.
        shelltest::g_hooks.syncBeforeRegistry = ko::TSyncExecute::instance() != nullptr &&
                                                ko::TSyncExecute::instance()->isMainThread() &&
                                                !shelltest::registered("TFrameData");
    };
    hooks.beforeDetection = [] {
        // TkFitting belongs to the last module row, so finding it means the module rows have run,
        // while the device manager's object is still to come.
        shelltest::g_hooks.camerasUndetected = shelltest::registered("TkFitting") && !shelltest::deviceManagerMade();
    };
    // Filled in the parent, so the forked child inherits the row. Having TPaletteList but not yet
    // TConfig pins the row's place from both sides.
    verdilux::setStartupRow("ko::registerPaletteDialogs", [] {
        shelltest::g_hooks.formRowInItsPlace = shelltest::registered("TPaletteList") && !shelltest::registered("TConfig");
    });
    EXPECT_EQ(shelltest::startedProgram(home.path(),
                                        [] {
                                            CHILD_CHECK(shelltest::g_hooks.syncBeforeRegistry);
                                            CHILD_CHECK(shelltest::g_hooks.formRowInItsPlace);
                                            CHILD_CHECK(shelltest::g_hooks.camerasUndetected);
                                            // Together with the flag above this brackets the
                                            // detection: no manager at the hook, one by the time
                                            // the body runs.
                                            CHILD_CHECK(shelltest::deviceManagerMade());
                                            return 0;
                                        },
                                        hooks),
              0);
    // The row table belongs to the whole test process. Left filled, this row would run again in
    // the starts of later tests.
    verdilux::setStartupRow("ko::registerPaletteDialogs", nullptr);
}

// The clean-up after installations lists the program folder once, first
// thing: a backup an installation left is gone before the rows run, one that
// turns up later in the start waits for the next start.
namespace shelltest {
bool g_leftGoneBeforeRows = false;  // afterSync: the backup an installation left is gone
}  // namespace shelltest

TEST(ShellProgram, TheStartCleansTheProgramFolderOnceBeforeAnythingReadsIt) {
    namespace fs = std::filesystem;
    vxtest::TempDir home, program;
    // The program folder is a temporary one with links to the bundle's top-level entries. The
    // start finds its files there, while the clean-up deletes in this folder and not in the
    // bundle.
    for (const auto& e : fs::directory_iterator(VX_BUNDLE_DIR))
        fs::create_symlink(e.path(), program.path() + "/" + e.path().filename().string());
    const std::string left = program.path() + "/Verdilux71.backup";
    const std::string later = program.path() + "/later1.backup";
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // child is forked.
    std::ofstream(left) << "an installation's backup";
    verdilux::TStartupHooks hooks;
    hooks.afterSync = [left] { shelltest::g_leftGoneBeforeRows = !fs::exists(left); };
    // Written by the child during its start, after the clean-up has listed the folder.
    hooks.beforeDetection = [later] { std::ofstream(later) << "after the clean-up"; };
    EXPECT_EQ(shelltest::startedProgram(home.path(),
                                        [later] {
                                            CHILD_CHECK(shelltest::g_leftGoneBeforeRows);
                                            CHILD_CHECK(fs::exists(later));
                                            // Also shows that a program folder made of links is
                                            // enough for a start without failures.
                                            CHILD_CHECK(verdilux::startFailures().empty());
                                            return 0;
                                        },
                                        hooks, program.path()),
              0);
    // Files outlive the child, unlike its globals, so the parent can check them after the exit
    // procedure: that one has not removed the later backup either.
    EXPECT_FALSE(fs::exists(left));
    EXPECT_TRUE(fs::exists(later));
}

TEST(ShellProgram, LongWorkInSilentModeShowsNoProgressAndAnAnalysisGetsItsInputs) {
    vxtest::TempDir home;
    EXPECT_EQ(shelltest::startedProgram(home.path(),
                                        [] {
                                            shelltest::SilentView view;
                                            server::TInactiveMsgServer server;
                                            verdilux::TMainNotifications n(view, server);
                                            n.onWorkStart(4, "Export to AVI file");
                                            CHILD_CHECK(view.saw("progress Export to AVI file"));
                                            // Drops the first call's entries, so that the empty
                                            // list below speaks for the silent call alone.
                                            view.calls.clear();
                                            ko::getBoolVar("cfg.options.silent-mode")->set(true);
                                            n.onWorkStart(4, "Export to AVI file");
                                            CHILD_CHECK(view.calls.empty());

                                            // an analysis starts: the chosen definitions and the
                                            // configured constants (the shipped "pi")
                                            verdilux::TExpData& doc = verdilux::GetExperiment()->document;
                                            // The setting is empty after a fresh start, so the
                                            // shipped file is chosen explicitly here.
                                            ko::getStringVar("cfg.experiment.numerix-file")
                                                ->set(verdilux::defaultNumerixFile());
                                            // prepareExperiment has not been called in this child,
                                            // and the two starts of kind 4 have loaded nothing.
                                            // Whatever is found after the next call therefore
                                            // comes from the start of kind 3.
                                            CHILD_CHECK(doc.Numerix.isEmpty());
                                            // Silent mode is still on here, so it holds back the
                                            // progress display but not the loading of the
                                            // definitions.
                                            n.onWorkStart(3, "");
                                            CHILD_CHECK(!doc.Numerix.isEmpty());
                                            CHILD_CHECK(shelltest::hasConstant(doc, "pi"));
                                            return 0;
                                        }),
              0);
}
