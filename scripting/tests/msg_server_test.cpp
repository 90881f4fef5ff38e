// The message server against raw-socket clients on 127.0.0.1.
#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "base/sanitizer.h"
#include "base/tests/test_util.h"
#include "config/registry.h"
#include "scripting/msgbus/server.h"
#include "msgbus_peer.h"

namespace {

using namespace msgtest;

// A server on a free port of 127.0.0.1 with one test service (id 5): command
// 1 answers OK with its first integer parameter echoed as the result text,
// 2 throws a bus failure, 3 a plain one; other services' requests are left.
class ServerTest : public ::testing::Test {
protected:
    void SetUp() override { startServer({}); }
    // The server's threads call the decoder: they end first.
    void TearDown() override {
        if (server) server->stop();
    }

    void startServer(msgbus::TMsgServerSettings settings) {
        settings.port = 0;
        server = std::make_unique<msgbus::TMsgServer>(settings);
        decoder = std::make_unique<msgbus::TMsgDecoder>(*server);
        decoder->add(this, [this](msgbus::TChannelData& r) { service(r); });
        server->setHandler([this](const msgbus::TMsgData& m) { decoder->dispatch(m); });
        server->start();
        ASSERT_TRUE(server->isActive());
        port = server->localPort();
        ASSERT_GT(port, 0);
    }

    void service(msgbus::TChannelData& r) {
        if (r.serviceId != 5) return;
        ++requests;
        if (r.commandId == 1) {
            const int32_t v = r.params.empty() ? -1 : r.param<msgbus::TIntVar>(0).value;
            server->write(*r.encodeResult(1, std::to_string(v)));
        } else if (r.commandId == 2) {
            throw msgbus::MsgbusException(-15, "Invalid Property Name:x");
        } else if (r.commandId == 3) {
            throw Exception("plain failure");
        }
    }

    // Connects and waits until the server lists the connection.
    std::unique_ptr<Client> connect(int receiveBuffer = 0) {
        const int32_t before = server->connectionCount();
        auto c = std::make_unique<Client>(port, "127.0.0.1", receiveBuffer);
        EXPECT_TRUE(c->connected());
        EXPECT_TRUE(waitUntil([&] { return server->connectionCount() == before + 1; }));
        return c;
    }

    std::unique_ptr<msgbus::TMsgServer> server;
    std::unique_ptr<msgbus::TMsgDecoder> decoder;
    std::atomic<int> requests{0};
    int port = 0;
};

}  // namespace

TEST_F(ServerTest, AnswersRepeatTheHeaderAndUnknownRequestsGetMinus11) {
    auto c = connect();
    c->sendFrame(request(7, 5, 42, 1, intParam(33)));
    auto a = c->readFrame();
    ASSERT_TRUE(a);
    Answer got = decode(*a);
    EXPECT_EQ(got.word1, 7);
    EXPECT_EQ(got.service, 5);
    EXPECT_EQ(got.word3, 42);
    EXPECT_EQ(got.command, 1);
    EXPECT_EQ(got.result, 1);
    EXPECT_EQ(got.texts, std::vector<std::string>{"33"});

    c->sendFrame(request(1, 7, 2, 44));  // no service 7
    a = c->readFrame();
    ASSERT_TRUE(a);
    got = decode(*a);
    EXPECT_EQ(got.result, -11);
    EXPECT_EQ(got.texts, std::vector<std::string>{"Invalid Command ID:44"});
}

