// Client of the network camera's control channel: one TCP connection over
// which every request is a length-prefixed packet (int32 length, then the
// body: int32 sequence number, two command letters, arguments) and every
// answer carries the request's sequence number back, then an int32 status.
// `netcam::TCamera` owns the connection, a reader job that cuts the stream
// into packets, a ping job that checks an idle line and the reconnection;
// `netcam::TCommand` is one request in flight.
//
// Whoever holds "the line" waits on the socket and reads it, delivering
// every packet to the command it answers. A command that waits for its
// answer takes the line itself when it is free, so an answer read by its own
// thread wakes no other thread; the reader job steps aside while commands
// come one after another and watches the line once they have stopped.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/containers.h"
#include "base/logger.h"
#include "base/object.h"
#include "base/socket.h"
#include "base/stream.h"
#include "base/sync.h"
#include "base/thread.h"

namespace ko {
class TFrameData;
}

namespace netcam {

using TBytes = types::array<unsigned char>;

// The camera's control port unless a setting says otherwise.
constexpr int DEFAULT_PORT = 4000;
// Largest body the reader accepts: the largest frame a camera sends
// (4096 x 4096 pixels of 2 bytes, with its 16-byte frame header) plus the
// answer header. A larger announced length is a broken or hostile peer.
constexpr int32_t MAX_PACKET = 4096 * 4096 * 2 + 16 + 64;

class TBuffer;

// One received body.
class TPacket {
public:
    TPacket(const unsigned char* bytes, int32_t size) : m_bytes(bytes), m_size(size) {}
    // A body put together in `buffer` (its first `size` bytes), which the
    // receiver that takes the packet may have without a copy.
    TPacket(TBytes& buffer, int32_t size) : m_bytes(buffer.data()), m_size(size), m_buffer(&buffer) {}
    const unsigned char* bytes() const { return m_bytes; }
    int32_t size() const { return m_size; }
    // The int32 at offset 0; "TPacket size is less than 4 byte" when shorter.
    int32_t sequence() const;
    // Gives the body to `into` (read position 0): the buffer itself where the
    // packet has one (its owner gets the old storage of `into` back), a copy
    // otherwise. The packet is empty afterwards, so the receivers after the
    // one that took it see nothing.
    void moveTo(TBuffer& into) const;

private:
    mutable const unsigned char* m_bytes;
    mutable int32_t m_size;
    mutable TBytes* m_buffer = nullptr;
};

// A byte array with a read position. Every read checks what remains and
// throws PersistException instead of reading past the end.
class TBuffer : public TBytes {
public:
    int32_t readInt32();
    // Bytes up to a NUL (consumed) or to the end.
    std::string readString();
    int32_t position() const { return m_position; }
    int32_t remaining() const { return count() - m_position; }
    void setPosition(int32_t position) { m_position = position; }
    void clear() {
        TBytes::clear();
        m_position = 0;
    }
    void assign(const unsigned char* bytes, int32_t n) {
        clear();
        add(bytes, n);
    }

private:
    int32_t m_position = 0;
};

TBuffer& operator>>(TBuffer& buffer, int& value);

// An answer with status 1: the camera is busy, ask again.
class WaitException : public Exception {
public:
    WaitException() : Exception("Wait") {}
};

// Cuts a byte stream into packets. `wanted` says how many bytes the current
// stage still needs (the rest of the 4-byte prefix, or of the body), so a
// caller that never feeds more than that never consumes the next packet
// early. A prefix split over several reads is put together whole.
//
// A body is put together in the reader's own buffer, which grows with the
// bytes that really came (doubling, up to the announced length) and is
// handed to the receiver that takes the packet (`TPacket::moveTo`). A socket
// reader can read a body's bytes straight into that buffer: `bodySpace`
// gives where, `bodyWritten` counts them in.
class TPacketReader {
public:
    using TReceive = std::function<void(const TPacket&)>;
    int32_t wanted() const { return m_inBody ? m_length - m_fill : 4 - m_prefixFill; }
    // Takes up to n bytes; returns how many were used. Throws Exception
    // "Invalid packet size" for a length below 4 or above MAX_PACKET.
    int32_t feed(const unsigned char* bytes, int32_t n, const TReceive& receive);
    // In a body: where further body bytes go, with room for at least n of
    // them (n at most `wanted()`); `room` is set to how many fit there
    // (n or more, never past the body's end). Null outside a body.
    unsigned char* bodySpace(int32_t n, int32_t& room);
    // Counts n bytes written at `bodySpace` in; delivers the packet when the
    // body is complete.
    void bodyWritten(int32_t n, const TReceive& receive);
    bool inBody() const { return m_inBody; }
    // The body in progress: its announced length, the bytes counted in so
    // far and the first of them, kept in the buffer.
    int32_t length() const { return m_length; }
    int32_t filled() const { return m_fill; }
    const unsigned char* kept() const { return m_buffer.data(); }
    // Counts n body bytes in that the caller put elsewhere (a frame's pixels
    // read straight into the frame). From then on the rest of the body goes
    // elsewhere too (`bodySpace` gives none), and the packet delivered at its
    // end is the bytes kept before.
    void bodyElsewhere(int32_t n, const TReceive& receive);
    // Between packets: takes `spare` as its buffer when that is larger than
    // its own (a large body then needs no growing), leaving its own there.
    void offer(TBytes& spare);
    void reset();
    int32_t capacity() const { return m_buffer.capacity(); }

private:
    void makeRoom(int32_t n);
    unsigned char m_prefix[4] = {};
    int32_t m_prefixFill = 0;
    bool m_inBody = false;
    int32_t m_length = 0;
    int32_t m_fill = 0;
    bool m_away = false;
    TBytes m_buffer;
};

// A frame answer's body starts with the sequence number, the status and the
// frame's width, height, bits and bytes per pixel; the pixels follow.
constexpr int32_t FRAME_HEAD = 24;

// Entry for fuzzing and tests: runs the reader over a whole byte stream.
// Returns the number of packets delivered; throws as the reader does.
int32_t readPackets(const unsigned char* bytes, int32_t size, const TPacketReader::TReceive& receive);

class TCamera;

class TCommand : public ko::TEvent {
public:
    explicit TCommand(int sequence);
    void setName(const char* name);
    void addByte(unsigned char value) { m_request.add(value); }
    void addInt(int value) { m_request.putInt32(value); }
    void addBlock(const TBytes& block);
    bool execute(TCamera* camera, int timeout);
    void check(const std::string& name);
    TBuffer& reply() { return m_reply; }
    const TBytes& request() const { return m_request; }
    int sequence() const { return m_sequence; }
    // The matcher that execute() registers with the camera.
    void match(const TPacket& packet);
    // Makes a used command a fresh one with the given sequence number: an
    // empty request and reply, the event reset. For commands kept for reuse.
    void restart(int sequence);
    // A frame answer of exactly the shape `frame` has may have its pixels
    // read straight into the frame's (the reply then holds the frame's
    // header only, and `pixelsIn` tells). A frame without pixels takes none.
    void aimAt(ko::TFrameData& frame);
    bool pixelsIn() const { return m_pixelsIn; }

private:
    friend class TCamera;
    // The answer into the reply when the packet is this command's; the
    // event is left to the caller.
    bool take(const TPacket& packet);

