// The outside programs the tests and scripts call are listed with their
// Debian packages in scripts/programs.txt. scripts/setup installs the
// packages of that list, and these tests fail, naming program and package,
// for any program that is not there: a test that needs a program never
// skips for its absence.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "test_util.h"

namespace {

struct TListedProgram {
    std::string program;  // a command, "python3:<module>" or "file:<path>"
    std::string package;
    int line = 0;
};

// The repository's root: the test data folder is <root>/base/tests/data.
std::filesystem::path repositoryRoot() {
    return std::filesystem::path(VX_TEST_DATA).parent_path().parent_path().parent_path();
}

// The list's entries; a line that is not "program package" fails the test.
std::vector<TListedProgram> listedPrograms() {
    std::vector<TListedProgram> list;
    const std::filesystem::path path = repositoryRoot() / "scripts" / "programs.txt";
    std::ifstream in(path);
    EXPECT_TRUE(in.good()) << "cannot read " << path;
    std::string text;
    for (int line = 1; std::getline(in, text); ++line) {
        std::istringstream words(text);
        TListedProgram p;
        p.line = line;
        if (!(words >> p.program) || p.program[0] == '#') continue;
        std::string extra;
        EXPECT_TRUE(words >> p.package && !(words >> extra)) << path << ":" << line << ": not \"program package\"";
        list.push_back(p);
    }
    return list;
}

std::string shellQuote(const std::string& s) { return "'" + s + "'"; }

bool isPythonModule(const TListedProgram& p) { return p.program.rfind("python3:", 0) == 0; }
bool isFile(const TListedProgram& p) { return p.program.rfind("file:", 0) == 0; }

TEST(Setup, TheListNamesEachProgramOnce) {
    const std::vector<TListedProgram> list = listedPrograms();
    EXPECT_GT(list.size(), 10u);
    std::set<std::string> seen;
    for (const TListedProgram& p : list) EXPECT_TRUE(seen.insert(p.program).second) << p.program << " twice";
}

// The folders of the system's own programs. Debian leaves the sbin ones out
// of an ordinary user's PATH, though scripts/setup runs what lives there
// (locale-gen) through sudo, which has them.
constexpr const char* kSystemFolders = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";

// The listed programs (with their packages) that are not in a folder of
// `path` nor where the system keeps its own programs.
std::string missingPrograms(const std::string& path) {
    std::vector<std::filesystem::path> folders;
    std::istringstream parts(path + ":" + kSystemFolders);
    for (std::string folder; std::getline(parts, folder, ':');)
        if (!folder.empty()) folders.emplace_back(folder);
    std::string missing;
    for (const TListedProgram& p : listedPrograms()) {
        if (isPythonModule(p) || isFile(p)) continue;
        bool found = false;
        for (const std::filesystem::path& folder : folders) {
            const std::filesystem::path file = folder / p.program;
            std::error_code ec;
            if (std::filesystem::is_regular_file(file, ec) && ::access(file.c_str(), X_OK) == 0) found = true;
        }
        if (!found) missing += "  " + p.program + " (package " + p.package + ")\n";
    }
    return missing;
}

TEST(Setup, EveryProgramOnTheListIsInstalled) {
    const char* path = std::getenv("PATH");
    EXPECT_EQ(missingPrograms(path ? path : ""), "") << "not installed; scripts/setup installs them";
}

// An ordinary user's login shell on Debian has this PATH (/etc/profile):
// the programs are found there too, wherever root's PATH had them.
TEST(Setup, EveryProgramOnTheListIsFoundWithAnOrdinaryUsersPath) {
    EXPECT_EQ(missingPrograms("/usr/local/bin:/usr/bin:/bin:/usr/local/games:/usr/games"), "")
        << "not installed; scripts/setup installs them";
}

// The tests that use them run Debian's own interpreter, whatever else the
// PATH may hold.
TEST(Setup, EveryPythonModuleOnTheListImports) {
    std::string missing;
    for (const TListedProgram& p : listedPrograms()) {
        if (!isPythonModule(p)) continue;
        const std::string module = p.program.substr(std::string("python3:").size());
        if (vxtest::shellRun("/usr/bin/python3 -c " + shellQuote("import " + module) + " 2>&1 && echo imported") !=
            "imported\n")
            missing += "  " + module + " (package " + p.package + ")\n";
    }
    EXPECT_EQ(missing, "") << "not importable by /usr/bin/python3; scripts/setup installs them";
}

// What the programs read at run time, as the CA certificates libcurl checks
// an https server with: a bare machine without them fails every https
// transfer before it sees the server.
TEST(Setup, EveryFileOnTheListIsThere) {
    std::string missing;
    bool certificates = false;
    for (const TListedProgram& p : listedPrograms()) {
        if (!isFile(p)) continue;
        const std::string path = p.program.substr(std::string("file:").size());
        std::error_code ec;
        if (!std::filesystem::is_regular_file(path, ec) || ::access(path.c_str(), R_OK) != 0)
            missing += "  " + path + " (package " + p.package + ")\n";
        certificates = certificates || path == "/etc/ssl/certs/ca-certificates.crt";
    }
    EXPECT_TRUE(certificates) << "the list does not name the CA certificates libcurl reads";
    EXPECT_EQ(missing, "") << "not there or not readable; scripts/setup installs them";
}

// scripts/setup reads the list: every package of it is among the packages
// that the script installs.
TEST(Setup, TheSetupScriptInstallsThePackagesOfTheList) {
    const std::string script = (repositoryRoot() / "scripts" / "setup").string();
    const std::string out = vxtest::shellRun(shellQuote(script) + " --packages");
    std::set<std::string> packages;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) packages.insert(line);
    for (const TListedProgram& p : listedPrograms())
        EXPECT_EQ(packages.count(p.package), 1u) << p.package << " of " << p.program << "; setup printed:\n" << out;
}

}  // namespace
