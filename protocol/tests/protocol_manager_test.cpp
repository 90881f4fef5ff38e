/*
 * Runs the manager against the bundled compiler and checks what a compile leaves behind: the
 * target's data, its compiled flag and the report in the view. The source can be the editor's own
 * text or a separate protocol, and the tests make sure that compiling one does not disturb the
 * other. Further tests cover the TS line in the editor, the change listeners and the single shared
 * manager.
 */
#include "protocol/protocol_manager.h"

#include <gtest/gtest.h>

#include "base/factory.h"
#include "config/folders.h"
#include "protocol_test_util.h"

using namespace verdilux;

namespace {

using vxtest::FakeEditor;
using vxtest::FakeView;

class Manager : public ::testing::Test {
protected:
    void SetUp() override {
        setProgramDir(VX_BUNDLE_DIR);
        vxtest::makeIncludeDir(dir.path(), vxtest::typicalMode());
        pm.getOpcode().setDataDir(dir.path());
        pm.setEditor(&editor, &view);
        // Calls the base method on purpose: the manager's own setTimeStep also rewrites the TS
        // line in the editor.
        pm.TProtocolData::setTimeStep(10);
    }
    void TearDown() override { setProgramDir(""); }
    // the view's text without the first line (the compiler's command line)
    std::string report() const { return view.text.substr(view.text.find("\r\n") + 2); }

