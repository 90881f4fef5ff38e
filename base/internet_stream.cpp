#include "base/internet_stream.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <vector>

#include "base/curl_library.h"
#include "base/visible_text.h"

namespace ko {

namespace {

// Where the part of a URL that may carry a user name and password begins:
// after "<scheme>://" (a scheme as RFC 3986 writes one: a letter, then
// letters, digits, '+', '-', '.') or a leading "//"; at the first byte of a
// URL without either ("user:secret@host/x", which libcurl takes as http).
size_t authorityStart(const std::string& url) {
    const size_t marker = url.find("://");
    if (marker != std::string::npos && marker > 0 && std::isalpha(static_cast<unsigned char>(url[0]))) {
        bool scheme = true;
        for (size_t i = 1; i < marker && scheme; ++i) {
            const auto c = static_cast<unsigned char>(url[i]);
            scheme = std::isalnum(c) || c == '+' || c == '-' || c == '.';
        }
        if (scheme) return marker + 3;
    }
    return url.starts_with("//") ? 2 : 0;
}

// The end of what a message hides: the last '@' after the start (npos:
// none). A user part may hold '/', '?', '#', '@' unencoded as a person
// typed it, so no '@' after the host can be told from one inside a
// password: everything before the last one is hidden, which hides a
// path's '@' and what precedes it too (more, never less).
size_t userPartEnd(const std::string& url, size_t start) {
    const size_t at = url.rfind('@');
    return at == std::string::npos || at < start ? std::string::npos : at;
}

bool isWordByte(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }

// The percent-decoded form of a URL's piece ("%40" is '@').
std::string decoded(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            out += char(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

}  // namespace

std::string shownUrl(const std::string& url) {
    const size_t start = authorityStart(url);
    const size_t at = userPartEnd(url, start);
    if (at == std::string::npos) return url;
    return url.substr(0, start) + "***" + url.substr(at);
}

std::string hiddenUserPart(const std::string& text, const std::string& url) {
    const size_t start = authorityStart(url);
    const size_t at = userPartEnd(url, start);
    if (at == std::string::npos) return text;
    const std::string part = url.substr(start, at - start);
    // the part whole, and each piece a parser may have taken for a host, a
    // port or a name (libcurl names the host it could not reach), as typed
    // and decoded; the longest first, so that a piece inside another goes
    // with it
    std::vector<std::string> pieces = {part, decoded(part)};
    std::string piece;
    for (size_t i = 0; i <= part.size(); ++i) {
        if (i == part.size() || std::strchr(":/?#@", part[i])) {
            if (!piece.empty()) {
                pieces.push_back(piece);
                pieces.push_back(decoded(piece));
            }
            piece.clear();
        } else {
            piece += part[i];
        }
    }
    std::sort(pieces.begin(), pieces.end(),
              [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    std::string out = text;
    for (const std::string& p : pieces) {
        if (p.empty()) continue;
        // whole words only: a short name does not eat the letters of others
        for (size_t from = 0; (from = out.find(p, from)) != std::string::npos;) {
            const size_t end = from + p.size();
            const bool bounded = (from == 0 || !isWordByte(out[from - 1]) || !isWordByte(p.front())) &&
                                 (end == out.size() || !isWordByte(out[end]) || !isWordByte(p.back()));
            if (!bounded) {
                ++from;
                continue;
            }
            out.replace(from, p.size(), "***");
            from += 3;
        }
    }
    return out;
}

std::string serverAnswerText(long status, std::string_view statusLine) {
    // "HTTP/1.1 404 File not found\r\n": what follows the status number, up
    // to the line's end
    std::string_view phrase = statusLine;
    while (!phrase.empty() && (phrase.back() == '\n' || phrase.back() == '\r')) phrase.remove_suffix(1);
    const size_t space = phrase.find(' ');
    const size_t next = space == std::string_view::npos ? space : phrase.find(' ', space + 1);
    phrase = next == std::string_view::npos ? std::string_view() : phrase.substr(next + 1);
    std::string text = "the server answered HTTP " + std::to_string(status);
    if (!phrase.empty()) text += " " + quotedText(phrase);
    return text;
}

namespace {

const char* const AGENT = "Mozilla/4.0 (compatible)";

// What a person can do something about, in the system's words, before
// libcurl's own: the failures a package server or a bare machine gives.
const char* ownWords(long code) {
    switch (code) {
        case CURLE_PARTIAL_FILE: return "the body ended early";
        case CURLE_OPERATION_TIMEDOUT: return "no answer in time";
        case CURLE_SSL_CACERT_BADFILE:
            return "the CA certificates to check the server with are missing (the package ca-certificates "
                   "installs them)";
        default: return nullptr;
    }
}

// "<what> fail with error: <code>: <reason> (<url>)": the call and the
// number first, as they always were, then why in words and where (the URL
// without a user name or password).
[[noreturn]] void fail(const char* what, long code, const std::string& reason, const std::string& url) {
    std::string text = std::string(what) + " fail with error: " + std::to_string(code);
    if (!reason.empty()) text += ": " + hiddenUserPart(reason, url);
    if (!url.empty()) text += " (" + quotedText(shownUrl(url), 1024) + ")";
    throw Exception(text);
}

}  // namespace

// What the transfer delivered and not yet handed out, and how far it got.
struct TInternetStream::Transfer {
    const TCurl* lib = nullptr;
    CURL* request = nullptr;
    std::string body;
    size_t taken = 0;  // bytes of `body` already read
    bool headersDone = false;
    bool sawLocation = false;
    bool done = false;
    CURLcode result = CURLE_OK;
    std::string statusLine;        // the final response's first line, as it came
    char error[CURL_ERROR_SIZE]{};  // libcurl's words for a failure

    // The reason of a failed transfer: the system's words where it has
    // some, then libcurl's (the server's bytes in them visible, and no
    // piece of the URL's user part: libcurl names a host it could not
    // reach, which is one where a password holds a '/').
    std::string reason(CURLcode code, const std::string& url) const {
        std::string words = error[0] ? std::string(error) : std::string(lib->easy_strerror(code));
        while (!words.empty() && (words.back() == '\n' || words.back() == ' ')) words.pop_back();
        words = quotedText(hiddenUserPart(words, url));
        const char* own = ownWords(code);
        return own ? std::string(own) + ": " + words : words;
    }
    std::string answer(long status) const { return serverAnswerText(status, statusLine); }

    size_t available() const { return body.size() - taken; }

    static size_t onBody(char* data, size_t size, size_t n, void* self) {
        auto* t = static_cast<Transfer*>(self);
        t->body.append(data, size * n);
        return size * n;
    }

    // The header of the final response ends the wait in the constructor; the
    // headers of informational replies and of redirects that libcurl follows
    // come first and are passed over.
    static size_t onHeader(char* data, size_t size, size_t n, void* self) {
        auto* t = static_cast<Transfer*>(self);
        const size_t len = size * n;
        if (len >= 5 && std::memcmp(data, "HTTP/", 5) == 0) {
            t->sawLocation = false;
            t->statusLine.assign(data, std::min(len, size_t(1024)));
        } else if (len >= 9 && strncasecmp(data, "location:", 9) == 0) {
            t->sawLocation = true;
        } else if ((len == 2 && data[0] == '\r' && data[1] == '\n') || (len == 1 && data[0] == '\n')) {
            long status = 0;
            t->lib->easy_getinfo(t->request, CURLINFO_RESPONSE_CODE, &status);
            const bool interim = status >= 100 && status < 200;
            const bool followed = status >= 300 && status < 400 && t->sawLocation;
            if (!interim && !followed) t->headersDone = true;
        }
        return len;
    }
};

TInternetSession::TInternetSession() {
    m_multi = curl().multi_init();
    if (!m_multi) fail("InternetOpen", CURLE_FAILED_INIT, "", "");
}

TInternetSession::~TInternetSession() {
    // every stream of the session has removed its request: it holds the
    // session until it is closed
    curl().multi_cleanup(static_cast<CURLM*>(m_multi));
}

TInternetStream::TInternetStream(const char* url, const char* redirectProtocols,
                                 std::shared_ptr<TInternetSession> session)
    : m_url(url ? url : ""), m_session(std::move(session)) {
    const TCurl& lib = curl();
    CURLM* multi = m_session ? static_cast<CURLM*>(m_session->m_multi) : lib.multi_init();
    if (!multi) fail("InternetOpen", CURLE_FAILED_INIT, "", m_url);
    m_internet = multi;
    m_transfer = new Transfer;
    m_transfer->lib = &lib;
    try {
        CURL* easy = lib.easy_init();
        if (!easy) fail("InternetOpenUrl", CURLE_FAILED_INIT, "", m_url);
        m_request = easy;
        m_transfer->request = easy;
        CURLcode rc = CURLE_OK;
        auto set = [&](CURLoption option, auto value) {
            if (rc == CURLE_OK) rc = lib.easy_setopt(easy, option, value);
        };
        set(CURLOPT_ERRORBUFFER, m_transfer->error);
        set(CURLOPT_URL, m_url.c_str());
        set(CURLOPT_USERAGENT, AGENT);
        set(CURLOPT_PROXY, "");  // direct access, whatever the environment says
        set(CURLOPT_NOSIGNAL, 1L);
        // Only web addresses, also after a redirect: a URL from outside never
        // reaches files or other protocols.
        set(CURLOPT_PROTOCOLS_STR, "http,https");
        set(CURLOPT_REDIR_PROTOCOLS_STR, redirectProtocols ? redirectProtocols : "http,https");
        set(CURLOPT_FOLLOWLOCATION, 1L);
        set(CURLOPT_MAXREDIRS, 10L);
        // A server that stops answering ends the transfer instead of hanging
        // the reader for ever.
        set(CURLOPT_CONNECTTIMEOUT, 30L);
        set(CURLOPT_LOW_SPEED_LIMIT, 1L);
        set(CURLOPT_LOW_SPEED_TIME, 60L);
        set(CURLOPT_WRITEFUNCTION, &Transfer::onBody);
        set(CURLOPT_WRITEDATA, m_transfer);
        set(CURLOPT_HEADERFUNCTION, &Transfer::onHeader);
        set(CURLOPT_HEADERDATA, m_transfer);
        // a session's handle may carry the ends of other streams' transfers
        set(CURLOPT_PRIVATE, static_cast<void*>(m_transfer));
        if (rc != CURLE_OK) fail("InternetOpenUrl", rc, m_transfer->reason(rc, m_url), m_url);
        if (lib.multi_add_handle(multi, easy) != CURLM_OK)
            fail("InternetOpenUrl", CURLE_FAILED_INIT, m_transfer->reason(CURLE_FAILED_INIT, m_url), m_url);

        while (!m_transfer->headersDone && !m_transfer->done) pump();
        // A transfer that broke after a complete header fails on `read`.
        if (!m_transfer->headersDone && m_transfer->result != CURLE_OK)
            fail("InternetOpenUrl", m_transfer->result, m_transfer->reason(m_transfer->result, m_url), m_url);
        long status = 0;
        lib.easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
        // An error page is not the resource that was asked for.
        if (status >= 400) fail("InternetOpenUrl", status, m_transfer->answer(status), m_url);
        curl_off_t length = -1;
        lib.easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        if (length < 0 || length > INT32_MAX)
            fail("HttpQueryInfo", status,
                 length < 0 ? "the answer gives no Content-Length" : "the answer is longer than 2 GiB", m_url);
        m_size = int32_t(length);
    } catch (...) {
        try {
            close();
        } catch (...) {
        }
        throw;
    }
}

TInternetStream::~TInternetStream() {
    try {
        close();
    } catch (...) {
    }
}

void TInternetStream::pump() {
    const TCurl& lib = *m_transfer->lib;
    auto* multi = static_cast<CURLM*>(m_internet);
    lib.multi_poll(multi, nullptr, 0, 1000, nullptr);
    int running = 0;
    lib.multi_perform(multi, &running);
    int queued = 0;
    while (CURLMsg* msg = lib.multi_info_read(multi, &queued)) {
        if (msg->msg != CURLMSG_DONE) continue;
        // the transfer of this stream or of another open stream of the
        // session: each one's request stays in the handle until it closes
        void* owner = nullptr;
        lib.easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &owner);
        if (!owner) continue;
        auto* done = static_cast<Transfer*>(owner);
        done->done = true;
        done->result = msg->data.result;
    }
}

int32_t TInternetStream::write(const void*, int32_t) { throw Exception("Not supported"); }

int32_t TInternetStream::seek(int32_t, int32_t) { throw Exception("Not supported"); }

int32_t TInternetStream::read(void* buffer, int32_t count) {
    if (count <= 0 || !m_request) return 0;
    Transfer& t = *m_transfer;
    while (t.available() < size_t(count) && !t.done) pump();
    if (t.done && t.result != CURLE_OK && t.available() < size_t(count))
        fail("InternetReadFile", t.result, t.reason(t.result, m_url), m_url);
    const size_t n = std::min(t.available(), size_t(count));
    std::memcpy(buffer, t.body.data() + t.taken, n);
    t.taken += n;
    if (t.taken == t.body.size()) {
        t.body.clear();
        t.taken = 0;
    } else if (t.taken >= 65536 && t.taken > t.body.size() / 2) {
        t.body.erase(0, t.taken);
        t.taken = 0;
    }
    m_position += int32_t(n);
    return int32_t(n);
}

int32_t TInternetStream::close() {
    // only a stream that got its client has handles: the library is loaded
    if (m_request) {
        if (m_internet) curl().multi_remove_handle(static_cast<CURLM*>(m_internet), static_cast<CURL*>(m_request));
        curl().easy_cleanup(static_cast<CURL*>(m_request));
        m_request = nullptr;
    }
    delete m_transfer;
    m_transfer = nullptr;
    if (m_session) {
        // the connection stays with the session for its next request
        m_session.reset();
        m_internet = nullptr;
    } else if (m_internet) {
        const CURLMcode rc = curl().multi_cleanup(static_cast<CURLM*>(m_internet));
        m_internet = nullptr;
        if (rc != CURLM_OK) fail("InternetCloseHandle", rc, "", m_url);
    }
    return 0;
}

}  // namespace ko
