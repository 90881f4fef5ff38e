// The main window's rules on the program's real start: the page switching,
// measurement start on the simulated camera with the Protocols page's start
// listener, the close query (with its save), the Experiment menu's file and
// export commands and the Protocols menu's wizard, driven through a view
// that records what the window would show.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "app/main_notifications.h"
#include "app/main_startup.h"
#include "app/main_window.h"
#include "app/protocol_tab.h"
#include "app/startup.h"
#include "app/tests/quiet_main_view.h"
#include "base/error_show.h"
#include "base/platform.h"
#include "base/sync.h"
#include "base/tests/program_folder.h"
#include "base/tests/test_util.h"
#include "config/folders.h"
#include "config/registry.h"
#include "config/typed_vars.h"
#include "experiment/experiment.h"
#include "protocol/protocol_manager.h"
#include "protocol/tests/protocol_test_util.h"

namespace fs = std::filesystem;
using namespace verdilux;

namespace {

void writeText(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// What the window would show, and the answers it gets.
struct RecView : TMainFrame {
    struct Page {
        bool allowLeave = true;
        std::vector<bool> told;  // activate calls, in order
    };
    std::vector<Page> pages = std::vector<Page>(5);
    int active = 0;
    int sourceCount = 3, source = 0;
    std::vector<std::string> boxes, exceptions, questions;
    TAnswer answer = anCancel;
    int minimised = 0, closes = 0, updates = 0;
    bool pagesEnabled = true;

    int pageCount() const override { return int(pages.size()); }
    int activePage() const override { return active; }
    void selectPage(int index) override { active = index; }
    bool activateTab(int index, bool on) override {
        pages[size_t(index)].told.push_back(on);
        return on || pages[size_t(index)].allowLeave;
    }
    void setPagesEnabled(bool e) override { pagesEnabled = e; }
    int liveSourceCount() const override { return sourceCount; }
    int liveSourcePage() const override { return source; }
    void setLiveSourcePage(int p) override { source = p; }
    void showDeviceError(const std::string& t) override { boxes.push_back(t); }
    void showException(const std::string& t) override { exceptions.push_back(t); }
    TAnswer askYesNoCancel(const std::string& t) override {
        questions.push_back(t);
        return answer;
    }
    void minimise() override { ++minimised; }
    void closeWindow() override { ++closes; }
    void updateControls() override { ++updates; }
    void clearTold() {
        for (Page& p : pages) p.told.clear();
    }
};

// The experiment's file dialogs: a chosen path (empty: Cancel).
struct Dialogs : TExperimentDialogs {
    std::string savePath, aviPath, openPath;
    std::vector<std::string> errors;
    int saveAsked = 0, openAsked = 0;
    bool chooseOpenFile(const std::string&, const std::string&, std::string& p) override {
        ++openAsked;
        p = openPath;
        return !p.empty();
    }
    bool chooseSaveFile(const std::string&, const std::string&, std::string& p) override {
        ++saveAsked;
        p = savePath;
        return !p.empty();
    }
    bool chooseAviFile(const std::string&, std::string& p) override {
        p = aviPath;
        return !p.empty();
    }
    bool askYesNo(const std::string&) override { return true; }
    void showError(const std::string& t) override { errors.push_back(t); }
};

// The export questions: every area, into one file; counts what was asked.
struct Exports : TExportAsk {
    std::string path;
    int asked = 0;
    bool askKinetics(bool& allData, std::string& fileName) override {
        ++asked;
        allData = true;
        fileName = path;
        return !path.empty();
    }
    bool askNumeric(TNumericChoice&) override { return ++asked, !path.empty(); }
    bool chooseTextFile(std::string& p) override { return ++asked, p = path, !path.empty(); }
    bool chooseFimgFile(std::string& p) override { return ++asked, p = path, !path.empty(); }
    bool askYesNo(const std::string&) override { return ++asked, true; }
};

// One program start for the test (each test runs in a process of its own):
// the folders below a temporary one, no network search; an archive of the
// example protocol measured by vx-measure and its tables by vx-export.
class MainWindowRules : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir = new vxtest::TempDir;
        const std::string home = dir->path();
        vxtest::useUserFoldersBelow(home);
        vxtest::keepNetcamSearchOff(home + "/config", "Verdilux7");
        vxtest::keepNetcamSearchOff(home + "/config", "vx-measure");
        vxtest::keepNetcamSearchOff(home + "/config", "vx-export");
        const std::string bin = VX_BUNDLE_DIR;
        const std::string sample = home + "/sample";
        sampleStatus = vxtest::shellRun(bin + "/vx-framegen " + sample + "/frames >/dev/null && " + bin +
                                        "/vx-measure --frames " + sample + "/frames --area " + sample +
                                        "/frames/disc0.mask --area " + sample + "/frames/disc1.mask --definitions " +
                                        bin + "/protocols/fvfm.nmx " + bin + "/protocols/fvfm.p " + sample +
                                        "/exp.tar >/dev/null && " + bin + "/vx-export " + sample + "/exp.tar " +
                                        sample + "/tables");
        setProgramDir(bin);
        ko::setProgramBaseName("Verdilux7");
        initApplication();
        // as the Protocols page does when it is shown
        {
            TProtocolTabRules protocolPage(nullptr);
            protocolPage.refreshDevice();
            protocolPage.writeLightInc();
        }
    }
    static void TearDownTestSuite() {
        exitApplication();
        delete dir;
        dir = nullptr;
    }
    void SetUp() override {
        ASSERT_EQ(sampleStatus, "") << "the sample archive could not be made";
        // the protocol text lives in the Protocols page's editor; the test's
        // editor is new, so what an earlier test compiled is not its text (the
        // page marks the protocol uncompiled at each change of the editor's)
        GetProtocols()->setEditor(&editor, &messages);
        GetProtocols()->setCompiled(false);
        GetExperiment()->setDialogs(&dialogs);
        setExportAsk(&exports);
        GetExperiment()->newExperiment();
    }
    void TearDown() override {
        GetProtocols()->setEditor(nullptr, nullptr);
        setExportAsk(nullptr);
        GetExperiment()->setDialogs(nullptr);
        TRegIniFile().EraseSection("Startup");
    }
    static std::string home() { return dir->path(); }
    // a folder that cannot be made: a file of that name is in the way
    static std::string blocked() {
        writeText(home() + "/blocked", "a file\n");
        return home() + "/blocked/folder";
    }
    static std::string sample(const std::string& name) { return home() + "/sample/" + name; }
    // the sample archive, opened and marked changed
    void openSample() {
        ASSERT_TRUE(GetExperiment()->openFile(sample("exp.tar")));
        ASSERT_FALSE(GetExpData()->isEmpty());
    }

