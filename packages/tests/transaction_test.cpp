// File transactions: numbered backups, commit and rollback, nesting, the
// steps that fail, and the file steps beneath them (folder chains, moves
// across file systems, tree deletion that follows no link).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "packages/files.h"
#include "packages/transaction.h"
#include "repo_server.h"

using namespace packages;
using pkgtest::read;
using pkgtest::write;
namespace fs = std::filesystem;

// Undo order matters because one file is backed up twice. Last first, "new a 1" comes back over
// "new a 2", then "old b", then "old a" over "new a 1"; taken first to last, a.txt would end as
// "new a 1".
TEST(Transaction, BackupsAreNumberedThroughTheProcessAndRollbackRestoresInReverse) {
    vxtest::TempDir dir;
    const std::string a = dir / "a.txt", b = dir / "b.txt";
    write(a, "old a");
    write(b, "old b");
    // The counter is process-wide and is not reset between tests, so the names are worked out from
    // its present value: from 0, they are a.txt1.backup, b.txt2.backup and a.txt3.backup.
    const int n = Transaction::backupCount();  // 0 in a process of its own
    {
        Transaction t;
        protectFile(a);
        EXPECT_EQ(read(a + std::to_string(n + 1) + ".backup"), "old a");
        write(a, "new a 1");
        protectFile(b);
        EXPECT_EQ(read(b + std::to_string(n + 2) + ".backup"), "old b");
        protectFile(a);  // a second write of the same file: a second backup
        EXPECT_EQ(read(a + std::to_string(n + 3) + ".backup"), "new a 1");
        write(a, "new a 2");
        write(b, "new b");
    }
    EXPECT_EQ(read(a), "old a");
    EXPECT_EQ(read(b), "old b");
    // Two entries are the files themselves: each backup was renamed back, so no numbered name may
    // remain.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);
}

TEST(Transaction, CommitDeletesBackupsAndKeepsNewFiles) {
    vxtest::TempDir dir;
    const std::string a = dir / "a.txt", fresh = dir / "fresh.txt";
    write(a, "old");
    {
        Transaction t;
        protectFile(a);
        write(a, "new");
        // The step holds no backup path, so finish has nothing to delete; a rollback would delete
        // the file at this path instead.
        protectFile(fresh);  // nothing there: no backup, registered all the same
        write(fresh, "made");
        // Without a journal this only sets the flag. The backup of a.txt is deleted when the scope
        // closes and the destructor calls end.
        t.commit();
    }
    EXPECT_EQ(read(a), "new");
    EXPECT_EQ(read(fresh), "made");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);
}

TEST(Transaction, RollbackDeletesCreatedFilesAndFoldersAndAnEmptyOneTouchesNothing) {
    vxtest::TempDir dir;
    write(dir / "keep", "k");
    const std::string before = pkgtest::treePicture(dir.path());
    {
        Transaction empty;
    }
    {
        Transaction t;
        // The folders are made before the file is protected, so the reverse order deletes the file
        // first. The other way round, rmdir would meet a folder that is not empty, and
        // TFolderCreate::undo leaves such a folder standing without raising.
        makeFolders(dir / "new/deeper");
        protectFile(dir / "new/deeper/file");
        write(dir / "new/deeper/file", "x");
    }
    EXPECT_EQ(pkgtest::treePicture(dir.path()), before);
}

