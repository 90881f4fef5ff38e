// Finding the network camera: "PING" on an injected adapter list to
// simulators answering on loopback addresses of their own, the address
// filter, the chooser for several cameras, and a camera that answers but
// refuses the control connection.
#include <gtest/gtest.h>

#include "config/registry.h"
#include "devices/device.h"
#include "devices/standin_camera.h"
#include "netcam_fixture.h"

using namespace vxtest;

namespace {

class NetcamDetect : public NetcamEnv {
protected:
    void TearDown() override {
        netcam::TNetcam::setChooser(nullptr);
        netcam::TNetcam::clearDiscovery();
        if (found.device) {
            ko::iptr<verdilux::TDevice> hold(found.device);
            hold->close();
        }
        second.reset();
        NetcamEnv::TearDown();
    }
    // A simulator whose control channel and discovery answer both use the
    // address, on the port (0: a free one).
    std::unique_ptr<NetcamSimulator> at(const std::string& address, int port, const std::string& name) {
        return std::make_unique<NetcamSimulator>(
            std::vector<std::string>{"--tcp-address", address, "--udp", address, "--udp-name", name, "--di", describe()},
            port);
    }
    netcam::TDiscoveryOptions options(int port, const std::string& filter = "") {
        netcam::TDiscoveryOptions o;
        o.port = port;
        o.localPort = 0;
        o.waitMs = 300;
        o.filter = filter;
        return o;
    }
    static netcam::Adapters adapters(std::initializer_list<const char*> addresses) {
        std::vector<netcam::TAdapter> list;
        for (const char* a : addresses) list.push_back({"lo", a, "255.255.255.255"});
        return netcam::Adapters(list);
    }
    std::string addressOf(verdilux::TDevice* d) {
        const uint32_t a = dynamic_cast<netcam::TNetcam*>(d)->getAddress();
        return netcam::ipv4ToString(reinterpret_cast<const unsigned char*>(&a));
    }

    verdilux::SEARCH_DEVICE found;
    std::unique_ptr<NetcamSimulator> second;
};

TEST_F(NetcamDetect, OneCameraIsTakenAndOpens) {
    sim = at("127.0.0.2", 0, "first");
    ASSERT_TRUE(netcam::TNetcam::detectOn(found, adapters({"127.0.0.2"}), options(sim->port())));
    EXPECT_EQ(found.name, "verdilux");
    ASSERT_NE(found.device, nullptr);
    EXPECT_EQ(addressOf(found.device), "127.0.0.2");
    auto* camera = dynamic_cast<netcam::TNetcam*>(found.device);
    camera->open(root());
    EXPECT_EQ(camera->getDeviceName(), "CamA 12");
}

TEST_F(NetcamDetect, SeveralCamerasAskTheChooserUnlessTheAddressNamesOne) {
    sim = at("127.0.0.2", 0, "first");
    second = at("127.0.0.3", sim->port(), "second");
    std::vector<std::string> rows;
    netcam::TNetcam::setChooser([&](const std::vector<std::string>& r) {
        rows = r;
        return 1;
    });
    const netcam::Adapters both = adapters({"127.0.0.2", "127.0.0.3"});
    ASSERT_TRUE(netcam::TNetcam::detectOn(found, both, options(sim->port())));
    // the second text holds at most 20 bytes
    EXPECT_EQ(rows, (std::vector<std::string>{"first : simulated camera on  : 127.0.0.2",
                                              "second : simulated camera on  : 127.0.0.3"}));
    EXPECT_EQ(addressOf(found.device), "127.0.0.3");
    found.device->close();
    delete found.device;
    found = verdilux::SEARCH_DEVICE();

    // the setting names one: no question
    rows.clear();
    ASSERT_TRUE(netcam::TNetcam::detectOn(found, both, options(sim->port(), "127.0.0.2")));
    EXPECT_TRUE(rows.empty());
    EXPECT_EQ(addressOf(found.device), "127.0.0.2");
    found.device->close();
    delete found.device;
    found = verdilux::SEARCH_DEVICE();

    // a leading blank or a host name matches no answer
    for (const char* filter : {" 127.0.0.2", "localhost"})
        EXPECT_FALSE(netcam::TNetcam::detectOn(found, both, options(sim->port(), filter))) << filter;
    EXPECT_EQ(found.device, nullptr);
    // the chooser takes none
    netcam::TNetcam::setChooser([](const std::vector<std::string>&) { return -1; });
    EXPECT_FALSE(netcam::TNetcam::detectOn(found, both, options(sim->port())));
}

// The detect function of the slot takes its search from the settings:
// "Networks" none searches nothing, a list only its networks (an entry that
// does not read widens nothing: it is logged and left out).
TEST_F(NetcamDetect, TheSettingsNameTheNetworksToSearch) {
    startSim({"--tcp-address", "127.0.0.2", "--udp", "127.0.0.2", "--di", describe()});
    verdilux::TRegIniFile reg;
    reg.WriteInteger("NetCam", "Port", sim->port());
    reg.WriteInteger("NetCam", "AnswerPort", 0);
    vxtest::LogCapture capture;

    reg.WriteString("NetCam", "Networks", "None");
    EXPECT_FALSE(netcam::TNetcam::detect(found));
    reg.WriteString("NetCam", "Networks", "127.0.0.2");
    EXPECT_FALSE(netcam::TNetcam::detect(found));
    EXPECT_EQ(found.device, nullptr);
    EXPECT_TRUE(requests("UDP").empty());  // nothing was sent
    EXPECT_EQ(capture.count("TNetcam", "NetCam/Networks: \"127.0.0.2\" is no ADDRESS/MASK", ko::LOG_WARN), 1);

    reg.WriteString("NetCam", "Networks", "bogus, 127.0.0.2/255.255.255.255");
    ASSERT_TRUE(netcam::TNetcam::detect(found));
    EXPECT_EQ(found.name, "verdilux");
    EXPECT_EQ(addressOf(found.device), "127.0.0.2");
    EXPECT_EQ(capture.count("TNetcam", "broadcast :127.0.0.2"), 1);
    EXPECT_EQ(capture.count("TNetcam", "NetCam/Networks: \"bogus\" is no ADDRESS/MASK", ko::LOG_WARN), 1);
}

TEST_F(NetcamDetect, ACameraThatRefusesTheConnectionIsNoCamera) {
    // the answer comes from 127.0.0.2, the control channel listens elsewhere
    sim = std::make_unique<NetcamSimulator>(
        std::vector<std::string>{"--tcp-address", "127.0.0.4", "--udp", "127.0.0.2"}, 0);
    EXPECT_FALSE(netcam::TNetcam::detectOn(found, adapters({"127.0.0.2"}), options(sim->port())));
    EXPECT_EQ(found.device, nullptr);
    EXPECT_EQ(found.name, "");
    // a busy camera answers with a state other than 0
    second = std::make_unique<NetcamSimulator>(
        std::vector<std::string>{"--tcp-address", "127.0.0.5", "--udp", "127.0.0.5", "--udp-state", "1"}, 0);
    EXPECT_FALSE(netcam::TNetcam::detectOn(found, adapters({"127.0.0.5"}), options(second->port())));
}

}  // namespace

