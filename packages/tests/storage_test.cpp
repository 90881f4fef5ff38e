// Package storages: the URL of a relative path, the transport rule, a local
// folder read and written (with backups inside a transaction), and reads
// from a real web server on the loopback interface.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "packages/storage.h"
#include "packages/transaction.h"
#include "repo_server.h"

using namespace packages;
using pkgtest::read;
using pkgtest::write;
namespace fs = std::filesystem;

TEST(WebStorage, UrlOfARelativePath) {
    struct Case {
        const char* base;
        const char* path;
        const char* url;
    } cases[] = {
        {"https://h/pkg", "verdilux_x86.xml", "https://h/pkg/verdilux_x86.xml"},
        {"https://h/pkg/", "verdilux_x86.xml", "https://h/pkg/verdilux_x86.xml"},
        {"https://h/", "verdilux\\x86\\core.xml", "https://h/verdilux/x86/core.xml"},
        {"https://h", "a/b\\\\c", "https://h/a/b//c"},
        {"https://h/", "v\\x86\\my pkg-1.0#2?.zip", "https://h/v/x86/my%20pkg-1.0%232%3F.zip"},
        {"https://h/", "100%\\~_-.", "https://h/100%25/~_-."},
    };
    for (const Case& c : cases) EXPECT_EQ(TWebStorage(c.base).url(c.path), c.url) << c.base << " " << c.path;
}

TEST(WebStorage, TransportRule) {
    const char* allowed[] = {"https://example.com/x", "HTTPS://h:8443/", "http://127.0.0.1:8000/p",
                             "http://127.255.1.2/", "http://[::1]:80/x", "http://127.0.0.1?x"};
    for (const char* u : allowed) EXPECT_NO_THROW(checkTransport(u)) << u;
    const char* refused[] = {"http://example.invalid/", "http://localhost/", "http://10.0.0.1/", "ftp://127.0.0.1/",
                             "file:///etc/passwd", "http://127.0.0.1.example.com/", "http://127.1/",
                             "http://[::2]/", "127.0.0.1/x", "", "https://h/a\\b"};
    for (const char* u : refused)
        EXPECT_EQ(vxtest::errorOf([&] { checkTransport(u); }),
                  std::string("Refused to fetch '") + u + "': only https, or http to a loopback address, is allowed");
    // the refusal shows no user name or password, and control bytes visibly;
    // an '@' after the host may end a password that holds a '/', so what
    // precedes it is hidden too
    const char* const anyOther = "only https, or http to a loopback address, is allowed";
    const char* const credentials = "a user name or password is only sent over https";
    const struct {
        const char* url;
        const char* shown;
        const char* reason;
    } hidden[] = {
        {"http://user@127.0.0.1/", "http://***@127.0.0.1/", credentials},
        {"http://user:secret@127.0.0.1:8000/x/", "http://***@127.0.0.1:8000/x/", credentials},
        {"http://user:secret@[::1]/x/", "http://***@[::1]/x/", credentials},
        {"ftp://user:secret@127.0.0.1/x@y", "ftp://***@y", anyOther},
        {"user:secret@127.0.0.1:8000/x/", "***@127.0.0.1:8000/x/", anyOther},
        {"http://user:se/cr?e#t@127.0.0.1/", "http://***@127.0.0.1/", anyOther},
        {"http://127.0.0.1 /x", "http://127.0.0.1 /x", anyOther},
        {"http://127.0.0.1/\x1b]0;title\a", "http://127.0.0.1/\\x1B]0;title\\x07", anyOther},
    };
    for (const auto& c : hidden)
        EXPECT_EQ(vxtest::errorOf([&] { checkTransport(c.url); }),
                  std::string("Refused to fetch '") + c.shown + "': " + c.reason);
}

TEST(WebStorage, WritingIsNotSupported) {
    TWebStorage web("https://h/");
    EXPECT_EQ(vxtest::errorOf([&] { web.openWrite("a"); }), "Not supported");
    EXPECT_EQ(vxtest::errorOf([&] { web.writeText("a\\b", "x"); }), "Not supported");
}

