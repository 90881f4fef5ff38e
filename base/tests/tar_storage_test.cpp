/*
 * Tests TTarStorage by writing small archives into a temporary folder and checking them three
 * ways: byte by byte, through the storage's own reading side, and with GNU tar and Python. Writing
 * follows one order throughout: openWrite, open a member with "w", write, close the member, then
 * close the storage, which puts the new archive in place of the previous one. The failure tests
 * break that order or the disk on purpose and then compare the old archive's bytes and the
 * folder's entries. Failing writes are provoked in a forked child, whose exit code is all that the
 * parent learns.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>

#include "base/storage/tar_storage.h"
#include "base/xml/xml_doc.h"
#include "test_util.h"

namespace ko {
// A minimal document with one text attribute, enough to send an XML document through a member
// stream and compare it after loading.
class TSelection : public TXmlDoc {
public:
    void save(TXmlNode& node) const override { node.attributes().add(new TXmlAttr("name", name)); }
    void load(TXmlNode& node) override { name = node.attributes()["name"]->asString(); }
    std::string name;
};
}  // namespace ko

using namespace ko;

namespace {

using Members = std::vector<std::pair<std::string, std::string>>;

struct RunResult {
    int status = -1;
    std::string output;
};

// Runs the command through the shell and gathers its output until end of file, before pclose waits
// for it. The appended 2>&1 covers the last command of a pipeline or list, and the status is that
// command's too. Status stays -1 when the shell cannot be started or did not exit normally.
RunResult run(const std::string& command) {
    RunResult r;
    FILE* p = ::popen((command + " 2>&1").c_str(), "r");
    if (!p) return r;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.output.append(buf, n);
    const int st = ::pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

// Plain single quotes keep spaces and other special characters from the shell. The string itself
// must hold no single quote, which would end the quoting.
std::string quoted(const std::string& s) { return "'" + s + "'"; }

// Bytes that show misplaced data at once: each member's own pattern.
std::string pattern(size_t size, char seed) {
    std::string s(size, '\0');
    // The remainder is taken before the seed is added, so the bytes repeat after 251 and not after
    // a power of two. With seed 'a' (97), byte 36 is 97 + 252 % 251 = 98. Data shifted by one
    // 512-byte block differs, since 512 * 7 % 251 is 70 and not 0.
    for (size_t i = 0; i < size; ++i) s[i] = char(seed + i * 7 % 251);
    return s;
}

// Writes the members in the given order, repeated names included. Exceptions pass through to the
// caller, which the full-disk tests rely on.
void writeArchive(const std::string& path, const Members& members) {
    TTarStorage tar;
    tar.openWrite(path);
    for (const auto& [name, data] : members) {
        iptr<TStream> s = tar.open(name, "w");
        // An empty member gets no write at all; opening and closing it still has to leave a header
        // in the archive.
        if (!data.empty()) s->write(data.data(), int32_t(data.size()));
        s->close();
    }
    tar.close();
}

std::string readMember(TTarStorage& tar, const std::string& name) {
    iptr<TStream> s = tar.open(name, "r");
    std::string out(size_t(s->size()), '\0');
    // Cuts the string to the count that read returned, so a short read shows up as a shorter
    // string and not as trailing zeros.
    if (!out.empty()) out.resize(size_t(s->read(out.data(), int32_t(out.size()))));
    return out;
}

void writeFile(const std::string& path, const std::string& bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    // A fatal assertion leaves only this helper, and the calling test goes on.
    ASSERT_NE(f, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

// Runs save() in a child process that may write at most maxFileBytes into a
// file, as on a full disk, and expects the child to exit with 0 (save()
// returns the exit code).
void expectInChildOnFullDisk(rlim_t maxFileBytes, const std::function<int()>& save) {
    // The limit and the ignored signal stay in the child, so the parent's own files are not
    // affected. The child leaves through _exit, which skips the destructors and exit handlers it
    // inherited; otherwise it would clean up the test's objects a second time and carry on running
    // tests.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // With the signal ignored, a write past the limit fails with EFBIG; by default the signal
        // would kill the child before the storage could react.
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{maxFileBytes, maxFileBytes};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        ::_exit(save());
    }
    int status = 0;
    // These assertions return from this helper only, so callers wrap the call in
    // ASSERT_NO_FATAL_FAILURE to stop as well. A wrong exit code is a non-fatal failure; its
    // number tells how far save() came.
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

std::vector<std::string> folderEntries(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename().string());
    // The directory iterator gives names in no fixed order, so they are sorted before being
    // compared with a literal list. Subfolders are listed but not entered.
    std::sort(names.begin(), names.end());
    return names;
}

// Sizes are chosen around the 512-byte block: 2789 bytes end 229 bytes into a sixth block, then
// come no data at all, exactly one block, and one byte more than a block.
const Members kSample = {
    {"/data.xml", "<?xml version=\"1.0\"?>\n<FSDATA/>\n"},
    {"/camera0/frame0000", pattern(1392 * 2 + 5, 'a')},
    {"/camera0/empty", ""},
    {"/result/exact", pattern(512, 'r')},
    {"/visual/shapes.sel", pattern(513, 'v')},
};

}  // namespace

TEST(TarStorage, LayoutOfBlocksAndHeader) {
    vxtest::TempDir dir;
    const std::string path = dir / "exp.tar";
    writeArchive(path, {{"/data.xml", "x"}, {"/a", ""}, {"/b", std::string(512, 'b')}, {"/c", std::string(513, 'c')}});
    const std::string bytes = vxtest::readFile(path);
    // headers + data blocks: 1+1, 1+0, 1+1, 1+2, then two end blocks
    ASSERT_EQ(bytes.size(), size_t(512 * (2 + 1 + 2 + 3 + 2)));
    EXPECT_EQ(bytes.substr(bytes.size() - 1024), std::string(1024, '\0'));
    // Blocks 0 to 4 hold the first three members, block 5 the header of /c, and its data starts at
    // block 6. After its 513 bytes the remaining 511 of the second data block must be zero
    // padding.
    EXPECT_EQ(bytes.substr(6 * 512 + 513, 511), std::string(511, '\0'));

    const char* h = bytes.data();
    EXPECT_STREQ(h, "./data.xml");
    // The lengths are given explicitly because these literals contain zero bytes, at which a plain
    // C string comparison would stop. The number fields are octal digits with leading zeros and a
    // closing zero byte.
    EXPECT_EQ(std::string(h + 100, 8), std::string("0000644\0", 8));
    EXPECT_EQ(std::string(h + 108, 8), std::string("0000000\0", 8));
    EXPECT_EQ(std::string(h + 116, 8), std::string("0000000\0", 8));
    EXPECT_EQ(std::string(h + 124, 12), std::string("00000000001\0", 12));
    EXPECT_EQ(h[155], '\0');
    EXPECT_EQ(h[156], '0');
    EXPECT_EQ(std::string(h + 257, 8), std::string("ustar\0 \0", 8));
    EXPECT_STREQ(h + 265, "verdilux");
    EXPECT_STREQ(h + 297, "users");
    // The checksum adds all 512 header bytes as unsigned values, with its own eight bytes (148 to
    // 155) counted as spaces: 8 * 32 = 256 to start with. It is stored in octal.
    unsigned sum = 8 * ' ';
    for (int i = 0; i < 512; ++i)
        if (i < 148 || i >= 156) sum += uint8_t(h[i]);
    EXPECT_EQ(std::strtoul(h + 148, nullptr, 8), sum);

    vxtest::TempDir empty;
    // An archive without members is valid and consists of the two zero end blocks alone.
    writeArchive(empty / "e.tar", {});
    EXPECT_EQ(vxtest::readFile(empty / "e.tar"), std::string(1024, '\0'));
}

TEST(TarStorage, RoundTripAndNames) {
    vxtest::TempDir dir;
    const std::string path = dir / "exp.tar";
    // The extra members test how names are brought to one form: a missing leading slash is added,
    // and ".." cannot climb above the root, so the last one becomes /up. Both /twice members are
    // in the file, but the later one wins when reading.
    Members members = kSample;
    members.push_back({"plain.txt", "no slash"});
    members.push_back({"/twice", "first"});
    members.push_back({"/twice", "second"});
    members.push_back({"/x/../../../up", "kept inside"});
    writeArchive(path, members);

    TTarStorage tar;
    tar.openRead(path);
    for (const auto& [name, data] : kSample) EXPECT_EQ(readMember(tar, name), data) << name;
    EXPECT_EQ(readMember(tar, "/plain.txt"), "no slash");
    EXPECT_TRUE(tar.exists("plain.txt"));
    EXPECT_EQ(readMember(tar, "/twice"), "second");
    EXPECT_EQ(readMember(tar, "/up"), "kept inside");
    EXPECT_EQ(readMember(tar, "/camera0/./frame0000"), kSample[1].second);
    EXPECT_FALSE(tar.exists("/DATA.XML"));
    // Four members were added to the sample, but the two called /twice share one index entry: 5 +
    // 3 = 8.
    EXPECT_EQ(tar.index().size(), kSample.size() + 3);

    // On an archive opened for reading, "rw" gives the stored member like "r" does, while "a" is
    // refused.
    iptr<TStream> rw = tar.open("/data.xml", "rw");
    EXPECT_EQ(rw->size(), int32_t(kSample[0].second.size()));
    EXPECT_EQ(vxtest::errorOf([&] { tar.open("/data.xml", "a"); }), "Mismatch in mode");
}

TEST(TarStorage, MissingArchiveIsEmpty) {
    vxtest::TempDir dir;
    TTarStorage tar;
    // Opening an archive that does not exist raises nothing and gives an empty index; the error
    // comes when a member is opened. Closing twice is allowed.
    tar.openRead(dir / "none.tar");
    EXPECT_FALSE(tar.exists("/data.xml"));
    EXPECT_EQ(vxtest::errorOf([&] { tar.open("/data.xml", "r"); }), "File not found:/data.xml");
    tar.close();
    tar.close();
}

TEST(TarStorage, ReadStreamPositions) {
    vxtest::TempDir dir;
    const std::string path = dir / "exp.tar";
    const std::string data = pattern(1000, 'q');
    writeArchive(path, {{"/m", data}, {"/n", "next"}});
    TTarStorage tar;
    tar.openRead(path);
    iptr<TStream> s = tar.open("/m", "r");
    EXPECT_FALSE(s->eof());
    char buf[2000];
    EXPECT_EQ(s->read(buf, 2000), 1000);
    EXPECT_EQ(std::string(buf, 1000), data);
    EXPECT_TRUE(s->eof());
    EXPECT_EQ(s->read(buf, 10), 0);
    // The second argument of seek is the origin: 0 start, 1 current position, 2 end. From the end,
    // -10 lands on 990, so a read of 100 bytes returns the 10 that are left.
    EXPECT_EQ(s->seek(-10, 2), 990);
    EXPECT_EQ(s->read(buf, 100), 10);
    EXPECT_EQ(std::string(buf, 10), data.substr(990));
    EXPECT_EQ(s->seek(5, 0), 5);
    EXPECT_EQ(s->seek(5, 1), 10);
    EXPECT_EQ(s->read(buf, 3), 3);
    EXPECT_EQ(std::string(buf, 3), data.substr(10, 3));
    // Positions outside a member being read are clamped to its range, here 0 to 1000, and seek
    // returns where it landed. A write on a read stream takes no bytes and returns 0.
    EXPECT_EQ(s->seek(-50, 0), 0);
    EXPECT_EQ(s->seek(5000, 0), 1000);
    EXPECT_EQ(s->write("x", 1), 0);

    // Interleaved reads of two members share the one file.
    iptr<TStream> n = tar.open("/n", "r");
    // Each stream keeps its own position, so the read of the other member in between must not move
    // this one.
    s->seek(0, 0);
    EXPECT_EQ(n->read(buf, 2), 2);
    EXPECT_EQ(std::string(buf, 2), "ne");
    EXPECT_EQ(s->read(buf, 2), 2);
    EXPECT_EQ(std::string(buf, 2), data.substr(0, 2));

    // A stream of an archive that was closed is refused, not read from
    // whatever file the storage holds next.
    tar.openRead(path);
    // The storage holds the same path again, but the reopening alone makes the old stream invalid;
    // equal content does not bring it back.
    EXPECT_THROW(s->read(buf, 1), Exception);
}

namespace {

// The read calls this thread made so far (the kernel's count), or -1 where
// the system keeps none.
long long threadReadCalls() {
    // Uses the calling thread's own entry, so reads made by other threads do not count. Reading
    // this file takes read calls itself, which is why the caller measures and subtracts that cost.
    // Lines other than the syscr one do not match the format and are passed over.
    std::FILE* f = std::fopen("/proc/thread-self/io", "r");
    if (!f) return -1;
    long long calls = -1;
    char line[128];
    while (std::fgets(line, sizeof line, f))
        if (std::sscanf(line, "syscr: %lld", &calls) == 1) break;
    std::fclose(f);
    return calls;
}

}  // namespace

TEST(TarStorage, StoredFormsReadByteByByteReadTheArchiveInBlocks) {
    if (threadReadCalls() < 0) GTEST_SKIP() << "the kernel counts no read calls here (/proc/thread-self/io)";
    vxtest::TempDir dir;
    const std::string path = dir / "exp.tar";
    // strings of a stored form, each read a byte at a time up to its zero
    std::string data;
    // Grows to at least 12388 bytes, just into a fourth block of 4096. Each line ends with a zero
    // byte, the mark up to which one string is read back.
    for (int i = 0; data.size() < 3 * 4096 + 100; ++i) data += "protocol line " + std::to_string(i) + '\0';
    writeArchive(path, {{"/protocol.dat", data}, {"/n", "next"}});
    TTarStorage tar;
    tar.openRead(path);
    iptr<TStream> s = tar.open("/protocol.dat", "r");
    // what counting costs by itself
    const long long c0 = threadReadCalls();
    // Nothing happens between the two counts, so their difference is the price of one
    // threadReadCalls() alone.
    const long long overhead = threadReadCalls() - c0;
    const long long before = threadReadCalls();
    std::string back;
    while (!s->eof()) {
        std::string one;
        *s >> one;
        // The extracted string comes without its closing zero, which is put back so the sum can be
        // compared with the member's bytes.
        back += one + '\0';
    }
    const long long calls = threadReadCalls() - before - overhead;
    EXPECT_EQ(back, data);
    // four blocks of the member, not one call per byte
    EXPECT_LE(calls, 4) << "read calls for " << data.size() << " bytes";
    // At least one call must show up; a count of zero would mean the counter measured nothing, and
    // the upper bound would prove nothing.
    EXPECT_GE(calls, 1);
}

TEST(TarStorage, ReadsAcrossTheBlockReadAheadGiveTheMembersBytes) {
    vxtest::TempDir dir;
    const std::string path = dir / "exp.tar";
    // Taken from the stream class so the positions below stay on the block borders if its
    // read-ahead size changes. The member is three blocks and 77 bytes long, so its last block is
    // a partial one.
    const int32_t block = TTarReadStream::kReadAhead;
    const std::string data = pattern(size_t(3 * block + 77), 'k');
    writeArchive(path, {{"/m", data}, {"/n", "next"}});
    TTarStorage tar;
    tar.openRead(path);
    iptr<TStream> s = tar.open("/m", "r");
    // Must hold the largest count handed to readAt below, block + 10 bytes.
    char buf[3 * 4096 + 200];
    // Places the stream first, so each check states its own start, while the block read ahead by
    // the previous check is still in the stream. A negative result counts as no bytes.
    const auto readAt = [&](int32_t at, int32_t count) {
        s->seek(at, 0);
        const int32_t n = s->read(buf, count);
        return std::string(buf, size_t(std::max(n, 0)));
    };
    EXPECT_EQ(readAt(0, 1), data.substr(0, 1));
    // the rest of the block and past its end, in one read
    EXPECT_EQ(readAt(block - 3, 10), data.substr(size_t(block - 3), 10));
    // back before the block read ahead, and into it again
    EXPECT_EQ(readAt(2, 5), data.substr(2, 5));
    EXPECT_EQ(readAt(block - 1, 2), data.substr(size_t(block - 1), 2));
    // larger than a block: read straight, after the bytes read ahead
    EXPECT_EQ(readAt(block + 1, block + 10), data.substr(size_t(block + 1), size_t(block + 10)));
    // the member's end bounds every read, read ahead or not
    EXPECT_EQ(readAt(3 * block + 70, 100), data.substr(size_t(3 * block + 70)));
    // The position equals the member's length, so there is nothing left to read, although padding
    // and the next member follow in the file.
    EXPECT_EQ(readAt(3 * block + 77, 1), "");
    std::string bytes;
    s->seek(0, 0);
    for (char c; s->read(&c, 1) == 1;) bytes += c;
    EXPECT_EQ(bytes, data);
    // the next member's bytes are never read ahead into this one
    iptr<TStream> n = tar.open("/n", "r");
    EXPECT_EQ(n->read(buf, 100), 4);
    EXPECT_EQ(std::string(buf, 4), "next");
}

TEST(TarStorage, AnArchiveCutShortUnderAReadStreamGivesOnlyWhatItHolds) {
    vxtest::TempDir dir;
    const std::string path = dir / "exp.tar";
    const std::string data = pattern(3000, 'c');
    writeArchive(path, {{"/m", data}});
    TTarStorage tar;
    tar.openRead(path);
    iptr<TStream> s = tar.open("/m", "r");
    // The index offset points at the member's data, behind its header; for this first member that
    // is 512. Cutting at offset + 100 leaves 100 of its 3000 bytes, while the stream was opened
    // with the full size.
    const int64_t offset = tar.index().at("/m").offset;
    // another program cuts the file inside the member
    ASSERT_EQ(::truncate(path.c_str(), off_t(offset + 100)), 0);
    std::string bytes;
    for (char c; s->read(&c, 1) == 1;) bytes += c;
    EXPECT_EQ(bytes, data.substr(0, 100));
    std::string text;
    // With no bytes left before the expected length, extracting a string raises instead of giving
    // a partial or empty one.
    EXPECT_THROW(*s >> text, Exception);
}

TEST(TarStorage, WriteStreamsAppendInClosingOrder) {
    vxtest::TempDir dir;
    const std::string path = dir / "exp.tar";
    TTarStorage tar;
    tar.openWrite(path);
    iptr<TStream> a = tar.open("/a", "w");
    iptr<TStream> b = tar.open("/b", "w");
    a->write("aaa", 3);
    b->write("bb", 2);
    b->close();
    b->close();  // a second close writes nothing
    // The stream was never closed by hand; dropping the last reference does it. That puts /a
    // behind /b, which was opened later but closed earlier.
    a = nullptr;  // released: written too
    tar.close();
    const std::string bytes = vxtest::readFile(path);
    // Each member takes a header and one data block, and two end blocks follow: 2 + 2 + 2. The
    // second header therefore starts at 1024.
    ASSERT_EQ(bytes.size(), size_t(512 * 6));
    EXPECT_STREQ(bytes.data(), "./b");
    EXPECT_STREQ(bytes.data() + 1024, "./a");

    // A member still open fails the archive's close, and its own close
    // after it is refused and says so.
    tar.openWrite(dir / "other.tar");
    iptr<TStream> late = tar.open("/late", "w");
    late->write("x", 1);
    EXPECT_THROW(tar.close(), Exception);
    EXPECT_THROW(late->close(), Exception);
    EXPECT_FALSE(std::filesystem::exists(dir / "other.tar"));
}

// The archive's bytes with every header's time and checksum blanked, so two
// archives written a second apart compare equal.
std::string withoutTimes(std::string bytes) {
    // Steps from header to header and stops at the first block without type '0' at byte 156, which
    // a zero end block lacks. The 20 blanked bytes are the 12 of the time and the 8 of the
    // checksum behind it. Data is rounded up to whole blocks: 513 bytes advance by 512 + 1024.
    size_t at = 0;
    while (at + 512 <= bytes.size() && bytes[at + 156] == '0') {
        bytes.replace(at + 136, 20, 20, ' ');
        const int64_t size = std::stoll(bytes.substr(at + 124, 11), nullptr, 8);
        at += 512 + size_t((size + 511) / 512 * 512);
    }
    return bytes;
}

// Members larger than the write buffer go to the archive in pieces behind a
// header whose size is filled in at the close; the archive has the same
// bytes as one whose members were kept whole in memory (a member opened while
// another holds the buffer), and GNU tar reads it. Seeks back into what is
// already in the archive overwrite and read there.
TEST(TarStorage, MembersLargerThanTheBufferStreamWithTheSameBytes) {
    vxtest::TempDir dir;
    // Two full buffers and a remainder, so the member has to stream and still has bytes in the
    // buffer when the seeks below begin.
    const int32_t kBig = TTarStorage::kBufferSize * 2 + 777;
    std::string big = pattern(size_t(kBig), 'g');
    const std::string streamed = dir / "streamed.tar", whole = dir / "whole.tar";
    {
        TTarStorage tar;
        tar.openWrite(streamed);
        iptr<TStream> s = tar.open("/camera0/big", "w");
        for (int32_t at = 0; at < kBig; at += 100000) s->write(big.data() + at, std::min(100000, kBig - at));
        EXPECT_EQ(s->size(), kBig);
        // over bytes in the archive, across into the buffer, and read back
        EXPECT_EQ(s->seek(TTarStorage::kBufferSize * 2 - 3, 0), TTarStorage::kBufferSize * 2 - 3);
        EXPECT_EQ(s->write("XYZUVW", 6), 6);
        // The expected string gets the same change as the stream, here and after each further
        // write, so it remains the reference for the whole member.
        big.replace(size_t(TTarStorage::kBufferSize) * 2 - 3, 6, "XYZUVW");
        s->seek(10, 0);
        s->write("abc", 3);
        big.replace(10, 3, "abc");
        std::string back(20, '\0');
        // The 20 bytes reach from 10 before the buffer border to 10 after it: 7 old bytes, the 6
        // just written, and 7 old ones.
        s->seek(TTarStorage::kBufferSize * 2 - 10, 0);
        EXPECT_EQ(s->read(back.data(), 20), 20);
        EXPECT_EQ(back, big.substr(size_t(TTarStorage::kBufferSize) * 2 - 10, 20));
        // past the end: zeros up to the new position
        EXPECT_EQ(s->seek(5, 2), kBig + 5);
        s->write("!", 1);
        big += std::string(5, '\0') + "!";
        // a member closed while the big one streams follows it
        iptr<TStream> small = tar.open("/small", "w");
        small->write("tiny", 4);
        small->close();
        s->close();
        tar.close();
    }
    {
        TTarStorage tar;
        tar.openWrite(whole);
        iptr<TStream> small = tar.open("/small", "w");
        small->write("tiny", 4);  // holds the buffer: the big member stays in memory
        iptr<TStream> s = tar.open("/camera0/big", "w");
        s->write(big.data(), int32_t(big.size()));
        // Closed before /small so that both archives hold the members in the same order. Members
        // kept in memory enter the archive when they close, whereas the streamed one had its place
        // from the start.
        s->close();
        small->close();
        tar.close();
    }
    const std::string bytes = vxtest::readFile(streamed);
    // The whole files are compared, so header fields, padding and end blocks have to agree as well
    // as the data.
    EXPECT_EQ(withoutTimes(bytes), withoutTimes(vxtest::readFile(whole)));
    EXPECT_STREQ(bytes.data(), "./camera0/big");

    TTarStorage tar;
    tar.openRead(streamed);
    EXPECT_EQ(readMember(tar, "/camera0/big"), big);
    EXPECT_EQ(readMember(tar, "/small"), "tiny");
    const RunResult list = run("tar -tvf " + quoted(streamed));
    EXPECT_EQ(list.status, 0) << list.output;
    EXPECT_NE(list.output.find(std::to_string(big.size())), std::string::npos) << list.output;
    const RunResult extracted = run("tar -xOf " + quoted(streamed) + " ./camera0/big | cmp - " + quoted(streamed) +
                                    " 512 2>&1; tar -xOf " + quoted(streamed) + " ./camera0/big | wc -c");
    EXPECT_NE(extracted.output.find(std::to_string(big.size())), std::string::npos) << extracted.output;
    std::filesystem::create_directories(dir / "x");
    const RunResult x = run("tar -C " + quoted(dir / "x") + " -xf " + quoted(streamed));
    EXPECT_EQ(x.status, 0) << x.output;
    EXPECT_EQ(vxtest::readFile(dir / "x/camera0/big"), big);
}

// A member still open when the archive closes would be lost (its close comes
// too late): the close raises naming it and the previous archive stays, for a
// member streaming through the buffer and for one kept in memory alike. A
// failed write while streaming fails the save.
TEST(TarStorage, MemberLeftOpenFailsTheSaveOrFailingKeepsTheArchiveSound) {
    vxtest::TempDir dir;
    const std::string path = dir / "exp.tar";
    writeArchive(path, {{"/data.xml", "previous"}});
    const std::string previous = vxtest::readFile(path);
    const std::string big = pattern(size_t(TTarStorage::kBufferSize) + 4000, 'o');
    struct Case {
        const char* left;  // the member left open
        bool streaming;    // it is the one using the buffer
    };
    for (const Case c : {Case{"/streaming", true}, Case{"/in-memory", false}}) {
        SCOPED_TRACE(c.left);
        TTarStorage tar;
        tar.openWrite(path);
        // The first member to write gets the buffer, so its large data streams; the second writes
        // while the buffer is taken and stays in memory. In the first case the streaming member is
        // left open and /second is closed, in the other case it is the reverse.
        iptr<TStream> first = tar.open(c.streaming ? c.left : "/first", "w");
        first->write(big.data(), int32_t(big.size()));
        iptr<TStream> second = tar.open(c.streaming ? "/second" : c.left, "w");
        second->write("second", 6);
        iptr<TStream> done = tar.open("/done", "w");
        done->write("done", 4);
        done->close();
        (c.streaming ? second : first)->close();
        const std::string message = vxtest::errorOf([&] { tar.close(); });
        EXPECT_NE(message.find("not saved"), std::string::npos) << message;
        EXPECT_NE(message.find(std::string("member ") + c.left + " is still open"), std::string::npos) << message;
        EXPECT_EQ(vxtest::readFile(path), previous);
        // The failed save leaves no temporary file behind, only the archive and the backup.
        EXPECT_EQ(folderEntries(dir.path()), (std::vector<std::string>{"exp.tar", "exp.tar.bac"}));
        iptr<TStream> left = c.streaming ? first : second;
        EXPECT_THROW(left->close(), Exception);
    }
    // every member closed: all are in
    {
        TTarStorage tar;
        tar.openWrite(path);
        iptr<TStream> streaming = tar.open("/streaming", "w");
        streaming->write(big.data(), int32_t(big.size()));
        iptr<TStream> memory = tar.open("/in-memory", "w");
        memory->write("kept", 4);
        memory->close();
        streaming->close();
        tar.close();
    }
    TTarStorage tar;
    tar.openRead(path);
    EXPECT_EQ(tar.index().size(), 2u);
    EXPECT_EQ(readMember(tar, "/streaming"), big);
    EXPECT_EQ(readMember(tar, "/in-memory"), "kept");
    const RunResult list = run("tar -tf " + quoted(path));
    EXPECT_EQ(list.status, 0) << list.output;
    // The streaming member comes first although the one in memory was closed before it: its header
    // was already in the archive.
    EXPECT_EQ(list.output, "./streaming\n./in-memory\n");
    tar.close();

    // The disk fills while a large member streams: the save fails and the
    // previous archive stays.
    const std::string before = vxtest::readFile(path);
    ASSERT_NO_FATAL_FAILURE(expectInChildOnFullDisk(TTarStorage::kBufferSize + 100000, [&] {
        // The exit code records the path taken: 10 means it failed before or without a reported
        // member error, 20 that the member's write raised but the close did not answer as
        // expected, and 30 that the close claimed success. It becomes 0 only when both the write
        // and the close raised, the latter with "not saved".
        int code = 10;
        TTarStorage w;
        try {
            w.openWrite(path);
            iptr<TStream> s = w.open("/huge", "w");
            try {
                for (int i = 0; i < 3; ++i) s->write(big.data(), int32_t(big.size()));
                s->close();
            } catch (const Exception&) {
                code = 20;
            }
            w.close();
            code = 30;
        } catch (const Exception& e) {
            if (code == 20 && e.Message.find("not saved") != std::string::npos) code = 0;
        }
        return code;
    }));
    EXPECT_EQ(vxtest::readFile(path), before);
}

TEST(TarStorage, LongNamesUseThePrefixField) {
    vxtest::TempDir dir;
    const std::string path = dir / "long.tar";
    // With its leading dot the name has 165 bytes, more than the 100 of the name field. It is
    // split at a slash that is not stored: 99 bytes go to the prefix field at 345 and the last 65
    // to the name field at 0.
    const std::string longName = "/result/" + std::string(90, 'd') + "/" + std::string(60, 'f') + ".fimg";
    const std::string at99 = "/" + std::string(97, 'n');  // "." + name: 99 bytes, fits the name field
    writeArchive(path, {{longName, "long"}, {at99, "99"}});
    const std::string bytes = vxtest::readFile(path);
    EXPECT_STREQ(bytes.data(), (std::string(60, 'f') + ".fimg").c_str());
    EXPECT_STREQ(bytes.data() + 345, ("./result/" + std::string(90, 'd')).c_str());
    EXPECT_STREQ(bytes.data() + 1024, ("." + at99).c_str());

    TTarStorage tar;
    tar.openRead(path);
    EXPECT_EQ(readMember(tar, longName), "long");
    EXPECT_EQ(readMember(tar, at99), "99");

    const RunResult list = run("tar -tf " + quoted(path));
    EXPECT_EQ(list.status, 0) << list.output;
    EXPECT_NE(list.output.find("." + longName + "\n"), std::string::npos) << list.output;

    // No split fits the ustar fields: a clear error, and nothing is saved.
    TTarStorage w;
    w.openWrite(dir / "refused.tar");
    // The only slash is the leading one, so the part behind it keeps its 120 bytes and cannot fit
    // the name field wherever the name is split. The failed member then fails the whole archive.
    iptr<TStream> s = w.open("/" + std::string(120, 'z'), "w");
    const std::string error = vxtest::errorOf([&] { s->close(); });
    EXPECT_NE(error.find("member name too long"), std::string::npos) << error;
    EXPECT_THROW(w.close(), Exception);
    EXPECT_FALSE(std::filesystem::exists(dir / "refused.tar"));
}

TEST(TarStorage, MembersOf8GiBAreRefused) {
    vxtest::TempDir dir;
    TTarStorage tar;
    tar.openWrite(dir / "big.tar");
    // The size field has 11 octal digits, so the largest value is 8^11 - 1 = 2^33 - 1 and this is
    // the first size that does not fit. Calling writeHeader directly avoids producing the data.
    const std::string error = vxtest::errorOf([&] { tar.writeHeader("/huge", int64_t(1) << 33); });
    EXPECT_NE(error.find("8 GiB or more"), std::string::npos) << error;
}

TEST(TarStorage, GnuTarAndPythonReadOurArchives) {
    vxtest::TempDir dir;
    const std::string path = dir / "exp.tar";
    writeArchive(path, kSample);

    const RunResult list = run("tar -tvf " + quoted(path));
    ASSERT_EQ(list.status, 0) << list.output;
    for (const auto& [name, data] : kSample) {
        EXPECT_NE(list.output.find("." + name + "\n"), std::string::npos) << name;
        // The spaces on both sides keep the size from matching inside a longer number.
        EXPECT_NE(list.output.find(" " + std::to_string(data.size()) + " "), std::string::npos) << name;
    }
    EXPECT_NE(list.output.find("-rw-r--r-- verdilux/users"), std::string::npos) << list.output;
    for (const auto& [name, data] : kSample) {
        const RunResult member = run("tar -xOf " + quoted(path) + " " + quoted("." + name));
        EXPECT_EQ(member.status, 0) << name;
        // Error output is merged into the text, so equality also shows that tar printed no
        // warning.
        EXPECT_EQ(member.output, data) << name;
    }

    // Python's tarfile checks every header checksum and sizes.
    const std::string script =
        "import sys, tarfile, hashlib\n"
        "with tarfile.open(sys.argv[1]) as t:\n"
        "    for m in t.getmembers():\n"
        "        d = t.extractfile(m).read()\n"
        "        print(m.name, m.size, len(d), hashlib.sha1(d).hexdigest())\n";
    writeFile(dir / "check.py", script);
    const RunResult py = run("/usr/bin/python3 " + quoted(dir / "check.py") + " " + quoted(path));
    ASSERT_EQ(py.status, 0) << py.output;
    std::string expected;
    for (const auto& [name, data] : kSample) {
        writeFile(dir / "one", data);
        const RunResult sha = run("sha1sum " + quoted(dir / "one"));
        // The size appears twice because the script prints the header's size and the length it
        // really read. The first 40 characters of sha1sum's output are the digest; the file name
        // follows.
        expected += "." + name + " " + std::to_string(data.size()) + " " + std::to_string(data.size()) + " " +
                    sha.output.substr(0, 40) + "\n";
    }
    EXPECT_EQ(py.output, expected);
}

TEST(TarStorage, ReadsArchivesMadeByGnuTar) {
    vxtest::TempDir dir;
    const std::string src = dir / "src";
    std::filesystem::create_directories(src + "/camera0/deep/" + std::string(80, 'p'));
    writeFile(src + "/data.xml", "<FSDATA/>\n");
    writeFile(src + "/camera0/frame0000", pattern(3000, 'f'));
    writeFile(src + "/camera0/zero", "");
    const std::string longFile = "camera0/deep/" + std::string(80, 'p') + "/" + std::string(40, 'l');
    writeFile(src + "/" + longFile, "long one");

    struct Format {
        const char* option;
        const char* files;
    };
    // The two ways of listing files store names with and without a leading "./"; both must be
    // found under the same slash-led name. The pax and gnu forms check that their differences from
    // plain ustar do not disturb the index.
    for (const Format f : {Format{"--format=ustar", "."}, Format{"--format=ustar", "data.xml camera0"},
                           Format{"--format=pax", "."}, Format{"--format=gnu", "data.xml camera0"}}) {
        const std::string archive = dir / "gnu.tar";
        const RunResult made = run("tar " + std::string(f.option) + " -C " + quoted(src) + " -cf " + quoted(archive) +
                                   " " + f.files);
        ASSERT_EQ(made.status, 0) << made.output;
        TTarStorage tar;
        tar.openRead(archive);
        EXPECT_EQ(readMember(tar, "/data.xml"), "<FSDATA/>\n") << f.option;
        EXPECT_EQ(readMember(tar, "/camera0/frame0000"), pattern(3000, 'f')) << f.option;
        EXPECT_EQ(readMember(tar, "/camera0/zero"), "") << f.option;
        // The long name has 134 characters. GNU tar splits it into the prefix field only in the
        // ustar form; the others carry it in records of their own, so it is not looked up there.
        if (std::string(f.option) == "--format=ustar") {
            EXPECT_EQ(readMember(tar, "/" + longFile), "long one") << f.option;
        }
        EXPECT_FALSE(tar.exists("/camera0")) << "folders are not members";
    }
}

TEST(TarStorage, BackupKeepsTheFirstPreviousArchive) {
    vxtest::TempDir dir;
    // The two folders do not exist yet; opening the archive for writing has to create them.
    const std::string path = dir / "sub/folder/exp.tar";
    writeArchive(path, {{"/data.xml", "one"}});
    EXPECT_FALSE(std::filesystem::exists(path + ".bac"));
    writeArchive(path, {{"/data.xml", "two"}});
    // The first save had nothing to back up and the second kept "one". This third one finds a
    // backup and leaves it, so "two" is lost and .bac still holds "one".
    writeArchive(path, {{"/data.xml", "three"}});

    TTarStorage tar;
    tar.openRead(path);
    EXPECT_EQ(readMember(tar, "/data.xml"), "three");
    tar.openRead(path + ".bac");
    EXPECT_EQ(readMember(tar, "/data.xml"), "one");
    EXPECT_EQ(folderEntries(dir / "sub/folder"), (std::vector<std::string>{"exp.tar", "exp.tar.bac"}));
}

// Where hard links fail, a first backup that cannot be copied (a full disk)
// does not stop the save, but it is said: the previous archive is gone once
// the save commits.
TEST(TarStorage, BackupThatCannotBeCopiedIsAWarning) {
    vxtest::TempDir dir;
    const std::string path = dir / "exp.tar";
    const std::string big = pattern(300000, 'b');
    writeArchive(path, {{"/data.xml", "old"}, {"/camera0/big", big}});
    ASSERT_NO_FATAL_FAILURE(expectInChildOnFullDisk(100000, [&] {
        // Replaces the link call in the child only, since the fork gave it its own copy of the
        // seams. The backup then has to fall back to copying, and the old archive of more than
        // 300000 bytes exceeds the limit of 100000, while the new small one fits.
        safeFileSeams().link = [](const char*, const char*) {
            errno = EPERM;
            return -1;
        };
        vxtest::LogCapture log;
        try {
            writeArchive(path, {{"/data.xml", "new"}});
        } catch (const Exception&) {
            return 10;
        }
        const std::vector<std::string> lines = log.texts("TTarStorage");
        const std::string expected = "WARN TTarStorage::openWrite -> no backup '" + path +
                                     ".bac' of the previous archive: cannot copy: " + std::strerror(EFBIG);
        // The warning must appear exactly once. The lines go to stderr because the parent sees
        // nothing of the child's log but the exit code.
        if (std::count(lines.begin(), lines.end(), expected) != 1) {
            for (const auto& l : lines) std::fprintf(stderr, "%s\n", l.c_str());
            return 20;
        }
        // a backup already there is no failure
        log.clear();
        writeFile(path + ".bac", "first");
        writeArchive(path, {{"/data.xml", "newer"}});
        return log.texts("TTarStorage").empty() ? 0 : 30;
    }));
    TTarStorage tar;
    tar.openRead(path);
    EXPECT_EQ(readMember(tar, "/data.xml"), "newer");
    EXPECT_EQ(folderEntries(dir.path()), (std::vector<std::string>{"exp.tar", "exp.tar.bac"}));
}

TEST(TarStorage, UnfinishedSaveLeavesThePreviousArchive) {
    vxtest::TempDir dir;
    const std::string path = dir / "exp.tar";
    writeArchive(path, kSample);
    const std::string before = vxtest::readFile(path);
    {
        TTarStorage tar;
        tar.openWrite(path);
        iptr<TStream> s = tar.open("/data.xml", "w");
        s->write("new", 3);
        // The member is complete, yet it must not reach the archive: only the storage's own close
        // commits.
        s->close();
        // the caller fails here and the storage goes away without close
    }
    EXPECT_EQ(vxtest::readFile(path), before);
    {
        // Opening another archive also drops the unfinished one.
        TTarStorage tar;
        tar.openWrite(path);
        // The temporary handle closes the member and is released in the same statement, so no open
        // member plays a part here.
        iptr<TStream>(tar.open("/x", "w"))->close();
        tar.openRead(path);
        EXPECT_EQ(readMember(tar, "/data.xml"), kSample[0].second);
    }
    EXPECT_EQ(vxtest::readFile(path), before);
    // The backup is there although no second save ever finished, because it is made when the
    // archive is opened for writing and not at the commit.
    EXPECT_EQ(folderEntries(dir.path()), (std::vector<std::string>{"exp.tar", "exp.tar.bac"}));
}

TEST(TarStorage, AbandonedWriteKeepsThePreviousArchive) {
    vxtest::TempDir dir;
    const std::string path = dir / "exp.tar";
    writeArchive(path, kSample);
    const std::string before = vxtest::readFile(path);
    TTarStorage tar;
    tar.openWrite(path);
    iptr<TStream>(tar.open("/data.xml", "w"))->close();
    // Gives up the save on purpose: writing ends at once, and the close after it neither commits
    // nor raises.
    tar.abandon();
    EXPECT_FALSE(tar.isWriting());
    tar.close();  // nothing left to commit
    EXPECT_EQ(vxtest::readFile(path), before);
    EXPECT_EQ(folderEntries(dir.path()), (std::vector<std::string>{"exp.tar", "exp.tar.bac"}));
    // the storage is usable again
    tar.openRead(path);
    EXPECT_EQ(readMember(tar, "/data.xml"), kSample[0].second);
}

TEST(TarStorage, WriteFailureHalfWayFailsTheSave) {
    vxtest::TempDir dir;
    const std::string path = dir / "exp.tar";
    writeArchive(path, kSample);
    const std::string before = vxtest::readFile(path);

    // The child may write at most 8 KiB per file, as on a full disk.
    ASSERT_NO_FATAL_FAILURE(expectInChildOnFullDisk(8192, [&] {
        int code = 10;
        TTarStorage tar;
        try {
            tar.openWrite(path);
            // A frame takes a 512-byte header and 4096 bytes of padded data, 4608 together. Two
            // need 9216, over the limit of 8192, so a failure must come before all four are in.
            for (int i = 0; i < 4; ++i) {
                iptr<TStream> s = tar.open("/camera0/frame" + std::to_string(i), "w");
                const std::string frame = pattern(4000, char('a' + i));
                s->write(frame.data(), int32_t(frame.size()));
                try {
                    s->close();
                } catch (const Exception&) {
                    code = 20;  // the member's write was reported
                }
            }
            tar.close();
            code = 30;  // reported success: wrong
        } catch (const Exception& e) {
            // Success needs both reports: a member's close raised, and the archive's close then
            // refused with "not saved" even though later members may have closed.
            if (code == 20 && e.Message.find("not saved") != std::string::npos) code = 0;
        }
        return code;
    }));

    EXPECT_EQ(vxtest::readFile(path), before);
    TTarStorage tar;
    tar.openRead(path);
    for (const auto& [name, data] : kSample) EXPECT_EQ(readMember(tar, name), data) << name;
    EXPECT_EQ(folderEntries(dir.path()), (std::vector<std::string>{"exp.tar", "exp.tar.bac"}));
}

TEST(TarStorage, TruncationSweep) {
    vxtest::TempDir dir;
    const std::string good = dir / "good.tar";
    writeArchive(good, kSample);
    const std::string bytes = vxtest::readFile(good);
    const std::string cut = dir / "cut.tar";
    std::map<std::string, std::string> expected(kSample.begin(), kSample.end());
    int failed = 0, complete = 0;
    // Cut from the end (replacing the file each time is slow on some file
    // systems, which flush a file truncated to zero).
    writeFile(cut, bytes);
    // The decrement sits in the condition, so n runs from the full size down to 0 inclusive, and
    // the unsigned counter is never used after passing zero.
    for (size_t n = bytes.size() + 1; n-- > 0;) {
        ASSERT_EQ(::truncate(cut.c_str(), off_t(n)), 0);
        TTarStorage tar;
        try {
            tar.openRead(cut);
        } catch (const Exception& e) {
            // A cut may make the opening fail with this one message only. Any other cut must open,
            // with an index that lists just the members whose data is whole.
            EXPECT_NE(e.Message.find("runs past the end"), std::string::npos) << n << ": " << e.Message;
            ++failed;
            continue;
        }
        // What was indexed is complete.
        for (const auto& [name, file] : tar.index()) ASSERT_EQ(readMember(tar, name), expected[name]) << n;
        if (tar.index().size() == expected.size()) ++complete;
    }
    // Both outcomes must have occurred, otherwise the sweep would pass without having tested one
    // of them.
    EXPECT_GT(failed, 0);
    EXPECT_GT(complete, 0);
}

TEST(TarStorage, DamagedHeadersGiveClearErrors) {
    vxtest::TempDir dir;
    const std::string good = dir / "good.tar";
    writeArchive(good, {{"/a", "alpha"}, {"/b", "beta"}});
    const std::string bytes = vxtest::readFile(good);

    // Returns a copy of the archive with the header of /b changed; it starts at 1024, after the
    // header and single data block of /a. With fixSum the checksum is computed anew, so the reader
    // gets past that check and reaches the damaged field.
    auto withSecondHeader = [&](const std::function<void(char*)>& change, bool fixSum) {
        std::string b = bytes;
        char* h = b.data() + 1024;
        change(h);
        if (fixSum) {
            unsigned sum = 8 * ' ';
            for (int i = 0; i < 512; ++i)
                if (i < 148 || i >= 156) sum += uint8_t(h[i]);
            // Writes six octal digits and a zero byte, leaving the field's last byte alone. Six
            // digits suffice: 504 bytes of 255 plus 256 give 128776, octal 373410.
            std::snprintf(h + 148, 7, "%06o", sum);
        }
        return b;
    };
    struct Case {
        const char* what;
        std::string archive;
        const char* message;
    };
    const Case cases[] = {
        {"checksum", withSecondHeader([](char* h) { h[0] = 'X'; }, false), "bad header checksum"},
        {"negative size", withSecondHeader([](char* h) { std::memcpy(h + 124, "-0000000001", 11); }, true),
         "size field is not an octal number"},
        {"base-256 size", withSecondHeader([](char* h) { h[124] = char(0x80); }, true),
         "size field is not an octal number"},
        {"oversize", withSecondHeader([](char* h) { std::memcpy(h + 124, "77777777777", 11); }, true),
         "runs past the end of the archive"},
    };
    for (const Case& c : cases) {
        writeFile(dir / "bad.tar", c.archive);
        TTarStorage tar;
        try {
            tar.openRead(dir / "bad.tar");
            ADD_FAILURE() << c.what;
        } catch (const Exception& e) {
            EXPECT_NE(e.Message.find(c.message), std::string::npos) << c.what << ": " << e.Message;
            // The first three errors name the header's offset. The oversize value is a valid octal
            // number, so it passes the field check and fails later against the archive's length,
            // where no offset is asked for.
            if (std::string(c.what) != "oversize") {
                EXPECT_NE(e.Message.find("at offset 1024"), std::string::npos) << e.Message;
            }
        }
        // The header of /a was sound and came first, but a failed opening keeps nothing of what it
        // had read.
        EXPECT_FALSE(tar.exists("/a")) << c.what;
    }

    // A zero block in the middle ends the index.
    std::string ended = bytes;
    // A zeroed header reads as the end mark, so the rest is left out without an error even though
    // the data of /b is still there.
    std::memset(ended.data() + 1024, 0, 512);
    writeFile(dir / "ended.tar", ended);
    TTarStorage tar;
    tar.openRead(dir / "ended.tar");
    EXPECT_TRUE(tar.exists("/a"));
    EXPECT_FALSE(tar.exists("/b"));
}

TEST(TarStorage, OffsetsBeyond2GiB) {
    vxtest::TempDir dir;
    const std::string path = dir / "sparse.tar";
    // A member of just over 2 GiB (a hole in the file), then a small one.
    const int64_t bigSize = (int64_t(1) << 31) + 1000;
    TTarStorage tar;
    tar.openWrite(path);
    // Writes a header only; the data is never produced. Its size is above what a 32-bit signed
    // integer holds.
    tar.writeHeader("/big", bigSize);
    tar.close();  // the end blocks stand where the data would go; patched below
    const std::string head = vxtest::readFile(path).substr(0, 512);

    const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, head.data(), 512, 0), 512);
    // Where the next header belongs: the size rounded up to whole blocks, behind the first header.
    // 2^31 + 1000 rounds to 2^31 + 1024, so this is 2^31 + 1536.
    const int64_t next = 512 + ((bigSize + 511) & ~int64_t(511));
    TTarStorage small;
    small.openWrite(dir / "small.tar");
    iptr<TStream> s = small.open("/after", "w");
    s->write("beyond", 6);
    s->close();
    small.close();
    const std::string tail = vxtest::readFile(dir / "small.tar");
    // The complete small archive, end blocks included, goes behind the gap. Writing past the
    // file's end leaves a hole, so the 2 GiB are not really written.
    ASSERT_EQ(::pwrite(fd, tail.data(), tail.size(), off_t(next)), ssize_t(tail.size()));
    ::close(fd);

    TTarStorage back;
    back.openRead(path);
    ASSERT_TRUE(back.exists("/after"));
    EXPECT_EQ(back.index().at("/after").offset, next + 512);
    EXPECT_EQ(readMember(back, "/after"), "beyond");
    // The big member is indexed, and the one behind it is reachable, but opening it as a stream is
    // refused because of its size.
    const std::string error = vxtest::errorOf([&] { back.open("/big", "r"); });
    EXPECT_NE(error.find("too large for a stream"), std::string::npos) << error;
}

TEST(TarStorage, XmlDocumentAsMember) {
    vxtest::TempDir dir;
    const std::string path = dir / "exp.tar";
    TSelection sel;
    // Quotes, an ampersand and angle brackets must be escaped in an attribute, so a lost escape
    // shows in xmllint or in the name loaded back.
    sel.name = "Tray \"A\" & <B>";
    {
        TTarStorage tar;
        tar.openWrite(path);
        iptr<TStream> s = tar.open("/visual/shapes.xsel", "w");
        TXmlDoc::saveTo(sel, *s);
        s->close();
        tar.close();
    }
    const RunResult lint = run("tar -xOf " + quoted(path) + " ./visual/shapes.xsel | xmllint --noout -");
    // The status is that of xmllint, the last command in the pipe; it is 0 when the extracted
    // member is well-formed XML.
    EXPECT_EQ(lint.status, 0) << lint.output;
    TTarStorage tar;
    tar.openRead(path);
    iptr<TStream> s = tar.open("/visual/shapes.xsel", "r");
    TSelection back;
    TXmlDoc::loadFrom(back, *s);
    EXPECT_EQ(back.name, sel.name);
}
