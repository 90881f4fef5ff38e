// The fuzz targets' scratch folder helpers.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "fuzz/fuzz_target.h"

namespace fs = std::filesystem;

// A tree of many files and nested folders goes; a link inside it goes as a
// link, and what it points at stays.
TEST(FuzzScratch, RemoveTreeTakesTheTreeButNothingBehindItsLinks) {
    const std::string root = vxfuzz::scratchDir() + "/tree";
    const std::string outside = vxfuzz::scratchDir() + "/outside";
    fs::create_directories(outside);
    const uint8_t byte = 'x';
    vxfuzz::writeScratch("outside/keep.txt", &byte, 1);
    for (int i = 0; i < 300; ++i) {  // more entries than one listing buffer holds
        const std::string dir = root + "/d" + std::to_string(i % 7) + "/e" + std::to_string(i % 3);
        fs::create_directories(dir);
        vxfuzz::writeScratch(dir.substr(vxfuzz::scratchDir().size() + 1) + "/file-with-a-long-name-" +
                                 std::to_string(i) + ".txt",
                             &byte, 1);
    }
    fs::create_directory_symlink(outside, root + "/d0/link");
    fs::create_directories(root + "/empty/deeper/deepest");

    vxfuzz::removeTree(root);
    EXPECT_FALSE(fs::exists(fs::symlink_status(root)));
    EXPECT_TRUE(fs::exists(outside + "/keep.txt"));

    vxfuzz::removeTree(outside + "/keep.txt");  // a file alone
    EXPECT_FALSE(fs::exists(outside + "/keep.txt"));
    vxfuzz::removeTree(root);  // nothing there
    vxfuzz::removeTree(outside);
    EXPECT_FALSE(fs::exists(outside));
}
