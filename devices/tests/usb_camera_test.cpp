// The USB transfer layer and the controller's command set against the
// controller simulator: bytes on the command pipe, replies, frame reads,
// time-outs, faults, open and close with their listeners.
#include "devices/own/usb_camera.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <functional>

#include "devices/own/usb_serial_port.h"
#include "usb_sim_fixture.h"

namespace {

using vxtest::UsbSim;

// Keeps connect events as (event, path) pairs in the order they arrive. The handler holds a plain
// pointer to the recorder, and a camera still calls it from its destructor, so declare the
// recorder before the camera.
class Recorder {
public:
    void onChange(ko::TBase*, int32_t event, const std::string& path) { events.push_back({event, path}); }
    ko::TConnectChange handler() { return ko::TConnectChange(this, &Recorder::onChange); }
    std::vector<std::pair<int32_t, std::string>> events;
};

// The log capture starts before the test body, so its counts cover everything logged since then,
// opening included, unless the test calls clear() first.
struct UsbCameraTest : ::testing::Test {
    vxtest::TempDir dir;
    vxtest::LogCapture capture;
};

// The command bytes each operation puts on the command pipe, as the log of
// the simulator shows them.
TEST_F(UsbCameraTest, CommandBytes) {
    UsbSim sim(dir.path());
    ko::TUsbCamera cam;
    ASSERT_TRUE(cam.open(sim.path()));
    uint8_t reply[64] = {};
    uint16_t size = 0;
    const uint8_t block[6] = {1, 2, 3, 4, 5, 6};
    struct Case {
        std::function<bool()> call;
        std::string bytes;
    };
    // Values go out low byte first, each at its own width: the 300 of set5311 is 0x012C and
    // becomes "2C 01", while the 40 of SBM takes four bytes, "28 00 00 00".
    std::vector<Case> cases = {
        {[&] { return cam.SZ(100); }, "07 00 64"},
        {[&] { return cam.SBM(0, 40, 0); }, "04 02 00 00 00 00 28 00 00 00 00 00"},
        {[&] { return cam.SetDMA(21); }, "00 10 15"},
        {[&] { return cam.SPM(); }, "07 02"},
        {[&] { return cam.getXInfo(reply); }, "0D 02"},
        {[&] { return cam.CCDWH(reply); }, "00 08"},
        {[&] { return cam.getStatus(reply); }, "0D 08"},
        {[&] { return cam.setAD84x(2, 0x1234); }, "02 02 02 34 12"},
        {[&] { return cam.set5311(1, 300); }, "08 02 01 2C 01"},
        {[&] { return cam.setCXD(513); }, "09 02 01 02"},
        {[&] { return cam.setEvent(3, 1); }, "0A 02 03 01"},
        {[&] { return cam.setComSpeed(7); }, "01 08 07"},
        {[&] { return cam.SBML(1, 2, 3); }, "15 02 01 00 00 00 02 00 00 00 03 00"},
        {[&] { return cam.getInfo(nullptr, size); }, "13 08 00 00"},
        {[&] { return cam.LDEM(block, 6); }, "05 02 06 00 00 00"},
        {[&] { return cam.LDXM(block, 3); }, "06 02 03 00 00 00"},
        {[&] { return cam.SEND(block, 2); }, "00 02 02 00"},
    };
    // Number of log lines already accounted for, so the line of the next command is expected at
    // this index.
    size_t lines = 0;
    for (const Case& c : cases) {
        EXPECT_TRUE(c.call()) << c.bytes;
        // data blocks follow as transfers of their own
        bool data = c.bytes.rfind("05 02", 0) == 0 || c.bytes.rfind("06 02", 0) == 0 || c.bytes.rfind("00 02", 0) == 0;
        // The simulator may log a command after the call has returned, so the log is waited for.
        // Both lines of a block upload must be in before the index moves on, or a late data line
        // would be taken for the next command.
        auto log = sim.waitLog(lines + (data ? 2 : 1));
        ASSERT_GT(log.size(), lines) << c.bytes;
        // Only the part before the tab holds the raw bytes; the decoded text after it is cut off.
        EXPECT_EQ(log[lines].substr(0, log[lines].find('\t')), c.bytes);
        lines = log.size();
    }
    auto log = sim.log();
    EXPECT_NE(std::find(log.begin(), log.end(), "data 6\t01 02 03 04 05 06"), log.end());
    EXPECT_NE(std::find(log.begin(), log.end(), "data 2\t01 02"), log.end());
    EXPECT_EQ(capture.count("TUsbCamera", "setEvent(3,1)"), 1);
    EXPECT_EQ(capture.count("TUsbCamera", "return: 1"), 1);
    EXPECT_EQ(capture.count("TUsbCamera", "Status: 0"), 2);
}

TEST_F(UsbCameraTest, ReadDmaOfABlockAndReplies) {
    UsbSim sim(dir.path(), {"--firmware", "1.5.0.52", "--device", "VX-Sim", "--id", "0x12345678", "--user", "0042"});
    ko::TUsbCamera cam;
    ASSERT_TRUE(cam.open(sim.path()));
    // The buffers handed to readDMA in these tests have one byte more than the count asked for,
    // which leaves room for a transfer that comes out one byte too long.
    std::vector<uint8_t> buffer((8u << 20) + 1);
    ASSERT_TRUE(cam.SetDMA(61));
    ASSERT_TRUE(cam.readDMA(buffer.data(), 8 << 20));
    EXPECT_EQ(sim.count("readDMA(8388608)"), 1);
    auto log = sim.log();
    // The count follows the two request bytes, low byte first: 8 << 20 is 0x00800000, hence "00 00
    // 80 00".
    EXPECT_EQ(log.back().substr(0, 17), "01 10 00 00 80 00");

    uint8_t x[8];
    ASSERT_TRUE(cam.getXInfo(x));
    EXPECT_EQ(capture.count("TUsbCamera", "succes:1 id:0x12345678 user:0042"), 1);
    uint8_t c[20];
    ASSERT_TRUE(cam.CCDWH(c));
    EXPECT_EQ(c[0], 1);
    EXPECT_EQ(c[3], 52);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(c + 4), 6), "VX-Sim");
    uint8_t s[8];
    ASSERT_TRUE(cam.getStatus(s));
    EXPECT_EQ(s[0], 0);
    EXPECT_TRUE(s[1] & ko::USB_FLAG_HIGH_SPEED);

    // two-step getInfo: the size, then the block
    uint16_t size = 0;
    // A null buffer asks for the size alone. The second call passes that size back as the capacity
    // of its buffer.
    ASSERT_TRUE(cam.getInfo(nullptr, size));
    EXPECT_EQ(size, 32);
    std::vector<uint8_t> info(size);
    ASSERT_TRUE(cam.getInfo(info.data(), size));
    ko::TUsbInfo decoded;
    ASSERT_TRUE(decoded.decode(info.data(), size));
    EXPECT_EQ(decoded.version.toString(), "1.5.0.52");
    EXPECT_EQ(decoded.name.substr(0, 6), "VX-Sim");
    // a capacity below the block size: true, nothing more sent, size kept
    int before = sim.count("getInfo");
    uint16_t small = 8;
    uint8_t smallBuffer[8] = {};
    EXPECT_TRUE(cam.getInfo(smallBuffer, small));
    EXPECT_EQ(small, 8);
    EXPECT_EQ(sim.waitLog(sim.log().size()).size(), sim.log().size());
    // One more request only: the call asked for the size, found 32 bytes against a capacity of 8
    // and did not go on to fetch the block.
    EXPECT_EQ(sim.count("getInfo"), before + 1);
    // Three matches the getInfo calls of this test: the size query, the full read and the one with
    // too little room.
    EXPECT_EQ(capture.count("TUsbCamera", "Actual size: 32"), 3);
}

