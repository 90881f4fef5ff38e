// Runs a whole program for a benchmark: argument vector in, what it printed
// on standard output back. Standard input is /dev/null; standard error is
// kept. A failed start or a non-zero exit status throws; `runChecked` turns
// that into an error of the benchmark.
//
// The time of a run is the processor time of the child (user and system,
// from wait4), given to the benchmark as its manual time: on a machine that
// other work loads, the child's own processor time moves far less than the
// time on the wall, and it is still the whole process, start-up included.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace vxbench {

// `peakKiB`, when given, receives the child's peak resident memory.
inline std::string runProcess(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv,
                              double& cpuSeconds, long* peakKiB = nullptr) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // an entry of extraEnv takes the place of the inherited one of its name
    // (a program sees the first of two)
    std::vector<std::string> envText;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('=') + 1);
        bool replaced = false;
        for (const std::string& x : extraEnv) replaced = replaced || x.compare(0, name.size(), name) == 0;
        if (!replaced) envText.push_back(entry);
    }
    for (const std::string& e : extraEnv) envText.push_back(e);
    std::vector<char*> envp;
    for (const std::string& e : envText) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    close(out[1]);
    if (rc != 0) {
        close(out[0]);
        throw std::runtime_error("cannot start " + args[0]);
    }
    std::string text;
    char buf[4096];
    for (;;) {
        const ssize_t n = read(out[0], buf, sizeof buf);
        if (n > 0) text.append(buf, size_t(n));
        else if (n == 0 || errno != EINTR) break;
    }
    close(out[0]);
    int status = 0;
    struct rusage usage {};
    while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    cpuSeconds = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                 1e-6 * double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
    if (peakKiB) *peakKiB = usage.ru_maxrss;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error(args[0] + " failed");
    return text;
}

// Runs the main program, a window program, from start to end: it is sent
// SIGTERM (which ends it as Exit does) once a new log file in `logDir` holds
// `upLine`: by default the line that says its window is drawn with its
// pages, where a person's start ends. `cpuSeconds` gets the child's
// processor time. A failed start, a run without that log line within two
// minutes or a non-zero exit throws.
inline void runWindowProcess(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv,
                             const std::string& logDir, double& cpuSeconds,
                             const std::string& upLine = " - INFO - Window drawn\n") {
    namespace fs = std::filesystem;
    std::set<std::string> before;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(logDir, ec)) before.insert(e.path().string());
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> envText;
    for (char** e = environ; *e; ++e) envText.emplace_back(*e);
    envText.emplace_back("QT_QPA_PLATFORM=offscreen");
    for (const std::string& e : extraEnv) envText.push_back(e);
    std::vector<char*> envp;
    for (const std::string& e : envText) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) throw std::runtime_error("cannot start " + args[0]);
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    bool up = false;
    while (!up && std::chrono::steady_clock::now() < until) {
        for (const auto& e : fs::directory_iterator(logDir, ec)) {
            if (before.count(e.path().string())) continue;
            std::ifstream in(e.path());
            std::stringstream text;
            text << in.rdbuf();
            if (text.str().find(upLine) != std::string::npos) up = true;
        }
        if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    kill(pid, SIGTERM);
    int status = 0;
    struct rusage usage {};
    while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    cpuSeconds = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                 1e-6 * double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
    if (!up) throw std::runtime_error(args[0] + " did not start");
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error(args[0] + " failed");
}

// The first line of a program's output, or empty after a failure (the
// benchmark then reports the error and stops).
// Sets the iteration's manual time to the child's processor time.
template <class State>
std::string runChecked(State& state, const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
    try {
        double cpu = 0;
        std::string out = runProcess(args, env, cpu);
        state.SetIterationTime(cpu);
        return out;
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return std::string();
    }
}

// The first line of a program's output.
inline std::string firstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

}  // namespace vxbench
