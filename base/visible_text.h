#pragma once
// Outside text (a file's bytes, a peer's reply, another program's output) in
// a message a person reads on a terminal: its control bytes are shown as
// "\xNN", so that the terminal does nothing they would tell it (set its
// title, clear the screen, ring, move the cursor back over the words), and
// what a message quotes of it is bounded, so that a long one cannot flood
// the screen. Header only: the console programs that link nothing of base
// (VxTarParser, the protocol compiler) show their messages the same way.
//
// Control bytes are the C0 controls 0x00-0x1F (line breaks and tabs too),
// DEL 0x7F and the C1 controls 0x80-0x9F, which a terminal in an 8-bit mode
// obeys (0x9B starts a control sequence as ESC [ does). A byte 0x80-0x9F
// inside a well-formed UTF-8 character beyond U+009F stays, since file
// names are UTF-8 ("s" with an acute is C5 9B); so do the bytes 0xA0-0xFF,
// the Windows-1252 text of the system's strings (0xB0, the degree sign).
// A backslash stands as it is.
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace ko {

// Most bytes of outside text one quote in a message shows, an ellipsis
// after them: enough to recognise a name or a token (the system's class
// names are under 40 bytes); the rest is no help on a terminal.
inline constexpr size_t kMaxQuoted = 200;

// Most bytes of one line of a console message: two paths of PATH_MAX (4096
// bytes) and the words around them. A longer line quotes outside text
// whole that its maker did not bound; it is cut there.
inline constexpr size_t kMaxConsoleLine = 9216;

namespace visible_detail {

// The length of the well-formed UTF-8 character of a code point beyond
// U+009F that starts at `at`; 0 where none does.
inline size_t utf8Length(std::string_view text, size_t at) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    size_t length = 0;
    uint32_t code = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code = lead & 0x0Fu;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code = lead & 0x07u;
    } else {
        return 0;
    }
    if (at + length > text.size()) return 0;
    for (size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0u) != 0x80u) return 0;
        code = code << 6 | (byte(at + i) & 0x3Fu);
    }
    // the least code point of each length: shorter forms are overlong
    static constexpr uint32_t kLeast[] = {0, 0, 0xA0, 0x800, 0x10000};
    if (code < kLeast[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
    return length;
}

inline void appendVisible(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            if (const size_t n = utf8Length(text, i)) {
                out.append(text.substr(i, n));
                i += n;
                continue;
            }
        }
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) {
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 0x0F];
        } else {
            out += char(c);
        }
        ++i;
    }
}

}  // namespace visible_detail

// The text with each control byte as "\xNN" (upper-case hex digits).
inline std::string visibleText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    visible_detail::appendVisible(out, text);
    return out;
}

// What a message quotes of outside text: visible, and its first `most`
// bytes only (never half a UTF-8 character), then "...".
inline std::string quotedText(std::string_view text, size_t most = kMaxQuoted) {
    if (text.size() <= most) return visibleText(text);
    size_t cut = most;
    // a UTF-8 character the cut would halve ends the quote before it
    for (size_t start = most > 3 ? most - 3 : 0; start < most; ++start)
        if (const size_t n = visible_detail::utf8Length(text, start); n != 0 && start + n > most) {
            cut = start;
            break;
        }
    return visibleText(text.substr(0, cut)) + "...";
}

// A message for the console: each of its lines visible and bounded by
// kMaxConsoleLine; the line breaks between its lines stay.
inline std::string consoleLines(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t from = 0;;) {
        const size_t end = text.find('\n', from);
        const std::string_view line = text.substr(from, end == std::string_view::npos ? end : end - from);
        if (line.size() > kMaxConsoleLine)
            out += quotedText(line, kMaxConsoleLine);
        else
            visible_detail::appendVisible(out, line);
        if (end == std::string_view::npos) break;
        out += '\n';
        from = end + 1;
    }
    return out;
}

// Writes the formatted message to the error output as consoleLines shows it.
inline void tellConsole(const char* format, ...) __attribute__((format(printf, 1, 2)));
inline void tellConsole(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    va_list again;
    va_copy(again, ap);
    const int size = std::vsnprintf(nullptr, 0, format, ap);
    va_end(ap);
    std::string text(size > 0 ? size_t(size) : 0, '\0');
    if (size > 0) std::vsnprintf(text.data(), text.size() + 1, format, again);
    va_end(again);
    std::fputs(consoleLines(text).c_str(), stderr);
}

}  // namespace ko
