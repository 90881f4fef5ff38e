#include "base/stream.h"

#include <sys/stat.h>

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <new>

#include "base/factory.h"
#include "base/file_failure.h"
#include "base/storage/safe_file.h"
#include "base/text.h"
#include "base/visible_text.h"

static_assert(std::endian::native == std::endian::little, "stored forms are written in host order");

namespace ko {

// ---- typed operators ------------------------------------------------------

TStream& operator<<(TStream& s, int32_t v) {
    s.write(&v, 4);
    return s;
}
TStream& operator<<(TStream& s, uint32_t v) {
    s.write(&v, 4);
    return s;
}
TStream& operator<<(TStream& s, double v) {
    s.write(&v, 8);
    return s;
}
TStream& operator<<(TStream& s, const std::string& v) {
    // The stored form ends at the first zero byte: a string holding one
    // would read back cut short and the fields after it out of place.
    const size_t zero = v.find('\0');
    if (zero != std::string::npos)
        throw PersistException("TStream::write -> a stored string cannot hold a zero byte (byte %zu of %zu)", zero,
                               v.size());
    s.write(v.c_str(), int32_t(v.size() + 1));
    return s;
}
TStream& operator<<(TStream& s, const TPoint& v) { return s << v.x << v.y; }
TStream& operator<<(TStream& s, const TRect& v) { return s << v.Left << v.Top << v.Right << v.Bottom; }

// A stored form read back must be whole: a field cut short by the end of the
// stream is truncated data, so it fails instead of leaving half-changed
// values behind. The variable keeps its old value when the read fails.
static void readExactly(TStream& s, void* bytes, int32_t count, const char* what) {
    const int32_t got = s.read(bytes, count);
    if (got != count)
        throw PersistException("TStream::read -> unexpected end of stream reading %s (%d of %d bytes)", what,
                               got < 0 ? 0 : got, count);
}

TStream& operator>>(TStream& s, bool& v) {
    uint8_t b = 0;
    readExactly(s, &b, 1, "bool");
    v = b != 0;
    return s;
}
TStream& operator>>(TStream& s, int32_t& v) {
    int32_t t;
    readExactly(s, &t, 4, "int");
    v = t;
    return s;
}
TStream& operator>>(TStream& s, uint32_t& v) {
    uint32_t t;
    readExactly(s, &t, 4, "unsigned");
    v = t;
    return s;
}
TStream& operator>>(TStream& s, double& v) {
    double t;
    readExactly(s, &t, 8, "double");
    v = t;
    return s;
}
TStream& operator>>(TStream& s, std::string& v) {
    std::string text;
    char c;
    for (;;) {
        if (s.read(&c, 1) != 1)
            throw PersistException("TStream::read -> unexpected end of stream reading a string (%d bytes, no "
                                   "terminating zero)",
                                   int32_t(text.size()));
        if (c == 0) break;
        text += c;
    }
    v += text;
    return s;
}
TStream& operator>>(TStream& s, TPoint& v) {
    TPoint t;
    s >> t.x >> t.y;
    v = t;
    return s;
}
TStream& operator>>(TStream& s, TRect& v) {
    TRect t;
    s >> t.Left >> t.Top >> t.Right >> t.Bottom;
    v = t;
    return s;
}

// ---- objects on streams ---------------------------------------------------

void TStream::printf(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    vprintf(format, ap);
    va_end(ap);
}

void TStream::vprintf(const char* format, va_list args) {
    const std::string text = types::vformat(format, args);
    write(text.data(), int32_t(text.size()));
}

void TStream::writeClassName(TStream& stream, const TBase* object) { stream << TBase::shortClassName(object); }

std::string TStream::readClassName(TStream& stream) {
    std::string name;
    stream >> name;
    return name;
}

void TStream::saveObject(TStream& stream, const TStorable& object) {
    writeClassName(stream, &object);
    object.save(stream);
}

void TStream::loadObject(TStream& stream, TStorable& object) {
    const std::string name = readClassName(stream);
    const std::string expected = TBase::shortClassName(&object);
    // the name read is the file's bytes up to a zero, as long as the file:
    // the message shows what it begins with, its control bytes visible
    if (name != expected)
        throw PersistException("TStream::loadObject -> Expect %s receive %s", expected.c_str(),
                               quotedText(name).c_str());
    object.load(stream);
}

TBase* TStream::createObject(TStream& stream) {
    const std::string name = readClassName(stream);
    TBase* object = ko::createObject(name);
    if (auto* storable = dynamic_cast<TStorable*>(object)) {
        try {
            storable->load(stream);
        } catch (...) {
            delete object;
            throw;
        }
    }
    return object;
}

void TStorable::saveTo(const std::string& path) const {
    // Stored whole, then written beside the old file and renamed over it: a
    // failed or killed save leaves the previous file (a palette file cut
    // short would cost the user every palette).
    // A device or pipe is written straight through.
    struct stat st;
    if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        TFStream f(path, "w");
        TStream::writeClassName(f, this);
        save(f);
        // Buffered bytes reach the device on close: a full disk shows there.
        if (f.close() != 0) raiseCannotWrite("TStorable::saveTo", path, errno);
        return;
    }
    TMStream bytes;
    TStream::writeClassName(bytes, this);
    save(bytes);
    writeFileSafely(path, bytes.toBytes());
}

