// The network camera client against the simulator program on loopback:
// request bytes from its log, answers, time-outs, busy and failed answers,
// broken lengths, 1-byte segments, the keep-alive and reconnection.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/frame_data.h"
#include "base/process.h"
#include "base/sync.h"
#include "base/tests/test_util.h"
#include "base/thread.h"
#include "config/dynvar.h"
#include "config/typed_vars.h"
#include "devices/own/netcam_camera.h"
#include "devices/own/netcam_fast.h"
#include "devices/tests/netcam_simulator.h"

namespace {

using vxtest::errorOf;
using vxtest::fileLines;

// The simulator with its request log; a port of 0 takes a free one.
class Simulator : public NetcamSimulator {
public:
    Simulator(const std::string& log, std::vector<std::string> options, int port = 0)
        : NetcamSimulator(withLog(log, std::move(options)), port) {}

private:
    static std::vector<std::string> withLog(const std::string& log, std::vector<std::string> options) {
        options.insert(options.begin(), {"--log", log});
        return options;
    }
};

class NetcamSim : public ::testing::Test {
protected:
    void SetUp() override {
        ko::initSync();
        ko::initThreads();
    }
    void TearDown() override {
        if (camera) camera->stop();
        camera = nullptr;
        sim.reset();
        ko::stopThreads();
        ko::doneSync();
    }
    void start(std::vector<std::string> options = {}) {
        sim = std::make_unique<Simulator>(log(), options);
        camera = new netcam::TCamera("127.0.0.1", sim->port());
    }
    std::string log() const { return dir / "requests.log"; }
    // Serves main-thread calls until the condition holds or the time is up.
    template <class F>
    bool pumpUntil(F done, int ms) {
        ko::TEvent never;
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!done()) {
            if (std::chrono::steady_clock::now() >= until) return false;
            ko::waitFor(never.handle(), 20);
        }
        return true;
    }
    std::vector<std::string> requests(const std::string& name) {
        std::vector<std::string> out;
        for (const std::string& l : fileLines(log()))
            if (l.rfind(name + " ", 0) == 0) out.push_back(l);
        return out;
    }

    vxtest::TempDir dir;
    std::unique_ptr<Simulator> sim;
    ko::iptr<netcam::TCamera> camera;
};

TEST_F(NetcamSim, CommandsSendTheirBytesAndReadTheirAnswers) {
    start({"--frame", "5", "3", "2"});
    EXPECT_EQ(camera->DI(), "DEVICE\nNAME=NetCam simulator\nVERSION=1.15\nFAST=1\n");
    const uint16_t events[] = {0x1234, 0x0001, 0xFF00};
    camera->LE(events, 3);
    const unsigned char program[] = {9, 8};
    camera->LX(program, 2);
    camera->set5311(2, 1023);
    camera->setDac(1, 2, 1023);
    camera->SE(3, 0x1FF);
    // counting bytes from the address (0x80 is the stage's)
    netcam::TBytes i2c = camera->readI2C(0x81, 5);
    ASSERT_EQ(i2c.count(), 5);
    EXPECT_EQ(i2c[0], 0x81);
    EXPECT_EQ(i2c[4], 0x85);

    netcam::TBytes value;
    camera->GetProperty(5, value);
    ASSERT_EQ(value.count(), 24);
    netcam::TBuffer region;
    region.assign(value.data(), value.count());
    int left, top, width, height, bx, by;
    region >> left >> top >> width >> height >> bx >> by;
    EXPECT_EQ(std::vector<int>({left, top, width, height, bx, by}), std::vector<int>({0, 0, 5, 3, 1, 1}));
    netcam::TBuffer step;
    step.putInt32(2500);
    camera->SetProperty(1, step);
    camera->GetProperty(1, value);
    netcam::TBuffer back;
    back.assign(value.data(), value.count());
    int timeStep = 0;
    back >> timeStep;
    EXPECT_EQ(timeStep, 2500);

    ko::TFrameData frame;
    camera->RF(frame, 2000);
    EXPECT_EQ(frame.width(), 5);
    EXPECT_EQ(frame.height(), 3);
    camera->RM(frame, 2000);
    camera->SR(2000);
    camera->SG(2000);
    camera->ST();

    // Answers to SE and EC are not awaited; wait for the log to hold them.
    ASSERT_TRUE(pumpUntil([&] { return requests("ST").size() == 1; }, 2000));
    EXPECT_EQ(requests("DI"), std::vector<std::string>{"DI 1 "});
    EXPECT_EQ(requests("LE"), std::vector<std::string>{"LE 2 060000003412010000ff"});
    EXPECT_EQ(requests("LX"), std::vector<std::string>{"LX 3 020000000908"});
    EXPECT_EQ(requests("SE"), std::vector<std::string>{"SE 6 03ff"});
    EXPECT_EQ(requests("EC"), (std::vector<std::string>{"EC 4 0500000053031c0ffc", "EC 5 0600000053049a14ffc0",
                                                        "EC 7 03000000570581", "EC 9 060000004001c4090000"}));
    EXPECT_EQ(requests("GP"), (std::vector<std::string>{"GP 8 05", "GP 10 01"}));
}

