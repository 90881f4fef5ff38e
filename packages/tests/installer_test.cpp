// The installer against a published repository on a real web server on the
// loopback interface: check, install into a scratch program folder, updates,
// withdrawn packages, priorities, and the runs that fail and must leave the
// program folder and the installed repository exactly as they were.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "packages/files.h"
#include "packages/installer.h"
#include "packages/transaction.h"
#include "repo_server.h"

using namespace packages;
namespace fs = std::filesystem;

namespace {

// A test publishes a package list into m_published, which m_server serves, and runs check() or
// install() on m_program; m_installed is the installer's own record. SetUp does not create
// m_installed, so tests of a first run can ask whether it appeared.
class Installer : public ::testing::Test {
protected:
    // One starting file is replaced by packages, the other is in none, so overwritten and
    // untouched files can be told apart. A failed ASSERT here skips the test body.
    void SetUp() override {
        vxtest::useUserFoldersBelow(m_home.path());
        fs::create_directories(m_program);
        fs::create_directories(m_published);
        pkgtest::write(m_program + "/Verdilux7", "old program");
        pkgtest::write(m_program + "/mine.txt", "the user's own file");
        ASSERT_EQ(m_server.start(m_published), "");
    }

    // Publishes the JSON package list (replacing what was there).
    void publish(const std::string& packages) {
        // The whole folder goes first, so a package missing from the new list is really withdrawn.
        // A failed ASSERT below leaves only this helper; the test runs on.
        fs::remove_all(m_published);
        ASSERT_EQ(pkgtest::makeRepository("{\"packages\": [" + packages + "]}", m_published), "");
    }
    // A fresh view of the server, as a new run of the program has.
    std::unique_ptr<TRepository> published() {
        // The fixture keeps the storage because the returned repository is built on a reference to
        // it. The next call replaces it, so an earlier repository must not be used after that.
        m_web = std::make_unique<TWebStorage>(m_server.url("/"));
        return std::make_unique<TRepository>(*m_web, "verdilux", "x86");
    }
    // Each call builds its own repository and installer, so a check after install() sees only what
    // that run left on disk.
    bool check(int minPriority = 0, bool force = false) {
        auto repo = published();
        TInstaller installer(m_program, minPriority, m_installed);
        return installer.check(*repo, force);
    }
    void install(int minPriority = 0, bool force = false, std::vector<int>* progress = nullptr) {
        auto repo = published();
        TInstaller installer(m_program, minPriority, m_installed);
        if (progress) installer.addProgressCallback([progress](TInstaller&, int p) { progress->push_back(p); });
        installer.install(*repo, force);
    }
    // The folder may not exist yet, and the iterator would throw on a missing path, hence the
    // early return. A finished or rolled back run must leave no such entry.
    std::vector<std::string> backups(const std::string& folder) {
        std::vector<std::string> out;
        if (!fs::exists(folder)) return out;
        for (const auto& e : fs::recursive_directory_iterator(folder))
            if (e.path().string().ends_with(".backup")) out.push_back(e.path().string());
        return out;
    }

    // Must stay first: the paths below are initialised from it in declaration order, and in the
    // reverse order of destruction the server goes before its folder.
    vxtest::TempDir m_home;
    const std::string m_program = m_home / "program";
    const std::string m_published = m_home / "published";
    const std::string m_installed = m_home / "data/Packages";
    pkgtest::TRepoServer m_server;
    std::unique_ptr<TWebStorage> m_web;
};

// List entries only; publish() adds the brackets. The packages cover required, optional and no
// priority, which minimums of 200, 100 and 0 tell apart. JSON has no octal numbers, so mode 0755
// is written as 493 (7*64 + 5*8 + 5).
const char* const THREE_V1 = R"(
    {"name": "core", "versions": [{"id": "1.0", "priority": "required"}],
     "files": {"Verdilux7": "program 1", "lib/core.so": "core 1"}, "modes": {"Verdilux7": 493}},
    {"name": "protocols", "versions": [{"id": "1.0", "priority": "optional"}],
     "files": {"protocols/fvfm.p": "p 1", "protocols/new/q.p": "q 1"}},
    {"name": "scripts", "versions": [{"id": "1.0"}], "files": {"scripts/a.scm": "a 1"}})";

}  // namespace

