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

#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace vxbench {

// `peakKiB`, when given, receives the child's peak resident memory.
inline std::string runProcess(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv,
                              double& cpuSeconds, long* peakKiB = nullptr) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> envText;
    for (char** e = environ; *e; ++e) envText.emplace_back(*e);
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
