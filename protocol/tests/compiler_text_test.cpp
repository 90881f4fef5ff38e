// The protocol compiler on source text that must be refused with a message
// of its own, never with a crash, a wrong number or a hang.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "protocol/compiler/lib/protocol_compiler.h"

namespace {

// a number of 301 digits (1e300) and its square (infinity) written without exponents
const std::string kBig = "big = 1" + std::string(300, '0') + "\ninf = big * big\nnan = inf - inf\ntiny = 1 / big\n"
                         "PrimAction p(1, 2, 1ms)\n";

std::string errorOf(const std::string& text) {
    try {
        protocolc::compileText(text, "test.p", ".");
    } catch (const protocolc::TCompileError& e) {
        return e.what();
    }
    return "compiled";
}

}  // namespace

TEST(CompilerText, OutOfRangeValuesAreRefusedWithTheirLine) {
    struct Case {
        std::string source, error;
    };
    const Case cases[] = {
        {"x = 1" + std::string(400, '0'), "test.p:1: error: number too large"},
        {"x = 0x1" + std::string(16, '0'), "test.p:1: error: hexadecimal number beyond 64 bits"},
        {"x = 0x" + std::string(16, 'F'), "compiled"},
        {kBig + "PrimAction q(nan, 0, 1ms)", "test.p:6: error: event code out of range"},
        {kBig + "PrimAction q(1, 0, inf)", "test.p:6: error: the duration of a primitive action must be positive"},
        {kBig + "<inf> => p", "test.p:6: error: a time must be a finite number"},
        {kBig + "<0..inf every 1> => p", "test.p:6: error: a time must be a finite number"},
        {kBig + "<0..big every tiny> => p", "test.p:6: error: a repetition of more than ten million times"},
        {kBig + "<0..1 every nan> => p", "test.p:6: error: 'every' needs a positive period"},
        {kBig + "<0> => __SAD(big * 100, 1), extcomm", "test.p:6: error: a bus value out of range in '__SAD'"},
        {kBig + "<0> => __SI2C3(1, 2, nan), extcomm", "test.p:6: error: a bus value out of range in '__SI2C3'"},
        {kBig + "<0> => __SAD(1, 70000), extcomm", "compiled"},
        // a sequence's elements, on the element's own line
        {kBig + "Pulses = {inf, 1s}", "test.p:6: error: a sequence element must be a finite number"},
        {kBig + "Pulses = {1s, nan}", "test.p:6: error: a sequence element must be a finite number"},
        {kBig + "Pulses = {1s,\n  -inf,\n  2s}", "test.p:7: error: a sequence element must be a finite number"},
        {kBig + "Pulses = {1s,\n  big * big\n}", "test.p:7: error: a sequence element must be a finite number"},
        {kBig + "Pulses = {big, -big, tiny, 1s}", "compiled"},
    };
    for (const Case& c : cases) EXPECT_EQ(errorOf(c.source), c.error) << c.source.substr(c.source.size() - 30);
}

// The parser recurses on the machine stack: deep nesting is refused.
TEST(CompilerText, DeepNestingIsRefused) {
    EXPECT_EQ(errorOf("x = " + std::string(100000, '(') + "1"), "test.p:1: error: nested more than 256 deep");
    EXPECT_EQ(errorOf("x = " + std::string(100000, '-') + "1"), "test.p:1: error: nested more than 256 deep");
    std::string ifs;
    for (int i = 0; i < 10000; ++i) ifs += "if 1 then ";
    EXPECT_EQ(errorOf(ifs + "x = 1"), "test.p:1: error: nested more than 256 deep");
    EXPECT_EQ(errorOf("x = " + std::string(200, '(') + "1" + std::string(200, ')')), "compiled");
}

// Actions calling each other two at a time, 30 deep, run a billion calls:
// the deadline ends the compile with a message.
TEST(CompilerText, ACompilePastItsDeadlineStops) {
    std::string source = "Action a0() begin end\n";
    for (int i = 1; i <= 30; ++i)
        source += "CompAction a" + std::to_string(i) + " = a" + std::to_string(i - 1) + ", a" + std::to_string(i - 1) + "\n";
    source += "<0> => a30\n";
    try {
        protocolc::compileText(source, "slow.p", ".", protocolc::Clock::now() + std::chrono::milliseconds(50));
        FAIL() << "compiled";
    } catch (const protocolc::TCompileError& e) {
        EXPECT_NE(std::string(e.what()).find("error: the compile took longer than allowed"), std::string::npos)
            << e.what();
    }
}

TEST(CompilerText, AFileThatCannotBeReadIsNamed) {
    try {
        protocolc::compileFile("/nonexistent/x.p", ".");
        FAIL() << "compiled";
    } catch (const protocolc::TCompileError& e) {
        EXPECT_EQ(e.file, "/nonexistent/x.p");
        EXPECT_EQ(std::string(e.what()),
                  "/nonexistent/x.p:0: error: cannot read '/nonexistent/x.p': " + std::string(std::strerror(ENOENT)));
    }
}
