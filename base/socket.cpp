/*
 * Wraps IPv4 sockets in objects whose waits return small result codes and whose failures mostly
 * become exceptions. A TCP client connects while its socket still blocks and turns non-blocking
 * afterwards, or takes over a descriptor from the server's accept. A caller then alternates
 * waitForConnect with read or readSome, while write does its own waiting. The server binds in its
 * constructor, so listen must come before waiting and accepting. UDP reuses the client's
 * descriptor handling and adds datagram calls. The client and server destructors close through
 * disconnect; the common base counts live objects and turns off SIGPIPE.
 */
#include "base/socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "base/logger.h"

namespace ko {

namespace {

std::atomic<int32_t> g_sockets{0};

Logger& clientLog() {
    static Logger channel("TClientSocket");
    return channel;
}
Logger& serverLog() {
    static Logger channel("TServerSocket");
    return channel;
}

// The failure with the system's reason, as an ESocketError with the error
// number; the one who catches it logs it (once).
[[noreturn]] void raiseSocketError(int error, const std::string& text) {
    throw ESocketError(text + ": " + std::strerror(error), error);
}

// First IPv4 address of a host name; false when it cannot be resolved.
bool resolve(const std::string& host, int port, sockaddr_in& out) {
    // The zeroed hints leave the socket type open, so the same lookup serves TCP and UDP callers.
    // Restricting the family to AF_INET is what makes the cast to sockaddr_in below valid.
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* res = nullptr;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &res) != 0 || !res) return false;
    out = *reinterpret_cast<sockaddr_in*>(res->ai_addr);
    // The lookup was given no service name, so the result carries no port; it is filled in here in
    // network order.
    out.sin_port = htons(uint16_t(port));
    ::freeaddrinfo(res);
    return true;
}

// Turns off Nagle's algorithm, so a small message goes out at once instead of waiting for earlier
// bytes to be acknowledged.
void setNoDelay(int s) {
    int one = 1;
    if (::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) != 0)
        raiseError("TClientSocket::TClientSocket -> setsockopt TCP_NODELAY");
}

}  // namespace

// ---- TCustomSocket --------------------------------------------------------

TCustomSocket::TCustomSocket() {
    // fetch_add returns the count before the addition, so the signal is set when the count goes
    // from 0 to 1, and again if it has dropped back to 0 since. The setting is process-wide and is
    // not undone when the last socket goes.
    if (g_sockets.fetch_add(1) == 0) ::signal(SIGPIPE, SIG_IGN);
}

// Does not close m_socket: a derived class must do so in its own destructor, which runs before
// this one.
TCustomSocket::~TCustomSocket() { g_sockets.fetch_sub(1); }

int32_t TCustomSocket::liveSockets() { return g_sockets.load(); }

// ---- TClientSocket --------------------------------------------------------

TClientSocket::TClientSocket() {
    m_socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_socket < 0) raiseError("TClientSocket::TClientSocket -> socket failed,error:%d", errno);
    setNoDelay(m_socket);
}

// Leaves TCP_NODELAY alone, since the option belongs to TCP and this constructor also makes
// datagram sockets.
TClientSocket::TClientSocket(int type, int protocol) {
    m_socket = ::socket(AF_INET, type | SOCK_CLOEXEC, protocol);
    if (m_socket < 0) raiseError("TClientSocket::TClientSocket -> socket failed,error:%d", errno);
}

TClientSocket::TClientSocket(int acceptedHandle) {
    m_socket = acceptedHandle;
    // On Linux an accepted descriptor does not inherit O_NONBLOCK from the listening socket, so it
    // has to be set here.
    makeNonBlocking("TClientSocket::TServerSocket");
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    if (::getpeername(m_socket, reinterpret_cast<sockaddr*>(&peer), &len) == 0) {
        char text[INET_ADDRSTRLEN] = {0};
        ::inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
        // The peer's numeric address without a port, whereas connect stores "host:port". If
        // getpeername fails the name stays empty and the socket is still used.
        m_hostName = text;
    }
    setNoDelay(m_socket);
}

