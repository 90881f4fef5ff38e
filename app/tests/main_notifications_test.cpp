// The main window's notifications on a recording window and a recording
// message server: what a measuring end logs, shows and tells remote
// clients, the progress and lock properties, the progress window of long
// work and the signal list of a camera mode.
#include "app/main_notifications.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/le_fields.h"
#include "base/tests/test_util.h"
#include "base/xml/xml_tree.h"
#include "experiment/exp_data.h"
#include "app/tests/program_objects.h"
#include "experiment/experiment.h"

namespace {

// The window: every call as a line.
struct RecordingView : verdilux::TMainView {
    void updateControls() override { calls.push_back("updateControls"); }
    void setPage(int32_t page, int32_t source) override {
        calls.push_back("setPage " + std::to_string(page) + " " + std::to_string(source));
    }
    // The flag becomes one of two fixed lines, so a test can tell "pages off" from no call at all.
    void setPagesEnabled(bool enabled) override { calls.push_back(enabled ? "pages on" : "pages off"); }
    void activatePage() override { calls.push_back("activatePage"); }
    void showErrorBox(const std::string& text) override { calls.push_back("box " + text); }
    void showProgress(const std::string& text) override { calls.push_back("progress " + text); }
    void setProgressPosition(int32_t position) override { calls.push_back("position " + std::to_string(position)); }
    void closeProgress() override { calls.push_back("close progress"); }
    void setCaption(const std::string& caption) override { calls.push_back("caption " + caption); }
    void showStatus(const std::string& text) override { calls.push_back("status " + text); }
    // Picks out the box texts for tests that do not care about the other calls. "box Detected sync
    // drop-out" starts with the four characters "box " and comes back as "Detected sync drop-out".
    std::vector<std::string> boxes() const {
        std::vector<std::string> out;
        for (const std::string& c : calls)
            if (c.rfind("box ", 0) == 0) out.push_back(c.substr(4));
        return out;
    }
    // One list for all kinds of call, so comparing it whole also checks the order between, say, a
    // page change and a box.
    std::vector<std::string> calls;
};

// The server: the property sets and the written messages, decoded.
struct RecordingServer : server::TInactiveMsgServer {
    // The numbers stand in the order they are read from the payload, except `bus`, which is a
    // field of the message itself.
    struct Result {
        int32_t bus, word1, service, word3, command, code;
        std::string text;
    };
    bool isActive() const override { return active; }
    void setBusy(bool v) override { sets.push_back(std::string("Busy ") + (v ? "true" : "false")); }
    void setStatus(int32_t v) override { sets.push_back("Status " + std::to_string(v)); }
    void setPercent(int32_t v) override { sets.push_back("Percent " + std::to_string(v)); }
    void setTarName(const std::string& v) override { sets.push_back("TarName " + v); }
    // Decodes the payload in its fixed order: five 32-bit integers, one tag byte, then the string.
    // Each read moves `at` forward, so the reads must not be reordered.
    void write(const msgbus::TMsgData& m) override {
        const unsigned char* p = m.payload.data();
        const int32_t n = m.payload.count();
        int32_t at = 0;
        Result r;
        r.bus = m.bus;
        r.word1 = ko::readInt32(p, n, at);
        r.service = ko::readInt32(p, n, at);
        r.word3 = ko::readInt32(p, n, at);
        r.command = ko::readInt32(p, n, at);
        r.code = ko::readInt32(p, n, at);
        // The increment steps over the tag byte; without it readString would start on the tag
        // instead of the string.
        EXPECT_EQ(p[at++], msgbus::kStringTag);
        r.text = ko::readString(p, n, at);
        // The string must end exactly where the payload ends, so surplus bytes after it fail the
        // test too.
        EXPECT_EQ(at, n);
        results.push_back(r);
    }
    // Tests switch this off, also halfway through, to see what the notifications do without a
    // server.
    bool active = true;
    std::vector<std::string> sets;
    std::vector<Result> results;
};

}  // namespace