// The last check must be false because it compares the server with the installed repository now on
// disk; otherwise each run would install the same packages again.
TEST_F(Installer, InstallsIntoTheProgramFolderAndASecondCheckFindsNothing) {
    publish(THREE_V1);
    EXPECT_TRUE(check());
    std::vector<int> progress;
    install(0, false, &progress);
    EXPECT_EQ(pkgtest::read(m_program + "/Verdilux7"), "program 1");
    EXPECT_EQ(pkgtest::read(m_program + "/protocols/new/q.p"), "q 1");
    EXPECT_EQ(pkgtest::read(m_program + "/mine.txt"), "the user's own file");
    EXPECT_EQ(fs::status(m_program + "/Verdilux7").permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
    EXPECT_TRUE(backups(m_program).empty());
    EXPECT_TRUE(backups(m_installed).empty());
    // the installed repository mirrors the published payloads byte for byte
    for (const char* zip : {"core-1.0.zip", "protocols-1.0.zip", "scripts-1.0.zip"})
        EXPECT_EQ(vxtest::shellRun("cmp '" + m_published + "/verdilux/x86/" + zip + "' '" + m_installed +
                                   "/verdilux/x86/" + zip + "'"),
                  "");
    EXPECT_TRUE(fs::exists(m_installed + "/verdilux_x86.xml"));
    EXPECT_FALSE(progress.empty());
    EXPECT_FALSE(check());
    // no private unpack folder is left
    EXPECT_TRUE(fs::is_empty(m_home / "ovutemp"));
}

// core gains a version and is updated, protocols is published unchanged and must cause no log
// line, and scripts is missing from the new list and must be removed.
TEST_F(Installer, UpdatesChangedPackagesAndRemovesWithdrawnOnes) {
    publish(THREE_V1);
    install();
    publish(R"(
        {"name": "core", "versions": [{"id": "1.0", "priority": "required"}, {"id": "1.1", "priority": "required"}],
         "files": {"Verdilux7": "program 2"}},
        {"name": "protocols", "versions": [{"id": "1.0", "priority": "optional"}],
         "files": {"protocols/fvfm.p": "p 1", "protocols/new/q.p": "q 1"}})");
    // The capture starts after the first install, so it holds only what the next check logs.
    vxtest::LogCapture log;
    EXPECT_TRUE(check());
    EXPECT_EQ(log.texts("TInstaller"), (std::vector<std::string>{"DEBUG package changed: \"core\" version: 1.1",
                                                                  "DEBUG package removed: \"scripts\" version: 1.0"}));
    install();
    EXPECT_EQ(pkgtest::read(m_program + "/Verdilux7"), "program 2");
    // a file the new payload lacks stays; the withdrawn package's file goes
    EXPECT_EQ(pkgtest::read(m_program + "/lib/core.so"), "core 1");
    EXPECT_FALSE(fs::exists(m_program + "/scripts/a.scm"));
    EXPECT_TRUE(fs::exists(m_installed + "/verdilux/x86/core-1.0.zip"));
    EXPECT_TRUE(fs::exists(m_installed + "/verdilux/x86/core-1.1.zip"));
    EXPECT_TRUE(backups(m_program).empty());
    EXPECT_FALSE(check());
}

// In the first case b.txt passes from old to core 1.1 and must end with core's bytes, not be
// deleted after the update wrote it. In the second, keep is unchanged, so no update would write
// b.txt again and the removal itself must spare it. d.txt belongs to old alone and must go.
TEST_F(Installer, AWithdrawnPackageNeverTakesAFileAnotherPackageProvides) {
    struct Case {
        const char* what;
        const char* before;  // installed first
        const char* after;   // then published, "old" withdrawn
        const char* bytes;   // what b.txt holds at the end
    } cases[] = {
        {"moved into the updated core",
         R"({"name": "core", "versions": [{"id": "1.0"}], "files": {"a.txt": "a 1"}},
            {"name": "old", "versions": [{"id": "0.9"}], "files": {"b.txt": "b of old"}})",
         R"({"name": "core", "versions": [{"id": "1.0"}, {"id": "1.1"}], "files": {"a.txt": "a 2", "b.txt": "b of core"}})",
         "b of core"},
        {"also in a package that did not change",
         R"({"name": "keep", "versions": [{"id": "1.0"}], "files": {"b.txt": "shared b", "c.txt": "c"}},
            {"name": "old", "versions": [{"id": "0.9"}], "files": {"b.txt": "shared b", "d.txt": "d"}})",
         R"({"name": "keep", "versions": [{"id": "1.0"}], "files": {"b.txt": "shared b", "c.txt": "c"}})", "shared b"},
    };
    for (const Case& c : cases) {
        // Each case then starts as a first run. The program folder is not emptied, so the second
        // case finds b.txt with "b of core" and its first install overwrites it.
        fs::remove_all(m_installed);
        publish(c.before);
        install();
        ASSERT_TRUE(fs::exists(m_program + "/b.txt")) << c.what;
        publish(c.after);
        install();
        EXPECT_EQ(vxtest::readFile(m_program + "/b.txt"), c.bytes) << c.what;
        EXPECT_FALSE(fs::exists(m_program + "/d.txt")) << c.what;
        EXPECT_FALSE(check()) << c.what;
        EXPECT_TRUE(backups(m_program).empty()) << c.what;
    }
}

