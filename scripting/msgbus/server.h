// The message bus's TCP server: it accepts clients, cuts each client's bytes
// into payloads (frame_reader.h) and hands every payload to one handler,
// which the decoder fills; answers and broadcasts leave through `write`.
//
// Every connection has a reader thread, which decodes and runs the services'
// work for that client one request after the other, and a writer thread fed
// by a bounded queue: `write` only queues, so a client that stops reading
// never holds up the others or the thread that publishes (the main thread
// among them). A client whose queue overflows, whose frame is longer than
// the maximum, or whose socket fails is closed and its threads end; the
// accept thread joins and frees closed connections, and `stop` joins all of
// them before it returns.
//
// The server listens on 127.0.0.1 unless the settings name other addresses.
// It serves at most `maxConnections` clients at once: one beyond that is
// closed as soon as it is taken (logged), and a connection that cannot be
// served (its threads do not start) is closed alone; accepting goes on.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/logger.h"
#include "base/object.h"
#include "base/sync.h"
#include "scripting/msgbus/frame_reader.h"
#include "scripting/msgbus/msgbus.h"

namespace verdilux {
class TRegIniFile;
}

namespace ko {
class TServerSocket;
class TClientSocket;
}

namespace msgbus {

class TMsgBus;
class TMsgService;

constexpr int kDefaultPort = 2001;
// Bytes that may wait for one client before it counts as not reading: a few
// large answers (a camera frame is 8 MiB) or some hundred thousand values.
constexpr int32_t kDefaultSendQueue = 32 << 20;
// Clients served at once; each holds two threads.
constexpr int32_t kDefaultMaxConnections = 32;
constexpr int32_t kLargestMaxConnections = 1024;

struct TMsgServerSettings {
    // Local IPv4 addresses to listen on; "0.0.0.0" is every interface.
    std::vector<std::string> addresses{"127.0.0.1"};
    int port = kDefaultPort;  // 0: any free port (tests)
    int32_t maxFrame = kDefaultMaxFrame;
    int32_t sendQueue = kDefaultSendQueue;
    int32_t maxConnections = kDefaultMaxConnections;
};

// Section "MsgServer" of the settings: "Addresses" (IPv4 addresses separated
// by commas or blanks; empty: 127.0.0.1), "Port", "MaxFrame",
// "SendQueue" (bytes) and "MaxConnections". Values out of range keep their
// defaults.
TMsgServerSettings readMsgServerSettings(const verdilux::TRegIniFile& settings);
// The address list of an "Addresses" value.
std::vector<std::string> parseAddresses(const std::string& text);

// How a connection's threads start; tests put in one that fails as a
// system out of threads does (std::system_error). Null: std::thread. Set
// while the server accepts on its own thread, hence atomic.
struct TMsgServerSeams {
    std::atomic<std::thread (*)(std::function<void()> body)> startThread{nullptr};
};
TMsgServerSeams& msgServerSeams();

class TMsgServer : public virtual ko::TBase {
public:
    // Called on a connection's reader thread for every payload it receives.
    using THandler = std::function<void(const TMsgData& message)>;

    explicit TMsgServer(TMsgServerSettings settings = {});
    ~TMsgServer() override;
    TMsgServer(const TMsgServer&) = delete;
    TMsgServer& operator=(const TMsgServer&) = delete;

    // Set before start.
    void setHandler(THandler handler) { m_handler = std::move(handler); }

    // Listens on the configured addresses and starts accepting. An address
    // that cannot be bound is logged (ERROR) and left out; with none bound
    // the server stays inactive. Starting a started server does nothing.
    // Returns one text per address left out: "<address> port <port>: <the
    // system's reason>".
    std::vector<std::string> start();
    // Stops accepting, closes every connection and waits until all their
    // threads have ended (on the main thread it keeps serving main-thread
    // calls meanwhile, which the services' work may be waiting for). The
    // listening sockets are closed; a new start listens again.
    void stop();
    bool isActive() const { return m_active.load(); }

    // Queues the frame for the connection the message names (dropped when it
    // is gone) or for every connection (bus 0). Never waits for a client.
    void write(const TMsgData& message);
    // The same for a frame built whole: 4 bytes for its length (filled in
    // here), then the payload, and after them `tailSize` bytes at `tail`,
    // which `owner` keeps alive until they are sent. Nothing is copied: for
    // large answers (the pixels of a camera frame).
    void writeFrame(int32_t bus, TMsgCreator&& head, std::shared_ptr<const void> owner = nullptr,
                    const unsigned char* tail = nullptr, size_t tailSize = 0);

    // The services answering through this server, in the order they were
    // made (not owned).
    void addService(TMsgService* service);
    void removeService(TMsgService* service);
    std::vector<TMsgService*> services();

    // The port of the first listening socket (-1 when inactive).
    int localPort() const;
    // Connections open now.
    int32_t connectionCount();
    const TMsgServerSettings& settings() const { return m_settings; }

private:
    friend class TMsgBus;
    void acceptLoop();
    void acceptOne(ko::TServerSocket& listener);
    // Takes the accepted socket into a new connection and starts it;
    // raises when it cannot (the socket is then closed).
    void serve(ko::TClientSocket* socket);
    // A connection turned away: logged at most once a second, with the
    // number turned away since.
    void logRefusal(const std::string& host);
    // A connection's reader calls this as it ends.
    void connectionEnded(TMsgBus* bus);
    void reapEnded();
    struct TOutFrame;
    void post(int32_t bus, const std::shared_ptr<const TOutFrame>& frame);

    TMsgServerSettings m_settings;
    THandler m_handler;
    ko::Logger m_log{"TMsgServer"};

    std::mutex m_lock;  // the lists below; taken before any connection's lock
    std::vector<TMsgBus*> m_buses;
    std::vector<TMsgBus*> m_ended;  // closed, waiting for the accept thread to join them
    std::vector<TMsgService*> m_services;
    int32_t m_nextId = 0;
    int64_t m_lastRefusalLog = 0;  // steady clock, ms
    int32_t m_refusedSinceLog = 0;

    std::vector<std::unique_ptr<ko::TServerSocket>> m_listeners;
    ko::TEvent m_wake;  // stop, or a connection ended
    std::atomic<bool> m_stopping{false};
    std::atomic<bool> m_active{false};
    std::thread m_acceptThread;
};

// Decodes every payload and offers it to the services in their order; sends
// the answer for failures and for requests nobody took.
class TMsgDecoder {
public:
    using TServiceCall = std::function<void(TChannelData& request)>;

    explicit TMsgDecoder(TMsgServer& server) : m_server(server) {}

    // Adds a service's call; a second call of the same owner is ignored.
    void add(const void* owner, TServiceCall call);
    // On the connection's reader thread. A payload shorter than the header is
    // dropped; a parameter running past the payload's end is answered with
    // code 0 without asking any service.
    void dispatch(const TMsgData& message);

private:
    void refused(TChannelData& request, int32_t code, const char* why);
    TMsgServer& m_server;
    std::mutex m_lock;
    std::vector<std::pair<const void*, TServiceCall>> m_calls;
    ko::Logger m_log{"TMsgDecoder"};
};

}  // namespace msgbus
