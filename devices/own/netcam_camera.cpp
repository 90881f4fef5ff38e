#include "devices/own/netcam_camera.h"

#include <arpa/inet.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "base/frame_data.h"
#include "base/logger.h"
#include "base/visible_text.h"

namespace netcam {

namespace {

int32_t le32(const unsigned char* p) {
    return static_cast<int32_t>(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
}

ko::Logger& commandLog() {
    static ko::Logger log("TCommand");
    return log;
}

// Tells threads apart: the address of a variable each thread has its own of.
const void* threadToken() {
    static thread_local const char token = 0;
    return &token;
}

}  // namespace

// ---- packets and buffers ----

int32_t TPacket::sequence() const {
    if (m_size < 4) throw Exception("TPacket size is less than 4 byte");
    return le32(m_bytes);
}

// Bodies up to this size are copied to their receiver: the reader keeps its
// grown buffer for the next large one (a frame) instead of trading it for
// the small reply storage of a ping.
constexpr int32_t HAND_OVER_SIZE = 64 * 1024;

void TPacket::moveTo(TBuffer& into) const {
    if (m_buffer && m_size > HAND_OVER_SIZE && m_buffer->count() == m_size) {
        into.swap(*m_buffer);
        into.setPosition(0);
    } else {
        into.assign(m_bytes, m_size);
    }
    m_bytes = nullptr;
    m_size = 0;
    m_buffer = nullptr;
}

int32_t TBuffer::readInt32() {
    if (remaining() < 4)
        throw ko::PersistException("TBuffer::readInt32 -> %d byte(s) left at %d", remaining(), m_position);
    const int32_t v = le32(data() + m_position);
    m_position += 4;
    return v;
}

std::string TBuffer::readString() {
    std::string s;
    while (m_position < count()) {
        const unsigned char c = data()[m_position++];
        if (c == 0) break;
        s += char(c);
    }
    return s;
}

TBuffer& operator>>(TBuffer& buffer, int& value) {
    value = buffer.readInt32();
    return buffer;
}

void TPacketReader::reset() {
    m_prefixFill = 0;
    m_inBody = false;
    m_length = 0;
    m_fill = 0;
    m_away = false;
}

// Room for n more body bytes. The array keeps one slot free, so n bytes need
// n + 1 slots; growth doubles, never past the announced body.
void TPacketReader::makeRoom(int32_t n) {
    const int32_t need = m_fill + n + 1;
    const int32_t capacity = m_buffer.capacity();
    if (capacity >= need) return;
    const int32_t doubled = capacity > (m_length + 1) / 2 ? m_length + 1 : 2 * capacity;
    m_buffer.reserve(std::max(need, doubled));
}

unsigned char* TPacketReader::bodySpace(int32_t n, int32_t& room) {
    room = 0;
    if (!m_inBody || m_away) return nullptr;
    n = std::clamp(n, 0, m_length - m_fill);
    makeRoom(n);
    room = std::min(m_buffer.capacity() - 1 - m_fill, m_length - m_fill);
    return m_buffer.data() + m_fill;
}

void TPacketReader::bodyWritten(int32_t n, const TReceive& receive) {
    if (!m_inBody || m_away) return;
    n = std::clamp(n, 0, std::min(m_length - m_fill, m_buffer.capacity() - 1 - m_fill));
    m_fill += n;
    m_buffer.setCount(m_fill);
    if (m_fill == m_length) {
        m_inBody = false;
        receive(TPacket(m_buffer, m_length));
    }
}

void TPacketReader::bodyElsewhere(int32_t n, const TReceive& receive) {
    if (!m_inBody) return;
    m_away = true;
    m_fill += std::clamp(n, 0, m_length - m_fill);
    if (m_fill == m_length) {
        m_inBody = false;
        m_away = false;
        receive(TPacket(m_buffer, m_buffer.count()));
    }
}

void TPacketReader::offer(TBytes& spare) {
    if (!m_inBody && spare.capacity() > m_buffer.capacity()) m_buffer.swap(spare);
}

int32_t TPacketReader::feed(const unsigned char* bytes, int32_t n, const TReceive& receive) {
    int32_t used = 0;
    while (used < n) {
        if (!m_inBody) {
            const int32_t take = std::min(n - used, 4 - m_prefixFill);
            std::memcpy(m_prefix + m_prefixFill, bytes + used, size_t(take));
            m_prefixFill += take;
            used += take;
            if (m_prefixFill < 4) break;
            const int32_t length = le32(m_prefix);
            m_prefixFill = 0;
            if (length < 4 || length > MAX_PACKET) throw Exception("Invalid packet size");
            // The buffer keeps its size between packets and only grows, and
            // grows with the body's bytes as they come: an announced length
            // alone (a peer that then sends nothing) holds at most 64 KiB.
            m_buffer.clear();
            m_buffer.reserve(std::min(length, int32_t(64 * 1024)) + 1);
            m_length = length;
            m_fill = 0;
            m_inBody = true;
            m_away = false;
        } else {
            const int32_t take = std::min(n - used, m_length - m_fill);
            makeRoom(take);
            m_buffer.add(bytes + used, take);
            m_fill += take;
            used += take;
        }
        if (m_inBody && m_fill == m_length) {
            m_inBody = false;
            receive(TPacket(m_buffer, m_length));
        }
    }
    return used;
}

int32_t readPackets(const unsigned char* bytes, int32_t size, const TPacketReader::TReceive& receive) {
    TPacketReader reader;
    int32_t packets = 0;
    reader.feed(bytes, size, [&](const TPacket& p) {
        ++packets;
        receive(p);
    });
    return packets;
}

// ---- commands ----

TCommand::TCommand(int sequence) : m_sequence(sequence) { m_request.putInt32(sequence); }

void TCommand::setName(const char* name) {
    for (const char* p = name; *p; ++p) m_request.add(static_cast<unsigned char>(*p));
}

void TCommand::addBlock(const TBytes& block) {
    m_request.putInt32(block.count());
    m_request.add(block.data(), block.count());
}

bool TCommand::take(const TPacket& packet) {
    if (packet.size() < 4 || packet.sequence() != m_sequence) return false;
    packet.moveTo(m_reply);
    return true;
}

void TCommand::match(const TPacket& packet) {
    if (!take(packet)) return;
    set();
    m_eventSet = true;
}

void TCommand::restart(int sequence) {
    m_sequence = sequence;
    m_request.clear();
    m_request.putInt32(sequence);
    m_reply.clear();
    m_answered = false;
    m_target = TTarget();
    m_pixelsIn = false;
    // The event is this command's alone and no receiver sets it any more:
    // emptied straight from its descriptor, where it was set.
    if (m_eventSet.exchange(false)) {
        uint64_t count;
        [[maybe_unused]] const ssize_t n = ::read(handle(), &count, sizeof count);
    }
}

void TCommand::aimAt(ko::TFrameData& frame) {
    m_target = TTarget();
    if (frame.byteCount() <= 0) return;
    m_target.pixels = frame.pixels();
    m_target.width = frame.width();
    m_target.height = frame.height();
    m_target.bits = frame.bits();
    m_target.bytesPerPixel = frame.bytesPerPixel();
    m_target.bytes = frame.byteCount();
}

bool TCommand::execute(TCamera* camera, int timeout) {
    m_waiter = threadToken();
    camera->addReceiver(this);
    camera->write(m_request);
    const bool signalled = timeout != 0 && camera->await(*this, timeout);
    // An answered command is no receiver any more; a spare one goes on at
    // once, while the reader may still be setting its event. Any other lets
    // the camera end with it here (no answer, one that came after the
    // time-out, or a command that ends before the reader is done with it).
    if (!(signalled && m_kept && m_answered)) camera->removeReceiver(this);
    if (timeout != 0 && !signalled) commandLog().error("Timeout detected");
    return signalled;
}

void TCommand::check(const std::string& name) {
    m_reply.setPosition(0);
    m_reply.readInt32();
    const int32_t status = m_reply.readInt32();
    if (status == 0) return;
    if (status == 1) throw WaitException();
    if (m_reply.remaining() >= 4) m_reply.readInt32();
    const std::string text = m_reply.readString();
    // the camera's words reach the log and the person: visible and bounded
    throw ko::PersistException("%s -> %s", name.c_str(),
                               text.empty() ? "the camera's error reply gave no reason" : ko::quotedText(text).c_str());
}

// ---- the camera ----

// The reader's frame in progress: the claimed command, where its next pixel
// goes and how many are left to come.
struct TCamera::TFrameRead {
    bool decided = false;
    TCommand* command = nullptr;
    unsigned char* at = nullptr;
    int64_t left = 0;
    std::vector<unsigned char> discard;
};

// What the holder of the line reads with: the packets cut so far, the frame
// being read into its pixels, whether the next turn waits for bytes first and
// the socket's receive low-water mark as last set (a fresh socket's is 1).
struct TCamera::TLine {
    TPacketReader packets;
    TFrameRead frame;
    bool wait = true;
    int lowat = 1;
};

TCamera::TCamera(const std::string& host, int port) : m_host(host), m_port(port), m_line(std::make_unique<TLine>()) {
    m_socket = new ko::TClientSocket();
    m_socket->connect(host, port);
    m_sequence = 0;
    m_connected = true;
    m_pingEvent.reset();
    m_reader = ko::startJob([this](ko::TBase* s) { run(s); }, nullptr, nullptr);
    m_ping = ko::startJob([this](ko::TBase* s) { runPing(s); }, nullptr, nullptr);
}

// Stopping here too keeps a camera that is dropped without stop() from
// leaving jobs that run on a freed object.
TCamera::~TCamera() { stop(); }

void TCamera::stop() {
    // Commands read the line no more: their answers stop with the reader's.
    m_stopped = true;
    // The waits run queued main-thread calls, so a job that reports a state
    // change while it is being stopped still ends.
    if (m_ping) {
        m_ping->cancel();
        ko::waitFor(m_pingEnded.handle(), -1);
        m_ping = nullptr;
    }
    if (m_reader) {
        m_reader->cancel();
        ko::waitFor(m_readerEnded.handle(), -1);
        m_reader = nullptr;
    }
}

void TCamera::write(const TBytes& body) {
    try {
        // Prefix and body in one write: one send, and one segment for the
        // camera to take, instead of two.
        const size_t n = size_t(body.count());
        unsigned char small[256];
        std::vector<unsigned char> large;
        unsigned char* packet = small;
        if (4 + n > sizeof small) {
            large.resize(4 + n);
            packet = large.data();
        }
        for (size_t i = 0; i < 4; ++i) packet[i] = static_cast<unsigned char>(uint32_t(n) >> (8 * i));
        if (n) std::memcpy(packet + 4, body.data(), n);
        std::lock_guard<std::recursive_mutex> hold(m_writeLock);
        m_socket->write(packet, int(4 + n));
    } catch (const std::exception&) {
        m_connected = false;
        m_log.error("write -> exception");
    }
}

void TCamera::recycle(TBytes& reply) {
    std::lock_guard<std::mutex> hold(m_spareLock);
    if (reply.capacity() > m_spare.capacity()) m_spare.swap(reply);
}

void TCamera::addReceiver(TCommand* command) {
    std::lock_guard<std::recursive_mutex> hold(m_receiversLock);
    if (std::find(m_receivers.begin(), m_receivers.end(), command) == m_receivers.end())
        m_receivers.push_back(command);
}

void TCamera::removeReceiver(TCommand* command) {
    {
        std::lock_guard<std::recursive_mutex> hold(m_receiversLock);
        m_receivers.erase(std::remove(m_receivers.begin(), m_receivers.end(), command), m_receivers.end());
    }
    {
        // The reader may be reading into the command's frame: it lets go
        // after this read, and the rest of the body goes nowhere.
        std::lock_guard<std::mutex> claimed(m_claimLock);
        if (m_claimed == command) m_claimed = nullptr;
    }
    // An answer taken just before may still be setting its event.
    std::lock_guard<std::mutex> signalled(m_signalLock);
}

// The command that takes the answer leaves the receivers at once; its event
// is set after the receivers' lock is let go, so the waiter that wakes finds
// neither lock held (it skips removeReceiver). A command whose own thread
// read the answer is only marked answered.
void TCamera::raiseReceive(const TPacket& packet) {
    std::unique_lock<std::recursive_mutex> hold(m_receiversLock);
    TCommand* answered = nullptr;
    for (auto it = m_receivers.begin(); it != m_receivers.end(); ++it) {
        try {
            if ((*it)->take(packet)) {
                answered = *it;
                m_receivers.erase(it);
                break;  // the packet is empty now: nothing for the rest
            }
        } catch (const std::exception&) {
            m_log.error("raiseReceive() -> exception");
        }
    }
    if (!answered) return;
    std::lock_guard<std::mutex> signalling(m_signalLock);
    hold.unlock();
    if (answered->m_waiter.load() != threadToken()) {
        answered->set();
        answered->m_eventSet = true;
    }
    answered->m_answered = true;
}

void TCamera::addStateListener(void* key, const TStateListener& listener) {
    std::lock_guard<std::mutex> hold(m_listenersLock);
    for (auto& l : m_listeners)
        if (l.first == key) return;
    m_listeners.emplace_back(key, listener);
}

void TCamera::removeStateListener(void* key) {
    std::lock_guard<std::mutex> hold(m_listenersLock);
    std::erase_if(m_listeners, [key](const auto& l) { return l.first == key; });
}

void TCamera::changeState() {
    std::vector<std::pair<void*, TStateListener>> listeners;
    {
        std::lock_guard<std::mutex> hold(m_listenersLock);
        listeners = m_listeners;
    }
    for (auto& l : listeners) {
        try {
            ko::syncExecute(this, [&](ko::TBase*) { l.second(this); });
        } catch (const std::exception&) {
            m_log.error("changeState() -> exception");
        }
    }
}

namespace {
struct SetOnExit {
    ko::TEvent& event;
    ~SetOnExit() { event.set(); }
};
}  // namespace

void TCamera::claim(TFrameRead& read, const unsigned char* head, int32_t length) {
    read.decided = true;
    if (le32(head + 4) != 0) return;  // no frame follows another status
    const int32_t sequence = le32(head);
    std::lock_guard<std::recursive_mutex> hold(m_receiversLock);
    for (TCommand* c : m_receivers) {
        if (c->m_sequence != sequence) continue;
        const TCommand::TTarget& t = c->m_target;
        if (!t.pixels || le32(head + 8) != t.width || le32(head + 12) != t.height || le32(head + 16) != t.bits ||
            le32(head + 20) != t.bytesPerPixel || int64_t(length) - FRAME_HEAD != t.bytes)
            return;
        std::lock_guard<std::mutex> claimed(m_claimLock);
        m_claimed = c;
        read.command = c;
        read.at = t.pixels;
        read.left = t.bytes;
        return;
    }
}

// Pixels straight into the claimed command's frame while the claim holds;
// once it is let go the rest of the body is read and dropped.
int TCamera::readPixels(TFrameRead& read, int& asked) {
    constexpr int64_t MOST = 1 << 30;
    std::lock_guard<std::mutex> claimed(m_claimLock);
    int got;
    if (m_claimed && m_claimed == read.command) {
        asked = int(std::min(read.left, MOST));
        got = m_socket->readSome(read.at, asked);
        if (got > 0) read.at += got;
    } else {
        read.discard.resize(64 * 1024);
        asked = int(std::min(read.left, int64_t(read.discard.size())));
        got = m_socket->readSome(read.discard.data(), asked);
    }
    if (got > 0) read.left -= got;
    if (read.left == 0) {
        if (m_claimed && m_claimed == read.command) read.command->m_pixelsIn = true;
        m_claimed = nullptr;
    }
    return got;
}

void TCamera::endClaim(TFrameRead& read) {
    std::lock_guard<std::mutex> claimed(m_claimLock);
    m_claimed = nullptr;
    read = TFrameRead();
}

namespace {

// A body's bytes are asked for in one piece from this many on: the reader
// then wakes once the rest of the body is there (or the kernel's receive
// buffer holds all it will take) instead of for every segment that comes.
constexpr int32_t LOW_WATER_FROM = 64 * 1024;
constexpr int32_t LOW_WATER_MOST = 8 * 1024 * 1024;

// The receive low-water mark the reader's next wait wants: the rest of a
// large body, otherwise a single byte.
int lowWater(const TPacketReader& reader) {
    if (!reader.inBody()) return 1;
    const int32_t rest = reader.length() - reader.filled();
    return rest >= LOW_WATER_FROM ? std::min(rest, LOW_WATER_MOST) : 1;
}

}  // namespace

// The line is free (or this thread's) when taken; the event that told a
// waiting command so is emptied by the one that gets it.
bool TCamera::takeLine() {
    const void* me = threadToken();
    if (m_lineOwner.load() == me) {
        ++m_lineDepth;
        return true;
    }
    const void* none = nullptr;
    if (!m_lineOwner.compare_exchange_strong(none, me)) return false;
    m_lineDepth = 1;
    if (m_lineFreeSet) {
        std::lock_guard<std::mutex> hold(m_lineFreeLock);
        if (m_lineFreeSet) m_lineFree.reset();
        m_lineFreeSet = false;
    }
    return true;
}

// A command that counted itself as waiting before it found the line held is
// told when it is let go (both sides in one order: the count, then the
// holder; the holder, then the count).
void TCamera::releaseLine() {
    if (--m_lineDepth > 0) return;
    m_lineOwner.store(nullptr);
    if (m_lineWaiters.load() > 0) {
        std::lock_guard<std::mutex> hold(m_lineFreeLock);
        if (!m_lineFreeSet) m_lineFree.set();
        m_lineFreeSet = true;
    }
}

namespace {

// The longest the line's holder waits for bytes in one turn: a line silent
// for this long is idle (the ping job checks it).
constexpr int IDLE_MS = 2000;
// The reader, stepped aside for commands that read the line themselves,
// looks again after this long.
constexpr int PARK_MS = 100;

}  // namespace

TCamera::TTurn TCamera::turn(int timeout, ko::THandle extra) {
    try {
        return readTurn(timeout, extra);
    } catch (const std::exception& e) {
        m_log.warn("%s", e.what());
        m_connected = false;
        endClaim(m_line->frame);
        return TURN_BROKEN;
    }
}

// The kernel still reports a closed or failing peer, or bytes it cannot take
// more of, below the mark.
void TCamera::setLowWater() {
    TLine& line = *m_line;
    const int want = lowWater(line.packets);
    if (want != line.lowat && ::setsockopt(m_socket->handle(), SOL_SOCKET, SO_RCVLOWAT, &want, sizeof want) == 0)
        line.lowat = want;
}

TCamera::TTurn TCamera::readTurn(int timeout, ko::THandle extra) {
    TLine& line = *m_line;
    TPacketReader& reader = line.packets;
    TFrameRead& frame = line.frame;
    const auto receive = [this](const TPacket& p) { raiseReceive(p); };
    // An answer comes after its request: once a packet is whole (or a read
    // found less than it asked for) the next turn waits before it reads
    // again; in the middle of a body it reads on while the bytes are there.
    if (line.wait) {
        setLowWater();
        const int r = ko::waitFor(m_socket->handle(), timeout, extra);
        if (r == ko::WAIT_FAILED) throw Exception("Connection closed");
        if (r != ko::WAIT_SIGNALED) {
            // A body that comes slowly has bytes below the mark: the line is
            // not idle, they are read.
            int queued = 0;
            if (r == ko::WAIT_TIMEOUT && line.lowat > 1 && ::ioctl(m_socket->handle(), FIONREAD, &queued) == 0 &&
                queued > 0) {
                line.wait = false;
                return TURN_READ;
            }
            return r == ko::WAIT_TIMEOUT ? TURN_IDLE : TURN_ENDED;
        }
    }
    int asked = 0;
    int got = 0;
    if (!reader.inBody()) {
        frame = TFrameRead();
        {
            // a body goes into the largest buffer there is
            std::lock_guard<std::mutex> hold(m_spareLock);
            reader.offer(m_spare);
        }
        // the prefix and as much of a frame's head as has come
        unsigned char head[4 + FRAME_HEAD];
        asked = reader.wanted() + FRAME_HEAD;
        got = m_socket->readSome(head, asked);
        if (got > 0) reader.feed(head, got, receive);
    } else if (frame.command) {
        got = readPixels(frame, asked);
        if (got > 0) reader.bodyElsewhere(got, receive);
    } else {
        // straight into the packet's buffer, as much as has come and fits
        // the room it has (the buffer grows only when it is full, so with
        // the bytes that really came); a frame's head first, alone
        int32_t room = 0;
        unsigned char* at = reader.bodySpace(1, room);
        if (!frame.decided) room = std::min(room, std::max(1, FRAME_HEAD - reader.filled()));
        asked = room;
        got = m_socket->readSome(at, room);
        if (got > 0) reader.bodyWritten(got, receive);
    }
    if (got == 0) throw Exception("Connection closed");
    if (got < 0) {
        line.wait = true;
        return TURN_READ;
    }
    if (reader.inBody() && !frame.decided && reader.filled() >= FRAME_HEAD) {
        // the pixels go to the frame only from their first byte on
        if (reader.filled() == FRAME_HEAD) claim(frame, reader.kept(), reader.length());
        frame.decided = true;
    }
    line.wait = !reader.inBody() || got < asked;
    return TURN_READ;
}

void TCamera::run(ko::TBase* sender) {
    auto* job = dynamic_cast<ko::TJob*>(sender);
    SetOnExit ended{m_readerEnded};
    uint32_t seen = m_requests.load();
    // Away for a while (or until woken) where commands read the line.
    const auto park = [&] {
        if (m_park.wait(PARK_MS, job->getEventHandle()) == ko::WAIT_SIGNALED) m_park.reset();
    };
    while (!job->isCancelled()) {
        try {
            if (m_connected) {
                // Commands waiting one after another read their answers
                // themselves; the reader takes the line once they stopped.
                const uint32_t requests = m_requests.load();
                if (requests != seen || !takeLine()) {
                    seen = requests;
                    park();
                    continue;
                }
                const TTurn t = m_connected ? turn(IDLE_MS, job->getEventHandle()) : TURN_READ;
                releaseLine();
                if (t == TURN_BROKEN) {
                    if (job->isCancelled()) break;
                    m_broken = false;
                    changeState();
                    job->wait(1000);  // ends early when the job is cancelled
                } else if (t != TURN_READ) {
                    m_pingEvent.set();
                }
            } else if (m_broken.exchange(false)) {
                // a command found the line broken
                changeState();
                job->wait(1000);
            } else {
                if (!takeLine()) {
                    park();
                    continue;
                }
                try {
                    std::lock_guard<std::recursive_mutex> hold(m_writeLock);
                    m_socket->disconnect();
                    ko::iptr<ko::TClientSocket> fresh = new ko::TClientSocket();
                    m_socket = fresh;
                    m_socket->connect(m_host, m_port);
                } catch (...) {
                    releaseLine();
                    throw;
                }
                m_line->packets.reset();
                endClaim(m_line->frame);
                m_line->wait = true;
                m_line->lowat = 1;
                m_pingEvent.reset();
                m_connected = true;
                releaseLine();
                changeState();
                m_log.debug("run() -> Reconnect");
            }
        } catch (const std::exception& e) {
            m_log.warn("%s", e.what());
            m_connected = false;
            if (job->isCancelled()) break;
            changeState();
            job->wait(1000);  // ends early when the job is cancelled
        }
    }
}

// The command reads the line itself while it can take it; while another
// thread holds it, that thread's reads give the command its answer, or it
// lets the line go and the command takes it.
bool TCamera::await(TCommand& command, int timeout) {
    ++m_requests;
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    for (;;) {
        if (command.m_answered) return true;
        int left = -1;
        if (timeout >= 0) {
            const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
            left = int(std::max<int64_t>(0, timeout - spent));
            if (left == 0) return command.m_answered;
        }
        if (!m_connected || m_stopped) {
            // no answer comes over a broken line; the reader job's, if any
            return command.wait(left) == ko::WAIT_SIGNALED || command.m_answered;
        }
        if (takeLine()) {
            const int slice = left < 0 ? IDLE_MS : std::min(left, IDLE_MS);
            TTurn t = TURN_READ;
            if (m_connected && m_line->wait && ko::isMainThread()) {
                // The main thread runs queued calls while it waits, which may
                // use the camera or wait for a thread that does: it waits for
                // the bytes without the line, and reads them under it.
                setLowWater();
                const int socket = m_socket->handle();
                releaseLine();
                // another thread may read the answer meanwhile
                const int r = ko::waitFor(socket, slice, command.handle());
                if (r == ko::WAIT_ABANDONED)
                    return ko::waitFor(command.handle(), 0) == ko::WAIT_SIGNALED || command.m_answered;
                if (!takeLine()) continue;
                if (r == ko::WAIT_SIGNALED) m_line->wait = false;
                if (m_connected) t = turn(0, -1);
            } else if (m_connected) {
                t = turn(slice, -1);
            }
            releaseLine();
            if (t == TURN_BROKEN) {
                m_broken = true;
                m_park.set();
            }
            if (t == TURN_ENDED) return command.m_answered;
            continue;
        }
        ++m_lineWaiters;
        if (m_lineOwner.load() == nullptr) {
            --m_lineWaiters;
            continue;
        }
        // The line let go, or else the answer (its event stays set) or the
        // end of the wait.
        const int r = ko::waitFor(m_lineFree.handle(), left, command.handle());
        --m_lineWaiters;
        if (r == ko::WAIT_SIGNALED) continue;
        if (r != ko::WAIT_ABANDONED) return command.m_answered;
        return ko::waitFor(command.handle(), 0) == ko::WAIT_SIGNALED || command.m_answered;
    }
}

void TCamera::runPing(ko::TBase* sender) {
    auto* job = dynamic_cast<ko::TJob*>(sender);
    SetOnExit ended{m_pingEnded};
    while (!job->isCancelled()) {
        try {
            if (!m_connected) {
                job->wait(100);
                continue;
            }
            if (m_pingEvent.wait(1000, job->getEventHandle()) != ko::WAIT_SIGNALED) continue;
            if (job->isCancelled()) break;
            m_pingEvent.reset();
            PG();
        } catch (const std::exception&) {
            m_connected = false;
            if (job->isCancelled()) break;
            changeState();
        }
    }
}

// ---- the command set ----

// A few spare commands are enough: one a thread, and the nested ones of
// main-thread calls that run while a command waits.
constexpr size_t SPARE_COMMANDS = 4;
// A reply storage larger than this does not stay with a spare command.
constexpr int32_t SPARE_REPLY_SIZE = 64 * 1024;

TCamera::TLease::TLease(TCamera& camera) : m_camera(camera) {
    const int sequence = camera.nextSequence();
    {
        std::lock_guard<std::mutex> hold(camera.m_commandsLock);
        if (!camera.m_spareCommands.empty()) {
            m_command = std::move(camera.m_spareCommands.back());
            camera.m_spareCommands.pop_back();
        }
    }
    if (m_command)
        m_command->restart(sequence);
    else
        m_command = std::make_unique<TCommand>(sequence);
    m_command->m_kept = true;
}

// A command goes back no receiver (execute() removed it unless it failed
// half-way), so no later answer sets its event; one that is not kept ends
// only once the reader is done with it.
TCamera::TLease::~TLease() {
    if (!m_command->m_answered) m_camera.removeReceiver(m_command.get());
    if (m_command->reply().capacity() > SPARE_REPLY_SIZE) {
        TBuffer empty;
        m_command->reply().swap(empty);
    }
    {
        std::lock_guard<std::mutex> hold(m_camera.m_commandsLock);
        if (m_camera.m_spareCommands.size() < SPARE_COMMANDS) {
            m_camera.m_spareCommands.push_back(std::move(m_command));
            return;
        }
    }
    m_camera.removeReceiver(m_command.get());
}

void TCamera::simple(const char* name, int timeout, const char* failure) {
    TLease c(*this);
    c->setName(name);
    if (!c->execute(this, timeout)) ko::raiseError("%s", failure);
    c->check(name);
}

std::string TCamera::DI() {
    TCommand c(nextSequence());
    c.setName("DI");
    if (!c.execute(this, 2000)) ko::raiseError("Command DI fail");
    c.check("DI");
    c.reply().readInt32();
    return c.reply().readString();
}

void TCamera::PG() { simple("PG", 2000, "Command PG fail"); }
void TCamera::SR(int timeout) { simple("SR", timeout, "Command SR fail"); }
void TCamera::SG(int timeout) { simple("SG", timeout, "Command SG fail"); }
void TCamera::ST() { simple("ST", 2000, "Command ST fail"); }

void TCamera::load(TCommand& c, ko::TStorable& frame) {
    TBuffer& r = c.reply();
    // The reader put the pixels into the frame already, which has the
    // frame's shape.
    if (c.pixelsIn()) {
        recycle(r);
        return;
    }
    // A frame of the shape the frame object has already (every frame of a
    // run) is copied into its pixels: what loading it gives, without a fresh
    // frame buffer and its page faults for every frame.
    auto* data = dynamic_cast<ko::TFrameData*>(&frame);
    if (data && data->byteCount() > 0 && r.remaining() >= 16) {
        const unsigned char* head = r.data() + r.position();
        const int64_t bytes = data->byteCount();
        if (le32(head) == data->width() && le32(head + 4) == data->height() && le32(head + 8) == data->bits() &&
            le32(head + 12) == data->bytesPerPixel() && r.remaining() - 16 >= bytes) {
            std::memcpy(data->pixels(), head + 16, size_t(bytes));
            recycle(r);
            return;
        }
    }
    // The frame object checks its sizes against these bytes before it
    // allocates anything.
    ko::TMStream stream(r.data() + r.position(), r.remaining(), 0);
    frame.load(stream);
    recycle(r);
}

void TCamera::RF(ko::TStorable& frame, int timeout) {
    std::lock_guard<std::mutex> hold(m_frameLock);
    if (!m_connected) ko::raiseError("Command RF fail Valid = false");
    TLease c(*this);
    c->setName("RF");
    if (auto* data = dynamic_cast<ko::TFrameData*>(&frame)) c->aimAt(*data);
    if (!c->execute(this, timeout)) ko::raiseError("Command RF fail");
    c->check("RF");
    load(*c, frame);
}

void TCamera::RM(ko::TStorable& frame, int timeout) {
    TLease c(*this);
    c->setName("RM");
    if (auto* data = dynamic_cast<ko::TFrameData*>(&frame)) c->aimAt(*data);
    if (!c->execute(this, timeout)) ko::raiseError("Command RM fail");
    c->check("RM");
    load(*c, frame);
}

void TCamera::LE(const uint16_t* values, int count) {
    TCommand c(nextSequence());
    c.setName("LE");
    c.addInt(2 * count);
    for (int i = 0; i < count; ++i) {
        c.addByte(static_cast<unsigned char>(values[i] & 0xFF));
        c.addByte(static_cast<unsigned char>(values[i] >> 8));
    }
    if (!c.execute(this, 2000)) ko::raiseError("Command LE fail");
    c.check("LE");
}

void TCamera::LX(const unsigned char* bytes, int count) {
    TCommand c(nextSequence());
    c.setName("LX");
    c.addInt(count);
    for (int i = 0; i < count; ++i) c.addByte(bytes[i]);
    if (!c.execute(this, 2000)) ko::raiseError("Command LX fail");
    c.check("LX");
}

void TCamera::SE(int channel, int value) {
    TCommand c(nextSequence());
    c.setName("SE");
    c.addByte(static_cast<unsigned char>(channel));
    c.addByte(static_cast<unsigned char>(value));
    c.execute(this, 0);
}

void TCamera::EC(const TBytes& block) {
    TCommand c(nextSequence());
    c.setName("EC");
    c.addBlock(block);
    c.execute(this, 0);
}

void TCamera::set5311(int k, int v) {
    const uint16_t w = static_cast<uint16_t>(v * 4);
    TBytes b;
    b.add('S');
    b.add(3);
    b.add(static_cast<unsigned char>(0x18 + 2 * (k & 3)));
    b.add(static_cast<unsigned char>(w >> 8));
    b.add(static_cast<unsigned char>(w & 0xFF));
    EC(b);
}

void TCamera::setDac(int a, int r, int v) {
    TBytes b;
    b.add('S');
    b.add(4);
    b.add(static_cast<unsigned char>((0x98 + 2 * a) & 0xFF));
    b.add(static_cast<unsigned char>((0x10 + 2 * r) & 0xFF));
    b.add(static_cast<unsigned char>((v >> 2) & 0xFF));
    b.add(static_cast<unsigned char>((v << 6) & 0xFF));
    EC(b);
}

void TCamera::writeI2C(const TBytes& bytes) {
    TBytes b;
    b.add('S');
    b.add(static_cast<unsigned char>(bytes.count()));
    b.add(bytes.data(), bytes.count());
    TCommand c(nextSequence());
    c.setName("EC");
    c.addBlock(b);
    // No answer in time is no failure here; an answer is checked.
    if (c.execute(this, 2000)) c.check("EC");
}

TBytes TCamera::readI2C(int address, int count) {
    TBytes b;
    b.add('W');
    b.add(static_cast<unsigned char>(count));
    b.add(static_cast<unsigned char>(address));
    TCommand c(nextSequence());
    c.setName("EC");
    c.addBlock(b);
    if (!c.execute(this, 2000)) throw ko::PersistException("Command readI2C failed");
    c.check("EC");
    const int32_t length = c.reply().readInt32();
    if (length != (count & 0xFF)) throw ko::PersistException("Command readI2C returned lenght:%d", length);
    TBuffer& r = c.reply();
    if (r.remaining() < length)
        throw ko::PersistException("Command readI2C returned %d of %d byte(s)", r.remaining(), length);
    TBytes out;
    out.add(r.data() + r.position(), length);
    return out;
}

void TCamera::SetProperty(int property, const TBuffer& value) {
    m_log.debug("SetProperty :" + std::to_string(property));
    TBytes b;
    b.add(0x40);
    b.add(static_cast<unsigned char>(property));
    b.add(value.data(), value.count());
    TCommand c(nextSequence());
    c.setName("EC");
    c.addBlock(b);
    if (!c.execute(this, 2000)) ko::raiseError("Command SetProperty fail");
    c.check("EC");
}

void TCamera::GetProperty(int property, TBytes& value) {
    m_log.debug("GetProperty :" + std::to_string(property));
    TCommand c(nextSequence());
    c.setName("GP");
    c.addByte(static_cast<unsigned char>(property));
    if (!c.execute(this, 2000)) ko::raiseError("Command GetProperty fail");
    c.check("GP");
    TBuffer& r = c.reply();
    value.clear();
    value.add(r.data() + r.position(), r.remaining());
}

void TCamera::SetProperty(int property, std::initializer_list<int> values) {
    TBuffer b;
    for (int v : values) b.putInt32(v);
    SetProperty(property, b);
}

TBuffer TCamera::GetProperty(int property) {
    TBytes bytes;
    GetProperty(property, bytes);
    TBuffer b;
    b.assign(bytes.data(), bytes.count());
    return b;
}

// ---- IPv4 helpers ----

std::string ipv4ToString(const unsigned char* a) {
    char s[32];
    std::snprintf(s, sizeof s, "%d.%d.%d.%d", a[0], a[1], a[2], a[3]);
    return s;
}

uint32_t parseIpv4(const char* text) { return ::inet_addr(text); }

uint32_t broadcastAddress(const char* address, const char* mask) {
    return parseIpv4(address) | ~parseIpv4(mask);
}

bool sameAddress(const unsigned char* a, const unsigned char* b) { return std::memcmp(a, b, 4) == 0; }

}  // namespace netcam
