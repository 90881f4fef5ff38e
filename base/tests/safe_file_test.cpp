#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <set>
#include <thread>

#include "base/exception.h"
#include "base/object.h"
#include "base/storage/safe_file.h"
#include "base/storage/tar_storage.h"
#include "test_util.h"

using namespace ko;

TEST(SafeFile, ReplacesOnlyOnCommitAndKeepsPermissions) {
    vxtest::TempDir dir;
    const std::string path = dir / "settings";
    { std::ofstream(path) << "old"; }
    ::chmod(path.c_str(), 0640);
    {
        TSafeFile f(path);
        f.write("new", 3);
        EXPECT_EQ(vxtest::readFile(path), "old");
    }  // not committed
    EXPECT_EQ(vxtest::readFile(path), "old");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);

    TSafeFile f(path);
    f.write("new", 3);
    f.writeZeros(2);
    EXPECT_EQ(f.size(), 5);
    f.commit();
    EXPECT_EQ(vxtest::readFile(path), std::string("new\0\0", 5));
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_THROW(f.write("x", 1), Exception);

    EXPECT_TRUE(keepBackup(path, path + ".bac"));
    EXPECT_FALSE(keepBackup(path, path + ".bac"));
    EXPECT_FALSE(keepBackup(dir / "missing", dir / "missing.bac"));
}

namespace {

std::set<std::string> namesIn(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder)) names.insert(e.path().filename().string());
    return names;
}

// The temporary files of the given process in the folder.
std::vector<std::string> tempsOf(const std::string& folder, pid_t pid) {
    std::vector<std::string> found;
    const std::string prefix = ".vxtmp." + std::to_string(pid) + ".";
    for (const std::string& name : namesIn(folder))
        if (name.rfind(prefix, 0) == 0) found.push_back(name);
    return found;
}

// Restores the real calls when a test that played a file system ends.
struct SeamsReset {
    ~SeamsReset() { safeFileSeams() = TSafeFileSeams{}; }
};

void killAndReap(pid_t pid) {
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
}

// A child process that runs `save`, which begins a save and calls the hold it
// is given while the save is half done: the hold says so and never returns,
// and the child is killed there. Returns the dead child's pid.
template <class Save>
pid_t killedDuringSave(Save save) {
    int ready[2];
    if (::pipe(ready) != 0) return -1;
    const pid_t child = ::fork();
    if (child < 0) return -1;
    if (child == 0) {
        save([&] {
            char c = 'x';
            (void)!::write(ready[1], &c, 1);
            for (;;) ::pause();
        });
        ::_exit(1);  // the save ended before it held: never reached
    }
    ::close(ready[1]);
    char c = 0;
    const bool said = ::read(ready[0], &c, 1) == 1;
    ::close(ready[0]);
    killAndReap(child);
    return said ? child : -1;
}

}  // namespace

// A save killed before its rename leaves its temporary file; the next save of
// the same file removes it, and only temporary files of processes that are gone.
TEST(SafeFile, NextSaveRemovesTheTemporaryFileOfAKilledSave) {
    vxtest::TempDir dir;
    const std::string path = dir / "settings";
    { std::ofstream(path) << "old"; }
    const pid_t child = killedDuringSave([&](auto hold) {
        TSafeFile f(path);
        f.writeZeros(1 << 20);
        hold();
    });
    ASSERT_GT(child, 0);
    const auto stale = tempsOf(dir.path(), child);
    ASSERT_EQ(stale.size(), 1u);
    EXPECT_EQ(stale[0].size(), (".vxtmp." + std::to_string(child) + ".settings.XXXXXX").size());
    EXPECT_EQ(vxtest::readFile(path), "old");

    // kept: a running process's (pid 1 always runs), this process's (another
    // save may be running), and names that only look alike; gone: the dead
    // process's files of other targets in the folder too
    const std::set<std::string> kept = {
        ".vxtmp.1.settings.abcdef",
        ".vxtmp." + std::to_string(::getpid()) + ".settings.abcdef",
        ".vxtmp." + std::to_string(child) + ".settings.abc",
        ".vxtmp." + std::to_string(child) + "..abcdef",
        ".vxtmp.x.settings.abcdef",
        ".settings.abcdef",
    };
    for (const auto& name : kept) std::ofstream(dir / name) << "x";
    std::ofstream(dir / (".vxtmp." + std::to_string(child) + ".settings2.abcdef")) << "x";

    writeFileSafely(path, "new");
    EXPECT_EQ(vxtest::readFile(path), "new");
    std::set<std::string> expected = kept;
    expected.insert("settings");
    EXPECT_EQ(namesIn(dir.path()), expected);
}

