// Character-level reading and writing over streams and strings. A character
// is one byte; nothing is decoded and no line ends are translated.
#pragma once

#include <string>

#include "base/object.h"
#include "base/stream.h"

namespace ko {

// Characters come back as the byte widened as a signed 8-bit value (0x80 to
// 0xFF give -128 to -1), or -1 when none is left: `eof` tells the two apart.
class TTextReader : public virtual TBase {
public:
    virtual int read() = 0;
    virtual int peek() = 0;
    virtual bool eof() = 0;
    ~TTextReader() override = default;
};

// Holds a counted reference to its stream, so the stream must be one that
// its counted references may delete (made with new).
class TStreamReader : public TTextReader {
public:
    explicit TStreamReader(iptr<TStream> stream) : m_stream(std::move(stream)) {}
    int read() override;
    int peek() override;
    bool eof() override;
    ~TStreamReader() override = default;

private:
    int takeByte();

    iptr<TStream> m_stream;
    bool m_hasAhead = false;
    signed char m_ahead = 0;
};

class TStringReader : public TTextReader {
public:
    explicit TStringReader(std::string text) : m_text(std::move(text)) {}
    int read() override;
    int peek() override;
    bool eof() override { return m_position >= int32_t(m_text.size()); }
    ~TStringReader() override = default;

private:
    int32_t m_position = 0;
    std::string m_text;
};

class TTextWriter : public virtual TBase {
public:
    virtual void write(const std::string& text) = 0;
    ~TTextWriter() override = default;
};

class TStreamWriter : public TTextWriter {
public:
    explicit TStreamWriter(iptr<TStream> stream) : m_stream(std::move(stream)) {}
    void write(const std::string& text) override;
    ~TStreamWriter() override = default;

private:
    iptr<TStream> m_stream;
};

inline bool isEol(int c) { return c == 13 || c == 10; }

// The next line without its line end. Any run of carriage returns and line
// feeds ends a line, so blank lines are skipped; empty at the end.
std::string readLine(TTextReader& reader);
// Everything up to the end.
std::string readAll(TTextReader& reader);

}  // namespace ko
