// Recovery files: named after the work with the date and time, each a new
// file that never replaces one already there, and under its name only once
// it is whole. A child process writing a recovery archive and a recovery
// text is killed (SIGKILL), or meets an I/O error, at each of its file calls
// in turn; what it leaves is then a whole file or none, and the next start
// or recovery write clears the rest.
#include "experiment/recovery.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "base/storage/safe_file.h"
#include "base/tests/test_util.h"
#include "exp_test_util.h"
#include "experiment/experiment.h"

namespace fs = std::filesystem;
using namespace verdilux;

namespace {

// 2023-11-14 22:13:20 UTC
constexpr std::time_t kWhen = 1700000000;

// What the child keeps, and under which names.
const char* const kArchive = "exp-recovered-20231114-221320.tar";
const char* const kText = "fvfm-recovered-20231114-221320.p";
const char* const kProtocol = "; the protocol\n";

std::set<std::string> namesIn(const std::string& folder) {
    std::set<std::string> names;
    if (!fs::exists(folder)) return names;
    for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
    return names;
}

bool isTemporary(const std::string& name) { return name.rfind(".vxtmp.", 0) == 0; }

void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// Local time is UTC for the fixture's life.
class RecoveryFiles : public vxtest::ExperimentTest {
protected:
    RecoveryFiles() : utc(std::make_unique<vxtest::ScopedEnv>("TZ", "UTC")) { tzset(); }
    ~RecoveryFiles() override {
        ko::safeFileSeams() = ko::TSafeFileSeams{};
        utc.reset();
        tzset();
    }

    // The child's wait status; `out` gets its standard output and `err` its
    // standard error.
    int runChild(const std::string& folder, const std::string& fault, std::vector<std::string>& out,
                 std::string& err) {
        int status = 0;
        const std::string errFile = dir / "child.err";
        const std::string text =
            vxtest::shellOutput("exec '" + std::string(VX_BUNDLE_DIR) + "/experiment_recovery_child' '" + folder +
                                    "' " + fault + " 2>'" + errFile + "'",
                                status);
        err = vxtest::readFile(errFile);
        out.clear();
        std::istringstream lines(text);
        for (std::string line; std::getline(lines, line);) out.push_back(line);
        return status;
    }

    // Whether the recovery file reads back whole: an archive that GNU tar
    // lists and that opens with the child's two frames, a text with the
    // child's protocol.
    void expectWhole(const std::string& path) {
        SCOPED_TRACE(path);
        if (!path.ends_with(".tar")) {
            EXPECT_EQ(vxtest::readFile(path), kProtocol);
            return;
        }
        const std::string list = vxtest::shellRun("tar -tf '" + path + "'");
        EXPECT_NE(list.find("./data.xml\n"), std::string::npos) << list;
        TExperiment exp;
        ASSERT_TRUE(exp.openFile(path));
        ASSERT_EQ(exp.document.Frames.count(), 2);
        for (int32_t k = 0; k < 2; ++k) {
            const ko::TFrameData* frame = exp.document.Frames.rawFrame(k);
            for (int64_t i = 0; i < frame->pixelCount(); ++i)
                ASSERT_EQ(vxtest::pixelOf(*frame, i), 100 + k) << "frame " << k << ", pixel " << i;
        }
    }

    // Every file in the folder is a whole recovery file; no backup, no
    // empty file, and (`temporaries` false) no temporary file is there.
    void expectOnlyWholeFiles(const std::string& folder, bool temporaries) {
        for (const std::string& name : namesIn(folder)) {
            if (temporaries && isTemporary(name)) continue;
            const bool recovery = (name.rfind("exp-recovered-20231114-221320", 0) == 0 && name.ends_with(".tar")) ||
                                  (name.rfind("fvfm-recovered-20231114-221320", 0) == 0 && name.ends_with(".p"));
            EXPECT_TRUE(recovery) << name;
            if (recovery) expectWhole(folder + "/" + name);
        }
    }

    std::unique_ptr<vxtest::ScopedEnv> utc;
    vxtest::TempDir dir;
};

}  // namespace

