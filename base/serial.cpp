/*
 * Runs a serial port through the POSIX terminal calls. TSerialIO holds one transfer at a time:
 * read or write only records it, wait() moves the bytes, and size() then tells how many moved.
 * TSerial opens the device, sets its line mode and wraps those steps into plain calls that return
 * a count or -1. If an event mask is set when the port is opened, a thread polls the port and
 * passes changes through syncExecute to the handlers.
 */
#include "base/serial.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>

#include "base/text.h"

namespace ko {

namespace {

// Guards g_portLookup, which is shared by the whole process.
std::mutex g_lookupLock;
std::function<std::string(int)> g_portLookup;

using Clock = std::chrono::steady_clock;

// The steady clock does not jump when the system time is changed, so time-outs keep their length.
int msSince(Clock::time_point t) {
    return int(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count());
}


}  // namespace

// termios takes its own constants, not plain numbers. A rate not in the table gives 0, which
// applyMode refuses.
speed_t baudConstant(long baud) {
    static const std::map<long, speed_t> table = {
        {50, B50},       {75, B75},       {110, B110},     {134, B134},       {150, B150},       {200, B200},
        {300, B300},     {600, B600},     {1200, B1200},   {1800, B1800},     {2400, B2400},     {4800, B4800},
        {9600, B9600},   {19200, B19200}, {38400, B38400}, {57600, B57600},   {115200, B115200}, {230400, B230400},
        {460800, B460800}, {921600, B921600}};
    auto it = table.find(baud);
    return it == table.end() ? speed_t(0) : it->second;
}

// ---- TSerialIO ------------------------------------------------------------

TSerialIO::TSerialIO() = default;
TSerialIO::~TSerialIO() = default;

// Records a transfer without moving a byte. The buffer is kept by pointer and must live until the
// transfer ends.
void TSerialIO::begin(bool reading, void* buffer, int count, const char* where) {
    std::unique_lock<std::mutex> hold(m_lock);
    if (m_handle < 0) raiseError("TSerialIO::%s -> The handle is invalid", where);
    // Waits for an earlier transfer to end, since both would share the same buffer and count. A
    // thread that starts a second transfer before ending its own first one blocks here, unless
    // another thread ends it.
    m_idle.wait(hold, [this] { return !m_active; });
    m_event.reset();
    m_active = true;
    m_reading = reading;
    m_buffer = static_cast<uint8_t*>(buffer);
    // A negative count becomes 0, and wait() then ends the transfer at once.
    m_count = count < 0 ? 0 : count;
    m_done = 0;
}

// Ends the transfer: the next begin() may go on, and the event is set. The lock is released first
// so that a woken thread can take it straight away.
void TSerialIO::finish() {
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_active = false;
    }
    m_idle.notify_all();
    m_event.set();
}

void TSerialIO::read(void* buffer, int count) { begin(true, buffer, count, "read"); }

// The const is dropped only to share one buffer pointer with read(); wait() just reads from it
// when writing.
void TSerialIO::write(const void* bytes, int count) { begin(false, const_cast<void*>(bytes), count, "write"); }

// Moves the bytes of the pending transfer. WAIT_SIGNALED means that it has ended, perhaps with
// fewer bytes than asked. After WAIT_TIMEOUT or WAIT_ABANDONED it is still pending and can be
// waited for again or cancelled. A negative timeout sets no limit of the caller's, but the
// transfer's own time-outs still apply.
int TSerialIO::wait(int timeout, THandle extra) {
    {
        std::lock_guard<std::mutex> hold(m_lock);
        if (!m_active) return WAIT_SIGNALED;  // nothing pending: the last transfer has ended
    }
    const Clock::time_point start = Clock::now();
    Clock::time_point lastByte = start;
    for (;;) {
        if (m_done >= m_count) break;
        // The transfer's own time-outs end it with what has moved so far.
        const int total = m_reading ? readTotal : writeTotal;
        // The gap limit counts only once a byte has come. With a total of 1000 and an interval of
        // 500, a last byte at 300 ms and the time now 600 ms, 400 of the total and 200 of the gap
        // remain, so left is 200.
        int left = total - msSince(start);
        if (m_reading && m_done > 0) left = std::min(left, readInterval - msSince(lastByte));
        if (left <= 0) break;
        // Checked after the transfer's own time-outs: if both have run out, the transfer ends and
        // counts as signaled.
        if (timeout >= 0 && msSince(start) >= timeout) return WAIT_TIMEOUT;
        int slice = left;
        if (timeout >= 0) slice = std::min(slice, timeout - msSince(start));
        pollfd fds[2] = {{m_handle, short(m_reading ? POLLIN : POLLOUT), 0}, {extra, POLLIN, 0}};
        const int r = ::poll(fds, extra >= 0 ? 2 : 1, slice < 0 ? 0 : slice);
        if (r < 0) {
            // A signal broke the poll; the next round works out the remaining time afresh.
            if (errno == EINTR) continue;
            finish();
            return WAIT_FAILED;
        }
        // The extra handle goes before the data: no byte is moved in this round, and what came
        // earlier stays counted.
        if (extra >= 0 && (fds[1].revents & POLLIN)) return WAIT_ABANDONED;
        if (r == 0) continue;
        // The descriptor is not open. poll would keep returning at once, so the transfer ends as
        // failed.
        if (fds[0].revents & POLLNVAL) {
            finish();
            return WAIT_FAILED;
        }
        // One call may move only part of the bytes, so each goes on after the m_done already
        // moved. EAGAIN and EINTR just lead to another round.
        const ssize_t n = m_reading ? ::read(m_handle, m_buffer + m_done, size_t(m_count - m_done))
                                    : ::write(m_handle, m_buffer + m_done, size_t(m_count - m_done));
        if (n > 0) {
            m_done += int(n);
            lastByte = Clock::now();
        } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
            finish();
            return WAIT_FAILED;
        } else if (n == 0 && m_reading && (fds[0].revents & POLLHUP)) {
            break;  // the other side has gone: end with what came
        }
    }
    finish();
    return WAIT_SIGNALED;
}

