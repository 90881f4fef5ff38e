// The repository index: reading, order, comparing by hash, mirroring
// packages with the copy's progress, and the failures of each operation.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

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
