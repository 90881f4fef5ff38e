/*
 * Checks the program log on real files: its text from opening to closing, the choice of its
 * folder, and its part in program start and exit. Each test works in a temporary folder of its own
 * and removes it at the end. The working folder and an environment variable belong to the whole
 * process, so the tests that change them put them back.
 */
#include "tools/stepsmith/gen_log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <regex>

#include "base/platform.h"
#include "base/stream.h"
#include "tools/stepsmith/selector.h"

namespace {

// Gives an empty string when no folder could be made. The array must be writable because mkdtemp
// puts the chosen name into it.
std::string tempDir() {
    char tmpl[] = "/tmp/stepsmith-gen-XXXXXX";
    if (!::mkdtemp(tmpl)) return std::string();
    return tmpl;
}

}  // namespace

TEST(GenLog, WholeRunOfTheLog) {
    const std::string dir = tempDir();
    const std::string path = dir + "/gen.log";
    ko::logPrintf("before open\n");  // nothing is open: dropped
    ASSERT_EQ(ko::logOpen(path.c_str()), 1);
    ko::initSynchronize();
    ko::logPrintf("eval: %s\n", "1 + 2");
    ko::doneSynchronize();
    EXPECT_EQ(ko::logClose(), 0);
    // Read only after closing, since closing writes the last line.
    const std::string text = ko::fileToString(path);
    const std::regex head(
        "LogFile created: (Sun|Mon|Tue|Wed|Thu|Fri|Sat) (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) "
        "\\d\\d \\d\\d:\\d\\d:\\d\\d \\d{4}\n"
        "Program: stepsmith_tests    Version: \\d+\\.\\d+\\.\\d+\\.\\d+\n"
        "init synchronize\neval: 1 \\+ 2\ndone synchronize\nLogFile terminated");
    // The whole text must match, so the line printed before opening would show up here if it had
    // been kept.
    EXPECT_TRUE(std::regex_match(text, head)) << text;
    std::system(("rm -rf '" + dir + "'").c_str());
}

TEST(GenLog, RefusesALinkAndAnUnwritableFolder) {
    const std::string dir = tempDir();
    const std::string target = dir + "/target";
    const std::string link = dir + "/gen.log";
    // The link's target does not exist. Opening through the link would create it, which the check
    // on the target below would reveal.
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    EXPECT_EQ(ko::logOpen(link.c_str()), 0);
    EXPECT_FALSE(ko::fileExists(target));
    EXPECT_EQ(ko::logClose(), 0);

    // the current folder decides where the log goes
    char here[4096];
    ASSERT_NE(::getcwd(here, sizeof here), nullptr);
    ASSERT_EQ(::chdir(dir.c_str()), 0);
    EXPECT_EQ(ko::genLogPath(), "gen.log");
    // Root can write to a folder whatever its mode bits say, so mode 0500 would not force the
    // fallback.
    if (::geteuid() != 0) {
        const std::string state = tempDir();
        const char* old = std::getenv("XDG_STATE_HOME");
        // Copied at once because setenv may invalidate the pointer. Afterwards old only tells
        // whether the variable was set at all, so that it is restored or removed accordingly.
        const std::string saved = old ? old : "";
        ::setenv("XDG_STATE_HOME", state.c_str(), 1);
        ::chmod(dir.c_str(), 0500);
        EXPECT_EQ(ko::genLogPath(), ko::joinPath(ko::logDir(), "gen.log"));
        EXPECT_TRUE(ko::dirExists(ko::logDir()));  // made on first use
        ::chmod(dir.c_str(), 0700);
        if (old)
            ::setenv("XDG_STATE_HOME", saved.c_str(), 1);
        else
            ::unsetenv("XDG_STATE_HOME");
        std::system(("rm -rf '" + state + "'").c_str());
    }
    // Leave the folder before deleting it, so that later tests start from an existing working
    // folder.
    ASSERT_EQ(::chdir(here), 0);
    std::system(("rm -rf '" + dir + "'").c_str());
}

TEST(GenLog, StartAndExitOfTheProgram) {
    const std::string dir = tempDir();
    char here[4096];
    ASSERT_NE(::getcwd(here, sizeof here), nullptr);
    // InitApplication takes no path; the working folder decides where its log is created.
    ASSERT_EQ(::chdir(dir.c_str()), 0);
    InitApplication();
    ExitApplication();
    ASSERT_EQ(::chdir(here), 0);
    const std::string text = ko::fileToString(dir + "/gen.log");
    // The two lines follow each other directly: start and exit log nothing in between, and the
    // closing line comes last.
    EXPECT_NE(text.find("\ninit synchronize\ndone synchronize\nLogFile terminated"), std::string::npos) << text;
    EXPECT_EQ(exitStatus(-1), 255);
    EXPECT_EQ(exitStatus(1), 1);
    std::system(("rm -rf '" + dir + "'").c_str());
}
