// TCP and UDP sockets (IPv4) that fit the library's waits: a socket's
// descriptor is itself the handle `ko::waitFor` polls, so a job waits for
// data, a closed connection, an incoming connection or its own cancellation
// with one call. The message bus, the network camera and its discovery are
// built on these classes.
//
// Sockets are non-blocking once connected, accepted or bound: `read` with no
// data waiting fails, and `waitForConnect` is the way to learn that data is
// there. Writes never raise SIGPIPE; a vanished peer is an error.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "base/exception.h"
#include "base/object.h"
#include "base/sync.h"

namespace ko {

// A socket call the system refused: the message, and the system's error
// number (errno) for a caller that tells a person why.
class ESocketError : public Exception {
public:
    ESocketError(std::string message, int code) : Exception(std::move(message)), error(code) {}
    int error;
};

class TCustomSocket : public virtual TBase {
public:
    TCustomSocket();
    ~TCustomSocket() override;
    int handle() const { return m_socket; }
    // Live socket objects of the process.
    static int32_t liveSockets();

protected:
    int m_socket = -1;
};

class TClientSocket : public TCustomSocket {
public:
    // Results of waitForConnect.
    enum { TIMEOUT = 0, DATA = 1, CLOSED = 2, CANCELLED = 4 };

    TClientSocket();                        // TCP, TCP_NODELAY on
    TClientSocket(int type, int protocol);  // e.g. SOCK_DGRAM, IPPROTO_UDP
    explicit TClientSocket(int acceptedHandle);
    ~TClientSocket() override;

    void connect(const std::string& host, int port);
    void disconnect();
    int receiveLength();
    // Timeout in ms (-1: no limit); extra: a handle that ends the wait (-1:
    // none). Returns DATA, CLOSED (or a failed wait), TIMEOUT or CANCELLED.
    int waitForConnect(int timeout, THandle extra = -1);
    int read(void* buffer, int size);
    // What has come, without waiting: up to size bytes into buffer; 0 when
    // the peer has closed, -1 when nothing is there yet. Other failures throw.
    int readSome(void* buffer, int size);
    // Sends every byte, waiting for the peer to take them; gives up with an
    // error after the write time-out without progress, or when `extra` is
    // signalled.
    int write(const void* bytes, int count, THandle extra = -1);
    const std::string& getHostName() const { return m_hostName; }

    void setWriteTimeout(int ms) { m_writeTimeout = ms; }
    int writeTimeout() const { return m_writeTimeout; }

protected:
    void makeNonBlocking(const char* where);
    std::string m_hostName;
    int m_writeTimeout = 30000;
};

class TServerSocket : public TCustomSocket {
public:
    // Bound to the given local IPv4 address (default loopback only: callers
    // that serve other machines name the address, "0.0.0.0" for all). A
    // bind the system refuses, and a refused listen, raise ESocketError.
    explicit TServerSocket(int port, const std::string& bindAddress = "127.0.0.1");
    ~TServerSocket() override;

    void listen(int backlog);
    // 1 when a connection is waiting, 0 timeout, 4 extra handle/shut-down.
    int waitForConnect(int timeout, THandle extra = -1);
    // The accepted connection, owned by the caller.
    TClientSocket* accept();
    void disconnect();
    // The port actually bound (useful with port 0).
    int localPort() const;
};

class TUdpSocket : public TClientSocket {
public:
    TUdpSocket();
    int setBroadcast();
    void bind(int port);
    void writeTo(const std::string& host, int port, const void* bytes, int count);
    // One whole datagram: up to size bytes of it into buffer and its source
    // address (network order) into source. Returns the datagram's full
    // length, which exceeds size when the rest was cut off; -1 when none waits.
    int readFrom(void* buffer, int size, uint32_t& source);
    int localPort() const;
};

}  // namespace ko
