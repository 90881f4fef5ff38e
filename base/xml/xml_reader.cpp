#include "base/xml/xml_reader.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <exception>
#include <string_view>
#include <typeinfo>

#include "base/logger.h"
#include "base/xml/xml_tree.h"

namespace ko {

namespace {

// Deeper nesting than any document of the system; a tree this deep is
// still freed and written without exhausting the stack.
constexpr size_t kMaxDepth = 1000;

Logger& channel() {
    static Logger* log = new Logger("TXmlReader");
    return *log;
}

// Only control bytes and the space are blanks: bytes of UTF-8 or
// Windows-1252 text are never skipped.
inline bool isBlank(char c) { return uint8_t(c) <= 32; }

// The byte classes as one table: markup is read a byte at a time, and a
// lookup is one load where the comparisons were several branches.
enum : uint8_t { kNameByte = 1, kCloseByte = 2 };
constexpr auto kByteClass = [] {
    std::array<uint8_t, 256> t{};
    for (int c = 'A'; c <= 'Z'; ++c) t[size_t(c)] = kNameByte;
    for (int c = 'a'; c <= 'z'; ++c) t[size_t(c)] = kNameByte;
    for (int c = '0'; c <= '9'; ++c) t[size_t(c)] = kNameByte;
    t[size_t('_')] = kNameByte;
    for (const char c : {'>', '/', '?', '-', '!', ']'}) t[size_t(c)] = kCloseByte;
    return t;
}();

inline bool isNameByte(char c) { return kByteClass[uint8_t(c)] & kNameByte; }

inline bool isCloseByte(char c) { return kByteClass[uint8_t(c)] & kCloseByte; }

// The comparisons with a literal are spelled out for the compiler: a call
// of string_view's compare for every token was a tenth of a load.
template <size_t N>
inline bool startsWith(std::string_view s, const char (&prefix)[N]) {
    return s.size() >= N - 1 && std::memcmp(s.data(), prefix, N - 1) == 0;
}

template <size_t N>
inline bool equals(std::string_view s, const char (&literal)[N]) {
    return s.size() == N - 1 && std::memcmp(s.data(), literal, N - 1) == 0;
}

// Calls the sink; a failing sink is logged and reading goes on.
template <class F>
void report(TXmlEvent* sink, const char* what, F call) {
    if (!sink) return;
    try {
        call(sink);
    } catch (const std::exception&) {
        channel().error("%s", what);
    }
}

// A character reference "&#..;" as one byte, or -1 when it names none we
// decode (0, C1 controls and anything beyond one byte stay as written).
int charRef(std::string_view s, size_t start, size_t end) {
    size_t i = start + 2;
    int base = 10;
    if (i < end && (s[i] == 'x' || s[i] == 'X')) base = 16, ++i;
    if (i == end) return -1;
    long v = 0;
    for (; i < end; ++i) {
        const char c = s[i];
        int d;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else return -1;
        v = v * base + d;
        if (v > 255) return -1;
    }
    if (v == 0 || (v >= 128 && v < 160)) return -1;
    return int(v);
}

// Pages of a mapped file already read go after every this many bytes.
constexpr size_t kDropStep = size_t(1) << 20;

}  // namespace

void TXmlReader::decodeTo(std::string_view text, std::string& out) {
    out.clear();
    size_t amp = text.find('&');
    if (amp == std::string_view::npos) {
        out.append(text);
        return;
    }
    // A decoded text is never longer than the raw one: the bytes are
    // written in place and the length set at the end.
    out.resize(text.size());
    char* const begin = out.data();
    std::memcpy(begin, text.data(), amp);
    char* w = begin + amp;
    const size_t n = text.size();
    for (size_t i = amp; i < n; ++i) {
        const char c = text[i];
        if (c != '&') {
            *w++ = c;
            continue;
        }
        // Only a ';' at most 8 bytes on ends a reference: look no further.
        size_t semi = i + 1;
        const size_t last = std::min(n, i + 9);
        while (semi < last && text[semi] != ';') ++semi;
        int byte = -1;
        if (semi < last) {
            // the five names told apart by their length and bytes
            const char* r = text.data() + i + 1;
            switch (semi - i - 1) {
                case 2:
                    if (r[1] == 't') byte = r[0] == 'l' ? '<' : r[0] == 'g' ? '>' : -1;
                    break;
                case 3:
                    if (r[0] == 'a' && r[1] == 'm' && r[2] == 'p') byte = '&';
                    break;
                case 4:
                    if (r[0] == 'q' && r[1] == 'u' && r[2] == 'o' && r[3] == 't') byte = '"';
                    else if (r[0] == 'a' && r[1] == 'p' && r[2] == 'o' && r[3] == 's') byte = '\'';
                    break;
                default: break;
            }
            if (byte < 0 && semi > i + 1 && r[0] == '#') byte = charRef(text, i, semi);
        }
        if (byte < 0) {
            *w++ = c;  // a bare '&' stays as it is
            continue;
        }
        *w++ = char(byte);
        i = semi;
    }
    out.resize(size_t(w - begin));
}

std::string TXmlReader::decode(const std::string& text) {
    if (text.find('&') == std::string::npos) return text;
    std::string out;
    decodeTo(text, out);
    return out;
}

void TXmlReader::parse(TStream& stream) {
    // The reader works on bytes in memory; a memory stream is read in place.
    if (auto* m = dynamic_cast<TMStream*>(&stream)) {
        const int32_t from = m->position(), to = m->size();
        const char* bytes = reinterpret_cast<const char*>(m->buffer());
        if (!bytes || from >= to) {
            parse(nullptr, 0);
            return;
        }
        m->seek(to, 0);
        parse(bytes + from, size_t(to - from));
        return;
    }
    std::string bytes;
    char chunk[65536];
    for (;;) {
        const int32_t n = stream.read(chunk, int32_t(sizeof chunk));
        if (n <= 0) break;
        bytes.append(chunk, size_t(n));
    }
    parse(bytes.data(), bytes.size());
}

void TXmlReader::parse(const char* bytes, size_t count) {
    m_data = bytes;
    m_size = bytes ? count : 0;
    m_pos = 0;
    m_dropped = 0;
    m_tags.clear();
    // A plain tree is built directly; any other sink (a tree of a class of
    // its own included) hears of every event through its calls.
    m_tree = m_sink && typeid(*m_sink) == typeid(TXmlTree) ? static_cast<TXmlTree*>(m_sink) : nullptr;
    struct Reset {
        TXmlReader* r;
        ~Reset() { r->m_data = nullptr, r->m_size = r->m_pos = r->m_dropped = 0, r->m_tree = nullptr, r->m_mapped = false; }
    } reset{this};
    for (;;) {
        if (m_mapped) dropRead();
        const std::string_view token = readToken();
        if (token.empty()) {
            if (!m_tags.empty()) raiseError("TXmlReader::parse --> TagStack not empty");
            return;
        }
        if (token[0] != '<') {
            parseText(token);
            continue;
        }
        const char second = token.size() > 1 ? token[1] : 0;
        if (second == '!') {
            if (startsWith(token, "<!DOCTYPE")) raiseError("TXmlReader::parseDoctype -> is not implementation");
            if (startsWith(token, "<![CDATA[")) raiseError("TXmlReader::parseCdata -> is not implementation");
        }
        if (second == '?' && startsWith(token, "<?xml")) parseProlog(token);
        else if (second == '!' && startsWith(token, "<!--")) parseComment(token);
        else if (second == '/') parseEndTag(token);
        else parseTag(token);
    }
}

// Lets the system take back the pages of a mapped file read so far (they
// come back from the file should they be touched again).
void TXmlReader::dropRead() {
    static const size_t page = size_t(::sysconf(_SC_PAGESIZE));
    const size_t upTo = m_pos & ~(page - 1);
    if (upTo - m_dropped < kDropStep) return;
    ::madvise(const_cast<char*>(m_data) + m_dropped, upTo - m_dropped, MADV_DONTNEED);
    m_dropped = upTo;
}

std::string_view TXmlReader::readToken() {
    while (m_pos < m_size) {
        const char c = m_data[m_pos];
        if (c == 0) return std::string_view();
        if (!isBlank(c)) break;
        ++m_pos;
    }
    if (m_pos >= m_size) return std::string_view();
    const size_t start = m_pos;
    // A comment ends at its "-->" whatever it holds: counting its '<' and '>'
    // would swallow the markup after a comment with a lone '<'.
    if (m_size - m_pos >= 4 && std::memcmp(m_data + m_pos, "<!--", 4) == 0) {
        const std::string_view rest(m_data + m_pos + 4, m_size - m_pos - 4);
        const size_t end = rest.find("-->");
        if (end == std::string_view::npos) {
            m_pos = m_size;
            raiseError("TXmlReader::readToken --> comment without its end");
        }
        m_pos += 4 + end + 3;
        return std::string_view(m_data + start, m_pos - start);
    }
    if (m_data[m_pos] == '<') {
        // Markup ends at the '>' that closes its '<', nested ones counted;
        // the search goes from '>' to '>' (a '<' between them is rare).
        int depth = 1;
        const char* p = m_data + m_pos + 1;
        const char* const end = m_data + m_size;
        for (;;) {
            const char* gt = static_cast<const char*>(std::memchr(p, '>', size_t(end - p)));
            const char* const upTo = gt ? gt : end;
            for (const char* lt = p; (lt = static_cast<const char*>(std::memchr(lt, '<', size_t(upTo - lt))));) {
                ++depth;
                ++lt;
            }
            if (!gt) break;
            p = gt + 1;
            if (--depth == 0) {
                m_pos = size_t(p - m_data);
                return std::string_view(m_data + start, m_pos - start);
            }
        }
        m_pos = m_size;
        raiseError("TXmlReader::readToken --> stream is empty");
    }
    const void* lt = std::memchr(m_data + m_pos, '<', m_size - m_pos);
    if (!lt) {
        m_pos = m_size;
        raiseError("TXmlReader::readToken --> stream is empty");
    }
    m_pos = size_t(static_cast<const char*>(lt) - m_data);
    return std::string_view(m_data + start, m_pos - start);
}

std::string_view TXmlReader::nameToken(std::string_view token, size_t& pos) const {
    while (pos < token.size() && isBlank(token[pos])) ++pos;
    const size_t start = pos;
    while (pos < token.size() && isNameByte(token[pos])) ++pos;
    return token.substr(start, pos - start);
}

std::string_view TXmlReader::closeToken(std::string_view token, size_t& pos) const {
    while (pos < token.size() && isBlank(token[pos])) ++pos;
    const size_t start = pos;
    while (pos < token.size() && isCloseByte(token[pos])) ++pos;
    return token.substr(start, pos - start);
}

std::string_view TXmlReader::signToken(std::string_view token, size_t& pos) {
    while (pos < token.size() && isBlank(token[pos])) ++pos;
    if (pos >= token.size()) {
        m_quote = 0;
        return std::string_view();
    }
    m_quote = token[pos];
    if (m_quote == '=' || m_quote == '"' || m_quote == '\'') return token.substr(pos++, 1);
    return std::string_view();
}

std::string_view TXmlReader::valueToken(std::string_view token, size_t& pos) const {
    const size_t start = pos;
    const size_t end = token.find(m_quote, pos);
    pos = end == std::string_view::npos ? token.size() : end;
    return token.substr(start, pos - start);
}

void TXmlReader::reportStart(std::string_view name, const char* what) {
    if (m_tree) {
        report(m_tree, what, [&](TXmlEvent*) { m_tree->addElement(name); });
        return;
    }
    if (!m_sink) return;
    const std::string n(name);
    report(m_sink, what, [&](TXmlEvent* s) { s->startTag(n); });
}

void TXmlReader::reportEnd(std::string_view name, const char* what) {
    if (m_tree) {
        report(m_tree, what, [&](TXmlEvent*) { m_tree->closeElement(); });
        return;
    }
    if (!m_sink) return;
    const std::string n(name);
    report(m_sink, what, [&](TXmlEvent* s) { s->endTag(n); });
}

void TXmlReader::parseTag(std::string_view token) {
    size_t pos = 1;
    const std::string_view name = nameToken(token, pos);
    if (name.empty()) raiseError("TXmlReader::parseTag --> name is empty");
    if (m_tags.size() >= kMaxDepth) raiseError("TXmlReader::parseTag -> nesting deeper than %zu levels", kMaxDepth);
    reportStart(name, "parseTag -> exception");
    m_tags.emplace_back(name);
    parseAttribute(token, pos);
    const std::string_view close = closeToken(token, pos);
    if (equals(close, "/>")) {
        m_tags.pop_back();
        reportEnd(name, "parseTag -> exception");
    } else if (!equals(close, ">")) {
        raiseError("TXmlReader::parseTag -> expect '>' or '/>'");
    }
}

void TXmlReader::parseEndTag(std::string_view token) {
    size_t pos = 2;
    const std::string_view name = nameToken(token, pos);
    if (m_tags.empty()) raiseError("TXmlReader::parseEndTag -> %s without start tag", std::string(name).c_str());
    const std::string& open = m_tags.back();
    if (open.size() != name.size() || std::memcmp(open.data(), name.data(), name.size()) != 0)
        raiseError("TXmlReader::parseEndTag -> %s != %s", m_tags.back().c_str(), std::string(name).c_str());
    reportEnd(name, "parseEndTag -> exception");
    m_tags.pop_back();
}

void TXmlReader::parseProlog(std::string_view token) {
    size_t pos = 5;
    report(m_sink, "parseProlog -> exception", [](TXmlEvent* s) { s->prologStart(); });
    parseAttribute(token, pos);
    report(m_sink, "parseProlog -> exception", [](TXmlEvent* s) { s->prologEnd(); });
    while (pos < token.size() && isBlank(token[pos])) ++pos;
    if (!equals(token.substr(pos, 2), "?>")) raiseError("TXmlReader::parseProlog -> expect '?>'");
}

void TXmlReader::parseComment(std::string_view token) {
    size_t pos = 4;
    const size_t start = pos;
    while (token.size() - pos >= 2 && !(token[pos] == '-' && token[pos + 1] == '-')) ++pos;
    if (m_sink) {
        const std::string body(token.substr(start, pos - start));
        report(m_sink, "parseComment -> exception", [&](TXmlEvent* s) { s->comment(body); });
    }
    if (!equals(token.substr(pos, 3), "-->")) raiseError("TXmlReader::parseProlog -> expect '-->'");
}

void TXmlReader::parseText(std::string_view token) {
    if (m_tree) {
        report(m_tree, "parseText -> exception", [&](TXmlEvent*) { m_tree->addText(token); });
        return;
    }
    if (!m_sink) return;
    std::string text;
    decodeTo(token, text);
    report(m_sink, "parseText -> exception", [&](TXmlEvent* s) { s->text(std::move(text)); });
}

void TXmlReader::parseAttribute(std::string_view token, size_t& pos) {
    for (;;) {
        const std::string_view name = nameToken(token, pos);
        if (name.empty()) return;
        std::string_view value;
        const char quote = pos + 1 < token.size() && token[pos] == '=' ? token[pos + 1] : 0;
        const size_t end = quote == '"' || quote == '\'' ? token.find(quote, pos + 2) : std::string_view::npos;
        if (end != std::string_view::npos) {
            // name="value" without blanks, as most are written: the state
            // the steps below would leave
            value = token.substr(pos + 2, end - pos - 2);
            m_quote = quote;
            pos = end + 1;
        } else {
            if (!equals(signToken(token, pos), "=")) raiseError("TXmlReader::parseAttribute -> expect '='");
            const std::string_view open = signToken(token, pos);
            if (!equals(open, "\"") && !equals(open, "'")) raiseError("TXmlReader::parseAttribute -> expect ''");
            value = valueToken(token, pos);
            const std::string_view close = signToken(token, pos);
            if (!equals(close, "\"") && !equals(close, "'")) raiseError("TXmlReader::parseAttribute -> expect ''");
        }
        if (m_tree) {
            report(m_tree, "parseAttribute -> exception", [&](TXmlEvent*) { m_tree->addAttribute(name, value); });
        } else if (m_sink) {
            std::string n(name), decoded;
            decodeTo(value, decoded);
            report(m_sink, "parseAttribute -> exception",
                   [&](TXmlEvent* s) { s->attribute(std::move(n), std::move(decoded)); });
        }
    }
}

}  // namespace ko