    static vxtest::TempDir* dir;
    static std::string sampleStatus;
    RecView view;
    TResultPages pages;
    Dialogs dialogs;
    Exports exports;
    vxtest::FakeEditor editor;
    vxtest::FakeView messages;
};

vxtest::TempDir* MainWindowRules::dir = nullptr;
std::string MainWindowRules::sampleStatus;

}  // namespace

TEST_F(MainWindowRules, SetPageAsksTheActiveTabAndTellsTheNewOne) {
    TMainCommands commands(view, pages);
    view.active = 2;
    // the active page (not Live) again: nothing at all
    commands.setPage(2);
    EXPECT_TRUE(view.pages[2].told.empty());
    // a change: the old page is asked, the new one told
    commands.setPage(1);
    EXPECT_EQ(view.active, 1);
    EXPECT_EQ(view.pages[2].told, std::vector<bool>{false});
    EXPECT_EQ(view.pages[1].told, std::vector<bool>{true});
    // a page that refuses keeps the page control where it is
    view.clearTold();
    view.pages[1].allowLeave = false;
    commands.setPage(3);
    EXPECT_EQ(view.active, 1);
    EXPECT_TRUE(view.pages[3].told.empty());
}

TEST_F(MainWindowRules, TheLivePageIsActivatedAgainAndTakesItsSourcePage) {
    TMainCommands commands(view, pages);
    view.active = 0;
    const struct {
        int source;
        int expected;
    } cases[] = {{-1, 0}, {2, 2}, {3, 2}, {-5, 2}, {1, 1}};
    for (const auto& c : cases) {
        view.clearTold();
        commands.setPage(0, c.source);
        EXPECT_EQ(view.pages[0].told, (std::vector<bool>{false, true})) << c.source;
        EXPECT_EQ(view.source, c.expected) << c.source;
    }
    // a live page that refuses to be left still takes the source page
    view.pages[0].allowLeave = false;
    commands.setPage(0, 0);
    EXPECT_EQ(view.source, 0);
}

TEST_F(MainWindowRules, ARefusedStartShowsTheCameraErrorOrAnswersTheRemoteClients) {
    // a protocol that does not compile
    GetProtocols()->setSource("this is no protocol\n");
    GetProtocols()->setCompiled(false);
    std::vector<std::string> sent;
    bool active = false;
    TMainCommands commands(view, pages,
                           {[&] { return active; },
                            [&](int32_t kind, int32_t code, const std::string& text) {
                                sent.push_back(std::to_string(kind) + " " + std::to_string(code) + " " + text);
                            }});
    view.active = 3;
    commands.btRunClick();
    EXPECT_EQ(view.active, pgProtocols);
    ASSERT_EQ(view.boxes.size(), 1u);
    EXPECT_EQ(view.boxes[0], GetVerdilux("verdilux")->getErrorText());
    EXPECT_TRUE(sent.empty());
    // with the message server active: no box, the clients get -98
    active = true;
    commands.btRunClick();
    EXPECT_EQ(view.boxes.size(), 1u);
    EXPECT_EQ(sent, std::vector<std::string>{"0 -98 verdilux: Protocol is wrong"});
}

