/*
 * Reads and writes INI text and puts a process-wide settings store on top of it. TIniData turns
 * text into ordered sections and back; TRegistry keeps one such object in memory, and TRegIniFile
 * adds a key prefix and typed readings. Calls that touch the stored data take m_lock and then run
 * sync(), which loads the file at first use or when its path changes; a change ends in changed(),
 * which saves or only marks the data dirty. TIniFile parses its own copy and stays apart from the
 * store.
 */
#include "config/registry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/platform.h"
#include "base/storage/safe_file.h"
#include "base/stream.h"
#include "base/text.h"

namespace verdilux {

namespace {

// Values are kept on one line: backslash, carriage return and line feed are
// escaped; everything else (blanks, '=') stays as it is.
std::string escape(const std::string& v) {
    std::string out;
    for (char c : v) {
        // The backslash is escaped too: otherwise a text holding a backslash and an n would come
        // back from unescape() as a line feed.
        if (c == '\\') out += "\\\\";
        else if (c == '\n') out += "\\n";
        else if (c == '\r') out += "\\r";
        else out += c;
    }
    return out;
}

// Takes an escape as a pair, so a doubled backslash before an n gives one backslash and a plain n,
// not a line feed. Any other escaped character stands for itself, and a single backslash at the
// very end is kept.
std::string unescape(const std::string& v) {
    std::string out;
    for (size_t i = 0; i < v.size(); ++i) {
        if (v[i] == '\\' && i + 1 < v.size()) {
            const char n = v[++i];
            out += n == 'n' ? '\n' : n == 'r' ? '\r' : n;
        } else {
            out += v[i];
        }
    }
    return out;
}

bool readFileText(const std::string& path, std::string& text) {
    if (!ko::fileExists(path)) return false;
    text = ko::fileToString(path);
    return true;
}

}  // namespace

TIniData::Section* TIniData::find(const std::string& section) {
    for (auto& s : sections)
        if (s.first == section) return &s.second;
    return nullptr;
}

const TIniData::Section* TIniData::find(const std::string& section) const {
    for (auto& s : sections)
        if (s.first == section) return &s.second;
    return nullptr;
}

// The reference holds only until the next section is added, as emplace_back may move the sections
// in memory. Looking first keeps section names unique, which lets find() and eraseSection() stop
// at the first match.
TIniData::Section& TIniData::obtain(const std::string& section) {
    if (Section* s = find(section)) return *s;
    sections.emplace_back(section, Section());
    return sections.back().second;
}

void TIniData::parse(const std::string& text, bool trimValues) {
    sections.clear();
    // Points into sections, which obtain() may move as it grows; it is set anew from each
    // obtain(), so it never outlives a move.
    Section* current = nullptr;
    // a UTF-8 byte-order mark, which editors put before the first line, is
    // read as nothing: the first section stays the file's
    size_t pos = ko::byteOrderMarkLength(text);
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        size_t first = line.find_first_not_of(" \t");
        if (first == std::string::npos || line[first] == ';' || line[first] == '#') continue;
        if (line[first] == '[') {
            // The last bracket closes the name, so a name may hold brackets itself: [a]b] opens
            // section a]b. Text after it is ignored. A section that appears twice goes on filling
            // the first one.
            const size_t close = line.rfind(']');
            if (close == std::string::npos || close < first) continue;
            current = &obtain(line.substr(first + 1, close - first - 1));
            continue;
        }
        // Split at the first equals sign, so a value may hold more of them: a=b=c is the name a
        // with the value b=c.
        const size_t eq = line.find('=');
        if (!current || eq == std::string::npos) continue;
        std::string name = line.substr(first, eq - first);
        while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.pop_back();
        std::string value = unescape(line.substr(eq + 1));
        // Store values keep their outer blanks, as format() writes them bare and they must read
        // back the same.
        if (trimValues) {
            const size_t b = value.find_first_not_of(" \t");
            const size_t e = value.find_last_not_of(" \t");
            value = b == std::string::npos ? std::string() : value.substr(b, e - b + 1);
        }
        bool replaced = false;
        for (auto& nv : *current)
            if (nv.first == name) {
                nv.second = value;
                replaced = true;
            }
        if (!replaced) current->emplace_back(name, value);
    }
}

