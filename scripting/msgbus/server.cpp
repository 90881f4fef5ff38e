#include "scripting/msgbus/server.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <deque>

#include "base/socket.h"
#include "base/text.h"
#include "config/registry.h"

namespace msgbus {

namespace {
// Bytes the kernel holds for one connection (it doubles the value for its
// bookkeeping): enough to keep loopback and LAN transfers streaming.
constexpr int kSocketSendBuffer = 256 * 1024;
}  // namespace

// ---- settings ---------------------------------------------------------------

std::vector<std::string> parseAddresses(const std::string& text) {
    std::vector<std::string> out;
    std::string word;
    for (char c : text + ",") {
        if (c == ',' || c == ' ' || c == '\t' || c == ';') {
            if (!word.empty() && std::find(out.begin(), out.end(), word) == out.end()) out.push_back(word);
            word.clear();
        } else {
            word += c;
        }
    }
    if (out.empty()) out.push_back("127.0.0.1");
    return out;
}

TMsgServerSettings readMsgServerSettings(const verdilux::TRegIniFile& reg) {
    TMsgServerSettings s;
    s.addresses = parseAddresses(reg.ReadString("MsgServer", "Addresses", ""));
    const int32_t port = reg.ReadInteger("MsgServer", "Port", kDefaultPort);
    if (port >= 0 && port <= 65535) s.port = port;
    const int32_t maxFrame = reg.ReadInteger("MsgServer", "MaxFrame", kDefaultMaxFrame);
    if (maxFrame >= kHeaderSize && maxFrame <= kLargestMaxFrame) s.maxFrame = maxFrame;
    const int32_t queue = reg.ReadInteger("MsgServer", "SendQueue", kDefaultSendQueue);
    if (queue > 0) s.sendQueue = queue;
    const int32_t connections = reg.ReadInteger("MsgServer", "MaxConnections", kDefaultMaxConnections);
    if (connections >= 1 && connections <= kLargestMaxConnections) s.maxConnections = connections;
    return s;
}

TMsgServerSeams& msgServerSeams() {
    static TMsgServerSeams seams;
    return seams;
}

namespace {
std::thread startThread(std::function<void()> body) {
    if (auto* seam = msgServerSeams().startThread.load()) return seam(std::move(body));
    return std::thread(std::move(body));
}
}  // namespace

// ---- one connection -----------------------------------------------------------

// A frame on its way: the length and the payload's first bytes, then
// (for a camera frame) the bytes of a buffer shared with their owner.
struct TMsgServer::TOutFrame {
    TMsgCreator head;
    std::shared_ptr<const void> owner;
    const unsigned char* tail = nullptr;
    size_t tailSize = 0;

    size_t size() const { return size_t(head.count()) + tailSize; }
    // Sends without waiting from `offset` on; the bytes sent or -1 (errno).
    ssize_t sendNow(int fd, size_t offset) const {
        iovec pieces[2];
        int n = 0;
        const size_t headSize = size_t(head.count());
        if (offset < headSize) pieces[n++] = {const_cast<unsigned char*>(head.data()) + offset, headSize - offset};
        const size_t inTail = offset > headSize ? offset - headSize : 0;
        if (tailSize > inTail) pieces[n++] = {const_cast<unsigned char*>(tail) + inTail, tailSize - inTail};
        msghdr m{};
        m.msg_iov = pieces;
        m.msg_iovlen = size_t(n);
        return n == 0 ? 0 : ::sendmsg(fd, &m, MSG_DONTWAIT | MSG_NOSIGNAL);
    }
};

class TMsgBus {
public:
    using TFrame = std::shared_ptr<const TMsgServer::TOutFrame>;

    TMsgBus(TMsgServer& server, int32_t id, ko::TClientSocket* socket)
        : m_server(server), m_id(id), m_socket(socket), m_host(socket->getHostName()) {}

    ~TMsgBus() {
        close();
        join();
    }

    int32_t id() const { return m_id; }
    const std::string& host() const { return m_host; }

    // Raises (std::system_error) when a thread cannot start; a writer
    // already started then ends at `close`.
    void start() {
        m_writer = startThread([this] { writeLoop(); });
        m_reader = startThread([this] { readLoop(); });
    }