TEST_F(RecoveryFiles, NamedAfterTheWorkWithTheDateAndTime) {
    const struct {
        const char* name;
        const char* extension;
        const char* file;
    } cases[] = {
        {"/data/plants/exp.tar", "tar", "exp-recovered-20231114-221320.tar"},
        {"Untitled", "tar", "Untitled-recovered-20231114-221320.tar"},
        {"", "scm", "Untitled-recovered-20231114-221320.scm"},
        {"/data/v1.2/fvfm.p", "p", "fvfm-recovered-20231114-221320.p"},
        {"/data/v1.2/noext", "p", "noext-recovered-20231114-221320.p"},
        {"/data/.hidden", "scm", ".hidden-recovered-20231114-221320.scm"},
        {"protocol from the database", "p", "protocol from the database-recovered-20231114-221320.p"},
    };
    for (const auto& c : cases) {
        const std::string path = writeRecoveryText(dir / "documents", c.name, c.extension, c.file, kWhen);
        EXPECT_EQ(path, dir / "documents" + "/" + c.file) << c.name;
        EXPECT_EQ(vxtest::readFile(path), c.file) << c.name;
    }
    // nothing else is left beside them
    EXPECT_EQ(namesIn(dir / "documents").size(), std::size(cases));
}

// With hard links and on a file system without them (a name is then given
// by a rename that replaces nothing).
TEST_F(RecoveryFiles, ANameThatIsTakenIsNeverReplaced) {
    for (const bool links : {true, false}) {
        SCOPED_TRACE(links ? "hard links" : "no hard links");
        if (!links)
            ko::safeFileSeams().link = [](const char*, const char*) {
                errno = EPERM;
                return -1;
            };
        const std::string folder = dir / (links ? "links" : "nolinks");
        fs::create_directories(folder);
        // a person's file, and a folder, under the names the work would take
        writeFile(folder + "/exp-recovered-20231114-221320.tar", "a person's archive");
        fs::create_directories(folder + "/exp-recovered-20231114-221320-2.tar");
        const std::string first = writeRecoveryText(folder, "/data/exp.tar", "tar", "kept text", kWhen);
        EXPECT_EQ(first, folder + "/exp-recovered-20231114-221320-3.tar");
        const std::string second = writeRecoveryText(folder, "/data/exp.tar", "tar", "more text", kWhen);
        EXPECT_EQ(second, folder + "/exp-recovered-20231114-221320-4.tar");
        EXPECT_EQ(vxtest::readFile(first), "kept text");
        EXPECT_EQ(vxtest::readFile(second), "more text");
        EXPECT_EQ(vxtest::readFile(folder + "/exp-recovered-20231114-221320.tar"), "a person's archive");
        EXPECT_EQ(namesIn(folder), (std::set<std::string>{"exp-recovered-20231114-221320.tar",
                                                          "exp-recovered-20231114-221320-2.tar",
                                                          "exp-recovered-20231114-221320-3.tar",
                                                          "exp-recovered-20231114-221320-4.tar"}));
    }
}

// On a file system with neither hard links nor a rename that replaces
// nothing, no recovery file is made: the write fails naming the folder and
// why, and leaves nothing beside the person's file, which stays as it was.
TEST_F(RecoveryFiles, AFileSystemThatCannotNameWithoutReplacingMakesNone) {
    ko::safeFileSeams().link = [](const char*, const char*) {
        errno = EPERM;
        return -1;
    };
    ko::safeFileSeams().renameNoReplace = [](const char*, const char*) {
        errno = EINVAL;
        return -1;
    };
    const std::string folder = dir / "documents";
    fs::create_directories(folder);
    writeFile(folder + "/exp-recovered-20231114-221320.tar", "a person's archive");
    try {
        writeRecoveryText(folder, "/data/exp.tar", "tar", "kept text", kWhen);
        ADD_FAILURE() << "a recovery file was made";
    } catch (const Exception& e) {
        // the first name already: the file system, not the name, is the cause
        EXPECT_NE(e.Message.find("'" + folder + "/exp-recovered-20231114-221320.tar' cannot be made: the file system "
                                 "of '" + folder + "' has neither hard links nor a rename that replaces nothing"),
                  std::string::npos)
            << e.Message;
    }
    EXPECT_EQ(vxtest::readFile(folder + "/exp-recovered-20231114-221320.tar"), "a person's archive");
    EXPECT_EQ(namesIn(folder), (std::set<std::string>{"exp-recovered-20231114-221320.tar"}));
}