// A signals file of the program folder that cannot be used refuses the
// window's start with a box that names the file, the signal and the mask;
// nothing is measured.
TEST_F(MainWindowRules, ASignalsFileWithABadMaskRefusesTheStartInABox) {
    ASSERT_TRUE(GetProtocols()->loadFromFile(vxTestDataDir() + std::string("/main_window/hidden.p")));
    TVerdilux* camera = GetVerdilux("verdilux");
    ASSERT_NE(camera, nullptr);
    const std::string program = vxtest::programFolderWithInstalledConfig(home() + "/bad-signals", {}, "");
    const std::string file = program + "/config/signals.xml";
    writeText(file, "<SIGNALS><SIGNAL name=\"Measuring\" mask=\"ten\"/><SIGNAL name=\"Flash\" mask=\"1\"/></SIGNALS>");
    setProgramDir(program);
    vxtest::AtScopeEnd back([] { setProgramDir(VX_BUNDLE_DIR); });
    TMainCommands commands(view, pages);
    commands.btRunClick();
    if (view.boxes.empty()) {
        // measured all the same: its end, before the next test
        camera->getMeasure().wait();
        ko::pumpSyncRequests(0);
    }
    ASSERT_EQ(view.boxes.size(), 1u);
    EXPECT_EQ(view.boxes[0],
              "Signal definitions " + file + ": the mask 'ten' of the signal \"Measuring\" is not an integer");
    EXPECT_TRUE(GetExpData()->isEmpty());
}

TEST_F(MainWindowRules, AMeasurementKeepsItsProtocolAndHiddenVariablesInTheSavedArchive) {
    ASSERT_TRUE(GetProtocols()->loadFromFile(vxTestDataDir() + std::string("/main_window/hidden.p")));
    TVerdilux* camera = GetVerdilux("verdilux");
    ASSERT_NE(camera, nullptr);
    // the window's start listener begins a new experiment; the Protocols
    // page's listener comes after it
    TCameraCallback window;
    int starts = 0;
    window.onMeasureStart = [&] {
        ++starts;
        GetExperiment()->newExperiment();
    };
    vxtest::ScopedListener listening(camera, &window);
    {
        TProtocolTabRules protocolPage(nullptr);
        TMainCommands commands(view, pages);
        commands.btRunClick();
        ASSERT_TRUE(view.boxes.empty()) << view.boxes[0];
        camera->getMeasure().wait();
        ko::pumpSyncRequests(0);
    }
    listening.remove();
    EXPECT_EQ(starts, 1);
    ASSERT_FALSE(GetExpData()->isEmpty());
    // Save As into an archive GNU tar lists, whose document holds the
    // protocol and its hidden variable as a constant
    dialogs.savePath = home() + "/measured.tar";
    TMainCommands commands(view, pages);
    ASSERT_TRUE(commands.saveAsTar());
    const std::string listing = vxtest::shellRun("tar -tvf " + dialogs.savePath);
    EXPECT_NE(listing.find("./data.xml"), std::string::npos) << listing;
    EXPECT_NE(listing.find(" ./protocol\n"), std::string::npos) << listing;
    const std::string xml = "tar -xOf " + dialogs.savePath + " ./data.xml | xmllint --xpath ";
    EXPECT_EQ(vxtest::shellRun(xml + "'string(//PROTOCOL/@file)' -"), "/protocol\n");
    EXPECT_EQ(vxtest::shellRun(xml + "'string(//CONST/DOUBLE[@name=\"Gain\"]/@value)' -"), "7.0\n");
    EXPECT_NE(vxtest::shellRun("tar -xOf " + dialogs.savePath + " ./protocol").find("__Gain=7"),
              std::string::npos);
}

TEST_F(MainWindowRules, TheCloseQuery) {
    TMainCommands commands(view, pages);
    // close protection: minimised, until Exit
    TRegIniFile().WriteBool("Startup", "CloseProtoction", true);
    EXPECT_FALSE(commands.closeQuery());
    EXPECT_EQ(view.minimised, 1);
    commands.exitClick();
    EXPECT_EQ(view.closes, 1);
    EXPECT_TRUE(commands.closeQuery());
    TRegIniFile().EraseSection("Startup");
    // an empty experiment closes without a question, even when modified
    GetExpData()->setModified(true);
    EXPECT_TRUE(commands.closeQuery());
    EXPECT_TRUE(view.questions.empty());
    // an unchanged experiment: no question either
    openSample();
    EXPECT_TRUE(commands.closeQuery());
    EXPECT_TRUE(view.questions.empty());
}