// A save killed while writing one archive leaves its temporary file; the
// next save in that folder, of another archive, removes it.
TEST(SafeFile, SaveOfAnotherFileRemovesTheTemporaryFileOfAKilledSave) {
    vxtest::TempDir dir;
    const std::string first = dir / "first.tar";
    const std::string second = dir / "second.tar";
    const pid_t child = killedDuringSave([&](auto hold) {
        TTarStorage tar;
        tar.openWrite(first);
        iptr<TStream> s = tar.open("/camera0/0.dumm", "w");
        const std::string frame(3 << 20, 'f');
        s->write(frame.data(), int32_t(frame.size()));
        hold();
    });
    ASSERT_GT(child, 0);
    ASSERT_EQ(tempsOf(dir.path(), child).size(), 1u);

    TTarStorage tar;
    tar.openWrite(second);
    iptr<TStream> s = tar.open("/data.xml", "w");
    s->write("x", 1);
    s->close();
    tar.close();
    EXPECT_EQ(namesIn(dir.path()), std::set<std::string>{"second.tar"});
}

// On a file system without hard links the first backup is a copy; a kill in
// the middle of it leaves no partial backup (which would be kept for good),
// and the next backup removes the killed copy's temporary file.
TEST(SafeFile, BackupCopyKilledHalfWayLeavesNoPartialBackup) {
    SeamsReset reset;
    safeFileSeams().link = [](const char*, const char*) {
        errno = EPERM;
        return -1;
    };
    vxtest::TempDir dir;
    const std::string path = dir / "data.tar";
    const std::string backup = path + ".bac";
    std::string content(32 << 20, '\0');
    for (size_t i = 0; i < content.size(); i += 4096) content[i] = char(i >> 12);
    { std::ofstream(path, std::ios::binary) << content; }

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        for (;;) {
            keepBackup(path, backup);
            ::unlink(backup.c_str());
        }
    }
    // wait until the child is half-way through a copy, then kill it
    bool caught = false;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!caught && std::chrono::steady_clock::now() < until) {
        for (const std::string& name : tempsOf(dir.path(), child)) {
            struct stat st;
            if (::stat((dir / name).c_str(), &st) == 0 && st.st_size > 0 && st.st_size < off_t(content.size())) {
                caught = true;
                break;
            }
        }
        if (!caught) std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    killAndReap(child);
    ASSERT_TRUE(caught) << "the copy was never seen half-way";
    struct stat st;
    if (::stat(backup.c_str(), &st) == 0) {
        EXPECT_EQ(vxtest::readFile(backup), content);
    }

    ::unlink(backup.c_str());
    EXPECT_TRUE(keepBackup(path, backup));
    EXPECT_EQ(vxtest::readFile(backup), content);
    EXPECT_EQ(namesIn(dir.path()), (std::set<std::string>{"data.tar", "data.tar.bac"}));
    // the first backup is kept
    { std::ofstream(path) << "newer"; }
    EXPECT_FALSE(keepBackup(path, backup));
    EXPECT_EQ(vxtest::readFile(backup), content);
}

// A folder that cannot be synced after the rename fails the save: the new
// file is in place, and the message says its durability is unknown.
TEST(SafeFile, FailingFolderSyncIsReported) {
    SeamsReset reset;
    vxtest::TempDir dir;
    const std::string path = dir / "settings";
    safeFileSeams().syncFolder = [](int) {
        errno = EIO;
        return -1;
    };
    const std::string message = vxtest::errorOf([&] { writeFileSafely(path, "new"); });
    EXPECT_NE(message.find("durability is unknown"), std::string::npos) << message;
    EXPECT_NE(message.find(std::strerror(EIO)), std::string::npos) << message;
    EXPECT_EQ(vxtest::readFile(path), "new");
    EXPECT_EQ(namesIn(dir.path()), std::set<std::string>{"settings"});
    EXPECT_THROW(writeFileSafely(path, "again"), PersistException);

    // the archive says so too, not that it was not saved
    TTarStorage tar;
    tar.openWrite(dir / "a.tar");
    const std::string tarMessage = vxtest::errorOf([&] { tar.close(); });
    EXPECT_NE(tarMessage.find("durability is unknown"), std::string::npos) << tarMessage;
    EXPECT_EQ(tarMessage.find("not saved"), std::string::npos) << tarMessage;

    // a file system that cannot sync folders at all is no failure
    safeFileSeams().syncFolder = [](int) {
        errno = EINVAL;
        return -1;
    };
    EXPECT_EQ(vxtest::errorOf([&] { writeFileSafely(path, "third"); }), "no error");
    EXPECT_EQ(vxtest::readFile(path), "third");
}

