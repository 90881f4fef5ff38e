/*
 * Reads and writes one ustar archive as a set of named member streams. Reading scans the headers
 * once into an index of data offsets, and read streams then fetch bytes by position. Writing goes
 * to a separate output that replaces the archive in close, so members must be closed before the
 * storage is. One write stream at a time may own the storage's buffer and spill it into the
 * archive behind a provisional header; others gather in memory, and those that close while it
 * streams are held back until it ends. The first failed write is kept and makes the whole save
 * fail. A generation number, raised whenever the storage releases or opens a file, turns away
 * streams of an earlier archive.
 */
#include "base/storage/tar_storage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "base/file_failure.h"
#include "base/logger.h"
#include "base/platform.h"
#include "base/text.h"

namespace ko {

namespace {

// One header or data block.
constexpr int64_t kBlock = 512;
// The size field holds 11 octal digits: members must stay below 8 GiB.
constexpr int64_t kMaxMemberSize = (int64_t(1) << 33) - 1;
// A member stream counts in 32 bits.
constexpr int64_t kMaxStreamSize = INT32_MAX;
// ustar field widths: a name that does not fit them is refused.
constexpr size_t kNameField = 100;
constexpr size_t kPrefixField = 155;

// The logger is never deleted, so a stream destroyed during program exit can still report through
// it.
Logger& tarChannel() {
    static Logger* log = new Logger("TTarStorage");
    return *log;
}

// Rounds up to whole blocks: 0 stays 0, 1 and 512 give 512, 513 gives 1024. The mask works only
// because kBlock is a power of two.
int64_t padded(int64_t size) { return (size + kBlock - 1) & ~(kBlock - 1); }

// An octal number field: leading blanks, octal digits, then NUL or blanks
// up to the field's end. -1 for anything else (base-256 numbers included).
int64_t octalField(const char* field, size_t width) {
    size_t i = 0;
    while (i < width && field[i] == ' ') ++i;
    int64_t v = 0;
    size_t digits = 0;
    for (; i < width && field[i] >= '0' && field[i] <= '7'; ++i, ++digits) {
        // Up to this bound the next step cannot overflow: (2^60 - 1) * 8 + 7 is exactly INT64_MAX.
        if (v > (INT64_MAX >> 3)) return -1;
        v = v * 8 + (field[i] - '0');
    }
    for (; i < width; ++i)
        if (field[i] != 0 && field[i] != ' ') return -1;
    // A field of nothing but blanks or NULs counts as 0, not as an error.
    return digits ? v : (width ? 0 : -1);
}

// A name that fills its field has no NUL behind it, so the width has to bound the scan.
std::string cString(const char* field, size_t width) {
    size_t n = 0;
    while (n < width && field[n]) ++n;
    return std::string(field, n);
}

// The name as stored ("." and the member name): in the name field alone, or
// split at a '/' between the prefix and the name fields.
bool splitName(const std::string& stored, std::string& prefix, std::string& name) {
    // Strictly shorter than the field, so a NUL remains after the name. A stored name of exactly
    // 100 bytes is split instead: "./abc..." becomes prefix "." and a name of 98 bytes.
    if (stored.size() < kNameField) {
        prefix.clear();
        name = stored;
        return true;
    }
    // Takes the first '/' whose tail fits the name field, which gives the shortest possible
    // prefix. For 180 stored bytes that '/' must be at index 79 or later, and at 155 at most.
    for (size_t p = stored.find('/'); p != std::string::npos; p = stored.find('/', p + 1)) {
        if (stored.size() - p - 1 > kNameField) continue;
        // Later slashes only lengthen the prefix, so once it is too long no split can work. A '/'
        // at the very end would leave the name empty.
        if (p > kPrefixField || p + 1 == stored.size()) return false;
        prefix = stored.substr(0, p);
        name = stored.substr(p + 1);
        return true;
    }
    return false;
}

}  // namespace

// The type is looked at before the checksum because the zero blocks that end an archive carry no
// valid sum. For such a block the name and size are left untouched.
void parseTarHeader(TAR::THeader& header, const char* block) {
    header.type = uint8_t(block[156]);
    if (header.type == 0) return;

    // The checksum covers the block with its own field counted as eight blanks. Some old tar
    // programs summed signed chars, so either sum is accepted; they differ only when a byte is
    // above 127.
    uint32_t unsignedSum = 0;
    int32_t signedSum = 0;
    for (int i = 0; i < kBlock; ++i) {
        const char c = (i >= 148 && i < 156) ? ' ' : block[i];
        unsignedSum += uint8_t(c);
        signedSum += int8_t(c);
    }
    const int64_t stored = octalField(block + 148, 8);
    if (stored < 0 || (stored != int64_t(unsignedSum) && stored != int64_t(signedSum)))
        throw Exception("bad header checksum");

    const int64_t size = octalField(block + 124, 12);
    if (size < 0) throw Exception("size field is not an octal number");
    header.size = size;

    std::string name = cString(block, kNameField);
    // POSIX headers (magic "ustar" and a zero byte) carry the prefix field;
    // old GNU headers ("ustar ") keep other data there.
    if (std::memcmp(block + 257, "ustar", 6) == 0) {
        const std::string prefix = cString(block + 345, kPrefixField);
        if (!prefix.empty()) name = prefix + "/" + name;
    }
    if (!name.empty() && name[0] == '.') name.erase(0, 1);
    header.name = memberName(name);
}

// ---- storage ----------------------------------------------------------------

TTarStorage::~TTarStorage() { releaseFile(); }

// Returns the storage to its idle state from reading or writing. It leaves m_index alone, so
// callers clear it themselves, and keeps m_buffer allocated for the next archive. Raising the
// generation cuts off the streams that still point here.
void TTarStorage::releaseFile() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
    // An archive that was not closed is unfinished: the old one stays.
    m_out.discard();
    m_writing = false;
    m_failure.clear();
    m_owner = nullptr;
    m_streaming = false;
    m_held.clear();
    m_open.clear();
    ++m_generation;
}