    // Sends what the socket takes at once when nothing waits before it and
    // queues the rest for the writer; false when the connection is closing
    // or its queue would overflow (it is then closed). Never blocks: the
    // direct send is a non-blocking one, so a small answer leaves without
    // waking the writer.
    bool post(const TFrame& frame) {
        size_t waiting = 0;
        bool failed = false;
        int error = 0;
        {
            std::lock_guard<std::mutex> hold(m_lock);
            if (m_closing) return false;
            size_t sent = 0;
            if (m_queue.empty() && !m_writing) {
                const ssize_t n = frame->sendNow(m_socket->handle(), 0);
                if (n > 0) sent = size_t(n);
                error = n < 0 ? errno : 0;
                failed = n < 0 && error != EAGAIN && error != EWOULDBLOCK && error != EINTR;
            }
            if (sent == frame->size()) return true;
            // A frame alone may exceed the bound (a large answer to a client
            // that reads); only frames piling up behind others count.
            if (!failed &&
                (m_queue.empty() || m_queued + (frame->size() - sent) <= size_t(m_server.m_settings.sendQueue))) {
                m_queue.push_back({frame, sent});
                m_queued += frame->size() - sent;
                m_more.notify_one();
                return true;
            }
            waiting = m_queued;
        }
        if (failed)
            m_log.warn("write -> %s: send failed,error:%d", m_host.c_str(), error);
        else
            m_log.warn("write -> %s takes no data, %zu bytes waiting: closed", m_host.c_str(), waiting);
        close();
        return false;
    }

    // Never blocks; the threads notice and end.
    void close() {
        {
            std::lock_guard<std::mutex> hold(m_lock);
            if (m_closing) return;
            m_closing = true;
            m_queue.clear();
            m_queued = 0;
        }
        m_more.notify_all();
        m_stop.set();
        // Wakes a reader in its wait and a writer in its send; the
        // descriptor itself stays open until the threads are joined, so it
        // can never be reused under them.
        ::shutdown(m_socket->handle(), SHUT_RDWR);
    }

    // Waits until both threads have ended. The reader may be waiting for the
    // main thread, so a wait on the main thread serves main-thread calls.
    void join() {
        if (m_reader.joinable()) {
            ko::waitFor(m_done.handle(), -1);
            m_reader.join();
        }
        if (m_writer.joinable()) m_writer.join();
    }

private:
    void readLoop() {
        TFrameReader frames(m_server.m_settings.maxFrame);
        std::vector<unsigned char> buffer(64 * 1024);
        try {
            for (;;) {
                const int r = m_socket->waitForConnect(-1, m_stop.handle());
                if (r != ko::TClientSocket::DATA || closing()) break;
                const int n = m_socket->read(buffer.data(), int(buffer.size()));
                if (n <= 0) break;
                frames.feed(buffer.data(), size_t(n), [this](TMsgCreator& payload) {
                    TMsgData message;
                    message.bus = m_id;
                    message.payload.swap(payload);
                    if (m_server.m_handler && !closing()) m_server.m_handler(message);
                });
            }
        } catch (const std::exception& e) {
            m_log.warn("JobRead -> exception %s (%s)", e.what(), m_host.c_str());
        }
        close();
        m_server.connectionEnded(this);
        m_done.set();
    }

    void writeLoop() {
        for (;;) {
            TPending next;
            {
                std::unique_lock<std::mutex> hold(m_lock);
                m_more.wait(hold, [this] { return m_closing || !m_queue.empty(); });
                if (m_closing) return;
                next = m_queue.front();
                m_writing = true;
            }
            const TMsgServer::TOutFrame& f = *next.frame;
            const size_t left = f.size() - next.offset;
            const size_t headSize = size_t(f.head.count());
            try {
                if (next.offset < headSize)
                    m_socket->write(f.head.data() + next.offset, int(headSize - next.offset), m_stop.handle());
                const size_t inTail = next.offset > headSize ? next.offset - headSize : 0;
                // the socket writes at most 2 GiB - 1 at once
                for (size_t at = inTail; at < f.tailSize;) {
                    const size_t piece = std::min<size_t>(f.tailSize - at, size_t(1) << 30);
                    m_socket->write(f.tail + at, int(piece), m_stop.handle());
                    at += piece;
                }
            } catch (const std::exception& e) {
                m_log.warn("write -> %s", e.what());
                close();
                return;
            }
            std::lock_guard<std::mutex> hold(m_lock);
            m_writing = false;
            if (m_closing) return;
            m_queue.pop_front();
            m_queued -= left;
        }
    }

    bool closing() {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_closing;
    }

    TMsgServer& m_server;
    const int32_t m_id;
    std::unique_ptr<ko::TClientSocket> m_socket;
    const std::string m_host;
    ko::Logger m_log{"TMsgBus"};

    std::mutex m_lock;  // the queue and the closing flag
    std::condition_variable m_more;
    struct TPending {
        TFrame frame;
        size_t offset = 0;  // bytes of it already sent
    };
    std::deque<TPending> m_queue;
    size_t m_queued = 0;
    bool m_writing = false;  // the writer is sending the queue's first frame
    bool m_closing = false;

