/*
 * Drives TQuantoCam with a simulated driver in place of hardware and checks opening, temperature,
 * flat field correction, grabbing, snapshots and error reports. The driver comes from a maker that
 * has to be installed before GetComm, and its behaviour is read from a state object the test keeps
 * and changes to cause faults. While grabbing, frames are taken on a separate thread but handed to
 * the listeners on the main thread, and they arrive there while the test pumps its requests. A
 * test that merely sleeps would therefore see no frame. State that the grab thread also uses is
 * accessed under the state's lock once a grab runs.
 */
#include "devices/other/quanto.h"

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <thread>

#include "device_env.h"
#include "base/error_show.h"
#include "config/registry.h"
#include "devices/other/quanto_sim.h"

using ko::TQuantoCam;
using ko::TQuantoSim;

namespace {

// Gives a test a fresh simulated camera of 8 x 4 pixels and collects error messages in `boxes`
// instead of showing them. The driver maker and the error handler are set globally, so both are
// taken back after the test.
class Quanto : public vxtest::DeviceEnv {
protected:
    void SetUp() override {
        DeviceEnv::SetUp();
        sim = std::make_shared<TQuantoSim::TState>();
        sim->rows = 4;
        sim->columns = 8;
        sim->framesPerSecond = 500;
        // The maker shares the state `sim` points to now. A test that puts a new state into `sim`
        // has to install a new maker as well, or cameras keep using the old one.
        TQuantoCam::setDriverMaker(TQuantoSim::maker(sim));
        verdilux::setErrorShow([this](const std::string& text) { boxes.push_back(text); });
    }
    void TearDown() override {
        // The handler captured `this`, so it has to go before the fixture does.
        verdilux::setErrorShow(nullptr);
        TQuantoCam::setDriverMaker(nullptr);
        DeviceEnv::TearDown();
    }
    // Serves main-thread calls until the condition holds (false after 10 s).
    static bool pumpUntil(const std::function<bool()>& done) {
        // The condition is tested before the deadline, so one that comes true during the last pump
        // still counts as success. The condition runs on the calling thread, between pumps, and
        // can read what listeners wrote without a lock.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) return false;
            ko::pumpSyncRequests(20);
        }
        return true;
    }
    // Takes the lock because the grab thread may be counting at the same moment. Don't call it
    // with `sim->lock` already held: std::mutex is not recursive.
    int64_t grabbed() {
        std::lock_guard<std::mutex> hold(sim->lock);
        return sim->framesGrabbed;
    }
    // Every pixel of frame n is `value(n)`.
    void flatFrames(std::function<uint16_t(int64_t)> value) {
        std::lock_guard<std::mutex> hold(sim->lock);
        // `value` is captured by copy since the picture function is used long after flatFrames has
        // returned. The pixel count is computed in 64 bits so that w * h can't overflow.
        sim->picture = [value](int64_t n, uint16_t* px, int32_t w, int32_t h) {
            std::fill(px, px + int64_t(w) * h, value(n));
        };
    }

    std::shared_ptr<TQuantoSim::TState> sim;
    std::vector<std::string> boxes;
};

TEST_F(Quanto, OpensTheCameraWithTheVideoFormatOfItsModel) {
    // Format 19 goes with "QUANTO3"; the other names tried here, an unfamiliar one and an empty
    // one included, get 5.
    const struct {
        const char* model;
        int32_t format;
    } cases[] = {{"QUANTO3", 19}, {"QUANTO2", 5}, {"q1", 5}, {"", 5}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.model);
        vxtest::LogCapture log;
        TQuantoCam camera;
        EXPECT_FALSE(camera.isOpen());
        ASSERT_TRUE(camera.GetComm(c.model));
        EXPECT_TRUE(camera.isOpen());
        EXPECT_FALSE(camera.isSimulated());
        EXPECT_EQ(sim->videoFormat, c.format);
        // The connection string is split at the colon: "sim:thermal" gives "sim" and "thermal".
        EXPECT_EQ(sim->leftPart, "sim");
        EXPECT_EQ(sim->rightPart, "thermal");
        EXPECT_EQ(camera.frameWidth(), 8);
        EXPECT_EQ(camera.frameHeight(), 4);
        EXPECT_EQ(camera.significantBits(), 14);
        EXPECT_EQ(log.count("TQuantoCam", "device:sim:thermal"), 1);
        camera.close();
        EXPECT_FALSE(camera.isOpen());
        EXPECT_EQ(sim->videoCloses, 1);
        // The cases share one state. Setting the count back while the camera still exists also
        // means that a second close by its destructor would make the next case see 2 instead of 1.
        sim->videoCloses = 0;
    }
}