TEST_F(MainWindowRules, AfterYesTheWindowClosesOnlyOnceTheExperimentIsSaved) {
    TMainCommands commands(view, pages);
    openSample();
    const std::string copy = home() + "/copy.tar";
    fs::copy_file(sample("exp.tar"), copy);
    ASSERT_TRUE(GetExperiment()->openFile(copy));
    const struct {
        TMainFrame::TAnswer answer;
        bool named;  // the experiment has its file (else "Untitled": Save As)
        std::string savePath;
        bool closes;
    } cases[] = {
        {TMainFrame::anCancel, true, "", false},
        {TMainFrame::anNo, true, "", true},
        // Save As cancelled, and a save into a folder that does not exist
        {TMainFrame::anYes, false, "", false},
        {TMainFrame::anYes, false, blocked() + "/exp.tar", false},
        {TMainFrame::anYes, true, "", true},
    };
    for (const auto& c : cases) {
        GetExperiment()->setFileName(c.named ? copy : "Untitled");
        GetExpData()->setModified(true);
        view.answer = c.answer;
        dialogs.savePath = c.savePath;
        const auto before = fs::last_write_time(copy);
        EXPECT_EQ(commands.closeQuery(), c.closes) << c.answer << " " << c.savePath;
        EXPECT_EQ(view.questions.back(), "Save change to experiment?");
        if (c.answer == TMainFrame::anYes && c.closes) {
            EXPECT_FALSE(GetExpData()->isModified());
        } else {
            EXPECT_EQ(fs::last_write_time(copy), before);
        }
    }
    EXPECT_EQ(view.questions.size(), std::size(cases));
}

// An end nobody answers whose window stays (a window that does not close
// on it): the work is kept and the program runs on; the next close asks
// again about the experiment, and a later end is served again, each time
// with a recovery archive of its own.
TEST_F(MainWindowRules, AnEndNobodyAnswersThatLeavesTheWindowServesTheNextCloseAndEndAgain) {
    const std::string documents = home() + "/window-stays";
    vxtest::ScopedEnv folder("XDG_DOCUMENTS_DIR", documents);
    TMainCommands commands(view, pages);
    openSample();
    GetExpData()->setModified(true);
    vxtest::LogCapture log;
    for (int end = 1; end <= 2; ++end) {
        SCOPED_TRACE(end);
        view.questions.clear();
        EXPECT_FALSE(commands.endUnattended());
        EXPECT_FALSE(commands.endedUnattended());
        EXPECT_EQ(view.closes, end);
        EXPECT_EQ(std::distance(fs::directory_iterator(documents), fs::directory_iterator()), end);
        EXPECT_EQ(log.count("TfmMain", "the window did not close: the program runs on", ko::LOG_WARN), end);
        // a person's close asks: Cancel keeps the window
        view.answer = TMainFrame::anCancel;
        EXPECT_FALSE(commands.closeQuery());
        EXPECT_EQ(view.questions, std::vector<std::string>{"Save change to experiment?"});
        EXPECT_TRUE(GetExpData()->isModified());
    }
    GetExpData()->setModified(false);
}

TEST_F(MainWindowRules, StartAndOpenFromTheWindowAskAboutAModifiedExperimentAsClosingDoes) {
    // a protocol that compiles: a start that goes on measures it
    ASSERT_TRUE(GetProtocols()->loadFromFile(vxTestDataDir() + std::string("/main_window/hidden.p")));
    TVerdilux* camera = GetVerdilux("verdilux");
    ASSERT_NE(camera, nullptr);
    TCameraCallback measured;
    int starts = 0;
    measured.onMeasureStart = [&] { ++starts; };
    const vxtest::ScopedListener listening(camera, &measured);
    const std::string copy = home() + "/asked.tar";
    const std::string saved = home() + "/asked-saved.tar";
    fs::copy_file(sample("exp.tar"), copy, fs::copy_options::overwrite_existing);
    const struct {
        bool modified;
        TMainFrame::TAnswer answer;
        std::string savePath;  // Save As of the unnamed experiment after Yes
        bool goesOn;
    } cases[] = {
        {false, TMainFrame::anCancel, "", true},  // unchanged: no question
        {true, TMainFrame::anCancel, saved, false},
        {true, TMainFrame::anNo, saved, true},
        {true, TMainFrame::anYes, "", false},  // Save As cancelled
        {true, TMainFrame::anYes, blocked() + "/exp.tar", false},
        {true, TMainFrame::anYes, saved, true},
    };
    for (const bool start : {true, false}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(start ? "Start" : "Open") + " " + std::to_string(c.modified) + " " +
                         std::to_string(c.answer) + " " + c.savePath);
            ASSERT_TRUE(GetExperiment()->openFile(copy));
            GetExperiment()->setFileName("Untitled");
            GetExpData()->setModified(c.modified);
            fs::remove(saved);
            view.questions.clear();
            view.boxes.clear();
            view.active = pgResult;
            view.answer = c.answer;
            dialogs.openAsked = 0;
            dialogs.savePath = c.savePath;
            starts = 0;
            TMainCommands commands(view, pages);
            if (start)
                commands.runFromWindow();
            else
                commands.openTar();
            EXPECT_EQ(view.questions,
                      c.modified ? std::vector<std::string>{"Save change to experiment?"} : std::vector<std::string>{});
            EXPECT_TRUE(view.boxes.empty()) << view.boxes[0];
            // the start shows the Protocols page and measures
            const bool wentOn = start ? view.active == pgProtocols : dialogs.openAsked == 1;
            EXPECT_EQ(wentOn, c.goesOn);
            if (start && wentOn) {
                camera->getMeasure().wait();
                ko::pumpSyncRequests(0);
            }
            EXPECT_EQ(starts, start && wentOn ? 1 : 0);
            // Yes went on only once the experiment was saved
            EXPECT_EQ(fs::exists(saved), c.answer == TMainFrame::anYes && c.goesOn);
            if (!c.goesOn) {
                EXPECT_TRUE(GetExpData()->isModified());
            }
            EXPECT_FALSE(GetExpData()->isEmpty());
        }
    }
}

