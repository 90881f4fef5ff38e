// Where a repository index, its package descriptions and payloads live,
// addressed by relative paths whose parts are separated by backslashes (or
// slashes): a local folder, or a read-only location on the package server.
#pragma once

#include <memory>
#include <string>

#include "base/internet_stream.h"
#include "base/object.h"
#include "base/stream.h"

namespace packages {

class TStorage {
public:
    explicit TStorage(std::string base) : m_base(std::move(base)) {}
    virtual ~TStorage() = default;
    TStorage(const TStorage&) = delete;
    TStorage& operator=(const TStorage&) = delete;

    virtual ko::iptr<ko::TStream> openRead(const std::string& path) = 0;
    virtual ko::iptr<ko::TStream> openWrite(const std::string& path) = 0;
    // The whole content, every byte.
    std::string readAll(const std::string& path);
    // The whole content up to its first zero byte.
    virtual std::string readText(const std::string& path);
    virtual void writeText(const std::string& path, const std::string& text) = 0;
    // Where a path is, as a message names it: the file, or the URL without
    // a user name or password.
    virtual std::string location(const std::string& path) const = 0;
    // The base as a message names it, the same way.
    virtual std::string shownBase() const { return m_base; }

    const std::string& base() const { return m_base; }

private:
    std::string m_base;
};

// A folder. Writing creates missing folders and, inside an open file
// transaction, backs an existing file up first.
class TLocalStorage : public TStorage {
public:
    using TStorage::TStorage;
    ko::iptr<ko::TStream> openRead(const std::string& path) override;
    ko::iptr<ko::TStream> openWrite(const std::string& path) override;
    void writeText(const std::string& path, const std::string& text) override;
    std::string location(const std::string& path) const override;

    // The file of a relative path: the base folder, '/', the path with its
    // backslashes as '/'.
    std::string fullPath(const std::string& path) const;

private:
    std::string prepare(const std::string& path);
};

// The package server: plain GET requests below a base URL. Only https is
// fetched, or http to a loopback address; redirects must stay https. Any
// other URL is refused before a connection is made. The requests of one
// storage go over the connection it keeps open (ko::TInternetSession, made
// at its first request), so reading an index and its thousand descriptions
// costs one connection; a new storage makes a new one. Used from one thread
// at a time.
class TWebStorage : public TStorage {
public:
    using TStorage::TStorage;
    ko::iptr<ko::TStream> openRead(const std::string& path) override;
    ko::iptr<ko::TStream> openWrite(const std::string& path) override;  // "Not supported"
    void writeText(const std::string& path, const std::string& text) override;  // "Not supported"
    std::string location(const std::string& path) const override;
    std::string shownBase() const override;

    // The URL of a relative path: the base, one '/', the path's parts
    // percent-encoded and joined by '/'.
    std::string url(const std::string& path) const;

private:
    std::shared_ptr<ko::TInternetSession> m_session;
};

// Raises, naming the URL (as ko::shownUrl shows it), unless it is https, or
// http to 127.0.0.0/8 or [::1] (given as an address, not a name) without a
// user name or password ("a user name or password is only sent over
// https").
void checkTransport(const std::string& url);
// An HTTP stream on the URL after checkTransport, whose redirects may only
// lead to https; over the session's connections when one is given.
ko::iptr<ko::TStream> openUrl(const std::string& url, std::shared_ptr<ko::TInternetSession> session = nullptr);
// The percent-encoded form of one path part (unreserved characters stay).
std::string encodePathPart(const std::string& part);

}  // namespace packages
