/*
 * Runs the tar reader on archives packed by GNU tar in temporary folders. Each test finishes its
 * archive before it constructs the parser, because the constructor scans at once; harm done to the
 * file before that tests the scan, and harm done after it tests the reads. The byte offsets rest
 * on the tar layout: a 512-byte header, then the data padded to whole blocks.
 */
#include "tools/console/rutarparser.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "console_test_util.h"

using vxtest::ArchiveBuilder;
using vxtest::TempDir;

namespace {

// The string has room for the member's size only, so the larger request relies on read stopping at
// the member's end. "<absent>" keeps a missing member apart from an empty one, which gives "".
std::string readMember(TTarParser& tar, const std::string& name) {
    if (!tar.openMember(name)) return "<absent>";
    std::string data(size_t(tar.memberSize()), '\0');
    data.resize(tar.read(data.data(), data.size() + 100));  // asks for more than there is
    return data;
}

void truncateTo(const std::string& path, uintmax_t size) { std::filesystem::resize_file(path, size); }

// Writes text over the archive's bytes at `at`.
void patch(const std::string& path, size_t at, const std::string& text) {
    // Replaces as many bytes as text holds, so the file size and all later offsets stay as they
    // were. The header's checksum is not renewed; scan does not look at it.
    std::string bytes = vxtest::readFile(path);
    bytes.replace(at, text.size(), text);
    vxtest::writeFile(path, bytes);
}

}  // namespace

TEST(TTarParser, IndexesRegularMembersByBaseName) {
    TempDir dir;
    ArchiveBuilder b;
    b.add("exp/data.xml", "<FSDATA/>");
    b.addFolder("exp/camera0");
    b.add("exp/camera0/0.dumm", std::string(512, 'f'));  // exactly one block
    b.add("empty", "");                                  // header only
    b.add("x/dup.txt", "first");
    b.add("y/dup.txt", "second");
    b.add("protocol", "act1(20, 100)\r\n");
    ASSERT_TRUE(b.build(dir / "a.tar"));

    TTarParser tar(dir / "a.tar");
    EXPECT_TRUE(tar.damage().empty()) << tar.damage();
    std::vector<std::string> names;
    for (const auto& e : tar.index()) names.push_back(e.name);
    // The order is that of the archive, and both dup.txt entries are kept; find returns the first,
    // so the second is reached only through index().
    EXPECT_EQ(names, (std::vector<std::string>{"data.xml", "0.dumm", "empty", "dup.txt", "dup.txt", "protocol"}));

    EXPECT_EQ(tar.find("data.xml"), 0);
    EXPECT_EQ(tar.find("camera0"), -1);  // folders are not indexed
    EXPECT_EQ(tar.find("Protocol"), -1);  // exact, case-sensitive
    EXPECT_EQ(tar.find("exp/data.xml"), -1);
    EXPECT_EQ(readMember(tar, "0.dumm"), std::string(512, 'f'));
    EXPECT_EQ(readMember(tar, "empty"), "");
    EXPECT_EQ(readMember(tar, "dup.txt"), "first");
    EXPECT_EQ(readMember(tar, "protocol"), "act1(20, 100)\r\n");
    EXPECT_FALSE(tar.openMember("missing"));
}

TEST(TTarParser, ExtractsMembersByteForByte) {
    TempDir dir;
    std::string binary;
    // 31 is odd, so the bytes run through all 256 values, NUL and LF among them, and a copy that
    // treated any of them specially would differ. 3000 bytes are padded to 3072 in the archive,
    // and the 72 padding bytes must not reach the copy.
    for (int i = 0; i < 3000; ++i) binary += char(i * 31);
    ArchiveBuilder b;
    b.add("exp/image0.dat", binary);
    b.add("exp/empty", "");
    ASSERT_TRUE(b.build(dir / "a.tar"));

    TTarParser tar(dir / "a.tar");
    EXPECT_EQ(tar.extractMember("image0.dat", dir / "copy"), 1);
    EXPECT_EQ(vxtest::readFile(dir / "copy"), binary);
    EXPECT_EQ(tar.extractMember("empty", dir / "empty"), 1);
    EXPECT_TRUE(std::filesystem::is_regular_file(dir / "empty"));
    EXPECT_EQ(std::filesystem::file_size(dir / "empty"), 0u);
    // The member is looked up before the output is opened, so an unknown name leaves no empty file
    // behind.
    EXPECT_EQ(tar.extractMember("missing", dir / "missing"), 0);
    EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
    // Here the member exists but the output cannot be created, since extractMember makes no
    // folders.
    EXPECT_EQ(tar.extractMember("image0.dat", dir / "no/such/folder/copy"), 0);
}