// The cases must run from the highest minimum down, as nothing is removed between them: 200 takes
// core alone, 100 adds protocols, 0 adds scripts. In another order the checks for absent files
// would fail.
TEST_F(Installer, MinimumPriorityAndForce) {
    publish(THREE_V1);
    struct Case {
        int minimum;
        std::vector<std::string> installed;
    } cases[] = {{200, {"Verdilux7"}}, {100, {"Verdilux7", "protocols/fvfm.p"}}, {0, {"scripts/a.scm"}}};
    for (const Case& c : cases) {
        install(c.minimum);
        for (const std::string& f : c.installed) EXPECT_TRUE(fs::exists(m_program + "/" + f)) << c.minimum << " " << f;
        if (c.minimum == 200) {
            EXPECT_FALSE(fs::exists(m_program + "/protocols/fvfm.p"));
        }
        if (c.minimum == 100) {
            EXPECT_FALSE(fs::exists(m_program + "/scripts/a.scm"));
        }
    }
    EXPECT_FALSE(check());
    // force: true without looking, and everything is unpacked again
    pkgtest::write(m_program + "/Verdilux7", "damaged");
    EXPECT_TRUE(check(0, true));
    install(0, true);
    EXPECT_EQ(pkgtest::read(m_program + "/Verdilux7"), "program 1");
}

// The published list no longer tells a withdrawn package's priority, so the installed description
// must. If the update to 1.1 lost it, core would read 0, fall below the minimum of 100, and its
// removal would be passed over.
TEST_F(Installer, AnUpdatedPackageKeepsItsPriorityOnceWithdrawn) {
    publish(THREE_V1);
    install(100);
    publish(R"({"name": "core", "versions": [{"id": "1.0", "priority": "required"}, {"id": "1.1", "priority": "required"}],
                "files": {"Verdilux7": "program 2"}},
               {"name": "protocols", "versions": [{"id": "1.0", "priority": "optional"}],
                "files": {"protocols/fvfm.p": "p 1", "protocols/new/q.p": "q 1"}})");
    install(100);
    publish(R"({"name": "protocols", "versions": [{"id": "1.0", "priority": "optional"}],
                "files": {"protocols/fvfm.p": "p 1", "protocols/new/q.p": "q 1"}})");
    EXPECT_TRUE(check(100));  // the withdrawn core still reads "required"
    install(100);
    EXPECT_FALSE(fs::exists(m_program + "/Verdilux7"));
}

// The first two packages are good and bring new files, lib/new.so and more/x/y.p, so undoing them
// means deleting added files and folders as well as restoring changed ones.
TEST_F(Installer, TheThirdPayloadCorruptRollsEverythingBack) {
    publish(THREE_V1);
    install();
    const std::string programBefore = m_home / "program-before", installedBefore = m_home / "installed-before";
    fs::copy(m_program, programBefore, fs::copy_options::recursive);
    fs::copy(m_installed, installedBefore, fs::copy_options::recursive);
    const std::string pictureProgram = pkgtest::treePicture(m_program);
    const std::string pictureInstalled = pkgtest::treePicture(m_installed);
    publish(R"(
        {"name": "core", "versions": [{"id": "2.0"}], "files": {"Verdilux7": "program 2", "lib/new.so": "n"}},
        {"name": "protocols", "versions": [{"id": "2.0"}], "files": {"protocols/fvfm.p": "p 2", "more/x/y.p": "y"}},
        {"name": "scripts", "versions": [{"id": "2.0"}], "files": {"scripts/a.scm": "a 2"}, "corrupt": true})");
    vxtest::LogCapture log;
    // the package and the URL its payload came from
    EXPECT_EQ(vxtest::errorOf([&] { install(); }),
              "Package scripts: the payload's SHA-256 does not match its description (" +
                  m_server.url("/verdilux/x86/scripts-2.0.zip") + ")");
    EXPECT_EQ(pkgtest::diffTrees(programBefore, m_program), "");
    EXPECT_EQ(pkgtest::diffTrees(installedBefore, m_installed), "");
    EXPECT_EQ(pkgtest::treePicture(m_program), pictureProgram);
    EXPECT_EQ(pkgtest::treePicture(m_installed), pictureInstalled);
    EXPECT_TRUE(fs::is_empty(m_home / "ovutemp"));
    for (const auto& line : log.lines()) EXPECT_NE(line.name, "Transaction") << line.message;
}

