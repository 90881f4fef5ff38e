// Installations cut short and what the next start finds: a child process
// installing into a scratch program folder is killed (SIGKILL) before each
// change it makes on disk in turn, then the start's recovery runs; every
// file of the program folder must then be whole the old or whole the new
// version, the installed repository must say which, nothing an
// installation made may be left behind, and the next installation brings
// the new version. Also a start that meets an I/O error on the way, the
// leftovers of killed and failed runs that the next start or installation
// clears, and an installed repository that cannot be read.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>

#include "base/tests/helpers/file_faults.h"
#include "packages/installer.h"
#include "packages/transaction.h"
#include "repo_server.h"

using namespace packages;
namespace fs = std::filesystem;

namespace {

const char* const OLD_VERSION = R"({"packages": [
    {"name": "core", "versions": [{"id": "1.0"}], "modes": {"Verdilux7": 493},
     "files": {"Verdilux7": "program 1", "lib/core.so": "core 1", "a.txt": "a"}},
    {"name": "old", "versions": [{"id": "0.9"}], "files": {"b.txt": "b of old", "old/only.txt": "o"}}]})";
// core changes and takes b.txt over, "old" is withdrawn, "tools" is new
const char* const NEW_VERSION = R"({"packages": [
    {"name": "core", "versions": [{"id": "1.0"}, {"id": "1.1"}], "modes": {"Verdilux7": 493},
     "files": {"Verdilux7": "program 2", "lib/core.so": "core 2", "a.txt": "a", "b.txt": "b of core"}},
    {"name": "tools", "versions": [{"id": "1.0"}], "files": {"tools/new/t.txt": "t"}}]})";

// What the start tells a person when the installation into the program
// folder that was cut short cannot be completed.
std::string cutShortText(const std::string& program) {
    return "The installation into " + program +
           " that was cut short could not be completed at this start: the program folder may hold files of the old "
           "and of the new version until it is. The next start tries again, and Update is refused until then; the "
           "log says what failed.";
}

// A person's files below the program folder whose names look like an
// installation's numbered backups.
const char* const PERSONS_BACKUPS[] = {"/program/protocols/fvfm2.backup", "/program/protocols/run7.backup"};

class InstallRecovery : public ::testing::Test {
protected:
    void SetUp() override {
        vxtest::useUserFoldersBelow(m_home.path());
        ASSERT_EQ(pkgtest::makeRepository(OLD_VERSION, m_oldPublished), "");
        ASSERT_EQ(pkgtest::makeRepository(NEW_VERSION, m_newPublished), "");
        pkgtest::write(m_home / "base/program/mine.txt", "the user's own file");
        install(m_oldPublished, m_home / "base");
        for (const char* mine : PERSONS_BACKUPS) pkgtest::write(m_home / "base" + mine, mine);
    }

    static std::string program(const std::string& run) { return run + "/program"; }
    static std::string record(const std::string& run) { return run + "/installed"; }

