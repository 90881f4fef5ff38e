// An Update against a package server on the loopback interface (python3's
// http.server, keeping its connections open as an HTTP/1.1 server does),
// with 10 and with 1,000 published packages, all of them installed and one
// of them changed on the server: the check alone (`Check<N>`: the index and
// every description read, compared with the installed record) and a whole
// Update (`Update<N>`: the check, then the installation of the changed
// package, as the window runs them), beside `curl` fetching the same files
// in one process over one connection (the check's N + 1 files; the
// Update's, with the payload).
//
// The time is the time on the wall, what a person waits, the server's work
// included; "cpu_ms" is the processor time of our process (the updater runs
// in it) and of the curl process. Each Update installs the other of two
// versions of the changed package, which the benchmark publishes between
// the timed runs; every file an installation writes is synced to disk.
//
//     bench/ratios --repetitions 9 build-bench/bin/bench_update_bench
#include <benchmark/benchmark.h>
#include <poll.h>
#include <signal.h>
#include <time.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>

#include "bench_process.h"
#include "config/folders.h"
#include "update/package_updater.h"

namespace fs = std::filesystem;

namespace {

const char* const SERVE = R"(
import http.server, sys
class H(http.server.SimpleHTTPRequestHandler):
    protocol_version = 'HTTP/1.1'
    disable_nagle_algorithm = True
    def __init__(self, *a, **k):
        super().__init__(*a, directory=sys.argv[1], **k)
    def log_message(self, *a):
        pass
s = http.server.ThreadingHTTPServer(('127.0.0.1', 0), H)
print(s.server_address[1], flush=True)
s.serve_forever()
)";

// The make_repository.py form of N packages of one small file each, all
// required at version 1; the first one with its first or its second
// payload (the same version published again).
std::string spec(int count, bool second) {
    std::string json = R"({"packages": [)";
    for (int i = 0; i < count; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "p%04d", i);
        const bool changed = i == 0 && second;
        json += std::string(i ? "," : "") + R"({"name": ")" + name +
                R"(", "versions": [{"id": "1", "priority": "required"}], "files": {"files/)" + name + R"(.txt": ")" +
                (changed ? "second " : "first ") + name + R"("}})";
    }
    return json + "]}";
}

double processCpu() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

void copyOver(const std::string& from, const std::string& to) {
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
}

// One published repository of N packages below the server's folder, its
// installation (program folder and installed record), and the two
// descriptions of the changed package to publish in turn.
struct TRepo {
    int count = 0;
    std::string published, program, installed, url, curlCheck, curlUpdate;
    // p0000.xml and p0000-1.zip with the first and with the second payload
    std::string descriptions[2], payloads[2];
    int next = 1;  // the one an Update installs next

    // Publishes the changed package's other payload: the installed one is
    // what the last Update installed.
    void publishNext() {
        copyOver(descriptions[next], published + "/verdilux/x86/p0000.xml");
        copyOver(payloads[next], published + "/verdilux/x86/p0000-1.zip");
    }
    void installedNext() { next = 1 - next; }
};

// The server and the repositories, made once for the program.
struct TSetup {
    std::string root;
    pid_t server = -1;
    int port = 0;
    std::map<int, TRepo> repos;

    TSetup() {
        char templ[] = "/tmp/vx-update-bench-XXXXXX";
        root = ::mkdtemp(templ);
        // the data folder (the installed record) and the private unpack
        // folders below the benchmark's own folder
        ::setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", root.c_str(), 1);
        startServer();
    }
    ~TSetup() {
        verdilux::setProgramDir("");
        if (server > 0) {
            kill(server, SIGTERM);
            waitpid(server, nullptr, 0);
        }
        fs::remove_all(root);
    }

    void startServer() {
        int out[2];
        if (pipe(out) != 0) throw std::runtime_error("pipe");
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        posix_spawn_file_actions_addclose(&fa, out[0]);
        const std::string served = root + "/served";
        fs::create_directories(served);
        const char* argv[] = {"/usr/bin/python3", "-c", SERVE, served.c_str(), nullptr};
        if (posix_spawn(&server, argv[0], &fa, nullptr, const_cast<char**>(argv), environ) != 0)
            throw std::runtime_error("the server did not start");
        posix_spawn_file_actions_destroy(&fa);
        close(out[1]);
        std::string line;
        pollfd p{out[0], POLLIN, 0};
        char c;
        while (poll(&p, 1, 30000) == 1 && read(out[0], &c, 1) == 1 && c != '\n') line += c;
        close(out[0]);
        port = atoi(line.c_str());
        if (port <= 0) throw std::runtime_error("the server did not start");
    }

    void make(const std::string& json, const std::string& out) {
        const std::string file = out + ".json";
        std::ofstream(file) << json;
        double cpu = 0;
        vxbench::runProcess({"/usr/bin/python3", std::string(VX_BENCH_SOURCE_DIR) + "/../packages/tools/make_repository.py",
                             file, out},
                            {}, cpu);
    }

