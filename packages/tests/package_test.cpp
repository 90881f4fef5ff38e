// Package descriptions, version references, the package's paths, and zip
// payloads: the name check, refused archives, unpacking and its progress.
#include <gtest/gtest.h>

#include <filesystem>

#include "base/visible_text.h"
#include "packages/files.h"
#include "packages/package.h"
#include "packages/zip_payload.h"
#include "repo_server.h"

using namespace packages;
namespace fs = std::filesystem;

namespace {

const char* const DESCRIPTION = R"(<?xml version="1.0" encoding="utf-8"?>
<package>
  <version id="1.0" hash="h1" size="10" priority="required"><changelog>c1</changelog><news>n1</news></version>
  <release id="1.1" hash="h2" size="20" priority="Required"><changelog>c2</changelog><news>n2</news></release>
</package>)";

std::string pkgError(const std::function<void()>& f) { return vxtest::errorOf(f); }

}  // namespace

// A new description is already a valid empty document, so count() and text() work before load().
TEST(PackageDescription, VersionsAreReadByPositionWithExactPriorities) {
    TPackageDescription d;
    EXPECT_EQ(d.count(), 0);
    EXPECT_EQ(d.text(), "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<package/>\n");
    d.load(DESCRIPTION);
    ASSERT_EQ(d.count(), 2);
    EXPECT_EQ(d.first().id(), "1.0");
    EXPECT_EQ(d.first().priority(), 200);
    EXPECT_EQ(d.last().id(), "1.1");  // another element name, read by position
    EXPECT_EQ(d.last().size(), 20);
    EXPECT_EQ(d.last().news(), "n2");
    EXPECT_EQ(d.last().priority(), 0);  // "Required" is not "required"
    // end() stands one past the last version. Making it is allowed; reading from it throws instead
    // of returning an empty id.
    EXPECT_EQ(pkgError([&] { d.end().id(); }), "TXMLNode::operator[] index out of range");
    EXPECT_TRUE(compare("1.1")(d.last()));
    EXPECT_FALSE(compare("1.1 ")(d.last()));
}

// For a known id the hash and size are taken over: version 1.0 gets H and 11 but keeps its
// changelog c1 and priority 200, though the other description has x and no priority. A new id goes
// to the end with its texts and priority, where last() finds it.
TEST(PackageDescription, AddVersionUpdatesASameIdAndAppendsANewOneWithItsPriority) {
    TPackageDescription mine, theirs;
    mine.load(DESCRIPTION);
    theirs.load(R"(<package><version id="1.0" hash="H" size="11"><changelog>x</changelog><news>y</news></version>
        <version id="2.0" hash="H2" size="12" priority="optional"><changelog>c3</changelog><news>n3</news></version></package>)");
    mine.addVersion(theirs.first());
    EXPECT_EQ(mine.count(), 2);
    EXPECT_EQ(mine.first().hash(), "H");
    EXPECT_EQ(mine.first().size(), 11);
    EXPECT_EQ(mine.first().changelog(), "c1");
    EXPECT_EQ(mine.first().priority(), 200);
    mine.addVersion(theirs.last());
    ASSERT_EQ(mine.count(), 3);
    EXPECT_EQ(mine.last().id(), "2.0");
    EXPECT_EQ(mine.last().priority(), 100);
    EXPECT_EQ(mine.last().changelog(), "c3");
    // The priority must also reach the XML text, or it would be lost when that text is loaded
    // again.
    EXPECT_NE(mine.text().find("<version id=\"2.0\" hash=\"H2\" size=\"12\" priority=\"optional\">"), std::string::npos)
        << mine.text();
}

// The cases are a size with a trailing letter, an empty size, a missing changelog, a missing news
// and, for the known id 1.0, a negative size.
TEST(PackageDescription, AVersionThatCannotBeReadChangesNothing) {
    // each case is refused whole, for a new id and for a known one, and
    // leaves the description as it was (the leak checker sees what a
    // refused version left behind)
    const char* const versions[] = {
        R"(<version id="2.0" hash="H" size="12a"><changelog>c</changelog><news>n</news></version>)",
        R"(<version id="2.0" hash="H" size=""><changelog>c</changelog><news>n</news></version>)",
        R"(<version id="2.0" hash="H" size="12"><news>n</news></version>)",
        R"(<version id="2.0" hash="H" size="12" priority="optional"><changelog>c</changelog></version>)",
        R"(<version id="1.0" hash="H" size="-1"><changelog>c</changelog><news>n</news></version>)",
    };
    for (const char* version : versions) {
        TPackageDescription mine, theirs;
        mine.load(DESCRIPTION);
        const std::string before = mine.text();
        theirs.load(std::string("<package>") + version + "</package>");
        EXPECT_THROW(mine.addVersion(theirs.last()), Exception) << version;
        // Comparing the whole text catches a half-done update: if 1.0 took the new hash before its
        // size was refused, it would now read H with size 10.
        EXPECT_EQ(mine.text(), before) << version;
    }
}