TEST(LocalStorage, WritesCreateFoldersTruncateAndReadBackUnchanged) {
    vxtest::TempDir dir;
    TLocalStorage local(dir.path());
    local.writeText("r\\b\\deep\\f.xml", "line\r\nnext");
    EXPECT_EQ(read(dir / "r/b/deep/f.xml"), "line\r\nnext");
    EXPECT_EQ(local.readText("r\\b\\deep\\f.xml"), "line\r\nnext");
    local.writeText("r\\b\\deep\\f.xml", "");
    EXPECT_EQ(fs::file_size(dir / "r/b/deep/f.xml"), 0u);
    local.writeText("empty", "");
    EXPECT_TRUE(fs::exists(dir / "empty"));
    write(dir / "zero", std::string("ab\0cd", 5));
    EXPECT_EQ(local.readText("zero"), "ab");
    EXPECT_EQ(vxtest::errorOf([&] { local.readText("missing"); }),
              "TFStream::open -> Cannot open file '" + (dir / "missing") + "' mode=r: " + std::strerror(ENOENT));
}

TEST(LocalStorage, InsideATransactionAnOverwrittenFileIsBackedUp) {
    vxtest::TempDir dir;
    TLocalStorage local(dir.path());
    local.writeText("f", "old");
    const int n = Transaction::backupCount();
    {
        Transaction t;
        local.writeText("f", "new");
        EXPECT_EQ(read(dir / ("f" + std::to_string(n + 1) + ".backup")), "old");
        local.writeText("sub\\g", "made");
    }
    EXPECT_EQ(read(dir / "f"), "old");
    EXPECT_FALSE(fs::exists(dir / "sub"));
}

class WebStorageServer : public ::testing::Test {
protected:
    void SetUp() override {
        pkgtest::write(m_root / "v/x86/a b.xml", "<package/>");
        pkgtest::write(m_root / "index.xml", "text\r\nwith\0zero");
        const std::string failure = m_server.start(m_root.path());
        ASSERT_EQ(failure, "");
    }
    vxtest::TempDir m_root;
    pkgtest::TRepoServer m_server;
};

TEST_F(WebStorageServer, ReadsTextsWithEncodedNames) {
    TWebStorage web(m_server.url("/"));
    EXPECT_EQ(web.readText("v\\x86\\a b.xml"), "<package/>");
    EXPECT_EQ(web.readText("index.xml"), "text\r\nwith");
    const auto requests = m_server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0], "/v/x86/a%20b.xml");
}

// A storage's requests go over the connection it keeps, also when one of
// them is refused by the server (a missing file) or a redirect is followed;
// another storage makes its own. Two streams open at once each get their own
// bytes whole, each told the end of its own transfer.
TEST_F(WebStorageServer, OneStorageAsksOverOneKeptConnection) {
    std::string big(3 * 1024 * 1024 + 5, '\0');
    uint32_t x = 7;
    for (char& c : big) c = char((x = x * 1103515245u + 12345u) >> 24);
    const std::string other = big.substr(1) + "x";
    pkgtest::write(m_root / "big.bin", big);
    pkgtest::write(m_root / "other.bin", other);
    TWebStorage web(m_server.url("/"));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(web.readText("v\\x86\\a b.xml"), "<package/>");
    EXPECT_THROW(web.readText("missing.xml"), Exception);
    EXPECT_EQ(web.readText("index.xml"), "text\r\nwith");
    EXPECT_EQ(m_server.requests().size(), 5u);
    // the server closes a connection after an error reply
    EXPECT_EQ(m_server.connections().size(), 2u) << ::testing::PrintToString(m_server.connections());

    const auto readAll = [](ko::TStream& stream) {
        std::string text;
        char buffer[70000];
        for (int32_t n; (n = stream.read(buffer, int32_t(sizeof buffer))) > 0;) text.append(buffer, size_t(n));
        return text;
    };
    TWebStorage second(m_server.url("/"));
    ko::iptr<ko::TStream> first = second.openRead("big.bin");
    ko::iptr<ko::TStream> next = second.openRead("other.bin");
    EXPECT_EQ(readAll(*next), other);
    EXPECT_EQ(readAll(*first), big);
    first->close();
    next->close();
    // the second storage makes a connection of its own, and a second one
    // only where the first stream's transfer still holds its connection
    // when the next opens (the server may have sent it whole by then)
    const size_t made = m_server.connections().size();
    EXPECT_GE(made, 3u) << ::testing::PrintToString(m_server.connections());
    EXPECT_LE(made, 4u) << ::testing::PrintToString(m_server.connections());
    // the read after them takes one that is kept
    EXPECT_EQ(second.readText("index.xml"), "text\r\nwith");
    EXPECT_EQ(m_server.connections().size(), made) << ::testing::PrintToString(m_server.connections());
}

