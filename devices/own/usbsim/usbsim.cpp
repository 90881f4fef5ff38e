// UsbSim: a simulated own USB controller. It publishes an interface folder
// with the three pipe sockets (devices/own/usb_wire.h), decodes the command
// items, keeps the uploaded step words and macro bytes, answers the status
// and information commands and, once a protocol is started, runs its own
// step clock and fills frame banks that readDMA hands out. Every transfer it
// receives goes to its command log, so tests can check the bytes.
//
//   UsbSim [--dir DIR] [--name NAME] [--firmware a.b.c.d] [--device TEXT]
//          [--id N] [--user CODE] [--step-ms N] [--log FILE]
//          [--stage X,Y,FLAGS] [--status CODE,FLAGS] [--info-size N]
//          [--fault short|long|status|noreply|usb1|shortstage|bankflag]...
//
// --status fixes the two bytes getStatus answers (the code may be negative:
// the controller sends it as a signed byte); --info-size cuts (or pads with
// zeros) the getInfo block to N bytes, its announced size included.
//
// It prints "ready <interface path>" once it listens, and removes its folder
// when it is asked to quit (SIGTERM, SIGINT).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/timerfd.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <set>
#include <string>
#include <vector>

#include "base/platform.h"
#include "devices/own/usb_wire.h"

namespace {

using namespace ko::usbwire;

constexpr int WIDTH = 512, HEIGHT = 256;
constexpr int FRAME_BYTES = WIDTH * HEIGHT * 2;
constexpr int BANK_BYTES = 8 << 20;
// A frame takes 512 * 256 * 2 = 262144 bytes, so a bank of 8 MiB holds exactly 32 frames.
constexpr int FRAMES_PER_BANK = BANK_BYTES / FRAME_BYTES;
constexpr size_t MAX_READY_BANKS = 24;  // what a host that falls behind can pile up (192 MiB)

// The handler does nothing but set this flag, as little else is allowed in a signal handler. The
// main loop looks at it and does the clean-up.
volatile sig_atomic_t g_quit = 0;
void onSignal(int) { g_quit = 1; }

// The settings from the command line, with the values used when an option is absent. The stage
// position also changes at run time, through the I2CW command.
struct Options {
    std::string dir, name = "sim0", device = "VX-USB CCD", user = "0001", log;
    uint8_t firmware[4] = {1, 5, 0, 52};
    uint32_t id = 0x00A50001;
    int stepMs = 20;
    uint16_t stageX = 0, stageY = 0;
    uint8_t stageFlags = 0;
    bool fixedStatus = false;
    uint8_t status[2] = {};
    int infoSize = 32;
    std::set<std::string> faults;
};

// One thread does everything: run polls the sockets and the step timer, handle decodes a command
// and tick records a frame. The state therefore needs no locks, but a call that blocks holds up
// the step clock as well. A full bank passes from m_bankData to m_ready, is shown to the host by
// announce, sent by serveRead, and its buffer ends in m_spare for reuse.
class Simulator {
public:
    explicit Simulator(Options o) : m_o(std::move(o)) {}

