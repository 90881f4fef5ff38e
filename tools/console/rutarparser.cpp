/*
 * Works in two steps: scan walks the headers once and notes where the data of each regular member
 * lies, then openMember opens the file again and sets up a stream over one member. The reading
 * methods share that stream and its buffer, which fill loads from m_memberStart + m_memberPos once
 * it is used up. Code that takes bytes from the buffer must therefore advance m_bufPos and
 * m_memberPos by the same amount.
 */
#include "tools/console/rutarparser.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

constexpr int64_t kBlock = 512;
constexpr size_t kBufferSize = 1 << 20;

// Data is padded to whole blocks, so this is the distance to the next header: 1 gives 512, 512
// stays 512, 513 gives 1024.
int64_t roundUpToBlocks(int64_t size) { return size < 1 ? 0 : (size + kBlock - 1) / kBlock * kBlock; }

// The size field: 12 bytes of octal digits, leading spaces allowed, ended by
// NUL or space. -1 for anything else (including base-256 sizes, which a
// ustar archive does not hold).
int64_t parseSize(const unsigned char* field) {
    int i = 0;
    while (i < 12 && field[i] == ' ') ++i;
    int64_t size = 0;
    int digits = 0;
    // Twelve octal digits stay below 2^36, so size cannot overflow. The loop stops at the first
    // other byte and the next one judges it: the x in "0000000x017" gives -1.
    for (; i < 12 && field[i] >= '0' && field[i] <= '7'; ++i, ++digits) size = size * 8 + (field[i] - '0');
    for (; i < 12; ++i)
        if (field[i] != 0 && field[i] != ' ') return -1;
    return size;
}

// Repeats pread until n bytes are in. False means the end of the file or an error; got then holds
// the bytes that did arrive, which callers need to tell a partial read from an empty one.
bool readFully(int fd, void* dst, size_t n, int64_t at, size_t& got) {
    got = 0;
    while (got < n) {
        const ssize_t r = ::pread(fd, static_cast<char*>(dst) + got, n - got, at + int64_t(got));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        got += size_t(r);
    }
    return true;
}

}  // namespace

TTarParser::TTarParser(const std::string& archivePath) { scan(archivePath); }

TTarParser::~TTarParser() { closeMember(); }