namespace {

// The files of a folder with their sizes and times.
std::map<std::string, std::pair<uintmax_t, fs::file_time_type>> filesIn(const std::string& folder) {
    std::map<std::string, std::pair<uintmax_t, fs::file_time_type>> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec))
        out[e.path().string()] = {e.file_size(), e.last_write_time()};
    return out;
}

}  // namespace

TEST_F(MainWindowRules, AStartNobodyAnswersKeepsAModifiedExperimentInARecoveryArchive) {
    ASSERT_TRUE(GetProtocols()->loadFromFile(std::string(VX_BUNDLE_DIR) + "/protocols/fvfm.p"));
    TVerdilux* camera = GetVerdilux("verdilux");
    ASSERT_NE(camera, nullptr);
    // the window's listeners, as the program has them
    vxtest::TQuietMainView quiet;
    server::TInactiveMsgServer server;
    TMainNotifications notifications(quiet, server);
    notifications.attachCamera();
    notifications.attachExperiment();
    const std::string documents = home() + "/recovery";
    const struct {
        const char* what;
        bool modified;
        bool fromWindow;  // the window's Start, answered No
        bool blocked;     // the documents folder cannot be made
        const char* outcome;  // the WARN's end: kept, discarded; empty: none
    } cases[] = {
        {"unchanged", false, false, false, ""},
        {"nobody asked", true, false, false, "kept"},
        {"nobody asked once more", true, false, false, "kept"},
        {"the window asked, No", true, true, false, "discarded"},
        {"nowhere to keep it", true, false, true, ""},
    };
    std::map<std::string, int32_t> kept;  // archive, its frames
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        vxtest::ScopedEnv folder("XDG_DOCUMENTS_DIR", c.blocked ? blocked() : documents);
        openSample();
        GetExpData()->setModified(c.modified);
        const int32_t frames = GetExpData()->Frames.count();
        // the log names the frames an archive of it holds: the averaged
        // group of the protocol's F0 is one
        const int32_t stored = GetExpData()->Frames.storedCount();
        ASSERT_LT(stored, frames);
        const auto before = filesIn(documents);
        view.boxes.clear();
        view.answer = TMainFrame::anNo;
        vxtest::LogCapture log;
        TMainCommands commands(view, pages);
        if (c.fromWindow)
            commands.runFromWindow();
        else
            commands.btRunClick();
        if (c.blocked) {
            // refused: the experiment stays as it was, and the box says why
            ASSERT_EQ(view.boxes.size(), 1u);
            EXPECT_EQ(view.boxes[0].rfind("The unsaved experiment " + sample("exp.tar") + " could not be kept", 0), 0u)
                << view.boxes[0];
            EXPECT_EQ(GetExperiment()->getFileName(), sample("exp.tar"));
            EXPECT_EQ(GetExpData()->Frames.count(), frames);
            EXPECT_TRUE(GetExpData()->isModified());
            EXPECT_EQ(filesIn(documents), before);
            continue;
        }
        ASSERT_TRUE(view.boxes.empty()) << view.boxes[0];
        camera->getMeasure().wait();
        ko::pumpSyncRequests(0);
        // the measurement replaced the experiment
        EXPECT_EQ(GetExperiment()->getFileName(), "Untitled");
        EXPECT_TRUE(GetExpData()->isModified());
        // what was there before is there as it was, and at most one archive more
        auto after = filesIn(documents);
        for (const auto& [file, stamp] : before) {
            EXPECT_EQ(after[file], stamp) << file;
            after.erase(file);
        }
        std::vector<std::string> warned;
        for (const auto& l : log.lines())
            if (l.level == ko::LOG_WARN && l.message.rfind("MEASURING START -> ", 0) == 0) warned.push_back(l.message);
        const std::string unsaved = "MEASURING START -> the unsaved experiment " + sample("exp.tar");
        if (std::string(c.outcome) == "kept") {
            ASSERT_EQ(after.size(), 1u);
            const std::string archive = after.begin()->first;
            EXPECT_EQ(archive.rfind(documents + "/exp-recovered-", 0), 0u) << archive;
            EXPECT_EQ(fs::path(archive).extension(), ".tar");
            EXPECT_EQ(warned, std::vector<std::string>{unsaved + " (" + std::to_string(stored) + " frames) is kept in " +
                                                        archive});
            kept[archive] = frames;
        } else {
            EXPECT_TRUE(after.empty());
            if (std::string(c.outcome) == "discarded")
                EXPECT_EQ(warned, std::vector<std::string>{unsaved + " is discarded (" + std::to_string(stored) +
                                                            " frames)"});
            else
                EXPECT_TRUE(warned.empty());
        }
    }
    // each archive GNU tar lists, and the program opens as the experiment
    // that was kept
    ASSERT_EQ(kept.size(), 2u);
    for (const auto& [archive, frames] : kept) {
        EXPECT_NE(vxtest::shellRun("tar -tf '" + archive + "'").find("./data.xml\n"), std::string::npos) << archive;
        ASSERT_TRUE(GetExperiment()->openFile(archive));
        EXPECT_EQ(GetExpData()->Frames.count(), frames) << archive;
    }
}