void TTarStorage::openRead(const std::string& path) {
    releaseFile();
    m_index.clear();
    m_path = path;
    struct stat st;
    if (::stat(path.c_str(), &st) == 0) readIndex(path);
}

// Members written are not entered in the index, so until the archive is opened for reading, exists
// answers false and open for reading raises even for a member just closed.
void TTarStorage::openWrite(const std::string& path) {
    releaseFile();
    m_index.clear();
    m_path = path;
    const std::string folder = folderOf(path);
    if (!dirExists(folder)) makeDirs(folder);
    // The save goes on without a backup, but not without a word: the
    // previous archive is gone once it commits.
    const std::string backup = path + ".bac";
    std::string failure;
    // An empty failure text means there is nothing to warn about, so only a backup that failed
    // with a reason is logged.
    if (!keepBackup(path, backup, &failure) && !failure.empty())
        tarChannel().warn("TTarStorage::openWrite -> no backup '%s' of the previous archive: %s", backup.c_str(),
                       failure.c_str());
    m_out.create(path);
    m_writing = true;
}

void TTarStorage::close() {
    m_index.clear();
    if (!m_writing) {
        releaseFile();
        return;
    }
    try {
        // A caller may have swallowed the error of a member, or a stream's destructor may only
        // have logged it; raising it again here keeps the incomplete archive from being committed.
        if (!m_failure.empty()) throw Exception(m_failure);
        // A member still open would be lost (its close comes too late): the
        // save fails and the previous archive stays.
        if (!m_open.empty())
            throw Exception(types::format("member %s is still open", (*m_open.begin())->m_name.c_str()));
        // Two zero blocks mark the end of a tar archive; readIndex stops at the first of them
        // because its type byte is 0.
        m_out.writeZeros(size_t(2 * kBlock));
        m_out.commit();
    } catch (const Exception& e) {
        // a failed folder sync after the rename: the archive is in place
        const std::string message =
            m_out.committed() ? e.Message
                              : types::format("TTarStorage::close -> archive '%s' not saved: %s", m_path.c_str(),
                                              e.Message.c_str());
        // The message is built before this call because it depends on the state of m_out, which
        // releaseFile discards.
        releaseFile();
        // the caller that gives up the save tells it
        throw Exception(message);
    }
    releaseFile();
}

// Streams still open keep the old generation, so closing them later raises instead of adding to
// whatever archive is opened next.
void TTarStorage::abandon() {
    m_index.clear();
    releaseFile();
}

