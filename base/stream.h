// Byte streams and storable objects. Every stored form of the system is built
// from the typed operators below (raw little-endian fields, strings as their
// bytes and one zero byte); a stored object is its short class name, a zero
// byte, then what its `save` writes. Positions and sizes are 32-bit.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <string>

#include "base/geometry.h"
#include "base/object.h"

namespace ko {

class TStorable;

class TStream : public virtual TBase {
public:
    virtual int32_t write(const void* bytes, int32_t count) = 0;
    virtual int32_t read(void* buffer, int32_t count) = 0;
    // origin 0: from the start, 1: from the current position, 2: from the end
    // (position = size + offset, so an offset of -3 lands 3 bytes before the
    // end; the same for every stream)
    virtual int32_t seek(int32_t offset, int32_t origin) = 0;
    virtual int32_t size() = 0;
    virtual int32_t position() = 0;
    virtual bool eof() = 0;
    virtual int32_t close() = 0;
    ~TStream() override = default;

    // Text without a terminating zero byte (text exports).
    void printf(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void vprintf(const char* format, va_list args);

    static void writeClassName(TStream& stream, const TBase* object);
    static std::string readClassName(TStream& stream);
    static void saveObject(TStream& stream, const TStorable& object);
    static void loadObject(TStream& stream, TStorable& object);
    // Reads a class name, makes the object through the factories and, when it
    // is storable, loads its body. The caller owns the result.
    static TBase* createObject(TStream& stream);
};

class TStorable : public virtual TBase {
public:
    virtual void save(TStream& stream) const = 0;
    virtual void load(TStream& stream) = 0;
    ~TStorable() override = default;

    // A storable file: one stored object and nothing else. saveTo fails when
    // the bytes could not be written out.
    void saveTo(const std::string& path) const;
    void loadFrom(const std::string& path);

    static void writeClassName(TStream& stream, const TBase* object) { TStream::writeClassName(stream, object); }
    static std::string readClassName(TStream& stream) { return TStream::readClassName(stream); }
    static void saveObject(TStream& stream, const TStorable& object) { TStream::saveObject(stream, object); }
    static TBase* createObject(TStream& stream) { return TStream::createObject(stream); }
};

// Typed operators: raw little-endian values, no tags or padding.
TStream& operator<<(TStream& s, int32_t v);
TStream& operator<<(TStream& s, uint32_t v);
TStream& operator<<(TStream& s, double v);
TStream& operator<<(TStream& s, const std::string& v);
TStream& operator<<(TStream& s, const TPoint& v);
TStream& operator<<(TStream& s, const TRect& v);
// Reads fail with PersistException (an Exception) when the stream ends before
// the whole field came; the variable is then left as it was. A string whose
// terminating zero byte is missing at the end of the stream is truncated data
// too and fails the same way.
TStream& operator>>(TStream& s, bool& v);
TStream& operator>>(TStream& s, int32_t& v);
TStream& operator>>(TStream& s, uint32_t& v);
TStream& operator>>(TStream& s, double& v);
TStream& operator>>(TStream& s, std::string& v);  // appends the bytes up to a zero byte
TStream& operator>>(TStream& s, TPoint& v);
TStream& operator>>(TStream& s, TRect& v);

class TFStream : public TStream {
public:
    TFStream() = default;
    TFStream(const char* path, const char* mode) { open(path, mode); }
    TFStream(const std::string& path, const char* mode) { open(path.c_str(), mode); }
    ~TFStream() override;

    // Opens untranslated (line ends are never changed, whatever the mode).
    void open(const char* path, const char* mode);
    int32_t write(const void* bytes, int32_t count) override;
    int32_t read(void* buffer, int32_t count) override;
    int32_t seek(int32_t offset, int32_t origin) override;
    int32_t size() override;
    int32_t position() override;
    bool eof() override;
    int32_t close() override;
    bool isOpen() const { return m_file != nullptr; }

private:
    // C stdio needs a positioning call between a write and a following read
    // (and the other way round) on the same file; the stream makes it.
    enum LastOp : uint8_t { NONE, READ, WRITE };
    void switchTo(LastOp op);

    FILE* m_file = nullptr;
    LastOp m_last = NONE;
};

// The whole file as bytes (zero bytes included).
std::string fileToString(const std::string& path);

class TMStream : public TStream {
public:
    enum : int32_t { WRITABLE = 1, OWNED = 2, COPY = 4 };

    TMStream() = default;
    // flags 0: read-only view of the caller's bytes; 3: writable and owned;
    // 4: read-only owned copy. No bytes but a count: a new owned buffer of
    // that many bytes for the caller to fill.
    TMStream(const void* bytes, int32_t count, int32_t flags);
    ~TMStream() override;
    TMStream(const TMStream&) = delete;
    TMStream& operator=(const TMStream&) = delete;

    int32_t write(const void* bytes, int32_t count) override;
    int32_t read(void* buffer, int32_t count) override;
    int32_t seek(int32_t offset, int32_t origin) override;
    int32_t size() override { return m_size; }
    int32_t position() override { return m_position; }
    bool eof() override { return m_position == m_size; }
    int32_t close() override;
    void setCapacity(int32_t capacity);

    int32_t capacity() const { return m_capacity; }
    int32_t flags() const { return m_flags; }
    uint8_t* buffer() { return m_buffer; }
    const uint8_t* buffer() const { return m_buffer; }
    std::string toBytes() const { return std::string(reinterpret_cast<const char*>(m_buffer), size_t(m_size)); }

protected:
    void grow(int64_t capacity, bool zeroed);
    void reserve(int64_t needed);
    void setCapacity(int32_t capacity, bool zeroed);

    int32_t m_capacity = 0;
    int32_t m_size = 0;
    int32_t m_position = 0;
    uint8_t* m_buffer = nullptr;
    int32_t m_flags = WRITABLE | OWNED;
};

}  // namespace ko