TEST_F(Quanto, EachFailingStepIsLoggedAndLeavesTheCameraClosed) {
    using State = TQuantoSim::TState;
    // The faults follow the order of the opening steps, from initialization to the frame size. A
    // connection without a colon or with nothing before it is refused, and so is a frame size of
    // zero or less even though the size call itself reports no error.
    const struct {
        std::function<void(State&)> fault;
        const char* line;
    } cases[] = {
        {[](State& s) { s.initStatus = -1; }, "GetComm -> Can not found interface .. initialization"},
        {[](State& s) { s.findStatus = -262; }, "TQuantoCam::GetComm -> Can not found interface .. find"},
        {[](State& s) { s.connection = "thermal"; }, "init -> CoQuantoCam::OpenComm .. Failed"},
        {[](State& s) { s.connection = ":thermal"; }, "init -> CoQuantoCam::OpenComm .. Failed"},
        {[](State& s) { s.commStatus = -258; }, "init -> CoQuantoCam::OpenComm .. Failed"},
        {[](State& s) { s.openStatus = 21; }, "init -> OpenVideo .. Failed"},
        {[](State& s) { s.formatStatus = 3; }, "init -> InitVideo .. Failed"},
        {[](State& s) { s.sizeStatus = 13; }, "init -> GetFrameSize .. Failed"},
        {[](State& s) { s.rows = 0; }, "init -> GetFrameSize .. Failed"},
        {[](State& s) { s.columns = -5; }, "init -> GetFrameSize .. Failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        // A new state per case keeps the fault of one case out of the next.
        sim = std::make_shared<State>();
        c.fault(*sim);
        TQuantoCam::setDriverMaker(TQuantoSim::maker(sim));
        vxtest::LogCapture log;
        TQuantoCam camera;
        EXPECT_FALSE(camera.GetComm("QUANTO2"));
        EXPECT_EQ(log.count("TQuantoCam", c.line, ko::LOG_ERROR), 1);
        EXPECT_FALSE(camera.isOpen());
        EXPECT_TRUE(camera.isSimulated());
        // A camera that failed to open answers with the fixed 10.0, and the read count of 0 proves
        // the server was not asked.
        EXPECT_EQ(camera.GetFPATemp(), 10.0);
        EXPECT_EQ(sim->fpaReads, 0);
    }
    // the setting chooses: without it no server can be made
    TQuantoCam::setDriverMaker(nullptr);
    // Here -1 stands for "setting not written" and has to come first, as the values written later
    // stay in the registry. Just the value 1 selects the simulation; 2 is not taken as a yes.
    for (int simulated : {-1, 0, 2, 1}) {
        SCOPED_TRACE(simulated);
        if (simulated >= 0) verdilux::TRegIniFile().WriteInteger("Quanto", "Simulated", simulated);
        vxtest::LogCapture log;
        TQuantoCam camera;
        EXPECT_EQ(camera.GetComm("QUANTO3"), simulated == 1);
        EXPECT_EQ(log.count("TQuantoCam", "init -> CoQuantoCam::Create .. Failed", ko::LOG_ERROR), simulated == 1 ? 0 : 1);
        EXPECT_EQ(camera.isOpen(), simulated == 1);
    }
}

TEST_F(Quanto, TemperatureIsReadInTenthsOfADegree) {
    TQuantoCam camera;
    EXPECT_EQ(camera.GetFPATemp(), 10.0);  // not open: the server is not asked
    EXPECT_EQ(sim->fpaReads, 0);
    ASSERT_TRUE(camera.GetComm("QUANTO2"));
    EXPECT_DOUBLE_EQ(camera.GetFPATemp(), 25.3);
    sim->fpaTenths = -45;
    EXPECT_DOUBLE_EQ(camera.GetFPATemp(), -4.5);
    EXPECT_TRUE(boxes.empty());
    // The failed read still counts as a read, which makes three with the two good ones; the call
    // before opening adds none.
    sim->fpaStatus = -1;
    camera.GetFPATemp();
    EXPECT_EQ(boxes, std::vector<std::string>{"Hardware failure - function \"GetFPATemp\" \nError:: Camera busy"});
    EXPECT_EQ(sim->fpaReads, 3);
}

// Texts are compared to the letter, the trailing blank for -9 included. A number without an entry
// comes back inside the text, as in "Unknown error:-7", while -516 has an entry of its own that
// reads "Undefined error".
TEST(QuantoTexts, StatusesOfTheServerAndTheVideoLibrary) {
    const struct {
        int32_t status;
        const char* text;
    } server[] = {{-1, "Camera busy"},         {-4, "Camera checksum eror"}, {-9, "Camera byte count error "},
                  {-268, "Comm byte count error"}, {-516, "Undefined error"}, {-7, "Unknown error:-7"},
                  {-266, "Unknown error:-266"}},
      video[] = {{0, "eOK"},          {14, "eCantReInvalidPointeread"}, {27, "eInvalidName"},
                 {28, "Unknown error:28"}, {1000, "eDeviceSpecificCodes"}, {9999, "eUndefined"},
                 {-1, "Unknown error:-1"}};
    for (const auto& c : server) EXPECT_EQ(TQuantoCam::cameraErrorText(c.status), c.text) << c.status;
    for (const auto& c : video) EXPECT_EQ(TQuantoCam::frameErrorText(c.status), c.text) << c.status;
}

TEST_F(Quanto, FlatFieldCorrectionKeepsTheChosenMode) {
    vxtest::LogCapture log;
    TQuantoCam camera;
    ASSERT_TRUE(camera.GetComm("QUANTO2"));
    camera.setFFCmode(1);
    camera.doFFC();
    EXPECT_EQ(sim->ffcTriggers, 1);
    // One setFFCmode and one doFFC together leave the chosen mode in the list twice, so a
    // correction that switched to another mode would show up here.
    EXPECT_EQ(sim->ffcModes, (std::vector<int32_t>{1, 1}));
    // With a failing status the mode is still sent the same way, and the status ends up in the
    // log.
    sim->ffcStatus = -263;
    camera.setFFCmode(0);
    camera.doFFC();
    EXPECT_EQ(sim->ffcModes, (std::vector<int32_t>{1, 1, 0, 0}));
    EXPECT_EQ(log.count("TQuantoCam", "setFFCmode .. 0"), 1);
    EXPECT_EQ(log.count("TQuantoCam", "doFFC .. -263"), 1);
}

TEST_F(Quanto, GrabbedFramesReachTheListenersInOrderOnTheMainThread) {
    TQuantoCam camera;
    ASSERT_TRUE(camera.GetComm("QUANTO2"));
    std::vector<bool> scene;
    std::set<std::thread::id> listenerThreads;
    int64_t n = 0;
    camera.addFrameListener(this, [&](const ko::TFrameData& frame) {
        listenerThreads.insert(std::this_thread::get_id());
        bool same = frame.width() == 8 && frame.height() == 4 && frame.bits() == 14;
        // The expected picture depends on the frame number, so a lost, repeated or swapped frame
        // makes `same` false from there on.
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 8; ++x) same = same && frame.pixelValue(x, y) == TQuantoSim::scene(n, x, y, 8, 4);
        scene.push_back(same);
        ++n;
    });
    camera.grabber().start();
    camera.grabber().start();  // one thread only: the frames stay in order
    EXPECT_TRUE(camera.isGrabbing());
    ASSERT_TRUE(pumpUntil([&] { return n >= 12; }));
    camera.grabber().stop();
    EXPECT_FALSE(camera.isGrabbing());
    EXPECT_EQ(scene, std::vector<bool>(scene.size(), true));
    EXPECT_EQ(listenerThreads, std::set<std::thread::id>{std::this_thread::get_id()});
    // stopped: nothing is grabbed or delivered any more
    const int64_t after = grabbed();
    const int64_t delivered = n;
    // Pumping after the stop gives a delivery that was still queued the chance to show itself.
    ko::pumpSyncRequests(60);
    EXPECT_EQ(grabbed(), after);
    EXPECT_EQ(n, delivered);
    camera.grabber().stop();  // not grabbing: nothing
    camera.removeFrameListener(this);
    EXPECT_EQ(camera.frameListenerCount(), 0u);
}