TClientSocket::~TClientSocket() {
    if (m_socket != -1) {
        try {
            disconnect();
        } catch (const std::exception& e) {
            // An exception leaving a destructor would end the program, so a failed close is just
            // logged.
            clientLog().warn("~TClientSocket -> %s", e.what());
        }
    }
}

void TClientSocket::makeNonBlocking(const char* where) {
    // Reads the present flags first, so that adding O_NONBLOCK keeps the others.
    const int flags = ::fcntl(m_socket, F_GETFL);
    if (flags < 0 || ::fcntl(m_socket, F_SETFL, flags | O_NONBLOCK) != 0)
        raiseError("%s -> WSAEventSelect failed,error:%d", where, errno);
}

void TClientSocket::connect(const std::string& host, int port) {
    sockaddr_in addr{};
    if (!resolve(host, port, addr))
        raiseError("TClientSocket::TClientSocket -> gethostbyname failed,error:%d", errno);
    int r;
    do {
        r = ::connect(m_socket, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    } while (r != 0 && errno == EINTR);
    if (r != 0) raiseError("TClientSocket::TClientSocket -> connect failed,error:%d", errno);
    // Must follow the connect: on a non-blocking socket connect would return EINPROGRESS at once,
    // and the check above would take that for a failure.
    makeNonBlocking("TClientSocket::TServerSocket");
    m_hostName = host + ":" + std::to_string(port);
}

void TClientSocket::disconnect() {
    const int s = m_socket;
    // Forgotten before the close, so a second call or the destructor cannot close the same number
    // again, which the system may by then have given to another file. This holds even when close
    // fails and raises.
    m_socket = -1;
    if (s != -1 && ::close(s) != 0) raiseError("TClientSocket::disconnect -> closesocket failed,error:%d", errno);
}

int TClientSocket::receiveLength() {
    int n = 0;
    if (::ioctl(m_socket, FIONREAD, &n) != 0)
        raiseError("TClientSocket::receiveLength -> ioctlsocket failed,error:%d", errno);
    return n;
}

// Looks for data before waiting, so waiting bytes win over both the time-out and the extra handle.
// If a peer sends 5 bytes and closes, the answer is DATA until those 5 are read, then CLOSED.
int TClientSocket::waitForConnect(int timeout, THandle extra) {
    for (;;) {
        if (receiveLength() > 0) return DATA;
        const int r = ko::waitFor(m_socket, timeout, extra);
        if (r == WAIT_FAILED) clientLog().debug("waitForConnect -> waitfor failed,error:%d", errno);
        if (r != WAIT_SIGNALED) {
            if (r == WAIT_TIMEOUT) clientLog().debug("Data length:%d", receiveLength());
            return r == WAIT_ABANDONED ? CANCELLED : r;
        }
        // Readable: bytes waiting, or the peer has closed (a readable
        // stream socket with nothing to read has reached its end).
        if (receiveLength() > 0) return DATA;
        pollfd p{m_socket, POLLIN, 0};
        if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLIN))) {
            char c;
            // Tells data from end of stream without consuming anything: MSG_PEEK leaves the byte
            // for the next read. A result of 0 means the peer has closed, and EAGAIN means a
            // wake-up with nothing behind it, so the loop waits again.
            const ssize_t n = ::recv(m_socket, &c, 1, MSG_PEEK | MSG_DONTWAIT);
            if (n > 0) return DATA;
            if (n == 0) return CLOSED;
            if (errno != EAGAIN && errno != EWOULDBLOCK) return CLOSED;
        }
    }
}

// May return fewer bytes than asked for, and 0 once the peer has closed. A size of 0 or less also
// gives 0, so such a call cannot be used to detect a close.
int TClientSocket::read(void* buffer, int size) {
    ssize_t n;
    do {
        n = ::recv(m_socket, buffer, size_t(size < 0 ? 0 : size), 0);
    } while (n < 0 && errno == EINTR);
    if (n < 0) raiseError("TClientSocket::read -> recv failed,error:%d", errno);
    return int(n);
}