namespace {

// A peer that answers "PING" and takes the connection but whose "DI" fails
// (an error, too late, empty, no description): the device manager logs the
// refused camera with the reason, leaves it out and the next slot's camera,
// here the stand-in, becomes the camera.
TEST_F(NetcamDetect, APeerWhoseDescriptionFailsIsLeftOutAndTheNextCameraAnswers) {
    const struct {
        std::vector<std::string> options;
        const char* reason;
    } cases[] = {
        {{"--error", "DI", "broken description", "--di", describe()}, "TNetcam::run: DI -> broken description"},
        {{"--delay", "DI", "2500", "--di", describe()}, "TNetcam::run: Command DI fail"},
        {{"--di", ""}, "TNetcam::run: Command DI return empty string"},
        {{"--di", "<DEVICE><NAME>CamA</NAME><ID>12</ID><MODES><FULL><WIDTH>8"}, "TNetcam::run: "},
        {{"--di", "<DEVICE><NAME>CamA</NAME><ID>12</ID></DEVICE>"}, "TNetcam::run: "},
    };
    netcam::TNetcam::install();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        std::vector<std::string> args = {"--tcp-address", "127.0.0.2", "--udp", "127.0.0.2"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        NetcamSimulator peer(args);
        netcam::TNetcam::setDiscovery(adapters({"127.0.0.2"}), options(peer.port()));
        vxtest::LogCapture capture;
        {
            verdilux::TDeviceManager manager;
            verdilux::TDevice* camera = manager.find("verdilux");
            ASSERT_NE(camera, nullptr);
            EXPECT_EQ(dynamic_cast<netcam::TNetcam*>(camera), nullptr);
            EXPECT_NE(dynamic_cast<verdilux::TStandInCamera*>(camera), nullptr);
            EXPECT_EQ(manager.getDevices().devices().size(), 1u);
            manager.closeAll();
        }
        int refused = 0;
        for (const std::string& line : capture.texts("TDevMap"))
            if (line.rfind(std::string("WARN open(verdilux) -> netcam::TNetcam: ") + c.reason, 0) == 0) ++refused;
        EXPECT_EQ(refused, 1) << ::testing::PrintToString(capture.texts("TDevMap"));
    }
    verdilux::setDetectFunction(verdilux::DETECT_NETCAM, nullptr);
}

}  // namespace
