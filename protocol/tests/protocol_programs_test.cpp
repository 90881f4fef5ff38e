/*
 * Runs the protocol manager against outside programs and checks what their output does to the
 * editor, the protocol's name and the busy flag. The fixture points the program folder at a
 * temporary one, where `program` writes shell scripts under the names the manager starts. A test
 * writes its scripts, runs one manager method and then compares the editor lines, the name and the
 * recorded busy changes. The last test links in the database tools of the bundle instead and sends
 * a protocol through them and back.
 */
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <string>

#include "config/folders.h"
#include "protocol/protocol_manager.h"
#include "protocol_test_util.h"

using namespace verdilux;
using vxtest::FakeEditor;
using vxtest::FakeView;

namespace {

// A program folder whose outside programs are shell scripts.
class Programs : public ::testing::Test {
protected:
    void SetUp() override {
        ::mkdir((dir / "utils").c_str(), 0755);
        setProgramDir(dir.path());
        pm.setEditor(&editor, &view);
        // The scripts send "TS=10ms" or no such line at all, yet the tests expect "TS=20ms" first:
        // the manager's own time step wins.
        pm.setTimeStep(20);
        editor.lines = {"TS=20ms", "old"};
        pm.fileName = "old.p";
        // Each notification records the busy flag as it is at that moment. A run that raises it
        // once and clears it once leaves exactly {true, false}.
        pm.subscribe({this, [](void* o, ko::TBase*) {
                          auto* self = static_cast<Programs*>(o);
                          self->busyEdges.push_back(self->pm.busy);
                      }});
    }
    // The program folder and the camera mode lookup are set for the whole process and outlive the
    // fixture, so they are put back for the tests that follow.
    void TearDown() override {
        setProgramDir("");
        TProtocolManager::setCameraModeLookup(nullptr);
    }
    // Writing a name again replaces the earlier script, which lets one test run several behind the
    // same name. A name in "utils/" needs the folder made in `SetUp`.
    void program(const std::string& name, const std::string& script) {
        const std::string path = dir / name;
        vxtest::writeBytes(path, "#!/bin/sh\n" + script + "\n");
        ::chmod(path.c_str(), 0755);
    }
    // The recorded busy changes add up over runs, so a test that has already made one must clear
    // `busyEdges` before the run it checks here.
    void expectUnchanged() {
        EXPECT_EQ(editor.lines, (std::vector<std::string>{"TS=20ms", "old"}));
        EXPECT_EQ(pm.fileName, "old.p");
        EXPECT_EQ(busyEdges, (std::vector<bool>{true, false}));
    }

