// The package updater against a repository on a real web server on the
// loopback interface: check and install into a scratch program folder, the
// progress lines it shows while it is a log sink, backups left at start-up,
// a publication and a PackageURL setting changed between two checks of one
// run, and the answers without a package server.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <thread>

#include "base/file_failure.h"
#include "config/find_files.h"
#include "base/factory.h"
#include "config/folders.h"
#include "config/tconfig.h"
#include "packages/tests/repo_server.h"
#include "update/package_updater.h"

namespace fs = std::filesystem;
using update::TPackageUpdater;

namespace {

class PackageUpdater : public ::testing::Test {
protected:
    void SetUp() override {
        vxtest::useUserFoldersBelow(m_home.path());
        fs::create_directories(m_program);
        verdilux::setProgramDir(m_program);
        pkgtest::write(m_program + "/Verdilux7", "old program");
        ASSERT_EQ(pkgtest::makeRepository(R"({"packages": [
            {"name": "core", "versions": [{"id": "1.0", "priority": "required"}],
             "files": {"Verdilux7": "program 1", "lib/core.so": "core"}},
            {"name": "scripts", "versions": [{"id": "1.0", "priority": "optional"}],
             "files": {"scripts/a.scm": "a"}}]})",
                                          m_published),
                  "");
        ASSERT_EQ(m_server.start(m_published), "");
    }
    void TearDown() override {
        verdilux::setProgramDir("");
        update::TProgressLines::processEvents = nullptr;
    }

    vxtest::TempDir m_home;
    const std::string m_program = m_home / "program";
    const std::string m_published = m_home / "published";
    pkgtest::TRepoServer m_server;
};

}  // namespace

TEST_F(PackageUpdater, ChecksInstallsAndFindsNothingMoreInTheSameRun) {
    TPackageUpdater updater(m_server.url("/"));
    updater.priority = 100;
    EXPECT_TRUE(updater.check());
    updater.install();
    EXPECT_EQ(pkgtest::read(m_program + "/Verdilux7"), "program 1");
    EXPECT_EQ(pkgtest::read(m_program + "/scripts/a.scm"), "a");
    EXPECT_TRUE(verdilux::findFiles(m_program, "*.backup").empty());
    const std::string installed = TPackageUpdater::installedFolder();
    EXPECT_EQ(installed, verdilux::joinPath(verdilux::folders().getDataDir(), "Packages"));
    EXPECT_EQ(installed.rfind(m_home / "data/", 0), 0u) << installed;
    EXPECT_TRUE(fs::exists(installed + "/verdilux_x86.xml"));
    EXPECT_TRUE(fs::exists(installed + "/verdilux/x86/core-1.0.zip"));
    EXPECT_FALSE(updater.check());
    // each check reads the index; the installation takes what its check read
    int indexReads = 0;
    for (const std::string& r : m_server.requests()) indexReads += r == "/verdilux_x86.xml";
    EXPECT_EQ(indexReads, 2);
}

namespace {

// The fixture's packages, core at `coreVersion` with `program` as its
// program, and a package "tools" when `tools` is set.
std::string publication(const std::string& coreVersion, const std::string& program, bool tools) {
    std::string json = R"({"packages": [
        {"name": "core", "versions": [{"id": ")" +
                       coreVersion + R"(", "priority": "required"}],
         "files": {"Verdilux7": ")" +
                       program + R"(", "lib/core.so": "core"}},
        {"name": "scripts", "versions": [{"id": "1.0", "priority": "optional"}],
         "files": {"scripts/a.scm": "a"}})";
    if (tools)
        json += R"(,
        {"name": "tools", "versions": [{"id": "1.0", "priority": "required"}],
         "files": {"tools/convert": "convert"}})";
    return json + "]}";
}

int countOf(const std::vector<std::string>& lines, const std::string& line) {
    return static_cast<int>(std::count(lines.begin(), lines.end(), line));
}

// The settings singleton for one test: made on first use, and written into
// the test's folders and gone at the end.
class TSettingsForTest {
public:
    TSettingsForTest() { verdilux::registerConfigClasses(); }
    ~TSettingsForTest() {
        ko::shutdownFactories();
        ko::freeFactories();
    }
    TSettingsForTest(const TSettingsForTest&) = delete;
    TSettingsForTest& operator=(const TSettingsForTest&) = delete;
};

}  // namespace