TEST_F(UsbCameraTest, ReadXyBytesAndStage) {
    UsbSim sim(dir.path(), {"--stage", "1234,567,5"});
    ko::TUsbCamera cam;
    ASSERT_TRUE(cam.open(sim.path()));
    uint8_t r[5] = {};
    ASSERT_TRUE(cam.readXY(r));
    auto log = sim.waitLog(2);
    ASSERT_GE(log.size(), 2u);
    // One readXY makes two commands, and their order matters: the reply in r is complete only
    // after the second.
    EXPECT_EQ(log[0].substr(0, log[0].find('\t')), "14 02 03 00 80 52 01");
    EXPECT_EQ(log[1].substr(0, log[1].find('\t')), "13 02 80 05 00");
    // Both coordinates are 16-bit with the low byte first: 1234 is 0x04D2, so r[0] is 0xD2 and
    // r[1] is 0x04. The fifth byte carries the third number of the --stage option.
    EXPECT_EQ(r[0] | (r[1] << 8), 1234);
    EXPECT_EQ(r[2] | (r[3] << 8), 567);
    EXPECT_EQ(r[4], 5);
    EXPECT_EQ(capture.count("TUsbCamera", "X = 1234  Y = 567"), 1);
}

TEST_F(UsbCameraTest, EncoderEdges) {
    UsbSim sim(dir.path());
    ko::TUsbCamera cam;
    ASSERT_TRUE(cam.open(sim.path()));
    // The list is made of pairs, a kind and its value, and the second argument of command() is the
    // index of the last element, not the count: 3 for these four. Unknown kinds give true but send
    // nothing, as the single log line at the end of the test shows.
    const int32_t unknown[] = {7, 1, 9, 2};
    EXPECT_TRUE(cam.command(unknown, 3));
    // beyond the encoding buffer: refused, nothing sent
    std::vector<int32_t> many;
    // These 1100 values come to 4400 bytes at four bytes each, more than the 4099 that still go
    // out below.
    for (int i = 0; i < 1100; ++i) many.insert(many.end(), {2, i});
    EXPECT_FALSE(cam.command(many.data(), int(many.size()) - 1));
    // exactly the buffer still goes out
    std::vector<int32_t> full = {1, 0x0211};
    // Kind 1 puts out two bytes, low byte first, so 0x0211 becomes "11 02"; kind 0 puts out one.
    // Together that is 2 + 4097 = 4099 bytes in one command.
    for (int i = 0; i < 4097; ++i) full.insert(full.end(), {0, 1});
    EXPECT_TRUE(cam.command(full.data(), int(full.size()) - 1));
    auto log = sim.waitLog(1);
    // Exactly one line proves that neither the unknown kinds nor the refused list reached the
    // pipe.
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].rfind("11 02 01 01", 0), 0u);
    // A refused list is no transfer error, so it leaves the device open, unlike a failed read or
    // write.
    EXPECT_TRUE(cam.isOpen());
}