// A camera that hands back fewer I2C bytes than asked (its length says so):
// the client refuses the answer instead of reading what is not there.
TEST_F(NetcamSim, ReadI2CRefusesAnAnswerOfTheWrongLength) {
    start({"--i2c-short"});
    EXPECT_EQ(errorOf([&] { camera->readI2C(0x80, 5); }), "Command readI2C returned lenght:4");
    // the connection stays usable
    EXPECT_EQ(camera->DI(), "DEVICE\nNAME=NetCam simulator\nVERSION=1.15\nFAST=1\n");
}

TEST_F(NetcamSim, BusyFailedAndSilentAnswers) {
    start({"--busy", "GP", "1", "--error", "ST", "no protocol", "--drop", "DI", "1", "--delay", "RM", "1500"});
    netcam::TBytes value;
    value.add(77);
    EXPECT_EQ(errorOf([&] { camera->GetProperty(3, value); }), "Wait");
    ASSERT_EQ(value.count(), 1);  // left untouched
    EXPECT_EQ(value[0], 77);
    camera->GetProperty(3, value);
    EXPECT_EQ(value.count(), 4);

    EXPECT_EQ(errorOf([&] { camera->ST(); }), "ST -> no protocol");
    EXPECT_EQ(errorOf([&] { camera->DI(); }), "Command DI fail");
    // A late answer is dropped and the next command is matched normally.
    ko::TFrameData frame;
    EXPECT_EQ(errorOf([&] { camera->RM(frame, 300); }), "Command RM fail");
    EXPECT_NE(camera->DI(), "");
    EXPECT_EQ(frame.width(), 0);
}

// Commands are kept for reuse: the late answer of a command that timed out
// does not end the next command that takes its place, which waits for its
// own answer (sent a full delay after its request).
TEST_F(NetcamSim, ALateAnswerDoesNotEndTheNextCommand) {
    start({"--frame", "16", "4", "2", "--delay", "RM", "1500"});
    ko::TFrameData frame;
    EXPECT_EQ(errorOf([&] { camera->RM(frame, 200); }), "Command RM fail");
    const auto sent = std::chrono::steady_clock::now();
    camera->RM(frame, 10000);
    EXPECT_GE(std::chrono::steady_clock::now() - sent, std::chrono::milliseconds(1450));
    EXPECT_EQ(frame.width(), 16);
    EXPECT_EQ(frame.height(), 4);
    EXPECT_NE(camera->DI(), "");
}

// Commands of several threads at once on one connection: each gets its own
// answer, through commands kept for reuse and handed between threads.
TEST_F(NetcamSim, CommandsOfSeveralThreadsGetTheirOwnAnswers) {
    start({"--frame", "64", "8", "2"});
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t)
        threads.emplace_back([&] {
            ko::TFrameData frame;
            for (int i = 0; i < 30; ++i) {
                try {
                    camera->RM(frame, 5000);
                    netcam::TBytes value;
                    camera->GetProperty(3, value);
                    if (frame.width() != 64 || frame.height() != 8 || value.count() != 4 || camera->DI().empty())
                        ++failures;
                } catch (const std::exception&) {
                    ++failures;
                }
            }
        });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(failures, 0);
    EXPECT_TRUE(pumpUntil([&] { return requests("RM").size() == 90; }, 2000));
}

// A main-thread call run while the main thread waits for an answer may in
// turn wait for a command of another thread: the line is read for it, and
// the answer it reads for the main thread ends that wait.
TEST_F(NetcamSim, AMainThreadCallDuringAWaitMayWaitForAnotherThreadsCommand) {
    start({"--frame", "16", "4", "2", "--delay", "RM", "500"});
    std::string answer, failure;
    std::thread asking([&] {
        ko::syncExecute(nullptr, [&](ko::TBase*) {
            std::thread other([&] { failure = errorOf([&] { answer = camera->DI(); }); });
            other.join();
        });
    });
    ko::TFrameData frame;
    const auto sent = std::chrono::steady_clock::now();
    camera->RM(frame, 5000);
    EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::milliseconds(1500));
    asking.join();
    EXPECT_EQ(failure, "no error");
    EXPECT_NE(answer, "");
    EXPECT_EQ(frame.width(), 16);
}

