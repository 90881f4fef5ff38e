/*
 * Checks the folder storage against the real file system: members are written through TDirStorage
 * and then looked up by their plain paths. Each test that touches the disc works in its own
 * temporary folder, with the storage root or the tree to delete one level below it, so anything
 * that escapes shows up beside it. Member names pass through the same cleaning that memberName is
 * tested for, which keeps them below the root. Failures are checked by their message and by what
 * they leave on the disc.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "base/storage/storage.h"
#include "test_util.h"

using namespace ko;

// A name is resolved as text, part by part: empty parts and single dots vanish, and a double dot
// takes away the part before it or, at the root, nothing. So "/a/./b/../c" goes a, b, back to a,
// then c. Only a part that is exactly two dots counts, which is why "/..hidden/x.." stays as it
// is.
TEST(Storage, MemberNamesStayInside) {
    const std::pair<const char*, const char*> cases[] = {
        {"/data.xml", "/data.xml"},
        {"data.xml", "/data.xml"},
        {"./data.xml", "/data.xml"},
        {"//camera0///frame0001", "/camera0/frame0001"},
        {"/camera0/", "/camera0"},
        {"/x/../data.xml", "/data.xml"},
        {"/../../etc/passwd", "/etc/passwd"},
        {"../..", "/"},
        {"", "/"},
        {"/a/./b/../c", "/a/c"},
        {"/..hidden/x..", "/..hidden/x.."},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(memberName(in), out) << in;
}

TEST(Storage, FolderStorageMembersAreFilesInside) {
    vxtest::TempDir dir;
    const std::string root = dir / "exp";
    TDirStorage store;
    store.openWrite(root);
    store.createFolder("/camera0");
    EXPECT_TRUE(std::filesystem::is_directory(root + "/camera0"));
    {
        // The first double dot takes away "result", the other two stop at the root, so the member
        // becomes "/outside.txt". The block releases the stream before the file is looked for.
        iptr<TStream> s = store.open("/result/../../../outside.txt", "w");
        s->write("inside", 6);
    }
    EXPECT_TRUE(std::filesystem::exists(root + "/outside.txt"));
    EXPECT_FALSE(std::filesystem::exists(dir / "outside.txt"));
    {
        iptr<TStream> s = store.open("/camera0/frame", "w");
        s->write("frame", 5);
    }
    store.openRead(root);
    EXPECT_TRUE(store.exists("camera0/frame"));
    // exists answers for files only; the folder made above does not count as a member.
    EXPECT_FALSE(store.exists("/camera0"));
    iptr<TStream> r = store.open("/camera0/frame", "r");
    char buf[8] = {};
    // Eight bytes are asked for and five come; the zeroed buffer ends the string after them.
    EXPECT_EQ(r->read(buf, 8), 5);
    EXPECT_EQ(std::string(buf), "frame");
    try {
        store.open("/nothing", "r");
        FAIL();
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message, "File not found:/nothing");
    }
    EXPECT_THROW(store.open("/x", "q"), Exception);

    std::string seen;
    store.OnLoad = [&](const std::string& file, const std::string& folder) { seen = file + "|" + folder; };
    // OnLoad must stay silent on a save; a load hands it the file name as given and the storage's
    // root.
    store.notifySave("exp.tar");
    EXPECT_EQ(seen, "");
    store.notifyLoad("exp.tar");
    EXPECT_EQ(seen, "exp.tar|" + root);
}

namespace {

// The temporary stream closes at the end of the statement, so the bytes are in the file when the
// function returns.
void putFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

}  // namespace

// A member written whole holds exactly the new bytes whatever the file held
// before, and stays the same file (links and permissions), as a file emptied
// and written again would.
TEST(Storage, AFolderMemberWrittenWholeReplacesWhatTheFileHeld) {
    vxtest::TempDir dir;
    const std::string root = dir / "exp";
    TDirStorage store;
    store.openWrite(root);
    const struct {
        const char* what;
        std::string before;  // "-": no file yet
        std::string after;
    } cases[] = {
        {"new file", "-", "new bytes"},
        {"shorter than before", std::string(5000, 'o'), std::string(300, 'n')},
        {"longer than before", "old", std::string(70000, 'n')},
        {"as long as before", "abcdef", "ghijkl"},
        {"emptied", "something", ""},
    };
    int k = 0;
    for (const auto& c : cases) {
        // A fresh number for each case keeps one case from finding the file of another.
        const std::string name = "/export/sub/" + std::to_string(k++) + ".jpg";
        const std::string path = root + name;
        struct stat before{};
        if (c.before != "-") {
            // Skipped for the first case, which therefore also shows that writeMember creates the
            // missing folders itself.
            std::filesystem::create_directories(root + "/export/sub");
            putFile(path, c.before);
            ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
            // A second name for the same file: if the member were replaced by a new file instead
            // of rewritten, the link would keep the old bytes and the inode would change.
            ASSERT_EQ(::link(path.c_str(), (path + ".link").c_str()), 0);
            ASSERT_EQ(::stat(path.c_str(), &before), 0);
        }
        store.writeMember(name, c.after);
        EXPECT_EQ(fileToString(path), c.after) << c.what;
        struct stat after{};
        ASSERT_EQ(::stat(path.c_str(), &after), 0) << c.what;
        if (c.before != "-") {
            EXPECT_EQ(after.st_ino, before.st_ino) << c.what;
            EXPECT_EQ(after.st_mode & 0777, 0640u) << c.what;
            EXPECT_EQ(fileToString(path + ".link"), c.after) << c.what;
        } else {
            // The mask can only be read by setting it, so it is set to 0 and put back at once. A
            // mask of 022 gives a new file 0644.
            const mode_t mask = ::umask(0);
            ::umask(mask);
            EXPECT_EQ(after.st_mode & 0777, 0666u & ~mask) << c.what;
        }
    }
    // names stay inside the storage; a name of nothing and a folder in the
    // way raise
    store.writeMember("/result/../../../outside.txt", "inside");
    EXPECT_EQ(fileToString(root + "/outside.txt"), "inside");
    EXPECT_FALSE(std::filesystem::exists(dir / "outside.txt"));
    EXPECT_THROW(store.writeMember("/", "x"), Exception);
    try {
        // The cases above left a folder of this name, so opening it as a file fails; the message
        // gives the member's name.
        store.writeMember("/export/sub", "x");
        FAIL();
    } catch (const Exception& e) {
        EXPECT_NE(e.Message.find("cannot open the member /export/sub"), std::string::npos) << e.Message;
    }
}

// A write that stops half-way (here at the file size limit) raises and
// leaves the bytes written up to there and nothing of the old file, the
// same as a writer that empties the file first. In a child process, whose
// size limit is its own.
TEST(Storage, AFolderMemberWriteThatFailsKeepsOnlyTheBytesWrittenSoFar) {
    vxtest::TempDir dir;
    const std::string root = dir / "exp";
    std::filesystem::create_directories(root);
    putFile(root + "/frame.png", std::string(100, 'o'));
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child leaves through _exit so that it does not carry on with the test run or destroy the
    // TempDir, whose files the parent still reads.
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        // With SIGXFSZ ignored, a write beyond the limit fails with "File too large" instead of
        // killing the child. Of the 80 bytes, 50 fit and the rest is refused.
        const rlimit limit{50, 50};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(3);
        TDirStorage store;
        store.openRead(root);
        try {
            store.writeMember("/frame.png", std::string(80, 'n'));
        } catch (const Exception& e) {
            ::_exit(e.Message.find("cannot write the member /frame.png: File too large") == 0 ? 0 : 2);
        }
        ::_exit(1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A child ended by a signal has no exit code, so this comes before the code is read.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: no failure raised, 2: another message, 3: no limit";
    // The old file held 100 bytes, so a length of exactly 50 also shows that its tail is gone.
    EXPECT_EQ(fileToString(root + "/frame.png"), std::string(50, 'n'));
}

TEST(Storage, DeleteFolderRemovesTheTreeButNotLinkTargets) {
    vxtest::TempDir dir;
    const std::string keep = dir / "keep";
    std::filesystem::create_directories(keep);
    std::filesystem::create_directories(dir / "tree/a/b");
    { std::ofstream(dir / "tree/a/b/f") << "x"; }
    { std::ofstream(keep + "/precious") << "y"; }
    // The link leads out of the tree. Deleting must remove the link itself; following it would
    // take the file in "keep" along.
    std::filesystem::create_directory_symlink(keep, dir / "tree/a/link");
    EXPECT_EQ(deleteFolder(dir / "tree"), "");
    EXPECT_FALSE(std::filesystem::exists(dir / "tree"));
    EXPECT_TRUE(std::filesystem::exists(keep + "/precious"));
    // The result is an error text, empty on success. An empty path counts as nothing to do, a
    // missing folder as an error.
    EXPECT_EQ(deleteFolder(""), "");
    EXPECT_NE(deleteFolder(dir / "never there"), "");
}