TEST_F(UsbCameraTest, SerialPortSendsOneSend) {
    UsbSim sim(dir.path());
    ko::TUsbCamera cam;
    ASSERT_TRUE(cam.open(sim.path()));
    verdilux::TSerialPort port(&cam);
    std::vector<uint8_t> block(300);
    for (size_t i = 0; i < block.size(); ++i) block[i] = uint8_t(i);
    EXPECT_TRUE(port.write(block.data(), block.size()));
    auto log = sim.waitLog(2);
    ASSERT_EQ(log.size(), 2u);
    // 300 is 0x012C, sent as "2C 01". The whole block goes under one SEND and is not split into
    // smaller ones.
    EXPECT_EQ(log[0], "00 02 2C 01\tSEND(300)");
    EXPECT_EQ(log[1].rfind("data 300\t00 01 02 03", 0), 0u);
    EXPECT_EQ(capture.count("TUsbCamera", "SEND(300)"), 1);
    // a block the 16-bit length cannot hold is refused unsent
    std::vector<uint8_t> big(65536);
    EXPECT_EQ(vxtest::errorOf([&] { port.write(big.data(), big.size()); }),
              "TSerialPort::write -> a block of 65536 bytes is longer than 65535, not sent");
    // 65535 is the largest length 16 bits can hold, so this block is the last size that still
    // passes.
    EXPECT_TRUE(port.write(big.data(), 65535));
    EXPECT_EQ(sim.waitLog(4).size(), 4u);
    EXPECT_EQ(sim.count("SEND("), 2);
    // The same limit holds one layer down, but SEND answers with false where the serial port
    // throws.
    EXPECT_FALSE(cam.SEND(big.data(), 65536));
    EXPECT_EQ(sim.count("SEND("), 2);
}