TEST_F(ServerTest, FailuresAreAnsweredWithTheirCode) {
    auto c = connect();
    const struct {
        Bytes payload;
        int32_t result;
        std::string textStart;
    } cases[] = {
        {request(0, 5, 0, 2), -15, "Invalid Property Name:x"},
        {request(0, 5, 0, 3), 0, "plain failure"},
        {request(0, 5, 0, 1, Bytes{3} + le32(1) + Bytes{'a'}), 0,
         "Parameter 1 of command 1 must be an integer, not a string"},  // a text where an integer is read
        {request(0, 5, 0, 1, Bytes{3} + le32(50) + Bytes{'a'}), 0, "TChannelData::parseParam -> parameter 0"},
        {request(0, 5, 0, 1, Bytes{1, 2, 0}), 0, "TChannelData::parseParam -> parameter 0"},
    };
    for (const auto& k : cases) {
        c->sendFrame(k.payload);
        const auto a = c->readFrame();
        ASSERT_TRUE(a) << k.textStart;
        const Answer got = decode(*a);
        EXPECT_EQ(got.result, k.result) << k.textStart;
        ASSERT_EQ(got.texts.size(), 1u) << k.textStart;
        EXPECT_EQ(got.texts[0].rfind(k.textStart, 0), 0u) << got.texts[0];
    }
    // the truncated requests never reached the service, and the connection stays
    EXPECT_EQ(requests.load(), 3);
    c->sendFrame(request(0, 5, 0, 1, intParam(8)));
    const auto a = c->readFrame();
    ASSERT_TRUE(a);
    EXPECT_EQ(decode(*a).texts, std::vector<std::string>{"8"});
}

TEST_F(ServerTest, EmptyLengthsAndShortPayloadsAreSkippedAndPiecesJoined) {
    auto c = connect();
    c->send(le32(0) + le32(-5));
    c->sendFrame(Bytes(19, 1));  // shorter than a header: dropped without an answer
    // a 100-byte request in three pieces
    const Bytes big = framed(request(9, 5, 0, 1, intParam(100) + Bytes{3} + le32(70) + Bytes(70, 'x')));
    ASSERT_EQ(big.size(), 104u);  // a 100-byte payload
    c->send(Bytes(big.begin(), big.begin() + 3));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    c->send(Bytes(big.begin() + 3, big.begin() + 50));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    c->send(Bytes(big.begin() + 50, big.end()));
    const auto a = c->readFrame();
    ASSERT_TRUE(a);
    const Answer got = decode(*a);
    EXPECT_EQ(got.word1, 9);
    EXPECT_EQ(got.texts, std::vector<std::string>{"100"});
    EXPECT_FALSE(c->readFrame(200)) << "one answer only";
    EXPECT_EQ(requests.load(), 1);
}

TEST_F(ServerTest, OversizeLengthClosesOnlyThatConnection) {
    startServer([] {
        msgbus::TMsgServerSettings s;
        s.maxFrame = 1000;
        return s;
    }());
    auto good = connect();
    auto bad = connect();
    bad->send(le32(1001) + Bytes(10, 0));
    EXPECT_TRUE(bad->closedByServer());
    EXPECT_TRUE(waitUntil([&] { return server->connectionCount() == 1; }));
    good->sendFrame(request(0, 5, 0, 1, intParam(1) + Bytes{4} + le32(970) + Bytes(970, 0)));  // exactly 1000
    const auto a = good->readFrame();
    ASSERT_TRUE(a);
    EXPECT_EQ(decode(*a).texts, std::vector<std::string>{"1"});
}

TEST_F(ServerTest, BroadcastReachesEveryLiveConnection) {
    auto a = connect();
    auto b = connect();
    auto c = connect();
    msgbus::TChannelData all(1, 7, 0);
    server->write(*all.encodeIntValue("Busy", 1));
    for (Client* k : {a.get(), b.get(), c.get()}) {
        const auto got = k->readFrame();
        ASSERT_TRUE(got);
        EXPECT_EQ(decode(*got).texts, std::vector<std::string>{"Busy"});
    }
    b->close();
    server->write(*all.encodeIntValue("Busy", 0));
    for (Client* k : {a.get(), c.get()}) {
        const auto got = k->readFrame();
        ASSERT_TRUE(got);
        EXPECT_EQ(decode(*got).ints, std::vector<int32_t>{0});
    }
    EXPECT_TRUE(waitUntil([&] { return server->connectionCount() == 2; }));
}

