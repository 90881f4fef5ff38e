// The product service's switch, track and "Height" properties bound to the
// camera's variables, through raw-socket clients on 127.0.0.1. A client's
// set writes its variable from the connection's reader thread, which hands
// the variable's event to the main thread: the test's main thread serves
// those calls while a helper thread talks to the server.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <future>
#include <optional>
#include <memory>
#include <string>
#include <vector>

#include "base/exception.h"
#include "base/sync.h"
#include "base/tests/test_util.h"
#include "config/typed_vars.h"
#include "msgbus_peer.h"
#include "scripting/msgbus/remote_control.h"

namespace {

using namespace msgtest;

class BoundPropsTest : public ::testing::Test, protected LoopbackServer {
protected:
    void SetUp() override {
        ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
        ::setenv("XDG_DOCUMENTS_DIR", (dir / "docs").c_str(), 1);
        ko::initSync();
        var::createRoot();
        root = dynamic_cast<ko::TDynVar*>(var::root());
        root->setEnabled(true);
        // verdilux.{flash_on, actinic_on, unknown.switch5, actinic, unknown.track5}: no super_on, no super
        attach(verdilux, root);
        attach(unknown, &verdilux);
        attach(flashOn, &verdilux);
        flashOn.setCaption("Flash");
        attach(actinicOn, &verdilux);
        attach(switch5, &unknown);
        attach(actinic, &verdilux);
        actinic.set(10);
        attach(track5, &unknown);
        attach(cfg, root);
        attach(experiment, &cfg);
        attach(height, &experiment);
        height.set(25);

        LoopbackServer::start();
    }
    void TearDown() override {
        server.reset();
        for (auto it = attached.rbegin(); it != attached.rend(); ++it) (*it)->setParent(nullptr);
        var::destroyRoot();
        ko::doneSync();
        ::unsetenv("XDG_CONFIG_HOME");
        ::unsetenv("XDG_DOCUMENTS_DIR");
    }

    void attach(ko::TDynVar& v, ko::TNamed* parent) {
        v.setEnabled(true);
        v.setParent(parent);
        attached.push_back(&v);
    }

    msgbus::TVxService& vx() { return server->vxService(); }

    // Runs the client's side on a helper thread while this (the main)
    // thread serves the main-thread calls the variables make; bounded by the
    // clients' own read time-outs.
    template <class F>
    auto serving(F f) {
        auto done = std::async(std::launch::async, f);
        while (done.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) ko::pumpSyncRequests(5);
        return done.get();
    }

    // One request, its answer and the broadcast that follows it (if any
    // within the wait) as the requester and a second client see them.
    struct Exchange {
        Answer answer;
        std::optional<Answer> mine, theirs;
    };
    Exchange set(Client& c, Client& other, int32_t command, const std::string& name, const Bytes& value,
                 int waitMs = kWaitMs) {
        return serving([&] {
            Exchange e;
            c.sendFrame(request(11, 1, 3, command, textParam(name) + value));
            const auto a = c.readFrame();
            EXPECT_TRUE(a) << "no answer to the set of " << name;
            if (a) e.answer = decode(*a);
            if (auto m = c.readFrame(waitMs)) e.mine = decode(*m);
            if (auto t = other.readFrame(waitMs)) e.theirs = decode(*t);
            return e;
        });
    }

    vxtest::TempDir dir;
    ko::TDynVar* root = nullptr;
    ko::TDynVar verdilux{"verdilux"}, unknown{"unknown"}, cfg{"cfg"}, experiment{"experiment"};
    ko::TBoolVar flashOn{"flash_on"}, actinicOn{"actinic_on"}, switch5{"switch5"};
    ko::TIntVar actinic{"actinic", 0, 100}, track5{"track5", 0, 100};
    ko::TIntVar height{"objective-height", 0, 1000};
    std::vector<ko::TDynVar*> attached;
};

std::vector<std::string> names(msgbus::TVxService& vx) {
    std::vector<std::string> all;
    for (msgbus::TMsgProperty* p : vx.properties().all()) all.push_back(p->name());
    return all;
}

}  // namespace

