// Read-only, sequential byte stream over HTTP (libcurl underneath). The body
// is streamed: each `read` pulls from the connection only what it needs, so
// large downloads are never held whole in memory.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/stream.h"

namespace ko {

// The URL as a message shows it: the user name and password it may carry
// stand as "***" ("https://user:secret@host/x" is "https://***@host/x").
// Hidden is everything between the scheme's "://" (or the start of a URL
// without one: "user:secret@host/x" is "***@host/x") and the URL's last
// '@': a password may hold '/', '?', '#' or '@' unencoded, and no '@' of a
// path can be told from one of those, so a URL whose path holds an '@'
// shows its host as "***" too ("https://host/a@b" is "https://***@b").
std::string shownUrl(const std::string& url);
// The text (a reason libcurl gave for the URL) with every piece of the
// user part shownUrl hides replaced by "***": the part whole, and each of
// its pieces between ':', '/', '?', '#' and '@', as written and
// percent-decoded, where it stands as a whole word.
std::string hiddenUserPart(const std::string& text, const std::string& url);

// How a refused request's answer is told: "the server answered HTTP 404
// File not found" from the status and the response's first line as the
// server sent it ("HTTP/1.1 404 File not found"), its reason phrase shown
// as quotedText shows outside text.
std::string serverAnswerText(long status, std::string_view statusLine);

// Connections kept open from one stream to the next: streams opened with
// the same session send their requests over the connections it holds
// (HTTP/1.1 keep-alive), so a run of requests to one server costs one
// connection instead of one each (a connect, and a thread of a threading
// server, per request). A connection the server closed meanwhile is made
// anew by the next request. Each stream holds its session; the session is
// used from one thread at a time, as its streams are (one after another
// from different threads is fine).
class TInternetSession {
public:
    // Loads libcurl (see curl_library.h); throws "InternetOpen fail with
    // error: <n>" when the client cannot be set up.
    TInternetSession();
    ~TInternetSession();
    TInternetSession(const TInternetSession&) = delete;
    TInternetSession& operator=(const TInternetSession&) = delete;

private:
    friend class TInternetStream;
    void* m_multi = nullptr;  // the libcurl multi handle: its connection cache
};

class TInternetStream : public TStream {
public:
    // Connects, sends the request and waits for the response header. Throws
    // Exception "InternetOpen fail with error: <n>" when the client cannot be
    // set up, "InternetOpenUrl fail with error: <n>" when the request fails
    // (n: the libcurl error number, or the HTTP status for a status of 400
    // and above) and "HttpQueryInfo fail with error: <n>" when the response
    // carries no usable Content-Length (n: the HTTP status); the first
    // stream of a process loads libcurl (see curl_library.h). Each failure's
    // text goes on with ": <reason> (<url>)": the server's answer ("the
    // server answered HTTP 404 File not found") or libcurl's own words,
    // after the system's where it has some ("the body ended early: ..."),
    // the server's bytes visible (quotedText), and the URL as shownUrl
    // gives it.
    // `redirectProtocols` names the protocols a redirect may lead to
    // (libcurl's list form, e.g. "https"); by default http and https.
    // With a session the request goes over the session's connections and
    // leaves its connection open for the session's next request; without
    // one the stream has a connection of its own, closed with the stream.
    explicit TInternetStream(const char* url, const char* redirectProtocols = nullptr,
                             std::shared_ptr<TInternetSession> session = nullptr);
    ~TInternetStream() override;
    TInternetStream(const TInternetStream&) = delete;
    TInternetStream& operator=(const TInternetStream&) = delete;

    int32_t write(const void* bytes, int32_t count) override;  // "Not supported"
    // Blocks until `count` bytes came or the body ended; a failed transfer
    // throws "InternetReadFile fail with error: <libcurl error number>",
    // then the reason and the URL as above.
    int32_t read(void* buffer, int32_t count) override;
    int32_t seek(int32_t offset, int32_t origin) override;  // "Not supported"
    int32_t size() override { return m_size; }
    int32_t position() override { return m_position; }
    bool eof() override { return m_position == m_size; }
    int32_t close() override;

    const std::string& url() const { return m_url; }

private:
    struct Transfer;

    void pump();  // one round of network work; waits briefly for data

    std::string m_url;
    int32_t m_position = 0;
    std::shared_ptr<TInternetSession> m_session;
    void* m_internet = nullptr;  // the libcurl multi handle (the session's, or the stream's own)
    void* m_request = nullptr;   // the libcurl easy handle of the URL
    int32_t m_size = 0;
    Transfer* m_transfer = nullptr;
};

}  // namespace ko