TEST_F(MainWindowRules, AFailedOpenKeepsTheExperimentThatWasOpen) {
    openSample();
    const int32_t frames = GetExpData()->Frames.count();
    GetExpData()->setModified(true);
    writeText(home() + "/x.tar", "not an archive\n");
    writeText(home() + "/nodata.tar", "");
    ASSERT_EQ(vxtest::shellRun("cd " + home() + " && mkdir -p bad && printf '<FSDATA' > bad/data.xml && tar -cf "
                               "badxml.tar -C bad ./data.xml"),
              "");
    view.answer = TMainFrame::anNo;
    TMainCommands commands(view, pages);
    int changed = 0;
    commands.fileChanged = [&] { ++changed; };
    for (const char* name : {"x.tar", "nodata.tar", "badxml.tar", "missing.tar"}) {
        dialogs.errors.clear();
        dialogs.openPath = home() + "/" + name;
        EXPECT_FALSE(commands.openTar()) << name;
        ASSERT_EQ(dialogs.errors.size(), 1u) << name;
        EXPECT_EQ(dialogs.errors[0].rfind("Can not open " + dialogs.openPath + ": ", 0), 0u) << dialogs.errors[0];
        EXPECT_EQ(GetExperiment()->getFileName(), sample("exp.tar")) << name;
        EXPECT_EQ(GetExpData()->Frames.count(), frames) << name;
        EXPECT_TRUE(GetExpData()->isModified()) << name;
    }
    EXPECT_EQ(changed, 0);
}

TEST_F(MainWindowRules, AFailingFileCommandIsLoggedAndShownOnce) {
    vxtest::LogCapture log;
    TMainCommands commands(view, pages);
    openSample();
    // the AVI export raises for a file it cannot write
    dialogs.aviPath = blocked() + "/exp.avi";
    EXPECT_FALSE(commands.exportAsAvi());
    ASSERT_EQ(view.exceptions.size(), 1u);
    EXPECT_EQ(log.count("TfmMain", "meExportAsAVIClick -> " + view.exceptions[0], ko::LOG_ERROR), 1);
    // Cancel is no failure
    dialogs.aviPath.clear();
    EXPECT_FALSE(commands.exportAsAvi());
    EXPECT_EQ(view.exceptions.size(), 1u);
    // a real one ffprobe reads
    dialogs.aviPath = home() + "/exp.avi";
    EXPECT_TRUE(commands.exportAsAvi());
    EXPECT_EQ(vxtest::shellRun("ffprobe -v error -show_entries stream=codec_type -of csv=p=0 " + dialogs.aviPath),
              "video\n");
}

TEST_F(MainWindowRules, ExportsOfAnEmptyExperimentAskNothing) {
    TMainCommands commands(view, pages);
    exports.path = home() + "/never.txt";
    commands.exportKinetic();
    commands.exportFramesNumeric();
    commands.exportAveragesNumeric();
    commands.exportHistogram();
    commands.exportImage();
    EXPECT_EQ(exports.asked, 0);
    EXPECT_FALSE(fs::exists(exports.path));
}

TEST_F(MainWindowRules, TheKineticExportWritesTheBytesVxExportWrites) {
    TMainCommands commands(view, pages);
    openSample();
    // Cancel writes nothing
    commands.exportKinetic();
    EXPECT_EQ(exports.asked, 1);
    exports.path = home() + "/kinetics.txt";
    commands.exportKinetic();
    EXPECT_EQ(vxtest::shellRun("cmp " + exports.path + " " + sample("tables/kinetics.txt")), "");
    exports.path = home() + "/histogram.txt";
    commands.exportHistogram();
    EXPECT_EQ(vxtest::shellRun("cmp " + exports.path + " " + sample("tables/histogram.txt")), "");
}

TEST_F(MainWindowRules, TheWizardButtonShowsTheLivePageWhenTheGeneratorMadeAProtocol) {
    // a generator of the program folder that ends with the code given, also
    // when asked to quit: the program ends a generator that still runs once
    // the protocol has come, which on a loaded machine may be before the
    // generator's own exit
    const std::string folder = home() + "/wizard";
    const auto generator = [&](int code) {
        const std::string exit = "exit " + std::to_string(code);
        writeText(folder + "/Stepsmith",
                  "#!/bin/sh\ntrap '" + exit + "' TERM\nprintf 'TS=20ms\\n\\0'\n" + exit + "\n");
        fs::permissions(folder + "/Stepsmith", fs::perms::owner_all);
    };
    fs::create_directories(folder);
    const std::string bin = getProgramDir();
    setProgramDir(folder);
    TMainCommands commands(view, pages);
    for (const auto& [code, page] : std::map<int, int>{{0, pgProtocols}, {1, pgLive}, {2, pgLive}}) {
        generator(code);
        view.active = pgResult;
        commands.btWizardClick();
        EXPECT_EQ(view.active, page) << code;
    }
    // the menu's Wizard stays where it is
    view.active = pgResult;
    commands.menuWizard();
    EXPECT_EQ(view.active, pgResult);
    setProgramDir(bin);
}

