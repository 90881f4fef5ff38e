#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "base/exception.h"
#include "base/storage/safe_file.h"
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