// The first frame calls a, b, c and d, although a removes itself, b throws and c removes b during
// that pass. The second frame finds c and d left, which gives a b c d c d.
TEST_F(Quanto, ListenersRemovedOrFailingDuringAPassSkipNone) {
    TQuantoCam camera;
    ASSERT_TRUE(camera.GetComm("QUANTO2"));
    std::vector<std::string> calls;
    int a = 0, b = 0, c = 0, d = 0;
    camera.addFrameListener(&a, [&](const ko::TFrameData&) {
        calls.push_back("a");
        camera.removeFrameListener(&a);  // itself
    });
    camera.addFrameListener(&b, [&](const ko::TFrameData&) {
        calls.push_back("b");
        throw std::runtime_error("listener b failed");
    });
    camera.addFrameListener(&c, [&](const ko::TFrameData&) {
        calls.push_back("c");
        camera.removeFrameListener(&b);  // one before it
    });
    camera.addFrameListener(&d, [&](const ko::TFrameData&) { calls.push_back("d"); });
    vxtest::LogCapture log;
    camera.grabber().start();
    ASSERT_TRUE(pumpUntil([&] { return calls.size() >= 6; }));
    camera.grabber().stop();
    EXPECT_EQ(std::vector<std::string>(calls.begin(), calls.begin() + 6),
              (std::vector<std::string>{"a", "b", "c", "d", "c", "d"}));
    // One entry is enough because b was removed in the same pass in which it threw.
    EXPECT_EQ(log.count("TQuantoCam", "listener b failed", ko::LOG_ERROR), 1);
}