// Runs each status twice, with and without an active server. With one, the result goes out as
// property sets and a message and no box opens; without one, a known failure is shown in a box
// instead.
TEST(MainNotifications, MeasuringEndTable) {
    const struct {
        int32_t status;
        const char* level;
        const char* line;
        // Null where no box is expected: the two good ends, and errors such as 3 and -5 that have
        // no text of their own.
        const char* box;  // without a server
        // The code is 2 for success and errors alike, and only the user's stop has -98. A client
        // therefore tells success from failure by this text or by the "Status" property. The
        // comparison is exact, including the capital in "Verdilux", which the error texts lack.
        int32_t code;
        const char* text;
    } cases[] = {
        {0, "INFO", "MEASURING END -> OK", nullptr, 2, "Verdilux: Measuring -> Ok"},
        {1, "INFO", "MEASURING END -> terminated by user", nullptr, -98, "Verdilux: Measuring user terminate"},
        {4, "ERROR", "MEASURING END -> status = 4", "Detected sync drop-out", 2, "verdilux: error status = 4"},
        {12, "ERROR", "MEASURING END -> status = 12", "Netcam protocol failed", 2, "verdilux: error status = 12"},
        {3, "ERROR", "MEASURING END -> status = 3", nullptr, 2, "verdilux: error status = 3"},
        {-5, "ERROR", "MEASURING END -> status = -5", nullptr, 2, "verdilux: error status = -5"},
    };
    for (const auto& c : cases) {
        for (const bool active : {true, false}) {
            SCOPED_TRACE(std::to_string(c.status) + (active ? " with the server" : " without the server"));
            RecordingView view;
            RecordingServer server;
            server.active = active;
            vxtest::LogCapture log;
            // Declared after the view and the server because it works on both; it is destroyed
            // before them.
            verdilux::TMainNotifications n(view, server);
            // The event has to start unsignalled, otherwise the signalled state found after the
            // end would prove nothing. A wait of 0 only polls.
            ASSERT_EQ(n.measureEnd().wait(0), ko::WAIT_TIMEOUT);
            n.onMeasuringEnd(c.status);

            // Compares the whole list, so a second line under "TfmMain" would fail as well.
            EXPECT_EQ(log.texts("TfmMain"), std::vector<std::string>{std::string(c.level) + " " + c.line});
            EXPECT_EQ(n.lastMeasuringStatus(), c.status);
            EXPECT_EQ(n.measureEnd().wait(0), ko::WAIT_SIGNALED);
            // The order counts: the controls are updated and the page activated before the pages
            // are enabled again. The status text of a stop and the box come after these.
            std::vector<std::string> pageCalls = {"updateControls", "activatePage", "pages on"};
            // a Stop says on screen that nothing was kept
            if (c.status == 1)
                pageCalls.push_back("status Measurement stopped: its frames were not kept, the experiment is empty");
            if (active) {
                EXPECT_TRUE(view.boxes().empty());
                EXPECT_EQ(view.calls, pageCalls);
                // The progress goes back to 0 before the status is published.
                EXPECT_EQ(server.sets, (std::vector<std::string>{"Percent 0", "Status " + std::to_string(c.status)}));
                // An ASSERT, because the next line indexes the list and must not run when it is
                // empty.
                ASSERT_EQ(server.results.size(), 1u);
                const RecordingServer::Result& r = server.results[0];
                EXPECT_EQ(r.bus, 0);  // every connection
                EXPECT_EQ(r.word1, 0);
                EXPECT_EQ(r.service, msgbus::kVxServiceId);
                EXPECT_EQ(r.word3, 0);
                EXPECT_EQ(r.command, 0);
                EXPECT_EQ(r.code, c.code);
                EXPECT_EQ(r.text, c.text);
            } else {
                std::vector<std::string> calls = pageCalls;
                // For status 4 the full list is "updateControls", "activatePage", "pages on", "box
                // Detected sync drop-out".
                if (c.box) calls.push_back(std::string("box ") + c.box);
                EXPECT_EQ(view.calls, calls);
                EXPECT_TRUE(server.sets.empty());
                EXPECT_TRUE(server.results.empty());
            }
        }
    }
}

// A Stop's end says who stopped the run: the person (none of the window's
// causes), or the end the window stopped it for. Remote clients hear the
// Stop's result whatever stopped it.
TEST(MainNotifications, AStopsEndSaysWhatEndedTheRun) {
    // The cause is put into the log line word for word, and the empty one stands for the user.
    const struct {
        std::string cause;
        std::string line;
    } cases[] = {
        {"", "MEASURING END -> terminated by user"},
        {"signal SIGTERM", "MEASURING END -> terminated by signal SIGTERM"},
        {"signal SIGINT", "MEASURING END -> terminated by signal SIGINT"},
        {"the window's close", "MEASURING END -> terminated by the window's close"},
    };
    for (const bool told : {true, false}) {
        for (const auto& c : cases) {
            // With no stopCause set there is no cause to vary, so only the empty one is run. That
            // makes five runs: four with the callback and one without, which must log the same
            // line as the empty cause.
            if (!told && !c.cause.empty()) continue;
            SCOPED_TRACE(c.cause);
            RecordingView view;
            RecordingServer server;
            vxtest::LogCapture log;
            verdilux::TMainNotifications n(view, server);
            if (told) n.stopCause = [&] { return c.cause; };
            n.onMeasuringEnd(1);
            EXPECT_EQ(log.texts("TfmMain"), std::vector<std::string>{"INFO " + c.line});
            ASSERT_EQ(server.results.size(), 1u);
            // Code and text stay the same for all the causes; the cause shows only in the log.
            EXPECT_EQ(server.results[0].code, -98);
            EXPECT_EQ(server.results[0].text, "Verdilux: Measuring user terminate");
        }
    }
}