    vxtest::TempDir dir;
    FakeEditor editor;
    FakeView view;
    TProtocolManager pm;
};

const std::string FLASHES = "include light.inc\n<0>=>flash, m\n<12s>=>m\n";

TEST_F(Manager, CompileIntoItself) {
    pm.setSource(FLASHES);
    // The source has no TS line, so one is put at the top from the manager's 10 ms step.
    EXPECT_EQ(editor.lines[0], "TS=10ms");
    ASSERT_TRUE(pm.check(dir.path(), 10)) << view.text;
    EXPECT_EQ(view.text.find("\"" + std::string(VX_BUNDLE_DIR) + "/compiler\" \"-i\""), 0u) << view.text;
    // The last event is at 12 s: 12 / 0.01 = 1200, plus one = 1201, rounded up to 1202. The
    // report's "Events" is this number of steps, not the number of lines in the protocol.
    EXPECT_EQ(report(), "Events: 1202 Macros: 0\r\nOk\r\n");
    EXPECT_TRUE(pm.isCompiled());
    EXPECT_EQ(pm.getStepCount(), 1202);
    EXPECT_EQ(pm.getLowWords()[0], 1);
    double ts = 0;
    EXPECT_TRUE(pm.getVariable("TS", ts));
    EXPECT_EQ(ts, 10);
    // an edit clears the flag
    pm.setSource(pm.getSource() + "; more\n");
    EXPECT_FALSE(pm.isCompiled());
}

// An electronic shutter of 3 without a Shutter value fails the compile in the second case; in the
// third, 3 against 2.5 gives only warnings and the compile goes through.
TEST_F(Manager, ShutterLimit) {
    const struct {
        const char* source;
        bool ok;
        const char* report;
    } cases[] = {
        {"Shutter=2\n<0>=>flash, m\n", true, "Events: 2 Macros: 0\r\nOk\r\n"},
        {"ElectronicShutter=3\n<0>=>flash, m\n", false, "Error: Value Electronic Shutter is greater than Shutter Limit!\r\n"},
        {"ElectronicShutter=3\nShutter=2.5\n<0>=>act1, m\n", true,
         "Warning: Value Electronic Shutter is greater than Shutter Limit!\r\n"
         "Warning: Value Electronic Shutter is greater than Shutter Limit!\r\nEvents: 2 Macros: 0\r\nOk\r\n"},
    };
    for (const auto& c : cases) {
        TProtocolData dest;
        dest.setSource(std::string("include light.inc\nTS=10ms\n") + c.source);
        // The 7s mark the former data: they must survive a failed compile and be replaced by a
        // successful one.
        const uint16_t old[] = {7, 7};
        dest.setLowWords(old, 2);
        dest.setHighWords(old, 2);
        EXPECT_EQ(pm.compile(&dest, dir.path(), 10), c.ok) << c.source;
        EXPECT_EQ(report(), c.report) << c.source;
        EXPECT_EQ(dest.isCompiled(), c.ok);
        EXPECT_EQ(dest.getLowWords()[0] == 7, !c.ok) << c.source;
    }
}

TEST_F(Manager, CompilingAnotherProtocolLeavesItsOwnData) {
    pm.setSource(FLASHES);
    ASSERT_TRUE(pm.check(dir.path(), 10));
    TProtocolData other;
    other.setSource("include light.inc\nTS=20ms\nTS=20ms\nOther=5\n<0>=>m\n");
    ASSERT_TRUE(pm.compile(&other, dir.path(), 20)) << view.text;
    EXPECT_EQ(other.getTimeStep(), 20);
    double v = 0;
    // The variables of the other protocol land in that protocol alone; the manager goes on
    // answering from its last compile of the editor's text.
    EXPECT_FALSE(pm.getVariable("Other", v));
    EXPECT_TRUE(other.getVariable("Other", v));
    EXPECT_TRUE(pm.isCompiled());
    EXPECT_EQ(pm.getStepCount(), 1202);
    // a failed compile of another protocol changes nothing the manager answers
    other.setSource("Broken=1\n<0>=>nothing\n");
    EXPECT_FALSE(pm.compile(&other, dir.path(), 20));
    EXPECT_NE(view.text.find("unknown action 'nothing'"), std::string::npos);
    EXPECT_FALSE(pm.getVariable("Broken", v));
}

// The compiler reads a temporary copy of the source; its messages name the
// editor's protocol as the person knows it: the file, or "Untitled" before
// it was saved, with the line. An include file keeps its own name.
TEST_F(Manager, ErrorsNameTheEditorsProtocolAndTheLine) {
    // The compiler sees only the temporary path, so its messages have to be rewritten, and this
    // path may not appear in the report.
    const std::string temp = pm.getOpcode().getTempPath();
    struct Case {
        std::string fileName, source, expected;
    } cases[] = {
        {dir.path() + "/fvfm.p", "include light.inc\nTS=10ms\n<0>=>m\n<1s>=>Pulze\n",
         dir.path() + "/fvfm.p:4: error: unknown action 'Pulze'"},
        {"Untitled", "TS=10ms\n<0>=>Pulze\n", "Untitled:2: error: unknown action 'Pulze'"},
        {"", "TS=10ms\n\n<0>=>Pulze\n", "Untitled:3: error: unknown action 'Pulze'"},
    };
    // Each source already has its TS=10ms line, so setSource adds none and the reported line
    // numbers match the text as given here.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        pm.fileName = c.fileName;
        pm.setSource(c.source);
        EXPECT_FALSE(pm.check(dir.path(), 10));
        EXPECT_NE(report().find(c.expected), std::string::npos) << view.text;
        EXPECT_EQ(report().find(temp), std::string::npos) << view.text;
    }
}

TEST_F(Manager, FailuresAreReported) {
    TProtocolData p;
    p.setSource("TS=10ms\n<0>=>flash\n");  // no light.inc: flash unknown
    EXPECT_FALSE(pm.compile(&p, dir.path(), 10));
    EXPECT_NE(report().find("error: unknown action 'flash'"), std::string::npos) << view.text;
    // With light.inc the action is known, but nothing in the protocol triggers a frame, so the
    // compiler succeeds and the manager refuses the result.
    p.setSource("include light.inc\nTS=10ms\n<0>=>flash\n");
    EXPECT_FALSE(pm.compile(&p, dir.path(), 10));
    EXPECT_EQ(report(), "Error: Protocol contains no valid measure events - no frames to capture.\r\n");
    // a broken record stream is reported as such, not as missing frames
    pm.getOpcode().setCompilerCommand({"/bin/sh", "-c", "printf '\\013'", "compiler"});
    EXPECT_FALSE(pm.compile(&p, dir.path(), 10));
    EXPECT_EQ(report(), "0x0b unknown record in 0x0000000001 \n\r\n");
}

