// Runs the main program, a window program, in a test: without a display
// (Qt's offscreen platform), every per-user folder below the test's own.
// Once its log shows the start procedure ("Init"), the program is sent
// SIGTERM, which ends it as Exit does; a program that ends by itself first
// (a second instance, a start that fails) is simply waited for.
#pragma once

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/tests/test_util.h"

namespace vxtest {

// A protocol of single frames every 20 ms for a minute: still running when
// a test acts on it.
inline constexpr const char* kLongRunProtocol =
    "include default.inc\ninclude light.inc\n\nTS=20ms\nShutter=2\nSensitivity=50\n\n"
    "<0s>=>SI_Flash(20)\n<0.2s..60s every 20ms>=>mflash\n";

struct WindowRun {
    std::vector<std::string> argv;
    // the folder of its log files
    std::string logDir;
    // runs in the child before the program starts (its environment)
    std::function<void()> setup;
    // when set, the program is left running: its process id comes back here
    pid_t* keep = nullptr;
};

// The log files of the folder.
inline std::set<std::string> logFilesIn(const std::string& logDir) {
    std::set<std::string> files;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(logDir, ec)) files.insert(e.path().string());
    return files;
}

// True once a log file of the folder (other than those given) holds the text.
inline bool logHas(const std::string& logDir, const std::string& text, const std::set<std::string>& except = {}) {
    for (const std::string& f : logFilesIn(logDir))
        if (!except.count(f) && readFile(f).find(text) != std::string::npos) return true;
    return false;
}

// Waits until a log file of the folder (other than those given) holds the
// text; false when none does within the time.
inline bool waitForLog(const std::string& logDir, const std::string& text, std::chrono::seconds limit,
                       const std::set<std::string>& except = {}) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!logHas(logDir, text, except)) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// In a child about to start the program under the sanitizer: the system's
// D-Bus library, which the platform plugin loads and never frees, is not
// reported as a leak of the program (the file goes into `home`).
inline void suppressSystemLeaks(const std::string& home) {
    const std::string suppressions = home + "/lsan.supp";
    if (FILE* f = std::fopen(suppressions.c_str(), "w")) {
        std::fputs("leak:libdbus-1.so\n", f);
        std::fclose(f);
    }
    ::setenv("LSAN_OPTIONS", ("suppressions=" + suppressions).c_str(), 1);
}

// The processes a process started (one level).
inline std::vector<pid_t> childrenOf(pid_t pid) {
    std::vector<pid_t> out;
    const std::string task = "/proc/" + std::to_string(pid) + "/task/";
    std::error_code ec;
    for (const auto& t : std::filesystem::directory_iterator(task, ec)) {
        std::istringstream in(readFile(t.path().string() + "/children"));
        for (pid_t c; in >> c;) out.push_back(c);
    }
    return out;
}

// The programs started while it lives, and those they start and leave (the
// update's hand-over: "restart" starts Verdilux7 and ends): this process
// is their subreaper meanwhile, so a program left behind comes back to it
// rather than to init. When it goes, each that still runs is killed and
// reaped; a test that fails leaves no copy of the program running.
class ReapsWhatItStarts {
public:
    ReapsWhatItStarts() {
        int was = 0;
        ::prctl(PR_GET_CHILD_SUBREAPER, &was);
        m_wasSubreaper = was != 0;
        for (pid_t child : childrenOf(::getpid())) m_before.insert(child);
        ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    }
    ~ReapsWhatItStarts() {
        // those that a killed one started come back to this process: each
        // round takes them too
        for (int round = 0; round < 20; ++round) {
            std::vector<pid_t> left;
            for (pid_t child : childrenOf(::getpid()))
                if (!m_before.count(child)) left.push_back(child);
            if (left.empty()) break;
            for (pid_t child : left) ::kill(child, SIGKILL);
            for (pid_t child : left) ::waitpid(child, nullptr, 0);
        }
        if (!m_wasSubreaper) ::prctl(PR_SET_CHILD_SUBREAPER, 0);
    }
    ReapsWhatItStarts(const ReapsWhatItStarts&) = delete;
    ReapsWhatItStarts& operator=(const ReapsWhatItStarts&) = delete;

private:
    std::set<pid_t> m_before;
    bool m_wasSubreaper = false;
};

// SIGTERM to the program: the process itself, or, when it runs under a
// tracer (strace), the traced program below it.
inline void endProgram(pid_t pid) {
    std::vector<pid_t> leaves;
    std::vector<pid_t> todo = {pid};
    while (!todo.empty()) {
        const pid_t p = todo.back();
        todo.pop_back();
        const std::vector<pid_t> children = childrenOf(p);
        if (children.empty()) leaves.push_back(p);
        todo.insert(todo.end(), children.begin(), children.end());
    }
    for (pid_t p : leaves) ::kill(p, SIGTERM);
}

// Starts the program; the exit code as waitForEnd gives it (0 when left
// running).
inline int runWindowProgram(const WindowRun& run) {
    // the log of this run is a new file
    const std::set<std::string> earlier = logFilesIn(run.logDir);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        if (run.setup) run.setup();
        std::vector<char*> args;
        for (const std::string& a : run.argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    if (pid < 0) return -1;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(180);
    for (;;) {
        int status = 0;
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (logHas(run.logDir, " - INFO - Init\n", earlier)) break;
        if (std::chrono::steady_clock::now() > until) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (run.keep) {
        *run.keep = pid;
        return 0;
    }
    endProgram(pid);
    return waitForEnd(pid);
}

}  // namespace vxtest
