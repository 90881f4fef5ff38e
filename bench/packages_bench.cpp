// Installing a package: a 50 MB payload of 2,000 files from a web server on
// the loopback interface (python3's http.server), the installer's whole run
// (download into the installed repository, SHA-256 and size check, unpack
// into a private folder, moves into the program folder, commit) beside the
// same work done by programs: `curl -o`, `sha256sum`, `unzip -o` and `mv`.
//
// Times are processor times: ours is this process's (the installer runs in
// it, single-threaded), the baseline's the sum of its four processes'; the
// server's time counts on neither side. "wall_s" is the time on the wall.
//
//     bench/ratios build-bench/bin/bench_packages_bench
#include <benchmark/benchmark.h>
#include <poll.h>
#include <signal.h>
#include <time.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

#include "bench_process.h"
#include "packages/files.h"
#include "packages/installer.h"

namespace fs = std::filesystem;

namespace {

const char* const MAKE = R"(
import hashlib, os, random, sys, zipfile
out = sys.argv[1]
folder = os.path.join(out, 'verdilux', 'x86')
os.makedirs(folder, exist_ok=True)
rnd = random.Random(7)
alphabet = bytes(range(32, 96))
zip_path = os.path.join(folder, 'big-1.0.zip')
with zipfile.ZipFile(zip_path, 'w', zipfile.ZIP_DEFLATED) as z:
    for i in range(2000):
        name = 'd%02d/f%04d.bin' % (i % 40, i)
        z.writestr(name, bytes(rnd.choice(alphabet) for _ in range(25000)))
data = open(zip_path, 'rb').read()
open(os.path.join(folder, 'big.xml'), 'w').write(
    '<package><version id="1.0" hash="%s" size="%d" priority="required"><changelog/><news/></version></package>'
    % (hashlib.sha256(data).hexdigest(), len(data)))
open(os.path.join(out, 'verdilux_x86.xml'), 'w').write(
    '<repository name="verdilux" build="x86"><package name="big"/></repository>')
)";

const char* const SERVE = R"(
import http.server, sys
class H(http.server.SimpleHTTPRequestHandler):
    def __init__(self, *a, **k):
        super().__init__(*a, directory=sys.argv[1], **k)
    def log_message(self, *a):
        pass
s = http.server.ThreadingHTTPServer(('127.0.0.1', 0), H)
print(s.server_address[1], flush=True)
s.serve_forever()
)";

// The published repository and its server, made once for the program.
struct TSetup {
    std::string root, published, url;
    pid_t server = -1;

    TSetup() {
        char templ[] = "/tmp/vx-packages-bench-XXXXXX";
        root = ::mkdtemp(templ);
        published = root + "/published";
        double cpu = 0;
        vxbench::runProcess({"/usr/bin/python3", "-c", MAKE, published}, {}, cpu);
        int out[2];
        if (pipe(out) != 0) throw std::runtime_error("pipe");
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        posix_spawn_file_actions_addclose(&fa, out[0]);
        const char* argv[] = {"/usr/bin/python3", "-c", SERVE, published.c_str(), nullptr};
        if (posix_spawn(&server, argv[0], &fa, nullptr, const_cast<char**>(argv), environ) != 0)
            throw std::runtime_error("the server did not start");
        posix_spawn_file_actions_destroy(&fa);
        close(out[1]);
        std::string line;
        pollfd p{out[0], POLLIN, 0};
        char c;
        while (poll(&p, 1, 30000) == 1 && read(out[0], &c, 1) == 1 && c != '\n') line += c;
        close(out[0]);
        if (atoi(line.c_str()) <= 0) throw std::runtime_error("the server did not start");
        url = "http://127.0.0.1:" + line + "/";
        // the private unpack folders on the same file system as the program
        // folder, as the baseline's
        ::setenv("XDG_RUNTIME_DIR", root.c_str(), 1);
    }
    ~TSetup() {
        if (server > 0) {
            kill(server, SIGTERM);
            waitpid(server, nullptr, 0);
        }
        fs::remove_all(root);
    }
};

TSetup& setup() {
    static TSetup s;
    return s;
}

double processCpu() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

void fresh(const std::string& folder) {
    fs::remove_all(folder);
    fs::create_directories(folder);
}

void Install50MB_ours(benchmark::State& state) {
    TSetup& s = setup();
    const std::string program = s.root + "/program", installed = s.root + "/installed";
    double wall = 0;
    for (auto _ : state) {
        fresh(program);
        fs::remove_all(installed);
        const auto start = std::chrono::steady_clock::now();
        const double cpu = processCpu();
        packages::TWebStorage web(s.url);
        packages::TRepository published(web, "verdilux", "x86");
        packages::TInstaller installer(program, 0, installed);
        installer.install(published, false);
        state.SetIterationTime(processCpu() - cpu);
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    if (!fs::exists(program + "/d39/f1999.bin")) state.SkipWithError("the payload was not installed");
    state.counters["wall_s"] = wall / double(state.iterations());
}
BENCHMARK(Install50MB_ours)->Name("Install50MB/ours")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void Install50MB_curl_sha256sum_unzip_mv(benchmark::State& state) {
    TSetup& s = setup();
    const std::string program = s.root + "/program2", work = s.root + "/work";
    const std::string zip = work + "/big-1.0.zip", unpacked = work + "/unpacked";
    double wall = 0;
    for (auto _ : state) {
        fresh(program);
        fresh(work);
        const auto start = std::chrono::steady_clock::now();
        double total = 0, cpu = 0;
        vxbench::runProcess({"/usr/bin/curl", "-s", "-f", "-o", zip, s.url + "verdilux/x86/big-1.0.zip"}, {}, cpu);
        total += cpu;
        vxbench::runProcess({"/usr/bin/sha256sum", zip}, {}, cpu);
        total += cpu;
        vxbench::runProcess({"/usr/bin/unzip", "-o", "-q", zip, "-d", unpacked}, {}, cpu);
        total += cpu;
        vxbench::runProcess({"/bin/sh", "-c", "mv '" + unpacked + "'/* '" + program + "'/"}, {}, cpu);
        total += cpu;
        state.SetIterationTime(total);
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    if (!fs::exists(program + "/d39/f1999.bin")) state.SkipWithError("the payload was not installed");
    state.counters["wall_s"] = wall / double(state.iterations());
}
BENCHMARK(Install50MB_curl_sha256sum_unzip_mv)->Name("Install50MB/curl_sha256sum_unzip_mv")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
