// Small helpers shared by the base library's tests.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>
#include <link.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "base/exception.h"
#include "base/file_failure.h"
#include "base/stream.h"
#include "base/logger.h"

namespace vxtest {

// The environment variables that name a person's folders: the home, the
// XDG folders the program and the toolkit write to, the temporary folder.
inline constexpr const char* kUserFolderVariables[] = {
    "HOME",           "XDG_CONFIG_HOME",   "XDG_DATA_HOME", "XDG_STATE_HOME",
    "XDG_CACHE_HOME", "XDG_RUNTIME_DIR", "XDG_DOCUMENTS_DIR", "TMPDIR"};

// A fresh folder below the system's temporary folder, removed at the end.
// A test that made it the user's folders (`useUserFoldersBelow`) gets them
// back as they were when it goes: what is written later (a settings flush,
// the toolkit's own files, a program a later test starts) must not land in,
// and so make again, a folder that is gone.
class TempDir {
public:
    TempDir() {
        for (const char* name : kUserFolderVariables) {
            const char* value = std::getenv(name);
            m_before.push_back({name, value != nullptr, value ? value : ""});
        }
        std::string templ = (std::filesystem::temp_directory_path() / "vxtest-XXXXXX").string();
        m_path = ::mkdtemp(templ.data()) ? templ : std::string();
    }
    ~TempDir() {
        for (const Variable& v : m_before) {
            const char* now = std::getenv(v.name);
            if (!now || !holds(now)) continue;
            if (v.set)
                ::setenv(v.name, v.value.c_str(), 1);
            else
                ::unsetenv(v.name);
        }
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return m_path; }
    std::string operator/(const std::string& name) const { return m_path + "/" + name; }

private:
    struct Variable {
        const char* name;
        bool set;
        std::string value;
    };
    bool holds(const std::string& path) const {
        return !m_path.empty() && path.compare(0, m_path.size(), m_path) == 0 &&
               (path.size() == m_path.size() || path[m_path.size()] == '/');
    }
    std::string m_path;
    std::vector<Variable> m_before;
};

// Whether this process is the child GoogleTest starts again for a death
// test: it works in the home of the program that started it.
inline bool deathTestChild(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (std::string(argv[i]).rfind("--gtest_internal_run_death_test", 0) == 0) return true;
    return false;
}

// A test program's own home: HOME and the XDG folders in a private folder
// (mode 0700, so also the runtime folder) that goes when the program ends,
// so that no test, nor a program it starts, nor the toolkit writes into the
// person's home, and what is written without a folder of a test's own goes
// too.
class TPrivateHome : public TempDir {
public:
    TPrivateHome() {
        std::error_code ec;
        std::filesystem::create_directories(path() + "/home", ec);
        ::setenv("HOME", (path() + "/home").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (path() + "/config").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (path() + "/data").c_str(), 1);
        ::setenv("XDG_STATE_HOME", (path() + "/state").c_str(), 1);
        ::setenv("XDG_CACHE_HOME", (path() + "/cache").c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", path().c_str(), 1);
        ::unsetenv("XDG_DOCUMENTS_DIR");
    }
};

// Whether a shared object whose path holds `name` is mapped in this process
// (a library loaded at its first use is not, before it).
inline bool mapped(const char* name) {
    struct Look {
        const char* name;
        bool found;
    } look{name, false};
    ::dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            auto* l = static_cast<Look*>(data);
            if (info->dlpi_name && std::strstr(info->dlpi_name, l->name)) l->found = true;
            return 0;
        },
        &look);
    return look.found;
}

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Adds settings text ("[section]" and "name=value" lines) to the settings
// file of a program that a test starts with XDG_CONFIG_HOME at configHome:
// "<configHome>/OVU/<program>.ini"; text the file holds already is not
// added again.
inline void addProgramSettings(const std::string& configHome, const std::string& program, const std::string& text) {
    const std::filesystem::path folder = std::filesystem::path(configHome) / "OVU";
    std::filesystem::create_directories(folder);
    const std::filesystem::path file = folder / (program + ".ini");
    std::ifstream in(file, std::ios::binary);
    std::stringstream held;
    held << in.rdbuf();
    if (held.str().find(text) == std::string::npos) std::ofstream(file, std::ios::binary | std::ios::app) << text;
}

// A program that runs the start procedure searches the machine's networks
// for a network camera (a broadcast and a second's wait on each); a test
// that starts one turns that search off first, as no test sends to a real
// network.
inline void keepNetcamSearchOff(const std::string& configHome, const std::string& program) {
    addProgramSettings(configHome, program, "[NetCam]\nNetworks=none\n");
}

// Every per-user folder of a started program below `home` (state, home,
// config and data below it; the runtime folder, which holds the instance
// lock, `runtime` or else `home` itself), so no test touches the real ones.
inline void useUserFoldersBelow(const std::string& home, const std::string& runtime = "") {
    ::setenv("XDG_STATE_HOME", (home + "/state").c_str(), 1);
    ::setenv("HOME", (home + "/home").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (runtime.empty() ? home : runtime).c_str(), 1);
}

