#include "base/file_failure.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <algorithm>
#include <string_view>

#include "base/object.h"

namespace ko {

std::string readRegularFile(const std::string& path, int64_t limit, const std::string& tooLarge, std::string& bytes) {
    bytes.clear();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return std::strerror(errno);
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st = {};
    if (::fstat(fd, &st) != 0) return std::strerror(errno);
    if (S_ISDIR(st.st_mode)) return "it is a folder, not a file";
    if (!S_ISREG(st.st_mode)) return "it is no regular file";
    if (int64_t(st.st_size) > limit) return tooLarge;
    bytes.assign(size_t(st.st_size), '\0');
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            bytes.clear();
            return std::strerror(errno);
        }
        if (n == 0) break;
        done += size_t(n);
    }
    bytes.resize(done);
    return {};
}

namespace {

std::string withReason(std::string text, int err) {
    if (err != 0) text += std::string(": ") + std::strerror(err);
    return text;
}

// A file's open mode in words: "r" reads, "w" and "a" write, "+" does both.
const char* modeInWords(const std::string& mode) {
    const bool reads = mode.find('r') != std::string::npos || mode.find('+') != std::string::npos;
    const bool writes = mode.find_first_of("wa+") != std::string::npos;
    if (reads && writes) return "for reading and writing";
    return writes ? "for writing" : "for reading";
}

}  // namespace

std::string cannotOpenText(const char* who, const std::string& path, const char* mode, int err) {
    return withReason(std::string(who) + " -> Cannot open file '" + path + "' mode=" + mode, err);
}

void raiseCannotOpen(const char* who, const std::string& path, const char* mode, int err) {
    throw PersistException("%s", cannotOpenText(who, path, mode, err).c_str());
}

std::string cannotWriteText(const char* who, const std::string& path, int err) {
    return withReason(std::string(who) + " -> Cannot write file '" + path + "'", err);
}

void raiseCannotWrite(const char* who, const std::string& path, int err) {
    throw PersistException("%s", cannotWriteText(who, path, err).c_str());
}

void raiseCannotRead(const char* who, const std::string& path, int err) {
    throw PersistException("%s", withReason(std::string(who) + " -> Cannot read file '" + path + "'", err).c_str());
}

std::string openFailureReason(const std::string& message) {
    const size_t mode = message.rfind("' mode=");
    if (mode == std::string::npos) return "";
    const size_t colon = message.find(": ", mode);
    return colon == std::string::npos ? "" : message.substr(colon + 2);
}

namespace {

// The texts below come from outside too (a name read from a file, a peer's
// reply), of any length: they are read by hand, in one pass, where a regular
// expression's matcher would recurse once per byte of a long word and run
// out of stack.

bool isWordStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool isWordChar(char c) { return isWordStart(c) || (c >= '0' && c <= '9'); }

// The end of the identifier at `at`; `at` where none starts there.
size_t identifierEnd(const std::string& text, size_t at) {
    if (at >= text.size() || !isWordStart(text[at])) return at;
    while (++at < text.size() && isWordChar(text[at])) {
    }
    return at;
}

bool startsWith(const std::string& text, size_t at, std::string_view part) {
    return text.compare(at, part.size(), part) == 0;
}

size_t skipSpaces(const std::string& text, size_t at) {
    while (at < text.size() && text[at] == ' ') ++at;
    return at;
}

// A class's function at `at`, where a word starts: "TClass::method -> ",
// "TClass:ctor --> ", "TClass::~TClass() -> "; the end of it, or `at`.
size_t memberEnd(const std::string& text, size_t at) {
    size_t i = identifierEnd(text, at);
    if (i == at || i >= text.size() || text[i] != ':') return at;
    if (++i < text.size() && text[i] == ':') ++i;
    if (i < text.size() && text[i] == '~') ++i;
    const size_t method = i;
    i = identifierEnd(text, i);
    if (i == method) return at;
    if (startsWith(text, i, "()")) i += 2;
    i = skipSpaces(text, i);
    const size_t dashes = i;
    while (i < text.size() && text[i] == '-') ++i;
    if (i == dashes || i >= text.size() || text[i] != '>') return at;
    return skipSpaces(text, i + 1);
}

// A plain function's name at `at`: "saveActualSettings -> ",
// "raiseMeasureStart() -> "; the end of it, or `at`.
size_t functionEnd(const std::string& text, size_t at) {
    size_t i = identifierEnd(text, at);
    if (i == at) return at;
    if (startsWith(text, i, "()")) i += 2;
    return startsWith(text, i, " -> ") ? i + 4 : at;
}

bool isModeChar(char c) { return std::strchr("rwab+t", c) != nullptr && c != '\0'; }

// The end of the system's reason at `at`, ": <reason>" up to the line's end
// (one byte at least); `at` where none is there.
size_t reasonEnd(const std::string& text, size_t at) {
    if (!startsWith(text, at, ": ")) return at;
    const size_t end = std::min(text.find('\n', at + 2), text.size());
    return end > at + 2 ? end : at;
}

}  // namespace