    // Opens the sockets, then the timer, and takes the lock last. The "ready" line follows all of
    // these, so a program that waits for it can connect at once. Returns false after printing the
    // reason.
    bool start() {
        if (m_o.dir.empty()) m_o.dir = ko::joinPath(ko::privateTempDir(), SIM_FOLDER);
        ko::makeDirs(m_o.dir, 0700);
        m_path = m_o.dir + "/" + m_o.name;
        ::mkdir(m_path.c_str(), 0700);
        ::chmod(m_path.c_str(), 0700);
        for (int p = 0; p < 3; ++p) {
            // The path is copied into the fixed array of the address, so its length is checked
            // before that. A socket file left by an earlier run would make bind fail and is
            // removed first.
            std::string path = pipePath(m_path, p);
            if (path.size() > MAX_SOCKET_PATH) return fail("path too long: %s", path.c_str());
            ::unlink(path.c_str());
            int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_un addr{};
            addr.sun_family = AF_UNIX;
            std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
            if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 8) != 0)
                return fail("cannot listen on %s: %s", path.c_str(), std::strerror(errno));
            m_listen[p] = fd;
        }
        // Created disarmed; startProtocol sets the step time. Non-blocking, so a read without an
        // expiry cannot hold up the loop.
        m_timer = ::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
        if (!m_o.log.empty()) m_log = std::fopen(m_o.log.c_str(), "w");
        // The picture for reads outside a protocol: 16-bit pixels, low byte first, that count up
        // and start again after 4096. Pixel 5 is 0xF005, with the four high bits set.
        m_live.resize(size_t(BANK_BYTES) + 2);
        for (size_t i = 0; i + 1 < m_live.size(); i += 2) {
            uint16_t v = uint16_t(0xF000 | ((i / 2) & 0x0FFF));
            m_live[i] = uint8_t(v);
            m_live[i + 1] = uint8_t(v >> 8);
        }
        // held while the simulator runs: the device list's sign of life
        std::string lock = m_path + "/lock";
        // The system drops the lock when the process ends, even after a crash, so a folder left
        // behind does not look alive. The descriptor stays open for that reason.
        m_lock = ::open(lock.c_str(), O_CREAT | O_RDWR | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (m_lock < 0 || ::flock(m_lock, LOCK_EX) != 0) return fail("cannot lock %s", lock.c_str());
        std::printf("ready %s\n", m_path.c_str());
        std::fflush(stdout);
        return true;
    }