TEST_F(ServerTest, ClientThatStopsReadingIsDroppedAndTheOthersReceiveAll) {
    startServer([] {
        msgbus::TMsgServerSettings s;
        s.sendQueue = 256 * 1024;
        return s;
    }());
    vxtest::LogCapture log;
    auto stalled = connect(4096);  // never reads
    constexpr int kReaders = 2;
    std::unique_ptr<Client> readers[kReaders] = {connect(), connect()};
    std::atomic<int> received[kReaders] = {0, 0};
    std::atomic<bool> inOrder{true};
    std::vector<std::thread> threads;
    constexpr int kValues = 10000;
    for (int i = 0; i < kReaders; ++i)
        threads.emplace_back([&, i] {
            for (int n = 0; n < kValues; ++n) {
                const auto got = readers[i]->readFrame();
                if (!got) return;
                if (decode(*got).ints != std::vector<int32_t>{n}) inOrder = false;
                ++received[i];
            }
        });
    // Values with a long name, published in batches; publishing never waits
    // for a client, and the readers are let catch up between batches.
    const std::string name = "Percent" + std::string(350, '.');
    msgbus::TChannelData all(1, 7, 0);
    for (int n = 0; n < kValues; ++n) {
        server->write(*all.encodeIntValue(name, n));
        if (n % 500 == 499) {
            EXPECT_TRUE(waitUntil([&] { return received[0] > n - 100 && received[1] > n - 100; })) << n;
        }
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(received[0].load(), kValues);
    EXPECT_EQ(received[1].load(), kValues);
    EXPECT_TRUE(inOrder);
    EXPECT_TRUE(waitUntil([&] { return server->connectionCount() == kReaders; }));
    EXPECT_TRUE(stalled->closedByServer());
    bool logged = false;
    for (const auto& l : log.lines()) logged |= l.name == "TMsgBus" && l.message.find("takes no data") != std::string::npos;
    EXPECT_TRUE(logged);
}

TEST_F(ServerTest, OneFrameLargerThanTheQueueReachesAReadingClient) {
    startServer([] {
        msgbus::TMsgServerSettings s;
        s.sendQueue = 1024;
        return s;
    }());
    auto c = connect();
    const std::string mask(4 << 20, 'm');  // more than the kernel takes at once
    msgbus::TChannelData all(1, 7, 0);
    server->write(*all.encodeTextValue("Mask", mask));
    const auto got = c->readFrame();
    ASSERT_TRUE(got);
    EXPECT_EQ(decode(*got).texts, (std::vector<std::string>{"Mask", mask}));
    EXPECT_EQ(server->connectionCount(), 1);
}

TEST_F(ServerTest, StopClosesAndFreesEveryConnectionAndStartsAgain) {
    vxtest::LogCapture log;
    auto a = connect();
    auto b = connect();
    server->stop();
    EXPECT_FALSE(server->isActive());
    EXPECT_EQ(server->connectionCount(), 0);
    EXPECT_TRUE(a->closedByServer());
    EXPECT_TRUE(b->closedByServer());
    int removed = 0;
    for (const auto& l : log.lines()) removed += l.name == "TMsgServer" && l.message.rfind("remove bus -> ", 0) == 0;
    EXPECT_EQ(removed, 2);
    server->write(*msgbus::TChannelData(1, 7, 0).encodeIntValue("Busy", 1));  // nobody to send to
    Client refused(port);
    EXPECT_FALSE(refused.connected());

    server->start();
    ASSERT_TRUE(server->isActive());
    port = server->localPort();
    auto c = connect();
    c->sendFrame(request(0, 5, 0, 1, intParam(2)));
    ASSERT_TRUE(c->readFrame());
}

TEST_F(ServerTest, StopWhileRequestsAreRunning) {
    // requests keep arriving from several clients while the server stops
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < 4; ++i) clients.push_back(connect());
    for (auto& c : clients)
        for (int i = 0; i < 50; ++i) c->sendFrame(request(0, 5, 0, 1, intParam(i)));
    server->stop();
    EXPECT_EQ(server->connectionCount(), 0);
    for (auto& c : clients) EXPECT_TRUE(c->closedByServer());
}