TEST_F(PackageUpdater, ACheckAfterAPublicationInTheSameRunSeesIt) {
    TPackageUpdater updater(m_server.url("/"));
    updater.priority = 200;
    EXPECT_TRUE(updater.check());
    updater.install();
    EXPECT_FALSE(updater.check());
    const size_t before = m_server.requests().size();
    // published on the server while the program runs: a changed and a new
    // package
    ASSERT_EQ(pkgtest::makeRepository(publication("1.1", "program 2", true), m_published), "");
    EXPECT_TRUE(updater.check());
    const std::vector<std::string> requests = m_server.requests();
    ASSERT_GT(requests.size(), before);
    EXPECT_EQ(countOf({requests.begin() + static_cast<std::ptrdiff_t>(before), requests.end()}, "/verdilux_x86.xml"),
              1);
    updater.install();
    EXPECT_EQ(pkgtest::read(m_program + "/Verdilux7"), "program 2");
    EXPECT_EQ(pkgtest::read(m_program + "/tools/convert"), "convert");
    EXPECT_FALSE(updater.check());
}

// An Update as the window runs it (show, check, install, hide), twice with
// a publication between: each one reads the index and every description
// once, the installation the payloads only, all over one connection of its
// own.
TEST_F(PackageUpdater, EachUpdateReadsTheServerOnceOverOneConnection) {
    TPackageUpdater updater(m_server.url("/"));
    updater.priority = 200;
    const auto anUpdate = [&] {
        updater.showProgress();
        EXPECT_TRUE(updater.check());
        updater.install();
        updater.hideProgress();
    };
    anUpdate();
    EXPECT_EQ(pkgtest::read(m_program + "/Verdilux7"), "program 1");
    EXPECT_EQ(m_server.requests(), (std::vector<std::string>{"/verdilux_x86.xml", "/verdilux/x86/core.xml",
                                                             "/verdilux/x86/scripts.xml",
                                                             "/verdilux/x86/core-1.0.zip"}));
    EXPECT_EQ(m_server.connections().size(), 1u) << ::testing::PrintToString(m_server.connections());

    ASSERT_EQ(pkgtest::makeRepository(publication("1.1", "program 2", true), m_published), "");
    anUpdate();
    EXPECT_EQ(pkgtest::read(m_program + "/Verdilux7"), "program 2");
    EXPECT_EQ(pkgtest::read(m_program + "/tools/convert"), "convert");
    const std::vector<std::string> all = m_server.requests();
    ASSERT_GE(all.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(all.begin() + 4, all.end()),
              (std::vector<std::string>{"/verdilux_x86.xml", "/verdilux/x86/core.xml", "/verdilux/x86/scripts.xml",
                                        "/verdilux/x86/tools.xml", "/verdilux/x86/tools-1.0.zip",
                                        "/verdilux/x86/core-1.1.zip"}));
    EXPECT_EQ(m_server.connections().size(), 2u) << ::testing::PrintToString(m_server.connections());
}

TEST_F(PackageUpdater, EachCheckAsksThePackageURLTheSettingsHoldThen) {
    TSettingsForTest settings;
    verdilux::TCfgValue<std::string>& packageUrl = verdilux::GetConfig()->options.packageUrl;
    // a mirror below the same server that holds one package more
    const std::string mirror = m_published + "/mirror";
    ASSERT_EQ(pkgtest::makeRepository(publication("1.0", "program 1", true), mirror), "");
    packageUrl.set("");
    TPackageUpdater updater;
    updater.priority = 200;
    EXPECT_EQ(vxtest::errorOf([&] { updater.check(); }), "No package server is set");
    EXPECT_TRUE(m_server.requests().empty());

    packageUrl.set(m_server.url("/"));
    EXPECT_EQ(updater.packageUrl(), m_server.url("/"));
    EXPECT_TRUE(updater.check());
    updater.install();
    EXPECT_FALSE(updater.check());
    EXPECT_FALSE(fs::exists(m_program + "/tools/convert"));

    packageUrl.set(m_server.url("/mirror/"));
    EXPECT_TRUE(updater.check());
    EXPECT_EQ(countOf(m_server.requests(), "/mirror/verdilux_x86.xml"), 1);
    updater.install();
    EXPECT_EQ(pkgtest::read(m_program + "/tools/convert"), "convert");

    packageUrl.set("");
    EXPECT_EQ(vxtest::errorOf([&] { updater.check(); }), "No package server is set");
}