TEST_F(MainWindowRules, SyntaxCheckAndSaveAsShowTheProtocolsPage) {
    TMainCommands commands(view, pages);
    // "Save As" goes to the page without asking the Live page
    view.active = pgLive;
    view.pages[0].allowLeave = false;
    commands.saveProtocolAs();
    EXPECT_EQ(view.active, pgProtocols);
    EXPECT_TRUE(view.pages[0].told.empty());
    // the check compiles through the manager for the camera
    view.pages[0].allowLeave = true;
    view.active = pgLive;
    ASSERT_TRUE(GetProtocols()->loadFromFile(std::string(VX_BUNDLE_DIR) + "/protocols/fvfm.p"));
    GetProtocols()->setCompiled(false);
    commands.checkProtocol();
    EXPECT_EQ(view.active, pgProtocols);
    EXPECT_TRUE(GetProtocols()->isCompiled()) << messages.text;
}

namespace {

void clearDefinitions() { GetExpData()->Numerix.setDefinitions("<?xml version=\"1.0\"?>\n"); }

// What the start-up asks of the window, in order.
struct StartupView : TStartupView {
    std::vector<std::string> steps;
    RecView* pages = nullptr;
    void layoutMenuBar() override { steps.push_back("layoutMenuBar"); }
    void createTabs(const std::function<void()>& beforeScripts) override {
        for (const char* tab : {"Live", "Protocols", "Pre-Processing", "Result"}) steps.push_back(tab);
        beforeScripts();
        steps.push_back("Scripts");
    }
    void setLiveStatus(const std::string& text) override { steps.push_back("status " + text); }
    void setCaption(const std::string& text) override { steps.push_back("caption" + text); }
    void updateControls() override { steps.push_back("updateControls"); }
    void loadStartupFiles() override { steps.push_back("loadStartupFiles"); }
    void startLive() override { steps.push_back("startLive"); }
    void showNotice(const std::string& text) override { steps.push_back("notice " + text); }
};

}  // namespace

TEST_F(MainWindowRules, TheDeferredStartupRunsOnceInItsOrder) {
    for (const bool remote : {false, true}) {
        TRegIniFile().WriteBool("Startup", "RemoteControl", remote);
        ko::getStringVar("cfg.experiment.numerix-file")->set(std::string(VX_BUNDLE_DIR) + "/protocols/fvfm.nmx");
        StartupView startView;
        TMainCommands commands(view, pages);
        TCameraCallback device;
        TExpData::TCallback work;
        TScriptCallback script;
        TVerdilux* camera = nullptr;
        TMainStartup startup(startView, commands,
                             {[&](TVerdilux* c) { (camera = c)->addCallback(&device); },
                              [&] { GetExperiment()->addCallback(&work); },
                              [&] {
                                  camera->removeCallback(&device);
                                  GetExperiment()->removeCallback(&work);
                              },
                              &script},
                             {[&] { startView.steps.push_back("initVxFunctions"); },
                              [&](const std::string& disk) { startView.steps.push_back("server " + disk); },
                              [&] { startView.steps.push_back("server stop"); }});
        clearDefinitions();
        view.active = -1;
        startup.activate();
        startup.activate();
        std::vector<std::string> expected = {"layoutMenuBar", "Live", "Protocols", "Pre-Processing", "Result"};
        if (remote) expected.push_back("initVxFunctions");
        for (const char* s : {"Scripts", "updateControls", "status Checking for updates.", "caption Verdilux 7",
                              "status ", "loadStartupFiles"})
            expected.push_back(s);
        if (remote) expected.push_back("server " + getDocumentsDir());  // no disk named yet
        expected.push_back("startLive");
        EXPECT_EQ(startView.steps, expected) << remote;
        EXPECT_EQ(startup.remoteControl(), remote);
        EXPECT_FALSE(GetExpData()->Numerix.isEmpty());
        // the listeners are on; a protocol change updates the controls
        const std::vector<TVerdilux::TCallback*>& listening = GetVerdilux("verdilux")->getCallbacks();
        EXPECT_NE(std::find(listening.begin(), listening.end(), &device), listening.end());
        startView.steps.clear();
        GetProtocols()->raiseChange();
        EXPECT_EQ(startView.steps, std::vector<std::string>{"updateControls"});
        startView.steps.clear();
        startup.shutdown();
        EXPECT_EQ(startView.steps, remote ? std::vector<std::string>{"server stop"} : std::vector<std::string>{});
        EXPECT_EQ(std::find(listening.begin(), listening.end(), &device), listening.end());
        GetProtocols()->raiseChange();
        EXPECT_EQ(startView.steps.size(), remote ? 1u : 0u);
    }
}

