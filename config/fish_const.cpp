/*
 * Resolves three lens constants per resolution from layers: settings first, then a factory table,
 * then the defaults in Value. Loading fills the shared table behind its mutex; a lookup copies one
 * entry out and lets the settings override each constant. Saving writes settings alone, so the
 * factory table stays as loaded.
 */
#include "config/fish_const.h"

#include <map>
#include <mutex>

#include "config/folders.h"
#include "config/registry.h"

namespace verdilux {

namespace {

struct Table {
    std::mutex lock;
    std::map<std::string, FishConst::Value> values;
};

Table& table() {
    static Table t;
    return t;
}

std::string sectionOf(const std::string& resolution) { return "FishEye\\" + resolution; }

double readValue(const TRegIniFile& reg, const std::string& section, const char* name, double def) {
    // The default goes in as text, so one parse serves both cases; text that does not parse gives
    // def.
    double v;
    return textToDouble(reg.ReadString(section, name, doubleToText(def)), v) ? v : def;
}

}  // namespace

void FishConst::load() { loadFrom(joinPath(folders().getConfigDir(), "def-fish.ini")); }

void FishConst::loadFrom(const std::string& path) {
    const TIniFile ini(path);
    const Value builtIn;
    std::map<std::string, Value> values;
    for (const std::string& section : ini.ReadSections()) {
        Value v;
        v.barrel = ini.ReadFloat(section, "barrel", builtIn.barrel);
        v.k1 = ini.ReadFloat(section, "k1", builtIn.k1);
        v.k2 = ini.ReadFloat(section, "k2", builtIn.k2);
        values[section] = v;
    }
    // Parsing is finished before the lock is taken, so a concurrent get() waits only for the move
    // and sees the old table or the new one, not a mix.
    std::lock_guard<std::mutex> g(table().lock);
    table().values = std::move(values);
}

void FishConst::clear() {
    std::lock_guard<std::mutex> g(table().lock);
    table().values.clear();
}

void FishConst::get(const std::string& resolution, double& barrel, double& k1, double& k2) {
    // Holds the built-in values, which stay when the table has no entry for this resolution.
    Value v;
    {
        std::lock_guard<std::mutex> g(table().lock);
        auto it = table().values.find(resolution);
        if (it != table().values.end()) v = it->second;
    }
    const TRegIniFile reg;
    const std::string section = sectionOf(resolution);
    barrel = readValue(reg, section, "barrel", v.barrel);
    k1 = readValue(reg, section, "k1", v.k1);
    k2 = readValue(reg, section, "k2", v.k2);
}

void FishConst::save(const std::string& resolution, double barrel, double k1, double k2) {
    TRegIniFile reg;
    const std::string section = sectionOf(resolution);
    reg.WriteString(section, "barrel", doubleToText(barrel));
    reg.WriteString(section, "k1", doubleToText(k1));
    reg.WriteString(section, "k2", doubleToText(k2));
    // stored on the user's word: on disk now, not only at the program's end
    TRegistry::instance().flush();
}

}  // namespace verdilux