TStream* TTarStorage::open(const std::string& name, const std::string& mode) {
    if (mode.find('r') != std::string::npos) {
        auto it = m_index.find(memberName(name));
        if (it == m_index.end() || m_fd < 0) throw Exception("File not found:" + name);
        // Stream sizes and positions are int32_t; a larger member can be indexed but would be
        // truncated by the stream's constructor.
        if (it->second.size > kMaxStreamSize)
            throw Exception(types::format("TTarStorage::open -> member %s of %lld bytes is too large for a stream",
                                          name.c_str(), (long long)it->second.size));
        return new TTarReadStream(this, it->first, it->second);
    }
    if (mode.find('w') != std::string::npos) {
        // Names such as "", "." or "/.." fold to the root, which cannot be a member.
        if (memberName(name) == "/")
            throw Exception(types::format("TTarStorage::open -> invalid member name '%s'", name.c_str()));
        // Whether an archive is being written is not checked here: without one the stream gathers
        // its bytes in memory and its close raises.
        return new TTarWriteStream(this, name);
    }
    throw Exception("Mismatch in mode");
}

// The duplicate descriptor stays valid when m_fd is closed. Both share one file offset, which does
// not disturb readAt because pread neither uses nor moves it.
std::shared_ptr<TSharedFile> TTarStorage::shareFile() const {
    if (m_fd < 0 || m_writing) return nullptr;
    const int fd = ::fcntl(m_fd, F_DUPFD_CLOEXEC, 0);
    if (fd < 0)
        throw PersistException("TTarStorage::shareFile -> '%s': %s", m_path.c_str(), std::strerror(errno));
    return std::make_shared<TSharedFile>(fd, m_path);
}

bool TTarStorage::exists(const std::string& name) { return m_index.count(memberName(name)) != 0; }