// The count stays readable after the transfer has ended, until begin() clears it.
int TSerialIO::size() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_handle < 0 ? 0 : m_done;
}

void TSerialIO::cancelIo() {
    bool active;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        active = m_active && m_handle >= 0;
    }
    // finish() takes m_lock itself, so the lock above must be gone by now; std::mutex cannot be
    // locked twice by one thread.
    if (active) finish();
}

// ---- TSerial --------------------------------------------------------------

TSerial::TSerial() = default;

TSerial::~TSerial() { close(); }

void TSerial::setPortLookup(std::function<std::string(int)> lookup) {
    std::lock_guard<std::mutex> g(g_lookupLock);
    g_portLookup = std::move(lookup);
}

// Turns a Windows port name into a device path. COM10 goes to the lookup as 10 and, if that is
// unset or returns an empty path, becomes /dev/ttyS9, since those devices count from 0. Any other
// name, such as /dev/ttyUSB0 or COM1x, is returned as it stands, less the Windows device prefix.
std::string TSerial::devicePath(const std::string& port) {
    std::string name = port;
    if (name.rfind("\\\\.\\", 0) == 0) name.erase(0, 4);
    if (name.size() > 3 && (name.compare(0, 3, "COM") == 0 || name.compare(0, 3, "com") == 0)) {
        char* end = nullptr;
        const long n = std::strtol(name.c_str() + 3, &end, 10);
        if (end && *end == 0 && n > 0 && n < 1000) {
            std::function<std::string(int)> lookup;
            {
                // Only the copy is made under the lock, so the lookup may itself call
                // setPortLookup without a deadlock.
                std::lock_guard<std::mutex> g(g_lookupLock);
                lookup = g_portLookup;
            }
            if (lookup) {
                const std::string path = lookup(int(n));
                if (!path.empty()) return path;
            }
            return "/dev/ttyS" + std::to_string(n - 1);
        }
    }
    return name;
}

