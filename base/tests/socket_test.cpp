/*
 * Runs real TCP and UDP traffic over loopback, both ends living in the test's own process. The TCP
 * tests on connected peers start from connectedPair, so a single thread can write on one end and
 * read on the other. Waiting and reading are separate steps: waitForConnect tells data, a closed
 * peer, a timeout and a cancel apart, and the read that follows takes what is there. Servers and
 * receivers ask for port 0 and look up the port they got, so no fixed port has to be free.
 */
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <atomic>
#include <memory>
#include <thread>

#include "base/socket.h"
#include "base/sync.h"

using namespace ko;

namespace {

// Members are destroyed in reverse order: the two connected ends go before the listening socket.
struct Pair {
    std::unique_ptr<TServerSocket> server;
    std::unique_ptr<TClientSocket> client;
    std::unique_ptr<TClientSocket> accepted;
};

// One thread can do both sides because the system completes a TCP handshake for a listening socket
// before accept is called. So listen has to come before connect.
Pair connectedPair() {
    Pair p;
    p.server = std::make_unique<TServerSocket>(0);
    p.server->listen(10);
    p.client = std::make_unique<TClientSocket>();
    p.client->connect("127.0.0.1", p.server->localPort());
    EXPECT_EQ(p.server->waitForConnect(5000), 1);
    p.accepted.reset(p.server->accept());
    return p;
}

}  // namespace

TEST(Sockets, TcpBothWaysAndNames) {
    Pair p = connectedPair();
    // The connecting end names its peer with the port, the accepting end by the address alone.
    EXPECT_EQ(p.client->getHostName(), "127.0.0.1:" + std::to_string(p.server->localPort()));
    EXPECT_EQ(p.accepted->getHostName(), "127.0.0.1");

    EXPECT_EQ(p.client->write("ping", 4), 4);
    EXPECT_EQ(p.accepted->waitForConnect(5000), TClientSocket::DATA);
    char buf[16];
    EXPECT_EQ(p.accepted->read(buf, sizeof buf), 4);
    EXPECT_EQ(std::string(buf, 4), "ping");
    EXPECT_EQ(p.accepted->write("pong!", 5), 5);
    EXPECT_EQ(p.client->waitForConnect(5000), TClientSocket::DATA);
    EXPECT_EQ(p.client->read(buf, sizeof buf), 5);
    EXPECT_EQ(p.client->write("", 0), 0);
}

TEST(Sockets, DataBeforeCloseThenClosed) {
    Pair p = connectedPair();
    p.client->write("last", 4);
    p.client->disconnect();
    // Bytes sent before the close are still reported as data; CLOSED shows only after they are
    // read, so a last message is not lost.
    EXPECT_EQ(p.accepted->waitForConnect(5000), TClientSocket::DATA);
    char buf[8];
    EXPECT_EQ(p.accepted->read(buf, sizeof buf), 4);
    EXPECT_EQ(p.accepted->waitForConnect(5000), TClientSocket::CLOSED);
    EXPECT_EQ(p.accepted->read(buf, sizeof buf), 0);
}

TEST(Sockets, ReadWithoutDataFailsAndTimeoutAndCancel) {
    Pair p = connectedPair();
    char buf[4];
    try {
        p.accepted->read(buf, 4);
        FAIL();
    } catch (const Exception& e) {
        // EAGAIN shows that read came back at once with nothing there instead of waiting for the
        // peer.
        EXPECT_EQ(e.Message, "TClientSocket::read -> recv failed,error:" + std::to_string(EAGAIN));
    }
    EXPECT_EQ(p.accepted->waitForConnect(20), TClientSocket::TIMEOUT);
    TEvent cancel;
    std::thread t([&] { cancel.set(); });
    // With no time limit (-1) only the event can end this wait, whether the thread sets it before
    // or after the wait begins.
    EXPECT_EQ(p.accepted->waitForConnect(-1, cancel.handle()), TClientSocket::CANCELLED);
    t.join();
}

