#include "base/file_failure.h"

#include <cstring>
#include <regex>

#include "base/object.h"

namespace ko {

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

std::string failureReason(const std::string& message) {
    static const std::regex failure(
        R"((?:Cannot (?:open|read|write) file '.*'(?: mode=[rwab+t]+)?|' cannot be made): ([^\n]+))");
    std::smatch m;
    return std::regex_search(message, m, failure) ? m[1].str() : std::string();
}

std::string shownText(const std::string& message) {
    // a class's function anywhere: "TClass::method -> ", "TClass:ctor --> ",
    // several in a row
    static const std::regex member(R"(\b[A-Za-z_][A-Za-z0-9_]*::?~?[A-Za-z_][A-Za-z0-9_]*(\(\))? *-+> *)");
    // a plain function's name where a message or a part of it after ": "
    // starts ("saveActualSettings -> ", "raiseMeasureStart() -> "); words
    // with an arrow inside a sentence ("Export as AVI -> ") stay
    static const std::regex function(R"((^|: |\n)[A-Za-z_][A-Za-z0-9_]*(\(\))? -> )");
    static const std::regex mode(R"(' mode=([rwab+t]+))");
    std::string text = std::regex_replace(message, member, "");
    for (std::string before; before != text;) {
        before = text;
        text = std::regex_replace(before, function, "$1");
    }
    std::string out;
    auto at = text.cbegin();
    for (std::smatch m; std::regex_search(at, text.cend(), m, mode); at = m[0].second)
        out.append(at, m[0].first).append("' ").append(modeInWords(m[1].str()));
    out.append(at, text.cend());
    return out.empty() ? message : out;
}

}  // namespace ko