TEST_F(NetcamSim, OneByteSegmentsAreReadWhole) {
    start({"--segments1", "--frame", "16", "4", "2"});
    EXPECT_NE(camera->DI(), "");
    ko::TFrameData frame;
    camera->RF(frame, 5000);
    EXPECT_EQ(frame.width(), 16);
    EXPECT_EQ(frame.height(), 4);
}

TEST_F(NetcamSim, BadAndHugeLengthsDropTheConnectionWhichComesBack) {
    for (const char* length : {"2", "-5", "0x7fffffff"}) {
        SCOPED_TRACE(length);
        start({"--length", "DI", length});
        std::atomic<int> changes{0};
        camera->addStateListener(this, [&](netcam::TCamera*) { ++changes; });
        EXPECT_EQ(errorOf([&] { camera->DI(); }), "Command DI fail");
        ASSERT_TRUE(pumpUntil([&] { return changes >= 2 && camera->isConnected(); }, 5000));
        EXPECT_NE(camera->DI(), "");
        camera->stop();
        camera = nullptr;
        sim.reset();
    }
}

TEST_F(NetcamSim, TwoSilentSecondsSendOnePing) {
    start();
    std::this_thread::sleep_for(std::chrono::milliseconds(3000));
    EXPECT_EQ(requests("PG").size(), 1u);
    EXPECT_TRUE(camera->isConnected());
}

TEST_F(NetcamSim, StoppedCameraIsMarkedDownAndReconnectedWhenBack) {
    start();
    camera->DI();
    const int port = sim->port();
    std::vector<bool> states;
    camera->addStateListener(this, [&](netcam::TCamera* c) { states.push_back(c->isConnected()); });
    sim.reset();
    ASSERT_TRUE(pumpUntil([&] { return !camera->isConnected() && !states.empty(); }, 8000));
    EXPECT_FALSE(states.back());
    ko::TFrameData frame;
    EXPECT_EQ(errorOf([&] { camera->RF(frame, 2000); }), "Command RF fail Valid = false");

    sim = std::make_unique<Simulator>(log(), std::vector<std::string>{}, port);
    ASSERT_TRUE(pumpUntil([&] { return camera->isConnected() && !states.empty() && states.back(); }, 8000));
    const std::vector<std::string> before = requests("DI");
    camera->DI();
    const std::vector<std::string> after = requests("DI");
    ASSERT_EQ(after.size(), before.size() + 1);
    // The numbering goes on over the reconnection.
    EXPECT_EQ(after.front(), "DI 1 ");
    EXPECT_NE(after.back(), "DI 1 ");
}

// Full-size frames one after another, small answers between them: the
// frame's buffer goes from the reader to the command and back, so every
// frame must still be its own, whole (the simulator numbers its "RM" frames
// in the first pixel; the other bytes count up from 0).
TEST_F(NetcamSim, LargeFramesArriveWholeOneAfterAnother) {
    const int w = 1392, h = 1040;
    start({"--frame", std::to_string(w), std::to_string(h), "2"});
    std::vector<unsigned char> expected(size_t(w) * h * 2);
    for (size_t i = 0; i < expected.size(); ++i) expected[i] = static_cast<unsigned char>(i & 0xFF);
    for (int n = 1; n <= 6; ++n) {
        ko::TFrameData frame;
        camera->RM(frame, 5000);
        ASSERT_EQ(frame.width(), w);
        ASSERT_EQ(frame.height(), h);
        const auto* pixels = static_cast<const unsigned char*>(frame.pixels());
        EXPECT_EQ(pixels[0] | pixels[1] << 8, n);
        EXPECT_EQ(std::memcmp(pixels + 2, expected.data() + 2, expected.size() - 2), 0) << n;
        netcam::TBytes region;
        camera->GetProperty(5, region);
        EXPECT_EQ(region.count(), 24);
        if (n % 2 == 0) {
            camera->RF(frame, 5000);
            EXPECT_EQ(std::memcmp(frame.pixels(), expected.data(), expected.size()), 0) << n;
        }
    }
}