TEST(SafeFile, TemporaryFileThatCannotBeMadeNamesTheClassAndTheCause) {
    vxtest::TempDir dir;
    try {
        writeFileSafely(dir / "missing/settings", "x");
        FAIL() << "no error";
    } catch (const PersistException& e) {
        EXPECT_EQ(e.Message, "TSafeFile::create -> Cannot open file '" + dir / "missing/settings" +
                                 "' mode=w: " + std::strerror(ENOENT));
    }
}

// A link stays a link (the file it names is replaced); a device or pipe is
// never replaced by a regular file.
TEST(SafeFile, FollowsLinksAndReplacesOnlyRegularFiles) {
    vxtest::TempDir dir;
    ::mkdir((dir / "real").c_str(), 0755);
    { std::ofstream(dir / "real/settings") << "old"; }
    ASSERT_EQ(::symlink("real/settings", (dir / "settings").c_str()), 0);
    writeFileSafely(dir / "settings", "new");
    struct stat st;
    ASSERT_EQ(::lstat((dir / "settings").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(vxtest::readFile(dir / "real/settings"), "new");
    EXPECT_EQ(namesIn(dir / "real"), std::set<std::string>{"settings"});

    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
    EXPECT_EQ(vxtest::errorOf([&] { writeFileSafely(dir / "pipe", "x"); }),
              "TSafeFile::create -> Cannot open file '" + dir / "pipe" + "' mode=w: not a regular file");
    ASSERT_EQ(::lstat((dir / "pipe").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

// A file that holds the bytes already (with the permissions asked for) is
// left alone: no new file, no sync; any difference writes it whole.
TEST(SafeFile, WriteIfChangedLeavesAFileThatHoldsTheBytes) {
    vxtest::TempDir dir;
    const std::string path = dir / "light.inc";
    auto inode = [&] {
        struct stat st;
        return ::stat(path.c_str(), &st) == 0 ? st.st_ino : ino_t(0);
    };
    EXPECT_TRUE(writeFileIfChanged(path, "a=1\r\n", 0644));  // missing
    const ino_t first = inode();
    EXPECT_FALSE(writeFileIfChanged(path, "a=1\r\n", 0644));
    EXPECT_FALSE(writeFileIfChanged(path, "a=1\r\n"));
    EXPECT_EQ(inode(), first);
    struct Case {
        std::string text;
        int mode;
    };
    const std::string big(200000, 'x');
    for (const Case& c : {Case{"a=1\r", 0644}, Case{"a=2\r\n", 0644}, Case{"a=2\r\n", 0600}, Case{big, 0600},
                          Case{big + "y", 0600}, Case{"", 0600}}) {
        SCOPED_TRACE(c.text.size());
        const ino_t before = inode();
        EXPECT_TRUE(writeFileIfChanged(path, c.text, c.mode));
        EXPECT_NE(inode(), before);
        EXPECT_EQ(vxtest::readFile(path), c.text);
        struct stat st;
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(int(st.st_mode & 07777), c.mode);
        EXPECT_FALSE(writeFileIfChanged(path, c.text, c.mode));
    }
    // a pipe is never read (nothing waits for a writer) and never replaced
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
    EXPECT_EQ(vxtest::errorOf([&] { writeFileIfChanged(dir / "pipe", ""); }),
              "TSafeFile::create -> Cannot open file '" + dir / "pipe" + "' mode=w: not a regular file");
}

TEST(SafeFile, WriteAtPatchesWrittenBytesOnly) {
    vxtest::TempDir dir;
    const std::string path = dir / "patched";
    TSafeFile f(path);
    f.write("abcdef", 6);
    f.writeAt(2, "XY", 2);
    f.writeAt(4, "ef", 2);  // up to the end is fine
    EXPECT_THROW(f.writeAt(5, "zz", 2), Exception);
    EXPECT_THROW(f.writeAt(-1, "z", 1), Exception);
    f.write("g", 1);  // appending goes on at the end
    EXPECT_EQ(f.size(), 7);
    f.commit();
    EXPECT_EQ(vxtest::readFile(path), "abXYefg");
}

namespace {
// What the no-replace rename stand-in below answers, and the name it makes
// a file under first, as another process would between that rename and
// anything after it ("" for none).
int renameRefusal = EINVAL;
std::string madeMeanwhile;
}  // namespace

// A file system with neither hard links nor a rename that replaces nothing
// (renameat2 answers EINVAL, or ENOSYS where the kernel lacks it): no name
// is given, since nothing left could give one without replacing a file made
// meanwhile; the cause is EOPNOTSUPP, and both the file to be named and one
// made under the name meanwhile stay as they were.
TEST(SafeFile, MoveToNewNameWithoutLinksOrANoReplaceRenameRefuses) {
    SeamsReset reset;
    safeFileSeams().link = [](const char*, const char*) {
        errno = EPERM;
        return -1;
    };
    safeFileSeams().renameNoReplace = [](const char*, const char*) {
        if (!madeMeanwhile.empty()) std::ofstream(madeMeanwhile) << "made meanwhile";
        errno = renameRefusal;
        return -1;
    };
    for (const int answer : {EINVAL, ENOSYS}) {
        renameRefusal = answer;
        for (const bool meanwhile : {false, true}) {
            SCOPED_TRACE(std::string(answer == EINVAL ? "EINVAL" : "ENOSYS") +
                         (meanwhile ? ", a file made meanwhile" : ""));
            vxtest::TempDir dir;
            const std::string temp = newTempNameFor(dir / "kept.tar");
            { std::ofstream(temp) << "whole"; }
            madeMeanwhile = meanwhile ? dir / "new.tar" : std::string();
            errno = 0;
            EXPECT_EQ(moveToNewName(temp, dir / "new.tar"), -1);
            EXPECT_EQ(errno, EOPNOTSUPP);
            madeMeanwhile.clear();
            EXPECT_EQ(vxtest::readFile(temp), "whole");
            if (meanwhile) {
                EXPECT_EQ(vxtest::readFile(dir / "new.tar"), "made meanwhile");
                EXPECT_EQ(namesIn(dir.path()).size(), 2u);
            } else {
                EXPECT_EQ(namesIn(dir.path()).size(), 1u) << "nothing under the new name";
            }
        }
    }
}

// A new name is given only when no file has it, with hard links and on a
// file system without them; a name taken leaves both files as they were.
TEST(SafeFile, MoveToNewNameNeverReplacesAFile) {
    SeamsReset reset;
    for (const bool links : {true, false}) {
        SCOPED_TRACE(links ? "hard links" : "no hard links");
        safeFileSeams().link = links ? nullptr : +[](const char*, const char*) {
            errno = EPERM;
            return -1;
        };
        vxtest::TempDir dir;
        const std::string temp = newTempNameFor(dir / "kept.tar");
        EXPECT_EQ(temp.rfind(dir / ".vxtmp." + std::to_string(::getpid()) + ".kept.tar.", 0), 0u) << temp;
        EXPECT_FALSE(std::filesystem::exists(temp));
        { std::ofstream(temp) << "whole"; }
        // the next name is another one
        EXPECT_NE(newTempNameFor(dir / "kept.tar"), temp);
        { std::ofstream(dir / "taken.tar") << "a person's"; }
        std::filesystem::create_directories(dir / "folder.tar");
        for (const char* taken : {"taken.tar", "folder.tar"}) {
            errno = 0;
            EXPECT_EQ(moveToNewName(temp, dir / taken), -1) << taken;
            EXPECT_EQ(errno, EEXIST) << taken;
        }
        EXPECT_EQ(vxtest::readFile(dir / "taken.tar"), "a person's");
        EXPECT_EQ(vxtest::readFile(temp), "whole");
        EXPECT_EQ(moveToNewName(temp, dir / "free.tar"), 0);
        EXPECT_EQ(vxtest::readFile(dir / "free.tar"), "whole");
        EXPECT_EQ(namesIn(dir.path()), (std::set<std::string>{"folder.tar", "free.tar", "taken.tar"}));
    }
}
