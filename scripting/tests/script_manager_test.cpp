// The manager's files, lists, syntax check and listeners.
#include <sys/stat.h>
#include <unistd.h>

#include "config/registry.h"
#include "config/tconfig.h"
#include "script_test_util.h"

namespace scripttest {
namespace {

// Adds nothing to ScriptTest and only gives these tests their suite name; manager, editor, console
// and recorder come from the base.
class ScriptManager : public ScriptTest {};

// Answers the file dialogs and the replace question as a test tells it.
class Dialogs : public verdilux::TScriptDialogs {
public:
    // An empty path plays the part of Cancel in both file dialogs.
    std::string openPath, savePath;
    bool yes = false;
    std::string openFolder;
    std::vector<std::string> questions;
    bool chooseOpenFile(const std::string& folder, std::string& path) override {
        // Recorded before the Cancel check, so a test can see which folder was offered even when
        // no file is chosen.
        openFolder = folder;
        if (openPath.empty()) return false;
        path = openPath;
        return true;
    }
    bool chooseSaveFile(std::string& path) override {
        if (savePath.empty()) return false;
        path = savePath;
        return true;
    }
    bool askYesNo(const std::string& text) override {
        questions.push_back(text);
        return yes;
    }
    // the file commands themselves never ask about a changed text
    verdilux::TYesNoCancel askYesNoCancel(const std::string& text) override {
        // Being asked here fails the test; the returned cancel only lets the call finish.
        ADD_FAILURE() << "asked: " << text;
        return verdilux::TYesNoCancel::cancel;
    }
};

// A change listener that counts, and one that throws.
int g_changes = 0;
// Listeners are pairs of an object pointer and a plain function, so the count lives in a global.
// Tests that use it set it to 0 first.
void countChange(void*, ko::TBase*) { ++g_changes; }
void throwOnChange(void*, ko::TBase*) { throw Exception("listener failed"); }

TEST_F(ScriptManager, BuiltinScriptsFromAFolderWithOnlyOne) {
    // a zero byte ends a script's code
    write("scripts/multiple.scm", std::string("(display 1)\0(display 2)", 23));
    make();
    ASSERT_EQ(manager->getBuiltinScripts().size(), 1u);
    const verdilux::SCRIPT& s = manager->getBuiltinScripts().at("Multiple");
    EXPECT_EQ(s.name, "Multiple");
    EXPECT_EQ(s.file, dir + "/scripts/multiple.scm");
    // 11 of the 23 bytes written remain, those before the zero byte.
    EXPECT_EQ(s.code, "(display 1)");
    verdilux::TScriptList* list = manager->getMultipleList();
    // Entry 0 is the user's script and the built-in ones follow from 1, so a single file makes two
    // entries.
    ASSERT_EQ(list->count(), 2);
    EXPECT_EQ(list->getName(0), "User Script");
    EXPECT_EQ(list->getName(1), "Multiple");
    // An index past the end gives an empty name instead of failing.
    EXPECT_EQ(list->getName(2), "");
    EXPECT_EQ(list->getCode(1), "(display 1)");
    EXPECT_TRUE(manager->isUserScript(0));
    EXPECT_FALSE(manager->isUserScript(1));
    // the analysis scripts: none, so the settings dialog disables its box
    EXPECT_EQ(manager->getAnalyseList()->count(), 0);
}

TEST_F(ScriptManager, BuiltinScriptsKeepTheirTableOrder) {
    // Each file holds its own name as its code, which later tells which file stands behind an
    // entry. They are written in another order than the list is expected to have.
    for (const char* f : {"multipleX.scm", "barcode.scm", "multiple-plc.scm", "multipleXY2.scm", "multipleXY.scm"})
        write(std::string("scripts/") + f, f);
    make();
    const std::vector<std::string> expected{"User Script", "Multiple PLC", "Multiple With Barcode", "Multiple XY",
                                            "Multiple XY2", "Multiple X"};
    verdilux::TScriptList* list = manager->getMultipleList();
    ASSERT_EQ(list->count(), int(expected.size()));
    for (int i = 0; i < list->count(); ++i) EXPECT_EQ(list->getName(i), expected[size_t(i)]);
    EXPECT_EQ(list->getCode(5), "multipleX.scm");
}

TEST_F(ScriptManager, ABuiltinScriptThatCannotBeReadIsLoggedAndLeftOut) {
    // Has to be in place before make(), during which the failed load is logged.
    vxtest::LogCapture log;
    const std::string big = dir + "/scripts/barcode.scm";
    write("scripts/barcode.scm", "");
    // truncate needs an existing file, hence the empty write above. It extends the file to one
    // byte over the limit without the test having to write that much data.
    ASSERT_EQ(::truncate(big.c_str(), verdilux::TScriptManager::kMaxScriptSize + 1), 0);
    write("scripts/multipleX.scm", "(x)");
    make();
    EXPECT_EQ(log.count("TScriptManager", "loadScriptCode .." + big + " -> failed", ko::LOG_ERROR), 1);
    EXPECT_EQ(manager->getBuiltinScripts().count("Multiple With Barcode"), 0u);
    // The user's script and Multiple X: one unreadable file does not keep the others from loading.
    EXPECT_EQ(manager->getMultipleList()->count(), 2);
}

TEST_F(ScriptManager, TheUserScriptIsTheEditorsUnsavedText) {
    make();
    editor.content = "(display \"edited\")\n";
    EXPECT_EQ(manager->getMultipleCode(0), "(display \"edited\")\n");
    // With no editor attached, entry 0 gives an empty text.
    manager->setControls(nullptr, nullptr);
    EXPECT_EQ(manager->getMultipleCode(0), "");
}

TEST_F(ScriptManager, TheStoredScriptIndexIsBoundedByTheList) {
    write("scripts/multiple.scm", "1");
    // With one built-in script the valid indexes are 0 and 1, so 7 is out of range. The analysis
    // list is empty, so its 3 is as well, and both are read back as 0.
    verdilux::TRegIniFile().WriteInteger("Options", "Multiple", 7);
    verdilux::TRegIniFile().WriteInteger("Options", "Analyse", 3);
    make();
    verdilux::TOptionsCfg options;
    EXPECT_EQ(options.multiple.value, 0);
    EXPECT_EQ(options.analyse.value, 0);
}

TEST_F(ScriptManager, CheckReadsWithoutRunning) {
    make();
    const std::pair<const char*, const char*> cases[] = {
        {"", "check...OK\r\n"},
        {"(define x 1) (display x)", "check...OK\r\n"},
        // the reader's message as scripts have always seen it, misspelling included
        {"(", "check...failed\r\nUnxpected end of file"},
        {"(display 1))", "check...failed\r\nUnexpected close bracket"},
    };
    for (const auto& [text, out] : cases) {
        editor.content = text;
        // The old text shows that a check replaces the console's content and does not append to
        // it.
        console.text = "old";
        manager->check();
        EXPECT_EQ(console.text, out) << text;
    }
    // The texts that passed contain display calls, yet no start was reported and the console held
    // nothing but the verdict.
    EXPECT_EQ(recorder.starts, 0);
}

TEST_F(ScriptManager, CheckWaitsForNoRunningScript) {
    make();
    startLoop();
    editor.content = "(display 1)";
    manager->check();
    EXPECT_EQ(console.text, "check...failed\r\nA script is running");
    // The loop has to be ended here, and its end is awaited by pumping so that the script does not
    // run on past the test.
    manager->stop();
    pumpUntil([&] { return !recorder.ends.empty(); });
}

TEST_F(ScriptManager, NewOpenLoadAndSave) {
    Dialogs dialogs;
    make();
    manager->setDialogs(&dialogs);
    g_changes = 0;
    // The same pair of object and function is needed to unsubscribe at the end.
    manager->subscribe({nullptr, countChange});
    editor.content = "old";
    console.text = "old";
    manager->newScript();
    EXPECT_EQ(manager->fileName, "Untitled");
    EXPECT_EQ(editor.content, "");
    EXPECT_EQ(console.text, "");
    EXPECT_EQ(g_changes, 1);

    // a missing file changes nothing
    EXPECT_FALSE(manager->loadScript(dir + "/none.scm"));
    EXPECT_EQ(manager->fileName, "Untitled");
    EXPECT_EQ(g_changes, 1);

    // the open dialog starts in the documents folder, then in the last one
    std::filesystem::create_directories(dir + "/work");
    write("work/a.scm", "(load \"b.scm\")");
    write("work/b.scm", "(display \"from-b\")");
    dialogs.openPath = dir + "/work/a.scm";
    // Set so that the check below shows loading clears it. Opening over a modified text asks
    // nothing, since Dialogs would report a failure if asked.
    editor.modified = true;
    ASSERT_TRUE(manager->openScript());
    EXPECT_EQ(dialogs.openFolder, dir + "/docs/");
    EXPECT_EQ(manager->fileName, dir + "/work/a.scm");
    EXPECT_EQ(editor.content, "(load \"b.scm\")");
    EXPECT_FALSE(manager->isModified());
    EXPECT_EQ(g_changes, 2);
    // The remembered folder keeps its trailing slash and is what the next open dialog gets.
    EXPECT_EQ(manager->readHistoryDir(), dir + "/work/");
    // An empty path now means Cancel: openScript returns false, although the new folder was
    // already offered.
    dialogs.openPath.clear();
    EXPECT_FALSE(manager->openScript());
    EXPECT_EQ(dialogs.openFolder, dir + "/work/");

    // "load" finds files in the folder of the loaded script
    runToEnd(manager->getMultipleCode(0));
    // First what b.scm displays, then the result of the script itself, which is void.
    EXPECT_EQ(console.text, "\"from-b\" \r\nvoid\r\n");

    // saving to the file's own name asks nothing and tells no change
    editor.content = "(display 3)\n";
    editor.modified = true;
    // The script has a file name by now, so the text goes straight to that file, unlike the first
    // save of an Untitled one.
    manager->saveScript();
    EXPECT_EQ(vxtest::readFile(dir + "/work/a.scm"), "(display 3)\n");
    EXPECT_FALSE(editor.modified);
    EXPECT_EQ(g_changes, 2);
    EXPECT_TRUE(dialogs.questions.empty());
    manager->unsubscribe({nullptr, countChange});
}

TEST_F(ScriptManager, SaveAsOntoAnExistingFileAsksFirst) {
    Dialogs dialogs;
    make();
    manager->setDialogs(&dialogs);
    // Gives the script the name Untitled, which makes the saveScript call below go through the
    // save dialog.
    manager->newScript();
    write("kept.scm", "old");
    editor.content = "(new)\n";
    // Untitled: a save asks for the name
    dialogs.savePath = dir + "/kept.scm";
    dialogs.yes = false;
    // The refusal leaves the file, its content and the script's name as they were.
    manager->saveScript();
    ASSERT_EQ(dialogs.questions.size(), 1u);
    // the question as the program has always asked it, misspelling included
    EXPECT_EQ(dialogs.questions[0], dir + "/kept.scm \nalready exists.\nDo you want to replace it?");
    EXPECT_EQ(vxtest::readFile(dir + "/kept.scm"), "old");
    EXPECT_EQ(manager->fileName, "Untitled");

    dialogs.yes = true;
    // The file still exists, so the question comes a second time; with yes the file is overwritten
    // and the script takes its name.
    manager->saveScriptAs();
    EXPECT_EQ(dialogs.questions.size(), 2u);
    EXPECT_EQ(vxtest::readFile(dir + "/kept.scm"), "(new)\n");
    EXPECT_EQ(manager->fileName, dir + "/kept.scm");
    EXPECT_EQ(manager->readHistoryDir(), dir + "/");

    // a new name is saved without a question; Cancel saves nothing
    dialogs.savePath = dir + "/fresh.scm";
    manager->saveScriptAs();
    EXPECT_EQ(dialogs.questions.size(), 2u);
    EXPECT_EQ(vxtest::readFile(dir + "/fresh.scm"), "(new)\n");
    dialogs.savePath.clear();
    manager->saveScriptAs();
    // After Cancel the name is still that of the last successful save.
    EXPECT_EQ(manager->fileName, dir + "/fresh.scm");
}

TEST_F(ScriptManager, ListenersAreToldInOrderAndSurviveEachOther) {
    vxtest::LogCapture log;
    make();
    // Takes the fixture's own listener off, so only the four below are told.
    manager->removeCallback(&recorder);
    std::vector<std::string> told;
    verdilux::TScriptCallback throwing, endOnly, removing, last;
    throwing.onStart = [&] {
        // Noted before the throw, so the order of calls is recorded even for a listener that
        // fails.
        told.push_back("throwing start");
        throw Exception("listener failed");
    };
    throwing.onEnd = [&](scm::TScmBase*) {
        told.push_back("throwing end");
        throw Exception("listener failed");
    };
    // onStart is left unset here, and the manager has to pass over such a listener when a script
    // starts.
    endOnly.onEnd = [&](scm::TScmBase*) { told.push_back("endOnly end"); };
    // removes itself while told: the next one is still told
    removing.onEnd = [&](scm::TScmBase*) {
        told.push_back("removing end");
        // Changes the list while the manager is going through it; "last end" in the expected order
        // proves that no listener is skipped by this.
        manager->removeCallback(&removing);
    };
    last.onEnd = [&](scm::TScmBase*) { told.push_back("last end"); };
    manager->addCallback(&throwing);
    manager->addCallback(&endOnly);
    manager->addCallback(&endOnly);  // listed once
    manager->addCallback(&removing);
    manager->addCallback(&last);
    ASSERT_TRUE(manager->run("1"));
    // Five entries are one start and four ends.
    pumpUntil([&] { return told.size() >= 5; });
    EXPECT_EQ(told, (std::vector<std::string>{"throwing start", "throwing end", "endOnly end", "removing end",
                                               "last end"}));
    EXPECT_EQ(log.count("TScriptManager", "raiseScriptStart() -> exception", ko::LOG_ERROR), 1);
    EXPECT_EQ(log.count("TScriptManager", "raiseScriptEnd() -> exception", ko::LOG_ERROR), 1);
    told.clear();
    manager->removeCallback(&throwing);
    ASSERT_TRUE(manager->run("2"));
    pumpUntil([&] { return told.size() >= 2; });
    // Two ends remain: throwing was removed above and removing took itself off in the first run.
    // endOnly appears once although it was added twice.
    EXPECT_EQ(told, (std::vector<std::string>{"endOnly end", "last end"}));
    // Both listeners may have been told before the manager counts as idle, so the test waits for
    // that too.
    pumpUntil([&] { return !manager->isRunning(); });
    // The manager was given pointers to local objects, so they are taken off before they go out of
    // scope.
    manager->removeCallback(&endOnly);
    manager->removeCallback(&last);
}

TEST_F(ScriptManager, AThrowingChangeListenerEndsThatChangeOnly) {
    vxtest::LogCapture log;
    make();
    g_changes = 0;
    // Only its address matters, as the object half of a listener pair. The address of g_changes
    // likewise sets the third pair apart from the first.
    int throwingObject = 0;
    manager->subscribe({nullptr, countChange});
    manager->subscribe({&throwingObject, throwOnChange});
    manager->subscribe({&g_changes, countChange});
    manager->raiseChange();
    // The first listener counts, the second throws and the third is not told. This differs from
    // the script callbacks, where the listeners after a throwing one still get their call.
    EXPECT_EQ(g_changes, 1);
    EXPECT_EQ(log.count("TScriptManager", "raiseChange -> exception", ko::LOG_ERROR), 1);
    manager->unsubscribe({&throwingObject, throwOnChange});
    manager->raiseChange();
    // Without the throwing listener both counters run, so 1 becomes 3.
    EXPECT_EQ(g_changes, 3);
}

TEST_F(ScriptManager, ProgressListenersAreToldEachDespiteAThrowingOne) {
    vxtest::LogCapture log;
    make();
    verdilux::TScriptCallback throwing;
    throwing.onProgress = [](const std::string&) { throw Exception("listener failed"); };
    // Removing the recorder and adding it again puts it behind the throwing listener, so its entry
    // shows that the failure did not end the round.
    manager->removeCallback(&recorder);
    manager->addCallback(&throwing);
    manager->addCallback(&recorder);
    verdilux::TProgress progress("Wait 0:00:01");
    // Raised directly, so no script has to run for this test.
    manager->raiseProgress(&progress);
    EXPECT_EQ(recorder.progress, std::vector<std::string>{"Wait 0:00:01"});
    EXPECT_EQ(log.count("TScriptManager", "raiseProgress() -> exception", ko::LOG_ERROR), 1);
    manager->removeCallback(&throwing);
}

TEST_F(ScriptManager, TheSingletonIsRegisteredByName) {
    // Registration comes before the first GetScriptManager call; after it, repeated calls return
    // the same instance.
    verdilux::registerScriptClasses();
    verdilux::TScriptManager* a = verdilux::GetScriptManager();
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a, verdilux::GetScriptManager());
    EXPECT_EQ(a->getMultipleList()->getName(0), "User Script");
}

}  // namespace
}  // namespace scripttest
