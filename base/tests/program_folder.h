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
#include <map>
#include <sstream>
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

// Installed defaults in the forms the configuration reads by the "%i" rule
// (or, with a '.', as a real) only in part, or whole in another base, and
// reals written with an exponent: the lines the installed file adds, the
// session the installed texts make as they came (as earlier versions wrote
// it), and the value the session holds of each after a start.
struct TInstalledForms {
    std::string added, asTheyCame;
    std::map<std::string, std::string> written;
};

inline TInstalledForms installedForms() {
    static const struct {
        const char* entry;
        const char* installed;
        const char* value;  // as the session holds it
    } forms[] = {{"my.zip", "08", "0"},        {"my.rate", "1e5", "1e5"},  // a real: 100000
                 {"my.RATE", "1E5", "1E5"},    {"my.mix", "12abc", "12"},
                 {"my.octal", "010", "010"},   // read whole: 8
                 {"my.hex", "0x10", "0x10"},  // read whole: 16
                 {"my.gain", "1.5abc", "1.500000"}};
    TInstalledForms out;
    for (const auto& f : forms) {
        out.added += std::string(f.entry) + "=" + f.installed + "\n";
        out.asTheyCame += std::string(f.entry) + "=" + f.installed + "\r\n";
        out.written[f.entry] = f.value;
    }
    return out;
}

// The entries "my.*" a session file holds, with their values.
inline std::map<std::string, std::string> heldForms(const std::string& session) {
    std::map<std::string, std::string> values;
    std::istringstream lines(readFile(session));
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("my.", 0) == 0) {
            const size_t eq = line.find('=');
            values[line.substr(0, eq)] = line.substr(eq + 1, line.find_last_not_of('\r') - eq);
        }
    return values;
}

}  // namespace vxtest