// A read that does not wait: nothing yet, what came (however much is
// asked), then the end once the peer closed.
TEST(Sockets, ReadSomeNeverWaits) {
    Pair p = connectedPair();
    char buf[8];
    EXPECT_EQ(p.accepted->readSome(buf, sizeof buf), -1);
    p.client->write("abcdef", 6);
    ASSERT_EQ(p.accepted->waitForConnect(5000), TClientSocket::DATA);
    EXPECT_EQ(p.accepted->readSome(buf, 4), 4);
    EXPECT_EQ(p.accepted->readSome(buf + 4, sizeof buf), 2);
    EXPECT_EQ(std::string(buf, 6), "abcdef");
    EXPECT_EQ(p.accepted->readSome(buf, sizeof buf), -1);
    p.client->disconnect();
    ASSERT_EQ(p.accepted->waitForConnect(5000), TClientSocket::CLOSED);
    EXPECT_EQ(p.accepted->readSome(buf, sizeof buf), 0);
}

TEST(Sockets, WriteToAPeerThatStopsReadingTimesOutOrIsCancelled) {
    Pair p = connectedPair();
    // The accepted end never reads, so the write stalls once the buffers are full, and the 200 ms
    // limit has to end it.
    p.client->setWriteTimeout(200);
    std::string big(16 << 20, 'x');  // far more than the socket buffers hold
    EXPECT_THROW(p.client->write(big.data(), int(big.size())), Exception);

    Pair q = connectedPair();
    q.client->setWriteTimeout(60000);
    TEvent cancel;
    // The event is set before the write starts, and the limit is a minute, so the cancel is what
    // should end the stalled write.
    cancel.set();
    EXPECT_THROW(q.client->write(big.data(), int(big.size()), cancel.handle()), Exception);
}

TEST(Sockets, WriteToAClosedPeerIsAnErrorNotASignal) {
    Pair p = connectedPair();
    p.accepted->disconnect();
    std::string chunk(1 << 16, 'y');
    // The first writes may still succeed, since the system takes bytes until the peer's reset
    // arrives; hence the loop. An unhandled SIGPIPE would end the whole test program here.
    EXPECT_THROW(
        {
            for (int i = 0; i < 100; ++i) p.client->write(chunk.data(), int(chunk.size()));
        },
        Exception);
}

TEST(Sockets, ServerBindsLoopbackByDefaultAndAcceptWaitCancels) {
    TServerSocket server(0);
    server.listen(10);
    EXPECT_GT(server.localPort(), 0);
    EXPECT_EQ(server.waitForConnect(10), 0);
    TEvent stop;
    stop.set();
    // A server's wait gives 1 for a connection, 0 for a timeout and WAIT_ABANDONED for a cancel,
    // unlike the client's named results.
    EXPECT_EQ(server.waitForConnect(-1, stop.handle()), WAIT_ABANDONED);
    EXPECT_THROW(TServerSocket(0, "not-an-address"), Exception);
}

TEST(Sockets, Udp) {
    TUdpSocket receiver;
    receiver.bind(0);
    const int port = receiver.localPort();
    TUdpSocket sender;
    EXPECT_EQ(sender.setBroadcast(), 0);
    sender.writeTo("127.0.0.1", port, "datagram", 8);
    EXPECT_EQ(receiver.waitForConnect(5000), TClientSocket::DATA);
    char buf[32];
    EXPECT_EQ(receiver.read(buf, sizeof buf), 8);
    EXPECT_EQ(std::string(buf, 8), "datagram");
    TUdpSocket named;
    named.bind(0);
    // The system picks the port, so only the prefix is compared; rfind from position 0 can match
    // nowhere but at the start.
    EXPECT_EQ(named.getHostName().rfind("any:", 0), 0u);
    try {
        // Names under .invalid are reserved and never resolve.
        sender.writeTo("no-such-host.invalid", port, "x", 1);
        FAIL();
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message, "TUdpSocket::writeTo: unknown host");
    }
}

TEST(Sockets, CountsLiveObjects) {
    // Compared with the count at the start, since other sockets may be alive. Neither object is
    // bound or connected: constructing one is enough to be counted.
    const int before = TCustomSocket::liveSockets();
    {
        TUdpSocket a;
        TClientSocket b;
        EXPECT_EQ(TCustomSocket::liveSockets(), before + 2);
    }
    EXPECT_EQ(TCustomSocket::liveSockets(), before);
}