TEST_F(Quanto, SnapshotAveragesTenFramesAndAnswersAtTheEleventh) {
    // Averages are integer divisions over ten frames. Values 1 to 10 sum to 55 and give 5; taking
    // in the eleventh would give 66 / 11 = 6. Ten times 16383 is 163830, more than 16 bits hold,
    // so the sum needs a wider type than the pixels.
    const struct {
        std::function<uint16_t(int64_t)> value;
        uint16_t average;
    } cases[] = {
        {[](int64_t) { return uint16_t(100); }, 100},
        {[](int64_t n) { return uint16_t(n + 1); }, 5},  // 55 / 10, truncated
        {[](int64_t) { return uint16_t(16383); }, 16383},
        {[](int64_t n) { return uint16_t(n < 9 ? 0 : 9); }, 0},  // 0.9
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.average);
        // The picture functions depend on the frame number, which has to start at 0 again for the
        // sums to hold. No grab runs at this point, so no lock is taken.
        sim->framesGrabbed = 0;
        flatFrames(c.value);
        TQuantoCam camera;
        ASSERT_TRUE(camera.GetComm("QUANTO2"));
        int frames = 0;
        // Added before the snapshot, so this counter has already included the current frame when
        // the snapshot answers in the same pass. That is why 11 is expected there.
        camera.addFrameListener(this, [&](const ko::TFrameData&) { ++frames; });
        int calls = 0;
        int framesAtAnswer = 0;
        ko::TFrameData result;
        camera.grabber().snapshot([&](ko::TBase* f) {
            ++calls;
            framesAtAnswer = frames;
            result = *ko::checkedCast<ko::TFrameData>(f);
        });
        // A pending snapshot is a frame listener itself; it is gone again after its answer, when
        // the count is back to 1.
        EXPECT_EQ(camera.frameListenerCount(), 2u);
        camera.grabber().start();
        // Goes two frames past the answer, so that a second answer would be noticed in `calls`.
        ASSERT_TRUE(pumpUntil([&] { return frames >= 13; }));
        camera.grabber().stop();
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(framesAtAnswer, 11);  // answered in the pass of the 11th frame
        EXPECT_EQ(camera.frameListenerCount(), 1u);
        ASSERT_EQ(result.width(), 8);
        EXPECT_EQ(result.height(), 4);
        EXPECT_EQ(result.bits(), 14);
        EXPECT_EQ(result.bytesPerPixel(), 2);
        for (int64_t k = 0; k < result.pixelCount(); ++k) ASSERT_EQ(result.pixelValue(k), c.average) << k;
        camera.removeFrameListener(this);
    }
}