// A kill before each file call of the writer in turn: the names appear
// only for whole files, and the next start (removeRecoveryLeftovers, which
// the start-up calls) and the next recovery write leave no temporary file,
// no backup and no empty file.
TEST_F(RecoveryFiles, AKillAtAnyCallLeavesAWholeFileOrNone) {
    std::vector<std::string> out;
    std::string err;
    const std::string whole = dir / "whole";
    ASSERT_EQ(runChild(whole, "", out, err), 0) << err;
    ASSERT_EQ(out.size(), 3u) << err;
    const long calls = std::stol(out[0]);
    ASSERT_GT(calls, 4);
    EXPECT_EQ(out[1], whole + "/" + kArchive);
    EXPECT_EQ(out[2], whole + "/" + kText);
    EXPECT_EQ(namesIn(whole), (std::set<std::string>{kArchive, kText}));
    expectOnlyWholeFiles(whole, false);

    int killed = 0;
    for (long call = 1; call <= calls; ++call) {
        SCOPED_TRACE("killed before call " + std::to_string(call) + " of " + std::to_string(calls));
        const std::string folder = dir / ("kill" + std::to_string(call));
        const int status = runChild(folder, "call=" + std::to_string(call), out, err);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status << " " << err;
        ++killed;
        expectOnlyWholeFiles(folder, true);
        // the next start
        removeRecoveryLeftovers(folder);
        expectOnlyWholeFiles(folder, false);
        // the next recovery write takes the next free names
        const std::set<std::string> before = namesIn(folder);
        ASSERT_EQ(runChild(folder, "", out, err), 0) << err;
        ASSERT_EQ(out.size(), 3u) << err;
        EXPECT_EQ(before.count(fs::path(out[1]).filename().string()), 0u);
        EXPECT_EQ(before.count(fs::path(out[2]).filename().string()), 0u);
        EXPECT_EQ(namesIn(folder).size(), before.size() + 2);
        expectOnlyWholeFiles(folder, false);
        if (HasFatalFailure()) return;
    }
    EXPECT_EQ(killed, calls);
}

// An I/O error at each file call in turn: the work is kept whole, or the
// child says it is not and leaves nothing of it under a recovery name.
TEST_F(RecoveryFiles, AnIOErrorAtAnyCallLeavesAWholeFileOrNone) {
    std::vector<std::string> out;
    std::string err;
    ASSERT_EQ(runChild(dir / "whole", "", out, err), 0) << err;
    const long calls = std::stol(out.at(0));
    int failed = 0;
    for (long call = 1; call <= calls; ++call) {
        SCOPED_TRACE("an I/O error at call " + std::to_string(call) + " of " + std::to_string(calls));
        const std::string folder = dir / ("error" + std::to_string(call));
        const int status = runChild(folder, "error=" + std::to_string(call), out, err);
        ASSERT_TRUE(WIFEXITED(status)) << status;
        ASSERT_EQ(out.size(), 3u) << err;
        if (WEXITSTATUS(status) != 0) {
            ++failed;
            EXPECT_NE(err.find(std::strerror(EIO)), std::string::npos) << err;
        }
        // a file the child names is there whole; one it does not is not there
        std::set<std::string> named;
        for (int k = 1; k <= 2; ++k)
            if (!out[size_t(k)].empty()) named.insert(fs::path(out[size_t(k)]).filename().string());
        std::set<std::string> present;
        for (const std::string& name : namesIn(folder))
            if (!isTemporary(name)) present.insert(name);
        EXPECT_EQ(present, named);
        // a temporary whose removal failed goes at the next start
        removeRecoveryLeftovers(folder);
        expectOnlyWholeFiles(folder, false);
        if (HasFatalFailure()) return;
    }
    EXPECT_GT(failed, 0);
}