void TStorable::loadFrom(const std::string& path) {
    TFStream f(path, "r");
    const std::string name = TStream::readClassName(f);
    const std::string expected = TBase::shortClassName(this);
    if (name != expected)
        throw PersistException("TStorable::loadFrom -> Expect %s receive %s", expected.c_str(),
                               quotedText(name).c_str());
    load(f);
}

// ---- file stream ----------------------------------------------------------

TFStream::~TFStream() { close(); }

void TFStream::open(const char* path, const char* mode) {
    close();
    // POSIX stdio never translates line ends; 'b' is accepted and ignored.
    m_file = std::fopen(path, mode);
    if (!m_file) raiseCannotOpen("TFStream::open", path, mode, errno);
}

void TFStream::switchTo(LastOp op) {
    if (m_last != NONE && m_last != op) std::fseek(m_file, 0, SEEK_CUR);
    m_last = op;
}

int32_t TFStream::write(const void* bytes, int32_t count) {
    if (!m_file || count <= 0) return 0;
    switchTo(WRITE);
    return int32_t(std::fwrite(bytes, 1, size_t(count), m_file));
}

int32_t TFStream::read(void* buffer, int32_t count) {
    if (!m_file || count <= 0) return 0;
    switchTo(READ);
    return int32_t(std::fread(buffer, 1, size_t(count), m_file));
}

int32_t TFStream::seek(int32_t offset, int32_t origin) {
    if (!m_file) return 0;
    const int whence = origin == 0 ? SEEK_SET : origin == 1 ? SEEK_CUR : SEEK_END;
    std::fseek(m_file, offset, whence);
    m_last = NONE;
    return position();
}

int32_t TFStream::size() {
    if (!m_file) return 0;
    const long here = std::ftell(m_file);
    std::fseek(m_file, 0, SEEK_END);
    const long end = std::ftell(m_file);
    std::fseek(m_file, here, SEEK_SET);
    m_last = NONE;
    return int32_t(end);
}

int32_t TFStream::position() { return m_file ? int32_t(std::ftell(m_file)) : 0; }

bool TFStream::eof() {
    if (!m_file) return true;
    switchTo(READ);
    // One byte read ahead and pushed back: no positioning call (a system
    // call each) for a reader that asks before every byte.
    const int c = std::fgetc(m_file);
    if (c != EOF) {
        std::ungetc(c, m_file);
        return false;
    }
    return std::feof(m_file) != 0;
}

int32_t TFStream::close() {
    if (!m_file) return 0;
    const int r = std::fclose(m_file);
    m_file = nullptr;
    m_last = NONE;
    return r;
}

std::string fileToString(const std::string& path) {
    TFStream f(path, "r");
    std::string data(size_t(f.size()), '\0');
    if (!data.empty()) data.resize(size_t(f.read(data.data(), int32_t(data.size()))));
    return data;
}

// ---- memory stream --------------------------------------------------------

