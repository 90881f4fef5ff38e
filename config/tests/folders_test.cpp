/*
 * Checks how paths are joined, which folders hang below the program folder and which below the
 * data folder, and how createFolders fills the data folder from the installed one. Each
 * createFolders call stands for a program start: configuration and calibration files already
 * present are kept, while includes are brought back to the installed content.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "config/folders.h"
#include "test_env.h"

using vxtest::readFile;
using vxtest::writeFile;

// Slashes where the parts meet shrink to one, and one is added if there is none. An empty name
// still leaves the slash at the end, and an empty folder gives a path from the file system root.
TEST(Folders, JoinPath) {
    struct Case {
        const char *folder, *name, *joined;
    } cases[] = {
        {"a//", "/b", "a/b"},  {"a", "b", "a/b"},       {"word", "", "word/"},
        {"", "x", "/x"},       {"/usr/", "lib", "/usr/lib"},
    };
    for (const Case& c : cases) EXPECT_EQ(verdilux::joinPath(c.folder, c.name), c.joined) << c.folder << " + " << c.name;
    EXPECT_EQ(verdilux::joinPath3("a/", "/b/", "c"), "a/b/c");
}

class FoldersEnv : public vxtest::ConfigEnv {};

TEST_F(FoldersEnv, PathsFollowTheProgramAndDataFolders) {
    const auto& f = verdilux::folders();
    const std::string prog = programDir();
    // The program folder is returned with a closing slash, the data folder without one.
    EXPECT_EQ(verdilux::getProgramDir(), prog + "/");
    EXPECT_EQ(f.getDataDir(), dataDir());
    EXPECT_EQ(f.getConfigDir(), prog + "/config");
    EXPECT_EQ(f.getProtocolsDir(), prog + "/protocols");
    EXPECT_EQ(f.getScriptsDir(), prog + "/scripts");
    EXPECT_EQ(f.getCalibrationDir(), dataDir() + "/calibration");
    EXPECT_EQ(f.getIncludeDir(), dataDir() + "/include");
    EXPECT_EQ(f.getColorsDir(), dataDir() + "/config/colors");
    EXPECT_EQ(f.getXYIniFile(), dataDir() + "/config/XY.ini");
    EXPECT_EQ(f.getSignalsFile(), prog + "/config/signals.xml");
    EXPECT_EQ(f.getMasksFile(), prog + "/config/masks.xml");
    EXPECT_EQ(f.getVerdiluxXmlFile(), prog + "/config/verdilux.xml");
    ::setenv("XDG_DOCUMENTS_DIR", (dir / "docs").c_str(), 1);
    // The environment is read on each call: after the unset below, the same process gets the home
    // folder's Documents.
    EXPECT_EQ(verdilux::getDocumentsDir(), dir / "docs");
    ::unsetenv("XDG_DOCUMENTS_DIR");
    EXPECT_EQ(verdilux::getDocumentsDir(), dir / "home/Documents");
}

TEST_F(FoldersEnv, SeedingKeepsUserConfigAndRefreshesIncludes) {
    const std::string prog = programDir();
    writeFile(prog + "/config/verdilux.config", "installed\n");
    writeFile(prog + "/config/sub/deep.txt", "deep\n");
    writeFile(prog + "/config/CVS/Entries", "skip\n");
    writeFile(prog + "/config/cvs/kept", "lower-case cvs is copied\n");
    // Installed under config/calibration, but expected in the data folder's own calibration
    // folder.
    writeFile(prog + "/config/calibration/light.cal", "factory\n");
    writeFile(prog + "/include/default.inc", "v1\n");

    verdilux::folders().createFolders();
    const std::string data = dataDir();
    EXPECT_EQ(readFile(data + "/config/verdilux.config"), "installed\n");
    EXPECT_EQ(readFile(data + "/config/sub/deep.txt"), "deep\n");
    EXPECT_FALSE(std::filesystem::exists(data + "/config/CVS"));
    EXPECT_EQ(readFile(data + "/config/cvs/kept"), "lower-case cvs is copied\n");
    EXPECT_EQ(readFile(data + "/calibration/light.cal"), "factory\n");
    EXPECT_EQ(readFile(data + "/include/default.inc"), "v1\n");

    // the user changes files, a new installation ships other ones
    writeFile(data + "/config/verdilux.config", "user\n");
    writeFile(data + "/calibration/light.cal", "calibrated\n");
    writeFile(data + "/include/default.inc", "edited\n");
    writeFile(prog + "/config/verdilux.config", "installed v2\n");
    writeFile(prog + "/include/default.inc", "v2\n");
    // The second start finds all three files edited. Only the include is replaced, by the newly
    // installed "v2".
    verdilux::folders().createFolders();
    EXPECT_EQ(readFile(data + "/config/verdilux.config"), "user\n");
    EXPECT_EQ(readFile(data + "/calibration/light.cal"), "calibrated\n");
    EXPECT_EQ(readFile(data + "/include/default.inc"), "v2\n");
    // no temporary copies left behind
    for (const auto& e : std::filesystem::recursive_directory_iterator(data))
        EXPECT_EQ(e.path().filename().string().find(".copy-"), std::string::npos) << e.path();
}

// A start seeds the includes again; one that finds them as shipped leaves
// them alone (the same file, not a copy renamed over it), and a file of the
// same size with other bytes is still refreshed.
TEST_F(FoldersEnv, SeedingLeavesIncludesThatAreAsShipped) {
    const std::string prog = programDir();
    writeFile(prog + "/include/default.inc", "v1\n");
    verdilux::folders().createFolders();
    const std::string seeded = dataDir() + "/include/default.inc";
    // Content can't tell an untouched file from an identical copy renamed over it, but the inode
    // number can, since the copy is a different file.
    const auto inode = [&] {
        struct stat st {};
        EXPECT_EQ(::stat(seeded.c_str(), &st), 0);
        return st.st_ino;
    };
    const auto first = inode();
    verdilux::folders().createFolders();
    EXPECT_EQ(inode(), first);
    EXPECT_EQ(readFile(seeded), "v1\n");

    // Both texts are 3 bytes long, so comparing sizes would not notice the difference.
    writeFile(seeded, "v0\n");  // same size, other bytes
    verdilux::folders().createFolders();
    EXPECT_EQ(readFile(seeded), "v1\n");
}

// With nothing installed to copy, the config folder is still created and stays empty.
TEST_F(FoldersEnv, MissingSourceCopiesNothing) {
    verdilux::folders().createFolders();
    EXPECT_TRUE(std::filesystem::is_directory(dataDir() + "/config"));
    EXPECT_TRUE(std::filesystem::is_empty(dataDir() + "/config"));
}
