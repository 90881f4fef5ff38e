#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "base/storage/safe_file.h"
#include "base/storage/storage.h"
#include "test_util.h"

using namespace ko;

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
    EXPECT_FALSE(store.exists("/camera0"));
    iptr<TStream> r = store.open("/camera0/frame", "r");
    char buf[8] = {};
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
    store.notifySave("exp.tar");
    EXPECT_EQ(seen, "");
    store.notifyLoad("exp.tar");
    EXPECT_EQ(seen, "exp.tar|" + root);
}

TEST(Storage, DeleteFolderRemovesTheTreeButNotLinkTargets) {
    vxtest::TempDir dir;
    const std::string keep = dir / "keep";
    std::filesystem::create_directories(keep);
    std::filesystem::create_directories(dir / "tree/a/b");
    { std::ofstream(dir / "tree/a/b/f") << "x"; }
    { std::ofstream(keep + "/precious") << "y"; }
    std::filesystem::create_directory_symlink(keep, dir / "tree/a/link");
    EXPECT_EQ(deleteFolder(dir / "tree"), "");
    EXPECT_FALSE(std::filesystem::exists(dir / "tree"));
    EXPECT_TRUE(std::filesystem::exists(keep + "/precious"));
    EXPECT_EQ(deleteFolder(""), "");
    EXPECT_NE(deleteFolder(dir / "never there"), "");
}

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