    void run() {
        while (!g_quit) {
            // Built anew in each round because connections come and go. Entry k of who tells what
            // entry k of fds stands for.
            std::vector<pollfd> fds;
            std::vector<std::pair<int, int>> who;  // (pipe or -1 listen / -2 timer, index)
            for (int p = 0; p < 3; ++p) {
                fds.push_back({m_listen[p], POLLIN, 0});
                who.push_back({-1, p});
            }
            fds.push_back({m_timer, POLLIN, 0});
            who.push_back({-2, 0});
            for (int p = 0; p < 3; ++p)
                for (size_t i = 0; i < m_conns[p].size(); ++i) {
                    fds.push_back({m_conns[p][i], POLLIN, 0});
                    who.push_back({p, int(i)});
                }
            // The limit of 500 ms bounds the delay when a signal arrives between the test of
            // g_quit and this call.
            int r = ::poll(fds.data(), fds.size(), 500);
            if (r < 0 && errno != EINTR) break;
            if (r <= 0) continue;
            // Closed connections are gathered and dropped after the scan. One that send has
            // already dropped is no longer in its list, and drop passes over it.
            std::vector<int> dead[3];
            for (size_t k = 0; k < fds.size(); ++k) {
                if (!fds[k].revents) continue;
                auto [kind, index] = who[k];
                if (kind == -1) {
                    int c = ::accept4(fds[k].fd, nullptr, nullptr, SOCK_CLOEXEC);
                    if (c >= 0) {
                        // Five seconds at most for a peer that stalls in the middle of a transfer,
                        // since it holds up the whole loop. moveAll takes the time-out for a
                        // broken connection.
                        timeval tv{5, 0};
                        ::setsockopt(c, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
                        ::setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
                        m_conns[index].push_back(c);
                    }
                } else if (kind == -2) {
                    uint64_t ticks = 0;
                    // The timer counts the expiries since the last read, so a late loop catches
                    // up: 3 expiries run 3 steps. The test of m_running ends this early when tick
                    // reaches the last step.
                    if (::read(m_timer, &ticks, sizeof ticks) == sizeof ticks)
                        for (uint64_t t = 0; t < ticks && m_running; ++t) tick();
                } else if (kind == PIPE_COMMAND) {
                    std::vector<uint8_t> frame;
                    if (readFrame(fds[k].fd, frame))
                        handle(frame);
                    else
                        dead[kind].push_back(fds[k].fd);
                } else {
                    // the host never writes on these: readable means closed
                    uint8_t b;
                    if (::recv(fds[k].fd, &b, 1, MSG_DONTWAIT) <= 0) dead[kind].push_back(fds[k].fd);
                }
            }
            for (int p = 0; p < 3; ++p)
                for (int fd : dead[p]) drop(p, fd);
        }
        // rmdir removes only an empty folder, so the sockets and the lock file go first.
        for (int p = 0; p < 3; ++p) ::unlink(pipePath(m_path, p).c_str());
        ::unlink((m_path + "/lock").c_str());
        ::rmdir(m_path.c_str());
        if (m_log) std::fclose(m_log);
    }

private:
    // Returns false in each case, so that a caller can report and leave in one statement.
    bool fail(const char* format, ...) {
        va_list args;
        va_start(args, format);
        std::vfprintf(stderr, format, args);
        va_end(args);
        std::fputc('\n', stderr);
        return false;
    }

    bool has(const char* fault) const { return m_o.faults.count(fault) != 0; }

    void log(const char* format, ...) {
        if (!m_log) return;
        va_list args;
        va_start(args, format);
        std::vfprintf(m_log, format, args);
        va_end(args);
        std::fputc('\n', m_log);
        // Flushed after each entry, so a test can read the log while the simulator runs.
        std::fflush(m_log);
    }

    // Two digits a byte with spaces between: the bytes 0D 08 give "0D 08". The buffer holds a
    // space, two digits and the closing zero.
    static std::string hex(const uint8_t* p, size_t n) {
        std::string s;
        char b[4];
        for (size_t i = 0; i < n; ++i) {
            std::snprintf(b, sizeof b, i ? " %02X" : "%02X", p[i]);
            s += b;
        }
        return s;
    }

    void drop(int pipe, int fd) {
        auto& list = m_conns[pipe];
        for (auto it = list.begin(); it != list.end(); ++it)
            if (*it == fd) {
                ::close(fd);
                list.erase(it);
                break;
            }
        // A host that breaks off between a command and its data must not leave the simulator
        // waiting: the first transfer of the next connection would be stored as data instead of
        // decoded.
        if (pipe == PIPE_COMMAND) m_expectData = 0;
    }

    // Moves all n bytes in or out over short transfers and interrupted
    // calls; false once the connection breaks or closes. (Sending only
    // reads the bytes.)
    static bool moveAll(int fd, uint8_t* p, size_t n, bool out) {
        while (n) {
            ssize_t r = out ? ::send(fd, p, n, MSG_NOSIGNAL) : ::recv(fd, p, n, 0);
            if (r <= 0) {
                // Just an interrupted call is tried again. A return of 0 means the peer closed,
                // and other errors, the time-out among them, end the transfer too.
                if (r < 0 && errno == EINTR) continue;
                return false;
            }
            p += r;
            n -= size_t(r);
        }
        return true;
    }
    static bool readAll(int fd, uint8_t* p, size_t n) { return moveAll(fd, p, n, false); }
    static bool sendAll(int fd, const uint8_t* p, size_t n) { return moveAll(fd, const_cast<uint8_t*>(p), n, true); }

    // A transfer is a length of four bytes followed by that many bytes. The length is checked
    // before the buffer grows, so a garbled header cannot ask for a huge one. After false the
    // caller drops the connection, as the position in the stream is lost.
    static bool readFrame(int fd, std::vector<uint8_t>& frame) {
        uint8_t header[4];
        if (!readAll(fd, header, 4)) return false;
        uint32_t n = getLength(header);
        if (n > MAX_TRANSFER) return false;
        frame.resize(n);
        return readAll(fd, frame.data(), n);
    }

    // Sends one transfer to the oldest live connection of the pipe.
    void send(int pipe, const uint8_t* data, size_t n) {
        auto& list = m_conns[pipe];
        while (!list.empty()) {
            int fd = list.front();
            uint8_t header[4];
            putLength(header, uint32_t(n));
            // A connection that fails is dropped and the whole transfer goes to the next one. With
            // none left it is lost without an error.
            if (sendAll(fd, header, 4) && sendAll(fd, data, n)) return;
            drop(pipe, fd);
        }
    }

    void reply(const uint8_t* data, size_t n) {
        if (has("noreply")) return;
        send(PIPE_REPLY, data, n);
    }

    // A frame transfer of n bytes, cut or lengthened by the fault switches.
    void sendFrame(const uint8_t* data, size_t n) {
        if (has("noreply")) return;
        // The lengthened transfer needs a copy, because the source is a bank or picture that is
        // used again. With both faults set, the last byte is cut and a zero put in its place, so
        // the length stays the same.
        std::vector<uint8_t> longer;
        if (has("short") && n > 0) n -= 1;
        if (has("long")) {
            longer.assign(data, data + n);
            longer.push_back(0);
            data = longer.data();
            n += 1;
        }
        send(PIPE_FRAME, data, n);
    }

    // Reads a number with its low byte first: 0D 08 gives 0x080D, the status command.
    static uint32_t le(const uint8_t* p, int width) {
        uint32_t v = 0;
        for (int i = 0; i < width; ++i) v |= uint32_t(p[i]) << (8 * i);
        return v;
    }

    // A command is a code of two bytes followed by its parameters. SEND, LDEM and LDXM announce a
    // second transfer with the data, and m_expectData carries their code over to the next call. A
    // known command that is too short is ignored without a log entry.
    void handle(const std::vector<uint8_t>& f) {
        const uint8_t* p = f.data();
        size_t n = f.size();
        std::string bytes = hex(p, n);
        // While data is due, the next transfer is data whatever it looks like. The mark is cleared
        // first, so it covers one transfer only.
        if (m_expectData) {
            int op = m_expectData;
            m_expectData = 0;
            // Up to 1024 bytes are logged in full; longer data shows its true length and the first
            // 32 bytes.
            log("data %zu\t%s", n, n <= 1024 ? bytes.c_str() : hex(p, 32).c_str());
            if (op == 0x0205) m_words.assign(p, p + n);
            if (op == 0x0206) m_macro.assign(p, p + n);
            return;
        }
        if (n < 2) {
            log("%s\tshort command", bytes.c_str());
            return;
        }
        unsigned op = le(p, 2);
        auto need = [&](size_t k) { return n >= k; };
        switch (op) {
            case 0x0007:
                if (need(3)) log("%s\tSZ(%u)", bytes.c_str(), p[2]);
                break;
            case 0x0200:
                if (need(4)) {
                    log("%s\tSEND(%u)", bytes.c_str(), le(p + 2, 2));
                    m_expectData = int(op);
                }
                break;
            case 0x0202:
                if (need(5)) log("%s\tsetAD84x(%u,%u)", bytes.c_str(), p[2], le(p + 3, 2));
                break;
            case 0x0204:
            case 0x0215:
                if (need(12)) {
                    int32_t a = int32_t(le(p + 2, 4)), count = int32_t(le(p + 6, 4));
                    log("%s\t%s(%d,%d,%u)", bytes.c_str(), op == 0x0204 ? "SBM" : "SBML", a, count, le(p + 10, 2));
                    uint8_t status = has("status") ? 3 : 0;
                    // The answer goes out before the clock starts. With the "status" fault the
                    // host gets 3 and no protocol runs.
                    reply(&status, 1);
                    if (status == 0) startProtocol(count);
                }
                break;
            case 0x0205:
            case 0x0206:
                if (need(6)) {
                    log("%s\t%s(%u)", bytes.c_str(), op == 0x0205 ? "LDEM" : "LDXM", le(p + 2, 4));
                    m_expectData = int(op);
                }
                break;
            case 0x0207:
                log("%s\tSPM()", bytes.c_str());
                stopProtocol();
                break;
            case 0x0208:
                if (need(5)) log("%s\tset5311(%u,%u)", bytes.c_str(), p[2], le(p + 3, 2));
                break;
            case 0x0209:
                if (need(4)) log("%s\tsetCXD(%u)", bytes.c_str(), le(p + 2, 2));
                break;
            case 0x020A:
                if (need(4)) log("%s\tsetEvent(%u,%u)", bytes.c_str(), p[2], p[3]);
                break;
            case 0x020D: {
                log("%s\tgetXInfo", bytes.c_str());
                // The id, low byte first, then up to four characters of the user code; a shorter
                // code leaves zeros behind it.
                uint8_t r[8] = {};
                for (int i = 0; i < 4; ++i) r[i] = uint8_t(m_o.id >> (8 * i));
                for (size_t i = 0; i < 4 && i < m_o.user.size(); ++i) r[4 + i] = uint8_t(m_o.user[i]);
                reply(r, 8);
                break;
            }
            case 0x0211:
                log("%s\tX211(%s)", bytes.c_str(), n > 2 ? hex(p + 2, n - 2).c_str() : "");
                break;
            case 0x0213:
                if (need(5)) {
                    unsigned count = le(p + 3, 2);
                    log("%s\tI2CR(0x%02X,%u)", bytes.c_str(), p[2], count);
                    std::vector<uint8_t> r(count, 0);
                    // The stage answers X and Y, two bytes each with the low byte first, then its
                    // flags. A longer request is filled up with zeros, a shorter one is cut.
                    uint8_t stage[5] = {uint8_t(m_o.stageX), uint8_t(m_o.stageX >> 8), uint8_t(m_o.stageY),
                                        uint8_t(m_o.stageY >> 8), m_o.stageFlags};
                    for (unsigned i = 0; i < count && i < 5; ++i) r[i] = stage[i];
                    reply(r.data(), has("shortstage") ? std::min<size_t>(r.size(), 2) : r.size());
                }
                break;
            case 0x0214:
                if (need(4)) {
                    unsigned count = le(p + 2, 2);
                    log("%s\tI2CW(%s)", bytes.c_str(), n > 4 ? hex(p + 4, n - 4).c_str() : "");
                    // A move is the byte 0x80, the axis letter and a position of two bytes: 80 58
                    // 10 27 sets X to 0x2710, or 10000. The next I2CR reports the new position, as
                    // if the stage had arrived at once.
                    if (count >= 4 && n >= 8 && p[4] == 0x80 && p[5] == 'X') m_o.stageX = uint16_t(le(p + 6, 2));
                    if (count >= 4 && n >= 8 && p[4] == 0x80 && p[5] == 'Y') m_o.stageY = uint16_t(le(p + 6, 2));
                }
                break;
            case 0x0800: {
                log("%s\tCCDWH", bytes.c_str());
                uint8_t r[20];
                std::memcpy(r, m_o.firmware, 4);
                // The text field is 16 bytes wide: a short name is padded with spaces and a long
                // one cut, with no closing zero.
                std::memset(r + 4, ' ', 16);
                std::memcpy(r + 4, m_o.device.data(), std::min<size_t>(16, m_o.device.size()));
                reply(r, 20);
                break;
            }
            case 0x0801:
                if (need(3)) log("%s\tsetComSpeed(%u)", bytes.c_str(), p[2]);
                break;
            case 0x080D: {
                // A waiting bank is announced before the answer is built, so this very answer
                // shows the switch. The look is counted afterwards, so the test sees just the
                // earlier ones. After a read the first two looks show the flag unchanged and the
                // third may show the next bank.
                if (!m_announced && !m_ready.empty() && m_statusSinceRead >= 2) announce();
                ++m_statusSinceRead;
                uint8_t r[8] = {};
                r[1] = USB_XILINX | (has("usb1") ? 0 : USB_HIGH) | (m_bank ? USB_BANK : 0) | (m_running ? USB_RUN : 0);
                // Fixed bytes replace the run and bank bits as well, so the host sees no bank
                // switch in this mode.
                if (m_o.fixedStatus) {
                    r[0] = m_o.status[0];
                    r[1] = m_o.status[1];
                }
                log("%s\tgetStatus -> %02X", bytes.c_str(), r[1]);
                reply(r, 8);
                break;
            }
            case 0x0813:
                if (need(4)) {
                    unsigned size = le(p + 2, 2);
                    log("%s\tgetInfo(%u)", bytes.c_str(), size);
                    uint8_t block[32] = {};
                    std::memcpy(block, m_o.firmware, 4);
                    std::memset(block + 4, ' ', 16);
                    std::memcpy(block + 4, m_o.device.data(), std::min<size_t>(16, m_o.device.size()));
                    block[20] = 2;     // memory banks
                    block[21] = 0x20;  // USB 2.0
                    block[22] = 0x13;
                    block[23] = 0x86;
                    uint32_t xid = 0x01414093;
                    for (int i = 0; i < 4; ++i) block[24 + i] = uint8_t(xid >> (8 * i));
                    std::memcpy(block + 28, "VX01", 4);
                    // A request for size 0 gets the announced size in two bytes. Other requests
                    // get exactly the bytes they asked for: with --info-size 20, a request for 32
                    // returns 20 bytes of the block and 12 zeros.
                    const size_t have = std::min<size_t>(size_t(m_o.infoSize), sizeof block);
                    if (size == 0) {
                        uint8_t r[2] = {uint8_t(m_o.infoSize), uint8_t(m_o.infoSize >> 8)};
                        reply(r, 2);
                    } else {
                        std::vector<uint8_t> r(size, 0);
                        std::memcpy(r.data(), block, std::min<size_t>(size, have));
                        reply(r.data(), r.size());
                    }
                }
                break;
            case 0x1000:
                if (need(3)) {
                    log("%s\tSetDMA(%u)", bytes.c_str(), p[2]);
                    m_dmaMode = p[2];
                }
                break;
            case 0x1001:
                if (need(6)) {
                    uint32_t count = le(p + 2, 4);
                    log("%s\treadDMA(%u)", bytes.c_str(), count);
                    if (count > MAX_TRANSFER) break;
                    // The camera's grabber job sets mode 21 or 29 before it starts a protocol, and
                    // those read from the banks. In other modes the fixed picture is sent at once.
                    if (m_dmaMode != 21 && m_dmaMode != 29) {
                        if (count > m_live.size()) m_live.resize(count);
                        sendFrame(m_live.data(), count);
                    } else {
                        // With no bank ready the request stays open, and tick answers it when the
                        // bank fills. A host that reads without polling the flag depends on this.
                        m_pendingRead = count;
                        serveRead();
                    }
                }
                break;
            default:
                log("%s\tunknown(0x%04X)", bytes.c_str(), op);
        }
    }

    static constexpr uint8_t USB_RUN = 0x04, USB_XILINX = 0x08, USB_HIGH = 0x20, USB_BANK = 0x40;

    // Starts a run from a clean state: unread banks of the run before go back to the spare buffers
    // and a read still open is forgotten. The uploaded step words stay, so a second start repeats
    // the same protocol.
    void startProtocol(int32_t count) {
        m_steps = count < 0 ? 0 : count;
        m_step = 0;
        while (!m_ready.empty()) {
            m_spare.push_back(std::move(m_ready.front()));
            m_ready.pop_front();
        }
        if (m_bankData.size() != size_t(BANK_BYTES)) m_bankData = newBank();
        m_filled = 0;
        m_pendingRead = 0;
        // the host's first look at the flag is its starting point
        m_announced = false;
        // Starts at 1 instead of 0 because no read came before that the host would have to check.
        // Its first look makes this 2, and a bank may be announced from then on.
        m_statusSinceRead = 1;
        m_running = true;
        itimerspec t{};
        // Split because the nanoseconds must stay below one second: 20 ms give 20000000 ns, and
        // 1500 ms give 1 s and 500000000 ns.
        t.it_value.tv_nsec = t.it_interval.tv_nsec = long(m_o.stepMs % 1000) * 1000000L;
        t.it_value.tv_sec = t.it_interval.tv_sec = m_o.stepMs / 1000;
        ::timerfd_settime(m_timer, 0, &t, nullptr);
    }

    // A zero time disarms the timer. Ready banks and an open read are kept, so the host can still
    // fetch the last frames after the clock has stopped.
    void stopProtocol() {
        m_running = false;
        itimerspec t{};
        ::timerfd_settime(m_timer, 0, &t, nullptr);
    }

    // One step of the controller's clock: record a frame whose level follows
    // the step's light bits; a full bank (or the last one) switches banks.
    void tick() {
        if (m_step >= m_steps) return;
        uint16_t word = 0;
        // A step without an uploaded word counts as one with no lights on, so a short upload
        // cannot cause a read past the end.
        if (size_t(m_step) * 2 + 1 < m_words.size()) word = uint16_t(le(&m_words[size_t(m_step) * 2], 2));
        const std::vector<uint8_t>& pattern = levelFrame(__builtin_popcount(word));
        uint8_t* frame = m_bankData.data() + size_t(m_filled) * FRAME_BYTES;
        std::memcpy(frame, pattern.data(), FRAME_BYTES);
        // The first pixel carries the step number in its low 12 bits, so a frame can be matched to
        // its step: step 5 gives 0xA005, and step 4096 starts again at 0xA000. It is written into
        // the copy, because the pattern is shared by frames of the same level.
        const uint16_t first = uint16_t(0xA000 | (m_step & 0x0FFF));
        frame[0] = uint8_t(first);
        frame[1] = uint8_t(first >> 8);
        ++m_filled;
        ++m_step;
        // The last step hands over a bank that is only partly filled: 600 steps make 18 full banks
        // and one with 24 frames, the 19 blocks the host counts on.
        if (m_filled == FRAMES_PER_BANK || m_step == m_steps) {
            if (m_ready.size() == MAX_READY_BANKS) m_ready.pop_front();
            m_ready.push_back(std::move(m_bankData));
            m_bankData = newBank();
            m_filled = 0;
            // Comes before serveRead, which resets the count of looks; in the other order the flag
            // would not switch for a bank that is sent straight away.
            if (!m_announced && m_statusSinceRead >= 2) announce();
            serveRead();
        }
        if (m_step == m_steps) stopProtocol();
    }

    // Bank buffers are reused: a fresh 8 MiB buffer per bank costs more than
    // a step of the clock.
    std::vector<uint8_t> newBank() {
        if (m_spare.empty()) return std::vector<uint8_t>(size_t(BANK_BYTES), 0);
        std::vector<uint8_t> bank = std::move(m_spare.back());
        m_spare.pop_back();
        // serveRead may have enlarged the buffer for a long read, so it is brought back to size. A
        // reused buffer keeps its old pixels wherever no new frame is recorded.
        bank.resize(size_t(BANK_BYTES));
        return bank;
    }

    // A frame whose level follows the number of lights on; the four high
    // bits of every pixel carry noise the host must mask off.
    const std::vector<uint8_t>& levelFrame(int lights) {
        // Each level is built on first use and kept. The index stays within the 32 entries; a
        // 16-bit word has at most 16 bits set.
        std::vector<uint8_t>& f = m_levels[lights & 31];
        if (f.empty()) {
            f.resize(FRAME_BYTES);
            // Two lights give 200 + 600 = 800, so the first pixel is 0xA320 and the host gets 800
            // once the high bits are masked off. The low bits of the pixel index add a ramp from 0
            // to 63.
            const int level = 200 + 300 * lights;
            for (int i = 0; i < WIDTH * HEIGHT; ++i) {
                const uint16_t v = uint16_t(0xA000 | ((level + (i & 0x3F)) & 0x0FFF));
                f[2 * size_t(i)] = uint8_t(v);
                f[2 * size_t(i) + 1] = uint8_t(v >> 8);
            }
        }
        return f;
    }

    // The bank switch flag toggles once per bank handed to the host. A bank
    // that is ready while the one before is still unread, or before the host
    // has looked at the flag twice since its last read (once to check that no
    // second switch came during the read, once for the new starting point),
    // waits: a host that falls behind loses no bank and never sees the flag
    // switch twice.
    void announce() {
        m_bank = !m_bank;
        m_announced = true;
    }

    // Sends a bank once there is both an open read and a full bank. It is called from the read
    // command and from tick, so whichever comes second triggers the transfer.
    void serveRead() {
        if (!m_pendingRead || m_ready.empty()) return;
        std::vector<uint8_t>& bank = m_ready.front();
        // A read longer than the bank is filled up with zeros. A shorter one gets the start of the
        // bank, and the rest is dropped with it.
        if (bank.size() < m_pendingRead) bank.resize(m_pendingRead, 0);
        sendFrame(bank.data(), m_pendingRead);
        m_spare.push_back(std::move(bank));
        m_ready.pop_front();
        m_pendingRead = 0;
        // The next bank needs an announcement of its own, and the host must look at the flag twice
        // before that.
        m_announced = false;
        m_statusSinceRead = 0;
        // the flag falls back during the first bank's read: the host sees no
        // switch for a bank it read, while the device itself stays open
        if (has("bankflag") && !m_bankFlagFailed) {
            m_bank = !m_bank;
            m_bankFlagFailed = true;
        }
    }

    Options m_o;
    std::string m_path;
    int m_listen[3] = {-1, -1, -1};
    std::vector<int> m_conns[3];
    int m_timer = -1;
    int m_lock = -1;
    FILE* m_log = nullptr;
    // The command code whose data comes with the next transfer, or 0 when a command is due.
    int m_expectData = 0;
    std::vector<uint8_t> m_words, m_macro, m_live;
    int m_dmaMode = 0;
    bool m_running = false, m_bank = false;
    int32_t m_steps = 0, m_step = 0;
    // Frames recorded so far in m_bankData, and so the place of the next one.
    int m_filled = 0;
    std::vector<uint8_t> m_bankData;
    // Full banks the host has not read, oldest first.
    std::deque<std::vector<uint8_t>> m_ready;
    std::vector<uint8_t> m_levels[32];
    // Buffers of banks already sent or discarded, waiting for newBank.
    std::vector<std::vector<uint8_t>> m_spare;
    bool m_announced = false;
    // Lets the "bankflag" fault strike once in the life of the process, so later runs work
    // normally.
    bool m_bankFlagFailed = false;
    int m_statusSinceRead = 2;
    // The size of the read that still waits for a bank; 0 means none.
    uint32_t m_pendingRead = 0;
};

int usage() {
    std::fprintf(stderr,
                 "usage: UsbSim [--dir DIR] [--name NAME] [--firmware a.b.c.d] [--device TEXT] [--id N]\n"
                 "              [--user CODE] [--step-ms N] [--log FILE] [--stage X,Y,FLAGS]\n"
                 "              [--status CODE,FLAGS] [--info-size N]\n"
                 "              [--fault short|long|status|noreply|usb1|shortstage|bankflag]...\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Each option takes one value, so a last word without a partner is an error.
        if (i + 1 >= argc) return usage();
        std::string v = argv[++i];
        // The id may be decimal, or hexadecimal with 0x. A step lasts at least 1 ms, because a
        // time of 0 would disarm the timer and no frame would be recorded.
        if (a == "--dir") o.dir = v;
        else if (a == "--name") o.name = v;
        else if (a == "--device") o.device = v;
        else if (a == "--user") o.user = v;
        else if (a == "--log") o.log = v;
        else if (a == "--id") o.id = uint32_t(std::strtoul(v.c_str(), nullptr, 0));
        else if (a == "--step-ms") o.stepMs = std::max(1, std::atoi(v.c_str()));
        else if (a == "--fault") o.faults.insert(v);
        else if (a == "--firmware") {
            unsigned f[4] = {};
            if (std::sscanf(v.c_str(), "%u.%u.%u.%u", &f[0], &f[1], &f[2], &f[3]) != 4) return usage();
            for (int k = 0; k < 4; ++k) o.firmware[k] = uint8_t(f[k]);
        } else if (a == "--stage") {
            unsigned x = 0, y = 0, fl = 0;
            if (std::sscanf(v.c_str(), "%u,%u,%u", &x, &y, &fl) != 3) return usage();
            o.stageX = uint16_t(x);
            o.stageY = uint16_t(y);
            o.stageFlags = uint8_t(fl);
        } else if (a == "--status") {
            int code = 0, flags = 0;
            // The code may be given as a signed or an unsigned byte: -1 and 255 both store 0xFF.
            if (std::sscanf(v.c_str(), "%i,%i", &code, &flags) != 2 || code < -128 || code > 255 || flags < 0 ||
                flags > 255)
                return usage();
            o.fixedStatus = true;
            o.status[0] = uint8_t(code);
            o.status[1] = uint8_t(flags);
        } else if (a == "--info-size") {
            char* end = nullptr;
            const long n = std::strtol(v.c_str(), &end, 0);
            // The test of *end refuses text after the number, such as "32x". The upper limit is
            // what the two bytes of the size answer can hold.
            if (!end || *end || n < 0 || n > 0xFFFF) return usage();
            o.infoSize = int(n);
        } else
            return usage();
    }
    // The name becomes a folder below the simulator folder, so it must not contain a path, and the
    // leading dot also rules out "." and "..".
    if (o.name.empty() || o.name.find('/') != std::string::npos || o.name[0] == '.') return usage();
    // Both quit signals set the flag instead of ending the process, so that run can leave its loop
    // and remove the folder.
    struct sigaction sa{};
    sa.sa_handler = onSignal;
    ::sigaction(SIGTERM, &sa, nullptr);
    ::sigaction(SIGINT, &sa, nullptr);
    ::signal(SIGPIPE, SIG_IGN);
    Simulator sim(o);
    if (!sim.start()) return 1;
    sim.run();
    return 0;
}