TEST(Transaction, WithoutAnOpenTransactionFilesAreOverwrittenWithoutBackup) {
    vxtest::TempDir dir;
    write(dir / "a", "old");
    EXPECT_FALSE(Transaction::isOpen());
    // Returns before a TFileBackup is made. Inside a transaction the file would have been renamed
    // away, and the read below would find nothing at the path.
    protectFile(dir / "a");
    EXPECT_EQ(read(dir / "a"), "old");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(Transaction, NestedTransactionsTakeStepsInnerFirst) {
    vxtest::TempDir dir;
    write(dir / "a", "a0");
    write(dir / "b", "b0");
    {
        Transaction outer;
        {
            // Becomes the current transaction and remembers the outer one, so the step for "a" is
            // registered here. Its end makes the outer one current again, which then gets the step
            // for "b".
            Transaction inner;
            protectFile(dir / "a");
            write(dir / "a", "a1");
            inner.commit();
        }
        EXPECT_EQ(read(dir / "a"), "a1");  // the inner commit made it final
        protectFile(dir / "b");
        write(dir / "b", "b1");
    }  // the outer one rolls back only its own step
    EXPECT_EQ(read(dir / "a"), "a1");
    EXPECT_EQ(read(dir / "b"), "b0");
    EXPECT_FALSE(Transaction::isOpen());
}

TEST(Transaction, AFolderWhereAFileIsBackedUpRaisesAndIsLeftAlone) {
    vxtest::TempDir dir;
    write(dir / "x/inside", "i");
    Transaction t;
    // The folder is found before a backup number is taken and before the step is added, so the
    // transaction holds no operation and its end answers true.
    EXPECT_EQ(vxtest::errorOf([&] { protectFile(dir / "x"); }),
              "TFileBackup::apply -> " + (dir / "x") + " is a folder, not a file");
    EXPECT_TRUE(t.end());
    EXPECT_EQ(read(dir / "x/inside"), "i");
}

TEST(Transaction, AStepThatCannotBeUndoneIsLoggedAndTheEndSaysSo) {
    vxtest::TempDir dir;
    write(dir / "a", "old");
    write(dir / "b", "old b");
    vxtest::LogCapture log;
    Transaction t;
    // Protected first and therefore undone last: the failure on "a" comes before it and must not
    // stop the loop.
    protectFile(dir / "b");
    write(dir / "b", "new b");
    // Renames "a" to its backup, which leaves the path free for the folder made next. The undo
    // then raises before its rename, so that backup stays under its numbered name.
    protectFile(dir / "a");
    // something made a folder where the new file should be: it cannot go
    fs::create_directories(dir / "a/blocker");
    EXPECT_FALSE(t.end());
    EXPECT_EQ(read(dir / "b"), "old b");  // the other step was still undone
    const auto lines = log.texts("Transaction");
    // One failed step gives two lines, its text at DEBUG and the reason at ERROR; the step that
    // went well gives none.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "DEBUG File create: " + (dir / "a"));
    EXPECT_EQ(lines[1], "ERROR deleteFile -> " + (dir / "a") + " is a folder");
}

TEST(Files, MoveAcrossFileSystemsCopiesBesideThenRenames) {
    vxtest::TempDir dir;
    vxtest::TempDir shmParent;
    std::string templ = "/dev/shm/vxpkg-XXXXXX";
    ASSERT_TRUE(::mkdtemp(templ.data()));
    struct stat a, b;
    ASSERT_EQ(::stat(templ.c_str(), &a), 0);
    ASSERT_EQ(::stat(dir.path().c_str(), &b), 0);
    // Within one file system a plain rename would do, and the copy this test is about would not be
    // needed.
    ASSERT_NE(a.st_dev, b.st_dev) << "/dev/shm and the temporary folder must be different file systems";
    write(templ + "/src", std::string(200000, 'z'));
    ::chmod((templ + "/src").c_str(), 0755);
    write(dir / "dst", "old");
    moveFile(templ + "/src", dir / "dst");
    EXPECT_EQ(read(dir / "dst"), std::string(200000, 'z'));
    EXPECT_FALSE(exists(templ + "/src"));
    struct stat st;
    ASSERT_EQ(::stat((dir / "dst").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);  // no temporary left
    fs::remove_all(templ);
}

TEST(Files, DeleteTreeFollowsNoLinkAndReportsNothingForAMissingFolder) {
    vxtest::TempDir dir, outside;
    write(outside / "precious", "p");
    write(dir / "t/sub/f", "f");
    // One link lies directly in the tree and one a level deeper. A deletion that went through
    // either would take "precious" with it.
    fs::create_symlink(outside.path(), dir / "t/link");
    fs::create_symlink(outside.path(), dir / "t/sub/link2");
    EXPECT_EQ(deleteTree(dir / "t"), "");
    EXPECT_FALSE(exists(dir / "t"));
    EXPECT_EQ(read(outside / "precious"), "p");
    EXPECT_EQ(deleteTree(dir / "none"), "");
    EXPECT_EQ(deleteTree(""), "");
}

TEST(Files, MakeFoldersRefusesAFileInTheChain) {
    vxtest::TempDir dir;
    // The file stands where a folder of the chain is needed; the message must name that part, not
    // the whole path asked for.
    write(dir / "file", "x");
    EXPECT_EQ(vxtest::errorOf([&] { makeFolders(dir / "file/sub"); }),
              "makeFolders -> " + (dir / "file") + " exists and is no folder");
}

TEST(Files, PrivateFoldersAreNewAndOnlyTheOwnersEach) {
    vxtest::TempDir home;
    vxtest::useUserFoldersBelow(home.path());
    const std::string a = makePrivateFolder("install-"), b = makePrivateFolder("install-");
    EXPECT_NE(a, b);
    for (const std::string& f : {a, b}) {
        struct stat st;
        // lstat looks at the entry itself, so a link to a private folder would not pass for one.
        ASSERT_EQ(::lstat(f.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        // rfind from position 0 can match only at the start, which makes this a prefix test.
        EXPECT_EQ(f.rfind(home.path() + "/ovutemp/install-", 0), 0u) << f;
    }
}
