// Test helpers of the package tests: the fixture generator
// (packages/tools/make_repository.py) and a web server on 127.0.0.1 at a
// free port (python3's http.server, optionally behind TLS with a
// self-signed certificate made by openssl) that serves a folder, answers
// "/to-http/<path>" with a redirect to the same server over plain http, and
// records every requested path and every connection it accepts. It keeps a
// connection open between requests (HTTP/1.1), as a package server does.
// Files beside a served file change how it is served:
// - "<file>.cut-at" holding n: the whole length is announced, n bytes of
//   the body are sent and the connection is closed (a body that ends
//   early); with "<file>.cut-when" holding a path, the close waits until
//   that path was asked;
// - "<file>.after" holding a path: the answer waits until the cut answer of
//   that path has closed its connection.
// Those waits are bounded (30 s).
#pragma once

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../../base/tests/test_util.h"

extern char** environ;

namespace pkgtest {

// The packages folder of the sources (the test data folder is
// "<sources>/<module>/tests/data" for every module's tests).
inline std::string sourceDir() {
    return (std::filesystem::path(vxTestDataDir()).parent_path().parent_path().parent_path() / "packages").string();
}

// Runs the generator on the JSON text; "" or the failure.
inline std::string makeRepository(const std::string& json, const std::string& out) {
    const std::string spec = out + ".json";
    std::ofstream(spec) << json;
    int status = 0;
    const std::string text = vxtest::shellOutput(
        "/usr/bin/python3 '" + sourceDir() + "/tools/make_repository.py' '" + spec + "' '" + out + "' 2>&1", status);
    std::filesystem::remove(spec);
    return status == 0 ? std::string() : "generator failed: " + text;
}

inline const char* const SERVER = R"(
import http.server, os, socket, ssl, sys, threading
root, log, connections, mode = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4]
events_lock = threading.Lock()
events = {}
def event(kind, path):
    with events_lock:
        return events.setdefault((kind, path), threading.Event())
class Handler(http.server.SimpleHTTPRequestHandler):
    protocol_version = 'HTTP/1.1'
    # a body written after its header would wait for the client's delayed
    # acknowledgement on a kept connection
    disable_nagle_algorithm = True
    def __init__(self, *a, **k):
        super().__init__(*a, directory=root, **k)
    def setup(self):
        super().setup()
        with open(connections, 'a') as f:
            f.write('%s:%d\n' % self.client_address[:2])
    def log_message(self, *args):
        pass
    def rule(self, suffix):
        name = self.translate_path(self.path) + suffix
        if not os.path.isfile(name):
            return None
        with open(name) as f:
            return f.read().strip()
    def do_GET(self):
        with open(log, 'a') as f:
            f.write(self.path + '\n')
        event('asked', self.path).set()
        after = self.rule('.after')
        if after is not None:
            event('closed', after).wait(30)
        cut = self.rule('.cut-at')
        if cut is not None:
            with open(self.translate_path(self.path), 'rb') as f:
                body = f.read()
            self.send_response(200)
            self.send_header('Content-Length', str(len(body)))
            self.end_headers()
            self.wfile.write(body[:int(cut)])
            self.wfile.flush()
            when = self.rule('.cut-when')
            if when is not None:
                event('asked', when).wait(30)
            self.close_connection = True
            self.connection.shutdown(socket.SHUT_RDWR)
            event('closed', self.path).set()
        elif self.path.startswith('/to-http/'):
            self.send_response(302)
            self.send_header('Location', 'http://127.0.0.1:%d/%s' % (self.server.server_address[1], self.path[9:]))
            self.send_header('Content-Length', '0')
            self.end_headers()
        else:
            super().do_GET()
server = http.server.ThreadingHTTPServer(('127.0.0.1', 0), Handler)
if mode == 'https':
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(sys.argv[5], sys.argv[6])
    server.socket = ctx.wrap_socket(server.socket, server_side=True)
print(server.server_address[1], flush=True)
server.serve_forever()
)";

class TRepoServer {
public:
    TRepoServer() = default;
    TRepoServer(const TRepoServer&) = delete;
    TRepoServer& operator=(const TRepoServer&) = delete;
    ~TRepoServer() { stop(); }

    // Serves the folder; "" when the server runs, else why not.
    std::string start(const std::string& root, bool tls = false) {
        m_log = m_scratch / "requests.log";
        m_connections = m_scratch / "connections.log";
        std::ofstream(m_log).close();
        std::ofstream(m_connections).close();
        std::vector<std::string> args = {"/usr/bin/python3", "-c",         SERVER,
                                         root,               m_log,        m_connections,
                                         tls ? "https" : "http"};
        if (tls) {
            const std::string cert = m_scratch / "cert.pem", key = m_scratch / "key.pem";
            int status = 0;
            const std::string out = vxtest::shellOutput(
                "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 -keyout '" + key + "' -out '" +
                    cert + "' 2>&1",
                status);
            if (status != 0) return "openssl could not make a certificate: " + out;
            args.push_back(cert);
            args.push_back(key);
        }
        return vxtest::startPortServer(std::move(args), m_pid, m_port, 30000);
    }
    void stop() { vxtest::stopPortServer(m_pid); }
    std::string url(const std::string& path = "/", bool tls = false) const {
        return std::string(tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(m_port) + path;
    }
    // The paths asked, in order.
    std::vector<std::string> requests() const { return lines(m_log); }
    // "address:port" of each connection accepted, in order.
    std::vector<std::string> connections() const { return lines(m_connections); }
    int port() const { return m_port; }

private:
    static std::vector<std::string> lines(const std::string& path) {
        std::vector<std::string> out;
        std::ifstream in(path);
        for (std::string l; std::getline(in, l);) out.push_back(l);
        return out;
    }

    vxtest::TempDir m_scratch;
    std::string m_log, m_connections;
    pid_t m_pid = 0;
    int m_port = 0;
};

// "sha256  relative/path" of every file below the folder, sorted (sha256sum),
// and the folder list: a byte-for-byte picture of a tree.
inline std::string treePicture(const std::string& folder) {
    return vxtest::shellRun("cd '" + folder +
                            "' && find . -type f -print0 | sort -z | xargs -0r sha256sum && find . -type d | sort");
}

inline std::string diffTrees(const std::string& a, const std::string& b) {
    return vxtest::shellRun("diff -r '" + a + "' '" + b + "' 2>&1");
}

inline std::string read(const std::string& path) { return vxtest::readFile(path); }

inline void write(const std::string& path, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

}  // namespace pkgtest
