#include "base/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>

#include "base/logger.h"
#include "base/sync.h"

extern char** environ;

namespace ko {

namespace {

Logger& log() {
    static Logger channel("TProcess");
    return channel;
}

void closeFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// Both ends close-on-exec: no child inherits another child's pipes; the
// child's own ends are placed on 0, 1 and 2 by the spawn.
bool makePipe(int& readEnd, int& writeEnd) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    readEnd = fds[0];
    writeEnd = fds[1];
    ::fcntl(readEnd, F_SETPIPE_SZ, 4096);
    return true;
}

// Only printable ASCII (and DEL) is kept in a line of output.
bool isKept(char c) {
    const unsigned char u = static_cast<unsigned char>(c);
    return u >= 0x20 && u <= 0x7F;
}

}  // namespace

TProcess::TProcess(bool errorPipe) {
    // A write to a child that has gone must be an error return, not a signal.
    ::signal(SIGPIPE, SIG_IGN);
    if (!makePipe(m_inRead, m_inWrite) || !makePipe(m_outRead, m_outWrite) ||
        (errorPipe && !makePipe(m_errRead, m_errWrite)))
        m_lastError = unsigned(errno);
    // Our ends of the output pipes never block: a read takes what waits, in
    // one call, without asking first how much that is.
    for (int fd : {m_outRead, m_errRead})
        if (fd >= 0) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

TProcess::~TProcess() {
    terminate();
    closeFd(m_inRead);
    closeFd(m_inWrite);
    closeFd(m_outRead);
    closeFd(m_outWrite);
    closeFd(m_errRead);
    closeFd(m_errWrite);
    closeFd(m_pidfd);
}

bool TProcess::start(const std::vector<std::string>& argv) {
    m_argv = argv;
    m_commandLine.clear();
    for (const std::string& a : argv) {
        if (!m_commandLine.empty()) m_commandLine += ' ';
        m_commandLine += a;
    }
    return run();
}

bool TProcess::run() {
    m_lastError = 0;
    log().debug("run(%s)", m_commandLine.c_str());
    if (m_argv.empty() || m_inRead < 0 || m_outWrite < 0) {
        m_lastError = m_argv.empty() ? unsigned(EINVAL) : unsigned(EBADF);
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, m_inRead, 0);
    posix_spawn_file_actions_adddup2(&actions, m_outWrite, 1);
    if (m_errWrite >= 0) posix_spawn_file_actions_adddup2(&actions, m_errWrite, 2);
    if (!m_workingDir.empty()) posix_spawn_file_actions_addchdir_np(&actions, m_workingDir.c_str());
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // The child starts with default signal handling (SIGPIPE included).
    sigset_t all;
    sigfillset(&all);
    posix_spawnattr_setsigdefault(&attr, &all);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    std::vector<char*> args;
    for (std::string& a : m_argv) args.push_back(a.data());
    args.push_back(nullptr);
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, args[0], &actions, &attr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) {
        m_lastError = unsigned(rc);
        return false;
    }
    m_pid = pid;
    m_ended = false;
    m_outClosed = m_errClosed = false;
    m_outAhead = 0;
    m_exitCode = STILL_ACTIVE;
    m_pidfd = int(::syscall(SYS_pidfd_open, pid, 0));
    // The child's ends belong to the child now; keeping them open here would
    // hide the end of its output from us and of its input from it.
    closeFd(m_inRead);
    closeFd(m_outWrite);
    closeFd(m_errWrite);
    return true;
}

bool TProcess::setPipeSize(int bytes) {
    bool done = true;
    for (int fd : {m_outRead, m_errRead})
        if (fd >= 0 && ::fcntl(fd, F_SETPIPE_SZ, bytes) < 0) {
            m_lastError = unsigned(errno);
            done = false;
        }
    return done;
}

int TProcess::waitForInputIdle() { return 0; }

