// The repository index: reading, order, comparing by hash, mirroring
// packages with the copy's progress, and the failures of each operation.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "base/visible_text.h"
#include "packages/repository.h"
#include "repo_server.h"

using namespace packages;
namespace fs = std::filesystem;

namespace {

std::string description(const std::string& id, const std::string& hash, const std::string& size = "1") {
    return "<package><version id=\"" + id + "\" hash=\"" + hash + "\" size=\"" + size +
           "\"><changelog/><news/></version></package>";
}

// A repository folder with the packages given as name -> (version, hash).
void publish(const std::string& root, const std::vector<std::tuple<std::string, std::string, std::string>>& packages,
             const std::string& extraIndex = "") {
    std::string index = "<repository name=\"verdilux\" build=\"x86\">" + extraIndex;
    for (const auto& [name, id, hash] : packages) {
        index += "<package name=\"" + name + "\"/>";
        pkgtest::write(root + "/verdilux/x86/" + name + ".xml", description(id, hash));
        pkgtest::write(root + "/verdilux/x86/" + name + "-" + id + ".zip", "payload of " + name + " " + id);
    }
    pkgtest::write(root + "/verdilux_x86.xml", index + "</repository>");
}

struct Report {
    int kind;
    std::string name;
    bool operator==(const Report&) const = default;
};

std::vector<Report> compareAll(TRepository& mine, TRepository& theirs) {
    std::vector<Report> out;
    mine.compare(theirs, [&](TRepository&, int kind, TPackage& p) { out.push_back({kind, p.name()}); });
    return out;
}

}  // namespace

TEST(Repository, ListsInByteOrderAndSkipsOtherChildren) {
    vxtest::TempDir dir;
    publish(dir.path(), {{"B", "1", "h"}, {"a", "1", "h"}, {"A", "1", "h"}}, "<other name=\"zz\"/>");
    TLocalStorage local(dir.path());
    TRepository repo(local, "verdilux", "x86");
    vxtest::LogCapture log;
    repo.open();
    EXPECT_TRUE(repo.isOpened());
    EXPECT_EQ(repo.names(), (std::vector<std::string>{"A", "B", "a"}));
    EXPECT_EQ(log.texts("TRepository")[0], "DEBUG Open repository: verdilux at " + dir.path());
    EXPECT_EQ(vxtest::errorOf([&] { repo.getPackage("b"); }), "Unknown package: b");

    vxtest::TempDir empty;
    TLocalStorage none(empty.path());
    TRepository created(none, "verdilux", "x86");
    created.create();
    EXPECT_EQ(pkgtest::read(empty / "verdilux_x86.xml"),
              "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<repository name=\"verdilux\" build=\"x86\"/>\n");
    // every published package is new, in name order
    EXPECT_EQ(compareAll(created, repo), (std::vector<Report>{{0, "A"}, {0, "B"}, {0, "a"}}));
}

TEST(Repository, AMissingDescriptionFailsTheWholeOpen) {
    vxtest::TempDir dir;
    publish(dir.path(), {{"a", "1", "h"}, {"b", "1", "h"}});
    fs::remove(dir / "verdilux/x86/b.xml");
    TLocalStorage local(dir.path());
    TRepository repo(local, "verdilux", "x86");
    EXPECT_THROW(repo.open(), Exception);
    EXPECT_FALSE(repo.isOpened());
}

TEST(Repository, ChangedMeansAnotherHashWhateverTheVersion) {
    vxtest::TempDir mineDir, theirDir;
    publish(mineDir.path(), {{"same-hash", "1", "h1"}, {"new-hash", "1", "h2"}, {"gone", "1", "h3"}});
    publish(theirDir.path(), {{"same-hash", "2", "h1"}, {"new-hash", "1", "h9"}, {"fresh", "1", "h4"}});
    TLocalStorage a(mineDir.path()), b(theirDir.path());
    TRepository mine(a, "verdilux", "x86"), theirs(b, "verdilux", "x86");
    mine.open();
    EXPECT_EQ(compareAll(mine, theirs), (std::vector<Report>{{0, "fresh"}, {2, "new-hash"}, {1, "gone"}}));
    // a callback may remove the package it is told about
    mine.compare(theirs, [&](TRepository& r, int kind, TPackage& p) {
        if (kind == 1) r.remove(p);
    });
    EXPECT_FALSE(mine.contains("gone"));
    EXPECT_TRUE(fs::exists(mineDir / "verdilux/x86/gone.xml"));  // files stay
    EXPECT_EQ(pkgtest::read(mineDir / "verdilux_x86.xml").find("gone"), std::string::npos);
}

