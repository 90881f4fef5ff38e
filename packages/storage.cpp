/*
 * Gives repository code one way to read and write files by relative path, whether they lie in a
 * folder or on a web server. The shared read helpers are built on the virtual openRead, so they
 * work with either. A local write first passes through prepare, and only then is the file opened.
 * A web read turns the path into an encoded URL, has its transport checked and then uses the
 * storage's kept session, while web writes raise.
 */
#include "packages/storage.h"

#include <arpa/inet.h>
#include <strings.h>

#include <cerrno>
#include <cstring>

#include "base/exception.h"
#include "base/file_failure.h"
#include "base/internet_stream.h"
#include "base/platform.h"
#include "base/visible_text.h"
#include "packages/files.h"
#include "packages/transaction.h"

namespace packages {

std::string TStorage::readAll(const std::string& path) {
    ko::iptr<ko::TStream> stream = openRead(path);
    std::string text;
    char buffer[1 << 16];
    // Appending by the count read, not as a C string, keeps zero bytes in the result.
    for (int32_t n; (n = stream->read(buffer, int32_t(sizeof buffer))) > 0;) text.append(buffer, size_t(n));
    return text;
}

std::string TStorage::readText(const std::string& path) {
    std::string text = readAll(path);
    // "ab", a zero byte and "cd" give "ab"; text without a zero byte is returned whole.
    const size_t zero = text.find('\0');
    if (zero != std::string::npos) text.resize(zero);
    return text;
}

std::string TLocalStorage::fullPath(const std::string& path) const {
    std::string rel = path;
    for (char& c : rel)
        if (c == '\\') c = '/';
    return ko::joinPath(base(), rel);
}

// Must run before the file is opened with "w": the folder has to exist by then, and protectFile
// has to see the old content before the opening empties it.
std::string TLocalStorage::prepare(const std::string& path) {
    const std::string full = fullPath(path);
    makeFolders(folderOf(full));
    protectFile(full);
    fileStep();
    return full;
}

std::string TLocalStorage::location(const std::string& path) const { return fullPath(path); }

ko::iptr<ko::TStream> TLocalStorage::openRead(const std::string& path) {
    return ko::iptr<ko::TStream>(new ko::TFStream(fullPath(path), "r"));
}

ko::iptr<ko::TStream> TLocalStorage::openWrite(const std::string& path) {
    const std::string full = prepare(path);
    return ko::iptr<ko::TStream>(new ko::TFStream(full, "w"));
}

void TLocalStorage::writeText(const std::string& path, const std::string& text) {
    const std::string full = prepare(path);
    ko::iptr<ko::TStream> stream(new ko::TFStream(full, "w"));
    try {
        // A second step, apart from the one in prepare: that one precedes the opening, this one
        // the writing of the bytes.
        fileStep();
        // Empty text skips the write and leaves an empty file.
        if (!text.empty() && stream->write(text.data(), int32_t(text.size())) != int32_t(text.size()))
            ko::raiseCannotWrite("TLocalStorage::writeText", full, errno);
        // Buffered bytes may reach the disk only at the close, so its result counts as part of the
        // write.
        if (stream->close() != 0) ko::raiseCannotWrite("TLocalStorage::writeText", full, errno);
    } catch (...) {
        stream->close();
        throw;
    }
}

std::string encodePathPart(const std::string& part) {
    static const char* const hex = "0123456789ABCDEF";
    std::string out;
    // Unsigned, so that a byte such as 0xC3 gives the indexes 12 and 3, hence "%C3"; a negative
    // char would index outside the table.
    for (unsigned char c : part) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~') {
            out += char(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// Parts are encoded one at a time so that the separators stay slashes: "x\a b.xml" becomes the
// base followed by "/x/a%20b.xml".
std::string TWebStorage::url(const std::string& path) const {
    std::string out = base();
    if (out.empty() || out.back() != '/') out += '/';
    std::string part;
    for (char c : path) {
        if (c == '\\' || c == '/') {
            out += encodePathPart(part) + '/';
            part.clear();
        } else {
            part += c;
        }
    }
    return out + encodePathPart(part);
}

void checkTransport(const std::string& url) {
    auto refuseFor = [&](const char* reason) {
        throw Exception("Refused to fetch '" + ko::quotedText(ko::shownUrl(url), 1024) + "': " + reason);
    };
    // Does not return: the code after each call relies on the exception, as the substr calls do on
    // a position that was found.
    auto refuse = [&] { refuseFor("only https, or http to a loopback address, is allowed"); };
    for (unsigned char c : url)
        if (c <= ' ' || c >= 0x7f || c == '\\') refuse();
    const size_t colon = url.find("://");
    if (colon == std::string::npos) refuse();
    const std::string scheme = url.substr(0, colon);
    if (strcasecmp(scheme.c_str(), "https") == 0) return;
    if (strcasecmp(scheme.c_str(), "http") != 0) refuse();
    std::string authority = url.substr(colon + 3, url.find_first_of("/?#", colon + 3) - (colon + 3));
    // plain http carries them readable to anyone on the way, loopback or not
    if (authority.find('@') != std::string::npos)
        refuseFor("a user name or password is only sent over https");
    std::string host;
    if (!authority.empty() && authority[0] == '[') {
        const size_t close = authority.find(']');
        if (close == std::string::npos) refuse();
        host = authority.substr(1, close - 1);
        const std::string rest = authority.substr(close + 1);
        if (!rest.empty() && rest[0] != ':') refuse();
        in6_addr a6;
        if (inet_pton(AF_INET6, host.c_str(), &a6) == 1 && std::memcmp(&a6, &in6addr_loopback, sizeof a6) == 0) return;
        refuse();
    }
    host = authority.substr(0, authority.find(':'));
    in_addr a4;
    if (inet_pton(AF_INET, host.c_str(), &a4) == 1 && (ntohl(a4.s_addr) >> 24) == 127) return;
    refuse();
}

ko::iptr<ko::TStream> openUrl(const std::string& url, std::shared_ptr<ko::TInternetSession> session) {
    // Checked here as well, so callers that come without a TWebStorage are held to the same rule.
    checkTransport(url);
    return ko::iptr<ko::TStream>(new ko::TInternetStream(url.c_str(), "https", std::move(session)));
}

ko::iptr<ko::TStream> TWebStorage::openRead(const std::string& path) {
    const std::string address = url(path);
    // a refused URL loads no library and makes no session
    checkTransport(address);
    if (!m_session) m_session = std::make_shared<ko::TInternetSession>();
    return openUrl(address, m_session);
}

std::string TWebStorage::location(const std::string& path) const { return ko::shownUrl(url(path)); }

std::string TWebStorage::shownBase() const { return ko::shownUrl(base()); }

ko::iptr<ko::TStream> TWebStorage::openWrite(const std::string&) { throw Exception("Not supported"); }

void TWebStorage::writeText(const std::string&, const std::string&) { throw Exception("Not supported"); }

}  // namespace packages