// Frames the document could not store fail the measurement where the person
// looks, whatever the camera reported; remote clients get the camera's
// result as before.
TEST(MainNotifications, FramesThatCouldNotBeStoredAreShownAtTheEnd) {
    const std::string lost = "3 frames of the measurement could not be stored: No space left on device";
    // 0 is an end without a box of its own and 4 is one with a box, so both choices of box text
    // are covered.
    for (const int32_t status : {0, 4}) {
        for (const bool active : {true, false}) {
            SCOPED_TRACE(std::to_string(status) + (active ? " with the server" : " without the server"));
            RecordingView view;
            RecordingServer server;
            server.active = active;
            vxtest::LogCapture log;
            verdilux::TMainNotifications n(view, server);
            n.lostFrames = [&] { return lost; };
            n.onMeasuringEnd(status);
            const std::vector<std::string> lines = log.texts("TfmMain");
            // Searches instead of comparing the whole list, because the end also logs its usual
            // line for the status.
            EXPECT_NE(std::find(lines.begin(), lines.end(), "ERROR MEASURING END -> " + lost), lines.end());
            if (active) {
                EXPECT_TRUE(view.boxes().empty());
                ASSERT_EQ(server.results.size(), 1u);
            } else {
                // the camera's own failure comes first; else the lost frames
                EXPECT_EQ(view.boxes(), std::vector<std::string>{status == 4 ? "Detected sync drop-out" : lost});
            }
        }
    }
}

TEST(MainNotifications, EqualPercentsArePublishedOnce) {
    RecordingView view;
    RecordingServer server;
    vxtest::LogCapture log;
    verdilux::TMainNotifications n(view, server);
    // -1 is no valid percentage, so a first step of 0 counts as a change and is published.
    EXPECT_EQ(n.lastProgress(), -1);
    // 0 differs from -1 and goes out, the second 0 is dropped, the first 10 goes out, the next two
    // are dropped, and 20 goes out: three sets from six calls.
    for (int32_t p : {0, 0, 10, 10, 10, 20}) n.onMeasuringProgress(p);
    EXPECT_EQ(server.sets, (std::vector<std::string>{"Percent 0", "Percent 10", "Percent 20"}));
    EXPECT_EQ(log.texts("TfmMain"),
              (std::vector<std::string>{"DEBUG progress: 0", "DEBUG progress: 10", "DEBUG progress: 20"}));
    // the end publishes 0; the next measurement's first step is published
    // only when it differs from the last step seen
    n.onMeasuringEnd(0);
    // Drops the "Percent 0" and "Status 0" that the end has just published.
    server.sets.clear();
    // The end published 0 but left the remembered step at 20, so this 20 is still a repeat and is
    // dropped, while the 5 after it goes out.
    n.onMeasuringProgress(20);
    n.onMeasuringProgress(5);
    EXPECT_EQ(server.sets, (std::vector<std::string>{"Percent 5"}));
    EXPECT_TRUE(view.boxes().empty());

    // without the server nothing is published, but the step is remembered
    server.active = false;
    server.sets.clear();
    // 7 differs from the remembered 5, so with an active server it would have been published.
    n.onMeasuringProgress(7);
    EXPECT_TRUE(server.sets.empty());
    EXPECT_EQ(n.lastProgress(), 7);
}

TEST(MainNotifications, LocksCountAndPublishBusy) {
    RecordingView view;
    RecordingServer server;
    verdilux::TMainNotifications n(view, server);
    n.onDeviceLock();
    n.onDeviceLock();
    EXPECT_EQ(n.busyCount(), 2);
    n.onDeviceUnlock();
    n.onDeviceUnlock();
    EXPECT_EQ(n.busyCount(), 0);
    // Busy is published at every lock and unlock, not just when the count leaves 0 or returns to
    // it.
    EXPECT_EQ(server.sets, (std::vector<std::string>{"Busy true", "Busy true", "Busy false", "Busy false"}));
    // Four copies of the same line: each lock and unlock updates the controls once.
    EXPECT_EQ(view.calls, std::vector<std::string>(4, "updateControls"));

    server.active = false;
    server.sets.clear();
    n.onDeviceLock();
    // The count goes on without a server; only the publishing depends on one.
    EXPECT_EQ(n.busyCount(), 1);
    EXPECT_TRUE(server.sets.empty());
}

