// The golden export files of the processing tests, compared with the
// output by cmp.
#pragma once

#include <cstdlib>
#include <string>
#include <sys/wait.h>

#include <gtest/gtest.h>

namespace vxtest {

inline std::string golden(const std::string& name) { return std::string(VX_TEST_DATA) + "/exports/" + name; }

// Expects the file to hold the golden file's bytes exactly.
inline void expectSameAsGolden(const std::string& path, const std::string& name) {
    const int status = std::system(("cmp '" + path + "' '" + golden(name) + "'").c_str());
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0) << name;
}

}  // namespace vxtest