    vxtest::TempDir dir;
    FakeEditor editor;
    FakeView view;
    TProtocolManager pm;
    std::vector<bool> busyEdges;
};

TEST_F(Programs, GeneratorGivesAnUntitledProtocol) {
    // The script notes its arguments and folder, then sends lines ending in "\r\n" and a last one
    // ended only by a zero byte. Its exit status of 1 is handed back, and the output is still
    // taken.
    program("Stepsmith", "echo \"$*\" > args; pwd > folder; printf 'TS=10ms\\r\\n;x\\r\\nlast\\000'; exit 1");
    char here[4096];
    ASSERT_NE(::getcwd(here, sizeof here), nullptr);
    // Set beforehand so that the check after the run shows that a new protocol clears it.
    pm.setCompiled(true);
    EXPECT_EQ(pm.runGenerator(), 1);
    EXPECT_EQ(editor.lines, (std::vector<std::string>{"TS=20ms", ";x", "last"}));
    EXPECT_EQ(pm.fileName, "Untitled");
    EXPECT_FALSE(pm.isCompiled());
    // Without a camera mode lookup the last argument is 2000; the second run below sets a lookup
    // and gets its 4711 instead.
    EXPECT_EQ(vxtest::readFile(dir / "args"), "-p config/protocols.ini -w config/wizards.ini -v 2000\n");
    EXPECT_EQ(vxtest::readFile(dir / "folder"), dir.path() + "\n");
    // The script ran in the program folder, but the working folder of the test process itself must
    // be the same as before.
    char after[4096];
    ASSERT_NE(::getcwd(after, sizeof after), nullptr);
    EXPECT_STREQ(after, here);
    EXPECT_EQ(busyEdges, (std::vector<bool>{true, false}));

    TProtocolManager::setCameraModeLookup([](int& id) {
        id = 4711;
        return true;
    });
    pm.runGenerator();
    EXPECT_EQ(vxtest::readFile(dir / "args"), "-p config/protocols.ini -w config/wizards.ini -v 4711\n");
}

TEST_F(Programs, NothingChangesWithoutOutput) {
    const struct {
        const char* what;
        const char* script;
        // An exit status of 255 comes back as -1, the same eight bits read as a signed number. 0
        // marks a case whose status is not compared, here the script that goes on sleeping after
        // its zero byte.
        int status;
        int (TProtocolManager::*run)();
    } cases[] = {
        {"generator cancelled", "printf '\\000'; exit 255", -1, &TProtocolManager::runGenerator},
        {"generator that keeps running after its zero byte", "printf '\\000'; exec sleep 30", 0,
         &TProtocolManager::runGenerator},
        {"database generator with a name only", "echo 'Name only'; exit 3", 3, &TProtocolManager::runDbGenerator},
    };
    for (const auto& c : cases) {
        busyEdges.clear();
        // Both generators get the script, so whichever method the case runs finds it.
        program("Stepsmith", c.script);
        program("DbStepsmith", c.script);
        const int status = (pm.*c.run)();
        if (c.status != 0) {
            EXPECT_EQ(status, c.status) << c.what;
        }
        expectUnchanged();
    }
    ::unlink((dir / "DbStepsmith").c_str());
    busyEdges.clear();
    EXPECT_EQ(pm.runDbGenerator(), 0) << "a program that is not there";
    expectUnchanged();
}

// A program whose output never ends (or passes the most a protocol may
// hold) is refused as a protocol file that large is: its run ends, nothing
// in the editor changes and the page is not busy any more.
TEST_F(Programs, AnOutputLargerThanAnyProtocolIsRefusedAndItsProgramEnded) {
    const struct {
        const char* program;
        const char* script;
        std::function<void()> run;
    } cases[] = {
        {"Stepsmith", "exec yes 'TS=20ms'", [this] { pm.runGenerator(); }},
        {"DbStepsmith", "exec yes 'TS=20ms'", [this] { pm.runDbGenerator(); }},
        {"utils/DbFetchsmith", "exec yes 'TS=20ms'", [this] { pm.loadFromDatabase(); }},
        {"utils/DbStowsmith", "cat > /dev/null; exec yes 'name'", [this] { pm.saveToDatabase(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        busyEdges.clear();
        // The shell writes its process id first, and `exec` then puts `yes` in the shell's place
        // under the same id. The id read back below is therefore that of the program that writes
        // without end.
        program(c.program, "echo $$ > pid\n" + std::string(c.script));
        try {
            c.run();
            ADD_FAILURE() << "no refusal";
        } catch (const Exception& e) {
            // The message names the program without its folder: in "utils/DbFetchsmith" the slash
            // is at 5 and the name starts at 6. Without a slash `rfind` gives npos, and npos + 1
            // wraps to 0, which keeps the whole name.
            const std::string name = std::string(c.program).substr(std::string(c.program).rfind('/') + 1);
            EXPECT_EQ(e.Message, "The output of " + name + " is larger than 16777216 bytes");
        }
        expectUnchanged();
        // the program is gone: its process id answers no more
        const pid_t pid = pid_t(std::stol(vxtest::readFile(dir / "pid")));
        // Signal 0 delivers nothing and only asks whether the process exists. An ended child that
        // nobody has waited for would still answer, so this also shows that the manager collected
        // it.
        EXPECT_TRUE(::kill(pid, 0) != 0 && errno == ESRCH) << pid;
    }
}

TEST_F(Programs, DatabaseGeneratorNamesTheProtocol) {
    // The first line of the output becomes the name and the rest the protocol. A wrong database
    // argument makes the script exit with 9, which the status check below would catch.
    program("DbStepsmith", "[ \"$1\" = config/db.xml ] || exit 9; printf 'Light curve 3\\n;a\\nb'; exit 2");
    EXPECT_EQ(pm.runDbGenerator(), 2);
    EXPECT_EQ(pm.fileName, "Light curve 3");
    EXPECT_EQ(editor.lines, (std::vector<std::string>{"TS=20ms", ";a", "b"}));
}

TEST_F(Programs, SaveToDatabase) {
    // the tool stores what it got and answers with a long reply, then its keys
    program("utils/DbStowsmith",
            "while read -r line; do echo \"$line\" >> got; [ \"$line\" = " + std::string(TProtocolManager::END_MARKER) +
                " ] && break; done\n"
                "i=0; while [ $i -lt 20000 ]; do echo note; echo x; i=$((i+1)); done\n"
                "printf 'NAME\\nMy Protocol\\nSTATUS\\nok\\nname\\nlater\\n'");
    // The reply has 40000 lines, about 140000 bytes, before the keys that matter. That is more
    // than a Linux pipe holds by default, so the manager has to keep reading for the tool to
    // finish.
    pm.saveToDatabase();
    EXPECT_EQ(vxtest::readFile(dir / "got"),
              "old.p\nTS=20ms\nold\n" + std::string(TProtocolManager::END_MARKER) + "\n");
    // The reply is read as a key line followed by its value line. The key matches in upper case,
    // its value is taken in lower case, and the later "name" does not replace it.
    EXPECT_EQ(pm.fileName, "my protocol");
    EXPECT_EQ(editor.lines, (std::vector<std::string>{"TS=20ms", "old"}));

    busyEdges.clear();
    // A tool that takes the protocol and answers nothing leaves the name as it was.
    program("utils/DbStowsmith", "cat > /dev/null");
    pm.saveToDatabase();
    EXPECT_EQ(pm.fileName, "my protocol");
    EXPECT_EQ(busyEdges, (std::vector<bool>{true, false}));
}

TEST_F(Programs, LoadFromDatabase) {
    // An empty first line means no name, so nothing is loaded even though protocol lines follow.
    program("utils/DbFetchsmith", "printf '\\nTS=10ms\\nx\\n'; echo 'noise' >&2");
    pm.loadFromDatabase();
    expectUnchanged();
    program("utils/DbFetchsmith", "[ \"$1\" = utils/db.xml ] || exit 9; printf 'Quench\\r\\nTS=10ms\\r\\nx\\r\\n'");
    pm.loadFromDatabase();
    EXPECT_EQ(pm.fileName, "Quench");
    EXPECT_EQ(editor.lines, (std::vector<std::string>{"TS=20ms", "x"}));
}

}  // namespace

namespace {

// The database tool stand-ins of the program folder, linked into a program
// folder of the test's own so their database stays in it.
TEST_F(Programs, DatabaseToolsRoundTrip) {
    for (const char* tool : {"utils/DbStowsmith", "utils/DbFetchsmith", "DbStepsmith"})
        ASSERT_EQ(::symlink((std::string(VX_BUNDLE_DIR) + "/" + tool).c_str(), (dir / tool).c_str()), 0);
    ::mkdir((dir / "config").c_str(), 0755);

    EXPECT_EQ(pm.runDbGenerator(), 0);  // nothing stored yet
    // The generator run above recorded its own busy changes, which `expectUnchanged` would
    // otherwise count.
    busyEdges.clear();
    pm.loadFromDatabase();
    expectUnchanged();

    // The folder and the ".p" are dropped from the stored name. The "&", "<" and ">" that remain
    // have to be escaped in the XML file and come back as they were.
    pm.fileName = "/somewhere/Quench & <Relax>.p";
    editor.lines = {"TS=20ms", "; a \"quoted\" comment", "", "<0>=>m"};
    pm.saveToDatabase();
    EXPECT_EQ(pm.fileName, "quench & <relax>");  // the tool's reply, in lower case
    EXPECT_NE(vxtest::readFile(dir / "utils/db.xml").find("name=\"Quench &amp; &lt;Relax&gt;\""), std::string::npos);

    // Other contents are put in first, so the checks below can pass only if the load brings the
    // protocol back.
    editor.lines = {"other"};
    pm.fileName = "x";
    pm.loadFromDatabase();
    EXPECT_EQ(pm.fileName, "Quench & <Relax>");
    EXPECT_EQ(editor.lines, (std::vector<std::string>{"TS=20ms", "; a \"quoted\" comment", "", "<0>=>m"}));

    // the protocol generator's database is the one in "config"
    ASSERT_EQ(::rename((dir / "utils/db.xml").c_str(), (dir / "config/db.xml").c_str()), 0);
    editor.lines = {"other"};
    EXPECT_EQ(pm.runDbGenerator(), 1);
    EXPECT_EQ(pm.fileName, "Quench & <Relax>");
    EXPECT_EQ(editor.lines.back(), "<0>=>m");
}

}  // namespace
