/*
 * Evaluates numeric functions from script text and compares the printed results.
 */
#include <gtest/gtest.h>

#include "scheme_test_util.h"

using scmtest::Case;
using scmtest::run;

namespace {

// Halves round away from zero. trunc keeps the low 32 bits: 65536 * 65537 is 2^32 + 65536, giving
// 65536.
const Case kMath[] = {
    {"(sin 0)", "0"},
    {"(cos 0)", "1"},
    {"(tan 0)", "0"},
    {"(abs -3.5)", "3.5"},
    {"(round 2.5)", "3"},
    {"(round -2.5)", "-3"},
    {"(round 0.49)", "0"},
    {"(trunc -2.7)", "-2"},
    {"(trunc 2147483648)", "-2147483648"},
    {"(trunc (* 65536 65537))", "65536"},
    {"(sin \"a\")", "error: Can not cast from: TScmString to: scm::TScmNumber"},
};

TEST(ScmMathModule, NumericFunctions) {
    for (const Case& c : kMath) EXPECT_EQ(run(c.script), c.expected) << c.script;
}

}  // namespace