// Full-size frames read straight into a frame object of their shape, small
// answers between them: the reader waits for the rest of a large body in
// one piece and then again for single bytes, so each frame is whole and
// each small answer comes.
TEST_F(NetcamSim, LargeFramesReadIntoTheFramesPixelsArriveWhole) {
    const int w = 1392, h = 1040;
    start({"--frame", std::to_string(w), std::to_string(h), "2"});
    std::vector<unsigned char> expected(size_t(w) * h * 2);
    for (size_t i = 0; i < expected.size(); ++i) expected[i] = static_cast<unsigned char>(i & 0xFF);
    ko::TFrameData frame;
    frame.setSize(w, h, 12, 2);
    const uint8_t* pixels = frame.pixels();
    for (int n = 1; n <= 4; ++n) {
        camera->RM(frame, 10000);
        ASSERT_EQ(frame.pixels(), pixels);
        EXPECT_EQ(frame.pixels()[0] | frame.pixels()[1] << 8, n);
        EXPECT_EQ(std::memcmp(frame.pixels() + 2, expected.data() + 2, expected.size() - 2), 0) << n;
        netcam::TBytes region;
        camera->GetProperty(5, region);
        EXPECT_EQ(region.count(), 24);
    }
    EXPECT_NE(camera->DI(), "");
}

// A large body that comes slowly (here one byte every 200 us, some 13 s
// for the frame) keeps the line busy: the reader takes what came of it
// whenever its wait ends, sends no keep-alive ping in the middle of it and
// keeps the connection.
TEST_F(NetcamSim, ASlowLargeFrameIsNoIdleLine) {
    const int w = 128, h = 256;
    start({"--segments1", "--frame", std::to_string(w), std::to_string(h), "2"});
    ko::TFrameData frame;
    frame.setSize(w, h, 12, 2);
    camera->RM(frame, 60000);
    EXPECT_EQ(frame.pixelValue(int64_t(0)), 1.0f);
    std::vector<unsigned char> expected(size_t(w) * h * 2);
    for (size_t i = 0; i < expected.size(); ++i) expected[i] = static_cast<unsigned char>(i & 0xFF);
    EXPECT_EQ(std::memcmp(frame.pixels() + 2, expected.data() + 2, expected.size() - 2), 0);
    EXPECT_TRUE(requests("PG").empty());
}

// A frame object that has the shape of the camera's frames already (as the
// measuring job's has) takes each frame into its own pixels, with the bytes
// and shape loading gives; one of another shape is loaded afresh.
TEST_F(NetcamSim, FramesOfTheFramesShapeGoIntoItsPixels) {
    start({"--frame", "300", "200", "2", "--empty-rm", "3"});
    ko::TFrameData frame;
    frame.setSize(300, 200, 12, 2);
    const uint8_t* pixels = frame.pixels();
    for (int n = 1; n <= 2; ++n) {
        camera->RM(frame, 5000);
        EXPECT_EQ(frame.pixels(), pixels);
        EXPECT_EQ(frame.pixelValue(int64_t(0)), float(n));
        EXPECT_EQ(frame.pixelValue(int64_t(1)), float(2 | 3 << 8));
        EXPECT_EQ(frame.bits(), 12);
    }
    camera->RM(frame, 5000);  // the empty frame
    EXPECT_EQ(frame.width(), 0);
    EXPECT_EQ(frame.height(), 0);
    ko::TFrameData other;
    other.setSize(300, 200, 8, 2);  // another bit count: loaded afresh
    camera->RM(other, 5000);
    EXPECT_EQ(other.bits(), 12);
    EXPECT_EQ(other.pixelValue(int64_t(0)), 4.0f);
}

// A frame object of the frame's shape has the pixels read straight into it,
// also when the answer comes one byte at a time; a command that gives up
// in the middle of such a frame leaves its frame alone from then on (the
// frame is freed here: a write after that is a fault), and the next one
// gets a whole frame of its own.
TEST_F(NetcamSim, AFrameReadIntoItsPixelsIsLeftWhenItsCommandGivesUp) {
    const int w = 64, h = 8;
    start({"--segments1", "--frame", std::to_string(w), std::to_string(h), "2"});
    std::vector<unsigned char> expected(size_t(w) * h * 2);
    for (size_t i = 0; i < expected.size(); ++i) expected[i] = static_cast<unsigned char>(i & 0xFF);
    ko::TFrameData frame;
    frame.setSize(w, h, 12, 2);
    const uint8_t* pixels = frame.pixels();
    camera->RM(frame, 10000);
    EXPECT_EQ(frame.pixels(), pixels);
    EXPECT_EQ(frame.pixelValue(int64_t(0)), 1.0f);
    EXPECT_EQ(std::memcmp(frame.pixels() + 2, expected.data() + 2, expected.size() - 2), 0);

    // 1 KiB one byte every 200 us or more: the head has come after 50 ms,
    // the pixels have not
    auto gone = std::make_unique<ko::TFrameData>();
    gone->setSize(w, h, 12, 2);
    EXPECT_EQ(errorOf([&] { camera->RM(*gone, 50); }), "Command RM fail");
    gone.reset();
    camera->RM(frame, 10000);
    EXPECT_EQ(frame.pixels(), pixels);
    EXPECT_EQ(frame.pixelValue(int64_t(0)), 3.0f);
    EXPECT_EQ(std::memcmp(frame.pixels() + 2, expected.data() + 2, expected.size() - 2), 0);
    EXPECT_NE(camera->DI(), "");
}