TEST_F(Manager, SecondCompileWhileTheFirstRunsIsRefused) {
    TProtocolData inner;
    inner.setSource("TS=10ms\n<0>=>m\n");
    bool nested = true, once = false;
    // Runs while the view receives a line, which is in the middle of the outer compile. The
    // refusal writes a line as well and would call this again; "once" ends that recursion.
    view.onLine = [&] {
        if (once) return;
        once = true;
        nested = pm.compile(&inner, dir.path(), 10);
    };
    TProtocolData p;
    p.setSource("TS=10ms\n<0>=>m\n<0>=>m\n");  // a frame bit set twice: a warning line
    // The refused inner compile must not harm the running one, which still finishes successfully.
    EXPECT_TRUE(pm.compile(&p, dir.path(), 10)) << view.text;
    EXPECT_FALSE(nested);
    EXPECT_NE(view.text.find("another protocol compile is still running"), std::string::npos);
    EXPECT_FALSE(inner.isCompiled());
}

TEST_F(Manager, TimeStepLine) {
    // With a step of 20 a missing line is inserted at the top, and of several only the first is
    // changed. "ts=20ms" matches without regard to case and stays as it is, while a trailing
    // comment is dropped. Spaces around the equals sign keep a line from being recognised, so a
    // new one is put above it.
    const struct {
        std::vector<std::string> before, after;
    } cases[] = {
        {{"<0>=>m"}, {"TS=20ms", "<0>=>m"}},
        {{"ts=20ms"}, {"ts=20ms"}},
        {{"x=1", "TS=20ms ;comment"}, {"x=1", "TS=20ms"}},
        {{"TS = 20ms"}, {"TS=20ms", "TS = 20ms"}},
        {{"TS=10ms", "TS=5ms"}, {"TS=20ms", "TS=5ms"}},
    };
    for (const auto& c : cases) {
        editor.lines = c.before;
        pm.setTimeStep(20);
        EXPECT_EQ(editor.lines, c.after) << c.before[0];
    }
    pm.setEditor(nullptr, nullptr);
    // Without an editor the source reads as empty.
    EXPECT_EQ(pm.getSource(), "");
}

TEST_F(Manager, Listeners) {
    std::vector<int> calls;
    struct Obj {
        std::vector<int>* calls;
        int id;
        static void on(void* o, ko::TBase*) {
            auto* self = static_cast<Obj*>(o);
            self->calls->push_back(self->id);
            if (self->id == 2) throw Exception("listener fails");
        }
    } a{&calls, 1}, b{&calls, 2}, c{&calls, 3};
    pm.subscribe({&a, &Obj::on});
    // The same object and function again is not a second subscription, so listener 1 is called
    // once per notice.
    pm.subscribe({&a, &Obj::on});
    pm.subscribe({&b, &Obj::on});
    pm.subscribe({&c, &Obj::on});
    pm.raiseChange();
    // Listeners run in the order they subscribed. The exception from 2 ends the round before 3 is
    // reached, but does not leave raiseChange.
    EXPECT_EQ(calls, (std::vector<int>{1, 2}));
    pm.unsubscribe({&b, &Obj::on});
    calls.clear();
    pm.raiseChange();
    EXPECT_EQ(calls, (std::vector<int>{1, 3}));
}

}  // namespace

TEST(ProtocolSingleton, OneManagerFoundByName) {
    // Clears whatever earlier tests registered, so that the manager is found through the classes
    // registered here.
    ko::freeFactories();
    registerProtocolClasses();
    TProtocolManager* pm = GetProtocols();
    ASSERT_NE(pm, nullptr);
    // A second request returns the same object instead of creating another.
    EXPECT_EQ(GetProtocols(), pm);
    ko::shutdownFactories();
    ko::freeFactories();
}