TMStream::TMStream(const void* bytes, int32_t count, int32_t flags) {
    if (!bytes && count <= 0) throw Exception("TMStream:ctor -> Invalid input parameters");
    if ((flags & COPY) && (!bytes || count <= 0)) throw Exception("TMStream:ctor -> Invalid input parameters");
    if (count < 0) throw Exception("TMStream:ctor -> Invalid input parameters");
    if (flags & COPY) {
        m_buffer = static_cast<uint8_t*>(std::malloc(size_t(count)));
        if (!m_buffer) throw std::bad_alloc();
        std::memcpy(m_buffer, bytes, size_t(count));
        flags = (flags & ~COPY) | OWNED;
    } else if (!bytes) {
        m_buffer = static_cast<uint8_t*>(std::calloc(size_t(count), 1));
        if (!m_buffer) throw std::bad_alloc();
        flags |= OWNED;  // whatever the flags say, the stream made it and frees it
    } else {
        m_buffer = static_cast<uint8_t*>(const_cast<void*>(bytes));
    }
    m_capacity = m_size = count;
    m_position = 0;
    m_flags = flags;
}

TMStream::~TMStream() { close(); }

void TMStream::grow(int64_t capacity, bool zeroed) {
    if (capacity > INT32_MAX) throw Exception("TMStream -> stream larger than 2 GiB");
    auto* b = static_cast<uint8_t*>(std::realloc(m_buffer, size_t(capacity)));
    if (!b) throw std::bad_alloc();
    if (zeroed) std::memset(b + m_size, 0, size_t(capacity - m_size));
    m_buffer = b;
    m_capacity = int32_t(capacity);
}

// Room for at least `needed` bytes. The capacity grows by half of itself at
// least (and never by less than 64 KiB), so appending a large member costs
// a bounded number of copies instead of one per 64 KiB.
void TMStream::reserve(int64_t needed) {
    if (needed <= m_capacity) return;
    if (needed > INT32_MAX) throw Exception("TMStream -> stream larger than 2 GiB");
    const int64_t step = std::max<int64_t>(int64_t(m_capacity) / 2, 65536);
    // The room is filled by the write or zeroed by the seek that asked for
    // it, so it is not cleared here first.
    setCapacity(int32_t(std::min<int64_t>(std::max<int64_t>(needed, int64_t(m_capacity) + step), INT32_MAX)), false);
}

void TMStream::setCapacity(int32_t capacity) { setCapacity(capacity, true); }

void TMStream::setCapacity(int32_t capacity, bool zeroed) {
    if (!(m_flags & WRITABLE)) throw Exception("TMStream::setCapacity -> write not allowed");
    if (m_size >= capacity) return;
    if (!(m_flags & OWNED) && m_buffer) {
        // A writable view of the caller's bytes: move to a buffer of our own.
        auto* b = static_cast<uint8_t*>(std::malloc(size_t(m_size ? m_size : 1)));
        if (!b) throw std::bad_alloc();
        std::memcpy(b, m_buffer, size_t(m_size));
        m_buffer = b;
        m_flags |= OWNED;
    }
    grow(capacity, zeroed);
}

int32_t TMStream::write(const void* bytes, int32_t count) {
    if (!(m_flags & WRITABLE)) throw Exception("TMStream::write -> write not allowed");
    if (count <= 0) return 0;
    reserve(int64_t(m_position) + count);
    std::memcpy(m_buffer + m_position, bytes, size_t(count));
    m_position += count;
    if (m_position > m_size) m_size = m_position;
    return count;
}

int32_t TMStream::read(void* buffer, int32_t count) {
    if (count <= 0) return 0;
    const int32_t n = std::min(count, m_size - m_position);
    if (n <= 0) return 0;
    std::memcpy(buffer, m_buffer + m_position, size_t(n));
    m_position += n;
    return n;
}

int32_t TMStream::seek(int32_t offset, int32_t origin) {
    const int64_t base = origin == 0 ? 0 : origin == 1 ? m_position : m_size;
    int64_t p = base + offset;
    if (p < 0) p = 0;
    if (p > m_size) {
        if (!(m_flags & WRITABLE)) throw Exception("TMStream::seek -> write not allowed");
        reserve(p);
        std::memset(m_buffer + m_size, 0, size_t(p - m_size));
        m_size = int32_t(p);
    }
    m_position = int32_t(p);
    return m_position;
}

int32_t TMStream::close() {
    if ((m_flags & OWNED) && m_buffer) std::free(m_buffer);
    m_buffer = nullptr;
    m_capacity = m_size = m_position = 0;
    m_flags = WRITABLE | OWNED;
    return 0;
}

}  // namespace ko
