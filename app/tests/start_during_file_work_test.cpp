// A measurement's start never replaces the experiment under its open or
// save: a start reached from inside them is refused, and a remote client's
// start that arrives while an archive opens waits in the main thread's
// queue until the open is done.
#include <gtest/gtest.h>

#include <poll.h>

#include <atomic>
#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "app/protocol_tab.h"
#include "app/tests/program_objects.h"
#include "base/sync.h"
#include "devices/verdilux.h"
#include "experiment/experiment.h"
#include "experiment/tests/analysis_util.h"
#include "protocol/protocol_manager.h"
#include "protocol/tests/protocol_test_util.h"
#include "scripting/tests/msgbus_peer.h"

namespace {

using verdilux::GetExpData;
using verdilux::GetExperiment;

constexpr int32_t kArchiveFrames = 300;
constexpr char kBusyText[] = "The experiment is being opened or saved";

class StartDuringFileWork : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        objects = new vxtest::TProgramObjects;
        // as the Protocols page does when it is shown
        verdilux::TProtocolTabRules protocolPage(nullptr);
        protocolPage.refreshDevice();
        protocolPage.writeLightInc();
    }
    static void TearDownTestSuite() {
        delete objects;
        objects = nullptr;
    }
    void SetUp() override {
        camera = verdilux::GetVerdilux("verdilux");
        ASSERT_NE(camera, nullptr);
        // the protocol text lives in the Protocols page's editor
        verdilux::GetProtocols()->setEditor(&editor, &messages);
        ASSERT_TRUE(verdilux::GetProtocols()->loadFromFile(std::string(VX_BUNDLE_DIR) + "/protocols/fvfm.p"));
        GetExperiment()->newExperiment();
        GetExperiment()->addCallback(&listener);
    }
    void TearDown() override {
        GetExperiment()->removeCallback(&listener);
        GetExperiment()->newExperiment();
        verdilux::GetProtocols()->setEditor(nullptr, nullptr);
    }

    // An archive of that many 8 x 8 frames at the path.
    static void writeArchive(const std::string& path, int32_t frames) {
        GetExperiment()->newExperiment();
        vxtest::addFrames(*GetExpData(), frames, 8, 8,
                          [](int32_t i, int32_t x, int32_t y) { return uint16_t(100 + i + x + y); });
        GetExperiment()->setFileName(path);
        ASSERT_TRUE(GetExperiment()->save());
        GetExperiment()->newExperiment();
    }

    static vxtest::TProgramObjects* objects;
    verdilux::TVerdilux* camera = nullptr;
    verdilux::TExpData::TCallback listener;
    vxtest::FakeEditor editor;
    vxtest::FakeView messages;
};

vxtest::TProgramObjects* StartDuringFileWork::objects = nullptr;

}  // namespace

// A listener of the open and of the save asks for a measurement and a new
// experiment: both are refused, and the open and the save keep every frame.
TEST_F(StartDuringFileWork, AStartFromInsideAnOpenOrASaveIsRefused) {
    const std::string path = objects->path() + "/refused.tar";
    writeArchive(path, kArchiveFrames);
    std::vector<std::string> seen;
    listener.startWork = [&](uint8_t kind, const std::string&) {
        if (kind != verdilux::acLOAD && kind != verdilux::acSAVE) return;
        const int started = camera->getMeasure().start(verdilux::GetProtocols(), GetExpData());
        seen.push_back(std::to_string(kind) + " " + std::to_string(started) + " " + camera->getErrorText());
        try {
            GetExperiment()->newExperiment();
            seen.push_back("new experiment");
        } catch (const std::exception&) {
            seen.push_back("no new experiment");
        }
    };
    ASSERT_TRUE(GetExperiment()->openFile(path));
    EXPECT_EQ(GetExpData()->Frames.count(), kArchiveFrames);
    const std::string again = objects->path() + "/again.tar";
    GetExperiment()->setFileName(again);
    ASSERT_TRUE(GetExperiment()->save());
    listener.startWork = nullptr;
    EXPECT_EQ(seen, (std::vector<std::string>{"1 20 " + std::string(kBusyText), "no new experiment",
                                              "2 20 " + std::string(kBusyText), "no new experiment"}));
    EXPECT_NE(camera->getState(), 2);
    ASSERT_TRUE(GetExperiment()->openFile(again));
    EXPECT_EQ(GetExpData()->Frames.count(), kArchiveFrames);
}

// Command 100 sent while a 300-frame archive opens: the start waits in the
// main thread's queue while the open reports its progress, and runs once
// the open has read every frame.
TEST_F(StartDuringFileWork, ARemoteStartSentWhileAnArchiveOpensRunsAfterTheOpen) {
    const std::string path = objects->path() + "/remote.tar";
    writeArchive(path, kArchiveFrames);
    msgbus::TMsgServerSettings settings;
    settings.port = 0;
    server::MsgServer bus(settings);
    bus.start();
    ASSERT_TRUE(bus.isActive());
    const int port = bus.messageServer().localPort();

    std::vector<std::string> order;
    verdilux::TCameraCallback follower;
    follower.onMeasureStart = [&] { order.push_back("measurement starts"); };
    vxtest::ScopedListener listening(camera, &follower);

    ko::TEvent loading;  // the open has reported its first step
    auto client = std::async(std::launch::async, [&]() -> std::optional<msgtest::Bytes> {
        msgtest::Client c(port);
        if (!c.connected() || ko::waitFor(loading.handle(), 60000) != ko::WAIT_SIGNALED) return std::nullopt;
        c.sendFrame(msgtest::request(5, 1, 6, 100));
        // values published meanwhile (word1 0) are not the answer
        for (;;) {
            auto frame = c.readFrame(120000);
            if (!frame || msgtest::decode(*frame).word1 == 5) return frame;
        }
    });
    bool queued = false;
    bool stepped = false;
    listener.stepWork = [&](int32_t) {
        if (stepped) return;
        stepped = true;
        order.push_back("open reports progress");
        loading.set();
        // on until the client's start waits in the main thread's queue
        pollfd p{ko::TSyncExecute::instance()->queueHandle(), POLLIN, 0};
        queued = ::poll(&p, 1, 60000) == 1;
    };
    listener.endWork = [&](uint8_t kind, int32_t) {
        if (kind == verdilux::acLOAD && stepped && order.size() < 3)
            order.push_back("open ends with " + std::to_string(GetExpData()->Frames.count()) + " frames");
    };
    const bool opened = GetExperiment()->openFile(path);
    const int32_t framesAfterOpen = GetExpData()->Frames.count();
    // the start runs now, as the main thread serves its queue
    while (client.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) ko::pumpSyncRequests(10);
    const std::optional<msgtest::Bytes> answer = client.get();
    const msgtest::Answer a = answer ? msgtest::decode(*answer) : msgtest::Answer{};
    if (a.result == 1) {
        camera->getMeasure().wait();
        ko::pumpSyncRequests(0);
    }
    listening.remove();
    listener.stepWork = nullptr;
    listener.endWork = nullptr;

    EXPECT_TRUE(opened);
    EXPECT_EQ(framesAfterOpen, kArchiveFrames);
    EXPECT_TRUE(queued) << "the start never reached the main thread's queue during the open";
    ASSERT_TRUE(answer) << "no answer to the start";
    EXPECT_EQ(a.command, 100);
    EXPECT_EQ(a.result, 1) << (a.texts.empty() ? "" : a.texts[0]);
    EXPECT_EQ(order, (std::vector<std::string>{"open reports progress",
                                               "open ends with " + std::to_string(kArchiveFrames) + " frames",
                                               "measurement starts"}));
}