// Faults of the controller: short and long frame transfers, a refused
// protocol start, a controller that does not answer.
TEST_F(UsbCameraTest, FrameTransferOfTheWrongLength) {
    for (const char* fault : {"short", "long"}) {
        SCOPED_TRACE(fault);
        // The fault also names the simulator, so each pass has its own pipe folder and its own
        // log.
        UsbSim sim(dir.path(), {"--fault", fault}, fault);
        Recorder rec;
        ko::TUsbCamera cam;
        ASSERT_TRUE(cam.open(sim.path()));
        // Added after the open, so the recorder does not see that event and must still be empty
        // after the failed read.
        cam.connectListeners.push_back(rec.handler());
        std::vector<uint8_t> buffer(1001);
        // Drops what opening and the previous pass have logged, so the count below belongs to this
        // read alone.
        capture.clear();
        EXPECT_EQ(vxtest::errorOf([&] { cam.readDMA(buffer.data(), 1000); }), " Read error.");
        EXPECT_EQ(capture.count("TUsbDevice", std::string("readFB size: ") + (fault[0] == 's' ? "999" : "1001")), 1);
        EXPECT_FALSE(cam.isOpen());
        // A close caused by a transfer error is not told to the listeners, unlike one caused by
        // opening another path or by the destructor.
        EXPECT_TRUE(rec.events.empty());
        // the next command finds the device closed
        EXPECT_EQ(vxtest::errorOf([&] { cam.SZ(1); }), "TUsbIO::write -> The handle is invalid");
        // the same path opens again and tells the listeners
        EXPECT_TRUE(cam.open(sim.path()));
        ASSERT_EQ(rec.events.size(), 1u);
        EXPECT_EQ(rec.events[0].first, 1);
    }
}

TEST_F(UsbCameraTest, StatusNotZeroAndNoReply) {
    {
        UsbSim sim(dir.path(), {"--fault", "status"}, "status");
        ko::TUsbCamera cam;
        ASSERT_TRUE(cam.open(sim.path()));
        // A status other than zero is an answer from a working controller: the command returns
        // false and the device stays open. A missing answer, in the next block, throws and closes
        // it.
        EXPECT_FALSE(cam.SBM(0, 40, 0));
        EXPECT_EQ(capture.count("TUsbCamera", "Status: 3"), 1);
        EXPECT_TRUE(cam.isOpen());
    }
    {
        UsbSim sim(dir.path(), {"--fault", "noreply"}, "silent");
        ko::TUsbCamera cam;
        ASSERT_TRUE(cam.open(sim.path()));
        // Set after the open and still used by the next read, so the time-outs can be changed on
        // an open device.
        cam.readTimeout = 150;
        uint8_t s[8];
        EXPECT_EQ(vxtest::errorOf([&] { cam.getStatus(s); }),
                  "TUsbDevice::read -> This operation canceled\t\t\t\t\t\t\t\t\tbecause the timeout(150 ms) period "
                  "expired.");
        EXPECT_FALSE(cam.isOpen());
        // The path outlives the close, so a caller can still tell which controller failed.
        EXPECT_EQ(cam.path(), sim.path());
        // Frame reads have a time-out of their own: the error below names 120 ms although
        // readTimeout is still 150.
        cam.frameReadTimeout = 120;
        ASSERT_TRUE(cam.open(sim.path()));
        std::vector<uint8_t> buffer(101);
        EXPECT_EQ(vxtest::errorOf([&] { cam.readDMA(buffer.data(), 100); }),
                  "TUsbDevice::readFB -> This operation canceled\t\t\t\t\t\t\t\t\tbecause the timeout(120 ms) period "
                  "expired.");
        EXPECT_EQ(capture.count("TUsbCamera", "readDMA(buffer,100) failed"), 0);  // an error, not a false result
    }
}

