// Updating from the main window: the priority table, the start-up check's
// fields and "UpdateTime", Setup > Update with a fake updater (install and
// hand-over, No, nothing newer, a failing check), and the real `restart`
// from a program folder, which starts the program once the lock is free.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/startup.h"
#include "app/tests/program_objects.h"
#include "app/update.h"
#include "app/update_commands.h"
#include "base/instance_lock.h"
#include "base/platform.h"
#include "base/tests/test_util.h"
#include "config/folders.h"
#include "config/tconfig.h"
#include "config/typed_vars.h"

using namespace verdilux;
namespace fs = std::filesystem;

namespace {

// Records the fields of the update object it is asked with.
struct UcBackend : update::TUpdateBackend {
    update::TUpdate seen;
    bool newer = true;
    std::string failure;
    bool check(const update::TUpdate& u) override {
        seen = u;
        if (!failure.empty()) throw std::runtime_error(failure);
        return newer;
    }
};

struct UcView {
    std::vector<std::string> errors, infos, questions;
    bool yes = true;
    int closes = 0;
    TUpdateView view() {
        TUpdateView v;
        v.showError = [this](const std::string& t) { errors.push_back(t); };
        v.showInfo = [this](const std::string& t) { infos.push_back(t); };
        v.askYesNo = [this](const std::string& t) {
            questions.push_back(t);
            return yes;
        };
        v.closeWindow = [this] { ++closes; };
        return v;
    }
};

std::string today() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return TUpdateCommands::shortDate(local.tm_mday, local.tm_mon + 1, local.tm_year + 1900);
}

class UpdateCommands : public ::testing::Test {
protected:
    static void SetUpTestSuite() { dir = new vxtest::TProgramObjects; }
    static void TearDownTestSuite() {
        delete dir;
        dir = nullptr;
    }
    void SetUp() override {
        auto fake = std::make_unique<update::TFakeUpdater>();
        updater = fake.get();
        update::TUpdater::setInstance(std::move(fake));
    }
    void TearDown() override {
        update::TUpdater::setInstance(nullptr);
        update::TUpdate::setBackend(nullptr);
        setProgramDir(VX_BUNDLE_DIR);
        GetConfig()->options.priority.set(1);
    }
    // A program folder with a copy of the real restart (it starts the
    // program of its own folder) and a program that leaves a mark.
    static std::string programFolder(bool withRestart) {
        const std::string folder = dir->path() + (withRestart ? "/program" : "/program-without-restart");
        fs::create_directories(folder);
        if (withRestart && !fs::exists(folder + "/restart"))
            fs::copy_file(std::string(VX_BUNDLE_DIR) + "/restart", folder + "/restart",
                          fs::copy_options::overwrite_existing);
        std::ofstream(folder + "/Verdilux7") << "#!/bin/sh\ntouch \"$(dirname \"$0\")/started\"\n";
        fs::permissions(folder + "/Verdilux7", fs::perms::owner_all);
        return folder;
    }

    static vxtest::TProgramObjects* dir;
    update::TFakeUpdater* updater = nullptr;
    UcView view;
};

vxtest::TProgramObjects* UpdateCommands::dir = nullptr;

}  // namespace

TEST_F(UpdateCommands, ThePriorityChoiceGivesTheUpdatersValue) {
    const struct {
        int32_t choice, value;
    } cases[] = {{1, 200}, {2, 100}, {3, 50}, {0, 200}, {4, 200}, {-7, 200}};
    for (const auto& c : cases) EXPECT_EQ(TUpdateCommands::priorityValue(c.choice), c.value) << c.choice;
    EXPECT_EQ(TUpdateCommands::shortDate(7, 3, 2026), "7.3.2026");
}