// What a check read serves only an installation from the same base URL.
TEST_F(PackageUpdater, AnInstallationAfterThePackageURLChangedReadsTheNewOne) {
    TSettingsForTest settings;
    verdilux::TCfgValue<std::string>& packageUrl = verdilux::GetConfig()->options.packageUrl;
    const std::string mirror = m_published + "/mirror";
    ASSERT_EQ(pkgtest::makeRepository(publication("1.0", "program 1", true), mirror), "");
    packageUrl.set(m_server.url("/"));
    TPackageUpdater updater;
    updater.priority = 200;
    EXPECT_TRUE(updater.check());
    packageUrl.set(m_server.url("/mirror/"));
    updater.install();
    EXPECT_EQ(pkgtest::read(m_program + "/tools/convert"), "convert");
    EXPECT_EQ(countOf(m_server.requests(), "/mirror/verdilux_x86.xml"), 1);
    EXPECT_EQ(countOf(m_server.requests(), "/verdilux_x86.xml"), 1);
}

TEST_F(PackageUpdater, ShowsLogLinesWithProgressWhileItsWindowIsShown) {
    TPackageUpdater updater(m_server.url("/"));
    updater.priority = 200;
    int pumps = 0;
    update::TProgressLines::processEvents = [&] { ++pumps; };
    updater.showProgress();
    EXPECT_TRUE(updater.lines().isVisible());
    EXPECT_TRUE(updater.check());
    updater.install();
    updater.hideProgress();
    ko::Logger("Other").debug("not shown once hidden");
    const auto lines = updater.lines().lines();
    auto has = [&](const std::string& text) { return std::find(lines.begin(), lines.end(), text) != lines.end(); };
    EXPECT_TRUE(has("Open repository: verdilux at " + m_server.url("/"))) << ::testing::PrintToString(lines);
    EXPECT_TRUE(has("package new: \"core\" version: 1.0"));
    // the download's percentages, then the unpack's (two items: 0, 50)
    // replace the end of the package's line
    EXPECT_TRUE(has("Add package: core version: 1.0 ... 50")) << ::testing::PrintToString(lines);
    EXPECT_FALSE(has("not shown once hidden"));
    EXPECT_FALSE(updater.lines().isVisible());
    EXPECT_GT(pumps, 0);
}

TEST_F(PackageUpdater, AnotherUpdateIsRefusedWhileOneRuns) {
    TPackageUpdater updater(m_server.url("/"));
    std::string during;
    update::TProgressLines::processEvents = [&] {
        if (!updater.isRunning() || !during.empty()) return;
        during = vxtest::errorOf([&] { updater.check(); });
    };
    updater.install();
    EXPECT_EQ(during, "An update is running");
    EXPECT_FALSE(updater.isRunning());
}

TEST_F(PackageUpdater, WithoutAPackageServerNothingIsContacted) {
    TPackageUpdater updater("");
    EXPECT_EQ(vxtest::errorOf([&] { updater.check(); }), "No package server is set");
    EXPECT_EQ(vxtest::errorOf([&] { updater.install(); }), "No package server is set");
    TPackageUpdater plain("http://example.invalid/pkg");
    EXPECT_EQ(vxtest::errorOf([&] { plain.check(); }),
              "Refused to fetch 'http://example.invalid/pkg/verdilux_x86.xml': only https, or http to a loopback "
              "address, is allowed");
    EXPECT_TRUE(m_server.requests().empty());
    EXPECT_EQ(pkgtest::read(m_program + "/Verdilux7"), "old program");
}