TEST_F(UsbCameraTest, KilledControllerEndsAReadAtOnce) {
    UsbSim sim(dir.path(), {"--fault", "noreply"});
    ko::TUsbCamera cam;
    ASSERT_TRUE(cam.open(sim.path()));
    std::thread killer([&] {
        // Gives the main thread time to get into the frame read, which the silent controller would
        // otherwise hold until its time-out.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        sim.kill();
    });
    auto t0 = std::chrono::steady_clock::now();
    std::vector<uint8_t> buffer(101);
    EXPECT_EQ(vxtest::errorOf([&] { cam.readDMA(buffer.data(), 100); }),
              "TUsbDevice::readFB -> This operation canceled\t\t\t\t\t\t\t\t\tbecause the timeout(10000 ms) period "
              "expired.");
    // Joined before the checks so that the simulator is surely gone when open() is tried again,
    // and because destroying a thread that is still joinable ends the program.
    killer.join();
    // The error text is the same as for a real time-out, so only the elapsed time shows that the
    // read ended early instead of after 10000 ms.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
    EXPECT_FALSE(cam.isOpen());
    EXPECT_FALSE(cam.open(sim.path()));
}

TEST_F(UsbCameraTest, OpenAndCloseTellTheListeners) {
    UsbSim a(dir.path(), {}, "a");
    UsbSim b(dir.path(), {}, "b");
    Recorder rec;
    {
        ko::TUsbCamera cam;
        cam.connectListeners.push_back(rec.handler());
        ASSERT_TRUE(cam.open(a.path()));
        EXPECT_TRUE(cam.open(a.path()));  // already open there: nothing happens
        ASSERT_EQ(rec.events.size(), 1u);
        ASSERT_TRUE(cam.open(b.path()));
        ASSERT_EQ(rec.events.size(), 3u);
        // Event 2 reports a close and event 1 an open. On a change of path the old one is closed
        // and told first, then the new one.
        EXPECT_EQ(rec.events[1], std::make_pair(2, a.path()));
        EXPECT_EQ(rec.events[2], std::make_pair(1, b.path()));
        EXPECT_TRUE(cam.isOpen());
    }
    // the destructor closes and tells
    ASSERT_EQ(rec.events.size(), 4u);
    EXPECT_EQ(rec.events[3], std::make_pair(2, b.path()));

    // a controller whose command pipe cannot be opened
    ::unlink((a.path() + "/pipe00").c_str());
    ko::TUsbCamera cam;
    cam.connectListeners.push_back(rec.handler());
    EXPECT_FALSE(cam.open(a.path()));
    EXPECT_FALSE(cam.isOpen());
    // An open that fails tells nothing: neither an open event nor a close event is added to the
    // four.
    EXPECT_EQ(rec.events.size(), 4u);
    EXPECT_EQ(vxtest::errorOf([&] { uint8_t r; cam.read(&r, 1); }), "TUsbIO::read -> The handle is invalid");
}

}  // namespace

namespace {

// A backend whose pipes take every transfer and end it as the test says: a
// write that never ends (the controller takes no data) or one that ends
// short. Each wait's time-out is recorded.
class ScriptedBackend : public ko::TUsbBackend {
public:
    // Owned by the test and shared by reference with the backend and its pipes, so a change takes
    // effect on a camera that is already open.
    struct Script {
        bool writeEnds = true;
        int writeShortBy = 0;
        std::vector<int> waits;
    };
    explicit ScriptedBackend(Script& script) : m_script(script) {}