// The payloads are sound; the failure comes when a file is put in place, so a change to Verdilux7
// made before that has to be undone.
TEST_F(Installer, AFolderWhereAPayloadFileMustGoRollsBack) {
    publish(THREE_V1);
    install();
    fs::remove(m_program + "/scripts/a.scm");
    fs::create_directories(m_program + "/scripts/a.scm");  // stands where a file goes
    const std::string before = pkgtest::treePicture(m_program), installedBefore = pkgtest::treePicture(m_installed);
    publish(R"(
        {"name": "core", "versions": [{"id": "2.0"}], "files": {"Verdilux7": "program 2"}},
        {"name": "protocols", "versions": [{"id": "1.0", "priority": "optional"}],
         "files": {"protocols/fvfm.p": "p 1", "protocols/new/q.p": "q 1"}},
        {"name": "scripts", "versions": [{"id": "2.0"}], "files": {"scripts/a.scm": "a 2"}})");
    EXPECT_EQ(vxtest::errorOf([&] { install(); }),
              "TFileBackup::apply -> " + m_program + "/scripts/a.scm is a folder, not a file");
    EXPECT_EQ(pkgtest::treePicture(m_program), before);
    EXPECT_EQ(pkgtest::treePicture(m_installed), installedBefore);
    EXPECT_TRUE(backups(m_program).empty());
    // nor is the unpack folder of the failed step left
    EXPECT_TRUE(fs::is_empty(m_home / "ovutemp"));
}

// With nothing installed before, going back means the installed folder must not exist at all.
TEST_F(Installer, AFirstRunThatFailsLeavesNoInstalledIndexBehind) {
    publish(R"({"name": "core", "versions": [{"id": "1"}], "files": {"Verdilux7": "x"}, "corrupt": true})");
    EXPECT_THROW(install(), Exception);
    EXPECT_FALSE(fs::exists(m_installed));
    EXPECT_EQ(pkgtest::read(m_program + "/Verdilux7"), "old program");
}

TEST_F(Installer, HostileItemNamesAreRefusedBeforeAnyFileIsWritten) {
    // The last name is escaped twice. The C++ literal turns four backslashes into two, and the
    // JSON reader turns those into one, so the archive item is named a\..\..\b.
    for (const char* name : {"../evil", "/abs", "C:x", "a\\\\..\\\\..\\\\b"}) {
        publish(std::string(R"({"name": "core", "versions": [{"id": "1"}], "files": {"Verdilux7": "x"}, "raw_names": [")") +
                name + "\"]}");
        // Covers the whole home folder, published files included, so it has to be taken after each
        // publish().
        const std::string before = pkgtest::treePicture(m_home.path());
        EXPECT_THROW(install(), Exception) << name;
        EXPECT_EQ(pkgtest::treePicture(m_home.path()), before) << name;
    }
    publish(R"({"name": "core", "versions": [{"id": "1"}], "files": {"Verdilux7": "x"}, "symlinks": {"l": "/etc"}})");
    EXPECT_EQ(vxtest::errorOf([&] { install(); }), "Package item 'l' is a symbolic link");
    // Seen from the program folder, ../evil would land here.
    EXPECT_FALSE(fs::exists(m_home / "evil"));
    EXPECT_FALSE(fs::exists(m_program + "/l"));
}

TEST_F(Installer, AFolderThatCannotBeWrittenIsRefusedBeforeDownloading) {
    publish(THREE_V1);
    const std::string missing = m_home / "no-such-program-folder";
    auto repo = published();
    // Built by hand because install() always works on m_program.
    TInstaller installer(missing, 0, m_installed);
    const std::string error = vxtest::errorOf([&] { installer.install(*repo, false); });
    // With position 0 rfind matches only at the start, so this tests a prefix and the rest of the
    // message may differ.
    EXPECT_EQ(error.rfind("Cannot install into " + missing + ": the folder cannot be written", 0), 0u) << error;
    // Building the repository sends no request either, and the folder is tested before the package
    // list is fetched.
    EXPECT_TRUE(m_server.requests().empty());
}

// The server stops after publishing, so its address is known but nothing answers. A check that
// returned false instead of throwing would read as "nothing to update".
TEST_F(Installer, AnUnreachableRepositoryRaisesBeforeTouchingAnything) {
    publish(THREE_V1);
    m_server.stop();
    EXPECT_THROW(check(), Exception);
    EXPECT_THROW(install(), Exception);
    EXPECT_FALSE(fs::exists(m_installed));
    EXPECT_EQ(pkgtest::read(m_program + "/Verdilux7"), "old program");
}