namespace {

// The reason after the quote at `quote` on the line ending at `lineEnd`:
// "': <reason>" or "' mode=<mode>: <reason>"; npos where none follows.
size_t reasonAfterQuote(const std::string& text, size_t quote, size_t lineEnd) {
    size_t from = quote + 1;
    if (startsWith(text, from, " mode=")) {
        size_t mode = from + 6;
        while (mode < lineEnd && isModeChar(text[mode])) ++mode;
        if (mode > from + 6 && reasonEnd(text, mode) != mode) from = mode;
    }
    return reasonEnd(text, from) != from ? from + 2 : std::string::npos;
}

}  // namespace

std::string failureReason(const std::string& message) {
    // One pass, line by line: a file's name may hold quotes, so a verb's
    // reason follows the last quote of its line that a reason follows (an
    // open mode between). That quote is the same for every verb of the
    // line, so it is looked for once, at the line's first verb, and a later
    // verb of the line, which starts after the first, finds none where the
    // first found none.
    for (size_t lineStart = 0; lineStart < message.size();) {
        const size_t lineEnd = std::min(message.find('\n', lineStart), message.size());
        bool verbSeen = false;
        for (size_t at = lineStart; at < lineEnd; ++at) {
            if (startsWith(message, at, "' cannot be made")) {
                const size_t from = at + 16;
                if (const size_t end = reasonEnd(message, from); end != from)
                    return message.substr(from + 2, end - from - 2);
            }
            if (verbSeen) continue;
            size_t open = at;
            for (const char* verb : {"Cannot open file '", "Cannot read file '", "Cannot write file '"})
                if (startsWith(message, at, verb)) open = at + std::strlen(verb);
            if (open == at) continue;
            verbSeen = true;
            for (size_t quote = lineEnd; quote-- > open;) {
                if (message[quote] != '\'') continue;
                if (const size_t from = reasonAfterQuote(message, quote, lineEnd); from != std::string::npos)
                    return message.substr(from, lineEnd - from);
            }
        }
        lineStart = lineEnd + 1;
    }
    return "";
}

std::string shownText(const std::string& message) {
    // a class's function anywhere: "TClass::method -> ", "TClass:ctor --> ",
    // several in a row
    std::string text;
    text.reserve(message.size());
    for (size_t i = 0; i < message.size();) {
        if (isWordStart(message[i]) && (i == 0 || !isWordChar(message[i - 1]))) {
            if (const size_t end = memberEnd(message, i); end != i) {
                i = end;
                continue;
            }
        }
        text += message[i++];
    }
    // a plain function's name where a message or a part of it after ": "
    // starts ("saveActualSettings -> ", "raiseMeasureStart() -> "); words
    // with an arrow inside a sentence ("Export as AVI -> ") stay
    std::string plain;
    plain.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const bool partStarts = plain.empty() || plain.back() == '\n' ||
                                (plain.size() >= 2 && plain.compare(plain.size() - 2, 2, ": ") == 0);
        if (partStarts) {
            if (const size_t end = functionEnd(text, i); end != i) {
                i = end;
                continue;
            }
        }
        plain += text[i++];
    }
    // a file's open mode in words
    std::string out;
    out.reserve(plain.size());
    for (size_t i = 0; i < plain.size();) {
        if (startsWith(plain, i, "' mode=")) {
            size_t end = i + 7;
            while (end < plain.size() && isModeChar(plain[end])) ++end;
            if (end > i + 7) {
                out.append("' ").append(modeInWords(plain.substr(i + 7, end - i - 7)));
                i = end;
                continue;
            }
        }
        out += plain[i++];
    }
    return out.empty() ? message : out;
}

}  // namespace ko