std::string TIniData::format() const {
    std::string out;
    for (const auto& s : sections) {
        if (!out.empty()) out += "\n";
        out += "[" + s.first + "]\n";
        for (const auto& nv : s.second) out += nv.first + "=" + escape(nv.second) + "\n";
    }
    return out;
}

TRegistry& TRegistry::instance() {
    static TRegistry* store = new TRegistry;  // lives as long as the process: exit code still saves settings
    return *store;
}

std::string TRegistry::filePath() {
    return ko::joinPath(ko::joinPath(ko::configHome(), "OVU"), ko::programBaseName() + ".ini");
}

// Needs m_lock held by the caller. With an unchanged path it returns at once, so edits made to the
// file by others while the process runs are not picked up.
void TRegistry::sync() {
    const std::string path = filePath();
    if (path == m_path) return;
    if (m_dirty) {
        try {
            save();
        } catch (const Exception&) {
            // that file cannot be written: the changes were for it alone
        }
        m_dirty = false;
    }
    // m_path may change only now, after save() has used the old one. The data is emptied so that a
    // missing new file does not leave the old sections in place.
    m_path = path;
    m_data = TIniData();
    std::string text;
    if (readFileText(path, text)) m_data.parse(text);
}

void TRegistry::save() {
    const std::string folder = m_path.substr(0, m_path.rfind('/'));
    ko::makeDirs(folder, 0700);
    try {
        // Values written again unchanged (a program writes its settings back
        // as it ends) leave the file as it is: no new file, no sync to disk.
        ko::writeFileIfChanged(m_path, m_data.format(), 0600);
    } catch (const Exception& e) {
        throw ERegistryError("Cannot write settings file '" + m_path + "': " + e.Message);
    }
}

void TRegistry::changed() {
    if (m_hold) {
        m_dirty = true;
        return;
    }
    save();
}

void TRegistry::holdWrites() {
    std::lock_guard<std::mutex> g(m_lock);
    m_hold = true;
}

void TRegistry::flush() {
    std::lock_guard<std::mutex> g(m_lock);
    sync();
    if (!m_dirty) return;
    save();
    m_dirty = false;
}

void TRegistry::release() {
    std::lock_guard<std::mutex> g(m_lock);
    sync();
    // Both flags are cleared before save(), so the store has left the holding state even when
    // save() throws.
    m_hold = false;
    if (!m_dirty) return;
    m_dirty = false;
    save();
}

bool TRegistry::holding() {
    std::lock_guard<std::mutex> g(m_lock);
    return m_hold;
}

bool TRegistry::read(const std::string& section, const std::string& name, std::string& value) {
    std::lock_guard<std::mutex> g(m_lock);
    sync();
    if (const auto* s = m_data.find(section))
        for (const auto& nv : *s)
            if (nv.first == name) {
                value = nv.second;
                return true;
            }
    return false;
}

void TRegistry::write(const std::string& section, const std::string& name, const std::string& value) {
    std::lock_guard<std::mutex> g(m_lock);
    sync();
    auto& s = m_data.obtain(section);
    bool found = false;
    for (auto& nv : s)
        if (nv.first == name) {
            nv.second = value;
            found = true;
        }
    if (!found) s.emplace_back(name, value);
    changed();
}

// Takes no lock itself: read() does, and m_lock is not recursive, so the same thread must not lock
// it twice.
bool TRegistry::valueExists(const std::string& section, const std::string& name) {
    std::string v;
    return read(section, name, v);
}

bool TRegistry::sectionExists(const std::string& section) {
    std::lock_guard<std::mutex> g(m_lock);
    sync();
    return m_data.find(section) != nullptr;
}

std::vector<std::string> TRegistry::sections() {
    std::lock_guard<std::mutex> g(m_lock);
    sync();
    std::vector<std::string> out;
    for (const auto& s : m_data.sections) out.push_back(s.first);
    return out;
}

std::vector<std::string> TRegistry::names(const std::string& section) {
    std::lock_guard<std::mutex> g(m_lock);
    sync();
    std::vector<std::string> out;
    if (const auto* s = m_data.find(section))
        for (const auto& nv : *s) out.push_back(nv.first);
    return out;
}