// Nothing a step would show in the error box waits for a person: the start
// goes on to its last step (the server's start, then the Live page's), and
// what was held is told after it in one notice; the box is back then.
TEST_F(MainWindowRules, WhatTheStepsWouldShowIsToldInOneNoticeAfterTheLastStep) {
    TRegIniFile().WriteBool("Startup", "RemoteControl", true);
    ko::getStringVar("cfg.experiment.numerix-file")->set(std::string(VX_BUNDLE_DIR) + "/protocols/fvfm.nmx");
    std::vector<std::string> boxes;
    setErrorShow([&boxes](const std::string& text) { boxes.push_back(text); });
    vxtest::AtScopeEnd ownBoxes([] { setErrorShow(nullptr); });
    struct ShowingView : StartupView {
        void loadStartupFiles() override {
            StartupView::loadStartupFiles();
            ErrorShow("The start-up protocol cannot be opened");
            ErrorShow("The start-up script cannot be opened");
        }
    } startView;
    TMainCommands commands(view, pages);
    TMainStartup startup(startView, commands, {},
                         {nullptr, [&](const std::string&) { startView.steps.push_back("server"); }, nullptr});
    clearDefinitions();
    startup.activate();
    EXPECT_TRUE(boxes.empty());
    ASSERT_GE(startView.steps.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(startView.steps.end() - 4, startView.steps.end()),
              (std::vector<std::string>{"loadStartupFiles", "server", "startLive",
                                        "notice The start-up protocol cannot be opened\n\n"
                                        "The start-up script cannot be opened"}));
    ErrorShow("later");
    EXPECT_EQ(boxes, std::vector<std::string>{"later"});
    ownBoxes.now();
    startup.shutdown();
    TRegIniFile().EraseSection("Startup");
}

TEST_F(MainWindowRules, AStartupThatFailsEndsAtItsStepAndIsNotTriedAgain) {
    // neither the chosen nor the default definitions can be read
    ko::getStringVar("cfg.experiment.numerix-file")->set(home() + "/missing.nmx");
    ko::getStringVar("cfg.experiment.default-numerix-file")->set(home() + "/also-missing.nmx");
    clearDefinitions();
    StartupView startView;
    TMainCommands commands(view, pages);
    TMainStartup startup(startView, commands, {});
    EXPECT_ANY_THROW(startup.activate());
    // no pages, and never tried again
    EXPECT_TRUE(startView.steps.empty());
    EXPECT_TRUE(startup.started());
    startup.activate();
    EXPECT_TRUE(startView.steps.empty());
    startup.shutdown();
}

TEST_F(MainWindowRules, StopEndsARunningMeasurementAsTerminatedByTheUser) {
    ASSERT_TRUE(GetProtocols()->loadFromFile(std::string(VX_BUNDLE_DIR) + "/protocols/fvfm.p"));
    TVerdilux* camera = GetVerdilux("verdilux");
    ASSERT_NE(camera, nullptr);
    TMainCommands commands(view, pages);
    // stopped at its first frame, while the camera measures
    int8_t stateAtStop = -1;
    int status = -1;
    TCameraCallback follower;
    follower.onMeasureFrame = [&](int, int, ko::TFrameData*) {
        if (stateAtStop >= 0) return;
        stateAtStop = camera->getState();
        commands.btStopClick();
    };
    follower.onMeasureEnd = [&](int s) { status = s; };
    vxtest::ScopedListener listening(camera, &follower);
    commands.btRunClick();
    camera->getMeasure().wait();
    ko::pumpSyncRequests(0);
    listening.remove();
    EXPECT_EQ(stateAtStop, 2);
    EXPECT_EQ(status, 1);
    // no measurement: Stop does nothing
    commands.btStopClick();
    EXPECT_TRUE(view.boxes.empty());
}

TEST_F(MainWindowRules, ARemoteTableIsTheResultPagesOnlyForItsExactNames) {
    struct NamedTables : TResultPages {
        std::unique_ptr<msgbus::TTable> numericTable(const std::string& name) override {
            auto table = std::make_unique<msgbus::TTable>();
            table->header.addText(name);
            table->addRow().addDouble(0.5);
            return table;
        }
    } tables;
    TMainCommands commands(view, tables);
    for (const char* name : {"Numeric", "Numeric Avg"}) {
        const auto table = commands.getResultTable(name);
        ASSERT_EQ(table->columnCount(), 1) << name;
        EXPECT_EQ(static_cast<const msgbus::TStringVar&>(*table->header.cells[0]).value, name);
        EXPECT_EQ(table->rows.size(), 1u) << name;
    }
    for (const char* name : {"numeric", "NUMERIC AVG", "Numeric ", "Numeric Av", ""}) {
        const auto table = commands.getResultTable(name);
        EXPECT_EQ(table->columnCount(), 0) << '"' << name << '"';
        EXPECT_TRUE(table->rows.empty()) << '"' << name << '"';
    }
    // the Result page not built yet: its tables are empty too
    EXPECT_EQ(TMainCommands(view, pages).getResultTable("Numeric")->columnCount(), 0);
}
