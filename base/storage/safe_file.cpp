#include "base/storage/safe_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "base/object.h"
#include "base/text.h"

namespace ko {

namespace {

[[noreturn]] void fail(const char* what, const std::string& path, int err) {
    throw Exception(types::format("TSafeFile::%s -> %s: %s", what, path.c_str(), std::strerror(err)));
}

// The process's file creation mask, read without changing it.
mode_t currentUmask() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("Umask:", 0) == 0) return mode_t(std::strtoul(line.c_str() + 6, nullptr, 8));
    return 022;
}

bool writeAll(int fd, const void* bytes, size_t count, int& err) {
    const char* p = static_cast<const char*>(bytes);
    while (count > 0) {
        const ssize_t n = ::write(fd, p, count);
        if (n < 0) {
            if (errno == EINTR) continue;
            err = errno;
            return false;
        }
        if (n == 0) {
            err = ENOSPC;
            return false;
        }
        p += n;
        count -= size_t(n);
    }
    return true;
}

void syncFolder(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

}  // namespace

std::string folderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

void TSafeFile::create(const std::string& path, int mode) {
    discard();
    const size_t slash = path.rfind('/');
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    std::string templ = folderOf(path) + "/." + base + ".XXXXXX";
    const int fd = ::mkostemp(templ.data(), O_CLOEXEC);
    if (fd < 0) throw PersistException("TFStream::open -> Cannot open file '%s' mode=w", path.c_str());
    // The new file gets the old one's permissions, or those of a file made
    // the usual way.
    struct stat st;
    if (mode < 0) mode = ::stat(path.c_str(), &st) == 0 ? int(st.st_mode & 07777) : int(0666 & ~currentUmask());
    ::fchmod(fd, mode_t(mode));
    m_fd = fd;
    m_size = 0;
    m_path = path;
    m_temp = templ;
}

void writeFileSafely(const std::string& path, const std::string& text, int mode) {
    TSafeFile f(path, mode);
    f.write(text.data(), text.size());
    f.commit();
}

void TSafeFile::write(const void* bytes, size_t count) {
    if (m_fd < 0) throw Exception(types::format("TSafeFile::write -> %s: file is not open", m_path.c_str()));
    int err = 0;
    if (!writeAll(m_fd, bytes, count, err)) fail("write", m_path, err);
    m_size += int64_t(count);
}

void TSafeFile::writeAt(int64_t offset, const void* bytes, size_t count) {
    if (m_fd < 0) throw Exception(types::format("TSafeFile::writeAt -> %s: file is not open", m_path.c_str()));
    if (offset < 0 || offset > m_size || int64_t(count) > m_size - offset)
        throw Exception(types::format("TSafeFile::writeAt -> %s: range outside the written bytes", m_path.c_str()));
    const char* p = static_cast<const char*>(bytes);
    while (count > 0) {
        const ssize_t n = ::pwrite(m_fd, p, count, off_t(offset));
        if (n < 0) {
            if (errno == EINTR) continue;
            fail("writeAt", m_path, errno);
        }
        if (n == 0) fail("writeAt", m_path, ENOSPC);
        p += n;
        offset += n;
        count -= size_t(n);
    }
}

void TSafeFile::writeZeros(size_t count) {
    static const char zeros[4096] = {};
    while (count > 0) {
        const size_t n = count < sizeof zeros ? count : sizeof zeros;
        write(zeros, n);
        count -= n;
    }
}

void TSafeFile::commit() {
    if (m_fd < 0) throw Exception(types::format("TSafeFile::commit -> %s: file is not open", m_path.c_str()));
    int err = 0;
    if (::fsync(m_fd) != 0) err = errno;
    if (::close(m_fd) != 0 && err == 0) err = errno;
    m_fd = -1;
    if (err == 0 && ::rename(m_temp.c_str(), m_path.c_str()) != 0) err = errno;
    if (err != 0) {
        ::unlink(m_temp.c_str());
        m_temp.clear();
        fail("commit", m_path, err);
    }
    m_temp.clear();
    syncFolder(folderOf(m_path));
}

void TSafeFile::discard() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
    if (!m_temp.empty()) ::unlink(m_temp.c_str());
    m_temp.clear();
    m_size = 0;
}

bool keepBackup(const std::string& path, const std::string& backup) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    if (::link(path.c_str(), backup.c_str()) == 0) return true;
    if (errno == EEXIST) return false;
    // No hard links here: copy, never replacing a backup that appeared meanwhile.
    const int in = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return false;
    const int out = ::open(backup.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 07777);
    if (out < 0) {
        ::close(in);
        return false;
    }
    char buf[65536];
    bool ok = true;
    for (;;) {
        const ssize_t n = ::read(in, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        int err = 0;
        if (!writeAll(out, buf, size_t(n), err)) {
            ok = false;
            break;
        }
    }
    if (ok && ::fsync(out) != 0) ok = false;
    if (::close(out) != 0) ok = false;
    ::close(in);
    if (!ok) ::unlink(backup.c_str());
    return ok;
}

}  // namespace ko
