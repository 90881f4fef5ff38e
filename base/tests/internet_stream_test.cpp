// The HTTP stream against a real web server on the loopback interface:
// python3's http.server serving a temporary folder, with a few extra paths
// for replies a plain file server never gives.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "base/internet_stream.h"
#include "test_util.h"

extern char** environ;

using namespace ko;

namespace {

const char* const SERVER = R"(
import http.server, os, sys
class Handler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass
    def do_GET(self):
        if self.path == '/nolength':
            self.send_response(200)
            self.end_headers()
            self.wfile.write(b'no length here')
        elif self.path == '/short':
            self.send_response(200)
            self.send_header('Content-Length', '1000')
            self.end_headers()
            self.wfile.write(b'x' * 10)
        elif self.path == '/down':
            self.send_response(503, 'Down\x1b]0;x\x07 for now')
            self.send_header('Content-Length', '0')
            self.end_headers()
        elif self.path == '/moved':
            self.send_response(302)
            self.send_header('Location', '/small.txt')
            self.send_header('Content-Length', '0')
            self.end_headers()
        else:
            super().do_GET()
os.chdir(sys.argv[1])
server = http.server.ThreadingHTTPServer(('127.0.0.1', 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
)";

class InternetStreamTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_dir = new vxtest::TempDir;
        s_big.resize(3 * 1024 * 1024 + 17);
        uint32_t x = 12345;
        for (char& c : s_big) {
            x = x * 1103515245u + 12345u;
            c = char(x >> 24);
        }
        std::ofstream(*s_dir / "big.bin", std::ios::binary) << s_big;
        std::ofstream(*s_dir / "small.txt", std::ios::binary) << "line\r\nnext";
        std::ofstream(*s_dir / "empty.txt", std::ios::binary).close();

        s_startError = startServer();
    }
    // A server that does not come up fails every test (a skip would pass).
    void SetUp() override {
        if (!s_startError.empty()) FAIL() << s_startError;
    }
    static std::string startServer() {
        return vxtest::startPortServer({"/usr/bin/python3", "-c", SERVER, s_dir->path()}, s_server, s_port, 15000);
    }
    static void TearDownTestSuite() {
        vxtest::stopPortServer(s_server);
        delete s_dir;
    }
    static std::string url(const std::string& path) {
        return "http://127.0.0.1:" + std::to_string(s_port) + path;
    }
    static std::string errorOf(const std::string& u) {
        try {
            TInternetStream s(u.c_str());
        } catch (const Exception& e) {
            return e.Message;
        }
        return "no error";
    }

    static inline vxtest::TempDir* s_dir = nullptr;
    static inline std::string s_big;
    static inline pid_t s_server = 0;
    static inline int s_port = 0;
    static inline std::string s_startError;
};

}  // namespace

TEST_F(InternetStreamTest, ReadsAFileInChunks) {
    TInternetStream s(url("/big.bin").c_str());
    EXPECT_EQ(s.size(), int32_t(s_big.size()));
    EXPECT_EQ(s.position(), 0);
    EXPECT_FALSE(s.eof());
    std::string got;
    char buf[70001];
    for (int32_t n; (n = s.read(buf, sizeof buf)) > 0;) got.append(buf, size_t(n));
    EXPECT_EQ(got.size(), s_big.size());
    EXPECT_TRUE(got == s_big);
    EXPECT_EQ(s.position(), s.size());
    EXPECT_TRUE(s.eof());
    EXPECT_EQ(s.read(buf, 10), 0);
    EXPECT_EQ(s.close(), 0);
    EXPECT_EQ(s.close(), 0);
}

TEST_F(InternetStreamTest, TypedReadsAndRedirects) {
    TInternetStream s(url("/moved").c_str());  // followed to small.txt
    EXPECT_EQ(s.size(), 10);
    int32_t word = 0;
    s >> word;
    EXPECT_EQ(word, 'l' | 'i' << 8 | 'n' << 16 | 'e' << 24);
    char rest[6];
    EXPECT_EQ(s.read(rest, 6), 6);
    EXPECT_EQ(std::string(rest, 6), "\r\nnext");  // bytes as served, line ends kept
    EXPECT_THROW(s >> word, Exception);           // nothing left

    TInternetStream empty(url("/empty.txt").c_str());
    EXPECT_EQ(empty.size(), 0);
    EXPECT_TRUE(empty.eof());
}

TEST_F(InternetStreamTest, NotSupported) {
    TInternetStream s(url("/small.txt").c_str());
    for (auto call : {+[](TStream& t) { t.write("a", 1); }, +[](TStream& t) { t.seek(0, 0); }}) {
        try {
            call(s);
            FAIL();
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message, "Not supported");
        }
    }
}

