// The settings pages' rules on the program's objects: what each page shows
// and what its clicks write into the settings file, the variables and the
// experiment; the test mail against a local SMTP server; the fish-eye
// constants reaching the network camera on netcam-sim.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

#include "app/settings_pages.h"
#include "app/tests/program_objects.h"
#include "base/frame_data.h"
#include "base/logger.h"
#include "base/matrix.h"
#include "base/stop_event.h"
#include "config/dynvar.h"
#include "config/registry.h"
#include "config/tconfig.h"
#include "config/tests/smtp_server.h"
#include "config/typed_vars.h"
#include "devices/own/netcam/netcam.h"
#include "devices/tests/netcam_simulator.h"
#include "devices/verdilux.h"
#include "experiment/exp_data.h"
#include "experiment/experiment.h"
#include "scripting/script_manager.h"

namespace settings_pages_tests {

using verdilux::TFileChoice;

// Boxes answered as the test says; every question and box is kept.
class ScriptedPrompt : public verdilux::TSettingsPrompt {
public:
    // Keeps the request before looking at the answer, so a cancelled choice can still be checked
    // for its filter, folder and name. On Cancel `path` is left as the caller passed it.
    bool chooseFile(const TFileChoice& choice, std::string& path) override {
        choices.push_back(choice);
        if (file.empty()) return false;
        path = file;
        return true;
    }
    // The question is kept whichever way it is answered, so a test that says no can still check
    // the words.
    bool confirm(const std::string& text) override {
        shown.push_back("confirm: " + text);
        return ok;
    }
    // The prefix tells the kinds of box apart, as questions, information and errors share one list
    // in the order they came.
    void information(const std::string& text) override { shown.push_back("information: " + text); }
    void error(const std::string& text) override { shown.push_back("error: " + text); }