    int m_sequence;
    TBytes m_request;
    TBuffer m_reply;
    // Set by the camera's reader once it took the command off its receivers
    // with the answer, after it set the event (when it set it).
    std::atomic<bool> m_answered{false};
    // The thread waiting for the answer: an answer that thread reads itself
    // sets no event. Whether the event was set, so a restart empties it.
    std::atomic<const void*> m_waiter{nullptr};
    std::atomic<bool> m_eventSet{false};
    // One of the camera's spare commands: it outlives the reader's setting
    // of its event, so an answered one need not wait for that to end.
    bool m_kept = false;
    // Where a frame answer's pixels may go (no pixels: nowhere), and whether
    // the reader put them there.
    struct TTarget {
        unsigned char* pixels = nullptr;
        int32_t width = 0, height = 0, bits = 0, bytesPerPixel = 0;
        int64_t bytes = 0;
    };
    TTarget m_target;
    bool m_pixelsIn = false;
};

class TCamera : public virtual ko::TBase {
public:
    using TReceiver = std::function<void(const TPacket&)>;
    using TStateListener = std::function<void(TCamera*)>;

    explicit TCamera(const std::string& host, int port = DEFAULT_PORT);
    ~TCamera() override;

    void stop();
    void write(const TBytes& body);
    void raiseReceive(const TPacket& packet);
    void changeState();

    // Waiting commands: keyed by the command, so the same one is added once.
    // Once removeReceiver returns, the reader neither takes an answer into
    // the command nor sets its event any more.
    void addReceiver(TCommand* command);
    void removeReceiver(TCommand* command);
    // Called with the camera after every connection change, on the main thread.
    void addStateListener(void* key, const TStateListener& listener);
    void removeStateListener(void* key);

    // Gives the storage of a reply whose bytes were read back to the reader,
    // which puts the next large answer together in it.
    void recycle(TBytes& reply);

    bool isConnected() const { return m_connected; }
    int nextSequence() { return ++m_sequence; }
    const std::string& host() const { return m_host; }

    // The object lock is the write lock.
    void lock() override { m_writeLock.lock(); }
    void unlock() override { m_writeLock.unlock(); }