    // The repository of N packages, made at its first use: published with
    // the changed package at version 1, installed as published.
    TRepo& repo(int count) {
        auto found = repos.find(count);
        if (found != repos.end()) return found->second;
        TRepo& r = repos[count];
        r.count = count;
        const std::string base = "r" + std::to_string(count);
        r.published = root + "/served/" + base;
        r.program = root + "/program" + std::to_string(count);
        r.installed = root + "/installed" + std::to_string(count);
        r.url = "http://127.0.0.1:" + std::to_string(port) + "/" + base + "/";
        const std::string second = root + "/second" + std::to_string(count);
        make(spec(count, false), r.published);
        make(spec(count, true), second);
        for (int i = 0; i < 2; ++i) {
            const std::string from = (i ? second : r.published) + "/verdilux/x86/p0000";
            r.descriptions[i] = root + "/" + base + "-p0000-" + std::to_string(i) + ".xml";
            r.payloads[i] = root + "/" + base + "-p0000-" + std::to_string(i) + ".zip";
            copyOver(from + ".xml", r.descriptions[i]);
            copyOver(from + "-1.zip", r.payloads[i]);
        }
        // what an installation of the first publication leaves: the record
        // (a copy of the published repository) and the program's files
        fs::copy(r.published, r.installed, fs::copy_options::recursive);
        fs::create_directories(r.program + "/files");
        for (int i = 0; i < count; ++i) {
            char name[16];
            std::snprintf(name, sizeof name, "p%04d", i);
            std::ofstream(r.program + "/files/" + name + ".txt") << "first " << name;
        }
        // curl's lists: the check's files, and the Update's with the payload
        std::ofstream check(r.curlCheck = root + "/curl-check-" + base);
        std::ofstream update(r.curlUpdate = root + "/curl-update-" + base);
        auto add = [&](const std::string& path, bool both) {
            const std::string entry = "url = \"" + r.url + path + "\"\noutput = \"/dev/null\"\n";
            update << entry;
            if (both) check << entry;
        };
        add("verdilux_x86.xml", true);
        for (int i = 0; i < count; ++i) {
            char name[16];
            std::snprintf(name, sizeof name, "p%04d", i);
            add(std::string("verdilux/x86/") + name + ".xml", true);
        }
        add("verdilux/x86/p0000-1.zip", false);
        return r;
    }

    // Points the updater's folders at the repository's installation: its
    // record goes where the updater keeps it, the other's back aside.
    void use(TRepo& r) {
        verdilux::setProgramDir(r.program);
        if (active == &r) return;
        const std::string record = update::TPackageUpdater::installedFolder();
        if (active) fs::rename(record, active->installed);
        fs::create_directories(fs::path(record).parent_path());
        fs::rename(r.installed, record);
        active = &r;
    }
    TRepo* active = nullptr;
};

TSetup& setup() {
    static TSetup s;
    return s;
}

void report(benchmark::State& state, double cpu) {
    state.counters["cpu_ms"] = 1e3 * cpu / double(state.iterations());
}

void Check_ours(benchmark::State& state) {
    TSetup& s = setup();
    TRepo& r = s.repo(int(state.range(0)));
    s.use(r);
    r.publishNext();
    update::TPackageUpdater updater(r.url);
    updater.priority = 200;
    double cpu = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const double before = processCpu();
        bool newer = false;
        try {
            updater.showProgress();
            newer = updater.check();
        } catch (const std::exception& e) {
            state.SkipWithError(e.what());
            break;
        }
        updater.hideProgress();
        cpu += processCpu() - before;
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        if (!newer) {
            state.SkipWithError("the check found nothing to install");
            break;
        }
    }
    report(state, cpu);
}

void Update_ours(benchmark::State& state) {
    TSetup& s = setup();
    TRepo& r = s.repo(int(state.range(0)));
    s.use(r);
    update::TPackageUpdater updater(r.url);
    updater.priority = 200;
    double cpu = 0;
    for (auto _ : state) {
        r.publishNext();
        const auto start = std::chrono::steady_clock::now();
        const double before = processCpu();
        bool newer = false;
        try {
            updater.showProgress();
            newer = updater.check();
            if (newer) updater.install();
        } catch (const std::exception& e) {
            state.SkipWithError(e.what());
            break;
        }
        updater.hideProgress();
        cpu += processCpu() - before;
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        if (!newer) {
            state.SkipWithError("the check found nothing to install");
            break;
        }
        r.installedNext();
    }
    const std::string want = r.next == 1 ? "first p0000" : "second p0000";
    std::ifstream in(r.program + "/files/p0000.txt");
    std::string got;
    std::getline(in, got);
    if (got != want) state.SkipWithError(("the Update did not install: " + got).c_str());
    report(state, cpu);
}

void curlSide(benchmark::State& state, bool withPayload) {
    TSetup& s = setup();
    TRepo& r = s.repo(int(state.range(0)));
    r.publishNext();
    double cpu = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        double one = 0;
        vxbench::runProcess({"/usr/bin/curl", "-s", "-f", "--config", withPayload ? r.curlUpdate : r.curlCheck}, {},
                            one);
        cpu += one;
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    report(state, cpu);
}

void Check_curl(benchmark::State& state) { curlSide(state, false); }
void Update_curl(benchmark::State& state) { curlSide(state, true); }

}  // namespace

BENCHMARK(Check_ours)->Name("Check10/ours")->Arg(10)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(Check_curl)->Name("Check10/curl")->Arg(10)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(Check_ours)->Name("Check1000/ours")->Arg(1000)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(Check_curl)->Name("Check1000/curl")->Arg(1000)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(Update_ours)->Name("Update10/ours")->Arg(10)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(Update_curl)->Name("Update10/curl")->Arg(10)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(Update_ours)->Name("Update1000/ours")->Arg(1000)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(Update_curl)->Name("Update1000/curl")->Arg(1000)->UseManualTime()->Unit(benchmark::kMillisecond);