    class Pipe : public ko::TUsbPipe {
    public:
        explicit Pipe(Script& script) : m_script(script) {}
        bool startRead(void*, int count, int&) override {
            m_count = count;
            m_writing = false;
            return true;
        }
        bool startWrite(const void*, int count, int&) override {
            m_count = count;
            m_writing = true;
            return true;
        }
        int wait(int timeout, ko::THandle) override {
            // Recorded before the outcome is chosen, so a wait that times out is listed too. No
            // real time passes: a bound of many seconds is tested at once.
            m_script.waits.push_back(timeout);
            if (m_writing && !m_script.writeEnds) return ko::WAIT_TIMEOUT;
            return ko::WAIT_SIGNALED;
        }
        bool cancel(int&) override { return true; }
        // Reads report the full count, though no byte is stored in their buffer; only writes can
        // be made to end short.
        int transferred() const override { return m_writing ? m_count - m_script.writeShortBy : m_count; }

    private:
        Script& m_script;
        int m_count = 0;
        bool m_writing = false;
    };

    std::unique_ptr<ko::TUsbPipe> openPipe(const std::string&, int, bool) override {
        return std::make_unique<Pipe>(m_script);
    }

private:
    Script& m_script;
};

struct UsbWrite : ::testing::Test {
    void SetUp() override { ko::setUsbBackend(new ScriptedBackend(script)); }
    // The backend refers to the fixture's script, so it is taken out before the script is
    // destroyed.
    void TearDown() override { ko::setUsbBackend(nullptr); }
    ScriptedBackend::Script script;
    vxtest::LogCapture capture;
};

// A write may take the write time-out plus 0.1 ms per byte (an upload of the
// step words is large); the error names the plain time-out, and the device
// is closed after it.
TEST_F(UsbWrite, AWriteThatDoesNotEndTimesOutAfterItsBound) {
    ko::TUsbCamera cam;
    ASSERT_TRUE(cam.open("/scripted"));
    cam.writeTimeout = 300;
    script.writeEnds = false;
    std::vector<uint8_t> block(400000, 1);
    EXPECT_EQ(vxtest::errorOf([&] { cam.write(block.data(), int32_t(block.size())); }),
              "TUsbDevice::write -> This operation canceled\t\t\t\t\t\t\t\t\tbecause the timeout(300 ms) period "
              "expired.");
    ASSERT_EQ(script.waits.size(), 1u);
    // 400000 bytes at 0.1 ms each add 40000 ms to the 300, spent in one single wait of 40300 ms.
    EXPECT_EQ(script.waits[0], 300 + 40000);
    EXPECT_FALSE(cam.isOpen());
}

TEST_F(UsbWrite, AWriteThatEndsShortIsAWriteError) {
    ko::TUsbCamera cam;
    ASSERT_TRUE(cam.open("/scripted"));
    script.writeShortBy = 1;
    const uint8_t words[10] = {};
    EXPECT_EQ(vxtest::errorOf([&] { cam.write(words, 10); }), "Write error.");
    // With ten bytes asked for and one held back, the pipe reports nine.
    EXPECT_EQ(capture.count("TUsbDevice", "write size: 9 != 10\n", ko::LOG_DEBUG), 1);
    EXPECT_FALSE(cam.isOpen());
    // through a command that sends a block: the upload reports the failure
    ASSERT_TRUE(cam.open("/scripted"));
    script.writeShortBy = 0;
    EXPECT_TRUE(cam.LDEM(words, 10));
    // The shortage applies to each write from here on, the command's own bytes as well as the
    // block.
    script.writeShortBy = 2;
    EXPECT_EQ(vxtest::errorOf([&] { cam.LDEM(words, 10); }), "Write error.");
    EXPECT_FALSE(cam.isOpen());
}

}  // namespace