TEST_F(Quanto, ASnapshotWithoutFramesWaitsAndGoesWithTheCamera) {
    // Declared outside the block because the callback refers to it and the camera's destruction is
    // part of what is tested.
    int calls = 0;
    {
        TQuantoCam camera;
        ASSERT_TRUE(camera.GetComm("QUANTO2"));
        camera.grabber().snapshot([&](ko::TBase*) { ++calls; });
        camera.grabber().start();
        ASSERT_TRUE(pumpUntil([&] { return grabbed() >= 3; }));
        camera.grabber().stop();
        ko::pumpSyncRequests(30);
        EXPECT_EQ(camera.frameListenerCount(), 1u);
    }  // destroyed with the snapshot pending: freed, never answered
    EXPECT_EQ(calls, 0);
}

TEST_F(Quanto, AListenerMayStopAndRestartTheGrab) {
    TQuantoCam camera;
    ASSERT_TRUE(camera.GetComm("QUANTO2"));
    int frames = 0;
    bool restart = false;
    // Stop and start are called here from inside a delivery, so both have to work while the pass
    // of the current frame is still running.
    camera.addFrameListener(this, [&](const ko::TFrameData&) {
        ++frames;
        if (frames == 3) {
            camera.grabber().stop();
            if (restart) camera.grabber().start();
        }
    });
    camera.grabber().start();
    ASSERT_TRUE(pumpUntil([&] { return frames >= 3; }));
    // Would let a fourth frame through if the stop had not taken hold.
    ko::pumpSyncRequests(60);
    EXPECT_EQ(frames, 3);
    EXPECT_FALSE(camera.isGrabbing());

    frames = 0;
    restart = true;
    camera.grabber().start();
    // The counter passes 3 once, so there is one restart; reaching 8 shows that the new grab
    // delivers.
    ASSERT_TRUE(pumpUntil([&] { return frames >= 8; }));
    EXPECT_TRUE(camera.isGrabbing());
    camera.grabber().stop();
    camera.removeFrameListener(this);
}

