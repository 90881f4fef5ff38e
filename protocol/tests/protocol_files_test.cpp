/*
 * Drives the manager's file commands (new, open, save, save as) and its editing of name=value
 * lines, with fakes for the editor, the message view and the dialogs. Real files go into a
 * temporary folder, which also serves as the configuration folder, so the remembered folder stays
 * within the test. A listener counts change notices, which shows which commands announce a new
 * protocol and which stay silent.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "config/folders.h"
#include "config/registry.h"
#include "protocol/protocol_manager.h"
#include "base/tests/unprivileged.h"
#include "protocol_test_util.h"

using namespace verdilux;
using vxtest::FakeEditor;
using vxtest::FakeView;

namespace {

// Answers from preset fields and records what it was asked. An empty path stands for a cancelled
// dialog, and "asked" counts the save dialogs alone.
class FakeDialogs : public TProtocolDialogs {
public:
    std::string openPath, savePath, openFolder, question;
    bool yes = true;
    int asked = 0;
    bool chooseOpenFile(const std::string& folder, std::string& path) override {
        openFolder = folder;
        path = openPath;
        return !openPath.empty();
    }
    bool chooseSaveFile(std::string& path) override {
        ++asked;
        path = savePath;
        return !savePath.empty();
    }
    bool askYesNo(const std::string& text) override {
        question = text;
        return yes;
    }
    // the file commands themselves never ask about a changed text
    TYesNoCancel askYesNoCancel(const std::string& text) override {
        ADD_FAILURE() << "asked: " << text;
        return TYesNoCancel::cancel;
    }
};

class Files : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("XDG_CONFIG_HOME", (dir.path()).c_str(), 1);
        pm.setEditor(&editor, &view);
        pm.setDialogs(&dialogs);
        pm.setTimeStep(20);
        // Subscribed last, so that the count starts at zero whatever the calls above announce.
        pm.subscribe({&changes, [](void* o, ko::TBase*) { ++*static_cast<int*>(o); }});
    }
    void TearDown() override { ::unsetenv("XDG_CONFIG_HOME"); }

    vxtest::TempDir dir;
    FakeEditor editor;
    FakeView view;
    FakeDialogs dialogs;
    // Declared after the fakes it points to, so it is destroyed before them.
    TProtocolManager pm;
    int changes = 0;
};

TEST_F(Files, NewProtocolFromTheTemplate) {
    view.text = "old";
    pm.newProtocol();
    EXPECT_EQ(editor.lines, (std::vector<std::string>{
                                "TS=20ms", ";protocol body - new protocol", ";version ZI May 1, 2007",
                                "include default.inc  ;Includes standard options, do not remove it !",
                                "include light.inc  ;Includes standard options, do not remove it !"}));
    EXPECT_EQ(pm.fileName, "Untitled");
    EXPECT_EQ(view.text, "");
    EXPECT_EQ(changes, 1);
    // no file yet: save asks for one
    dialogs.savePath = "";
    // "Untitled" is not a path, so a plain save turns to the dialog; the empty answer cancels it.
    pm.save();
    EXPECT_EQ(dialogs.asked, 1);
}

TEST_F(Files, LoadSaveAndTheFolderRemembered) {
    const std::string path = dir / "a.p";
    vxtest::writeBytes(path, "TS=10ms\n<0>=>m\n");
    // A file that cannot be read returns false and announces nothing.
    EXPECT_FALSE(pm.loadFromFile(dir / "missing.p"));
    EXPECT_EQ(changes, 0);
    dialogs.openPath = path;
    ASSERT_TRUE(pm.open());
    EXPECT_EQ(dialogs.openFolder, folders().getProtocolsDir() + "/");
    EXPECT_EQ(pm.fileName, path);
    // The file says 10 ms but the manager is set to 20 ms, so the TS line is rewritten while
    // loading. The text still counts as unmodified.
    EXPECT_EQ(editor.lines, (std::vector<std::string>{"TS=20ms", "<0>=>m"}));
    EXPECT_FALSE(editor.modified);
    EXPECT_EQ(changes, 1);
    std::string remembered;
    EXPECT_TRUE(TRegistry::instance().read("History", "Protocol", remembered));
    EXPECT_EQ(remembered, dir.path() + "/");

    editor.lines.push_back("; more");
    editor.modified = true;
    pm.save();
    // With a real path the save goes straight to the file, without a dialog. It raises no change
    // notice either, so the count stays at 1.
    EXPECT_EQ(dialogs.asked, 0);
    EXPECT_EQ(vxtest::readFile(path), "TS=20ms\n<0>=>m\n; more\n");
    EXPECT_FALSE(editor.modified);
    EXPECT_EQ(changes, 1);

    pm.open();
    // The first open started in the protocols folder; after a successful one the dialog starts in
    // the folder of that file.
    EXPECT_EQ(dialogs.openFolder, dir.path() + "/");
}

TEST_F(Files, SaveAsAsksBeforeReplacing) {
    pm.newProtocol();
    const std::string target = dir / "b.p";
    vxtest::writeBytes(target, "keep");
    dialogs.savePath = target;
    dialogs.yes = false;
    pm.saveAs();
    EXPECT_EQ(dialogs.question, target + " \nalready exists.\nDo you want to replace it?");
    EXPECT_EQ(vxtest::readFile(target), "keep");
    // After a refusal the name must not change, or the next plain save would write over the file
    // just spared.
    EXPECT_EQ(pm.fileName, "Untitled");
    dialogs.yes = true;
    pm.saveAs();
    EXPECT_EQ(vxtest::readFile(target), pm.getSource());
    EXPECT_EQ(pm.fileName, target);
    // One notice came from the new protocol and one from the completed save; the refused attempt
    // gave none.
    EXPECT_EQ(changes, 2);
}

// Mode 0555 takes away the right to create files in the folder. The superuser is not bound by such
// bits, so the save has to run as another user, and the outer folder is opened to 0755 so that
// this user can reach the file.
TEST_F(Files, FailedSaveKeepsTheOldFile) {
    const std::string sub = dir / "ro";
    ::mkdir(sub.c_str(), 0755);
    const std::string path = sub + "/c.p";
    vxtest::writeBytes(path, "old text\n");
    ASSERT_TRUE(pm.loadFromFile(path));
    editor.lines = {"new"};
    ::chmod(sub.c_str(), 0555);
    ::chmod(dir.path().c_str(), 0755);
    // the save runs as a user without rights to the folder
    const int result = vxtest::runUnprivileged([&] {
        // If the folder is writable after all, the test proves nothing; its own code keeps that
        // apart from a save that wrongly succeeded.
        if (::access(sub.c_str(), W_OK) == 0) return 2;
        try {
            pm.save();
        } catch (const Exception&) {
            return 0;
        }
        return 1;
    });
    EXPECT_EQ(result, 0) << "-1: no unprivileged child, 1: the save did not fail, 2: the folder was writable";
    ::chmod(sub.c_str(), 0755);
    EXPECT_EQ(vxtest::readFile(path), "old text\n");
}

// The target is an existing folder, so the new text can be written beside it but not renamed over
// it. Whatever was written under a name starting with "sub." has to be gone after the exception;
// the folder itself has no dot and does not match.
TEST_F(Files, FailedSaveLeavesNoTemporaryFile) {
    const std::string folder = dir / "sub";
    ::mkdir(folder.c_str(), 0755);
    pm.fileName = folder;  // the rename over a folder fails
    EXPECT_THROW(pm.save(), Exception);
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
        EXPECT_EQ(e.path().filename().string().rfind("sub.", 0), std::string::npos) << e.path();
}

// The name has no folder part, so it is not taken as a file in the current directory; saving asks
// for a path instead.
TEST_F(Files, NameFromTheDatabaseIsNoPath) {
    pm.fileName = "Fv-Fm quick";  // a protocol database name
    dialogs.savePath = "";
    pm.save();
    EXPECT_EQ(dialogs.asked, 1);
}

TEST_F(Files, NamedValues) {
    const std::vector<std::string> ten = {"TS=20ms", "a", "b", "c", "d", "e", "f", "g", "h", "i"};
    editor.lines = ten;
    pm.setCompiled(true);
    pm.setValue("Sensitivity", 12.36);
    // A name not yet in the text gets its own line, here the eighth of a longer protocol, and the
    // edit clears the compiled flag.
    EXPECT_EQ(editor.lines[7], "Sensitivity=12.4");
    EXPECT_FALSE(pm.isCompiled());

    editor.lines = {"TS=20ms", "sensitivity=3 ;gain"};
    // Values are written with at most one decimal, and 5.0 loses its zero. -1.25 is an exact tie
    // and goes to the even digit, -1.2; 0.05 is stored slightly above its decimal value and
    // becomes 0.1. The name is matched without regard to case, and the whole line is replaced,
    // including its comment.
    for (auto [value, text] : {std::pair{12.36, "12.4"}, {5.0, "5"}, {-1.25, "-1.2"}, {0.05, "0.1"}}) {
        pm.setValue("Sensitivity", value);
        EXPECT_EQ(editor.lines[1], std::string("Sensitivity=") + text);
    }
    pm.newProtocol();
    pm.setTextValue("Shutter", "3");
    EXPECT_EQ(editor.lines.back(), "Shutter=3");
    // An empty value removes the line, and for a name that is absent it does nothing, so the
    // template's five lines remain.
    pm.setTextValue("Shutter", "");
    pm.setTextValue("Missing", "");
    EXPECT_EQ(editor.lines.size(), 5u);
}

}  // namespace
