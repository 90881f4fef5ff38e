// The main function of every test program that has no Qt application: the
// tests run in a home of the program's own (vxtest::TPrivateHome), removed
// when they have run.
#include <gtest/gtest.h>

#include <optional>

#include "base/tests/test_util.h"

int main(int argc, char** argv) {
    std::optional<vxtest::TPrivateHome> home;
    // a death test's child dies without an end: it keeps its parent's home
    if (!vxtest::deathTestChild(argc, argv)) home.emplace();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