void TProcess::reap(bool block) {
    if (m_pid < 0 || m_ended) return;
    int status = 0;
    pid_t r;
    do {
        r = ::waitpid(m_pid, &status, block ? 0 : WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r == m_pid) {
        m_ended = true;
        m_exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : 1;
        closeFd(m_pidfd);
    } else if (r < 0) {
        m_lastError = unsigned(errno);
    }
}

int TProcess::wait(int timeout) {
    m_lastError = 0;
    if (m_pid < 0) return WAIT_SIGNALED;
    if (m_ended) return WAIT_SIGNALED;
    if (m_pidfd < 0) {
        // No pollable handle (old kernel): poll the child's state.
        for (int waited = 0;; waited += 10) {
            reap(false);
            if (m_ended) return WAIT_SIGNALED;
            if (timeout >= 0 && waited >= timeout) return WAIT_TIMEOUT;
            ko::waitFor(-1, 10);
        }
    }
    const int r = ko::waitFor(m_pidfd, timeout);
    if (r == WAIT_SIGNALED) {
        reap(true);
        return WAIT_SIGNALED;
    }
    if (r == WAIT_FAILED) m_lastError = unsigned(errno);
    return r;
}

bool TProcess::kill() {
    if (m_pid < 0 || m_ended) return false;
    if (::kill(m_pid, SIGKILL) != 0) {
        m_lastError = unsigned(errno);
        return false;
    }
    return true;
}

int TProcess::terminate() {
    if (m_pid < 0) return WAIT_SIGNALED;
    reap(false);
    if (m_ended) return WAIT_SIGNALED;
    ::kill(m_pid, SIGTERM);
    int r = wait(5000);
    if (r == WAIT_SIGNALED) return r;
    kill();
    r = wait(5000);
    return r;
}

int TProcess::getExitCode() {
    reap(false);
    return m_exitCode;
}

int TProcess::waiting(int fd) {
    if (fd < 0) return 0;
    int n = 0;
    if (::ioctl(fd, FIONREAD, &n) != 0) return -1;
    return n;
}

int TProcess::readPipe(int fd, bool& closed, void* buffer, int size) {
    if (fd < 0 || size <= 0) return 0;
    ssize_t r;
    do {
        r = ::read(fd, buffer, size_t(size));
    } while (r < 0 && errno == EINTR);
    if (r > 0) return int(r);
    if (r == 0)
        closed = true;  // every writer has closed it and nothing is left
    else if (errno != EAGAIN)
        m_lastError = unsigned(errno);
    return 0;
}

int TProcess::read(void* buffer, int size) {
    m_lastError = 0;
    return readPipe(m_outRead, m_outClosed, buffer, size);
}

int TProcess::readError(void* buffer, int size) { return readPipe(m_errRead, m_errClosed, buffer, size); }

int TProcess::write(const void* bytes, int count) {
    if (m_inWrite < 0) {
        m_lastError = unsigned(EBADF);
        return 0;
    }
    const char* p = static_cast<const char*>(bytes);
    int done = 0;
    while (done < count) {
        const ssize_t w = ::write(m_inWrite, p + done, size_t(count - done));
        if (w < 0) {
            if (errno == EINTR) continue;
            m_lastError = unsigned(errno);
            break;
        }
        done += int(w);
    }
    return done;
}

void TProcess::writeLine(const std::string& line) {
    write(line.data(), int(line.size()));
    write("\n", 1);
}

void TProcess::closeInput() { closeFd(m_inWrite); }

int TProcess::pollOutput(int timeout) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point until = Clock::now() + std::chrono::milliseconds(timeout < 0 ? 0 : timeout);
    for (;;) {
        if (m_pid < 0 || m_ended) return CHILD_ENDED;
        pollfd fds[3];
        int count = 0;
        const auto watch = [&](int fd, bool closed) {
            if (fd >= 0 && !closed) fds[count++] = pollfd{fd, POLLIN, 0};
        };
        watch(m_outRead, m_outClosed);
        watch(m_errRead, m_errClosed);
        // without a pollable handle for the child, its end is looked for every 10 ms
        const bool byHandle = m_pidfd >= 0;
        if (byHandle) fds[count++] = pollfd{m_pidfd, POLLIN, 0};
        int left = -1;
        if (timeout >= 0)
            left = int(std::max<int64_t>(
                0, std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count()));
        const int slice = byHandle ? left : (left < 0 || left > 10 ? 10 : left);
        int r;
        do {
            r = ::poll(fds, nfds_t(count), slice);
        } while (r < 0 && errno == EINTR);
        if (r < 0) {
            m_lastError = unsigned(errno);
            return -1;
        }
        int ready = 0;
        bool closed = false;
        for (int i = 0; i < count; ++i) {
            const int fd = fds[i].fd;
            const short events = fds[i].revents;
            if (fd == m_pidfd || !events) continue;
            // a hang-up may come with the last bytes still in the pipe
            if (!(events & (POLLHUP | POLLERR)) || waiting(fd) > 0) {
                ready |= fd == m_outRead ? OUTPUT_WAITS : ERROR_WAITS;
            } else {
                // closed by the child: nothing will come any more
                (fd == m_outRead ? m_outClosed : m_errClosed) = true;
                closed = true;
            }
        }
        if (ready) return ready;
        if (!byHandle || (fds[count - 1].revents & POLLIN)) reap(false);
        if (m_ended) return CHILD_ENDED;
        // a pipe that closed woke the wait early: the rest of the time stays
        if (!closed && (byHandle || left == 0)) return 0;
        if (timeout >= 0 && Clock::now() >= until) return 0;
    }
}