// Two streams of one storage at once, each over a connection of its own:
// the end of one transfer is told to its own stream, also when it comes
// while the other one waits. The first one's body ends early once the
// second was asked, and the server answers the second only after that
// close, so the first transfer's end comes while the second stream opens:
// the second reads its bytes whole, the first fails with its own reason.
TEST_F(WebStorageServer, TwoStreamsOfOneStorageEachGetTheEndOfTheirOwnTransfer) {
    std::string big(3 * 1024 * 1024 + 5, '\0');
    uint32_t x = 11;
    for (char& c : big) c = char((x = x * 1103515245u + 12345u) >> 24);
    pkgtest::write(m_root / "cut.bin", std::string(5000, 'c'));
    pkgtest::write(m_root / "cut.bin.cut-at", "1000");
    pkgtest::write(m_root / "cut.bin.cut-when", "/whole.bin");
    pkgtest::write(m_root / "whole.bin", big);
    pkgtest::write(m_root / "whole.bin.after", "/cut.bin");
    TWebStorage web(m_server.url("/"));
    ko::iptr<ko::TStream> cut = web.openRead("cut.bin");
    ko::iptr<ko::TStream> whole = web.openRead("whole.bin");
    std::string text;
    char buffer[70000];
    const std::string error = vxtest::errorOf([&] {
        for (int32_t n; (n = whole->read(buffer, int32_t(sizeof buffer))) > 0;) text.append(buffer, size_t(n));
    });
    EXPECT_EQ(error, "no error");
    EXPECT_TRUE(text == big) << text.size() << " bytes of " << big.size();
    const std::string cutError = vxtest::errorOf([&] {
        while (cut->read(buffer, int32_t(sizeof buffer)) > 0) {
        }
    });
    EXPECT_TRUE(cutError.starts_with("InternetReadFile fail with error: 18: the body ended early: ")) << cutError;
    EXPECT_TRUE(cutError.ends_with(" (" + m_server.url("/cut.bin") + ")")) << cutError;
    EXPECT_EQ(m_server.connections().size(), 2u) << ::testing::PrintToString(m_server.connections());
}

TEST_F(WebStorageServer, ARedirectToHttpIsRefused) {
    TWebStorage web(m_server.url("/"));
    const std::string error = vxtest::errorOf([&] { web.readText("to-http/index.xml"); });
    EXPECT_EQ(error.rfind("InternetOpenUrl fail with error: ", 0), 0u) << error;
    EXPECT_EQ(m_server.requests(), std::vector<std::string>{"/to-http/index.xml"});
}

TEST_F(WebStorageServer, ARefusedUrlMakesNoConnection) {
    TWebStorage web("http://example.invalid/");
    EXPECT_EQ(vxtest::errorOf([&] { web.readText("index.xml"); }),
              "Refused to fetch 'http://example.invalid/index.xml': only https, or http to a loopback address, is "
              "allowed");
    // the loopback server under the name "localhost" is refused as well
    TWebStorage named("http://localhost:" + std::to_string(m_server.port()) + "/");
    EXPECT_THROW(named.readText("index.xml"), Exception);
    EXPECT_TRUE(m_server.requests().empty());
}

TEST(WebStorageTls, ASelfSignedServerIsRefusedForItsCertificate) {
    vxtest::TempDir root;
    pkgtest::write(root / "index.xml", "<x/>");
    pkgtest::TRepoServer server;
    ASSERT_EQ(server.start(root.path(), true), "");
    TWebStorage web(server.url("/", true));
    // 60: the peer's certificate could not be verified, in libcurl's words
    const std::string error = vxtest::errorOf([&] { web.readText("index.xml"); });
    EXPECT_TRUE(error.starts_with("InternetOpenUrl fail with error: 60: SSL certificate problem: ")) << error;
    EXPECT_TRUE(error.ends_with(" (" + server.url("/index.xml", true) + ")")) << error;
    EXPECT_TRUE(server.requests().empty());
}