    ko::TEvent m_stop;
    ko::TEvent m_done;  // the reader has ended
    std::thread m_reader;
    std::thread m_writer;
};

// ---- the server ---------------------------------------------------------------

TMsgServer::TMsgServer(TMsgServerSettings settings) : m_settings(std::move(settings)) {}

TMsgServer::~TMsgServer() { stop(); }

std::vector<std::string> TMsgServer::start() {
    if (m_active) return {};
    m_listeners.clear();
    std::vector<std::string> failures;
    for (const std::string& address : m_settings.addresses) {
        try {
            auto listener = std::make_unique<ko::TServerSocket>(m_settings.port, address);
            listener->listen(10);
            m_log.info("listening on %s:%d", address.c_str(), listener->localPort());
            m_listeners.push_back(std::move(listener));
        } catch (const ko::ESocketError& e) {
            m_log.error("%s", e.what());
            failures.push_back(address + " port " + std::to_string(m_settings.port) + ": " + std::strerror(e.error));
        } catch (const std::exception& e) {
            m_log.error("%s", e.what());
            failures.push_back(address + " port " + std::to_string(m_settings.port) + ": " + e.what());
        }
    }
    if (m_listeners.empty()) return failures;
    m_stopping = false;
    m_wake.reset();
    m_active = true;
    m_acceptThread = std::thread([this] { acceptLoop(); });
    return failures;
}

void TMsgServer::stop() {
    if (m_acceptThread.joinable()) {
        m_stopping = true;
        m_wake.set();
        m_acceptThread.join();
    }
    m_active = false;
    std::vector<TMsgBus*> all;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        all.swap(m_buses);
        all.insert(all.end(), m_ended.begin(), m_ended.end());
        m_ended.clear();
    }
    for (TMsgBus* bus : all) bus->close();
    for (TMsgBus* bus : all) {
        bus->join();
        m_log.debug("remove bus -> %s", bus->host().c_str());
        delete bus;
    }
    m_listeners.clear();
}

void TMsgServer::acceptLoop() {
    while (!m_stopping) {
        std::vector<pollfd> fds;
        fds.push_back({m_wake.handle(), POLLIN, 0});
        for (const auto& l : m_listeners) fds.push_back({l->handle(), POLLIN, 0});
        const int r = ::poll(fds.data(), nfds_t(fds.size()), -1);
        if (r < 0) {
            if (errno == EINTR) continue;
            m_log.error("jobServer -> poll failed,error:%d", errno);
            ::poll(fds.data(), 1, 100);
            continue;
        }
        if (fds[0].revents & POLLIN) {
            if (m_stopping) break;
            m_wake.reset();
            reapEnded();
        }
        for (size_t i = 1; i < fds.size(); ++i)
            if (fds[i].revents & POLLIN) acceptOne(*m_listeners[i - 1]);
    }
}

void TMsgServer::acceptOne(ko::TServerSocket& listener) {
    ko::TClientSocket* socket = nullptr;
    try {
        socket = listener.accept();
    } catch (const std::exception& e) {
        // Out of descriptors, a connection reset before it was taken...:
        // accepting goes on, after a pause so that a lasting error does not
        // spin.
        m_log.error("jobServer -> Exception %s", e.what());
        pollfd wake{m_wake.handle(), POLLIN, 0};
        ::poll(&wake, 1, 100);
        return;
    }
    // whatever goes wrong with this client costs this client only
    try {
        serve(socket);
    } catch (const std::exception& e) {
        m_log.error("jobServer -> connection not served: %s", e.what());
    } catch (...) {
        m_log.error("jobServer -> connection not served");
    }
}

void TMsgServer::serve(ko::TClientSocket* accepted) {
    std::unique_ptr<ko::TClientSocket> socket(accepted);
    // The kernel's own send buffer grows to megabytes on its own; held
    // small, it keeps what waits for a client that does not read to the
    // queue's bound plus this.
    const int sendBuffer = kSocketSendBuffer;
    ::setsockopt(socket->handle(), SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer);
    TMsgBus* bus = nullptr;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        if (int32_t(m_buses.size()) < m_settings.maxConnections) {
            if (++m_nextId <= 0) m_nextId = 1;
            m_buses.reserve(m_buses.size() + 1);
            bus = new TMsgBus(*this, m_nextId, socket.release());
            m_buses.push_back(bus);
        }
    }
    if (!bus) {
        // closed at once: the client sees its connection end
        logRefusal(socket->getHostName());
        return;
    }
    m_log.debug("add bus -> %s", bus->host().c_str());
    try {
        bus->start();
    } catch (...) {
        {
            std::lock_guard<std::mutex> hold(m_lock);
            m_buses.erase(std::find(m_buses.begin(), m_buses.end(), bus));
        }
        bus->close();
        bus->join();
        delete bus;
        throw;
    }
}