TEST_F(BoundPropsTest, APropertyForEachLightVariableAfterTheFixedOnes) {
    vx().initVxFunctions({});
    std::vector<std::string> expected = {"Busy",     "Height",     "Shutter", "Sensitivity", "Ready",
                                         "Protocol", "Script",     "Status",  "Percent",     "DeviceName",
                                         "Version",  "PlantID",    "DiscSize", "DiscFree",   "TarName",
                                         "CloudPath", "Mask"};
    // no super_on and no super: Switch2 and Track1 are missing, the later ones keep their numbers
    for (const char* p : {"Switch0", "Switch1", "Switch8", "Track0", "Track7"})
        for (const char* suffix : {"", "Name", "Enabled"}) expected.push_back(std::string(p) + suffix);
    EXPECT_EQ(names(vx()), expected);
    EXPECT_EQ(vx().switchProp(2), nullptr);
    EXPECT_EQ(vx().trackProp(1), nullptr);

    EXPECT_EQ(vx().switchProp(0)->Name->get(), "Flash");
    EXPECT_TRUE(vx().switchProp(0)->Enabled->get());
    EXPECT_EQ(vx().trackProp(0)->get(), 10);
    EXPECT_EQ(vx().trackProp(0)->stored(), 10);
    EXPECT_EQ(vx().Height.get(), 25);

    // a second call changes nothing
    EXPECT_THROW(vx().initVxFunctions({}), Exception);
    EXPECT_EQ(names(vx()).size(), expected.size());

    // the service lets go of every variable when it goes
    EXPECT_GT(flashOn.handlerCount() + actinic.handlerCount() + height.handlerCount(), 0u);
    server.reset();
    for (ko::TDynVar* v : attached) EXPECT_EQ(v->handlerCount(), 0u) << v->getName();
}

TEST_F(BoundPropsTest, ClientSetsWriteTheVariableAndARefusedValueIsAnsweredAsAFailure) {
    vx().initVxFunctions({});
    auto c = connect();
    auto other = connect();
    const struct {
        const char* what;
        int32_t command;
        const char* name;
        Bytes value;
        int32_t result;
        int32_t published;  // -1: no broadcast
        std::function<int()> variable;
    } cases[] = {
        {"switch on", 3, "Switch0", Bytes{6, 1}, 1, 1, [&] { return int(flashOn.getValue()); }},
        {"switch by its own kind", 9, "Switch8", Bytes{6, 1}, 1, 1, [&] { return int(switch5.getValue()); }},
        {"track in range", 4, "Track0", intParam(50), 1, 50, [&] { return actinic.getValue(); }},
        {"track, equal value", 4, "Track0", intParam(50), 1, -1, [&] { return actinic.getValue(); }},
        {"track beyond the range", 4, "Track0", intParam(500), 0, 50, [&] { return actinic.getValue(); }},
        {"track below the range", 9, "Track7", intParam(-1), 0, 0, [&] { return track5.getValue(); }},
        {"height", 9, "Height", intParam(300), 1, 300, [&] { return height.getValue(); }},
    };
    for (const auto& k : cases) {
        const Exchange e = set(*c, *other, k.command, k.name, k.value, k.published < 0 ? 100 : kWaitMs);
        EXPECT_EQ(e.answer.result, k.result) << k.what;
        EXPECT_EQ(e.answer.word3, 3) << k.what;
        if (k.published < 0) {
            EXPECT_FALSE(e.mine) << k.what;
            EXPECT_FALSE(e.theirs) << k.what;
        } else {
            for (const auto& b : {e.mine, e.theirs}) {
                ASSERT_TRUE(b) << k.what;
                EXPECT_EQ(b->command, 7) << k.what;
                EXPECT_EQ(b->texts, std::vector<std::string>{k.name}) << k.what;
                EXPECT_EQ(b->ints, std::vector<int32_t>{k.published}) << k.what;
            }
        }
        EXPECT_EQ(k.variable(), k.published < 0 ? 50 : k.published) << k.what;
    }
    // the failure says what was refused and what stays
    const Exchange e = set(*c, *other, 4, "Track0", intParam(101));
    EXPECT_EQ(e.answer.texts, std::vector<std::string>{"Track0: 101 refused, the value stays 50"});
    EXPECT_EQ(vx().trackProp(0)->stored(), 50);
    EXPECT_EQ(vx().trackProp(0)->get(), 50);

    // a wrong kind is the checked cast's failure and changes nothing
    const Exchange wrong = set(*c, *other, 9, "Switch0", intParam(0), 100);
    EXPECT_EQ(wrong.answer.result, 0);
    EXPECT_TRUE(flashOn.getValue());
}