    // An installation in this process into <run>/program.
    void install(const std::string& published, const std::string& run) {
        TLocalStorage storage(published);
        TRepository repository(storage, "verdilux", "x86");
        TInstaller(program(run), 0, record(run)).install(repository, false);
    }
    bool check(const std::string& published, const std::string& run) {
        TLocalStorage storage(published);
        TRepository repository(storage, "verdilux", "x86");
        return TInstaller(program(run), 0, record(run)).check(repository, false);
    }
    // A fresh copy of the installed old version.
    void copyBase(const std::string& run) {
        fs::remove_all(run);
        fs::create_directories(run);
        fs::copy(m_home / "base", run, fs::copy_options::recursive);
    }
    // The child's wait status and output: an installation of the new
    // version into <run>, killed before its step `killAt` (0: never; or
    // "call=<n>": before its n-th rename, link or unlink).
    int runChild(const std::string& run, const std::string& killAt, std::string& output) {
        int status = 0;
        output = vxtest::shellOutput("exec '" + std::string(VX_BUNDLE_DIR) + "/packages_install_child' '" +
                                         m_newPublished + "' '" + program(run) + "' '" + record(run) + "' " + killAt +
                                         " 2>&1",
                                     status);
        return status;
    }
    int runChild(const std::string& run, long killAt, std::string& output) {
        return runChild(run, std::to_string(killAt), output);
    }
    // Every folder and file below the folder with the file's bytes, in
    // name order: a version of a tree, byte for byte.
    static std::string contents(const std::string& folder) {
        std::map<std::string, std::string> entries;
        for (const auto& e : fs::recursive_directory_iterator(folder)) {
            const std::string name = e.path().lexically_relative(folder).string();
            if (e.is_directory()) {
                entries[name + "/"] = "";
                continue;
            }
            const std::string bytes = pkgtest::read(e.path().string());
            const bool text = bytes.find_first_of(std::string("\0\n", 2)) == std::string::npos;
            entries[name] = text ? bytes : std::to_string(bytes.size()) + " bytes, hash " +
                                               std::to_string(std::hash<std::string>()(bytes));
        }
        std::string out;
        for (const auto& [name, bytes] : entries) out += name + (bytes.empty() ? "" : " = " + bytes) + "\n";
        return out;
    }
    // A copy of the tree in which files that share one inode (a backup
    // kept in place is a second name of its file) share one again.
    static void copyTree(const std::string& from, const std::string& to) {
        std::map<std::pair<dev_t, ino_t>, std::string> copied;
        fs::create_directories(to);
        for (const auto& e : fs::recursive_directory_iterator(from)) {
            const std::string target = to + "/" + e.path().lexically_relative(from).string();
            if (e.is_directory()) {
                fs::create_directories(target);
                continue;
            }
            struct stat st;
            ASSERT_EQ(::lstat(e.path().c_str(), &st), 0);
            auto [it, first] = copied.try_emplace({st.st_dev, st.st_ino}, target);
            if (first)
                fs::copy_file(e.path(), target);
            else
                fs::create_hard_link(it->second, target);
        }
    }
    // What an installation may leave behind below the folder (a person's
    // files of the program folder aside).
    static std::vector<std::string> leftovers(const std::string& folder) {
        std::vector<std::string> out;
        if (!fs::exists(folder)) return out;
        for (const auto& e : fs::recursive_directory_iterator(folder)) {
            const std::string name = e.path().filename().string();
            bool persons = false;
            for (const char* mine : PERSONS_BACKUPS) persons = persons || e.path().string().ends_with(mine);
            if ((name.ends_with(".backup") || name.starts_with(".vx-") || name.starts_with("install-")) && !persons)
                out.push_back(e.path().string());
        }
        return out;
    }

    vxtest::TempDir m_home;
    const std::string m_oldPublished = m_home / "published-old";
    const std::string m_newPublished = m_home / "published-new";
};

}  // namespace

TEST_F(InstallRecovery, AKillAtAnyStepLeavesTheOldOrTheNewVersionWholeAfterTheNextStart) {
    const std::string oldProgram = pkgtest::treePicture(program(m_home / "base"));
    const std::string oldRecord = pkgtest::treePicture(record(m_home / "base"));
    // the whole run, as the child makes it, gives the new version and the
    // number of its steps
    const std::string run = m_home / "run";
    copyBase(run);
    std::string output;
    const int whole = runChild(run, 0, output);
    ASSERT_TRUE(WIFEXITED(whole) && WEXITSTATUS(whole) == 0) << output;
    const long steps = std::stol(output);
    ASSERT_GT(steps, 10) << "the step hook is not called";
    const std::string newProgram = pkgtest::treePicture(program(run));
    const std::string newRecord = pkgtest::treePicture(record(run));
    ASSERT_NE(newProgram, oldProgram);
    ASSERT_EQ(pkgtest::read(program(run) + "/b.txt"), "b of core");
    ASSERT_FALSE(check(m_newPublished, run));

    for (long step = 1; step <= steps; ++step) {
        SCOPED_TRACE("killed before step " + std::to_string(step) + " of " + std::to_string(steps));
        copyBase(run);
        const int status = runChild(run, step, output);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status << " " << output;
        // the program itself is there to start, old or new, at every step
        const std::string program7 = pkgtest::read(program(run) + "/Verdilux7");
        EXPECT_TRUE(program7 == "program 1" || program7 == "program 2") << program7;
        // the next start
        TInstaller::recover(program(run), record(run));
        const std::string picture = pkgtest::treePicture(program(run));
        const bool isNew = picture == newProgram;
        if (!isNew) {
            EXPECT_EQ(picture, oldProgram);
        }
        EXPECT_EQ(pkgtest::treePicture(record(run)), isNew ? newRecord : oldRecord);
        EXPECT_EQ(check(m_newPublished, run), !isNew);
        EXPECT_EQ(leftovers(run), std::vector<std::string>{});
        EXPECT_EQ(leftovers(m_home / "ovutemp"), std::vector<std::string>{});
        // a kill before anything was written undoes all; one at the last
        // step (the journal's deletion) finds the new version complete
        if (step == 1) {
            EXPECT_FALSE(isNew);
        }
        if (step == steps) {
            EXPECT_TRUE(isNew);
        }
        // and the next installation brings the new version
        install(m_newPublished, run);
        EXPECT_EQ(pkgtest::treePicture(program(run)), newProgram);
        EXPECT_EQ(pkgtest::treePicture(record(run)), newRecord);
        if (HasFailure()) break;
    }
}