// The description text is passed in, so no file has to exist. Paths inside a repository use
// backslashes, and payloadFile() turns them into slashes below the storage's folder. The payload
// name takes the id of the last version, here 1.1.
TEST(Package, PathsAndUnusableNames) {
    vxtest::TempDir dir;
    TLocalStorage local(dir.path());
    TPackage p(local, "verdilux", "x86", "core", DESCRIPTION);
    EXPECT_EQ(p.descriptionPath(), "verdilux\\x86\\core.xml");
    EXPECT_EQ(p.payloadPath(), "verdilux\\x86\\core-1.1.zip");
    EXPECT_EQ(p.payloadFile(), dir / "verdilux/x86/core-1.1.zip");
    // The name becomes part of file paths, where a/b would add a folder level. The constructor
    // refuses it, so no object with such a name exists.
    for (const char* bad : {"", ".", "..", "a/b", "a\\b", "c:x"})
        EXPECT_EQ(pkgError([&] { TPackage(local, "verdilux", "x86", bad, DESCRIPTION); }),
                  std::string("Unusable package name: '") + bad + "'");
    // The constructor accepts a bad version; the refusal comes when payloadPath() needs the id for
    // the file name.
    TPackage badVersion(local, "verdilux", "x86", "core",
                        "<package><version id=\"../../x\" hash=\"h\" size=\"1\"/></package>");
    EXPECT_EQ(pkgError([&] { badVersion.payloadPath(); }), "Unusable package version: '../../x'");
}

TEST(ZipNames, CheckTable) {
    // A trailing slash marks a folder and is no empty part. Dots are refused only as a whole part,
    // so x..y and .hidden pass. Slash and backslash both separate parts.
    const char* good[] = {"a", "a/b.txt", "sub/", "a\\b", "x..y", ".hidden", "a b/c"};
    for (const char* n : good) EXPECT_NO_THROW(checkItemName(n)) << n;
    struct Bad {
        const char* name;
        const char* why;
    } bad[] = {{"", "empty name"},
               {"../evil", "'.' or '..' part"},
               {"/abs", "absolute path"},
               {"\\abs", "absolute path"},
               {"C:x", "drive or stream name"},
               {"a\\..\\..\\b", "'.' or '..' part"},
               {"a/./b", "'.' or '..' part"},
               {"a//b", "empty part"},
               {"a/..", "'.' or '..' part"},
               {"a\nb", "control character"},
               {"a\x1b[2Jb", "control character"}};
    // the name as a terminal shows it, its control bytes as "\xNN"
    for (const Bad& b : bad)
        EXPECT_EQ(pkgError([&] { checkItemName(b.name); }),
                  std::string("Package item '") + ko::visibleText(b.name) + "' refused: " + b.why);
}

class Payloads : public ::testing::Test {
protected:
    // The payload of a one-package repository from the generator's JSON
    // package entry.
    std::string make(const std::string& packageJson) {
        const std::string out = m_dir / ("r" + std::to_string(m_count++));
        const std::string failure = pkgtest::makeRepository(
            R"({"packages": [{"name": "p", "versions": [{"id": "1"}], )" + packageJson + "}]}", out);
        // ASSERT needs a void function, so a failed build is only recorded here and the path is
        // returned all the same.
        EXPECT_EQ(failure, "");
        return out + "/verdilux/x86/p-1.zip";
    }
    vxtest::TempDir m_dir;
    int m_count = 0;
};

// listZip() and extractZip() must refuse with the same message. Each archive also holds a harmless
// item, ok, so an empty target shows that the whole list is checked before the first item is
// unpacked.
TEST_F(Payloads, HostileArchivesAreRefusedBeforeAnythingIsWritten) {
    struct Case {
        const char* json;
        const char* error;
    } cases[] = {
        {R"("files": {"ok": "x"}, "raw_names": ["../evil"])", "Package item '../evil' refused: '.' or '..' part"},
        {R"("files": {"ok": "x"}, "raw_names": ["/abs"])", "Package item '/abs' refused: absolute path"},
        {R"("files": {"ok": "x"}, "raw_names": ["C:x"])", "Package item 'C:x' refused: drive or stream name"},
        {R"("files": {"ok": "x"}, "raw_names": ["a\\..\\..\\b"])",
         "Package item 'a\\..\\..\\b' refused: '.' or '..' part"},
        {R"("files": {"ok": "x"}, "symlinks": {"link": "/etc"})", "Package item 'link' is a symbolic link"},
    };
    for (const Case& c : cases) {
        const std::string zip = make(c.json);
        const std::string target = m_dir / "target";
        fs::create_directories(target);
        EXPECT_EQ(pkgError([&] { listZip(zip); }), c.error);
        int reports = 0;
        EXPECT_EQ(pkgError([&] { extractZip(zip, target, [&](int) { ++reports; }); }), c.error);
        // extractZip() reports before each item, so zero reports means it did not even start on
        // one.
        EXPECT_EQ(reports, 0);
        EXPECT_TRUE(fs::is_empty(target)) << c.json;
        fs::remove_all(target);
    }
    EXPECT_FALSE(fs::exists(m_dir / "evil"));
    EXPECT_FALSE(fs::exists("/abs"));
}