TEST(MainNotifications, WorkPagesAndProgressWindow) {
    RecordingView view;
    RecordingServer server;
    verdilux::TMainNotifications n(view, server);

    // Work 1 disables the pages before it changes to page 2. Work 2 below goes to the same page
    // but leaves the pages enabled.
    n.onWorkStart(1, "Measuring");
    EXPECT_EQ(view.calls, (std::vector<std::string>{"pages off", "setPage 2 -1", "updateControls"}));
    view.calls.clear();
    n.onWorkStart(2, "Save");
    EXPECT_EQ(view.calls, (std::vector<std::string>{"setPage 2 -1", "updateControls"}));
    view.calls.clear();
    n.onWorkEnd(3, 1);  // an analysis that did not finish stays on the page
    EXPECT_TRUE(view.calls.empty());
    // The same work ending with 0 does change to page 3, so the second argument decides.
    n.onWorkEnd(3, 0);
    EXPECT_EQ(view.calls, (std::vector<std::string>{"setPage 3 -1"}));
    view.calls.clear();
    // The position reaches the window unchanged, and the end of work 4 closes the progress window.
    n.onWorkProgress(40);
    n.onWorkEnd(4, 0);
    EXPECT_EQ(view.calls, (std::vector<std::string>{"position 40", "close progress"}));
}

// A new experiment (New, a run's start, a Stop that dropped the run)
// shows nothing but its name: the caption and "TarName" follow it.
TEST(MainNotifications, AClearedExperimentNamesItselfInTheCaption) {
    // Declared first, so it outlives the notifications and both recorders.
    vxtest::TProgramObjects objects;
    RecordingView view;
    RecordingServer server;
    verdilux::TMainNotifications n(view, server);
    verdilux::GetExperiment()->newExperiment();
    // The start and the end of work 0 are checked together: between them they may give one caption
    // and one "TarName", and no page change.
    n.onWorkStart(0, "");
    n.onWorkEnd(0, 0);
    EXPECT_EQ(view.calls, (std::vector<std::string>{"caption VerdiLux 7.0 - Untitled"}));
    EXPECT_EQ(server.sets, (std::vector<std::string>{"TarName Untitled"}));
    // a Stop's end over the emptied experiment says so; over a kept run not
    view.calls.clear();
    // With this callback answering false the "not kept" text must be missing. MeasuringEndTable
    // leaves the callback unset and does expect the text after a stop.
    n.experimentEmpty = [] { return false; };
    n.onMeasuringEnd(1);
    // Counts that one line, because the end's other calls are recorded as well.
    EXPECT_EQ(std::count(view.calls.begin(), view.calls.end(),
                         "status Measurement stopped: its frames were not kept, the experiment is empty"),
              0);
}

// Builds a camera mode by hand and checks which of its check boxes become signals, with which
// masks and in what order.
TEST(MainNotifications, SignalsOfACameraMode) {
    ko::TXmlNode mode("DEVICE");
    // A null argument leaves the attribute out altogether, which is not the same as giving it an
    // empty value.
    auto checkBox = [&](const char* caption, const char* var) {
        auto* c = new ko::TXmlNode("CHECKBOX");
        if (caption) c->attributes().add(new ko::TXmlAttr("caption", caption));
        if (var) c->attributes().add(new ko::TXmlAttr("var", var));
        mode.add(c);
    };
    checkBox("Flashes", "event_bit0");
    // A child that is no check box is passed over without ending the list: "Far" after it is still
    // found.
    mode.add(new ko::TXmlNode("TRACKBAR"));
    checkBox("Act1", "ad5311_1");  // a light level, no event bit
    // The number after "event_bit" gives the mask: bit 15 is 1 << 15 = 32768, and bit 0 of
    // "Flashes" is 1.
    checkBox("Far", "event_bit15");
    checkBox("No variable", nullptr);
    checkBox(nullptr, "event_bit3");  // without a caption the list ends here
    // A valid signal on its own, placed after the check box without a caption to prove that
    // reading has stopped there.
    checkBox("Late", "event_bit4");

    verdilux::TExpData doc;
    verdilux::TMainNotifications::fillSignals(&mode, doc.Signals);
    std::vector<std::string> got;
    for (int32_t i = 0; i < doc.Signals.definitionCount(); ++i)
        got.push_back(doc.Signals.definitionName(i) + " " + std::to_string(doc.Signals.definitionMask(i)));
    // The camera's signals stand between the fixed "Measuring" and the two other fixed ones. The
    // fixed masks use only bits from 16 up (65536 is 1 << 16), so they cannot collide with event
    // bits 0 to 15.
    EXPECT_EQ(got, (std::vector<std::string>{"Measuring 65536", "Flashes 1", "Far 32768", "Substraction 262144",
                                             "Average 2228224"}));

    // without a mode only the fixed three
    verdilux::TMainNotifications::fillSignals(nullptr, doc.Signals);
    // The same document held five definitions before, so a count of 3 also shows that a new fill
    // replaces the old list instead of adding to it.
    EXPECT_EQ(doc.Signals.definitionCount(), 3);
}
