// The protocol compiler program, run as the measurement program runs it:
// through the bridge, on the files it ships, with a generated light.inc.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "base/tests/test_util.h"
#include "config/folders.h"
#include "protocol/opcode.h"
#include "protocol/protocol_data.h"
#include "protocol_test_util.h"

using namespace verdilux;

namespace {

class Compile : public ::testing::Test {
protected:
    void SetUp() override {
        setProgramDir(VX_BUNDLE_DIR);
        vxtest::makeIncludeDir(dir.path(), vxtest::typicalMode());
        op.setDataDir(dir.path());
        op.setIncludeDir(dir.path().c_str());
        op.onMessage = [this](std::string m) { messages.push_back(std::move(m)); };
    }
    void TearDown() override { setProgramDir(""); }

    // Runs the compiler; on success parses with the source's own time step.
    int compile(const std::string& source) {
        const int rc = op.runCompiler(source.c_str());
        if (rc != 0) return rc;
        double ts = 0;
        op.parseOpcode();  // fills the variables even when the timeline fails
        messages.clear();
        op.timeStep = op.getVariable("TS", ts) ? int(ts) : 10;
        return op.parseOpcode() == 0 ? 0 : -1;
    }

    // What the protocol manager does with a successful compile.
    TProtocolData compiled(const std::string& source) {
        TProtocolData fresh;
        fresh.setSource(source);
        fresh.setTimeStep(op.timeStep);
        fresh.setLowWords(op.lowWords.data(), op.stepCount);
        fresh.setHighWords(op.highWords.data(), op.stepCount);
        fresh.setMacroBytes(op.macroBytes.data(), op.macroSize);
        fresh.setStrings(op.getStrings());
        fresh.setVariables(op.getVariables());
        fresh.setSequences(op.getSequences());
        fresh.setCompiled(true);
        TProtocolData p;
        p.assign(fresh);
        return p;
    }

    static uint32_t state(const TProtocol& p, int step) {
        return uint32_t(p.getHighWords()[step]) << 16 | p.getLowWords()[step];
    }
    static int stepOf(const TProtocol& p, double seconds) { return int(std::lround(seconds * 1000)) / p.getTimeStep(); }
    static std::vector<std::string> checkPoints(const TProtocol& p) {
        std::vector<std::string> names;
        for (int i = 0; i < p.getStringCount(); ++i) names.push_back(p.getString(i)->name);
        return names;
    }
    static int frameSteps(const TProtocol& p) {
        int n = 0;
        for (int i = 0; i < p.getStepCount(); ++i) n += (state(p, i) & 0x10000) != 0;
        return n;
    }

    std::string example(const std::string& name) {
        return vxtest::readFile(std::string(VX_BUNDLE_DIR) + "/protocols/" + name);
    }

