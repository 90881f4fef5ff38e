// The character source the reader reads from.
#pragma once

#include <string>

namespace scm {

// Until the base library's text readers are available the reader reads
// through this interface of the same shape (read, peek, eof).
class TTextReader {
public:
    virtual ~TTextReader() = default;
    virtual char read() = 0;
    virtual char peek() = 0;
    virtual bool eof() = 0;
};

class TStringReader : public TTextReader {
public:
    explicit TStringReader(const std::string& text) : m_text(text) {}
    char read() override { return m_text[m_pos++]; }
    char peek() override { return m_text[m_pos]; }
    bool eof() override { return m_pos >= m_text.size(); }

private:
    std::string m_text;
    size_t m_pos = 0;
};

}  // namespace scm