TEST_F(UpdateCommands, TheStartupCheckSetsItsFieldsAndTheUpdateTimeAlsoWhenItFails) {
    auto backend = std::make_shared<UcBackend>();
    update::TUpdate::setBackend(backend);
    GetConfig()->options.priority.set(3);
    GetConfig()->options.updateTime.set("1.1.2000");
    TUpdateCommands commands(view.view());
    EXPECT_TRUE(commands.checkForUpdate());
    EXPECT_EQ(backend->seen.projectName, "Verdilux7");
    EXPECT_EQ(backend->seen.programPath, std::string(VX_BUNDLE_DIR) + "/Verdilux7");
    EXPECT_EQ(backend->seen.downloadDir, ko::privateTempDir() + "/update");
    EXPECT_EQ(backend->seen.serverUrl, GetConfig()->options.url.value);
    // the choice as stored, not the updater's value
    EXPECT_EQ(backend->seen.priority, 3);
    EXPECT_EQ(GetConfig()->options.updateTime.value, today());

    backend->failure = "no list";
    GetConfig()->options.updateTime.set("1.1.2000");
    EXPECT_THROW(commands.checkForUpdate(), std::runtime_error);
    EXPECT_EQ(GetConfig()->options.updateTime.value, today());
    // without an updater nothing is ever newer
    update::TUpdate::setBackend(nullptr);
    EXPECT_FALSE(commands.checkForUpdate());
}

TEST_F(UpdateCommands, UpdateWithANewerVersionInstallsAndHandsOverToRestart) {
    setProgramDir(programFolder(true));
    ko::TDVar<bool>* force = ko::getBoolVar("cfg.options.force");
    ASSERT_NE(force, nullptr);
    // the program holds its lock: restart waits for it
    const int lock = ko::acquireInstanceLock(ko::instanceLockPath("Verdilux7"));
    ASSERT_GE(lock, 0);
    force->set(true);
    GetConfig()->options.priority.set(2);
    updater->newer = true;
    TUpdateCommands(view.view()).update1Click();
    EXPECT_EQ(updater->checkedPriority, 100);
    EXPECT_TRUE(updater->checkedForce);
    EXPECT_EQ(view.questions, std::vector<std::string>{"Find latest version of software. Do you want to install it?"});
    EXPECT_EQ(updater->installs, 1);
    EXPECT_FALSE(force->getValue());
    EXPECT_EQ(updater->shown, 1);
    EXPECT_EQ(updater->hidden, 1);
    EXPECT_EQ(view.closes, 1);
    EXPECT_TRUE(view.errors.empty()) << view.errors[0];

    // restart starts the program only once the lock is free
    const std::string mark = programDir() + "/started";
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    EXPECT_FALSE(fs::exists(mark));
    ko::releaseInstanceLock(lock);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!fs::exists(mark) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(fs::exists(mark));
}

TEST_F(UpdateCommands, NoNothingNewerAndAFailingCheckKeepTheWindow) {
    setProgramDir(programFolder(false));
    ko::TDVar<bool>* force = ko::getBoolVar("cfg.options.force");
    force->set(true);
    // No: nothing installed, the force flag as it was
    updater->newer = true;
    view.yes = false;
    TUpdateCommands(view.view()).update1Click();
    EXPECT_EQ(updater->installs, 0);
    EXPECT_TRUE(force->getValue());
    EXPECT_EQ(view.closes, 0);
    // nothing newer
    updater->newer = false;
    TUpdateCommands(view.view()).update1Click();
    EXPECT_EQ(view.infos, std::vector<std::string>{
                              "Your Verdilux7 program already has the latest updates installed and is fully up-to-date"});
    // a failing check: its message, the progress window hidden
    updater->failure = "repository unreachable";
    TUpdateCommands(view.view()).update1Click();
    EXPECT_EQ(view.errors, std::vector<std::string>{"repository unreachable"});
    EXPECT_EQ(updater->shown, 3);
    EXPECT_EQ(updater->hidden, 3);
    EXPECT_EQ(view.closes, 0);
    // while an update runs (its progress lets the window's commands run),
    // Update does nothing at all
    updater->failure.clear();
    updater->running = true;
    TUpdateCommands(view.view()).update1Click();
    EXPECT_EQ(updater->checks, 3);
    EXPECT_EQ(updater->shown, 3);
    force->set(false);
}

TEST_F(UpdateCommands, ARestartThatCannotStartIsShownAndTheProgramStays) {
    setProgramDir(programFolder(false));
    updater->newer = true;
    TUpdateCommands(view.view()).update1Click();
    EXPECT_EQ(updater->installs, 1);
    ASSERT_EQ(view.errors.size(), 1u);
    EXPECT_NE(view.errors[0].find("restart"), std::string::npos) << view.errors[0];
    EXPECT_EQ(view.closes, 0);
    // only an absolute path is started
    EXPECT_FALSE(TUpdateCommands::runUpdate({"restart"}));
    EXPECT_FALSE(TUpdateCommands::runUpdate({}));
}
