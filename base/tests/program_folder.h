// A program folder of a test's own beside the build's, for a child process
// that must find other installed files than the build ships: the programs
// the test starts are hard links (copies where the test's folder lies on
// another file system), since a program finds its folder through
// /proc/self/exe, which a symbolic link does not move; every other entry
// is a link to the build's, but the installed "config/verdilux.config",
// which holds the shipped entries and the lines the test adds.
#pragma once

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/tests/test_util.h"

namespace vxtest {

inline std::string programFolderWithInstalledConfig(const std::string& folder, const std::vector<std::string>& programs,
                                                    const std::string& addedLines) {
    namespace fs = std::filesystem;
    const fs::path bundle = VX_BUNDLE_DIR;
    const fs::path program = folder;
    fs::create_directories(program / "config");
    for (const auto& e : fs::directory_iterator(bundle)) {
        const std::string name = e.path().filename().string();
        if (name == "config") continue;
        if (std::find(programs.begin(), programs.end(), name) == programs.end()) {
            fs::create_symlink(e.path(), program / name);
            continue;
        }
        std::error_code ec;
        fs::create_hard_link(e.path(), program / name, ec);
        if (ec) fs::copy_file(e.path(), program / name);
    }
    for (const auto& e : fs::directory_iterator(bundle / "config"))
        if (e.path().filename() != "verdilux.config") fs::create_symlink(e.path(), program / "config" / e.path().filename());
    std::ofstream(program / "config/verdilux.config", std::ios::binary)
        << readFile((bundle / "config/verdilux.config").string()) << addedLines;
    return program.string();
}

}  // namespace vxtest