TEST_F(InstallRecovery, AStartThatMeetsAnIOErrorKeepsWhatItCouldNotUndoAndTheNextStartCompletes) {
    const std::string oldProgram = contents(program(m_home / "base"));
    const std::string oldRecord = contents(record(m_home / "base"));
    const std::string run = m_home / "run", killed = m_home / "killed";
    copyBase(run);
    std::string output;
    const int whole = runChild(run, 0, output);
    ASSERT_TRUE(WIFEXITED(whole) && WEXITSTATUS(whole) == 0) << output;
    long steps = 0, calls = 0;
    std::istringstream(output) >> steps >> calls;
    ASSERT_GT(calls, 10) << output;
    const std::string newProgram = contents(program(run));
    const std::string newRecord = contents(record(run));
    const std::string journal = TInstaller::journalPath(program(run));
    const unsigned renameOrUnlink = filefaults::RENAME | filefaults::UNLINK;

    // a kill before each rename, link and unlink of the installation
    for (long call = 1; call <= calls; ++call) {
        SCOPED_TRACE("killed before rename, link or unlink " + std::to_string(call) + " of " + std::to_string(calls));
        copyBase(run);
        const int status = runChild(run, "call=" + std::to_string(call), output);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status << " " << output;
        fs::remove_all(killed);
        copyTree(run, killed);
        // the renames and unlinks a start makes from there
        filefaults::arm(renameOrUnlink, 0, 0);
        TInstaller::recover(program(run), record(run));
        const long made = filefaults::disarm();
        ASSERT_GT(made, 0);
        // then a start whose one rename or unlink fails, at each of them
        for (long failing = 1; failing <= made; ++failing) {
            SCOPED_TRACE("a start whose rename or unlink " + std::to_string(failing) + " of " + std::to_string(made) +
                         " fails");
            fs::remove_all(run);
            copyTree(killed, run);
            vxtest::LogCapture log;
            filefaults::arm(renameOrUnlink, failing, EIO);
            const std::string told = TInstaller::recover(program(run), record(run));
            filefaults::disarm();
            const std::string afterFault = contents(program(run));
            if (afterFault != oldProgram && afterFault != newProgram) {
                // what it could not complete stays for the next start, and
                // the start says so
                EXPECT_TRUE(fs::exists(journal));
                const auto lines = log.texts("TInstaller");
                EXPECT_TRUE(!lines.empty() && lines.back().starts_with("ERROR ")) << ::testing::PrintToString(lines);
            }
            // and tells a person so whenever the journal stays: the folder
            // may be mixed until it is completed
            EXPECT_EQ(told, fs::exists(journal) ? cutShortText(program(run)) : "");
            // the next start, without a fault
            TInstaller::recover(program(run), record(run));
            const std::string picture = contents(program(run));
            const bool isNew = picture == newProgram;
            if (!isNew) {
                EXPECT_EQ(picture, oldProgram);
            }
            EXPECT_EQ(contents(record(run)), isNew ? newRecord : oldRecord);
            EXPECT_EQ(check(m_newPublished, run), !isNew);
            EXPECT_EQ(leftovers(m_home / "ovutemp"), std::vector<std::string>{});
            if (HasFailure()) return;
        }
    }
}

