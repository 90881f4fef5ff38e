// Finding network cameras with an injected adapter list and the simulator's
// UDP responders on loopback addresses.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/process.h"
#include "base/tests/test_util.h"
#include "devices/own/netcam_camera.h"
#include "devices/own/netcam_discovery.h"
#include "devices/tests/netcam_simulator.h"

namespace {

// A UDP port that nothing holds right now.
int freeUdpPort() {
    // The address is zeroed, so port 0 goes to bind and the kernel picks an unused one, which
    // getsockname reads back. The socket is closed again before returning, so nothing reserves the
    // port until the caller's simulator binds it.
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    // The kernel reports the port in network byte order.
    return ntohs(a.sin_port);
}

// A simulator answering "PING" on the given loopback address.
class Responder : public NetcamSimulator {
public:
    Responder(const std::string& address, int udpPort, std::vector<std::string> extra)
        : NetcamSimulator(withUdp(address, udpPort, std::move(extra))) {}

private:
    // Static, because it runs to build the base class's argument, before any part of the object
    // exists.
    static std::vector<std::string> withUdp(const std::string& address, int udpPort, std::vector<std::string> extra) {
        // Address and port go in front, so a test's own options follow them on the command line.
        extra.insert(extra.begin(), {"--udp", address, "--udp-port", std::to_string(udpPort)});
        return extra;
    }
};

// Every search in these tests shares these settings. The 300 ms wait is also what the timing check
// on the all-ones broadcast is measured against.
netcam::TDiscoveryOptions options(int port) {
    netcam::TDiscoveryOptions o;
    o.port = port;
    o.localPort = 0;
    o.waitMs = 300;
    return o;
}

// Keeps the order of the answers, so a comparison checks the order as well as the texts.
std::vector<std::string> rows(const std::vector<netcam::TNetInfo>& found) {
    std::vector<std::string> out;
    for (const auto& f : found) out.push_back(f.rowText());
    return out;
}

// Lays out one answer by hand: 40 bytes of name, 20 of comment, the address at 60 and the state
// from 64, 68 bytes in all.
TEST(NetcamDiscovery, AnswerBlocks) {
    unsigned char b[68] = {};
    std::memcpy(b, "cam", 3);
    std::memcpy(b + 40, "lab", 3);
    const unsigned char address[] = {192, 168, 1, 20};
    std::memcpy(b + 60, address, 4);
    b[64] = 1;
    netcam::TNetInfo info;
    ASSERT_TRUE(info.parse(b, 68));
    EXPECT_EQ(info.rowText(), "cam : lab : 192.168.1.20");
    EXPECT_EQ(info.state, 1);
    // Texts without their NUL stay inside their fields.
    std::memset(b, 'n', 60);
    // The fill covers bytes 0 to 59, so neither text has a NUL. The name must stop at 40 bytes and
    // not run on into the comment, and the comment must stop at 20, before the address.
    ASSERT_TRUE(info.parse(b, 68));
    EXPECT_EQ(info.name, std::string(40, 'n'));
    EXPECT_EQ(info.comment, std::string(20, 'n'));
    // Only exactly 68 bytes are an answer. The array is no longer than that, so 69 and 100 must be
    // refused before anything is read.
    for (int size : {0, 4, 67, 69, 100}) EXPECT_FALSE(info.parse(b, size)) << size;
}

// Networks as a settings text: "ADDRESS/MASK" entries; what does not read is
// named and left out.
TEST(NetcamDiscovery, NetworksFromText) {
    struct Case {
        const char* text;
        std::vector<std::string> networks, bad;
    };
    // Blanks, tabs, commas and semicolons all separate entries. A blank before the slash therefore
    // splits one entry into two halves, each named as bad, and a prefix length such as /24 is not
    // taken as a mask.
    const Case cases[] = {
        {"", {}, {}},
        {" ,; ", {}, {}},
        {"127.0.0.2/255.255.255.255", {"127.0.0.2/255.255.255.255"}, {}},
        {"192.168.1.20/255.255.255.0, 10.0.0.1/255.0.0.0;127.0.0.3/255.255.255.255",
         {"192.168.1.20/255.255.255.0", "10.0.0.1/255.0.0.0", "127.0.0.3/255.255.255.255"},
         {}},
        {"  127.0.0.2/255.255.255.255\tbogus", {"127.0.0.2/255.255.255.255"}, {"bogus"}},
        {"127.0.0.2 /255.255.255.255", {}, {"127.0.0.2", "/255.255.255.255"}},
        {"127.0.0.2/24 localhost/255.0.0.0 1.2.3/255.0.0.0 1.2.3.4/", {}, {"127.0.0.2/24", "localhost/255.0.0.0",
                                                                       "1.2.3/255.0.0.0", "1.2.3.4/"}},
    };
    for (const Case& k : cases) {
        std::vector<std::string> bad, networks;
        // Each entry is joined back into its text form, so the result compares directly with the
        // table.
        for (const netcam::TAdapter& a : netcam::parseNetworks(k.text, &bad)) networks.push_back(a.address + "/" + a.mask);
        EXPECT_EQ(networks, k.networks) << k.text;
        EXPECT_EQ(bad, k.bad) << k.text;
    }
}

TEST(NetcamDiscovery, BroadcastAddressesOfAdapters) {
    struct Case {
        const char *address, *mask, *broadcast;
    };
    for (const Case& k : {Case{"192.168.1.20", "255.255.255.0", "192.168.1.255"},
                          Case{"0.0.0.0", "0.0.0.0", "255.255.255.255"}}) {
        const uint32_t b = netcam::broadcastAddress(k.address, k.mask);
        EXPECT_EQ(netcam::ipv4ToString(reinterpret_cast<const unsigned char*>(&b)), k.broadcast);
    }
    // A pair whose broadcast is all ones sends nothing and finds nothing.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(netcam::discover(netcam::Adapters({{"any", "0.0.0.0", "0.0.0.0"}}), options(freeUdpPort())).empty());
    // The limit lies below the 300 ms wait in the options, so a search that waited for answers
    // would fail here.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(250));
    // The machine's own list never holds a loopback adapter.
    netcam::Adapters machine;
    ASSERT_TRUE(machine.load());
    // rfind from position 0 gives 0 only for an address that starts with "127.".
    for (const auto& a : machine.list()) EXPECT_NE(a.address.rfind("127.", 0), 0u) << a.name;
}

TEST(NetcamDiscovery, FindsTheCameraAndDropsWhatIsNoAnswer) {
    const int port = freeUdpPort();
    Responder camera("127.0.0.2", port, {"--udp-noise"});
    // With a mask of all ones the broadcast address is the address itself, so the request goes
    // straight to the responder on loopback.
    const netcam::Adapters adapters({{"lo2", "127.0.0.2", "255.255.255.255"}});
    const std::vector<netcam::TNetInfo> found = netcam::discover(adapters, options(port));
    // The comment's 20 characters fill its field and end in a blank, hence two blanks before the
    // colon. Comparing the whole list also fails if anything else was taken for a camera.
    EXPECT_EQ(rows(found), std::vector<std::string>{"NetCam simulator : simulated camera on  : 127.0.0.2"});
    // A single camera is row 0 without a chooser being needed.
    EXPECT_EQ(netcam::chooseCamera(found, nullptr), 0);
}

TEST(NetcamDiscovery, FilterAndChooser) {
    const int port = freeUdpPort();
    Responder first("127.0.0.2", port, {"--udp-name", "first"});
    Responder second("127.0.0.3", port, {"--udp-name", "second"});
    // State 1 keeps this camera out of the results, both without a filter and when the filter
    // names its address.
    Responder busy("127.0.0.4", port, {"--udp-state", "1"});
    const netcam::Adapters adapters({{"lo2", "127.0.0.2", "255.255.255.255"},
                                     {"lo3", "127.0.0.3", "255.255.255.255"},
                                     {"lo4", "127.0.0.4", "255.255.255.255"}});
    struct Case {
        std::string filter;
        std::vector<std::string> names;
    };
    // The filter must equal the address text exactly: a leading blank or a host name finds
    // nothing. The names come in the order of the adapter list.
    for (const Case& k : {Case{"", {"first", "second"}}, Case{"127.0.0.3", {"second"}},
                          Case{" 127.0.0.3", {}}, Case{"localhost", {}}, Case{"127.0.0.4", {}}}) {
        netcam::TDiscoveryOptions o = options(port);
        o.filter = k.filter;
        std::vector<std::string> names;
        for (const auto& f : netcam::discover(adapters, o)) names.push_back(f.name);
        EXPECT_EQ(names, k.names) << "filter '" << k.filter << "'";
    }
    const std::vector<netcam::TNetInfo> both = netcam::discover(adapters, options(port));
    std::vector<std::string> shown;
    // With two cameras the chooser gets the row texts, and its return value is the result,
    // including -1 for no choice.
    const int row = netcam::chooseCamera(both, [&](const std::vector<std::string>& r) {
        shown = r;
        return 1;
    });
    EXPECT_EQ(row, 1);
    EXPECT_EQ(shown, (std::vector<std::string>{"first : simulated camera on  : 127.0.0.2",
                                               "second : simulated camera on  : 127.0.0.3"}));
    EXPECT_EQ(netcam::chooseCamera(both, [](const std::vector<std::string>&) { return -1; }), -1);
    // An empty list gives -1, again without a chooser.
    EXPECT_EQ(netcam::chooseCamera({}, nullptr), -1);
}

}  // namespace