// An Update as the window runs it, against a server that fails it: what
// it raises (the window's box shows it) says what failed, where and why:
// the server's answer, libcurl's words, the package; the server's bytes
// shown visibly, and never a password of the URL. Nothing is installed.
TEST_F(PackageUpdater, AFailedUpdateSaysTheReasonAndTheURL) {
    const std::string base = m_server.url("/");
    const std::string port = std::to_string(m_server.port());
    const std::string secretBase = "https://user:secret@127.0.0.1:" + port + "/";
    const std::string index = m_server.url("/verdilux_x86.xml");
    const std::string noIndex = "The package index at " + index + " is no index: ";
    const std::string writeIndex = m_published + "/verdilux_x86.xml";
    const std::string coreXml = m_published + "/verdilux/x86/core.xml";
    // a description of core whose size or hash holds the bytes given (as
    // character references, which the XML reader turns into those bytes)
    const auto describe = [&](const std::string& item, const std::string& value) {
        std::string text = pkgtest::read(coreXml);
        const size_t at = text.find(item + "=\"");
        const size_t end = text.find('"', at + item.size() + 2);
        text.replace(at, end - at + 1, item + "=\"" + value + "\"");
        pkgtest::write(coreXml, text);
    };
    const auto publishCore = [&](const std::string& extra) {
        ASSERT_EQ(pkgtest::makeRepository(R"({"packages": [
            {"name": "core", "versions": [{"id": "1.0", "priority": "required"}],
             "files": {"Verdilux7": "program 1"})" + extra + "}]}",
                                          m_published),
                  "");
    };
    const struct {
        const char* what;
        std::string url;
        std::function<void()> damage;
        std::string starts, contains, ends;
    } cases[] = {
        {"no index at the URL", m_server.url("/nowhere/"), [] {},
         "InternetOpenUrl fail with error: 404: the server answered HTTP 404 ", "",
         " (" + m_server.url("/nowhere/verdilux_x86.xml") + ")"},
        {"an answer that is no index", base,
         [&] { pkgtest::write(writeIndex, "\x1b]0;Sign in\x07<html><body>Sign in"); },
         noIndex + "it is not XML: its byte 1 is the control byte 0x1B", "", ""},
        {"a sign-in page for the index", base,
         [&] { pkgtest::write(writeIndex, "<html><body>Sign in</body></html>"); },
         noIndex + "its root element is 'html', not 'repository'", "", ""},
        {"an empty index", base, [&] { pkgtest::write(writeIndex, ""); }, noIndex + "it is empty", "", ""},
        {"an index cut short in a tag", base,
         [&] { pkgtest::write(writeIndex, "<repository name=\"verdilux\" build=\"x86\"><package na"); },
         noIndex + "it is not XML: it ends inside a tag, or with text after its last tag", "", ""},
        {"an index cut short after a tag", base,
         [&] { pkgtest::write(writeIndex, "<repository name=\"verdilux\" build=\"x86\"><package name=\"core\"/>"); },
         noIndex + "it is not XML: it ends before its elements are closed", "", ""},
        {"random bytes for the index", base,
         [&] { pkgtest::write(writeIndex, std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16)); },
         noIndex + "it is not XML: its byte 7 is the control byte 0x1A", "", ""},
        {"an index nested in an index", base,
         [&] {
             pkgtest::write(writeIndex,
                            "<repository><repository><package name=\"core\"/></repository></repository>");
         },
         noIndex + "it holds a 'package' element inside its element 'repository', where the index does not read it",
         "", ""},
        {"an index naming a package by control bytes", base,
         [&] {
             pkgtest::write(writeIndex,
                            "<repository name=\"verdilux\" build=\"x86\"><package name=\"a&#27;[2Jb\"/></repository>");
         },
         noIndex + "it lists the package name 'a\\x1B[2Jb', which cannot be a file name", "", ""},
        {"a description that is no description", base, [&] { pkgtest::write(coreXml, ""); },
         "The description of package core at " + m_server.url("/verdilux/x86/core.xml") +
             " is no package description: it is empty",
         "", ""},
        {"a size of control bytes", base, [&] { describe("size", "12&#27;[2J"); },
         "Package size '12\\x1B[2J' is no decimal number", "", ""},
        {"a hash of control bytes", base, [&] { describe("hash", "&#27;]0;x&#7;"); },
         "Package core: the hash '\\x1B]0;x\\x07' is no SHA-256 (" +
             m_server.url("/verdilux/x86/core.xml") + ")",
         "", ""},
        {"a version id of control bytes", base, [&] { describe("id", "1&#27;[2J"); },
         "Package: core add failed: Unusable package version: '1\\x1B[2J'", "", ""},
        {"a payload item named by control bytes", base, [&] { publishCore(R"(, "raw_names": ["a\u001b[2Jb"])"); },
         "Package item 'a\\x1B[2Jb' refused: control character", "", ""},
        {"a payload shorter than its description says", base, [&] { publishCore(R"(, "size": 3)"); },
         "Package core: the payload has ", ", the description says 3 (",
         m_server.url("/verdilux/x86/core-1.0.zip") + ")"},
        {"a payload whose SHA-256 is not its description's", base, [&] { publishCore(R"(, "corrupt": true)"); },
         "Package core: the payload's SHA-256 does not match its description (" +
             m_server.url("/verdilux/x86/core-1.0.zip") + ")",
         "", ""},
        {"a payload whose body ends early", base,
         [&] { pkgtest::write(m_published + "/verdilux/x86/core-1.0.zip.cut-at", "7"); },
         "Package: core add failed: InternetReadFile fail with error: 18: the body ended early: ", "",
         " (" + m_server.url("/verdilux/x86/core-1.0.zip") + ")"},
        {"control bytes in the URL", base + "\x1b]0;t\x07/", [] {},
         "Refused to fetch '" + base + "\\x1B]0;t\\x07/verdilux_x86.xml': only https, or http to a loopback "
         "address, is allowed", "", ""},
        {"a password in the URL", secretBase, [] {}, "InternetOpenUrl fail with error: 35: ",
         "https://***@127.0.0.1:" + port + "/verdilux_x86.xml", ")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(pkgtest::makeRepository(publication("1.0", "program 1", false), m_published), "");
        c.damage();
        TPackageUpdater updater(c.url);
        updater.priority = 200;
        updater.showProgress();
        const std::string error = vxtest::errorOf([&] {
            if (updater.check()) updater.install();
        });
        updater.hideProgress();
        EXPECT_TRUE(error.starts_with(c.starts) || error.find(": " + c.starts) != std::string::npos) << error;
        EXPECT_NE(error.find(c.contains), std::string::npos) << error;
        EXPECT_TRUE(error.ends_with(c.ends)) << error;
        // the window's box shows the same, less the names of functions
        const std::string box = ko::shownText(error);
        EXPECT_NE(box.find(c.starts), std::string::npos) << box;
        EXPECT_TRUE(box.ends_with(c.ends)) << box;
        for (const std::string& text : updater.lines().lines()) {
            EXPECT_EQ(text.find("secret"), std::string::npos) << text;
            for (const char b : text) EXPECT_FALSE(static_cast<unsigned char>(b) < 0x20) << text;
        }
        EXPECT_EQ(error.find("secret"), std::string::npos) << error;
        for (const char b : error) EXPECT_FALSE(static_cast<unsigned char>(b) < 0x20) << error;
        EXPECT_EQ(pkgtest::read(m_program + "/Verdilux7"), "old program");
    }
}