TEST_F(BoundPropsTest, VariableChangesArePublished) {
    vx().initVxFunctions({});
    auto c = connect();
    const struct {
        const char* what;
        std::function<void()> change;
        std::string name;
        std::vector<int32_t> ints;
        std::vector<std::string> texts;
    } cases[] = {
        {"a level", [&] { actinic.set(70); }, "Track0", {70}, {}},
        {"a switch", [&] { actinicOn.set(true); }, "Switch1", {1}, {}},
        {"the objective height", [&] { height.set(40); }, "Height", {40}, {}},
        {"disabled", [&] { flashOn.setEnabled(false); }, "Switch0Enabled", {0}, {}},
        {"a caption", [&] { actinic.setCaption("Actinic light"); }, "Track0Name", {}, {"Actinic light"}},
    };
    for (const auto& k : cases) {
        k.change();
        const auto f = c->readFrame();
        ASSERT_TRUE(f) << k.what;
        const Answer a = decode(*f);
        EXPECT_EQ(a.word1, 0) << k.what;
        EXPECT_EQ(a.texts.front(), k.name) << k.what;
        EXPECT_EQ(std::vector<std::string>(a.texts.begin() + 1, a.texts.end()), k.texts) << k.what;
        EXPECT_EQ(a.ints, k.ints) << k.what;
    }
    EXPECT_EQ(vx().Height.get(), 40);
    // a range that moves the value: a reader sees the variable's value, the caption stays
    actinic.setRange(0, 60);
    EXPECT_EQ(vx().trackProp(0)->get(), 60);
    EXPECT_EQ(vx().trackProp(0)->Name->get(), "Actinic light");
    EXPECT_FALSE(c->readFrame(100));
}

TEST_F(BoundPropsTest, ScriptSetsByNameKeepWhatTheVariableTakes) {
    vx().initVxFunctions({});
    vx().setProperty("Switch1", msgbus::TIntVar(2));  // non-zero: on
    EXPECT_TRUE(actinicOn.getValue());
    vx().setProperty("Track0", msgbus::TIntVar(60));
    EXPECT_EQ(actinic.getValue(), 60);
    vx().setProperty("Track0", msgbus::TIntVar(1000));
    EXPECT_EQ(actinic.getValue(), 60);
    EXPECT_EQ(vx().trackProp(0)->stored(), 60);
    vx().setProperty("Height", msgbus::TIntVar(12));
    EXPECT_EQ(height.getValue(), 12);
    // not bound to anything: Shutter only keeps what it is given
    vx().setProperty("Shutter", msgbus::TIntVar(7));
    EXPECT_EQ(vx().Shutter.get(), 7);
}

TEST_F(BoundPropsTest, WithoutTheHeightVariableTheStartFailsAndTheLightsStay) {
    height.setParent(nullptr);
    try {
        vx().initVxFunctions({});
        FAIL() << "no error";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message, "dyn-var cfg.experiment.objective-height not exist");
    }
    EXPECT_NE(vx().switchProp(0), nullptr);
    EXPECT_NE(vx().trackProp(7), nullptr);
    EXPECT_EQ(height.handlerCount(), 0u);
}