bool TTarParser::scan(const std::string& archivePath) {
    closeMember();
    m_index.clear();
    m_damage.clear();
    m_archivePath = archivePath;

    const int fd = ::open(archivePath.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st = {};
    if (fd < 0 || ::fstat(fd, &st) != 0) {
        // The message is built before close, which could change errno.
        m_damage = "cannot be opened: " + std::string(std::strerror(errno));
        if (fd >= 0) ::close(fd);
        return false;
    }
    const int64_t fileSize = st.st_size;

    int64_t p = 0;
    unsigned char header[kBlock];
    for (;;) {
        size_t got = 0;
        // Reading nothing counts as an ordinary end, so an archive without closing zero blocks is
        // not marked; 1 to 511 bytes are a cut header.
        if (!readFully(fd, header, kBlock, p, got)) {
            if (got > 0) m_damage = "truncated inside a header";
            break;
        }
        const int64_t headerAt = p;
        p += kBlock;
        if (std::all_of(header, header + kBlock, [](unsigned char c) { return c == 0; })) break;

        // The size is checked for members of every type, folders too, because it decides where the
        // next header is looked for.
        const int64_t size = parseSize(header + 124);
        if (size < 0) {
            m_damage = "the size field of the header at byte " + std::to_string(headerAt) + " is not a number";
            break;
        }
        // p is already past the header here, so fileSize - p is the room for data. Padding is not
        // counted: a file that ends right after the data passes.
        if (size > fileSize - p) {
            m_damage = "truncated: a member of " + std::to_string(size) + " bytes runs past the end of the file";
            break;
        }
        const char type = char(header[156]);
        if (type == '0' || type == 0) {
            // The name field is 100 bytes; a full field has no NUL of its own.
            const char* name = reinterpret_cast<const char*>(header);
            // The ustar prefix field is not needed: a long path is split at a slash, so its last
            // part stays in the name field.
            std::string full(name, strnlen(name, 100));
            const size_t slash = full.rfind('/');
            TTarFileInfo info;
            info.name = slash == std::string::npos ? full : full.substr(slash + 1);
            info.size = size;
            info.offset = p;
            m_index.push_back(std::move(info));
        }
        p += roundUpToBlocks(size);
    }
    ::close(fd);
    // Members found before a damaged header stay indexed, so true does not mean undamaged;
    // damage() tells that.
    return !m_index.empty();
}

int TTarParser::find(const std::string& name) const {
    for (size_t i = 0; i < m_index.size(); ++i)
        if (m_index[i].name == name) return int(i);
    return -1;
}

// An unknown name returns before closeMember, so a member opened earlier stays open at its
// position.
bool TTarParser::openMember(const std::string& name) {
    const int i = find(name);
    if (i < 0) return false;
    closeMember();
    m_memberFd = ::open(m_archivePath.c_str(), O_RDONLY | O_CLOEXEC);
    if (m_memberFd < 0) return false;
    m_memberStart = m_index[size_t(i)].offset;
    m_memberSize = m_index[size_t(i)].size;
    m_memberPos = 0;
    m_bufPos = m_bufLen = 0;
    // the buffer grows to the largest member read, up to its full size: a
    // small archive does not pay for a megabyte
    const size_t need = size_t(std::min<int64_t>(m_memberSize, int64_t(kBufferSize)));
    if (m_buffer.size() < need) m_buffer.resize(need);
    return true;
}

// Size and position keep their values, so remaining() still answers for the last member; the
// descriptor of -1 is what stops further reads.
void TTarParser::closeMember() {
    if (m_memberFd >= 0) ::close(m_memberFd);
    m_memberFd = -1;
    m_bufPos = m_bufLen = 0;
}

void TTarParser::seekMember(int64_t pos) {
    // A negative position becomes 0 and one past the end becomes the end. The buffer is dropped
    // because its bytes belong to the old position.
    m_memberPos = std::clamp<int64_t>(pos, 0, m_memberSize);
    m_bufPos = m_bufLen = 0;
}

// Loads the next part of the member; false at its end. A file that became
// shorter since the scan is marked damaged rather than read past.
bool TTarParser::fill() {
    if (m_memberFd < 0 || m_bufPos < m_bufLen) return m_bufPos < m_bufLen;
    const int64_t left = remaining();
    if (left <= 0) return false;
    const size_t want = size_t(std::min<int64_t>(left, int64_t(m_buffer.size())));
    size_t got = 0;
    // A short load that brought some bytes is still handed out; the mark follows on the next call,
    // when nothing arrives.
    if (!readFully(m_memberFd, m_buffer.data(), want, m_memberStart + m_memberPos, got) && got == 0) {
        m_damage = "became shorter while it was read";
        return false;
    }
    m_bufPos = 0;
    m_bufLen = got;
    return true;
}

size_t TTarParser::read(void* dst, size_t n) {
    char* out = static_cast<char*>(dst);
    size_t done = 0;
    while (done < n) {
        if (m_bufPos == m_bufLen) {
            // Large reads go straight to the caller's memory.
            const int64_t left = remaining();
            // Reached only with the buffer used up, so the bytes stay in order. A closed or
            // finished member falls through to fill, which ends the loop.
            if (m_memberFd >= 0 && n - done >= m_buffer.size() && left > 0) {
                const size_t want = size_t(std::min<int64_t>(left, int64_t(n - done)));
                size_t got = 0;
                readFully(m_memberFd, out + done, want, m_memberStart + m_memberPos, got);
                if (got < want) m_damage = "became shorter while it was read";
                done += got;
                m_memberPos += int64_t(got);
                if (got < want) break;
                continue;
            }
            if (!fill()) break;
        }
        const size_t take = std::min(n - done, m_bufLen - m_bufPos);
        std::memcpy(out + done, m_buffer.data() + m_bufPos, take);
        m_bufPos += take;
        m_memberPos += int64_t(take);
        done += take;
    }
    return done;
}

// A line may span several loads, so pieces are appended until an LF turns up. The LF is consumed
// but not stored, while a CR stays in the line. any tells an empty line from the end of the
// member.
bool TTarParser::readLine(std::string& line) {
    line.clear();
    bool any = false;
    while (fill()) {
        any = true;
        const char* start = m_buffer.data() + m_bufPos;
        const size_t avail = m_bufLen - m_bufPos;
        const char* lf = static_cast<const char*>(std::memchr(start, '\n', avail));
        const size_t take = lf ? size_t(lf - start) : avail;
        line.append(start, take);
        const size_t used = lf ? take + 1 : take;
        m_bufPos += used;
        m_memberPos += int64_t(used);
        if (lf) break;
    }
    return any;
}

bool TTarParser::skipPastNul() {
    while (fill()) {
        const char* start = m_buffer.data() + m_bufPos;
        const size_t avail = m_bufLen - m_bufPos;
        const char* nul = static_cast<const char*>(std::memchr(start, 0, avail));
        const size_t used = nul ? size_t(nul - start) + 1 : avail;
        m_bufPos += used;
        m_memberPos += int64_t(used);
        if (nul) return true;
    }
    return false;
}

// Uses the one member stream: once the name is found, a member opened earlier is closed, and none
// is open on return.
int TTarParser::extractMember(const std::string& name, const std::string& outPath) {
    if (!openMember(name)) return 0;
    const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0) {
        closeMember();
        return 0;
    }
    bool ok = true;
    while (ok && fill()) {
        const char* data = m_buffer.data() + m_bufPos;
        size_t left = m_bufLen - m_bufPos;
        // write may take only part of the data, so the rest is offered again.
        while (left > 0) {
            const ssize_t w = ::write(out, data, left);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) {
                ok = false;
                break;
            }
            data += w;
            left -= size_t(w);
        }
        m_memberPos += int64_t(m_bufLen - m_bufPos);
        m_bufPos = m_bufLen;
    }
    // fill also ends the loop when the archive became shorter, so bytes left over mean an
    // incomplete copy.
    if (remaining() > 0) ok = false;
    // close can report a late write error, so its result counts too.
    if (::close(out) != 0) ok = false;
    closeMember();
    return ok ? 1 : 0;
}
