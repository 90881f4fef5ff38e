// Per-user settings. The settings live in one INI-style file,
// $XDG_CONFIG_HOME/OVU/<base>.ini, one "[section]" per key path below the
// program's key ("Options", "FishEye\1392x1040", "SMTP-Logger"). One store
// object owns that file for the whole process: every reader and writer goes
// through it, so no writer wipes another's sections. A save writes a new
// file (mode 0600, as it may hold a password) and renames it over the old
// one, so the file is always either the last one saved or the new one whole.
//
// A program's start holds the changes (`TRegistry::holdWrites`): they stay
// in memory and the file is written once when the program ends
// (`release`), or when the program asks for it (`flush`), never once per
// value; a crash loses at most the changes since the last save. Until a
// program holds them (small tools, tests), each change is saved at once.
//
// `TRegIniFile` is the section-and-value view of the store that settings code
// uses; `TIniFile` reads a plain INI file of the installation (read-only).
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/exception.h"

namespace verdilux {

// Sections in file order, each with its values in file order.
struct TIniData {
    using Section = std::vector<std::pair<std::string, std::string>>;
    std::vector<std::pair<std::string, Section>> sections;

    Section* find(const std::string& section);
    const Section* find(const std::string& section) const;
    Section& obtain(const std::string& section);
    // Reads INI text: "[name]" lines open sections, "name=value" lines add
    // values; blank lines and lines starting with ';' or '#' are ignored.
    // Hand-written files get blanks around values trimmed. A UTF-8
    // byte-order mark at the start is read as nothing.
    void parse(const std::string& text, bool trimValues = false);
    std::string format() const;
};

class TRegistry {
public:
    static TRegistry& instance();

    // $XDG_CONFIG_HOME/OVU/<base>.ini
    static std::string filePath();

    bool read(const std::string& section, const std::string& name, std::string& value);
    // Throws Exception when the file cannot be written; memory keeps the value.
    // While changes are held, only memory changes (and nothing throws).
    void write(const std::string& section, const std::string& name, const std::string& value);
    bool valueExists(const std::string& section, const std::string& name);
    bool sectionExists(const std::string& section);
    std::vector<std::string> sections();
    std::vector<std::string> names(const std::string& section);
    void eraseSection(const std::string& section);

    // From now on changes stay in memory until `flush` or `release`.
    void holdWrites();
    // Saves the held changes (nothing when there are none). Throws
    // ERegistryError when the file cannot be written; the changes stay held
    // then, for the next flush.
    void flush();
    // Saves the held changes and goes back to saving each change at once
    // (the program's end: later writers still reach the file). Throws as
    // `flush`; the changes are no longer held either way.
    void release();
    bool holding();

private:
    TRegistry() = default;
    // Reads the file when the path changed since the last load (a test that
    // moves XDG_CONFIG_HOME gets the new file); held changes go to the file
    // they belong to first.
    void sync();
    void save();
    // A change in memory: saved now, or held.
    void changed();

    std::mutex m_lock;
    std::string m_path;
    TIniData m_data;
    bool m_hold = false;
    bool m_dirty = false;
};

class ERegistryError : public Exception {
public:
    using Exception::Exception;
};

// Settings below the program's key. Integers are decimal text, booleans
// "1" and "0"; a value that does not read as its type gives the default.
class TRegIniFile {
public:
    TRegIniFile() = default;
    // A key below the program's key: its sections are "key\section".
    explicit TRegIniFile(const std::string& key) : m_key(key) {}

    std::string ReadString(const std::string& section, const std::string& name, const std::string& def) const;
    int32_t ReadInteger(const std::string& section, const std::string& name, int32_t def) const;
    bool ReadBool(const std::string& section, const std::string& name, bool def) const;
    void WriteString(const std::string& section, const std::string& name, const std::string& value);
    void WriteInteger(const std::string& section, const std::string& name, int32_t value);
    void WriteBool(const std::string& section, const std::string& name, bool value);
    bool ValueExists(const std::string& section, const std::string& name) const;
    bool SectionExists(const std::string& section) const;
    void EraseSection(const std::string& section);

private:
    std::string path(const std::string& section) const;
    std::string m_key;
};

// A plain INI file, read once when opened; a missing file is empty.
class TIniFile {
public:
    explicit TIniFile(const std::string& path);
    std::vector<std::string> ReadSections() const;
    std::string ReadString(const std::string& section, const std::string& name, const std::string& def) const;
    // A value that is not wholly a decimal number gives the default.
    double ReadFloat(const std::string& section, const std::string& name, double def) const;

private:
    TIniData m_data;
};

// The shortest decimal text that reads back as the same double ('.' as
// separator), e.g. 0.1 -> "0.1", 2.9 -> "2.9", 1e-7 -> "1e-07".
std::string doubleToText(double value);
// Strict decimal reading: the whole text must be a number. False otherwise.
bool textToDouble(const std::string& text, double& value);

}  // namespace verdilux
