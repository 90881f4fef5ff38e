// Child processes whose standard streams are pipes held by this process: the
// caller writes to the child, polls and reads what it printed, waits for it,
// reads its exit code and ends it. The protocol compiler, the protocol
// generator program and the protocol database tools run through it.
//
// A child is started from an argument vector (program path first), never
// through a shell; the program is taken as given, not looked up in PATH.
// Nothing here throws: every operation reports through its result and
// `lastError` (an errno value, 0 after success).
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace ko {

class TProcess {
public:
    // Exit code reported while the child still runs.
    static constexpr int STILL_ACTIVE = 259;

    explicit TProcess(bool errorPipe = false);
    virtual ~TProcess();
    TProcess(const TProcess&) = delete;
    TProcess& operator=(const TProcess&) = delete;

    bool start(const std::vector<std::string>& argv);
    // The output and error pipes hold this many bytes (the pipes start at
    // 4096); for a child that prints much, so it is read in fewer pieces.
    // False when the system refuses the size.
    bool setPipeSize(int bytes);
    // The folder the child starts in (empty: this process's current folder);
    // only the child changes folder.
    void setWorkingDir(const std::string& folder) { m_workingDir = folder; }
    bool run();
    // No Linux counterpart: returns 0 at once.
    int waitForInputIdle();
    // Waits up to timeout ms (-1: no limit); a wait result (1 when the child
    // has ended). On the main thread the wait serves queued main-thread calls.
    int wait(int timeout);
    // Ends the child at once (SIGKILL); its exit code is then 128 + 9.
    bool kill();
    // Asks the child to quit (SIGTERM), waits up to 5 s, kills it when it has
    // not quit and waits up to 5 s more; returns the last wait result.
    int terminate();
    // The child's exit code, 128 + signal number for a child ended by a
    // signal, STILL_ACTIVE while it runs.
    int getExitCode();
    // Bytes waiting on the output (error) pipe, at most size; never blocks.
    int read(void* buffer, int size);
    int readError(void* buffer, int size);
    int write(const void* bytes, int count);
    void writeLine(const std::string& line);
    bool isOutputEmpty();
    // Waits up to timeout ms (-1: no limit) until output waits on either
    // pipe or the child has ended: true then, false when the time is up. A
    // pipe the child has closed no longer counts.
    bool waitForOutput(int timeout);
    // Waits up to timeout ms (-1: no limit) until output waits on either pipe
    // or the child has ended, then reads, in one call, what waits on the error
    // pipe, else what waits on the output pipe (at most size bytes). Returns
    // the count read (fromError tells the pipe); 0 when the time is up (or a
    // wait failed, see lastError); -1 once the child has ended and its pipes
    // hold nothing. For a reader that takes a child's output to its end: after
    // a read that found the child well ahead, the next reads (a few) take what
    // waits on the output pipe without a wait.
    int readSome(void* buffer, int size, int timeout, bool& fromError);
    // One line of the child's output (error pipe first), printable ASCII only;
    // empty once the child has ended and printed nothing more.
    std::string readOutput();
    // Closes the child's standard input, so it sees the end of its input.
    void closeInput();

    const std::string& commandLine() const { return m_commandLine; }
    unsigned lastError() const { return m_lastError; }
    pid_t pid() const { return m_pid; }
    bool hasErrorPipe() const { return m_errRead >= 0; }

private:
    enum { OUTPUT_WAITS = 1, ERROR_WAITS = 2, CHILD_ENDED = 4 };
    void reap(bool block);
    static int waiting(int fd);
    // What waitForOutput waits for: the pipes that hold output (a mask of
    // OUTPUT_WAITS and ERROR_WAITS), else CHILD_ENDED; 0 when the time is up,
    // -1 when the wait failed.
    int pollOutput(int timeout);
    // A read that takes what waits (never blocking); 0 when nothing waits,
    // and a pipe found at its end is marked closed.
    int readPipe(int fd, bool& closed, void* buffer, int size);

    int m_inRead = -1, m_inWrite = -1;
    int m_outRead = -1, m_outWrite = -1;
    int m_errRead = -1, m_errWrite = -1;
    std::vector<std::string> m_argv;
    std::string m_workingDir;
    std::string m_commandLine;
    unsigned m_lastError = 0;
    pid_t m_pid = -1;
    int m_pidfd = -1;
    bool m_ended = false;
    int m_exitCode = STILL_ACTIVE;
    // a pipe the child closed with nothing left in it
    bool m_outClosed = false, m_errClosed = false;
    // reads readSome may still make without a wait: its last one found more
    // than a page of output waiting
    int m_outAhead = 0;
    static constexpr int kPage = 4096;
    static constexpr int kReadsAhead = 8;
};

}  // namespace ko
