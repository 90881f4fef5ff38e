// The developer tool, run as a child process.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace {

// The shell parses args, so they carry their own quotes. Output is appended to out; -1 means no
// pipe or no normal exit.
int run(const std::string& args, std::string& out) {
    const std::string cmd = std::string(VX_BUNDLE_DIR) + "/numerix-eval " + args + " 2>&1";
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return -1;
    char buf[512];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    const int status = ::pclose(p);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(NumerixEvalTool, PrintsPostfixAndValue) {
    std::string out;
    EXPECT_EQ(run("'x = 2 * -3' 'x + 1 s' '\"a b\"' 'max(x' 'never'", out), 1);
    // Variables last from one argument to the next: x is -6, so x + 1 s is 999994. The failing
    // term ends the run before 'never'.
    EXPECT_EQ(out,
              "postfix: x 2 0 3 - * = \n"
              "value: none\n"
              "postfix: x 1 s + \n"
              "value: 999994\n"
              "postfix: \"a b\" \n"
              "value: \"a b\"\n"
              "error: TNumerix::compile -> unclosed '(' in term 'max(x'\n");
}

}  // namespace
