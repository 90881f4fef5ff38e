#include "base/source_text.h"

#include <algorithm>

#include "base/exception.h"
#include "base/stream.h"

namespace ko {

std::string sourceTooLarge(const std::string& what) {
    return what + " is larger than " + std::to_string(kMaxSourceSize) + " bytes";
}

void checkSourceSize(int64_t size, const std::string& what) {
    if (size > kMaxSourceSize) throw Exception(sourceTooLarge(what));
}

std::string sourceSummary(const std::string& text) {
    // the line ends where a log line would break or a C string end
    size_t end = text.find_first_of(std::string("\r\n\0", 3));
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(0, std::min(end, kMaxSummaryLine));
    if (end > kMaxSummaryLine) line += "...";
    return std::to_string(text.size()) + " bytes, first line: " + line;
}

std::string sourceFileToString(const std::string& path, const std::string& kind) {
    TFStream file(path, "r");
    const std::string what = kind + " file '" + path + "'";
    // the size only hints (a file may grow while it is read, and a size
    // beyond 2 GiB does not fit the stream's): what is read is counted
    const int32_t hint = file.size();
    checkSourceSize(hint, what);
    std::string text;
    if (hint > 0) text.reserve(size_t(hint));
    char buffer[65536];
    for (;;) {
        const int32_t n = file.read(buffer, int32_t(sizeof buffer));
        if (n <= 0) break;
        text.append(buffer, size_t(n));
        checkSourceSize(int64_t(text.size()), what);
    }
    return text;
}

}  // namespace ko
