// The lines of a child program's output as the script commands take them:
// bytes come in reads of any size, whole lines go out to the script console
// (CR LF after each), the log (LF after each) and, for "read/shell-execute",
// the collected text (no separator). Characters below code 32 are dropped (a
// line's own '\r' among them); bytes from 0x80 up are kept.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>

namespace verdilux {

// Where a child's lines go, each text grown once per read: the console's
// block (CR LF after each line), the log's (LF after each line) and, for
// "read/shell-execute", the collected text (no separator).
struct TLineSink {
    std::string console, log, collected;
    bool collect = false;
    std::chrono::steady_clock::time_point oldest;

    // Room for at most `lines` lines of at most `bytes` bytes in all, one for
    // each line's end included; `close` gives back what they did not use.
    void open(size_t bytes, size_t lines) {
        if (console.empty()) oldest = std::chrono::steady_clock::now();
        c = grow(console, bytes + lines);
        l = grow(log, bytes);
        if (collect) k = grow(collected, bytes);
    }
    void line(const char* text, size_t length) {
        std::memcpy(c, text, length);
        c += length;
        *c++ = '\r';
        *c++ = '\n';
        std::memcpy(l, text, length);
        l += length;
        *l++ = '\n';
        if (collect) {
            std::memcpy(k, text, length);
            k += length;
        }
    }
    void close() {
        console.resize(size_t(c - console.data()));
        log.resize(size_t(l - log.data()));
        if (collect) collected.resize(size_t(k - collected.data()));
    }

private:
    static char* grow(std::string& text, size_t count) {
        const size_t at = text.size();
        text.resize(at + count);
        return text.data() + at;
    }
    char *c = nullptr, *l = nullptr, *k = nullptr;
};

// Whether a byte below code 32 is in [from, end): eight bytes at a time, a
// word holds one when subtracting 0x20 from each byte borrows into a byte
// whose top bit was clear.
inline bool hasControl(const char* from, const char* end) {
    constexpr uint64_t ones = 0x0101010101010101ull, tops = 0x8080808080808080ull;
    for (; end - from >= 8; from += 8) {
        uint64_t w;
        std::memcpy(&w, from, 8);
        if ((w - ones * 0x20) & ~w & tops) return true;
    }
    for (; from < end; ++from)
        if (static_cast<unsigned char>(*from) < 0x20) return true;
    return false;
}

// The lines of one pipe: bytes in, whole lines out, with the characters below
// code 32 dropped (a line's own '\r' among them).
struct TLineSplitter {
    std::string partial;

    static void appendKept(std::string& to, const char* from, const char* end) {
        const char* at = from;
        while (at < end && static_cast<unsigned char>(*at) >= 0x20) ++at;
        to.append(from, size_t(at - from));
        for (; at < end; ++at)
            if (static_cast<unsigned char>(*at) >= 0x20) to += *at;
    }
    void add(const char* bytes, int count, TLineSink& to) {
        const char* at = bytes;
        const char* end = bytes + count;
        const char* nl = static_cast<const char*>(std::memchr(at, '\n', size_t(count)));
        if (!nl) {
            appendKept(partial, at, end);
            return;
        }
        // each byte of the read in a line or a line's end, at most once
        to.open(partial.size() + size_t(count), size_t(count));
        for (; nl; nl = static_cast<const char*>(std::memchr(at, '\n', size_t(end - at)))) {
            if (partial.empty() && !hasControl(at, nl)) {
                // the usual case: the whole line is in this read, as it is kept
                to.line(at, size_t(nl - at));
            } else {
                appendKept(partial, at, nl);
                to.line(partial.data(), partial.size());
                partial.clear();
            }
            at = nl + 1;
        }
        to.close();
        appendKept(partial, at, end);
    }
    void flush(TLineSink& to) {
        if (partial.empty()) return;
        to.open(partial.size() + 1, 1);
        to.line(partial.data(), partial.size());
        to.close();
        partial.clear();
    }
};

}  // namespace verdilux