TEST(Repository, CopyProgressOf100000Bytes) {
    struct Case {
        size_t bytes;
        std::vector<int> reports;
    } cases[] = {{100000, {65, 100}}, {0, {}}, {65536, {100}}, {1, {100}}};
    for (const Case& c : cases) {
        vxtest::TempDir src, dst;
        publish(src.path(), {{"p", "1", "h"}});
        pkgtest::write(src / "verdilux/x86/p-1.zip", std::string(c.bytes, 'q'));
        TLocalStorage a(src.path()), b(dst.path());
        TRepository theirs(a, "verdilux", "x86"), mine(b, "verdilux", "x86");
        theirs.open();
        mine.create();
        std::vector<int> reports;
        mine.addProgressCallback([&](TRepository&, int p) { reports.push_back(p); });
        mine.add(theirs.getPackage("p"));
        EXPECT_EQ(reports, c.reports) << c.bytes;
        EXPECT_EQ(vxtest::shellRun("cmp '" + (src / "verdilux/x86/p-1.zip") + "' '" + (dst / "verdilux/x86/p-1.zip") + "'"),
                  "")
            << c.bytes;
    }
}

TEST(Repository, AFailingProgressCallbackIsLoggedAndSkipsTheRest) {
    vxtest::TempDir src, dst;
    publish(src.path(), {{"p", "1", "h"}});
    pkgtest::write(src / "verdilux/x86/p-1.zip", std::string(70000, 'q'));
    TLocalStorage a(src.path()), b(dst.path());
    TRepository theirs(a, "verdilux", "x86"), mine(b, "verdilux", "x86");
    theirs.open();
    mine.create();
    int second = 0;
    mine.addProgressCallback([](TRepository&, int) { throw Exception("window gone"); });
    mine.addProgressCallback([&](TRepository&, int) { ++second; });
    vxtest::LogCapture log;
    mine.add(theirs.getPackage("p"));
    EXPECT_EQ(second, 0);
    EXPECT_EQ(log.count("TRepository", "window gone", ko::LOG_ERROR), 2);
    EXPECT_TRUE(mine.contains("p"));
}

TEST(Repository, UpdateKeepsTheOldPayloadAndFailuresRaiseTheirOwnMessages) {
    vxtest::TempDir v1, v2, dst;
    publish(v1.path(), {{"p", "1", "h1"}});
    publish(v2.path(), {{"p", "2", "h2"}});
    TLocalStorage s1(v1.path()), s2(v2.path()), local(dst.path());
    TRepository r1(s1, "verdilux", "x86"), r2(s2, "verdilux", "x86"), mine(local, "verdilux", "x86");
    r1.open();
    r2.open();
    mine.create();
    mine.add(r1.getPackage("p"));
    mine.update(r2.getPackage("p"));
    EXPECT_EQ(mine.getPackage("p").version(), "2");
    EXPECT_EQ(pkgtest::read(dst / "verdilux/x86/p-1.zip"), "payload of p 1");
    EXPECT_EQ(pkgtest::read(dst / "verdilux/x86/p-2.zip"), "payload of p 2");
    EXPECT_EQ(mine.getPackage("p").description().count(), 2);

    vxtest::LogCapture log;
    TPackage stranger(local, "verdilux", "x86", "q", description("1", "h"));
    EXPECT_EQ(vxtest::errorOf([&] { mine.update(stranger); }), "Package q is not in repository.");
    EXPECT_EQ(vxtest::errorOf([&] { mine.remove(stranger); }), "Package q is not in repository.");
    for (const auto& line : log.lines()) EXPECT_NE(line.level, ko::LOG_ERROR) << line.message;
    // a payload that cannot be read: add logs why and raises its own message
    fs::remove(v1 / "verdilux/x86/p-1.zip");
    TLocalStorage other(dst / "other");
    TRepository fresh(other, "verdilux", "x86");
    fresh.create();
    const std::string cause =
        "TFStream::open -> Cannot open file '" + (v1 / "verdilux/x86/p-1.zip") + "' mode=r: " + std::strerror(ENOENT);
    EXPECT_EQ(vxtest::errorOf([&] { fresh.add(r1.getPackage("p")); }), "Package: p add failed: " + cause);
    EXPECT_EQ(log.count("TRepository", cause, ko::LOG_ERROR), 1);
}