    // Commands.
    std::string DI();
    void PG();
    void RF(ko::TStorable& frame, int timeout);
    void RM(ko::TStorable& frame, int timeout);
    void SR(int timeout);
    void SG(int timeout);
    void ST();
    void LE(const uint16_t* values, int count);
    void LX(const unsigned char* bytes, int count);
    void SE(int channel, int value);
    void EC(const TBytes& block);
    void set5311(int converter, int value);
    void setDac(int converter, int reg, int value);
    void writeI2C(const TBytes& bytes);
    TBytes readI2C(int address, int count);
    void SetProperty(int property, const TBuffer& value);
    void GetProperty(int property, TBytes& value);
    // A property as int32 values: set to the list, or read into a buffer
    // to take them from.
    void SetProperty(int property, std::initializer_list<int> values);
    TBuffer GetProperty(int property);

private:
    friend class TCommand;
    // A command of the camera's spares (or a new one) for one request, given
    // back when it ends: an event made and closed for every command cost
    // more than the rest of a small one.
    class TLease {
    public:
        explicit TLease(TCamera& camera);
        ~TLease();
        TLease(const TLease&) = delete;
        TLease& operator=(const TLease&) = delete;
        TCommand& operator*() const { return *m_command; }
        TCommand* operator->() const { return m_command.get(); }

    private:
        TCamera& m_camera;
        std::unique_ptr<TCommand> m_command;
    };

    // The waiting part of TCommand::execute: until the command is answered,
    // the time is up or the wait is ended.
    bool await(TCommand& command, int timeout);
    void run(ko::TBase* sender);
    void runPing(ko::TBase* sender);
    void simple(const char* name, int timeout, const char* failure);
    void load(TCommand& command, ko::TStorable& frame);
    // The line: the reader's state between turns, and who holds it.
    struct TLine;
    enum TTurn { TURN_READ, TURN_IDLE, TURN_ENDED, TURN_BROKEN };
    // Takes the line when it is free or this thread holds it already (a
    // main-thread call run in the middle of a wait); never blocks.
    bool takeLine();
    void releaseLine();
    // One turn of the line's holder: waits up to `timeout` ms for bytes
    // (`extra` ends the wait too), then reads what came. A failing line is
    // marked down.
    TTurn turn(int timeout, ko::THandle extra);
    TTurn readTurn(int timeout, ko::THandle extra);
    void setLowWater();
    // The reader's side of frames read into their frame. `claim` looks for
    // the waiting command a body with this head (FRAME_HEAD bytes) answers
    // and whose frame takes its pixels, and makes it the claimed one.
    struct TFrameRead;
    void claim(TFrameRead& read, const unsigned char* head, int32_t length);
    int readPixels(TFrameRead& read, int& asked);
    void endClaim(TFrameRead& read);

    std::string m_host;
    int m_port;
    ko::iptr<ko::TClientSocket> m_socket;
    ko::iptr<ko::TJob> m_reader;
    ko::iptr<ko::TJob> m_ping;
    std::atomic<int> m_sequence{0};
    std::atomic<bool> m_connected{false};
    std::recursive_mutex m_writeLock;
    std::mutex m_frameLock;
    std::mutex m_spareLock;
    TBytes m_spare;
    std::unique_ptr<TLine> m_line;
    // The holder of the line (a thread's token) and how deep it holds it.
    std::atomic<const void*> m_lineOwner{nullptr};
    int m_lineDepth = 0;
    // Commands waiting while another thread holds the line; set for them
    // when it is let go.
    std::atomic<int> m_lineWaiters{0};
    std::mutex m_lineFreeLock;
    std::atomic<bool> m_lineFreeSet{false};
    ko::TEvent m_lineFree;
    // Counts the waits of commands; the reader steps aside while it moves.
    std::atomic<uint32_t> m_requests{0};
    // Wakes the reader where it stepped aside: a command found the line
    // broken (`m_broken`), so the reader reports it and reconnects.
    ko::TEvent m_park;
    std::atomic<bool> m_broken{false};
    std::atomic<bool> m_stopped{false};
    ko::TEvent m_pingEvent;
    ko::TEvent m_readerEnded;
    ko::TEvent m_pingEnded;
    std::recursive_mutex m_receiversLock;
    std::vector<TCommand*> m_receivers;
    // Held by the reader while it sets the events of answered commands,
    // after it let go of the receivers: their waiters wake without meeting
    // the reader's lock.
    std::mutex m_signalLock;
    // Held by the reader while it reads into a claimed command's frame; the
    // claim ends when the command leaves the receivers, so a command that
    // gives up never has its frame written after that.
    std::mutex m_claimLock;
    TCommand* m_claimed = nullptr;
    std::mutex m_listenersLock;
    std::vector<std::pair<void*, TStateListener>> m_listeners;
    std::mutex m_commandsLock;
    std::vector<std::unique_ptr<TCommand>> m_spareCommands;
    ko::Logger m_log{"TCamera"};
};

// IPv4 addresses: four bytes in network order, first byte first.
std::string ipv4ToString(const unsigned char* address);
// The dotted-quad parser of inet_addr; INADDR_NONE's bytes for bad text.
uint32_t parseIpv4(const char* text);
uint32_t broadcastAddress(const char* address, const char* mask);
bool sameAddress(const unsigned char* a, const unsigned char* b);

}  // namespace netcam
