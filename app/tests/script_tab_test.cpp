// The Scripts page's rules on the program's script manager: the start-up
// script, the status line, a run's output in the pane, and a running
// script that ends before the page goes.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "app/script_tab.h"
#include "app/startup.h"
#include "app/tests/program_objects.h"
#include "base/error_show.h"
#include "base/platform.h"
#include "base/sync.h"
#include "base/tests/test_util.h"
#include "config/folders.h"
#include "config/registry.h"
#include "protocol/tests/protocol_test_util.h"

using namespace verdilux;

namespace {

// An editor that reports its modified flag, as the page's control does.
struct StEditor : vxtest::FakeEditor {
    bool isModified() const override { return modified; }
};

class ScriptTabRulesTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { dir = new vxtest::TProgramObjects; }
    static void TearDownTestSuite() {
        delete dir;
        dir = nullptr;
    }
    void TearDown() override { TRegIniFile().EraseSection("Startup"); }
    static std::string home() { return dir->path(); }
    // serves the run's calls to the main thread until it has ended
    static bool waitForRunEnd(std::chrono::seconds limit) {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (GetScriptManager()->isRunning() && std::chrono::steady_clock::now() < until)
            ko::pumpSyncRequests(10);
        return !GetScriptManager()->isRunning();
    }

    static vxtest::TProgramObjects* dir;
    StEditor editor;
    vxtest::FakeView output;
    int changes = 0;
};

vxtest::TProgramObjects* ScriptTabRulesTest::dir = nullptr;

}  // namespace

TEST_F(ScriptTabRulesTest, StartupOpensTheNamedScriptOnlyWhenAskedAndPresent) {
    const std::string script = home() + "/start.scm";
    std::ofstream(script) << "(display \"started\")\n";
    const struct {
        bool load;
        std::string path;
        std::string fileName;
        std::string text;
    } cases[] = {
        {false, script, "Untitled", ""},
        {true, home() + "/missing.scm", "Untitled", ""},
        {true, script, script, "(display \"started\")\n"},
    };
    for (const auto& c : cases) {
        TRegIniFile().WriteString("Startup", "Script", c.path);
        TRegIniFile().WriteBool("Startup", "ScriptLoad", c.load);
        editor.setText("left over\n");
        TScriptTabRules rules(&editor, &output, [this] { ++changes; });
        rules.loadStartup();
        EXPECT_EQ(GetScriptManager()->fileName, c.fileName) << c.path;
        EXPECT_EQ(editor.text(), c.text) << c.path;
        EXPECT_EQ(rules.status(0, 0).file, c.fileName);
    }
    EXPECT_GE(changes, 3);
}

// A start-up script that cannot be read costs only itself: the failure is
// logged and shown, the page keeps its new script and the start goes on.
TEST_F(ScriptTabRulesTest, AStartupScriptThatCannotBeReadIsShownAndTheStartGoesOn) {
    const std::string script = home() + "/huge.scm";
    {
        std::ofstream(script) << "(display \"x\")\n";
    }
    // larger than any script may be, without writing its bytes
    ASSERT_EQ(::truncate(script.c_str(), off_t(TScriptManager::kMaxScriptSize) + 1), 0);
    std::vector<std::string> boxes;
    setErrorShow([&boxes](const std::string& text) { boxes.push_back(text); });
    vxtest::LogCapture log;
    TRegIniFile().WriteString("Startup", "Script", script);
    TRegIniFile().WriteBool("Startup", "ScriptLoad", true);
    editor.setText("left over\n");
    {
        TScriptTabRules rules(&editor, &output, nullptr);
        EXPECT_NO_THROW(rules.loadStartup());
        EXPECT_EQ(GetScriptManager()->fileName, "Untitled");
        EXPECT_EQ(editor.text(), "");
    }
    setErrorShow(nullptr);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(boxes[0].find("The start-up script cannot be opened"), std::string::npos) << boxes[0];
    EXPECT_NE(boxes[0].find(script), std::string::npos) << boxes[0];
    int errors = 0;
    for (const auto& l : log.lines()) errors += l.name == "TScriptTab" && l.level == ko::LOG_ERROR;
    EXPECT_EQ(errors, 1);
    std::remove(script.c_str());
}

TEST_F(ScriptTabRulesTest, TheStatusLineShowsCaretModifiedAndInsert) {
    TScriptTabRules rules(&editor, &output, nullptr);
    editor.modified = false;
    TEditorStatus s = rules.status(0, 0);
    EXPECT_EQ(s.position, "0 : 0");
    EXPECT_EQ(s.modified, "");
    EXPECT_EQ(s.insert, "Insert");
    // typing
    editor.setText("(display 1)\n");
    editor.modified = true;
    GetScriptManager()->insert = false;
    s = rules.status(0, 11);
    GetScriptManager()->insert = true;
    EXPECT_EQ(s.position, "0 : 11");
    EXPECT_EQ(s.modified, "Modified");
    EXPECT_EQ(s.insert, "Overwrite");
}

TEST_F(ScriptTabRulesTest, ARunWritesIntoTheOutputPane) {
    TScriptTabRules rules(&editor, &output, nullptr);
    editor.setText("(display \"x\")\n");
    rules.run(editor.text());
    ASSERT_TRUE(waitForRunEnd(std::chrono::seconds(60)));
    EXPECT_NE(output.text.find('x'), std::string::npos) << output.text;
}

TEST_F(ScriptTabRulesTest, ARunningScriptEndsBeforeThePageGoes) {
    {
        TScriptTabRules rules(&editor, &output, nullptr);
        rules.run("(define (spin n) (spin (+ n 1))) (display \"spinning\") (spin 0)");
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (output.text.find("spinning") == std::string::npos && std::chrono::steady_clock::now() < until)
            ko::pumpSyncRequests(10);
        ASSERT_TRUE(GetScriptManager()->isRunning());
    }
    // the page is gone: the run has ended and writes nowhere
    EXPECT_FALSE(GetScriptManager()->isRunning());
    const std::string before = output.text;
    GetScriptManager()->writeConsole("after");
    EXPECT_EQ(output.text, before);
}