TEST(MsgServerListen, LoopbackOnlyUnlessTheSettingsNameOtherAddresses) {
    // The server listens on `listened` only. The same port is held unlistened on
    // `other`, so no other program's server can answer there while we look. The
    // port is taken first on 127.0.0.1, where the machine's other servers are.
    const auto check = [](const char* setting, const char* listened, const char* other) {
        SCOPED_TRACE(setting);
        const bool listenFirst = std::strcmp(listened, "127.0.0.1") == 0;
        for (int attempt = 0; attempt < 100; ++attempt) {
            std::unique_ptr<msgtest::PortHold> hold;
            if (!listenFirst) hold = std::make_unique<msgtest::PortHold>(other);
            msgbus::TMsgServer server(
                msgbus::TMsgServerSettings{msgbus::parseAddresses(setting), hold ? hold->port() : 0});
            server.start();
            if (!server.isActive()) continue;  // the port is taken on `listened`: try another
            if (listenFirst) hold = std::make_unique<msgtest::PortHold>(other, server.localPort());
            if (hold->port() == 0) continue;  // taken on `other`
            EXPECT_TRUE(Client(server.localPort(), listened).connected());
            EXPECT_FALSE(Client(server.localPort(), other).connected());
            return;
        }
        FAIL() << "no port free on both " << listened << " and " << other;
    };
    check("", "127.0.0.1", "127.0.0.2");
    check("127.0.0.2", "127.0.0.2", "127.0.0.1");
}

TEST(MsgServerListen, AddressSettingTable) {
    const struct {
        const char* text;
        std::vector<std::string> addresses;
    } cases[] = {
        {"", {"127.0.0.1"}},
        {"  ", {"127.0.0.1"}},
        {"0.0.0.0", {"0.0.0.0"}},
        {"127.0.0.1, 192.168.1.5", {"127.0.0.1", "192.168.1.5"}},
        {"10.0.0.1 10.0.0.1;10.0.0.2", {"10.0.0.1", "10.0.0.2"}},
    };
    for (const auto& c : cases) EXPECT_EQ(msgbus::parseAddresses(c.text), c.addresses) << c.text;
}

TEST(MsgServerListen, PortInUseLeavesTheServerInactive) {
    vxtest::LogCapture log;
    msgbus::TMsgServer first(msgbus::TMsgServerSettings{{"127.0.0.1"}, 0});
    EXPECT_EQ(first.start(), std::vector<std::string>());
    ASSERT_TRUE(first.isActive());
    const std::string port = std::to_string(first.localPort());
    msgbus::TMsgServer second(msgbus::TMsgServerSettings{{"127.0.0.1", "not-an-address"}, first.localPort()});
    // each address left out, with the port and the system's reason
    EXPECT_EQ(second.start(), (std::vector<std::string>{"127.0.0.1 port " + port + ": Address already in use",
                                                        "not-an-address port " + port + ": Invalid argument"}));
    EXPECT_FALSE(second.isActive());
    EXPECT_EQ(second.localPort(), -1);
    int errors = 0;
    for (const auto& l : log.lines()) errors += l.name == "TMsgServer" && l.level == ko::LOG_ERROR;
    EXPECT_EQ(errors, 2);
    second.stop();  // nothing to stop
}

