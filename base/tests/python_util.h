// Runs Debian's python3 (the system one, with numpy and scipy from the
// packages scripts/setup installs) on a script with arguments and gives its
// standard output. A script that cannot run fails the calling test.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace vxtest {

inline std::string shellQuoted(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// Empty output and a test failure when python3 does not end with 0.
inline std::string runPython(const std::string& script, const std::vector<std::string>& args = {}) {
    std::string cmd = "/usr/bin/python3 -c " + shellQuoted(script);
    for (const std::string& a : args) cmd += " " + shellQuoted(a);
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) {
        ADD_FAILURE() << "python3 could not start";
        return {};
    }
    std::string out;
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    const int status = ::pclose(p);
    if (status != 0) {
        ADD_FAILURE() << "python3 ended with status " << status << "; output: " << out;
        return {};
    }
    return out;
}

}  // namespace vxtest