TEST_F(InstallRecovery, LeftoversOfKilledAndFailedRunsAreClearedByTheNextStartOrInstallation) {
    const std::string run = m_home / "run";
    for (const bool byInstall : {false, true}) {
        SCOPED_TRACE(byInstall ? "by an installation" : "by a start");
        copyBase(run);
        const std::string p = program(run), r = record(run);
        const std::vector<std::string> debris = {
            p + "/Verdilux73.backup", p + "/.vx-move-Top001", p + "/lib/core.so12.backup", p + "/lib/.vx-move-Ab12Cd",
            r + "/verdilux_x86.xml4.backup", r + "/verdilux/x86/core.xml9.backup",
            m_home / "ovutemp/install-Xy12Zz/lib/core.so"};
        for (const std::string& f : debris) pkgtest::write(f, "left");
        // below the top level a backup goes only when a journal names it:
        // here one of a run killed after its commit
        pkgtest::write(TInstaller::journalPath(p), "verdilux file transaction 1\nB\t" + p + "/lib/core.so\t" + p +
                                                       "/lib/core.so12.backup\nC\n");
        // kept: a person's files whose names merely end or begin so below
        // the top level (numbered or not, in folders no journal names: the
        // start does not even list those), and an unpack folder a running
        // installation holds
        const std::map<std::string, std::string> kept = {{p + "/notes/mine.backup", "mine"},
                                                         {p + "/lib/deep/x.txt7.backup", "mine too"},
                                                         {p + "/lib/deep/.vx-move-Mine01", "mine as well"},
                                                         {p + "/protocols/fvfm2.backup", "a person's protocol"},
                                                         {p + "/protocols/run7.backup", "a person's script"}};
        for (const auto& [f, text] : kept) pkgtest::write(f, text);
        pkgtest::write(m_home / "ovutemp/install-Held01/x", "in use");
        const int held = ::open((m_home / "ovutemp/install-Held01").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(held, 0);
        ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
        if (byInstall)
            install(m_newPublished, run);
        else
            EXPECT_EQ(TInstaller::recover(p, r), "");
        for (const std::string& f : debris) EXPECT_FALSE(fs::exists(f)) << f;
        EXPECT_FALSE(fs::exists(TInstaller::journalPath(p)));
        EXPECT_FALSE(fs::exists(m_home / "ovutemp/install-Xy12Zz"));
        for (const auto& [f, text] : kept) EXPECT_EQ(pkgtest::read(f), text) << f;
        EXPECT_EQ(pkgtest::read(m_home / "ovutemp/install-Held01/x"), "in use");
        EXPECT_EQ(pkgtest::read(p + "/Verdilux7"), byInstall ? "program 2" : "program 1");
        ::close(held);
        fs::remove_all(m_home / "ovutemp/install-Held01");
    }
}

TEST_F(InstallRecovery, AJournalThatCannotBeCompletedStopsTheNextInstallation) {
    // a journal that is not one of ours is left alone, and nothing is
    // installed over it
    const std::string run = m_home / "run";
    copyBase(run);
    const std::string journal = TInstaller::journalPath(program(run));
    pkgtest::write(journal, "something else\n");
    vxtest::LogCapture log;
    EXPECT_EQ(TInstaller::recover(program(run), record(run)), cutShortText(program(run)));
    EXPECT_EQ(pkgtest::read(journal), "something else\n");
    EXPECT_EQ(vxtest::errorOf([&] { install(m_newPublished, run); }),
              "The installation into " + program(run) + " that was cut short cannot be completed: see the log");
    EXPECT_EQ(pkgtest::read(program(run) + "/Verdilux7"), "program 1");
    EXPECT_FALSE(log.texts("Transaction").empty());
}

TEST_F(InstallRecovery, OneInstallationAtATime) {
    const std::string run = m_home / "run";
    copyBase(run);
    const int lock = ::open(program(run).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(vxtest::errorOf([&] { install(m_newPublished, run); }),
              "Another installation into " + program(run) + " runs");
    // a start meanwhile leaves the running installation's files alone
    pkgtest::write(program(run) + "/Verdilux71.backup", "its backup");
    TInstaller::recover(program(run), record(run));
    EXPECT_TRUE(fs::exists(program(run) + "/Verdilux71.backup"));
    ::close(lock);
    install(m_newPublished, run);
    EXPECT_EQ(pkgtest::read(program(run) + "/Verdilux7"), "program 2");
    EXPECT_FALSE(fs::exists(program(run) + "/Verdilux71.backup"));
}

TEST_F(InstallRecovery, AnInstalledRepositoryThatCannotBeReadIsReportedAndKept) {
    // a first installation makes its record, but one that is there and
    // cannot be read is never taken for none: the files of packages it
    // lists would stay for good
    const std::string run = m_home / "run";
    const std::vector<std::pair<std::string, std::function<void(const std::string&)>>> damages = {
        {"an index cut short", [](const std::string& r) { pkgtest::write(r + "/verdilux_x86.xml", "<?xml versi"); }},
        {"an empty index", [](const std::string& r) { pkgtest::write(r + "/verdilux_x86.xml", ""); }},
        {"a listed description gone", [](const std::string& r) { fs::remove(r + "/verdilux/x86/old.xml"); }},
    };
    for (const auto& [what, damage] : damages) {
        SCOPED_TRACE(what);
        copyBase(run);
        damage(record(run));
        const std::string programBefore = contents(program(run)), recordBefore = contents(record(run));
        for (const bool installing : {false, true}) {
            const std::string message = vxtest::errorOf([&] {
                if (installing)
                    install(m_newPublished, run);
                else
                    check(m_newPublished, run);
            });
            EXPECT_TRUE(message.starts_with("The record of the installed packages " + record(run) +
                                            "/verdilux_x86.xml cannot be read: "))
                << message;
        }
        EXPECT_EQ(contents(program(run)), programBefore);
        EXPECT_EQ(contents(record(run)), recordBefore);
    }
}