TEST(TTarParser, StopsAtTheFirstZeroBlock) {
    // A second archive appended after the first one's end blocks is not read.
    TempDir dir;
    ArchiveBuilder a, b;
    a.add("a.txt", "a");
    b.add("b.txt", "b");
    ASSERT_TRUE(a.build(dir / "a.tar"));
    ASSERT_TRUE(b.build(dir / "b.tar"));
    // GNU tar ends a.tar with zero blocks, so the header of b.txt lies behind them. Stopping there
    // is a regular end, hence no damage.
    vxtest::writeFile(dir / "ab.tar", vxtest::readFile(dir / "a.tar") + vxtest::readFile(dir / "b.tar"));

    TTarParser tar(dir / "ab.tar");
    ASSERT_EQ(tar.index().size(), 1u);
    EXPECT_EQ(tar.index()[0].name, "a.txt");
    EXPECT_TRUE(tar.damage().empty());
}

TEST(TTarParser, LinesStayInsideTheMember) {
    TempDir dir;
    ArchiveBuilder b;
    b.add("lines.txt", "one\r\ntwo\n\nlast without LF");
    b.add("next.txt", "must not be read as part of lines.txt\n");
    ASSERT_TRUE(b.build(dir / "a.tar"));

    TTarParser tar(dir / "a.tar");
    ASSERT_TRUE(tar.openMember("lines.txt"));
    std::vector<std::string> lines;
    for (std::string l; tar.readLine(l);) lines.push_back(l);
    EXPECT_EQ(lines, (std::vector<std::string>{"one\r", "two", "", "last without LF"}));
    EXPECT_EQ(tar.remaining(), 0);

    // "one\r\n" takes bytes 0 to 4, so byte 5 is the t of "two". The stream stood at the member's
    // end before, so this also shows that seeking back loads the data anew.
    tar.seekMember(5);
    std::string l;
    ASSERT_TRUE(tar.readLine(l));
    EXPECT_EQ(l, "two");
    ASSERT_TRUE(tar.openMember("next.txt"));
    EXPECT_TRUE(tar.skipPastNul() == false);  // no NUL inside the member, none taken from the padding
    EXPECT_EQ(tar.remaining(), 0);
}

// The read buffer follows the members read (up to 1 MiB): a small archive
// allocates no megabyte, and reads across a member larger than the buffer
// (through the buffer and straight into the caller's memory) stay exact.
TEST(TTarParser, ReadBufferFollowsTheMembersRead) {
    TempDir dir;
    ArchiveBuilder b;
    std::string big(3 * 1024 * 1024 + 77, '\0');
    // i * 31 alone repeats every 256 bytes; the i / 4096 term makes neighbouring stretches of 4096
    // bytes differ, so that a piece shifted by one stretch is noticed.
    for (size_t i = 0; i < big.size(); ++i) big[i] = char(i * 31 + i / 4096);
    b.add("small.txt", "a\nb\n");
    b.add("big.dat", big);
    ASSERT_TRUE(b.build(dir / "a.tar"));

    TTarParser tar(dir / "a.tar");
    EXPECT_EQ(readMember(tar, "small.txt"), "a\nb\n");
    EXPECT_EQ(tar.bufferSize(), 4u);
    ASSERT_TRUE(tar.openMember("big.dat"));
    EXPECT_EQ(tar.bufferSize(), size_t(1) << 20);
    char head[3];
    // A request this small goes through fill, which loads 1 MiB and leaves 1048573 bytes in the
    // buffer. The next read must first hand those out and then takes the remaining 2097229 bytes
    // directly.
    ASSERT_EQ(tar.read(head, 3), 3u);
    std::string rest(big.size(), '\0');
    rest.resize(tar.read(rest.data(), rest.size()));
    EXPECT_EQ(std::string(head, 3) + rest, big);
    EXPECT_EQ(readMember(tar, "small.txt"), "a\nb\n");  // the larger buffer is kept
    EXPECT_EQ(tar.bufferSize(), size_t(1) << 20);
}