// An environment variable set for a scope, then as it was (unset when it
// was not set).
class ScopedEnv {
public:
    ScopedEnv(const std::string& name, const std::string& value) : m_name(name) {
        if (const char* was = std::getenv(name.c_str())) {
            m_had = true;
            m_was = was;
        }
        ::setenv(name.c_str(), value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (m_had)
            ::setenv(m_name.c_str(), m_was.c_str(), 1);
        else
            ::unsetenv(m_name.c_str());
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string m_name, m_was;
    bool m_had = false;
};

// Runs `undo` when the scope is left, however it is left (a failing
// ASSERT returns from the test): what a test changed for its body is put
// back also when the test fails, so that its fault stays its own.
class AtScopeEnd {
public:
    explicit AtScopeEnd(std::function<void()> undo) : m_undo(std::move(undo)) {}
    ~AtScopeEnd() { now(); }
    AtScopeEnd(const AtScopeEnd&) = delete;
    AtScopeEnd& operator=(const AtScopeEnd&) = delete;
    // Undoes it before the scope's end; once.
    void now() {
        if (std::function<void()> undo = std::exchange(m_undo, nullptr)) undo();
    }

private:
    std::function<void()> m_undo;
};

// A listener added to its source (`addCallback`) while the guard lives, or
// until `remove`: a test that fails leaves no listener behind that the
// source, which outlives the test, would call once the listener is gone.
template <class Source, class Listener>
class ScopedListener {
public:
    ScopedListener(Source* source, Listener* listener) : m_source(source), m_listener(listener) {
        if (m_source) m_source->addCallback(m_listener);
    }
    ~ScopedListener() { remove(); }
    ScopedListener(const ScopedListener&) = delete;
    ScopedListener& operator=(const ScopedListener&) = delete;
    void remove() {
        if (m_source) m_source->removeCallback(m_listener);
        m_source = nullptr;
    }

private:
    Source* m_source;
    Listener* m_listener;
};

// Waits for a child's end; its exit code, -1 for a signal, -2 when it did
// not end within the time (it is killed and reaped then).
inline int waitForEnd(pid_t pid, std::chrono::seconds limit = std::chrono::seconds(180)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
        int status = 0;
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (done < 0) return -1;
        if (std::chrono::steady_clock::now() > until) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return -2;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// A child process the test started: unless the test waited for it
// (`wait`), it is ended when the guard goes, SIGTERM first and SIGKILL
// after a bound, and reaped; one that leads a process group of its own
// (`group`) goes with its whole group. A test that fails leaves no program
// of its running.
class ScopedChild {
public:
    explicit ScopedChild(pid_t pid = 0, bool group = false) : m_pid(pid), m_group(group) {}
    ~ScopedChild() { end(); }
    ScopedChild(const ScopedChild&) = delete;
    ScopedChild& operator=(const ScopedChild&) = delete;
    pid_t pid() const { return m_pid; }
    // Waits for its end as `waitForEnd` does; the guard has nothing left to end.
    int wait(std::chrono::seconds limit = std::chrono::seconds(180)) {
        const int status = m_pid > 0 ? waitForEnd(m_pid, limit) : -1;
        m_pid = 0;
        return status;
    }
    void end() {
        if (m_pid <= 0) return;
        ::kill(m_group ? -m_pid : m_pid, SIGTERM);
        wait(std::chrono::seconds(30));
        if (m_group) ::kill(-m_pid, SIGKILL);
        m_pid = 0;
    }

private:
    pid_t m_pid;
    bool m_group;
};

// Settings that search only the loopback network 127.0.0.2 for a network
// camera on `port`; answers come back to a free port, as the camera port on
// this computer is the simulator's.
inline std::string loopbackNetcamSearch(int port) {
    return "[NetCam]\nNetworks=127.0.0.2/255.255.255.255\nPort=" + std::to_string(port) + "\nAnswerPort=0\n";
}

// The standard output of a shell command; `status` gets pclose's status
// (-1 when the command could not be started).
inline std::string shellOutput(const std::string& command, int& status) {
    std::string out;
    FILE* p = ::popen(command.c_str(), "r");
    if (!p) {
        status = -1;
        return out;
    }
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    status = ::pclose(p);
    return out;
}

// The output of a shell command, with its exit status appended when it
// failed (so a comparison of the output shows the failure).
inline std::string shellRun(const std::string& command) {
    int status = 0;
    std::string out = shellOutput(command, status);
    if (status == -1) return "popen failed";
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) out += "\nexit status " + std::to_string(status);
    return out;
}

// The options of unshare(1) that give a child a mount namespace where it
// may mount: a mount namespace alone (root with CAP_SYS_ADMIN), else one
// inside a user namespace of the child's own, where it is root (anyone
// else, and a container's root without CAP_SYS_ADMIN). Each is tried by
// mounting a small tmpfs on a folder below `scratch`, since the user id
// tells neither: empty when the kernel refuses both, and `refusal` then
// holds its answers.
inline std::string mountNamespace(const std::string& scratch, std::string& refusal) {
    const std::filesystem::path probe = std::filesystem::path(scratch) / "mount-probe";
    std::error_code ec;
    std::filesystem::create_directories(probe, ec);
    refusal.clear();
    std::string chosen;
    for (const std::string options : {"-m", "-Urm"}) {
        int status = 0;
        std::string answer = shellOutput("unshare " + options + " sh -c 'mount -t tmpfs -o size=64k vxtest \"$0\"' '" +
                                             probe.string() + "' 2>&1",
                                         status);
        if (status == 0) {
            chosen = options;
            break;
        }
        while (!answer.empty() && answer.back() == '\n') answer.pop_back();
        refusal += (refusal.empty() ? "" : "; ") + ("unshare " + options) + ": " + answer;
    }
    std::filesystem::remove(probe, ec);
    return chosen;
}

// The four bytes of a stored 32-bit value, least significant first.
inline std::string le32(int32_t v) {
    const auto u = static_cast<uint32_t>(v);
    return {char(u & 0xFF), char((u >> 8) & 0xFF), char((u >> 16) & 0xFF), char(u >> 24)};
}

// The message of the Exception that f throws, or "no error".
template <class F>
std::string errorOf(F&& f) {
    try {
        f();
    } catch (const Exception& e) {
        return e.Message;
    }
    return "no error";
}

// Rebuilds a stored object (class name, then body) through the factories and
// checks that it used every byte.
inline std::unique_ptr<ko::TBase> loadStored(const std::string& bytes) {
    ko::TMStream in(bytes.data(), int32_t(bytes.size()), 0);
    std::unique_ptr<ko::TBase> o(ko::TStream::createObject(in));
    EXPECT_TRUE(in.eof());
    return o;
}

// Sink that keeps every line, from any thread; registered for its lifetime.
class LogCapture : public ko::Logger {
public:
    struct Line {
        int level;
        std::string name, message;
    };
    LogCapture() : Logger("capture") { ko::Logger::add(this); }
    ~LogCapture() override { ko::Logger::remove(this); }
    void write(double, int level, const std::string& name, const std::string& message) override {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_lines.push_back({level, name, message});
    }
    std::vector<Line> lines() {
        std::lock_guard<std::mutex> hold(m_mutex);
        return m_lines;
    }
    // Number of lines with this channel and message (and level, unless -1).
    int count(const std::string& name, const std::string& message, int level = -1) {
        int n = 0;
        for (const Line& l : lines())
            n += l.name == name && l.message == message && (level < 0 || l.level == level);
        return n;
    }
    // Number of lines with this channel and level that are `head` and then
    // a failure a box shows as `shown`: the log keeps the functions the
    // failure came through, the box says the file and the reason
    // (ko::shownText).
    int countShown(const std::string& name, const std::string& head, const std::string& shown, int level) {
        int n = 0;
        for (const Line& l : lines())
            n += l.name == name && l.level == level && l.message.compare(0, head.size(), head) == 0 &&
                 ko::shownText(l.message.substr(head.size())) == shown;
        return n;
    }
    // Number of lines at level ERROR, of any channel: a failure told to a
    // person is logged once, not by each layer it passes.
    int errors() {
        int n = 0;
        for (const Line& l : lines()) n += l.level == ko::LOG_ERROR;
        return n;
    }
    // The lines as "LEVEL channel: message"; given a channel, only its lines,
    // as "LEVEL message".
    std::vector<std::string> texts(const std::string& channel = std::string()) {
        std::vector<std::string> out;
        for (const Line& l : lines()) {
            if (channel.empty())
                out.push_back(std::string(ko::levelName(l.level)) + " " + l.name + ": " + l.message);
            else if (l.name == channel)
                out.push_back(std::string(ko::levelName(l.level)) + " " + l.message);
        }
        return out;
    }
    void clear() {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_lines.clear();
    }

private:
    std::mutex m_mutex;
    std::vector<Line> m_lines;
};

// Starts a test server program that prints the port it listens on as its
// first line. Sets `pid` and `port`; returns what went wrong, empty when
// the server answered with a port within `timeoutMs`.
inline std::string startPortServer(std::vector<std::string> args, pid_t& pid, int& port, int timeoutMs) {
    pid = 0;
    port = 0;
    if (args.empty()) return "no server program";
    int out[2];
    if (::pipe(out) != 0) return "no pipe for the server";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int rc = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (rc != 0) {
        ::close(out[0]);
        pid = 0;
        return "the test server did not start: " + args[0] + " is needed";
    }
    std::string line;
    pollfd p{out[0], POLLIN, 0};
    char c;
    while (::poll(&p, 1, timeoutMs) == 1 && ::read(out[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(out[0]);
    port = std::atoi(line.c_str());
    if (port <= 0) return "the test server did not start (no port within " + std::to_string(timeoutMs / 1000) + " s)";
    return std::string();
}

// Ends a server `startPortServer` started.
inline void stopPortServer(pid_t& pid) {
    if (pid > 0) {
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
    }
    pid = 0;
}

}  // namespace vxtest