void TRegistry::eraseSection(const std::string& section) {
    std::lock_guard<std::mutex> g(m_lock);
    sync();
    auto& list = m_data.sections;
    for (auto it = list.begin(); it != list.end(); ++it)
        if (it->first == section) {
            // The iterator is invalid after erase(), so the loop must end here. A section that is
            // not found causes no save.
            list.erase(it);
            changed();
            return;
        }
}

// The joined key is one flat section name, not a nesting: key FishEye and section 1392x1040 give
// the header [FishEye\1392x1040].
std::string TRegIniFile::path(const std::string& section) const {
    return m_key.empty() ? section : m_key + "\\" + section;
}

std::string TRegIniFile::ReadString(const std::string& section, const std::string& name,
                                    const std::string& def) const {
    std::string v;
    return TRegistry::instance().read(path(section), name, v) ? v : def;
}

int32_t TRegIniFile::ReadInteger(const std::string& section, const std::string& name, int32_t def) const {
    std::string v;
    // Empty text must be caught here: strtoll would read nothing, leave end at the terminator and
    // pass the checks below as 0.
    if (!TRegistry::instance().read(path(section), name, v) || v.empty()) return def;
    // strtoll sets errno on overflow but does not clear it, so an old error would reject a good
    // number.
    errno = 0;
    char* end = nullptr;
    const long long n = std::strtoll(v.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || n < INT32_MIN || n > INT32_MAX) return def;
    return int32_t(n);
}

// Any number but 0 is true; a text such as "true" is no integer and gives def.
bool TRegIniFile::ReadBool(const std::string& section, const std::string& name, bool def) const {
    return ReadInteger(section, name, def ? 1 : 0) != 0;
}

void TRegIniFile::WriteString(const std::string& section, const std::string& name, const std::string& value) {
    TRegistry::instance().write(path(section), name, value);
}

void TRegIniFile::WriteInteger(const std::string& section, const std::string& name, int32_t value) {
    WriteString(section, name, std::to_string(value));
}

void TRegIniFile::WriteBool(const std::string& section, const std::string& name, bool value) {
    WriteString(section, name, value ? "1" : "0");
}

bool TRegIniFile::ValueExists(const std::string& section, const std::string& name) const {
    return TRegistry::instance().valueExists(path(section), name);
}

bool TRegIniFile::SectionExists(const std::string& section) const {
    return TRegistry::instance().sectionExists(path(section));
}

void TRegIniFile::EraseSection(const std::string& section) { TRegistry::instance().eraseSection(path(section)); }

TIniFile::TIniFile(const std::string& path) {
    std::string text;
    if (readFileText(path, text)) m_data.parse(text, true);
}

std::vector<std::string> TIniFile::ReadSections() const {
    std::vector<std::string> out;
    for (const auto& s : m_data.sections) out.push_back(s.first);
    return out;
}

std::string TIniFile::ReadString(const std::string& section, const std::string& name, const std::string& def) const {
    if (const auto* s = m_data.find(section))
        for (const auto& nv : *s)
            if (nv.first == name) return nv.second;
    return def;
}

double TIniFile::ReadFloat(const std::string& section, const std::string& name, double def) const {
    double v;
    return textToDouble(ReadString(section, name, std::string()), v) ? v : def;
}

// Tries 1 to 17 significant digits and stops at the first text that reads back equal; 17 are
// enough for any finite double. 0.1 stops at one digit, while 0.1 + 0.2 needs all 17
// (0.30000000000000004).
std::string doubleToText(double value) {
    char buf[64];
    for (int precision = 1; precision <= 17; ++precision) {
        std::snprintf(buf, sizeof buf, "%.*g", precision, value);
        if (std::strtod(buf, nullptr) == value) break;
    }
    return buf;
}

bool textToDouble(const std::string& text, double& value) {
    if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) return false;
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    // Nothing read, text left over, or a result that is infinite or NaN (1e999 gives infinity) all
    // fail, with value untouched.
    if (end == text.c_str() || *end != '\0' || !std::isfinite(v)) return false;
    value = v;
    return true;
}

}  // namespace verdilux