TEST(TTarParser, DamagedArchivesAreFlaggedNeverOverread) {
    struct Case {
        const char* what;
        void (*damage)(const std::string& path);
        std::vector<std::string> stillIndexed;
    };
    // The archive: header at 0, "first.txt" data at 512, header of
    // "second.txt" at 1024, its 2000 data bytes from 1536.
    const Case cases[] = {
        {"cut inside the second member's data", [](const std::string& p) { truncateTo(p, 1536 + 1000); },
         {"first.txt"}},
        {"cut inside the second header", [](const std::string& p) { truncateTo(p, 1024 + 100); }, {"first.txt"}},
        {"size far beyond the file", [](const std::string& p) { patch(p, 1024 + 124, "77777777777"); },
         {"first.txt"}},
        {"size not octal", [](const std::string& p) { patch(p, 1024 + 124, "0000000x017"); }, {"first.txt"}},
        {"base-256 size", [](const std::string& p) { patch(p, 124, "\x80"); }, {}},
        {"no such file", [](const std::string& p) { std::filesystem::remove(p); }, {}},
    };
    // Each case needs a fresh archive because its damage changes the file. Cut at 2536, for
    // example, the file has 1000 bytes left after the second header, less than the 2000 it states.
    // The eleven sevens are a valid octal number, 8589934591, and fail only against the file size.
    for (const Case& c : cases) {
        TempDir dir;
        ArchiveBuilder b;
        b.add("first.txt", "first");
        b.add("second.txt", std::string(2000, 's'));
        ASSERT_TRUE(b.build(dir / "a.tar"));
        c.damage(dir / "a.tar");

        TTarParser tar(dir / "a.tar");
        EXPECT_FALSE(tar.damage().empty()) << c.what;
        std::vector<std::string> names;
        for (const auto& e : tar.index()) names.push_back(e.name);
        EXPECT_EQ(names, c.stillIndexed) << c.what;
        if (!c.stillIndexed.empty()) {
            // Damage further on does not spoil members indexed before it: they can still be read.
            EXPECT_EQ(readMember(tar, "first.txt"), "first") << c.what;
        }
        // The second member is refused in every case because the scan stops before adding it to
        // the index.
        EXPECT_FALSE(tar.openMember("second.txt")) << c.what;
    }
}

TEST(TTarParser, FileShrinkingAfterTheScanIsNoticed) {
    TempDir dir;
    ArchiveBuilder b;
    b.add("big.dat", std::string(4096, 'b'));
    ASSERT_TRUE(b.build(dir / "a.tar"));
    TTarParser tar(dir / "a.tar");
    ASSERT_TRUE(tar.damage().empty());
    // Keeps the header and the first 1000 data bytes. The index still says 4096, so opening
    // succeeds and only the read finds the shortage.
    truncateTo(dir / "a.tar", 512 + 1000);
    ASSERT_TRUE(tar.openMember("big.dat"));
    std::string data(4096, '\0');
    // The buffer is 4096 bytes too, so this request goes straight to the caller's memory and tests
    // the check there, not the one in fill.
    EXPECT_EQ(tar.read(data.data(), data.size()), 1000u);
    EXPECT_FALSE(tar.damage().empty());
}