// Every form of a text that is no index is told in the system's words, not
// the XML reader's; a package listed where the index does not read it (in
// another element, in a package) is refused rather than taken as withdrawn,
// while an element of another name is passed over.
TEST(Repository, ATextThatIsNoIndexSaysWhatIsWrong) {
    const std::string good = "<repository name=\"verdilux\" build=\"x86\"><package name=\"a\"/></repository>";
    const struct {
        std::string text, error;
    } cases[] = {
        {"", "it is empty"},
        {" \r\n\t", "it is empty"},
        {"\xEF\xBB\xBF", "it is empty"},
        {good.substr(0, 50), "it is not XML: it ends inside a tag, or with text after its last tag"},
        {good.substr(0, good.size() - 3), "it is not XML: it ends inside a tag, or with text after its last tag"},
        {"<repository><package name=\"a\"/>", "it is not XML: it ends before its elements are closed"},
        {std::string("<repository>\0<package name=\"a\"/></repository>", 45),
         "it is not XML: its byte 13 is the control byte 0x00"},
        {"\x7f" "ELF\x02\x01\x01", "it is not XML: its byte 5 is the control byte 0x02"},
        {"just words", "it is not XML: it ends inside a tag, or with text after its last tag"},
        {"<?xml version=\"1.0\"?>", "it is not XML: it holds no element"},
        {"<!-- a comment -->", "it is not XML: it holds no element"},
        {"<repository>", "it is not XML: it ends before its elements are closed"},
        {"<repository></package>", "it is not XML: an element is closed by the end tag of another"},
        {"</repository>", "it is not XML: an end tag has no start tag"},
        {"<!DOCTYPE x><repository/>", "it is not XML: it holds a document type declaration, which is not read"},
        {"<repository><!-- no end </repository>", "it is not XML: a comment has no end"},
        {"<repository a=b/>", "it is not XML: a tag is malformed"},
        {"<html><body>Sign in</body></html>", "its root element is 'html', not 'repository'"},
        {"<Repository/>", "its root element is 'Repository', not 'repository'"},
        {"<repository/><repository/>", "it holds 2 elements at its top, not one"},
        {"Sign in<repository/>", "it holds text outside its root element"},
        {"<repository><repository><package name=\"a\"/></repository></repository>",
         "it holds a 'package' element inside its element 'repository', where the index does not read it"},
        {"<repository><repository/></repository>", "it holds a 'repository' element inside its root"},
        {"<repository><group><package name=\"a\"/></group></repository>",
         "it holds a 'package' element inside its element 'group', where the index does not read it"},
        {"<repository><package name=\"a\"><package name=\"b\"/></package></repository>",
         "it holds a 'package' element inside its element 'package', where the index does not read it"},
        {"<repository><package name=\"a\"/><package/></repository>", "its package element 2 has no name"},
        {"<repository><package name=\"a\"/><package name=\"a\"/></repository>", "it lists the package 'a' twice"},
        {"<repository><package name=\"..\"/></repository>",
         "it lists the package name '..', which cannot be a file name (empty, '.', '..', or with '/', '\\', ':' or "
         "a control byte)"},
        {"<repository><package name=\"a&#27;[2J\"/></repository>",
         "it lists the package name 'a\\x1B[2J', which cannot be a file name (empty, '.', '..', or with '/', '\\', "
         "':' or a control byte)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(vxtest::errorOf([&] { TRepository::readIndex(c.text); }), c.error) << ko::visibleText(c.text);
    // what an index may hold besides its packages
    EXPECT_EQ(TRepository::readIndex("\xEF\xBB\xBF<?xml version=\"1.0\"?>\n<!-- made by hand -->\n" + good + "\n"),
              std::vector<std::string>{"a"});
    EXPECT_EQ(TRepository::readIndex("<repository><note>text</note><package name=\"a\"/></repository>"),
              std::vector<std::string>{"a"});
    EXPECT_EQ(TRepository::readIndex("<repository/>"), std::vector<std::string>{});

    // read from a storage, the index's location comes first
    vxtest::TempDir dir;
    pkgtest::write(dir / "verdilux_x86.xml", "<html/>");
    TLocalStorage local(dir.path());
    TRepository repo(local, "verdilux", "x86");
    EXPECT_EQ(vxtest::errorOf([&] { repo.open(); }),
              "The package index at " + (dir / "verdilux_x86.xml") +
                  " is no index: its root element is 'html', not 'repository'");
}

// A description that is no description is told the same way, after the
// package and where its description is.
TEST(Repository, ADescriptionThatIsNoDescriptionSaysWhatIsWrong) {
    const struct {
        std::string text, error;
    } cases[] = {
        {"", "it is empty"},
        {"<package><version id=\"1\" hash=\"h\" size=\"1\">", "it is not XML: it ends before its elements are closed"},
        {std::string("<package>\0</package>", 20), "it is not XML: its byte 10 is the control byte 0x00"},
        {"<repository/>", "its root element is 'repository', not 'package'"},
        {"<package/>", "it lists no version"},
        {"<package><version hash=\"h\" size=\"1\"/></package>", "its current version (the last) has no 'id'"},
        {"<package><version id=\"1\" size=\"1\"/></package>", "its current version (the last) has no 'hash'"},
        {"<package><version id=\"1\" hash=\"h\"/></package>", "its current version (the last) has no 'size'"},
    };
    for (const auto& c : cases) {
        vxtest::TempDir dir;
        publish(dir.path(), {{"a", "1", "h"}});
        pkgtest::write(dir / "verdilux/x86/a.xml", c.text);
        TLocalStorage local(dir.path());
        TRepository repo(local, "verdilux", "x86");
        EXPECT_EQ(vxtest::errorOf([&] { repo.open(); }),
                  "The description of package a at " + (dir / "verdilux/x86/a.xml") +
                      " is no package description: " + c.error)
            << ko::visibleText(c.text);
    }
}

// A removal that fails says which package and why, and the log has the
// cause: the index of a repository that writes at once cannot be written.
TEST(Repository, AFailedRemovalSaysItsCause) {
    vxtest::TempDir dir;
    publish(dir.path(), {{"a", "1", "h"}, {"b", "1", "h"}});
    TLocalStorage local(dir.path());
    TRepository repo(local, "verdilux", "x86");
    repo.open();
    // a folder where the index is written: refused to every user
    fs::remove(dir / "verdilux_x86.xml");
    fs::create_directories(dir / "verdilux_x86.xml");
    vxtest::LogCapture log;
    const std::string error = vxtest::errorOf([&] { repo.remove(repo.getPackage("a")); });
    const std::string head = "Package: a remove failed: ";
    ASSERT_TRUE(error.starts_with(head)) << error;
    const std::string cause = error.substr(head.size());
    EXPECT_NE(cause.find(dir / "verdilux_x86.xml"), std::string::npos) << cause;
    EXPECT_EQ(log.count("TRepository", cause, ko::LOG_ERROR), 1) << cause;
}