// Left out of the AddressSanitizer build: its UBSan checks open a pipe to
// look at memory, and with no descriptor free they report objects as
// broken. The ThreadSanitizer build and plain builds run it.
#if !VX_ASAN
TEST_F(ServerTest, AcceptErrorIsLoggedAndAcceptingGoesOn) {
    vxtest::LogCapture log;
    // The client's socket exists; then the process may open no further
    // descriptor, so the server's accept fails (EMFILE) while the client
    // waits in the backlog.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    const int lowestFree = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(lowestFree, 0);
    ::close(lowestFree);
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit tight = saved;
    tight.rlim_cur = rlim_t(lowestFree);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int connected = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    const bool failed = waitUntil([&] {
        for (const auto& l : log.lines())
            if (l.name == "TMsgServer" && l.level == ko::LOG_ERROR && l.message.rfind("jobServer -> Exception", 0) == 0)
                return true;
        return false;
    });
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
    ASSERT_EQ(connected, 0);
    EXPECT_TRUE(failed);
    EXPECT_TRUE(server->isActive());
    // the waiting client is taken once descriptors are free again, and served
    EXPECT_TRUE(waitUntil([&] { return server->connectionCount() == 1; }));
    const Bytes frame = framed(request(0, 5, 0, 1, intParam(6)));
    ASSERT_EQ(::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL), ssize_t(frame.size()));
    pollfd p{fd, POLLIN, 0};
    EXPECT_EQ(::poll(&p, 1, kWaitMs), 1);
    ::close(fd);
}
#endif

// A frame built whole with a large shared tail (a camera frame's pixels):
// whatever part the socket takes at once, the writer sends the rest of the
// head and the tail in order, and the frames before and after it stay whole.
TEST_F(ServerTest, AFrameWithASharedTailArrivesWhole) {
    auto c = connect(8192);
    auto pixels = std::make_shared<std::vector<unsigned char>>(size_t(3) << 20);
    for (size_t k = 0; k < pixels->size(); ++k) (*pixels)[k] = static_cast<unsigned char>(k * 31 + (k >> 16));
    for (int round = 0; round < 3; ++round) {
        msgbus::TChannelData before(5, 7, 0);
        before.bus = 0;
        server->write(*before.encodeIntValue("before", round));
        msgbus::TMsgCreator head;
        msgbus::putInt(head, 0);  // the length, filled in by the server
        for (int32_t w : {1, 5, 2, 53, 1}) msgbus::putInt(head, w);
        head.add(static_cast<unsigned char>(msgbus::kArrayTag));
        msgbus::putInt(head, int32_t(pixels->size()));
        server->writeFrame(0, std::move(head), pixels, pixels->data(), pixels->size());
        server->write(*before.encodeIntValue("after", round));

        const auto first = c->readFrame();
        ASSERT_TRUE(first);
        EXPECT_EQ(decode(*first).texts, std::vector<std::string>{"before"});
        const auto big = c->readFrame();
        ASSERT_TRUE(big);
        ASSERT_EQ(big->size(), 20 + 5 + pixels->size());
        EXPECT_EQ(decode(Bytes(big->begin(), big->begin() + 20)).command, 53);
        EXPECT_TRUE(std::equal(big->begin() + 25, big->end(), pixels->begin())) << round;
        const auto last = c->readFrame();
        ASSERT_TRUE(last);
        EXPECT_EQ(decode(*last).texts, std::vector<std::string>{"after"});
    }
}

namespace {

// The lines of the channel at that level whose message starts so.
int linesStartingWith(vxtest::LogCapture& log, int level, const std::string& start) {
    int n = 0;
    for (const auto& l : log.lines()) n += l.name == "TMsgServer" && l.level == level && l.message.rfind(start, 0) == 0;
    return n;
}

// Answers command 1 with the value sent: the connection is served.
bool answers(Client& c, int32_t value) {
    c.sendFrame(request(0, 5, 0, 1, intParam(value)));
    const auto a = c.readFrame();
    return a && decode(*a).texts == std::vector<std::string>{std::to_string(value)};
}

}  // namespace

