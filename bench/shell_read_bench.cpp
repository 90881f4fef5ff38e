// "read/shell-execute" of a child that writes 10^5 lines, beside reading the
// same child through a plain pipe loop:
//   ShellRead/ours      a script run by the script manager, the command's
//                       lines handed to the console on the main thread
//                       (which this benchmark's thread serves) and
//                       collected into the script's text;
//   ShellRead/pipe      posix_spawn, one read loop on the pipe, the lines
//                       split with memchr into the same console text and
//                       collected text.
// ShellRead compares this process's processor time (the child's own is in
// neither side); ShellReadWall the time on the wall, the child's pace
// included. The lines' order on the console is checked after the runs.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/script_commands.h"
#include "app/startup.h"
#include "base/line_editor.h"
#include "base/platform.h"
#include "base/sync.h"
#include "scheme/env.h"
#include "scheme/value.h"
#include "scripting/script_manager.h"

extern char** environ;

namespace {

constexpr int kLines = 100000;
const char* const kFormat = "line %g of the child's output";

// The started program, once per process.
struct Program {
    Program() {
        char templ[] = "/tmp/vxbench-shellread-XXXXXX";
        if (!::mkdtemp(templ)) return;
        path = templ;
        std::filesystem::create_directories(path + "/config/OVU");
        std::ofstream(path + "/config/OVU/shell_read_bench.ini") << "[NetCam]\nNetworks=none\n";
        ::setenv("HOME", (path + "/home").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (path + "/config").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (path + "/data").c_str(), 1);
        ::setenv("XDG_STATE_HOME", (path + "/state").c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", path.c_str(), 1);
        ko::setProgramBaseName("shell_read_bench");
        verdilux::initApplication();
        started = true;
    }
    ~Program() {
        if (started) verdilux::exitApplication();
        std::error_code ec;
        if (!path.empty()) std::filesystem::remove_all(path, ec);
    }
    std::string path;
    bool started = false;
};

Program& program() {
    static Program p;
    return p;
}

// The script console: the text as the control would hold it.
struct Console : verdilux::TMessageView {
    void clear() override { text.clear(); }
    void append(const std::string& t) override { text += t; }
    void addLine(const std::string& t) override { text += t + "\r\n"; }
    std::string text;
};

std::string seqPath() { return verdilux::TScriptCommands::findProgram("seq"); }

// Whether the console holds the child's lines in order (each once).
bool inOrder(const std::string& console) {
    size_t at = 0;
    char line[96];
    for (int i = 1; i <= kLines; ++i) {
        std::snprintf(line, sizeof line, "line %d of the child's output\r\n", i);
        const size_t n = std::strlen(line);
        if (console.compare(at, n, line) != 0) return false;
        at += n;
    }
    return true;
}

void ours(benchmark::State& state) {
    if (!program().started || seqPath().empty()) {
        state.SkipWithError("the program did not start or there is no seq");
        return;
    }
    verdilux::TScriptManager* manager = verdilux::GetScriptManager();
    verdilux::TScriptCommands commands{verdilux::TScriptHost()};
    commands.registerPrimitives(manager->getScript(), nullptr);
    Console console;
    manager->setControls(nullptr, &console);
    std::atomic<int> ends{0};
    std::string last;
    verdilux::TScriptCallback listener;
    listener.onEnd = [&](scm::TScmBase* r) {
        last = r ? r->toString() : "<error>";
        ++ends;
    };
    manager->addCallback(&listener);
    // the reader ends a string literal at a blank: the format is a global
    manager->getScript()->env->define("line-format", new scm::TScmString(kFormat));
    const std::string script = "(define r (read/shell-execute \"seq\" \"-f\" line-format 1 " +
                               std::to_string(kLines) + ")) (list (car r) (string-length (cdr r)))";
    for (auto _ : state) {
        const int before = ends;
        if (!manager->run(script)) {
            state.SkipWithError("the run did not start");
            break;
        }
        while (ends == before) ko::pumpSyncRequests(100);
    }
    manager->removeCallback(&listener);
    manager->setControls(nullptr, nullptr);
    // the console holds the lines in order, then the run's value
    if (last.rfind("(0 ", 0) != 0)
        state.SkipWithError(("the run gave " + last + ": " + console.text.substr(0, 200)).c_str());
    else if (!inOrder(console.text))
        state.SkipWithError("the console lost the order");
    state.counters["lines"] = benchmark::Counter(kLines, benchmark::Counter::kIsIterationInvariantRate);
}

void pipe(benchmark::State& state) {
    const std::string seq = seqPath();
    if (seq.empty()) {
        state.SkipWithError("there is no seq");
        return;
    }
    const std::string last = std::to_string(kLines);
    std::vector<char*> argv{const_cast<char*>(seq.c_str()), const_cast<char*>("-f"), const_cast<char*>(kFormat),
                            const_cast<char*>("1"), const_cast<char*>(last.c_str()), nullptr};
    std::string console;
    std::string collected;
    for (auto _ : state) {
        console.clear();
        collected.clear();
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0) {
            state.SkipWithError("pipe");
            break;
        }
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        pid_t pid = -1;
        const int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&fa);
        ::close(out[1]);
        if (rc != 0) {
            ::close(out[0]);
            state.SkipWithError("cannot start seq");
            break;
        }
        std::string partial;
        char buffer[65536];
        for (;;) {
            const ssize_t n = ::read(out[0], buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            const char* at = buffer;
            const char* end = buffer + n;
            while (const char* nl = static_cast<const char*>(std::memchr(at, '\n', size_t(end - at)))) {
                partial.append(at, size_t(nl - at));
                console += partial;
                console += "\r\n";
                collected += partial;
                partial.clear();
                at = nl + 1;
            }
            partial.append(at, size_t(end - at));
        }
        ::close(out[0]);
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    if (!inOrder(console)) state.SkipWithError("the console lost the order");
    state.counters["lines"] = benchmark::Counter(kLines, benchmark::Counter::kIsIterationInvariantRate);
}

}  // namespace

BENCHMARK(ours)->Name("ShellRead/ours")->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);
BENCHMARK(pipe)->Name("ShellRead/pipe")->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);
BENCHMARK(ours)->Name("ShellReadWall/ours")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(pipe)->Name("ShellReadWall/pipe")->UseRealTime()->Unit(benchmark::kMillisecond);
