/*
 * Turns the pictures' names and visible flags into the text of a file and back. Saving formats the
 * whole text before anything is written; loading reads and parses the whole file first and touches
 * the pictures only once the header has matched. nextLine and nextField move the caller's position
 * on, which is how the parser walks the text.
 */
#include "app/analysis/visible_file.h"

#include <map>

#include "app/analysis/text_file.h"
#include "experiment/sections/exp_pictures.h"

namespace verdilux {

namespace {

// The next line of at most kVisibleFileLineBytes bytes with its LF; false
// at the end.
bool nextLine(const std::string& bytes, size_t& at, std::string& line) {
    if (at >= bytes.size()) return false;
    size_t end = bytes.find('\n', at);
    // npos is tested before the + 1, which would wrap it to 0.
    end = end == std::string::npos ? bytes.size() : end + 1;
    if (end - at > kVisibleFileLineBytes) end = at + kVisibleFileLineBytes;
    line.assign(bytes, at, end - at);
    at = end;
    return true;
}

// The next field from `at` on, split at any of the separators (runs of
// them skipped first); false when none is left.
bool nextField(const std::string& line, size_t& at, const char* separators, std::string& field) {
    at = line.find_first_not_of(separators, at);
    if (at == std::string::npos) {
        at = line.size();
        return false;
    }
    size_t end = line.find_first_of(separators, at);
    if (end == std::string::npos) end = line.size();
    field.assign(line, at, end - at);
    at = end < line.size() ? end + 1 : end;
    return true;
}

// Folds a to z alone, so the locale plays no part; an empty word is false.
bool flagOf(std::string word) {
    for (char& c : word)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return word == "TRUE" || word == "YES";
}

}  // namespace

std::string formatVisibleFile(const TExpPictures& pictures) {
    std::string out = std::string(kVisibleFileHeader) + "\n";
    for (int32_t k = 0; k < pictures.count(); ++k)
        out += pictures.getName(k) + "\t" + (pictures.isVisible(k) ? "true" : "false") + "\n";
    return out;
}

TVisibleRead parseVisibleFile(const std::string& bytes) {
    TVisibleRead read;
    size_t at = 0;
    std::string line;
    // The comparison takes in the LF, so a header that ends the text without one leaves ok false.
    if (!nextLine(bytes, at, line) || line != std::string(kVisibleFileHeader) + "\n") return read;
    read.ok = true;
    while (nextLine(bytes, at, line)) {
        size_t pos = 0;
        std::string name;
        if (!nextField(line, pos, "\t", name)) continue;
        std::string word;
        // The answer is not needed: without a second field the word stays empty and the flag is
        // false.
        nextField(line, pos, "\t\n", word);
        read.lines.emplace_back(name, flagOf(word));
    }
    return read;
}

int32_t applyVisibleLines(const TVisibleRead& read, TExpPictures& pictures) {
    // the last index of a name wins, as indexOf answers
    std::map<std::string, int32_t> index;
    for (int32_t k = 0; k < pictures.count(); ++k) index[pictures.getName(k)] = k;
    int32_t set = 0;
    // Lines are applied in file order, so when several give one name the last decides.
    for (const auto& [name, flag] : read.lines) {
        auto it = index.find(name);
        if (it == index.end()) continue;
        pictures.setVisible(it->second, flag);
        ++set;
    }
    return set;
}

void saveVisibleTo(const std::string& path, const TExpPictures& pictures) {
    writeTextFile(path, formatVisibleFile(pictures), "saveVisibleTo");
}

bool loadVisibleFrom(const std::string& path, TExpPictures& pictures) {
    const TVisibleRead read = parseVisibleFile(readTextFile(path, kMaxVisibleFileBytes, "loadVisibleFrom"));
    if (!read.ok) return false;
    applyVisibleLines(read, pictures);
    return true;
}

}  // namespace verdilux
