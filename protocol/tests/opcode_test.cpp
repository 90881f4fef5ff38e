#include "protocol/opcode.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>

#include <cmath>

#include "config/folders.h"
#include "protocol/protocol_data.h"
#include "protocol_test_util.h"

using namespace verdilux;
using vxtest::Records;

namespace {

struct Parsed {
    int result;
    std::vector<std::string> messages;
};

// Puts the bytes in the stream as if a compiler had written them, then parses. The time step is in
// milliseconds. The callback holds a reference to the local result, so it is cleared before
// returning; left in place, a later message could write to a dead object. One parser may be passed
// in repeatedly, and the results then describe the latest stream.
Parsed parse(TOpcode& op, const std::string& bytes, int timeStep = 10) {
    Parsed p;
    op.stream.assign(bytes.begin(), bytes.end());
    op.timeStep = timeStep;
    op.onMessage = [&p](std::string m) { p.messages.push_back(std::move(m)); };
    p.result = op.parseOpcode();
    op.onMessage = nullptr;
    return p;
}

// The shortest stream with a frame: 0x10000 sets the lowest bit of the high word at 0 s, and the
// same bit with the flag 0x10000000 clears it at 0.01 s. An event takes 13 bytes (type, 8-byte
// time, 4-byte value), so a record appended to these two starts at 26, which is the 0x1a in the
// messages expected below.
const Records oneFrame = Records().event(0, 0x10000).event(0.01, 0x10010000);

// Even without a record the tables are sized: length 0 gives one step, rounded up to the even
// count of 2. The result is still 1, because there is no frame.
TEST(TOpcodeParse, EmptyStreamHasNoFrames) {
    TOpcode op;
    const Parsed p = parse(op, "");
    EXPECT_EQ(p.result, 1);
    EXPECT_EQ(op.stepCount, 2);
    EXPECT_EQ(op.lowWords, (std::vector<uint16_t>{0, 0}));
    EXPECT_EQ(op.frameCount, 0);
    EXPECT_TRUE(op.events.empty());
}

TEST(TOpcodeParse, RecordsBecomeEntries) {
    TOpcode op;
    // Types 2 to 6 and 8 leave no entry, yet the parser must step over their exact payloads, or
    // the records behind them would be read from the wrong place.
    const Records r = Records(oneFrame)
                          .type(2).i32(7).type(3).str("x").type(4).i32(1).type(5).type(6).str("a").str("b").i32(3)
                          .type(8)
                          .var("Shutter", 1).var("Shutter", 2)
                          .seq("S", {3, 1, 2}).seq("E", {})
                          .checkPoint("Fm", 0.5)
                          .macro(0.02, "ABC");
    const Parsed p = parse(op, r.bytes);
    ASSERT_EQ(p.result, 0);
    EXPECT_TRUE(p.messages.empty());
    EXPECT_EQ(op.events.size(), 2u);
    double v = 0;
    // Both values of the repeated name were in the stream; the lookup answers with the first.
    EXPECT_TRUE(op.getVariable("Shutter", v));
    EXPECT_EQ(v, 1);
    std::vector<double> s;
    EXPECT_TRUE(op.getSequence("S", s));
    // The values arrived as 3, 1, 2 and are sorted while parsing.
    EXPECT_EQ(s, (std::vector<double>{1, 2, 3}));
    EXPECT_TRUE(op.getSequence("E", s));
    EXPECT_TRUE(s.empty());
    ASSERT_EQ(op.getStrings().size(), 1u);
    EXPECT_EQ(op.getStrings()[0]->name, "Fm");
    EXPECT_EQ(op.macroSize, 5);
    // The stored block opens with a 16-bit length, low byte first, that counts itself: 2 + 3 bytes
    // of text = 5.
    EXPECT_EQ(op.macroBytes, (std::vector<uint8_t>{5, 0, 'A', 'B', 'C'}));
}

TEST(TOpcodeParse, EachBrokenStreamFailsWithItsOwnMessage) {
    // The count promises 0x7FFFFFFF values of 8 bytes while one follows. Multiplied in 32 bits the
    // size would overflow, so the count has to be checked against the bytes that remain.
    std::string hugeSeq = Records().type(10).str("S").i32(0x7FFFFFFF).f64(1).bytes;
    // The cuts are counted from the 26 bytes of the two leading events. 24 + 13 = 37 keeps 11
    // bytes of the macro record: type, time and count, but no data. 24 + 5 = 29 keeps the type,
    // the name and its zero byte, but no value. A macro of 65535 bytes is complete in the stream,
    // yet with its 2 length bytes it needs 65537, more than a 16-bit length can hold.
    const struct {
        const char* what;
        std::string bytes;
        const char* message;
    } cases[] = {
        {"unknown type", "\x0b", "0x0b unknown record in 0x0000000001 \n"},
        {"event cut short", Records(oneFrame).event(1, 1).bytes.substr(0, 30), "the event record at 0x000000001a"},
        {"macro count past the end", Records(oneFrame).macro(0.5, "ABCDEF").bytes.substr(0, 24 + 13), "macro record"},
        {"macro too long", Records(oneFrame).type(1).f64(0).raw(std::string("\xff\xff", 2)).raw(std::string(65535, 'x')).bytes,
         "does not fit"},
        {"name without its end", Records(oneFrame).type(7).raw("Shutter").bytes, "variable record at 0x000000001a has a name"},
        {"variable value cut short", Records(oneFrame).var("A", 1).bytes.substr(0, 24 + 5), "variable record"},
        {"sequence values past the end", hugeSeq, "sequence record"},
        {"unused string cut short", Records().type(6).str("a").raw("b").bytes, "unused record"},
        // times are sorted and turned into steps: NaN and infinity cannot be
        {"event at no number", Records(oneFrame).event(std::nan(""), 1).bytes, "event record at 0x000000001a holds the time nan"},
        {"macro at infinity", Records(oneFrame).macro(HUGE_VAL, "A").bytes, "macro record at 0x000000001a holds the time inf"},
        {"check point at no number", Records(oneFrame).checkPoint("c", std::nan("")).bytes,
         "check point record at 0x000000001a holds the time nan"},
        {"sequence value no number", Records().type(10).str("S").i32(2).f64(1).f64(std::nan("")).bytes,
         "sequence record at 0000000000 holds the time nan"},
    };
    for (const auto& c : cases) {
        TOpcode op;
        const Parsed p = parse(op, c.bytes);
        EXPECT_EQ(p.result, 1) << c.what;
        // Exactly one message: parsing ends at the first broken record and does not go on to
        // report what follows it.
        ASSERT_EQ(p.messages.size(), 1u) << c.what;
        EXPECT_NE(p.messages[0].find(c.message), std::string::npos) << c.what << ": " << p.messages[0];
    }
}

// The step must be positive and the last event may lie at most 10000000 steps out. At 1 ms, 1e9 s
// would be 1e12 steps. The largest time, 1.7e308 s, becomes infinite when multiplied by 1000, so
// the comparison has to hold for values no integer can take.
TEST(TOpcodeParse, StepAndLengthAreChecked) {
    const struct {
        int step;
        double last;
        const char* message;
    } cases[] = {
        {0, 1, "time step of 0 ms"},
        {-5, 1, "time step of -5 ms"},
        {1, 1e9, "more than 10000000 steps"},
        // found by fuzzing: the milliseconds overflowed, the check passed and
        // sizing the step table ended the program
        {1, 1e16, "more than 10000000 steps"},
        {7, 5.186894461146529e+179, "more than 10000000 steps"},
        {1, 1.7e308, "more than 10000000 steps"},
    };
    for (const auto& c : cases) {
        TOpcode op;
        const Parsed p = parse(op, Records(oneFrame).event(c.last, 1).bytes, c.step);
        EXPECT_EQ(p.result, 1);
        ASSERT_EQ(p.messages.size(), 1u);
        EXPECT_NE(p.messages[0].find(c.message), std::string::npos) << p.messages[0];
    }
}

TEST(TOpcodeTimeline, EventsSampledOntoTheGrid) {
    TOpcode op;
    // The events are given out of order and sorted by time. Bit 1 of the low word is set at 0 s
    // and cleared at 0.03 s, giving 1, 1, 1, 0; the frame bit is set at 0.01 s and cleared at 0.02
    // s, giving 0, 1, 0, 0. The last event at 0.03 s sets the length, hence 3 + 1 = 4 steps.
    const Parsed p = parse(op, Records().event(0.03, 0x10000001).event(0, 1).event(0.01, 0x10000).event(0.02, 0x10010000).bytes);
    EXPECT_EQ(p.result, 0);
    EXPECT_TRUE(p.messages.empty());
    EXPECT_DOUBLE_EQ(op.length, 0.03);
    EXPECT_EQ(op.lowWords, (std::vector<uint16_t>{1, 1, 1, 0}));
    EXPECT_EQ(op.highWords, (std::vector<uint16_t>{0, 1, 0, 0}));
    EXPECT_EQ(op.frameCount, 1);
}

// The count is the whole steps in the length plus one, rounded up to even: 1.0 s at 10 ms gives
// 101, so 102; 0.995 s gives 99 + 1 = 100, already even; 0 s gives 1, so 2.
TEST(TOpcodeTimeline, StepCountIsEven) {
    for (auto [length, steps] : {std::pair{1.0, 102}, {0.995, 100}, {0.0, 2}}) {
        TOpcode op;
        op.timeStep = 10;
        op.length = length;
        op.checkEvents();
        EXPECT_EQ(op.stepCount, steps) << length;
    }
}

TEST(TOpcodeTimeline, WarningsForOffGridAndRepeatedChanges) {
    TOpcode op;
    // 0.015 s lies between steps 1 and 2 of the 10 ms grid, so the bit first shows in step 2,
    // never earlier than its time.
    Parsed p = parse(op, Records().event(0.015, 2).event(0.05, 0x10000).bytes);
    EXPECT_EQ(op.lowWords, (std::vector<uint16_t>{0, 0, 2, 2, 2, 0}));
    EXPECT_EQ(p.messages, std::vector<std::string>(3, "Warning: Invalid time of event definition."));

    // The same off-grid time is accepted without a report when the event also carries the frame
    // bit.
    p = parse(op, Records().event(0.015, 0x10002).event(0.05, 4).bytes);
    EXPECT_TRUE(p.messages.empty());

    // far off the grid after a long gap: 16 reports, not one per step
    p = parse(op, Records().event(0, 0x10000).event(3000.005, 2).event(3000.05, 0x10010000).bytes);
    // 3000.05 s / 10 ms = 300005, plus one = 300006, already even. The frame bit is on from step 0
    // up to step 300004, hence 300005 frames.
    EXPECT_EQ(op.stepCount, 300006);
    EXPECT_EQ(p.messages, std::vector<std::string>(16, "Warning: Invalid time of event definition."));
    EXPECT_EQ(op.frameCount, 300005);
    EXPECT_EQ(std::count(op.highWords.begin(), op.highWords.end(), 1), 300005);
    EXPECT_EQ(std::count(op.lowWords.begin(), op.lowWords.end(), 2), 4);
    EXPECT_EQ(op.lowWords[300000], 0);
    // 3000.005 s falls after step 300000 (3000.00 s), so the change appears in step 300001
    // (3000.01 s).
    EXPECT_EQ(op.lowWords[300001], 2);
    EXPECT_EQ(op.lowWords[300005], 0);

    // At 0.5 s bit 1 is set again while still on; at 0.6 s the flag 0x10000000 clears bit 2, which
    // was never on. Both are only warnings, and each names its time.
    p = parse(op, Records().event(0, 1).event(0.5, 1).event(0.6, 0x10000002).event(0.7, 0x10000).bytes);
    EXPECT_EQ(p.messages, (std::vector<std::string>{
                              "Warning at time 0.5 s: Attempting to set bit which has been already set.\n",
                              "Warning at time 0.6 s: Attempting to reset bit which has been already reset.\n"}));
}

TEST(TOpcodeTimeline, MacrosJoinedInTimeOrder) {
    TOpcode op;
    const Parsed p = parse(op, Records(oneFrame).macro(2.0, "C").macro(1.00005, "B").macro(1.0, "A").bytes);
    ASSERT_EQ(p.result, 0);
    // Each macro keeps its own length in front: 2 + 1 byte = 3, low byte first.
    EXPECT_EQ(op.macroBytes, (std::vector<uint8_t>{3, 0, 'A', 3, 0, 'B', 3, 0, 'C'}));
    // 1.0 s and 1.00005 s differ by 0.05 ms and count as the same time.
    EXPECT_EQ(op.countEqualTimes(0), 2);
    EXPECT_EQ(op.countEqualTimes(1), 1);
}

// The compiler's place taken by a shell script: the words after the script
// are "-i", the include folder and the temporary file ($1, $2, $3).
class TOpcodeRun : public ::testing::Test {
protected:
    // The include folder's name holds spaces and dollar signs, so splitting or expanding the
    // arguments anywhere on the way would show.
    void SetUp() override {
        op.setDataDir(dir.path());
        op.setIncludeDir((dir.path() + "/in $$ clude").c_str());
    }
    // After "-c" and the script, sh takes the next word as $0. The word "compiler" fills that
    // place, so that the appended arguments begin at $1.
    void script(const std::string& text) { op.setCompilerCommand({"/bin/sh", "-c", text, "compiler"}); }
    // lstat looks at the entry itself, so a link left at the path counts as existing even if its
    // target is gone.
    bool tempExists() {
        struct stat st;
        return ::lstat(op.getTempPath().c_str(), &st) == 0;
    }
    vxtest::TempDir dir;
    TOpcode op;
};

TEST_F(TOpcodeRun, ScriptedChildGivesBytesTextAndExitCode) {
    script(R"(printf '\000\001\377' ; printf 'line 3: oops' >&2 ; cat "$3" ; exit 3)");
    EXPECT_EQ(op.runCompiler("TS=20ms"), 3);
    // The length 3 is given because the text starts with a zero byte. The source passed to
    // runCompiler comes back through cat, which shows that the child could read the temporary
    // file.
    EXPECT_EQ(std::string(op.stream.begin(), op.stream.end()), std::string("\0\1\xff", 3) + "TS=20ms");
    EXPECT_EQ(op.stdErr, "line 3: oops");
    EXPECT_FALSE(tempExists());
    EXPECT_NE(op.commandLine.find("\"" + op.getTempPath() + "\""), std::string::npos);
}

// The temporary name contains "$$$", which a shell would replace with its process number. The
// words arrive whole only if they are passed as separate arguments and never joined into a shell
// command.
TEST_F(TOpcodeRun, ArgumentsReachTheChildUnchanged) {
    script(R"(printf '%s|%s|%s' "$1" "$2" "$3")");
    EXPECT_EQ(op.runCompiler(""), 0);
    EXPECT_EQ(std::string(op.stream.begin(), op.stream.end()),
              "-i|" + dir.path() + "/in $$ clude|" + dir.path() + "/$$$code.$$$");
}

// Each burst is larger than a pipe usually holds. A reader that drained one pipe to its end before
// touching the other would wait forever, because the child would be blocked writing to the other
// one.
TEST_F(TOpcodeRun, LargeOutputOnBothPipes) {
    script("head -c 100000 /dev/zero; head -c 100000 /dev/zero | tr '\\0' e >&2; head -c 100000 /dev/zero");
    EXPECT_EQ(op.runCompiler("x"), 0);
    EXPECT_EQ(op.stream.size(), 200000u);
    EXPECT_EQ(op.stdErr, std::string(100000, 'e'));
}

TEST_F(TOpcodeRun, OutputBeyondTheLimitStopsTheCompiler) {
    // a compiler that never stops writing: the records would outgrow the
    // reader's 32-bit positions
    script("exec cat /dev/zero");
    // The limit is the largest size still accepted: 100000 bytes pass, one more stops the child
    // and discards what was read.
    op.setOutputLimit(100000);
    EXPECT_EQ(op.runCompiler("x"), TOpcode::TOO_LARGE);
    EXPECT_TRUE(op.stream.empty());
    EXPECT_NE(op.stdErr.find("wrote more than 100000 bytes of records and was stopped"), std::string::npos)
        << op.stdErr;
    EXPECT_FALSE(tempExists());
    // exactly at the limit is fine
    script("head -c 100000 /dev/zero");
    EXPECT_EQ(op.runCompiler("x"), 0);
    EXPECT_EQ(op.stream.size(), 100000u);
}

TEST_F(TOpcodeRun, HungCompilerIsStopped) {
    script("exec sleep 30");
    // The limit is given in a finer unit than seconds: 300 s would let the sleep of 30 s finish.
    // The message speaks of whole seconds and rounds up, so that it does not say 0 s.
    op.setTimeLimit(300);
    EXPECT_EQ(op.runCompiler("x"), TOpcode::TIMED_OUT);
    EXPECT_NE(op.stdErr.find("did not finish within 1 s and was stopped"), std::string::npos) << op.stdErr;
    EXPECT_FALSE(tempExists());
}

// A program that cannot be started gets its own result, distinct from an exit code, and the
// temporary file is removed on this path too.
TEST_F(TOpcodeRun, CompilerThatCannotStart) {
    op.setCompilerCommand({dir.path() + "/no-such-compiler"});
    EXPECT_EQ(op.runCompiler("x"), TOpcode::NOT_STARTED);
    EXPECT_NE(op.stdErr.find("Cannot start the protocol compiler"), std::string::npos) << op.stdErr;
    EXPECT_FALSE(tempExists());
}

// A link already sits at the temporary path. Writing through it would overwrite the target, so it
// must be replaced by a new file: the child reads the new text while the target keeps its own.
TEST_F(TOpcodeRun, TemporaryFileNeverFollowsALink) {
    const std::string target = dir.path() + "/precious";
    vxtest::writeBytes(target, "keep");
    ASSERT_EQ(::symlink(target.c_str(), op.getTempPath().c_str()), 0);
    script(R"(cat "$3")");
    EXPECT_EQ(op.runCompiler("new text"), 0);
    EXPECT_EQ(std::string(op.stream.begin(), op.stream.end()), "new text");
    EXPECT_EQ(vxtest::readFile(target), "keep");
    EXPECT_FALSE(tempExists());
}

// A temporary file that cannot be written is an exception, not a result code. The script itself
// would succeed, so the failure can only come from the file.
TEST_F(TOpcodeRun, DataFolderThatCannotHoldTheFile) {
    op.setDataDir(dir.path() + "/missing");
    script("exit 0");
    EXPECT_THROW(op.runCompiler("x"), ko::PersistException);
}

}  // namespace