// An Update from a package server whose URL carries a user name and a
// password in any form a person may write one (unencoded '/', '?', '#',
// '@', percent-encoded, an IPv6 host, no password, no scheme, plain http):
// neither the error the window's box shows nor a line of the update's
// progress (the log's lines) holds a piece of them, libcurl's words
// included ("Failed to connect to <the host it read>", which is a piece of
// the user part when a password holds a '/').
TEST_F(PackageUpdater, AFailedUpdateShowsNoPieceOfTheURLsUserPart) {
    const std::string port = std::to_string(m_server.port());
    const std::string at = "127.0.0.1:" + port + "/";
    const std::string listed = "verdilux_x86.xml";
    const struct {
        std::string url, starts, shown;
    } cases[] = {
        {"https://operator7:Kp4/Wx9@" + at, "InternetOpenUrl fail with error: ", "https://***@" + at + listed},
        {"https://operator7:Kp4?Wx9@" + at, "InternetOpenUrl fail with error: ", "https://***@" + at + listed},
        {"https://operator7:Kp4#Wx9@" + at, "InternetOpenUrl fail with error: ", "https://***@" + at + listed},
        {"https://operator7:Kp4@Wx9@" + at, "InternetOpenUrl fail with error: ", "https://***@" + at + listed},
        {"https://operator7:Kp4%2FWx9%40@" + at, "InternetOpenUrl fail with error: 35: ",
         "https://***@" + at + listed},
        {"https://operator7@" + at, "InternetOpenUrl fail with error: 35: ", "https://***@" + at + listed},
        {"https://operator7:Kp4Wx9@[::1]:" + port + "/", "InternetOpenUrl fail with error: 7: ",
         "https://***@[::1]:" + port + "/" + listed},
        // libcurl reads the host 127.0.0.2, port 12, from the user part
        {"https://127.0.0.2:12/Kp4Wx9@" + at, "InternetOpenUrl fail with error: 7: Failed to connect to *** port ***",
         "https://***@" + at + listed},
        {"operator7:Kp4Wx9@" + at, "Refused to fetch '***@" + at + listed +
                                       "': only https, or http to a loopback address, is allowed",
         "***@" + at + listed},
        {"http://operator7:Kp4Wx9@" + at, "Refused to fetch 'http://***@" + at + listed +
                                              "': a user name or password is only sent over https",
         "http://***@" + at + listed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        TPackageUpdater updater(c.url);
        updater.priority = 200;
        vxtest::LogCapture log;
        updater.showProgress();
        const std::string error = vxtest::errorOf([&] {
            if (updater.check()) updater.install();
        });
        updater.hideProgress();
        EXPECT_TRUE(error.starts_with(c.starts)) << error;
        EXPECT_NE(error.find(c.shown), std::string::npos) << error;
        std::vector<std::string> seen = updater.lines().lines();
        seen.push_back(error);
        seen.push_back(ko::shownText(error));
        for (const auto& line : log.lines()) seen.push_back(line.message);
        for (const std::string& text : seen)
            for (const char* piece : {"operator7", "Kp4", "Wx9", "127.0.0.2"})
                EXPECT_EQ(text.find(piece), std::string::npos) << piece << " in " << text;
    }
    EXPECT_TRUE(m_server.requests().empty()) << ::testing::PrintToString(m_server.requests());
}

// An installed package whose update fails, and the update's cause: 1.0 is
// installed, 1.1 is published with a payload whose body ends early; the
// Update says which package failed and why, and 1.0 stays.
TEST_F(PackageUpdater, AFailedUpdateOfAnInstalledPackageSaysItsCause) {
    TPackageUpdater updater(m_server.url("/"));
    updater.priority = 200;
    EXPECT_TRUE(updater.check());
    updater.install();
    ASSERT_EQ(pkgtest::read(m_program + "/Verdilux7"), "program 1");
    ASSERT_EQ(pkgtest::makeRepository(publication("1.1", "program 2", false), m_published), "");
    pkgtest::write(m_published + "/verdilux/x86/core-1.1.zip.cut-at", "9");
    vxtest::LogCapture log;
    updater.showProgress();
    const std::string error = vxtest::errorOf([&] {
        if (updater.check()) updater.install();
    });
    updater.hideProgress();
    const std::string cause = "InternetReadFile fail with error: 18: the body ended early: ";
    EXPECT_TRUE(error.starts_with("Package: core update failed: " + cause)) << error;
    EXPECT_TRUE(error.ends_with(" (" + m_server.url("/verdilux/x86/core-1.1.zip") + ")")) << error;
    int logged = 0;
    for (const auto& line : log.lines())
        logged += line.name == "TRepository" && line.level == ko::LOG_ERROR && line.message.starts_with(cause);
    EXPECT_EQ(logged, 1);
    EXPECT_EQ(pkgtest::read(m_program + "/Verdilux7"), "program 1");
}

TEST_F(PackageUpdater, RemoveBackupsDeletesOnlyTheBackupFilesOfInstallations) {
    pkgtest::write(m_program + "/Verdilux71.backup", "old");
    pkgtest::write(m_program + "/made-by-hand.backup", "x");
    // below the top level only what an installation's journal names goes
    pkgtest::write(m_program + "/sub/inner3.backup", "stays: no journal names it");
    pkgtest::write(m_program + "/sub/notes.backup", "stays");
    pkgtest::write(TPackageUpdater::installedFolder() + "/verdilux_x86.xml2.backup", "record");
    fs::create_directories(m_program + "/folder.backup");
    TPackageUpdater updater("");
    updater.removeBackups();
    EXPECT_FALSE(fs::exists(m_program + "/Verdilux71.backup"));
    EXPECT_FALSE(fs::exists(m_program + "/made-by-hand.backup"));
    EXPECT_FALSE(fs::exists(TPackageUpdater::installedFolder() + "/verdilux_x86.xml2.backup"));
    EXPECT_TRUE(fs::exists(m_program + "/sub/inner3.backup"));
    EXPECT_TRUE(fs::exists(m_program + "/sub/notes.backup"));
    EXPECT_TRUE(fs::exists(m_program + "/folder.backup"));
    EXPECT_TRUE(fs::exists(m_program + "/Verdilux7"));
}

TEST(ProgressLines, LinesFromOtherThreadsWaitForTheMainThread) {
    update::TProgressLines lines;
    int wakes = 0, changes = 0;
    lines.setWake([&] { ++wakes; });
    lines.changed = [&] { ++changes; };
    lines.addMessage("Open repository");
    lines.setProgress(65);
    lines.setProgress(100);
    std::thread([&] { lines.addMessage("from a worker"); }).join();
    EXPECT_EQ(lines.lines(), (std::vector<std::string>{"Open repository ... 100"}));
    EXPECT_EQ(wakes, 1);
    EXPECT_EQ(lines.takeQueued(), 1);
    EXPECT_EQ(lines.lines(), (std::vector<std::string>{"Open repository ... 100", "from a worker"}));
    EXPECT_EQ(lines.currentMessage(), "from a worker");
    EXPECT_EQ(changes, 4);
}

// An update that runs on a worker (its downloads): its progress and its
// running state wait for the main thread as its lines do, in their order,
// and the window is told of each change there only.
TEST(ProgressLines, AWorkersProgressAndStateAreToldOnTheMainThread) {
    update::TProgressLines lines;
    int wakes = 0, changes = 0;
    bool changedAside = false;
    const std::thread::id main = std::this_thread::get_id();
    lines.setWake([&] { ++wakes; });
    lines.changed = [&] {
        ++changes;
        changedAside = changedAside || std::this_thread::get_id() != main;
    };
    lines.addMessage("Download core-1.0.zip");
    std::thread([&] {
        lines.setRunning(true);
        lines.setProgress(40);
        lines.addMessage("Install core-1.0.zip");
        lines.setProgress(100);
        lines.setRunning(false);
    }).join();
    EXPECT_EQ(changes, 1) << "nothing was told on the worker";
    EXPECT_EQ(wakes, 5);
    EXPECT_EQ(lines.lines(), (std::vector<std::string>{"Download core-1.0.zip"}));
    EXPECT_EQ(lines.takeQueued(), 1);
    EXPECT_EQ(lines.lines(),
              (std::vector<std::string>{"Download core-1.0.zip ... 40", "Install core-1.0.zip ... 100"}));
    EXPECT_EQ(changes, 2);
    EXPECT_FALSE(changedAside);
    EXPECT_FALSE(lines.isRunning());
    // nothing more was queued: nothing more is told
    EXPECT_EQ(lines.takeQueued(), 0);
    EXPECT_EQ(changes, 2);
}

TEST(FindFiles, MatchesFilesOfOneFolderOnly) {
    vxtest::TempDir dir;
    pkgtest::write(dir / "a.backup", "");
    pkgtest::write(dir / "b.txt", "");
    pkgtest::write(dir / ".hidden.backup", "");
    pkgtest::write(dir / "sub/c.backup", "");
    fs::create_directories(dir / "d.backup");
    EXPECT_EQ(verdilux::findFiles(dir.path(), "*.backup"), std::vector<std::string>{dir / "a.backup"});
    EXPECT_TRUE(verdilux::findFiles(dir / "missing", "*").empty());
}