TEST_F(Quanto, AFailedGrabIsShownOnceUntilAGrabSucceedsAndDeliversNoFrame) {
    vxtest::LogCapture log;
    TQuantoCam camera;
    ASSERT_TRUE(camera.GetComm("QUANTO2"));
    {
        std::lock_guard<std::mutex> hold(sim->lock);
        sim->grabStatus = 23;
    }
    int frames = 0;
    camera.addFrameListener(this, [&](const ko::TFrameData&) { ++frames; });
    camera.grabber().start();
    const std::string text = "Hardware failure - function \"GrabFrame\" \nError:: eTimeOut";
    // The grab count also rises for failed grabs, so at least three failures have passed with one
    // message. A second message for the same failure would leave this condition false until the
    // time-out.
    ASSERT_TRUE(pumpUntil([&] { return boxes.size() == 1 && grabbed() >= 3; }));
    EXPECT_EQ(boxes, std::vector<std::string>{text});
    EXPECT_EQ(frames, 0) << "a failed grab is no frame";
    EXPECT_EQ(camera.getErrorText(), text);
    EXPECT_EQ(log.count("TQuantoCam", "QuantoCam - Error in function GrabFrame", ko::LOG_ERROR), 1);
    // grabs again: frames come; a new failure is shown again
    {
        // The grab thread is running now and reads this status, hence the lock.
        std::lock_guard<std::mutex> hold(sim->lock);
        sim->grabStatus = 0;
    }
    // A successful grab arms the message again; without these frames in between, the next failure
    // would stay unshown.
    ASSERT_TRUE(pumpUntil([&] { return frames >= 2; }));
    {
        std::lock_guard<std::mutex> hold(sim->lock);
        sim->grabStatus = 9;
    }
    ASSERT_TRUE(pumpUntil([&] { return boxes.size() == 2; }));
    EXPECT_EQ(boxes[1], "Hardware failure - function \"GrabFrame\" \nError:: eWrongSize");
    camera.grabber().stop();
    camera.removeFrameListener(this);
}

TEST_F(Quanto, ClosingOrDestroyingAGrabbingCameraEndsItsThread) {
    auto camera = std::make_unique<TQuantoCam>();
    ASSERT_TRUE(camera->GetComm("QUANTO2"));
    int frames = 0;
    camera->addFrameListener(this, [&](const ko::TFrameData&) { ++frames; });
    camera->grabber().start();
    ASSERT_TRUE(pumpUntil([&] { return frames >= 2; }));
    // Captures from just before the close: a video closed under a running grab would leave a
    // GrabFrame error in this log.
    vxtest::LogCapture log;
    camera->close();
    EXPECT_FALSE(camera->isGrabbing());
    EXPECT_FALSE(camera->isOpen());
    EXPECT_EQ(sim->videoCloses, 1);
    EXPECT_EQ(log.count("TQuantoCam", "QuantoCam - Error in function GrabFrame"), 0) << "the grab ended first";
    EXPECT_TRUE(boxes.empty());
    const int before = frames;
    camera->grabber().start();  // grabs on a closed video: one failure shown, no frame, no crash
    ASSERT_TRUE(pumpUntil([&] { return boxes.size() == 1; }));
    EXPECT_EQ(frames, before);
    camera.reset();  // still grabbing: the thread ends with it
    // The state outlives the camera through the fixture's shared pointer, so the counter can still
    // be read after the camera is gone.
    const int64_t after = grabbed();
    ko::pumpSyncRequests(30);
    EXPECT_EQ(grabbed(), after);
}

// Unlike a camera that was opened and closed, one that was never opened delivers frames without an
// error. They are empty as no size is known, and the driver's count stays 0.
TEST_F(Quanto, AnUnopenedCameraGrabsNoise) {
    TQuantoCam camera;  // GetComm never called: no server, no size
    int frames = 0;
    camera.addFrameListener(this, [&](const ko::TFrameData& frame) {
        ++frames;
        EXPECT_EQ(frame.pixelCount(), 0);
    });
    camera.grabber().start();
    ASSERT_TRUE(pumpUntil([&] { return frames >= 1; }));
    camera.grabber().stop();
    EXPECT_EQ(grabbed(), 0);
    camera.removeFrameListener(this);
}

}  // namespace