int TClientSocket::readSome(void* buffer, int size) {
    ssize_t n;
    do {
        // MSG_DONTWAIT applies to this call alone, so it does not block even on a socket that has
        // not been made non-blocking.
        n = ::recv(m_socket, buffer, size_t(size < 0 ? 0 : size), MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return -1;
    if (n < 0) raiseError("TClientSocket::read -> recv failed,error:%d", errno);
    return int(n);
}

// Loops because send may take part of the data: with count 10000 and 6000 taken, the next send
// starts at offset 6000 with 4000 left. The result is therefore count, or 0 for a count of 0 or
// less. When it raises, some bytes may already have gone out and the caller is not told how many.
int TClientSocket::write(const void* bytes, int count, THandle extra) {
    const char* p = static_cast<const char*>(bytes);
    int sent = 0;
    while (sent < count) {
        const ssize_t n = ::send(m_socket, p + sent, size_t(count - sent), MSG_NOSIGNAL);
        if (n > 0) {
            sent += int(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            raiseError("TClientSocket::write ->send failed,error:%d", errno);
        // The peer is not taking bytes: wait until it does, the time-out
        // passes or the caller is cancelled.
        clientLog().debug("WSAEWOULDBLOCK");
        pollfd fds[2] = {{m_socket, POLLOUT, 0}, {extra, POLLIN, 0}};
        // The time-out starts anew at each wait, so it limits one stall and not the whole write.
        // The extra handle is looked at here and nowhere else, so a write the system takes without
        // stalling ignores a cancellation.
        const int r = ::poll(fds, extra >= 0 ? 2 : 1, m_writeTimeout);
        if (r == 0) raiseError("TClientSocket::write -> send timed out after %d ms", m_writeTimeout);
        if (r < 0 && errno != EINTR) raiseError("TClientSocket::write ->send failed,error:%d", errno);
        if (extra >= 0 && (fds[1].revents & POLLIN)) raiseError("TClientSocket::write -> cancelled");
    }
    return sent;
}

// ---- TServerSocket --------------------------------------------------------

TServerSocket::TServerSocket(int port, const std::string& bindAddress) {
    m_socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (m_socket < 0) {
        // Saved at once, because later calls such as close or building the message may change
        // errno.
        const int e = errno;
        raiseSocketError(e, "TServerSocket::TServerSocket -> socket failed,error:" + std::to_string(e));
    }
    // Lets a restarted server bind its port again while old connections on it are still in
    // TIME_WAIT.
    int one = 1;
    ::setsockopt(m_socket, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(uint16_t(port));
    // Takes a dotted numeric address and resolves no names, so "localhost" is refused with EINVAL.
    // The descriptor is closed by hand because the destructor does not run for an object whose
    // constructor throws.
    if (::inet_pton(AF_INET, bindAddress.c_str(), &addr.sin_addr) != 1) {
        ::close(m_socket);
        m_socket = -1;
        raiseSocketError(EINVAL, "TServerSocket::TServerSocket -> bind failed,error:" + std::to_string(EINVAL) +
                                     " (bad address '" + bindAddress + "')");
    }
    if (::bind(m_socket, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        const int e = errno;
        ::close(m_socket);
        m_socket = -1;
        raiseSocketError(e, "TServerSocket::TServerSocket -> bind failed,error:" + std::to_string(e));
    }
}

TServerSocket::~TServerSocket() {
    if (m_socket != -1) {
        try {
            disconnect();
        } catch (const std::exception& e) {
            serverLog().warn("~TServerSocket -> %s", e.what());
        }
    }
}

void TServerSocket::listen(int backlog) {
    if (::listen(m_socket, backlog) != 0) {
        const int e = errno;
        raiseSocketError(e, "TServerSocket::TServerSocket -> listen failed,error:" + std::to_string(e));
    }
}

int TServerSocket::waitForConnect(int timeout, THandle extra) {
    const int r = ko::waitFor(m_socket, timeout, extra);
    // Time-out, failure and the extra handle pass through unchanged; a signalled socket is polled
    // once more, and a wake-up without POLLIN becomes 2.
    if (r != WAIT_SIGNALED) return r;
    pollfd p{m_socket, POLLIN, 0};
    if (::poll(&p, 1, 0) < 0) {
        serverLog().debug("waitForConnect :%d", errno);
        return 1;
    }
    return (p.revents & POLLIN) ? 1 : 2;
}

TClientSocket* TServerSocket::accept() {
    int s;
    do {
        // The listening socket is non-blocking, so if the waiting connection has vanished since
        // the wait, this fails and raises instead of hanging.
        s = ::accept4(m_socket, nullptr, nullptr, SOCK_CLOEXEC);
    } while (s < 0 && errno == EINTR);
    if (s < 0) raiseError("TServerSocket::accept -> accept failed,error:%d", errno);
    return new TClientSocket(s);
}

void TServerSocket::disconnect() {
    const int s = m_socket;
    m_socket = -1;
    if (s != -1 && ::close(s) != 0) raiseError("TServerSocket::disconnect -> closesocket failed,error:%d", errno);
}

int TServerSocket::localPort() const {
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    // Asks the system, so after binding to port 0 this gives the port it picked; -1 when the query
    // fails.
    if (::getsockname(m_socket, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return -1;
    return ntohs(addr.sin_port);
}

// ---- TUdpSocket -----------------------------------------------------------

TUdpSocket::TUdpSocket() : TClientSocket(SOCK_DGRAM, IPPROTO_UDP) {}

// Returns setsockopt's own result, 0 or -1 with errno set, and does not raise. Without this option
// the system refuses to send to a broadcast address.
int TUdpSocket::setBroadcast() {
    int one = 1;
    return ::setsockopt(m_socket, SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
}

void TUdpSocket::bind(int port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(uint16_t(port));
    // Receives on every local interface, unlike the server socket, whose default is loopback.
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    if (::bind(m_socket, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        raiseError("TClientSocket::TClientSocket -> bind failed,error:%d", errno);
    makeNonBlocking("TClientSocket::TServerSocket");
    m_hostName = "any:" + std::to_string(port);
}

// Resolves the host on each call, so a name that needs a lookup can hold up the caller.
void TUdpSocket::writeTo(const std::string& host, int port, const void* bytes, int count) {
    sockaddr_in addr{};
    if (!resolve(host, port, addr)) throw Exception("TUdpSocket::writeTo: unknown host");
    ::sendto(m_socket, bytes, size_t(count < 0 ? 0 : count), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&addr),
             sizeof addr);
}

int TUdpSocket::readFrom(void* buffer, int size, uint32_t& source) {
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    ssize_t n;
    do {
        // MSG_TRUNC makes the result the datagram's real length: for 800 bytes and a size of 512,
        // the buffer gets 512, the call returns 800 and the other 288 are lost. Callers must
        // compare the result with size before using it as a count of valid bytes. Here 0 is an
        // empty datagram, not a close.
        n = ::recvfrom(m_socket, buffer, size_t(size < 0 ? 0 : size), MSG_TRUNC | MSG_DONTWAIT,
                       reinterpret_cast<sockaddr*>(&addr), &len);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK) return -1;
        raiseError("TUdpSocket::readFrom -> recvfrom failed,error:%d", errno);
    }
    // Set when a datagram was received; on -1 the caller's value is left as it was.
    source = addr.sin_addr.s_addr;
    return int(n);
}

int TUdpSocket::localPort() const {
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    if (::getsockname(m_socket, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return -1;
    return ntohs(addr.sin_port);
}

}  // namespace ko