// Percentages are the items done so far: with four items 0/4, 1/4, 2/4 and 3/4 give 0, 25, 50 and
// 75, and 100 is not reported. The folders config and config/deep are no items of their own; they
// are made on the way to the files, and the empty file must be created too.
TEST_F(Payloads, UnpacksFoldersAndModesAndReportsBeforeEachItem) {
    const std::string zip =
        make(R"("files": {"Verdilux7": "program", "config/a.xml": "<a/>", "config/deep/b": "", "z": "zz"},
                "modes": {"Verdilux7": 493})");
    const std::string target = m_dir / "t";
    fs::create_directories(target);
    std::vector<int> reports;
    extractZip(zip, target, [&](int p) { reports.push_back(p); });
    EXPECT_EQ(reports, (std::vector<int>{0, 25, 50, 75}));
    EXPECT_EQ(pkgtest::read(target + "/config/a.xml"), "<a/>");
    EXPECT_EQ(pkgtest::read(target + "/z"), "zz");
    EXPECT_TRUE(fs::exists(target + "/config/deep/b"));
    EXPECT_EQ(fs::status(target + "/Verdilux7").permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
    // z has no entry in modes, so it must not come out executable; the bit on Verdilux7 comes from
    // the archive.
    EXPECT_EQ(fs::status(target + "/z").permissions() & fs::perms::owner_exec, fs::perms::none);
    EXPECT_EQ(listZip(zip), (std::vector<std::string>{"Verdilux7", "config/a.xml", "config/deep/b", "z"}));
    // unzip agrees on the content
    EXPECT_EQ(vxtest::shellRun("unzip -p '" + zip + "' config/a.xml"), "<a/>");
}

TEST_F(Payloads, DamagedBytesAndNoArchiveAreRefused) {
    // a stored (uncompressed) item whose bytes were changed: the CRC check
    // fails while the item is read
    const std::string zip = make(R"("files": {"f": "0123456789abcdefghij"})");
    std::string bytes = pkgtest::read(zip);
    // The digits are found in the file only if the item was stored. Otherwise byte 40 is changed,
    // which lies past the 30-byte local header and the one-byte name f.
    const size_t at = bytes.find("0123");
    if (at != std::string::npos) bytes[at] = 'X';
    else bytes[40] ^= 0x55;  // deflated: damage the compressed stream
    pkgtest::write(zip, bytes);
    const std::string target = m_dir / "t";
    fs::create_directories(target);
    EXPECT_THROW(extractZip(zip, target, nullptr), Exception);
    pkgtest::write(m_dir / "no.zip", "not a zip at all");
    EXPECT_EQ(pkgError([&] { listZip(m_dir / "no.zip"); }), "Function UnzipOpenFile failed");
}

TEST_F(Payloads, ThePayloadIsCheckedAgainstItsHashAndSize) {
    vxtest::TempDir repo;
    // The faults differ: bad has a damaged payload, short declares 3 bytes, and md5 carries 32 hex
    // digits where a SHA-256 has 64.
    ASSERT_EQ(pkgtest::makeRepository(R"({"packages": [
        {"name": "good", "versions": [{"id": "1"}], "files": {"a": "1"}},
        {"name": "bad", "versions": [{"id": "1"}], "files": {"a": "1"}, "corrupt": true},
        {"name": "short", "versions": [{"id": "1"}], "files": {"a": "1"}, "size": 3},
        {"name": "md5", "versions": [{"id": "1"}], "files": {"a": "1"}, "hash": "d41d8cd98f00b204e9800998ecf8427e"}]})",
                                      repo.path()),
              "");
    TLocalStorage local(repo.path());
    // Without a description argument the package reads its own from the storage, here good.xml.
    TPackage good(local, "verdilux", "x86", "good");
    EXPECT_NO_THROW(good.verifyPayload());
    // sha256sum prints 64 hex digits and then the file name, so the first 64 characters are the
    // hash.
    EXPECT_EQ(good.hash(), vxtest::shellRun("sha256sum '" + good.payloadFile() + "'").substr(0, 64));
    // each failure names the package and where its payload or description is
    EXPECT_EQ(pkgError([&] { TPackage(local, "verdilux", "x86", "bad").verifyPayload(); }),
              "Package bad: the payload's SHA-256 does not match its description (" +
                  (repo / "verdilux/x86/bad-1.zip") + ")");
    // Only these words are looked for; the rest of the message, after "has", is left open.
    EXPECT_NE(pkgError([&] { TPackage(local, "verdilux", "x86", "short").verifyPayload(); })
                  .find("Package short: the payload has "),
              std::string::npos);
    // The fault lies in the description, so the message points to md5.xml and not to the zip.
    EXPECT_EQ(pkgError([&] { TPackage(local, "verdilux", "x86", "md5").verifyPayload(); }),
              "Package md5: the hash 'd41d8cd98f00b204e9800998ecf8427e' is no SHA-256 (" +
                  (repo / "verdilux/x86/md5.xml") + ")");
}