void TTarStorage::readIndex(const std::string& path) {
    if (m_fd >= 0) ::close(m_fd);
    // Raised here as well as in releaseFile because this method can be called directly and then
    // swaps the file under existing read streams.
    ++m_generation;
    m_index.clear();
    m_fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (m_fd < 0) raiseCannotOpen("TFStream::open", path, "r", errno);
    struct stat st;
    // Asks the opened descriptor rather than the path, so the type and size belong to the very
    // file that is scanned.
    if (::fstat(m_fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(m_fd);
        m_fd = -1;
        throw PersistException("TTarStorage::readIndex -> '%s' is not an archive file", path.c_str());
    }
    const int64_t fileSize = st.st_size;

    // Every step moves forward by at least one block, so the scan ends.
    int64_t offset = 0;
    char block[kBlock];
    while (offset + kBlock <= fileSize) {
        if (readAt(m_generation, offset, block, int32_t(kBlock)) != kBlock) break;
        TAR::THeader header;
        try {
            parseTarHeader(header, block);
        } catch (const Exception& e) {
            // A damaged archive leaves the storage empty and closed, not with the members found up
            // to that point.
            m_index.clear();
            ::close(m_fd);
            m_fd = -1;
            throw Exception(types::format("TTarStorage::readIndex -> '%s': %s in the header at offset %lld",
                                          path.c_str(), e.Message.c_str(), (long long)offset));
        }
        if (header.type == 0) break;
        tarChannel().debug("read header: " + header.name);
        const int64_t data = offset + kBlock;
        // Links, devices, folders and fifos have no data blocks.
        const bool hasData = !(header.type >= '1' && header.type <= '6');
        // Compared by subtraction because data + header.size could overflow for a huge size field.
        if (hasData && header.size > fileSize - data) {
            m_index.clear();
            ::close(m_fd);
            m_fd = -1;
            throw Exception(types::format(
                "TTarStorage::readIndex -> '%s': member %s of %lld bytes runs past the end of the archive",
                path.c_str(), header.name.c_str(), (long long)header.size));
        }
        // Other entries, such as extended headers, are stepped over but not listed. Type '7' is a
        // contiguous file, which is read like a regular one.
        if ((header.type == '0' || header.type == '7') && header.name != "/") {
            // When a name occurs twice, the later entry replaces the earlier one.
            m_index[header.name] = TFile{data, header.size};
            tarChannel().debug("File:" + header.name + "- Offset:" + std::to_string(data));
        }
        // A member of 700 bytes with its header at 0 has its data at 512 and the next header at
        // 512 + 1024 = 1536.
        offset = hasData ? data + padded(header.size) : data;
    }
}

namespace {

// The header block of a member written here; raises for a size or name the
// fields cannot hold.
void makeHeader(const std::string& name, int64_t size, char* h) {
    // Builds the block only in memory, so it also serves to check a name and size without touching
    // the archive.
    const std::string member = memberName(name);
    if (size < 0 || size > kMaxMemberSize)
        throw Exception(types::format("TTarStorage::writeHeader -> member %s of %lld bytes: 8 GiB or more",
                                      member.c_str(), (long long)size));
    std::string prefix, stored;
    if (member == "/" || !splitName("." + member, prefix, stored))
        throw Exception(
            types::format("TTarStorage::writeHeader -> member name too long for the archive: %s", member.c_str()));

    std::memset(h, 0, size_t(kBlock));
    // A name of exactly 100 bytes fills the field without a NUL, which cString accepts when
    // reading.
    std::memcpy(h, stored.data(), stored.size());
    std::snprintf(h + 100, 8, "%07o", 0644);
    std::snprintf(h + 108, 8, "%07o", 0);
    std::snprintf(h + 116, 8, "%07o", 0);
    // Eleven octal digits and a NUL; 700 becomes "00000001274". kMaxMemberSize is the largest
    // value that fits.
    std::snprintf(h + 124, 12, "%011llo", (unsigned long long)size);
    std::snprintf(h + 136, 12, "%011llo", (unsigned long long)std::time(nullptr));
    h[156] = '0';
    // Copies the NUL too, since parseTarHeader reads the prefix field only after that exact
    // six-byte magic.
    std::memcpy(h + 257, "ustar", 6);
    h[263] = ' ';
    std::memcpy(h + 265, "verdilux", 9);
    std::memcpy(h + 297, "users", 6);
    std::memcpy(h + 345, prefix.data(), prefix.size());
    // Starts with the eight blanks that stand for the checksum field, whose own bytes are still
    // zero and add nothing. All other fields must be filled in by now.
    uint32_t sum = 8 * ' ';
    for (int i = 0; i < kBlock; ++i) sum += uint8_t(h[i]);
    // Six digits are enough: the sum is at most 512 * 255 = 130560, below 8^6 = 262144.
    std::snprintf(h + 148, 7, "%06o", sum);
}

}  // namespace

void TTarStorage::writeHeader(const std::string& name, int64_t size) {
    char h[kBlock];
    makeHeader(name, size, h);
    m_out.write(h, sizeof h);
}

// The zeros bring the next header onto a block boundary: 700 bytes are followed by 324. With size
// 0 the data pointer is not used and nothing is added.
void TTarStorage::writePadding(const void* data, int64_t size) {
    if (size > 0) m_out.write(data, size_t(size));
    m_out.writeZeros(size_t(padded(size) - size));
}

void TTarStorage::checkReadable(uint64_t generation) const {
    if (generation != m_generation || m_fd < 0) throw Exception("TTarReadStream::read -> archive is closed");
}

// Loops because pread may deliver less than asked or be interrupted by a signal. A result below
// count therefore means the file ended, and callers must check it.
int32_t TTarStorage::readAt(uint64_t generation, int64_t offset, void* buffer, int32_t count) {
    checkReadable(generation);
    char* p = static_cast<char*>(buffer);
    int32_t done = 0;
    while (done < count) {
        const ssize_t n = ::pread(m_fd, p + done, size_t(count - done), off_t(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            throw Exception(
                types::format("TTarReadStream::read -> %s: %s", m_path.c_str(), std::strerror(errno)));
        }
        if (n == 0) break;
        done += int32_t(n);
    }
    return done;
}

void TTarStorage::writeMember(uint64_t generation, const std::string& name, const void* data, int64_t size) {
    if (generation != m_generation || !m_writing)
        throw Exception(types::format("TTarWriteStream::close -> %s: the archive is not open for writing",
                                      name.c_str()));
    // Once one member has failed, every later one is refused with that first message.
    if (!m_failure.empty()) throw Exception(m_failure);
    try {
        // The streaming member's data must stay contiguous, so another member cannot be put into
        // the archive now. Its bytes are copied because the caller's buffer does not outlive the
        // closing stream. Building the header reports a bad name or size from that member's own
        // close.
        if (m_streaming) {
            // Checked now, written after the streaming member.
            char h[kBlock];
            makeHeader(name, size, h);
            m_held.emplace_back(name, std::string(static_cast<const char*>(data), size_t(size)));
            return;
        }
        writeHeader(name, size);
        writePadding(data, size);
    } catch (const Exception& e) {
        // The archive now holds a broken member: it must not replace the old one.
        m_failure = e.Message;
        throw;
    }
}

int64_t TTarStorage::beginStream(const std::string& name) {
    if (!m_failure.empty()) throw Exception(m_failure);
    try {
        // The output's size before the header is the header's offset; the member's data starts
        // kBlock bytes after it, and endStream needs the offset to rewrite the header.
        const int64_t at = m_out.size();
        writeHeader(name, 0);  // the size follows when the member closes
        m_streaming = true;
        return at;
    } catch (const Exception& e) {
        m_failure = e.Message;
        throw;
    }
}

void TTarStorage::appendData(const void* data, int64_t size) {
    if (!m_failure.empty()) throw Exception(m_failure);
    try {
        if (size > 0) m_out.write(data, size_t(size));
    } catch (const Exception& e) {
        m_failure = e.Message;
        throw;
    }
}

// The offset counts from the start of the archive, not of the member.
void TTarStorage::patchData(int64_t offset, const void* data, int64_t size) {
    if (!m_failure.empty()) throw Exception(m_failure);
    try {
        m_out.writeAt(offset, data, size_t(size));
    } catch (const Exception& e) {
        m_failure = e.Message;
        throw;
    }
}

// A failed read is raised but not recorded in m_failure, as it changes nothing in the archive.
void TTarStorage::readData(int64_t offset, void* data, int64_t size) {
    if (!m_failure.empty()) throw Exception(m_failure);
    m_out.readAt(offset, data, size_t(size));
}

void TTarStorage::endStream(const std::string& name, int64_t header, int64_t size) {
    // Cleared before anything can raise, so the buffer is free again even on failure, and so that
    // writeHeld appends its members instead of holding them once more.
    m_owner = nullptr;
    m_streaming = false;
    if (!m_failure.empty()) throw Exception(m_failure);
    try {
        m_out.writeZeros(size_t(padded(size) - size));
        char h[kBlock];
        // The block is built anew rather than patched because the checksum depends on the size.
        makeHeader(name, size, h);
        m_out.writeAt(header, h, sizeof h);
    } catch (const Exception& e) {
        m_failure = e.Message;
        throw;
    }
    writeHeld();
}

void TTarStorage::writeHeld() {
    std::vector<std::pair<std::string, std::string>> held;
    // Takes the list out first, so a failure part way leaves nothing held; writeMember has then
    // recorded the failure and the save cannot commit.
    held.swap(m_held);
    for (const auto& [name, bytes] : held) writeMember(m_generation, name, bytes.data(), int64_t(bytes.size()));
}

// ---- member streams ---------------------------------------------------------

TTarReadStream::TTarReadStream(TTarStorage* storage, const std::string& name, const TTarStorage::TFile& file)
    : m_storage(storage),
      m_generation(storage->generation()),
      m_offset(file.offset),
      m_size(int32_t(file.size)),
      m_name(name) {}

// Serves what it can from the block read ahead, then either reads the rest directly or fetches a
// new block. In a member of 5000 bytes, a read of 10 at 0 fetches 4096; a read of 20 at 4090 then
// copies 6, fetches the last 904 and copies 14 of them.
int32_t TTarReadStream::read(void* buffer, int32_t count) {
    if (count > m_size - m_position) count = m_size - m_position;
    if (count <= 0) return 0;
    // a stream of an archive no longer open is refused, read ahead or not
    m_storage->checkReadable(m_generation);
    char* out = static_cast<char*>(buffer);
    int32_t done = 0;
    if (m_position >= m_aheadAt && m_position < m_aheadAt + m_aheadSize) {
        done = std::min(count, m_aheadAt + m_aheadSize - m_position);
        std::memcpy(out, m_ahead.get() + (m_position - m_aheadAt), size_t(done));
        m_position += done;
        if (done == count) return done;
    }
    const int32_t rest = count - done;
    const int32_t block = std::min(kReadAhead, m_size - m_position);
    // Also true when the read reaches the end of the member, since block is then no more than what
    // is left; nothing would remain to read ahead for.
    if (rest >= block) {
        const int32_t n = m_storage->readAt(m_generation, m_offset + m_position, out + done, rest);
        m_position += n;
        return done + n;
    }
    if (!m_ahead) m_ahead = std::make_unique<char[]>(size_t(kReadAhead));
    // an archive cut short meanwhile gives fewer bytes, and so does the read
    m_aheadSize = 0;
    // The size stays 0 until this returns: if it raises, the half-overwritten block must not be
    // taken for the old one.
    m_aheadSize = m_storage->readAt(m_generation, m_offset + m_position, m_ahead.get(), block);
    m_aheadAt = m_position;
    const int32_t n = std::min(rest, m_aheadSize);
    std::memcpy(out + done, m_ahead.get(), size_t(n));
    m_position += n;
    return done + n;
}

int32_t TTarReadStream::seek(int32_t offset, int32_t origin) {
    // Computed in 64 bits so that position plus offset cannot overflow before it is clamped. With
    // size 100, offset -30 from origin 2 gives 70 and offset 500 from origin 0 gives 100.
    int64_t p = origin == 0 ? int64_t(offset) : origin == 1 ? int64_t(m_position) + offset : int64_t(m_size) + offset;
    if (p < 0) p = 0;
    if (p > m_size) p = m_size;
    m_position = int32_t(p);
    return m_position;
}

TTarWriteStream::TTarWriteStream(TTarStorage* storage, const std::string& name)
    : m_name(name), m_storage(storage), m_generation(storage->generation()) {
    // Registered so that the storage's close can detect a member still open; close takes it out
    // again.
    if (storage->m_writing) storage->m_open.insert(this);
}

// Closes a member the caller left open. Errors are only logged, as a destructor must not throw.
// The storage must outlive a stream that is not closed yet, because close works through it.
TTarWriteStream::~TTarWriteStream() {
    try {
        close();
    } catch (const std::exception& e) {
        tarChannel().error("%s", e.what());
    }
}

// m_owner alone does not prove ownership: the storage may have moved on to another archive or
// another owner. It also stays set after close, so this check is what refuses a late write.
bool TTarWriteStream::owns() const {
    return m_owner && m_storage->m_generation == m_generation && m_storage->m_owner == this;
}

// Claims the buffer only for a member without bytes so far. One that began in memory stays there
// even if the buffer becomes free, so its data is never divided between the two.
void TTarWriteStream::takeBuffer() {
    TTarStorage& s = *m_storage;
    if (m_owner || m_memory.size() != 0 || !m_pending || s.m_owner || !s.m_writing || s.m_generation != m_generation)
        return;
    if (s.m_buffer.empty()) s.m_buffer.resize(size_t(TTarStorage::kBufferSize));
    s.m_owner = this;
    m_owner = true;
}

// Puts bytes (zeros for null) at the position of a member that uses the
// storage's buffer: over bytes already in the archive, into the buffer, and
// the full buffer into the archive when more follow.
void TTarWriteStream::putBytes(const char* bytes, int64_t count) {
    static const char zeros[4096] = {};
    if (!owns())
        throw Exception(types::format("TTarWriteStream::write -> %s: the archive is not open for writing",
                                      m_name.c_str()));
    char* buffer = m_storage->m_buffer.data();
    constexpr int64_t kSize = TTarStorage::kBufferSize;
    while (count > 0) {
        const char* from = bytes ? bytes : zeros;
        int64_t n = bytes ? count : std::min<int64_t>(count, sizeof zeros);
        // m_flushed divides the member: positions below it are in the archive, those from it on
        // are in the buffer at m_position - m_flushed. The minimum in the next line ends the piece
        // at that border, and the loop goes on in the buffer.
        if (m_position < m_flushed) {
            n = std::min<int64_t>(n, m_flushed - m_position);
            m_storage->patchData(m_header + kBlock + m_position, from, n);
        } else {
            const int64_t at = m_position - m_flushed;
            // The buffer is flushed only when a further byte arrives, so a member of exactly 1 MiB
            // is still written whole with its final header. One byte more starts streaming:
            // 1048576 bytes go out and one stays.
            if (at == kSize) {
                if (m_header < 0) m_header = m_storage->beginStream(m_name);
                m_storage->appendData(buffer, kSize);
                m_flushed += kSize;
                continue;
            }
            n = std::min<int64_t>(n, kSize - at);
            std::memcpy(buffer + at, from, size_t(n));
        }
        m_position += int32_t(n);
        if (m_position > m_size) m_size = m_position;
        if (bytes) bytes += n;
        count -= n;
    }
}

int32_t TTarWriteStream::write(const void* bytes, int32_t count) {
    if (count <= 0) return 0;
    takeBuffer();
    if (!m_owner) return m_memory.write(bytes, count);
    // Checked before any byte is placed, so a refused write leaves the member as it was.
    if (int64_t(m_position) + count > kMaxStreamSize) throw Exception("TMStream -> stream larger than 2 GiB");
    putBytes(static_cast<const char*>(bytes), count);
    return count;
}

int32_t TTarWriteStream::read(void* buffer, int32_t count) {
    if (!m_owner) return m_memory.read(buffer, count);
    const int32_t n = std::min(count, m_size - m_position);
    if (n <= 0) return 0;
    if (!owns())
        throw Exception(types::format("TTarWriteStream::read -> %s: the archive is not open for writing",
                                      m_name.c_str()));
    char* p = static_cast<char*>(buffer);
    int32_t done = 0;
    // A read across the border takes both parts: with 1048576 bytes flushed, 10 bytes from
    // position 1048570 are 6 from the archive and 4 from the start of the buffer.
    if (m_position < m_flushed) {
        done = int32_t(std::min<int64_t>(n, m_flushed - m_position));
        m_storage->readData(m_header + kBlock + m_position, p, done);
    }
    if (done < n) std::memcpy(p + done, m_storage->m_buffer.data() + (m_position + done - m_flushed), size_t(n - done));
    m_position += n;
    return n;
}

int32_t TTarWriteStream::seek(int32_t offset, int32_t origin) {
    // A member with no bytes yet is handled below, because seeking forward in it may still claim
    // the buffer.
    if (!m_owner && m_memory.size() != 0) return m_memory.seek(offset, origin);
    const int64_t base = origin == 0 ? 0 : origin == 1 ? m_position : m_size;
    int64_t p = std::max<int64_t>(base + offset, 0);
    if (p > m_size) {
        // Past the end: zeros up to the new position, as in a memory stream.
        takeBuffer();
        if (!m_owner) return m_memory.seek(offset, origin);
        if (p > kMaxStreamSize) throw Exception("TMStream -> stream larger than 2 GiB");
        // The zeros have to start at the end, not at the old position, or they would overwrite
        // data. With size 10, seeking to 15 fills 10 to 14.
        m_position = m_size;
        putBytes(nullptr, p - m_size);
    }
    m_position = int32_t(p);
    return m_position;
}

int32_t TTarWriteStream::close() {
    if (!m_pending) return 0;
    // Cleared before the work, so a close that raises is not tried again by the destructor.
    m_pending = false;
    if (m_storage->m_generation == m_generation) m_storage->m_open.erase(this);
    // A member that was never written also comes this way and is stored with size 0.
    if (!m_owner) {
        try {
            m_storage->writeMember(m_generation, m_name, m_memory.buffer(), m_memory.size());
        } catch (...) {
            m_memory.close();
            throw;
        }
        return m_memory.close();
    }
    TTarStorage& s = *m_storage;
    if (!owns())
        throw Exception(types::format("TTarWriteStream::close -> %s: the archive is not open for writing",
                                      m_name.c_str()));
    try {
        if (m_header < 0) {
            // Nothing streams while this member owns the buffer without a header, so writeMember
            // appends at once and is not going to hold the bytes back.
            s.m_owner = nullptr;
            s.writeMember(m_generation, m_name, s.m_buffer.data(), m_size);
        } else {
            // Only the tail is still in the buffer; endStream then adds the padding and sets the
            // real size in the header.
            s.appendData(s.m_buffer.data(), m_size - m_flushed);
            s.endStream(m_name, m_header, m_size);
        }
    } catch (...) {
        // When appendData raises, endStream has not run, so ownership is given up here; otherwise
        // later members could not claim the buffer.
        if (s.m_owner == this) {
            s.m_owner = nullptr;
            s.m_streaming = false;
        }
        throw;
    }
    return 0;
}

}  // namespace ko