// Answers that are no frame leave a frame object of the frame's shape as it
// was: a busy camera, a failure with its text.
TEST_F(NetcamSim, AFrameOfTheShapeKeepsItsPixelsWhenTheAnswerIsNoFrame) {
    start({"--frame", "32", "4", "2", "--busy", "RM", "1", "--error", "RF", "no frame"});
    ko::TFrameData frame;
    frame.setSize(32, 4, 12, 2);
    std::memset(frame.pixels(), 0x5A, size_t(frame.byteCount()));
    EXPECT_EQ(errorOf([&] { camera->RM(frame, 2000); }), "Wait");
    EXPECT_EQ(errorOf([&] { camera->RF(frame, 2000); }), "RF -> no frame");
    for (int64_t i = 0; i < frame.byteCount(); ++i) ASSERT_EQ(frame.pixels()[i], 0x5A) << i;
    camera->RM(frame, 2000);
    EXPECT_EQ(frame.pixelValue(int64_t(0)), 1.0f);
}

// "--pace": the time step is the camera's property 1, and the n-th frame
// after the start comes n - 1 steps after it.
TEST_F(NetcamSim, PacedFramesComeOneTimeStepApart) {
    start({"--pace", "40", "--frame", "64", "48", "2"});
    netcam::TBuffer step = camera->GetProperty(1);
    EXPECT_EQ(step.readInt32(), 40);
    ko::TFrameData frame;
    // the simulator counts from the moment "SR" reaches it, before its answer
    // comes back: the clock here starts before the request goes out
    const auto started = std::chrono::steady_clock::now();
    camera->SR(2000);
    for (int i = 0; i < 6; ++i) camera->RM(frame, 2000);
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_GE(took, std::chrono::milliseconds(5 * 40));
    EXPECT_EQ(frame.width(), 64);
}

TEST_F(NetcamSim, FastCameraProperties) {
    start({"--frame", "64", "48", "2"});
    var::createRoot();
    ko::TDynVar group("verdilux");
    group.setParent(var::root());
    ko::TDynVar fast("fast");
    fast.setParent(&group);
    ko::TIntVar shutter("shutter", 0, 5);
    shutter.setParent(&fast);

    netcam::TFastCamera camera2;
    camera2.setup(camera.get(), true);
    EXPECT_TRUE(camera2.hasHdr());
    int l, t, w, h, bx, by;
    camera2.getRegion(l, t, w, h, bx, by);
    EXPECT_EQ(std::vector<int>({l, t, w, h, bx, by}), std::vector<int>({0, 0, 64, 48, 1, 1}));
    camera2.setRegion(8, 4, 32, 24, 2, 2);
    camera2.getRegion(l, t, w, h, bx, by);
    EXPECT_EQ(std::vector<int>({l, t, w, h, bx, by}), std::vector<int>({8, 4, 32, 24, 2, 2}));
    int lo = 0, hi = 0;
    camera2.getTimeStepLimits(lo, hi);
    EXPECT_EQ(std::make_pair(lo, hi), std::make_pair(10, 100000));
    camera2.setTimeStep(2000);
    EXPECT_EQ(camera2.getTimeStep(), 2000);
    // The shutter limits follow the time step into the variable's range.
    EXPECT_EQ(shutter.getMinimum(), 10);
    EXPECT_EQ(shutter.getMaximum(), 1000);
    EXPECT_EQ(camera2.getShutter(), 500);
    camera2.setHdr(1);
    EXPECT_EQ(camera2.getHdr(), 1);
    shutter.setParent(nullptr);
    fast.setParent(nullptr);
    group.setParent(nullptr);
    var::destroyRoot();
}

}  // namespace