// The empty archives and backups that killed writes of earlier versions
// left under recovery names go at the next start; nothing else does.
TEST_F(RecoveryFiles, TheNextStartRemovesWhatKilledWritesLeftAndNothingElse) {
    const std::string folder = dir / "documents";
    fs::create_directories(folder);
    const pid_t gone = ::fork();
    ASSERT_GE(gone, 0);
    if (gone == 0) ::_exit(0);
    int status = 0;
    ASSERT_EQ(::waitpid(gone, &status, 0), gone);
    const std::string dead = std::to_string(gone), alive = std::to_string(::getpid());
    const struct {
        const char* name;
        const char* bytes;
        bool removed;
    } files[] = {
        {"exp-recovered-20231114-221320.tar", "", true},
        {"exp-recovered-20231114-221320.tar.bac", "", true},
        {"Untitled-recovered-20231114-221320-12.tar.bac", "", true},
        {"Untitled-recovered-20231114-221320-12.tar", "a whole archive", false},
        // a backup a save over a recovery archive keeps
        {"x-recovered-20231114-221320.tar.bac", "the previous archive", false},
        // a person's files of other names, and an empty text kept whole
        {"exp.tar.bac", "", false},
        {"exp-recovered-2023.tar", "", false},
        {"exp-recovered-20231114-22132.tar", "", false},
        {"exp-recovered-20231114-221320-.tar", "", false},
        {"exp-recovered-20231114-221320-2x.tar.bac", "", false},
        {"exp-recovered-20231114-221320.tar.bac.bac", "", false},
        {"exp-recovered-20231114-221320.tarx", "", false},
        {"fvfm-recovered-20231114-221320.p", "", false},
    };
    for (const auto& f : files) writeFile(folder + "/" + f.name, f.bytes);
    fs::create_directories(folder + "/run-recovered-20231114-221320.tar.bac");
    const std::string stale = ".vxtmp." + dead + ".recovered.tar.AbC123";
    const std::string running = ".vxtmp." + alive + ".recovered.tar.AbC123";
    writeFile(folder + "/" + stale, "part of an archive");
    writeFile(folder + "/" + running, "being written");

    EXPECT_EQ(removeRecoveryLeftovers(folder), 4);
    std::set<std::string> kept{"run-recovered-20231114-221320.tar.bac", running};
    for (const auto& f : files)
        if (!f.removed) kept.insert(f.name);
    EXPECT_EQ(namesIn(folder), kept);
    EXPECT_EQ(vxtest::readFile(folder + "/Untitled-recovered-20231114-221320-12.tar"), "a whole archive");
    // a folder that is not there is nothing to clear
    EXPECT_EQ(removeRecoveryLeftovers(dir / "missing"), 0);
}

// A program's start (vx-export's here) clears the documents folder of what
// a killed recovery write left: the temporary file of a child killed on the
// way, and the empty archive and backup of an earlier version's writer.
TEST_F(RecoveryFiles, AProgramsStartClearsTheDocumentsFolder) {
    vxtest::useUserFoldersBelow(dir / "user");
    const std::string documents = dir / "documents";
    vxtest::ScopedEnv folder("XDG_DOCUMENTS_DIR", documents);
    std::vector<std::string> out;
    std::string err;
    ASSERT_EQ(runChild(dir / "whole", "", out, err), 0) << err;
    const long calls = std::stol(out.at(0));
    // the first kill that leaves a temporary file
    bool left = false;
    for (long call = 1; call <= calls && !left; ++call) {
        fs::remove_all(documents);
        const int status = runChild(documents, "call=" + std::to_string(call), out, err);
        ASSERT_TRUE(WIFSIGNALED(status)) << status << " " << err;
        for (const std::string& name : namesIn(documents)) left = left || isTemporary(name);
    }
    ASSERT_TRUE(left);
    const std::set<std::string> whole = namesIn(documents);
    writeFile(documents + "/Untitled-recovered-20231114-221320.tar", "");
    writeFile(documents + "/Untitled-recovered-20231114-221320.tar.bac", "");

    const std::string bin = VX_BUNDLE_DIR;
    const std::string said = vxtest::shellRun("cd '" + dir.path() + "' && '" + bin +
                                              "/vx-export' missing.tar out 2>&1");
    EXPECT_NE(said.find("missing.tar"), std::string::npos) << said;
    std::set<std::string> kept;
    for (const std::string& name : whole)
        if (!isTemporary(name)) kept.insert(name);
    EXPECT_EQ(namesIn(documents), kept);
    expectOnlyWholeFiles(documents, false);
}