    vxtest::TempDir dir;
    TOpcode op;
    std::vector<std::string> messages;
};

constexpr uint32_t FLASH = 0x1, ACT1 = 0x2, SUPER = 0x8, FRAME = 0x10000;
// the step-code bits that open and close the experiment's averaging group
constexpr uint32_t GROUP_START = 0x20000, GROUP_END = 0x200000;

// Every shipped example compiles without a warning, the logged ones (two
// bus macros at one time) included.
TEST_F(Compile, ShippedExamplesCompileWithoutAWarning) {
    for (const char* name : {"fvfm.p", "quenching.p", "light_curve.p"}) {
        ASSERT_EQ(compile(example(name)), 0) << name << op.stdErr;
        // parsed again with the protocol's own time step, the log listening
        vxtest::LogCapture log;
        ASSERT_EQ(op.parseOpcode(), 0) << name;
        EXPECT_TRUE(messages.empty()) << name << ": " << messages[0];
        for (const auto& line : log.lines()) EXPECT_LT(line.level, ko::LOG_WARN) << name << ": " << line.message;
    }
}

TEST_F(Compile, DarkAdaptedFvFm) {
    const std::string source = example("fvfm.p");
    ASSERT_EQ(compile(source), 0) << op.stdErr;
    EXPECT_TRUE(messages.empty()) << messages[0];
    TProtocolData p = compiled(source);
    EXPECT_EQ(p.getTimeStep(), 20);
    double shutter = 0;
    EXPECT_TRUE(p.getVariable("Shutter", shutter));
    EXPECT_EQ(shutter, 2);
    // F0: five flash-lit frames from 0.2 s, one step each, dark between;
    // the first opens the averaging group, the step after the last closes it
    EXPECT_EQ(state(p, stepOf(p, 0.2)), FLASH | FRAME | GROUP_START);
    for (int k = 1; k < 5; ++k) EXPECT_EQ(state(p, stepOf(p, 0.2) + k), FLASH | FRAME) << k;
    EXPECT_EQ(state(p, stepOf(p, 0.3)), GROUP_END);
    EXPECT_EQ(state(p, stepOf(p, 0.32)), 0u);
    // the saturating pulse from 1.0 s to 1.8 s with its Fm frame at 1.4 s
    EXPECT_EQ(state(p, stepOf(p, 1.0)), SUPER);
    EXPECT_EQ(state(p, stepOf(p, 1.4)), SUPER | FRAME);
    EXPECT_EQ(state(p, stepOf(p, 1.78)), SUPER);
    EXPECT_EQ(state(p, stepOf(p, 1.8)), 0u);
    EXPECT_EQ(frameSteps(p), 6);
    EXPECT_EQ(checkPoints(p), (std::vector<std::string>{"avgstart", "avgstop", "fm", "Fv/Fm done"}));
    EXPECT_DOUBLE_EQ(p.getString(2)->value, 1.4);
    // the two intensities set at the start: the flash over the bus converter
    // (205 = 20 % of 1023 as 51 and 205*64 cut to a byte), the super light on
    // converter channel 2 (1000)
    const std::string macros(p.getMacroBytes(), p.getMacroBytes() + p.getMacroSize());
    EXPECT_EQ(macros.size(), 13u);
    EXPECT_NE(macros.find(std::string("\x07\x00\x03\x9a\x10\x33\x40", 7)), std::string::npos);
    EXPECT_NE(macros.find(std::string("\x06\x00\x01\x02\xe8\x03", 6)), std::string::npos);
}

TEST_F(Compile, QuenchingWithActinicLight) {
    const std::string source = example("quenching.p");
    ASSERT_EQ(compile(source), 0) << op.stdErr;
    EXPECT_TRUE(messages.empty()) << messages[0];
    TProtocolData p = compiled(source);
    EXPECT_EQ(state(p, stepOf(p, 4.98)), 0u);
    EXPECT_EQ(state(p, stepOf(p, 5)), ACT1);
    EXPECT_EQ(state(p, stepOf(p, 20.4)), ACT1 | SUPER | FRAME);
    EXPECT_EQ(state(p, stepOf(p, 64.98)), ACT1);
    EXPECT_EQ(state(p, stepOf(p, 65)), 0u);
    EXPECT_EQ(state(p, stepOf(p, 70.4)), SUPER | FRAME);  // the "if" took its then-branch
    EXPECT_EQ(frameSteps(p), 5 + 1 + 3 + 1);
    std::vector<double> pulses;
    EXPECT_TRUE(p.getSequence("Pulses", pulses));
    EXPECT_EQ(pulses, (std::vector<double>{20, 40, 60}));
    // a check point's name is its key: every pulse's frame is named apart
    EXPECT_EQ(checkPoints(p), (std::vector<std::string>{"fm", "actinic on", "fm1", "fm2", "fm3", "actinic off",
                                                         "fm_relax"}));
    for (int k = 2; k < 5; ++k) EXPECT_EQ(state(p, stepOf(p, p.getString(k)->value)), ACT1 | SUPER | FRAME) << k;
    EXPECT_EQ(state(p, stepOf(p, p.getString(6)->value)), SUPER | FRAME);
}

TEST_F(Compile, LightCurve) {
    const std::string source = example("light_curve.p");
    ASSERT_EQ(compile(source), 0) << op.stdErr;
    EXPECT_TRUE(messages.empty()) << messages[0];
    TProtocolData p = compiled(source);
    EXPECT_EQ(p.getTimeStep(), 40);
    EXPECT_EQ(frameSteps(p), 8);
    for (double start : {5, 25, 45, 65, 85, 105}) {
        EXPECT_EQ(state(p, stepOf(p, start)), ACT1) << start;
        EXPECT_EQ(state(p, stepOf(p, start + 18.4)), ACT1 | SUPER | FRAME) << start;
        EXPECT_EQ(state(p, stepOf(p, start + 19.2)), 0u) << start;
    }
    // one intensity per step on converter channel 1, in time order: 10 % ... 100 %
    const uint8_t* m = p.getMacroBytes();
    std::vector<int> act;
    for (int at = 0; at < p.getMacroSize(); at += m[at]) {
        if (m[at + 2] == 1 && m[at + 3] == 1) act.push_back(m[at + 4] | m[at + 5] << 8);
    }
    EXPECT_EQ(act, (std::vector<int>{100, 200, 400, 600, 800, 1000}));
    // each step's Fm' frame has a check point of its own name
    EXPECT_EQ(checkPoints(p), (std::vector<std::string>{"fm", "fm1", "fm2", "fm3", "fm4", "fm5", "fm6", "curve done"}));
    for (int k = 1; k <= 6; ++k) EXPECT_EQ(state(p, stepOf(p, p.getString(k)->value)), ACT1 | SUPER | FRAME) << k;
}

TEST_F(Compile, GeneratedLightIncludeFilesCompile) {
    TModeControls all;
    for (const char* light : {"Flashes", "Act1", "Super", "Act2", "Act3", "Act4", "Far", "UV", "Trans", "Blue", "CL",
                              "Add1", "Add2", "Add3", "Add4"}) {
        all.add("CHECKBOX", {{"caption", light}, {"var", "event_bit4"}});
        all.add("TRACKBAR", {{"caption", light}, {"var", "ad5311_1"}});
    }
    const std::string source =
        "include light.inc\nTS=10ms\n<0>=>SI_Act1(100), SI_ADD4(50), FAR, m\n<10ms>=>far\n";
    for (bool net : {false, true}) {
        vxtest::makeIncludeDir(dir.path(), all, net);
        ASSERT_EQ(compile(source), 0) << op.stdErr;
        const std::string macros(op.macroBytes.begin(), op.macroBytes.end());
        // 100 % of the full scale: 1000 for the camera's own converter, 1023
        // split into 15 and 1023*4 cut to a byte (0xfc) for the network camera
        const std::string act1 = net ? std::string("\x06\x00\x02\x1a\x0f\xfc", 6) : std::string("\x06\x00\x01\x01\xe8\x03", 6);
        EXPECT_EQ(macros.substr(0, 6), act1) << net;
        EXPECT_EQ(macros.size(), 12u);
    }
}

TEST_F(Compile, LanguageRecords) {
    const std::string source =
        "TS=10ms\n"
        "PrimAction a(0x4, 0x10000004, 1ms)\n"
        "PrimAction A(0x8, 0x10000008, 1ms)\n"
        "PrimAction a(0x1, 0x10000001, 30ms)   ; the later definition counts\n"
        "Level = 3\n"
        "Level = 4\n"
        "CompAction both = a, A\n"
        "Action Bytes(x) begin\n"
        "  hi = x/256\n"
        "  if x > 255 then <0>=>__SI2C3(9, hi, x), extcomm else <0>=>__SAD(5, x), extcomm\n"
        "end\n"
        "<0>=>both, m\n"
        "<50ms..80ms>=>A\n"
        "<100ms..120ms every 10ms>=>m\n"
        "<0.2s>=>Bytes(300), Bytes(Level), checkPoint('end')\n";
    ASSERT_EQ(compile(source), 0) << op.stdErr;
    double level = 0;
    EXPECT_TRUE(op.getVariable("Level", level));
    EXPECT_EQ(level, 4);
    EXPECT_EQ(op.getVariables().size(), 2u);
    const std::vector<uint16_t> low(op.lowWords.begin(), op.lowWords.begin() + 13);
    EXPECT_EQ(low, (std::vector<uint16_t>{9, 1, 1, 0, 0, 8, 8, 8, 0, 0, 0, 0, 0}));
    EXPECT_EQ(op.frameCount, 4);
    EXPECT_EQ(op.macroBytes, (std::vector<uint8_t>{6, 0, 2, 9, 1, 44, 6, 0, 1, 5, 4, 0}));
    ASSERT_EQ(op.getStrings().size(), 1u);
    EXPECT_EQ(op.getStrings()[0]->name, "end");
}

TEST_F(Compile, ErrorsNameTheirLine) {
    const struct {
        const char* source;
        const char* message;
    } cases[] = {
        {"TS=10ms\n\n<0>=>nothing\n", ":3: error: unknown action 'nothing'"},
        {"TS=10ms\n<0>=>m\nX = Y + 1\n", ":3: error: unknown name 'Y'"},
        {"TS=0ms\n", ":1: error: the time step TS must be at least 1ms"},
        {"TS=10ms\n<0>=>__SAD(1, 2)\n", ":2: error: bus commands must end with extcomm"},
        {"TS=10ms\nAction a(v) begin\n  <0>=>m\n", ":3: error: 'end' of action 'a' missing"},
        {"include nothing.inc\n", ":1: error: cannot read"},
        {"include ../etc/passwd\n", ":1: error: include takes a file name"},
        {"TS=10ms\n<-1s>=>m\n", ":2: error: a time before the start of the protocol"},
        {"TS=10ms\n<2s..1s>=>m\n", ":2: error: a time range must not run backwards"},
        {"TS=10ms\n<1s>=>m\nx = 1 / 0\n", ":3: error: division by zero"},
        {"TS=10ms\n<1s>=>m\n:label\n", ":3: error: unexpected character ':'"},
        {"TS=10ms\n<1s>=>checkPoint('open\n", ":2: error: text not closed on its line"},
        {"TS=10 minutes\n", ":1: error: statement expected"},
        {"TS=10min\n", ":1: error: unknown unit 'min'"},
        {"CompAction a = b\nCompAction b = a\n<0>=>a\n", ":2: error: actions call each other more than 32 deep"},
        {"CompAction both = m\n<0..1s>=>both\n", ":2: error: a time range holds primitive actions only"},
        {"TS=10ms\n<0..1s>=>both\nCompAction both = m\n", ":2: error: unknown action 'both'"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(op.runCompiler(c.source), 1) << c.source;
        EXPECT_NE(op.stdErr.find(c.message), std::string::npos) << c.source << "\n" << op.stdErr;
        EXPECT_TRUE(op.stream.empty()) << c.source;
    }
}

TEST_F(Compile, UsageErrors) {
    op.setCompilerCommand({vxtest::compilerPath(), "--bogus"});
    EXPECT_EQ(op.runCompiler("TS=10ms\n"), 2);
    EXPECT_NE(op.stdErr.find("usage: compiler -i"), std::string::npos);
}

}  // namespace

// The sample "light.inc" shipped beside the examples is what the program
// writes for a typical device, and with "default.inc" in one folder every
// example compiles by hand as docs/protocol-language.md shows.
TEST(CompilerByHand, ShippedSampleLightIncludeCompilesEveryExample) {
    const std::string bundle = VX_BUNDLE_DIR;
    vxtest::TempDir generated;
    vxtest::makeIncludeDir(generated.path(), vxtest::typicalMode());
    EXPECT_EQ(vxtest::readFile(bundle + "/protocols/light.inc"), vxtest::readFile(generated / "light.inc"));

    vxtest::TempDir inc;
    vxtest::writeBytes(inc / "default.inc", vxtest::readFile(bundle + "/include/default.inc"));
    vxtest::writeBytes(inc / "light.inc", vxtest::readFile(bundle + "/protocols/light.inc"));
    for (const char* name : {"fvfm.p", "quenching.p", "light_curve.p"}) {
        const std::string command = bundle + "/compiler -i " + inc.path() + " " + bundle + "/protocols/" + name +
                                    " > /dev/null";
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
    }
}