    std::string file;  // empty: Cancel
    bool ok = true;
    std::vector<TFileChoice> choices;
    std::vector<std::string> shown;
};

// The settings file as it is on disk once the held changes are written.
std::string settingsFile() {
    verdilux::TRegistry::instance().flush();
    return vxtest::readFile(verdilux::TRegistry::filePath());
}

// All tests of this suite work on one set of program objects, so a setting, variable or experiment
// changed in one test is still changed in the next. That is why many tests end by putting values
// back or starting a new experiment; a new test should do the same.
class SettingsPages : public ::testing::Test {
protected:
    // googletest calls this once before the first test of the suite, not before each test, and the
    // matching tear-down once after the last.
    static void SetUpTestSuite() { objects = new vxtest::TProgramObjects; }
    static void TearDownTestSuite() {
        delete objects;
        objects = nullptr;
    }
    static vxtest::TProgramObjects* objects;
};
vxtest::TProgramObjects* SettingsPages::objects = nullptr;

TEST_F(SettingsPages, OptionsStartupBoxesAndFileChoiceWriteTheSettingsFile) {
    verdilux::TOptionsValues v = verdilux::TOptionsRules::load();
    EXPECT_EQ(v.protocolCaption, "Select Protocol");
    EXPECT_EQ(v.scriptCaption, "Select Script");
    EXPECT_FALSE(v.protocolLoad);

    const char* keys[] = {"ProtocolLoad", "ScriptLoad", "ScriptRun", "RemoteControl", "CloseProtoction"};
    for (const char* key : keys) verdilux::TOptionsRules::startupClick(key, true);
    std::string file = settingsFile();
    // The keys are searched from the section header onwards, so a key of the same name in an
    // earlier section cannot satisfy the check.
    const size_t startup = file.find("[Startup]");
    ASSERT_NE(startup, std::string::npos) << file;
    for (const char* key : keys) EXPECT_NE(file.find(std::string(key) + "=1", startup), std::string::npos) << key;
    v = verdilux::TOptionsRules::load();
    EXPECT_TRUE(v.protocolLoad && v.scriptLoad && v.scriptRun && v.remoteControl && v.closeProtection);

    // Cancel changes nothing; the first choice opens in the documents folder
    ScriptedPrompt prompt;
    std::string caption = "unchanged";
    // The flag selects the kind of file: false asks for the protocol, true for the script. The
    // prompt's `file` is still empty here, so this call is the cancelled one.
    EXPECT_FALSE(verdilux::TOptionsRules::chooseStartupFile(prompt, false, caption));
    EXPECT_EQ(caption, "unchanged");
    ASSERT_EQ(prompt.choices.size(), 1u);
    EXPECT_EQ(prompt.choices[0].filter, "VerdiLux Protocol|*.p|Any File|*.*");
    EXPECT_EQ(prompt.choices[0].suffix, "p");
    EXPECT_EQ(prompt.choices[0].folder, verdilux::getDocumentsDir());
    // Reading with a default that no click writes shows that the key is absent; an empty default
    // could not tell a missing key from an empty one.
    EXPECT_EQ(verdilux::TRegIniFile().ReadString("Startup", "Protocol", "none"), "none");

    prompt.file = "/data/p/abc.p";
    ASSERT_TRUE(verdilux::TOptionsRules::chooseStartupFile(prompt, false, caption));
    // The caption is the bare file name, while the settings file gets the full path, as the reads
    // below show.
    EXPECT_EQ(caption, "abc.p");
    prompt.file = "/data/s/run.scm";
    ASSERT_TRUE(verdilux::TOptionsRules::chooseStartupFile(prompt, true, caption));
    EXPECT_EQ(caption, "run.scm");
    EXPECT_EQ(prompt.choices.back().filter, "VerdiLux Script|*.scm|Any File|*.*");
    file = settingsFile();
    EXPECT_NE(file.find("[History]"), std::string::npos);
    EXPECT_EQ(verdilux::TRegIniFile().ReadString("History", "Protocol", ""), "/data/p/abc.p");
    EXPECT_EQ(verdilux::TRegIniFile().ReadString("Startup", "Protocol", ""), "/data/p/abc.p");
    EXPECT_EQ(verdilux::TRegIniFile().ReadString("Startup", "Script", ""), "/data/s/run.scm");
    // A fresh load derives the same caption from the stored path, so the page looks the same when
    // it is opened again.
    EXPECT_EQ(verdilux::TOptionsRules::load().protocolCaption, "abc.p");
    // the next choice opens where the last one was
    prompt.file.clear();
    // With `file` cleared the prompt cancels, so the result is of no interest; what counts is the
    // request it recorded. The script chosen in between came from another folder and must not move
    // the folder of the protocol choice.
    verdilux::TOptionsRules::chooseStartupFile(prompt, false, caption);
    EXPECT_EQ(prompt.choices.back().folder, "/data/p");
    EXPECT_EQ(prompt.choices.back().name, "/data/p/abc.p");
}

TEST_F(SettingsPages, OptionsValuesAndVariablesFollowTheBoxesButNotWhileFilling) {
    verdilux::TOptionsCfg& o = verdilux::GetConfig()->options;
    // Set before the counter is subscribed, so this write is not counted and the value is known to
    // be false.
    o.us.set(false);
    int usCalls = 0;
    struct Count {
        int* n;
        void changed() { ++*n; }
    } count{&usCalls};
    // The callback holds the address of the local `count`, which in turn points at `usCalls`. The
    // option outlives both, so the subscription has to be taken back before the test returns.
    ko::subscribe(o.us.callbacks, verdilux::TCfgChange(&count, &Count::changed));
    // ticking "Show Receive Frame" writes "US" again, unchanged
    verdilux::TOptionsRules::usClick(false, true);
    // The value was false and is written as false, yet subscribers are told: a write notifies them
    // even when nothing changes. Code that subscribes here cannot take a call as proof of a new
    // value.
    EXPECT_EQ(usCalls, 1);
    EXPECT_FALSE(o.us.value);
    EXPECT_TRUE(o.showReceive.value);
    {
        // While this object lives the click handlers do nothing, which lets a page fill its
        // controls without writing the values back. The inner block ends its life before the
        // checks, so the later clicks count again.
        ko::STOP_EVENT filling;
        verdilux::TOptionsRules::usClick(true, false);
        verdilux::TOptionsRules::autodetectClick(false);
        verdilux::TOptionsRules::showMaskClick(true, 9);
    }
    // Still one call, and the variables checked below keep their earlier values: the three clicks
    // inside the block left no trace.
    EXPECT_EQ(usCalls, 1);
    EXPECT_TRUE(o.autodetect.value);
    EXPECT_FALSE(ko::getBoolValue("cfg.live.show-circle"));
    // The subscription is found by an equal callback built from the same object and method, so
    // both must match those used to subscribe.
    ko::unsubscribe(o.us.callbacks, verdilux::TCfgChange(&count, &Count::changed));

    // One click writes two variables, the switch and the size of the circle; load() then gives
    // both back as `showMask` and `sizeMask`.
    verdilux::TOptionsRules::showMaskClick(true, 12);
    EXPECT_TRUE(ko::getBoolValue("cfg.live.show-circle"));
    EXPECT_EQ(ko::getIntValue("cfg.live.size-circle"), 12);
    verdilux::TOptionsRules::silentModeClick(true);
    verdilux::TOptionsRules::dbWizardClick(true);
    const verdilux::TOptionsValues v = verdilux::TOptionsRules::load();
    EXPECT_TRUE(v.showMask && v.silentMode && v.dbWizard);
    EXPECT_EQ(v.sizeMask, 12);
    // The suite shares these options, so they are switched off again for the tests that follow.
    verdilux::TOptionsRules::silentModeClick(false);
    verdilux::TOptionsRules::dbWizardClick(false);
    verdilux::TOptionsRules::showMaskClick(false, 0);
}

TEST_F(SettingsPages, ScriptChoicesSelectTheStoredEntryOrTheFirst) {
    verdilux::TScriptListProxy list;
    int count = 0;
    // The callback reads the local `count` by reference, so each case below resizes the same list
    // just by assigning to it.
    list.onCount = [&] { return count; };
    list.onName = [](int i) { return "script " + std::to_string(i); };
    const struct {
        int count, stored, selected;
        bool enabled;
    } cases[] = {{0, 0, -1, false}, {1, 0, 0, false}, {3, 7, 0, true}, {3, 2, 2, true}, {3, -1, 0, true}};
    for (const auto& c : cases) {
        count = c.count;
        const verdilux::TScriptChoice choice = verdilux::fillScriptChoice(&list, c.stored);
        EXPECT_EQ(int(choice.names.size()), c.count);
        EXPECT_EQ(choice.selected, c.selected) << c.count << " " << c.stored;
        EXPECT_EQ(choice.enabled, c.enabled) << c.count;
    }
}

TEST_F(SettingsPages, AdvancedValuesAndTheForceWatch) {
    verdilux::TAdvancedRules::priorityClick(2);
    // The list index and the stored priority differ by one here: index 2 is stored as 3, and
    // load() turns it back into 2.
    EXPECT_EQ(verdilux::GetConfig()->options.priority.value, 3);
    EXPECT_EQ(verdilux::TAdvancedRules::load().priorityIndex, 2);
    verdilux::TAdvancedRules::axisCalibrationClick(false);
    EXPECT_FALSE(verdilux::TAdvancedRules::load().axisCalibration);
    verdilux::TAdvancedRules::axisCalibrationClick(true);
    verdilux::TAdvancedRules::priorityClick(0);

    // Declared outside the block so that it outlives the watch whose callback writes into it, and
    // can still be read once the watch is gone.
    std::vector<bool> seen;
    {
        // The watch reports changes from both sides: first the variable set directly, then the
        // page's own click. Its destructor ends the reports, so the block's end stands for closing
        // the page.
        verdilux::TForceWatch watch([&](bool on) { seen.push_back(on); });
        ko::getBoolVar("cfg.options.force")->set(true);
        verdilux::TAdvancedRules::forceClick(false);
    }
    EXPECT_EQ(seen, (std::vector<bool>{true, false}));
    // once the page is gone, a change reaches nobody
    ko::getBoolVar("cfg.options.force")->set(true);
    // The count stays at two after a further change. A callback left behind would run for a page
    // that no longer exists.
    EXPECT_EQ(seen.size(), 2u);
    ko::getBoolVar("cfg.options.force")->set(false);
    verdilux::TAdvancedRules::fishEyeClick(true);
    EXPECT_TRUE(verdilux::TAdvancedRules::load().fishEyeEnabled);
    verdilux::TAdvancedRules::fishEyeClick(false);
}

TEST_F(SettingsPages, UpdatePageWritesOnlyWhenAsked) {
    // Kept so that the shared configuration gets its own address back at the end.
    const std::string before = verdilux::TUpdatePage::url();
    verdilux::TUpdatePage::automaticClick(false);
    EXPECT_FALSE(verdilux::TUpdatePage::automatic());
    verdilux::TUpdatePage::setUrl("http://127.0.0.1:1/list.xml");
    EXPECT_EQ(verdilux::GetConfig()->options.url.value, "http://127.0.0.1:1/list.xml");
    {
        ko::STOP_EVENT filling;
        verdilux::TUpdatePage::setUrl("http://elsewhere/");
        // The automatic check was switched off above, so if this click got through while the page
        // is filling, the check after the block would see true.
        verdilux::TUpdatePage::automaticClick(true);
    }
    EXPECT_FALSE(verdilux::TUpdatePage::automatic());
    verdilux::TUpdatePage::setUrl(before);
    verdilux::TUpdatePage::automaticClick(true);
}

TEST_F(SettingsPages, NumericConstantsShowAndApplyEveryType) {
    // The constants are children of this node, so variables added to it appear as rows on the page
    // without being registered anywhere else.
    ko::TDynVar* node = ko::getVar(var::root(), "cfg.numerix.constant");
    auto* count = new ko::TIntVar("count", -1000, 1000);
    auto* flag = new ko::TBoolVar("flag");
    auto* label = new ko::TStringVar("label");
    node->add(count);
    node->add(flag);
    node->add(label);
    ko::getVar(node, "pi");
    // The cast is unchecked and relies on "pi" being a variable of type double; with another type
    // behind that name it would be undefined behaviour.
    static_cast<ko::TDVar<double>*>(ko::getVar(node, "pi"))->set(0.5);
    count->set(7);
    flag->set(true);
    label->set("leaf");

    // Rows are pairs of name and text. They are a copy: editing them changes no variable until
    // apply() is called.
    std::vector<verdilux::TNumericConstants::Row> rows = verdilux::TNumericConstants::rows();
    auto value = [&](const std::string& name) {
        for (const auto& r : rows)
            if (r.first == name) return r.second;
        return std::string("(none)");
    };
    // A floating-point constant is shown with six decimals, so 0.5 becomes "0.500000".
    EXPECT_EQ(value("pi"), "0.500000");
    EXPECT_EQ(value("count"), "7");
    EXPECT_EQ(value("flag"), "true");
    EXPECT_EQ(value("label"), "leaf");  // a text constant shows

    const struct {
        const char* count;
        const char* flag;
        int countValue;
        // Integers are read with their C prefix, so "0x10" gives 16 and "010" is octal and gives
        // 8; text that is no number gives 0 instead of an error. For a flag, "true" in any of the
        // tested spellings is true, and other words such as "yes" are false.
        bool flagValue;
    } cases[] = {{"0x10", "True", 16, true}, {"010", "yes", 8, false}, {"abc", "TRUE", 0, true}, {"-3", "false", -3, false}};
    for (const auto& c : cases) {
        // The same rows are edited again in each round, and those not named here, such as "pi", go
        // through apply() with the text they were shown with.
        for (auto& r : rows) {
            if (r.first == "count") r.second = c.count;
            if (r.first == "flag") r.second = c.flag;
            if (r.first == "label") r.second = "stem";
        }
        verdilux::TNumericConstants::apply(rows);  // a text constant applies too
        EXPECT_EQ(count->getValue(), c.countValue) << c.count;
        EXPECT_EQ(flag->getValue(), c.flagValue) << c.flag;
        EXPECT_EQ(label->getValue(), "stem");
    }

    // a constant that went away: the rows before it are written
    std::vector<verdilux::TNumericConstants::Row> gone = {{"count", "5"}, {"missing", "1"}, {"flag", "true"}};
    // The flag starts as false because the row after the missing one would set it to true; if it
    // is still false afterwards, apply() stopped at the missing name.
    flag->set(false);
    try {
        verdilux::TNumericConstants::apply(gone);
        ADD_FAILURE() << "no exception";
    } catch (const ko::PersistException& e) {
        EXPECT_EQ(e.Message, "Can not find: missing");
    }
    // Rows are written one after the other with no roll-back: "count" came before the missing name
    // and keeps its new 5, while "flag" came after it and was not reached.
    EXPECT_EQ(count->getValue(), 5);
    EXPECT_FALSE(flag->getValue());

    // The test deletes these three itself, so they must leave the node first; otherwise the node
    // would keep pointers to freed variables for the rest of the suite.
    node->remove(count);
    node->remove(flag);
    node->remove(label);
    delete count;
    delete flag;
    delete label;
}

TEST_F(SettingsPages, ExperimentPageFollowsTheExperiment) {
    verdilux::TExpData* exp = verdilux::GetExpData();
    exp->newExperiment();
    // A new experiment has no frames and no calibration, so apply and every calibration switch
    // checked here start disabled.
    verdilux::TSettingExpValues v = verdilux::TSettingExpRules::load();
    EXPECT_FALSE(v.applyEnabled);
    EXPECT_FALSE(v.objectiveCalibration.enabled);
    EXPECT_FALSE(v.chlorophylCalibration.enabled);
    EXPECT_FALSE(v.pixelsCorrection.enabled);
    EXPECT_FALSE(v.sizeCalibration.enabled);
    exp->PixelPS.setPixelSize(2.5);
    EXPECT_TRUE(verdilux::TSettingExpRules::load().sizeCalibration.enabled);  // the pixel size alone

    // a define cancelled at the warning asks for no file
    ScriptedPrompt prompt;
    // The warning is answered with no. The label must not be asked for and no file box may open,
    // which the empty list of choices shows.
    prompt.ok = false;
    std::string label;
    EXPECT_FALSE(verdilux::TSettingExpRules::defineNumerix(prompt, label));
    EXPECT_TRUE(prompt.choices.empty());
    EXPECT_EQ(prompt.shown, std::vector<std::string>{"confirm: This settings is only for an advanced user !!! "});
    // Read before the accepted define changes it, as this path is put back further down.
    const std::string before = ko::getStringValue("cfg.experiment.numerix-file");
    prompt.ok = true;
    prompt.file = std::string(VX_BUNDLE_DIR) + "/config/default.nmx";
    ASSERT_TRUE(verdilux::TSettingExpRules::defineNumerix(prompt, label));
    EXPECT_EQ(label, "default.nmx");
    // The variable holds the full path, while the label and the loaded name show only the file's
    // own name.
    EXPECT_EQ(ko::getStringValue("cfg.experiment.numerix-file"), prompt.file);
    EXPECT_EQ(verdilux::TSettingExpRules::load().numerixName, "default.nmx");
    verdilux::TSettingExpRules::applyNumerix();

    // Setting the path checks nothing; the missing file is noticed only when the settings are
    // applied, and then by an exception the caller has to handle.
    ko::getStringVar("cfg.experiment.numerix-file")->set("/nonexistent/x.nmx");
    EXPECT_THROW(verdilux::TSettingExpRules::applyNumerix(), Exception);
    ko::getStringVar("cfg.experiment.numerix-file")->set(before);

    // The click takes the bare name of the switch and writes the variable of that name below
    // "cfg.experiment.". Each switch goes back to off, so none stays on for later tests.
    for (const char* name : {"export-raw-png", "export-raw-jpg", "export-analysed"}) {
        verdilux::TSettingExpRules::switchClick(name, true);
        EXPECT_TRUE(ko::getBoolValue(std::string("cfg.experiment.") + name)) << name;
        verdilux::TSettingExpRules::switchClick(name, false);
    }
    // Starts afresh so that the pixel size set above is not carried into the next test.
    exp->newExperiment();
}

TEST_F(SettingsPages, BadPixelsCorrectionChangesTheNextCorrectedFrame) {
    verdilux::TExpData* exp = verdilux::GetExpData();
    exp->newExperiment();
    // The first reading below has to be uncorrected, whatever the earlier tests left in this
    // switch.
    verdilux::TSettingExpRules::switchClick("pixels-correction", false);
    // Builds an even frame of 1000 with one pixel at row 3, column 3 set to `hot`; in the flat
    // array of 8 pixels per row that is index 3 * 8 + 3 = 27. The caller owns the returned frame,
    // so each call is wrapped in a unique_ptr.
    auto frameWith = [](uint16_t hot) {
        auto* f = new ko::TFrameData(8, 8, 12, 2);
        auto* p = reinterpret_cast<uint16_t*>(f->pixels());
        for (int k = 0; k < 64; ++k) p[k] = 1000;
        p[3 * 8 + 3] = hot;
        return f;
    };
    // one frame as a measurement stores it
    std::unique_ptr<ko::TFrameData> recorded(frameWith(4000));
    exp->receiveFrame(0, 0, recorded.get());
    // Reads the frame list from the experiment's tree, where the received frame now is; the count
    // is asserted because the chain below asks for frame 0.
    exp->Frames.loadFrom(nullptr, &exp->tree());
    ASSERT_EQ(exp->Frames.count(), 1);
    std::unique_ptr<ko::TFrameData> dark(frameWith(4000));
    // All pixels but number 27 are set to 0, so the dark frame has a single bright one at 4000,
    // which the mask must pick out as bad.
    for (int k = 0; k < 64; ++k)
        if (k != 27) reinterpret_cast<uint16_t*>(dark->pixels())[k] = 0;
    exp->buildBadPixelMask(*dark);
    exp->watchSettings();

    verdilux::TSettingExpValues v = verdilux::TSettingExpRules::load();
    EXPECT_TRUE(v.applyEnabled);
    EXPECT_TRUE(v.pixelsCorrection.enabled);
    EXPECT_FALSE(v.pixelsCorrection.checked);
    ko::TFloatMatrix out;
    exp->Frames.chain().frame(0, out);
    // With the correction off, the recorded value comes through unchanged.
    EXPECT_EQ(*out.at(3, 3), 4000.0f);
    verdilux::TSettingExpRules::switchClick("pixels-correction", true);
    exp->Frames.chain().frame(0, out);
    // The bad pixel now reads 1000, the value of all its neighbours. The same chain is asked again
    // without reloading the frames, so the switch must take effect on the next request.
    EXPECT_EQ(*out.at(3, 3), 1000.0f);
    EXPECT_TRUE(verdilux::TSettingExpRules::load().pixelsCorrection.checked);
    verdilux::TSettingExpRules::switchClick("pixels-correction", false);
    exp->Frames.chain().frame(0, out);
    // Switching off brings 4000 back, which shows that the correction works on the output and
    // leaves the recorded frame as it was.
    EXPECT_EQ(*out.at(3, 3), 4000.0f);
    exp->newExperiment();
}

TEST_F(SettingsPages, SharedHelpersNameResolutionsAndCheckTextVariables) {
    ko::CAMERA_RESOLUTION r;
    r.width = 1360;
    r.height = 1024;
    r.framesPerSec = 1.0f;
    r.binningX = 1;
    r.binningY = 1;
    // The parts are width and height, frames per second with two decimals, and the binning in both
    // directions.
    EXPECT_EQ(verdilux::formatResolution(r), "1360 x 1024 - 1.00 - 1 x 1");
    // A variable of another type and a variable that does not exist give different messages: the
    // first names the actual type, the second the full path asked for.
    EXPECT_EQ(vxtest::errorOf([] { ko::getStringVar("cfg.live.size-circle"); }), "dyn-var is TIntVar");
    EXPECT_EQ(vxtest::errorOf([] { ko::getStringVar("cfg.live.no-such"); }), "dyn-var cfg.live.no-such not exist");
    // A variable knows only the last part of its path as its name.
    EXPECT_EQ(ko::getStringVar("cfg.experiment.numerix-file")->getName(), "numerix-file");
}

TEST(AboutName, TheProgramFileUpToExe) {
    // The folder is dropped and the name ends before ".exe". The match is case-sensitive, so
    // "Verdilux7.EXE" keeps its ending, and a name without the ending is used whole.
    const struct {
        const char* path;
        const char* name;
    } cases[] = {{"/opt/vx/bin/Verdilux7", "Verdilux7"},
                 {"C:/Program Files/Verdilux7.exe", "Verdilux7"},
                 {"/x/Verdilux7.EXE", "Verdilux7.EXE"},
                 {"Verdilux7", "Verdilux7"}};
    for (const auto& c : cases) EXPECT_EQ(verdilux::aboutProgramName(c.path), c.name) << c.path;
}

// The error-mail tests' server (aiosmtpd on 127.0.0.1), plain SMTP.
class SmtpServer : public vxtest::SmtpServer {
public:
    explicit SmtpServer(const std::string& outdir)
        : vxtest::SmtpServer(std::string(VX_TEST_DATA) + "/../../../config/tests/data/smtp_server.py", outdir) {}
};

TEST_F(SettingsPages, SmtpTestStoresOnlySettingsThatSentTheMail) {
    // Declared before the server, so it is destroyed after it and the folder the mails go to
    // exists as long as the server runs.
    vxtest::TempDir mails;
    SmtpServer server(mails.path());
    ASSERT_GT(server.port, 0) << "aiosmtpd did not start";
    vxtest::LogCapture log;
    // a relay on this machine, without STARTTLS
    TSmtpSettings start;
    start.server = "old.example";
    start.port = 25;
    start.startTls = false;
    // Memory and settings file are separate: set() changes the settings in use, save() writes them
    // out. Both get the same starting point because the failed test below is checked against both.
    TSmtpSettings::set(start);
    start.save();
    // A snapshot of the whole file, so that any change made by the failed test would show, not
    // just one in the mail settings.
    const std::string stored = settingsFile();

    // a failed test: nothing stored, memory as before, the box
    TSmtpSettings typed = start;
    // Everything not typed here is copied from the stored settings, including the disabled
    // STARTTLS that this server needs.
    typed.server = "127.0.0.1";
    typed.port = 1;  // nobody listens
    typed.user = "op";
    typed.password = "Secret-Pass-77";
    typed.recipient = "lab@example.org";
    typed.enabled = true;
    ScriptedPrompt prompt;
    EXPECT_FALSE(verdilux::TSmtpPage::test(prompt, typed));
    // the box's words, then the reason the log gives
    const std::string why = "SMTP: Couldn't connect to server: Failed to connect to 127.0.0.1 port 1 ";
    ASSERT_EQ(prompt.shown.size(), 1u);
    EXPECT_TRUE(prompt.shown[0].starts_with("error: Unable to send e-mail: " + why)) << prompt.shown[0];
    int logged = 0;
    // The log message and the box must give the same reason. The log's own prefix, "test mail not
    // sent: ", is 20 characters long; cutting it off and putting the box's words in front has to
    // yield the box's text. The std::min keeps substr() from throwing on shorter messages, which
    // other log lines may have.
    for (const auto& line : log.lines())
        logged += line.name == "TfmSMTP" && line.level == ko::LOG_WARN &&
                  "error: Unable to send e-mail: " + line.message.substr(std::min(line.message.size(), size_t(20))) ==
                      prompt.shown[0] &&
                  line.message.starts_with("test mail not sent: " + why);
    EXPECT_EQ(logged, 1);
    EXPECT_EQ(settingsFile(), stored);
    // The rejected settings must not stay in memory either, or later mails would use values that
    // never worked.
    EXPECT_EQ(TSmtpSettings::get().server, "old.example");

    // a test that reaches the server: stored in memory and file
    typed.port = server.port;
    prompt.shown.clear();
    ASSERT_TRUE(verdilux::TSmtpPage::test(prompt, typed));
    EXPECT_EQ(prompt.shown, std::vector<std::string>{"information: E-mail was sent successfully"});
    // The page's success message alone does not prove delivery; this waits until the server has
    // the mail.
    EXPECT_TRUE(server.waitMail(1));
    const std::string file = settingsFile();
    EXPECT_NE(file.find("127.0.0.1"), std::string::npos) << file;
    EXPECT_NE(file.find("lab@example.org"), std::string::npos);
    EXPECT_EQ(TSmtpSettings::get().port, server.port);
    EXPECT_TRUE(TSmtpSettings::get().enabled);
    EXPECT_FALSE(TSmtpSettings::get().startTls);  // what the page does not show stays

    // Store writes what the controls hold, unchanged or not
    TSmtpSettings plain = TSmtpSettings::get();
    verdilux::TSmtpPage::store(plain);
    // Storing unchanged values gives the same file byte for byte, so Store can be pressed without
    // disturbing other settings.
    EXPECT_EQ(settingsFile(), file);
    plain.recipient = "other@example.org";
    verdilux::TSmtpPage::store(plain);
    EXPECT_NE(settingsFile().find("other@example.org"), std::string::npos);

    // Covers every line captured since the start of the test, the failed attempt, the sent mail
    // and both stores: the typed password must appear in none of them.
    for (const auto& l : log.lines()) EXPECT_EQ(l.message.find("Secret-Pass-77"), std::string::npos) << l.message;
    // Memory and file both go back to the defaults, as the suite's other tests share them.
    TSmtpSettings::set(TSmtpSettings());
    TSmtpSettings().save();
}

// The fish-eye constants saved on the advanced page reach the network
// camera's lens table: the resolution is applied again.
TEST(AdvancedFishEye, SaveReachesTheNetworkCamerasLensTable) {
    vxtest::TempDir dir;
    // Two modes of different size, 8 x 4 and 4 x 2, so that there can be a second resolution whose
    // constants must stay untouched.
    const std::string di = "<DEVICE><NAME>lens</NAME><ID>12</ID><MODES><FULL><WIDTH>8</WIDTH><HEIGHT>4</HEIGHT>"
                           "<YRATIO>1</YRATIO><BITSPERPIXEL>12</BITSPERPIXEL><FRAMEPERSEC>10</FRAMEPERSEC></FULL>"
                           "<HALF><WIDTH>4</WIDTH><HEIGHT>2</HEIGHT><YRATIO>1</YRATIO><BITSPERPIXEL>12</BITSPERPIXEL>"
                           "<FRAMEPERSEC>20</FRAMEPERSEC></HALF></MODES></DEVICE>";
    // The simulator has to run before the program starts, because its port goes into the search
    // settings that the start-up reads.
    NetcamSimulator sim({"--tcp-address", "127.0.0.2", "--udp", "127.0.0.2", "--udp-name", "lens", "--di", di,
                         "--log", dir / "sim.log"});
    const std::string home = dir.path();
    vxtest::useUserFoldersBelow(home);
    vxtest::addProgramSettings(home + "/config", "Verdilux7", vxtest::loopbackNetcamSearch(sim.port()));
    // Folders, settings, program directory and base name must all be in place before
    // initApplication(), which works from them.
    verdilux::setProgramDir(VX_BUNDLE_DIR);
    ko::setProgramBaseName("Verdilux7");
    verdilux::initApplication();
    // The cast gives null for any other kind of device, so the assertion also stops the test when
    // the start fell back to something else. The program owns the camera; the pointer is not to be
    // used after exitApplication().
    auto* camera = dynamic_cast<netcam::TNetcam*>(verdilux::GetVerdilux());
    ASSERT_NE(camera, nullptr) << "the network camera was not found";
    const std::vector<std::string> names = verdilux::TAdvancedRules::resolutions();
    ASSERT_GE(names.size(), 1u);
    EXPECT_EQ(names[0], verdilux::formatResolution(camera->getResolutions()[0]));
    double b1 = 0, k11 = 0, k21 = 0;
    if (names.size() > 1) {
        ASSERT_TRUE(verdilux::TAdvancedRules::fishConstants(1, b1, k11, k21));
    }
    // Three different values, so constants that were mixed up on the way would show. They are
    // saved for the resolution in use, and the camera's lens must have them at once, without a
    // restart.
    ASSERT_TRUE(verdilux::TAdvancedRules::saveFishConstants(camera->getResolutionIndex(), -0.25, 0.002, 3.5));
    EXPECT_EQ(camera->getLens().barrel, -0.25);
    EXPECT_EQ(camera->getLens().k1, 0.002);
    EXPECT_EQ(camera->getLens().k2, 3.5);
    double b = 0, k1 = 0, k2 = 0;
    ASSERT_TRUE(verdilux::TAdvancedRules::fishConstants(camera->getResolutionIndex(), b, k1, k2));
    EXPECT_EQ(b, -0.25);
    if (names.size() > 1) {
        // the other resolution keeps its constants
        const int32_t other = camera->getResolutionIndex() == 0 ? 1 : 0;
        double ob = 0, ok1 = 0, ok2 = 0;
        ASSERT_TRUE(verdilux::TAdvancedRules::fishConstants(other, ob, ok1, ok2));
        EXPECT_NE(ob, -0.25);
    }
    // An index beyond the list is refused with false instead of reading past the table.
    EXPECT_FALSE(verdilux::TAdvancedRules::fishConstants(99, b, k1, k2));
    // Ends the program while the simulator and the temporary folder still exist; both are locals
    // and go only when the test returns.
    verdilux::exitApplication();
}

}  // namespace settings_pages_tests