void TMsgServer::logRefusal(const std::string& host) {
    const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now().time_since_epoch())
                            .count();
    ++m_refusedSinceLog;
    if (m_lastRefusalLog != 0 && now - m_lastRefusalLog < 1000) return;
    m_log.warn("connection from %s refused: %d connections open, as many as MaxConnections allows (%d refused "
               "since the last report)",
               host.c_str(), m_settings.maxConnections, m_refusedSinceLog);
    m_lastRefusalLog = now;
    m_refusedSinceLog = 0;
}

void TMsgServer::connectionEnded(TMsgBus* bus) {
    std::lock_guard<std::mutex> hold(m_lock);
    auto at = std::find(m_buses.begin(), m_buses.end(), bus);
    if (at == m_buses.end()) return;  // stop owns it now
    m_buses.erase(at);
    m_ended.push_back(bus);
    m_wake.set();
}

void TMsgServer::reapEnded() {
    std::vector<TMsgBus*> ended;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        ended.swap(m_ended);
    }
    for (TMsgBus* bus : ended) {
        bus->join();
        m_log.debug("remove bus -> %s", bus->host().c_str());
        delete bus;
    }
}

void TMsgServer::write(const TMsgData& message) {
    auto frame = std::make_shared<TOutFrame>();
    frame->head.reserve(4 + message.payload.count() + 1);
    putInt(frame->head, message.payload.count());
    frame->head.add(message.payload.data(), message.payload.count());
    post(message.bus, frame);
}

void TMsgServer::writeFrame(int32_t bus, TMsgCreator&& head, std::shared_ptr<const void> owner,
                            const unsigned char* tail, size_t tailSize) {
    const size_t payload = size_t(head.count()) - 4 + tailSize;
    if (head.count() < 4 + kHeaderSize || payload > size_t(INT32_MAX)) return;
    const auto n = static_cast<uint32_t>(payload);
    for (int i = 0; i < 4; ++i) head[i] = static_cast<unsigned char>(n >> (8 * i));
    auto frame = std::make_shared<TOutFrame>();
    frame->head.swap(head);
    frame->owner = std::move(owner);
    frame->tail = tail;
    frame->tailSize = tail ? tailSize : 0;
    post(bus, frame);
}

void TMsgServer::post(int32_t bus, const std::shared_ptr<const TOutFrame>& frame) {
    std::lock_guard<std::mutex> hold(m_lock);
    for (TMsgBus* b : m_buses)
        if (bus == 0 || b->id() == bus) b->post(frame);
}

void TMsgServer::addService(TMsgService* service) {
    std::lock_guard<std::mutex> hold(m_lock);
    if (std::find(m_services.begin(), m_services.end(), service) == m_services.end()) m_services.push_back(service);
}

void TMsgServer::removeService(TMsgService* service) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_services.erase(std::remove(m_services.begin(), m_services.end(), service), m_services.end());
}

std::vector<TMsgService*> TMsgServer::services() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_services;
}

int TMsgServer::localPort() const { return m_listeners.empty() || !m_active ? -1 : m_listeners.front()->localPort(); }

int32_t TMsgServer::connectionCount() {
    std::lock_guard<std::mutex> hold(m_lock);
    return static_cast<int32_t>(m_buses.size());
}

// ---- the decoder ----------------------------------------------------------------

void TMsgDecoder::add(const void* owner, TServiceCall call) {
    std::lock_guard<std::mutex> hold(m_lock);
    for (const auto& c : m_calls)
        if (c.first == owner) return;
    m_calls.emplace_back(owner, std::move(call));
}

// The one line a refused request leaves in the log (the code that refused
// it does not log it too), and the client's answer.
void TMsgDecoder::refused(TChannelData& request, int32_t code, const char* why) {
    m_log.error("command %d of service %d refused with %d: %s", request.commandId, request.serviceId, code, why);
    m_server.write(*request.encodeResult(code, why));
}

void TMsgDecoder::dispatch(const TMsgData& message) {
    if (message.payload.count() < kHeaderSize) {
        m_log.warn("dispatch -> message of %d bytes is shorter than its header: dropped", message.payload.count());
        return;
    }
    TChannelData request(message);
    if (!request.paramError.empty()) {
        m_server.write(*request.encodeResult(kResultFailed, request.paramError));
        return;
    }
    std::vector<std::pair<const void*, TServiceCall>> calls;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        calls = m_calls;
    }
    for (const auto& call : calls) {
        try {
            call.second(request);
        } catch (const MsgbusException& e) {
            refused(request, e.code, e.what());
        } catch (const std::exception& e) {
            refused(request, kResultFailed, e.what());
        }
    }
    if (!request.answered) m_server.write(*request.encodeInvalidCommand());
}

}  // namespace msgbus