bool TProcess::waitForOutput(int timeout) { return pollOutput(timeout) > 0; }

int TProcess::readSome(void* buffer, int size, int timeout, bool& fromError) {
    int n;
    // A read that took more than one write of the child's (a page) found it
    // ahead of us: what it wrote since is read at once, without a wait; a few
    // times only, so the error pipe is looked at now and then.
    if (m_outAhead > 0) {
        if ((n = readPipe(m_outRead, m_outClosed, buffer, size)) > 0) {
            m_outAhead = n > kPage ? m_outAhead - 1 : 0;
            fromError = false;
            return n;
        }
        m_outAhead = 0;
    }
    const int ready = pollOutput(timeout);
    if (ready <= 0) return 0;
    // the error pipe first: it holds what the child had to say about a failure
    if ((ready & (ERROR_WAITS | CHILD_ENDED)) && (n = readPipe(m_errRead, m_errClosed, buffer, size)) > 0) {
        fromError = true;
        return n;
    }
    if ((ready & (OUTPUT_WAITS | CHILD_ENDED)) && (n = readPipe(m_outRead, m_outClosed, buffer, size)) > 0) {
        m_outAhead = n > kPage ? kReadsAhead : 0;
        fromError = false;
        return n;
    }
    return (ready & CHILD_ENDED) ? -1 : 0;
}

bool TProcess::isOutputEmpty() { return waiting(m_outRead) <= 0 && waiting(m_errRead) <= 0; }

std::string TProcess::readOutput() {
    std::string text;
    for (;;) {
        const bool ended = wait(10) == WAIT_SIGNALED;
        bool gotByte = false;
        bool lineDone = false;
        char c;
        while (!lineDone && readError(&c, 1) == 1) {
            gotByte = true;
            if (isKept(c)) text += c;
            if (c == '\n') lineDone = true;
        }
        while (!lineDone && read(&c, 1) == 1) {
            gotByte = true;
            if (isKept(c)) text += c;
            if (c == '\n') lineDone = true;
        }
        if (lineDone || (ended && !gotByte)) break;
    }
    log().debug("%s", text.c_str());
    return text;
}

}  // namespace ko