TEST_F(InternetStreamTest, FailuresNameTheCallAndACode) {
    // A port that is bound but not listening refuses connections.
    int sock = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t len = sizeof a;
    getsockname(sock, reinterpret_cast<sockaddr*>(&a), &len);
    const std::string refused = "http://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/";

    // the call and the code, then the reason: the server's answer (its bytes
    // visible) or libcurl's words; then the URL without user and password
    const std::string secret = "http://user:secret@127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/";
    const struct {
        std::string url, message, shown;
    } cases[] = {
        {url("/nolength"), "HttpQueryInfo fail with error: 200: the answer gives no Content-Length", url("/nolength")},
        {url("/missing.bin"), "InternetOpenUrl fail with error: 404: the server answered HTTP 404 File not found",
         url("/missing.bin")},
        {url("/down"), "InternetOpenUrl fail with error: 503: the server answered HTTP 503 Down\\x1B]0;x\\x07 for now",
         url("/down")},
        // could not connect
        {refused, "InternetOpenUrl fail with error: 7: Failed to connect to 127.0.0.1 port ", refused},
        {secret, "InternetOpenUrl fail with error: 7: Failed to connect to 127.0.0.1 port ",
         "http://***@127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/"},
        // not a web address
        {"file:///etc/passwd", "InternetOpenUrl fail with error: 1: Protocol \"file\" not supported",
         "file:///etc/passwd"},
        // a password with a '/': libcurl reads the host and port before it,
        // and names them in its words, which hide them
        {"http://127.0.0.2:" + std::to_string(ntohs(a.sin_port)) + "/secret@127.0.0.1:1/",
         "InternetOpenUrl fail with error: 7: Failed to connect to *** port *** ", "http://***@127.0.0.1:1/"},
    };
    for (const auto& c : cases) {
        const std::string error = errorOf(c.url);
        EXPECT_TRUE(error.starts_with(c.message)) << error;
        EXPECT_TRUE(error.ends_with(" (" + c.shown + ")")) << error;
        EXPECT_EQ(error.find("secret"), std::string::npos) << error;
        EXPECT_EQ(error.find("127.0.0.2"), std::string::npos) << error;
    }
    close(sock);
}

TEST_F(InternetStreamTest, ConnectionLostMidBody) {
    TInternetStream s(url("/short").c_str());
    EXPECT_EQ(s.size(), 1000);
    char buf[1000];
    try {
        s.read(buf, 1000);
        FAIL();
    } catch (const Exception& e) {
        // partial file, and libcurl's words for it
        EXPECT_TRUE(e.Message.starts_with("InternetReadFile fail with error: 18: the body ended early: ")) << e.Message;
        EXPECT_NE(e.Message.find("990 bytes"), std::string::npos) << e.Message;
        EXPECT_TRUE(e.Message.ends_with(" (" + url("/short") + ")")) << e.Message;
    }
}

// Every form of a URL's user part is hidden: with and without a scheme, a
// password holding '/', '?', '#' or '@' unencoded or percent-encoded, an
// IPv6 host, a user without a password, several '@'. Everything before the
// last '@' goes, a path's '@' included: no '@' of a path can be told from
// one of a password.
TEST(ShownUrl, HidesEveryFormOfAUserPart) {
    const struct {
        const char* url;
        const char* shown;
    } cases[] = {
        {"https://host/x", "https://host/x"},
        {"https://user:secret@host/x", "https://***@host/x"},
        {"https://user@host:8443/x", "https://***@host:8443/x"},
        {"https://user:se/cret@host/x", "https://***@host/x"},
        {"https://user:se?cret@host/x", "https://***@host/x"},
        {"https://user:se#cret@host/x", "https://***@host/x"},
        {"https://user:se@cret@host/x", "https://***@host/x"},
        {"https://user:se%2Fc%40ret@host/x", "https://***@host/x"},
        {"https://user:secret@[::1]:8080/x", "https://***@[::1]:8080/x"},
        {"http://a@b@c@127.0.0.1/", "http://***@127.0.0.1/"},
        {"HTTPS://user:secret@host/", "HTTPS://***@host/"},
        {"user:secret@127.0.0.1:8000/x/", "***@127.0.0.1:8000/x/"},
        {"user:se://cret@host/x", "***@host/x"},
        {"//user:secret@host/x", "//***@host/x"},
        {"https:/user:secret@host/x", "***@host/x"},
        {"https:\\\\user:secret@host\\x", "***@host\\x"},
        {"https://host/a@b/x", "https://***@b/x"},
        {"https://host/x?to=a@b", "https://***@b"},
        {"@host/x", "***@host/x"},
        {"https://@host/", "https://***@host/"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(ko::shownUrl(c.url), c.shown) << c.url;
}

// libcurl's words about a URL lose every piece of its user part, as
// written and decoded, where it stands as a whole word.
TEST(ShownUrl, ReasonsLoseThePiecesOfTheUserPart) {
    const struct {
        const char* text;
        const char* url;
        const char* shown;
    } cases[] = {
        {"Could not resolve host: user", "https://user:12/x@host/", "Could not resolve host: ***"},
        {"Failed to connect to 127.0.0.2 port 12 after 0 ms", "http://127.0.0.2:12/pw@127.0.0.1/",
         "Failed to connect to *** port *** after 0 ms"},
        {"Could not resolve host: us@er", "https://us%40er:1/x@host/", "Could not resolve host: ***"},
        {"user: username users", "https://user:pw@host/", "***: username users"},
        {"Failed to connect to host port 443", "https://user:pw@host/", "Failed to connect to host port 443"},
        {"no user part here", "https://host/", "no user part here"},
    };
    for (const auto& c : cases) EXPECT_EQ(ko::hiddenUserPart(c.text, c.url), c.shown) << c.url;
}
