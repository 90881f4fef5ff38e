/*
 * Reads bytes from a stream or a string and writes strings to a stream. The stream reader holds at
 * most one peeked byte, which read hands out first and eof counts as unread. The line and
 * whole-text helpers loop on eof, since a 0xFF byte also reads as -1.
 */
#include "base/text_io.h"

namespace ko {

int TStreamReader::takeByte() {
    signed char c = 0;
    if (m_stream->read(&c, 1) != 1) throw Exception("Can not read from stream");
    return c;
}

int TStreamReader::read() {
    if (m_hasAhead) {
        m_hasAhead = false;
        return m_ahead;
    }
    if (m_stream->eof()) return -1;
    return takeByte();
}

int TStreamReader::peek() {
    if (m_hasAhead) return m_ahead;
    if (m_stream->eof()) return -1;
    m_ahead = static_cast<signed char>(takeByte());
    // Set only once the byte has arrived, so a throwing takeByte leaves no false look-ahead.
    m_hasAhead = true;
    return m_ahead;
}

bool TStreamReader::eof() { return !m_hasAhead && m_stream->eof(); }

int TStringReader::read() {
    if (eof()) return -1;
    return static_cast<signed char>(m_text[size_t(m_position++)]);
}

int TStringReader::peek() {
    if (eof()) return -1;
    return static_cast<signed char>(m_text[size_t(m_position)]);
}

void TStreamWriter::write(const std::string& text) {
    if (text.empty()) return;
    if (m_stream->write(text.data(), int32_t(text.size())) < int32_t(text.size()))
        throw Exception("Can not write to stream");
}

// Line ends at the very start give one empty line: "\n\na" yields "", then "a".
std::string readLine(TTextReader& reader) {
    std::string line;
    while (!reader.eof() && !isEol(reader.peek())) line += char(reader.read());
    while (!reader.eof() && isEol(reader.peek())) reader.read();
    return line;
}

std::string readAll(TTextReader& reader) {
    std::string text;
    while (!reader.eof()) text += char(reader.read());
    return text;
}

}  // namespace ko