// Reads a mode such as "baud=9600 parity=N data=8 stop=1". The settings are built in a local copy
// and reach the port only in the last call, so a bad item leaves the port's settings unchanged.
bool TSerial::applyMode(const std::string& mode) {
    termios t{};
    if (::tcgetattr(m_handle, &t) != 0) return false;
    ::cfmakeraw(&t);
    // CLOCAL ignores the modem lines and CREAD turns the receiver on.
    t.c_cflag |= CLOCAL | CREAD;
    // Clears what earlier users may have set, so that an item left out means one stop bit, no
    // parity and no flow control. cfmakeraw has already chosen 8 data bits.
    t.c_cflag &= ~(CSTOPB | PARENB | PARODD | CRTSCTS);
    t.c_iflag &= ~(IXON | IXOFF | INPCK);
    // With both at 0 a read returns at once with what is there; the timing is left to
    // TSerialIO::wait.
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    bool haveBaud = false;
    for (const std::string& item : split(mode, " \t")) {
        const size_t eq = item.find('=');
        if (eq == std::string::npos || eq == 0 || eq + 1 == item.size()) return false;
        std::string key = item.substr(0, eq);
        std::string value = item.substr(eq + 1);
        for (char& c : key) c = char(std::tolower(static_cast<unsigned char>(c)));
        std::string upper = value;
        upperCase(upper.data());
        if (key == "baud") {
            char* end = nullptr;
            const long baud = std::strtol(value.c_str(), &end, 10);
            const speed_t sp = (end && *end == 0) ? baudConstant(baud) : speed_t(0);
            if (!sp) return false;
            ::cfsetispeed(&t, sp);
            ::cfsetospeed(&t, sp);
            haveBaud = true;
        } else if (key == "parity") {
            if (upper == "N") {
            } else if (upper == "E") {
                t.c_cflag |= PARENB;
            } else if (upper == "O") {
                t.c_cflag |= PARENB | PARODD;
            } else if (upper == "M" || upper == "S") {
                // CMSPAR makes the parity bit constant: 1 for mark with PARODD, 0 for space
                // without it.
                t.c_cflag |= PARENB | CMSPAR | (upper == "M" ? PARODD : 0);
            } else {
                return false;
            }
        } else if (key == "data") {
            static const std::map<std::string, tcflag_t> sizes = {{"5", CS5}, {"6", CS6}, {"7", CS7}, {"8", CS8}};
            auto it = sizes.find(value);
            if (it == sizes.end()) return false;
            // The size is a field of several bits, not a flag, so the old value must be cleared
            // first.
            t.c_cflag = (t.c_cflag & ~CSIZE) | it->second;
        } else if (key == "stop") {
            if (value == "1") {
            } else if (value == "2" || value == "1.5") {
                t.c_cflag |= CSTOPB;
            } else {
                return false;
            }
        } else if (key == "xon") {
            if (upper == "ON")
                t.c_iflag |= IXON | IXOFF;
            else if (upper != "OFF")
                return false;
        } else if (key == "octs") {
            if (upper == "ON")
                t.c_cflag |= CRTSCTS;
            else if (upper != "OFF")
                return false;
        } else if (key == "to" || key == "odsr" || key == "idsr" || key == "dtr" || key == "rts") {
            // Accepted; these lines keep their driver defaults here.
            if (upper != "ON" && upper != "OFF" && upper != "HS" && upper != "TG") return false;
        } else {
            return false;
        }
    }
    // The rate is the one item that must be given.
    if (!haveBaud) return false;
    return ::tcsetattr(m_handle, TCSANOW, &t) == 0;
}

void claimPort(int fd) { ::ioctl(fd, TIOCEXCL); }

// Exclusive use belongs to the terminal, not to this descriptor, so it is given up before closing.
int closePort(int fd) {
    ::ioctl(fd, TIOCNXCL);
    return ::close(fd);
}

bool TSerial::open(const char* port, const char* mode) {
    close();
    const std::string path = devicePath(port ? port : "");
    // O_NONBLOCK keeps the open from waiting for a carrier and the later reads and writes from
    // blocking. O_NOCTTY keeps the port from becoming the process's controlling terminal.
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        m_log.error("TSerial::open -> Error: %d", errno);
        return false;
    }
    claimPort(fd);
    // purge(), applyMode() and, on failure, close() all work on m_handle, so it is set before
    // them.
    m_handle = fd;
    m_io.setHandle(fd);
    purge();
    if (!applyMode(mode ? mode : "")) {
        m_log.error("TSerial::open -> invalid mode '%s' for %s", mode ? mode : "", path.c_str());
        close();
        return false;
    }
    // In milliseconds: half a second between bytes and one second for a whole transfer.
    m_io.readInterval = 500;
    m_io.readTotal = 1000;
    m_io.writeTotal = 1000;
    // The mask must be non-zero by now for the reader to start; setting it later starts none.
    if (EventMask != 0) {
        // An earlier close() leaves this event set, and the new reader would stop at its first
        // poll.
        m_close.reset();
        m_commEvent.reset();
        m_thread = new TThread;
        m_thread->execute = [this](TBase*) { readerLoop(); };
        m_thread->resume();
    }
    m_portName = port ? port : "";
    m_mode = mode ? mode : "";
    return true;
}

void TSerial::close() {
    if (m_handle < 0) return;
    purge();
    // Must come before the handle is set to -1, since cancelIo does nothing without one.
    m_io.cancelIo();
    if (closePort(m_handle) != 0) m_log.error("close -> Error:%d", errno);
    m_handle = -1;
    m_io.setHandle(-1);
    // Wakes the reader from its poll so that waitFor need not sit out the pause.
    m_close.set();
    m_commEvent.set();
    if (m_thread) {
        m_thread->terminate();
        m_thread->waitFor();
        delete m_thread;
        m_thread = nullptr;
    }
}

