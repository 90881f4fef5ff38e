// Test surroundings of the configuration tests: a fresh folder per test
// that stands in for the home, the program folder and the XDG folders, so no
// test touches the real home.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "base/platform.h"
#include "base/tests/test_util.h"
#include "config/folders.h"

namespace vxtest {

inline void writeFile(const std::string& path, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

inline int fileMode(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? int(st.st_mode & 0777) : -1;
}

// Home, program folder and XDG folders below one temporary folder.
class ConfigEnv : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("HOME", (dir / "home").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (dir / "xdg-config").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (dir / "xdg-data").c_str(), 1);
        ::setenv("XDG_STATE_HOME", (dir / "xdg-state").c_str(), 1);
        ko::setProgramBaseName("Verdilux7");
        std::filesystem::create_directories(dir / "program");
        verdilux::setProgramDir(dir / "program");
    }
    void TearDown() override { verdilux::setProgramDir(""); }

    std::string programDir() const { return dir / "program"; }
    std::string dataDir() const { return dir / "xdg-data/OVU/Verdilux7"; }
    std::string iniPath() const { return dir / "xdg-config/OVU/Verdilux7.ini"; }

    TempDir dir;
};

}  // namespace vxtest