// Clients beyond the cap are closed as soon as they are taken and reported
// in the log (not once per client); the ones served go on, and a place that
// frees up is taken by the next client.
TEST_F(ServerTest, ConnectionsBeyondTheCapAreClosedAndLogged) {
    vxtest::LogCapture log;
    startServer([] {
        msgbus::TMsgServerSettings s;
        s.maxConnections = 3;
        return s;
    }());
    std::vector<std::unique_ptr<Client>> served;
    for (int i = 0; i < 3; ++i) served.push_back(connect());
    std::vector<std::unique_ptr<Client>> beyond;
    for (int i = 0; i < 8; ++i) beyond.push_back(std::make_unique<Client>(port));
    for (auto& c : beyond) {
        EXPECT_TRUE(c->connected());
        EXPECT_TRUE(c->closedByServer());
    }
    EXPECT_EQ(server->connectionCount(), 3);
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(answers(*served[size_t(i)], i));
    const int reports = linesStartingWith(log, ko::LOG_WARN, "connection from 127.0.0.1 refused: 3 connections open");
    EXPECT_GE(reports, 1);
    EXPECT_LT(reports, 8);
    served[0].reset();
    EXPECT_TRUE(waitUntil([&] { return server->connectionCount() == 2; }));
    auto next = connect();
    EXPECT_TRUE(answers(*next, 7));
}

TEST(MsgServerSettings, MaxConnectionsOutOfRangeKeepsTheDefault) {
    vxtest::TempDir dir;
    const char* was = std::getenv("XDG_CONFIG_HOME");
    const std::optional<std::string> before = was ? std::optional<std::string>(was) : std::nullopt;
    ::setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
    const struct {
        int32_t value;
        int32_t expected;
    } cases[] = {{1, 1}, {64, 64}, {1024, 1024}, {0, msgbus::kDefaultMaxConnections},
                 {-3, msgbus::kDefaultMaxConnections}, {1025, msgbus::kDefaultMaxConnections}};
    for (const auto& c : cases) {
        verdilux::TRegIniFile().WriteInteger("MsgServer", "MaxConnections", c.value);
        EXPECT_EQ(msgbus::readMsgServerSettings(verdilux::TRegIniFile()).maxConnections, c.expected) << c.value;
    }
    if (before)
        ::setenv("XDG_CONFIG_HOME", before->c_str(), 1);
    else
        ::unsetenv("XDG_CONFIG_HOME");
}

namespace {

// Thread starts of the server that fail, counted from the next one: the
// n-th start (0: the first) raises as a system out of threads does.
std::atomic<int> g_startsBeforeFailure{-1};

std::thread failingStart(std::function<void()> body) {
    if (g_startsBeforeFailure.fetch_sub(1) == 0)
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    return std::thread(std::move(body));
}

}  // namespace

// A connection whose writer or reader thread cannot start is closed alone:
// the server goes on accepting and serving the others.
TEST_F(ServerTest, AConnectionWhoseThreadCannotStartIsClosedAlone) {
    auto first = connect();
    // counted as soon as it is taken, its threads start just after: the
    // failing starts must not be its own
    ASSERT_TRUE(answers(*first, 100));
    for (int failingThread : {0, 1}) {
        vxtest::LogCapture log;
        g_startsBeforeFailure = failingThread;
        msgbus::msgServerSeams().startThread = failingStart;
        Client unlucky(port);
        EXPECT_TRUE(unlucky.connected());
        EXPECT_TRUE(unlucky.closedByServer()) << failingThread;
        EXPECT_TRUE(waitUntil([&] { return linesStartingWith(log, ko::LOG_ERROR, "jobServer -> connection not served") == 1; }))
            << failingThread;
        msgbus::msgServerSeams().startThread = nullptr;
        g_startsBeforeFailure = -1;
        EXPECT_TRUE(server->isActive());
        EXPECT_EQ(server->connectionCount(), 1);
        EXPECT_TRUE(answers(*first, failingThread));
        auto next = connect();
        EXPECT_TRUE(answers(*next, 10 + failingThread));
        next.reset();
        EXPECT_TRUE(waitUntil([&] { return server->connectionCount() == 1; }));
    }
}