// Blocks until the count is reached or a time-out ends the read, so the result may be short or 0.
// A closed port makes begin() raise an error, which becomes -1 here.
int TSerial::read(void* buffer, int count) {
    try {
        m_io.read(buffer, count);
        if (m_io.wait(-1) != WAIT_SIGNALED) return -1;
        return m_io.size();
    } catch (const std::exception&) {
        return -1;
    }
}

int TSerial::write(const void* bytes, int count) {
    try {
        m_io.write(bytes, count);
        if (m_io.wait(-1) != WAIT_SIGNALED) return -1;
        return m_io.size();
    } catch (const std::exception&) {
        return -1;
    }
}

int TSerial::getInQueue() {
    if (m_handle < 0) return -1;
    int n = 0;
    if (::ioctl(m_handle, FIONREAD, &n) != 0) return -1;
    return n;
}

void TSerial::purge() {
    if (m_handle >= 0) ::tcflush(m_handle, TCIOFLUSH);
}

// The reader watches for received bytes (a new arrival, not bytes the owner
// has simply not read yet), a drained output queue and modem-line changes.
// Break and line errors are not reported by this driver layer.
void TSerial::readerLoop() {
    const int fd = m_handle;
    int lastQueue = 0;
    int lastOut = 0;
    // -1 means no reading yet: the first pass only stores the lines and reports no change.
    int lastLines = -1;
    while (!m_thread->isTerminated()) {
        int inQueue = 0;
        ::ioctl(fd, FIONREAD, &inQueue);
        // With unread bytes waiting, poll would return at once: look again
        // after a short pause instead.
        const int timeout = inQueue > 0 ? 20 : 100;
        // m_close stays in the poll even when input is not watched, so close() can end the pause
        // early.
        pollfd fds[2] = {{fd, short(inQueue > 0 ? 0 : POLLIN), 0}, {m_close.handle(), POLLIN, 0}};
        ::poll(fds, 2, timeout);
        if (m_thread->isTerminated() || (fds[1].revents & POLLIN)) break;

        unsigned events = 0;
        ::ioctl(fd, FIONREAD, &inQueue);
        // Only growth since the last pass counts: a queue going 0, 5, 5, 2, 4 reports at 5 and at
        // 4.
        if (inQueue > lastQueue) events |= EV_RXCHAR;
        lastQueue = inQueue;
        int outQueue = 0;
        if (::ioctl(fd, TIOCOUTQ, &outQueue) == 0) {
            if (lastOut > 0 && outQueue == 0) events |= EV_TXEMPTY;
            lastOut = outQueue;
        }
        int lines = 0;
        if (::ioctl(fd, TIOCMGET, &lines) == 0) {  // a pseudo-terminal has no modem lines
            if (lastLines >= 0) {
                const int changed = lines ^ lastLines;
                if (changed & TIOCM_CTS) events |= EV_CTS;
                if (changed & TIOCM_DSR) events |= EV_DSR;
                if (changed & TIOCM_CD) events |= EV_RLSD;
                // A ring is reported when the line drops again, not when it rises.
                if ((changed & TIOCM_RI) && !(lines & TIOCM_RI)) events |= EV_RING;
            }
            lastLines = lines;
        }
        // The mask is applied after the last values are stored, so a masked change is not reported
        // later.
        events &= EventMask;
        if (!events) continue;
        // dispatch() takes the events from this member, so it is set before the call.
        m_reported = events;
        try {
            syncExecute(this, [this](TBase* sender) { dispatch(sender); });
        } catch (const std::exception& e) {
            m_log.error("%s", e.what());
        }
    }
}

// Runs the handlers in the order of the table, not in the order things happened; events without a
// handler are passed over. The table points at the handlers, so one replaced by an earlier handler
// is already the new one when its turn comes.
void TSerial::dispatch(TBase* sender) {
    const unsigned ev = m_reported;
    const struct {
        unsigned bit;
        TSyncCallback* call;
    } order[] = {{EV_BREAK, &OnBreak}, {EV_CTS, &OnCTS},          {EV_DSR, &OnDSR},
                 {EV_RING, &OnRing},   {EV_RLSD, &OnRLSD},        {EV_ERR, &OnLineError},
                 {EV_RXCHAR, &OnCharReceived}, {EV_RXFLAG, &OnEventChar}, {EV_TXEMPTY, &OnTxEmpty}};
    for (const auto& o : order)
        if ((ev & o.bit) && *o.call) (*o.call)(sender);
}

}  // namespace ko
