/*
 * Moves three groups of user settings between TRegIniFile sections and TCfgValue members. Each
 * constructor calls its own load, so building a TConfig reads everything, and its destructor
 * writes it all back through the save methods. Loading goes through set, so a later load also runs
 * the callbacks registered by then. Script indexes get an extra check against a counting function
 * shared by the process under a lock. registerConfigClasses has to run before GetConfig, which
 * asks the factory for the object by name.
 */
#include "config/tconfig.h"

#include <mutex>

#include "base/factory.h"
#include "base/logger.h"
#include "base/serial.h"
#include "config/registry.h"

namespace verdilux {

// Taken only when no "URL" is stored; save then writes it out, so a default changed later does not
// reach a user who already has the key.
const char* const kDefaultUpdateUrl = "";

namespace {

std::mutex g_countsLock;
TOptionsCfg::ScriptCounts g_counts;

// With a count of 3, a stored 4 or -1 becomes 0. Resetting through set notifies the callbacks a
// second time, after the uncorrected value.
void correctIndex(TCfgValue<int>& index, int32_t count, bool haveCount) {
    if (index.value < 0 || (haveCount && index.value > count)) index.set(0);
}

}  // namespace

// Affects later loads only; indexes already loaded are not checked again.
void TOptionsCfg::setScriptCounts(ScriptCounts counts) {
    std::lock_guard<std::mutex> g(g_countsLock);
    g_counts = std::move(counts);
}

TOptionsCfg::TOptionsCfg() { load(); }

void TOptionsCfg::load() {
    const TRegIniFile reg;
    const char* s = "Options";
    us.set(reg.ReadBool(s, "US", false));
    showReceive.set(reg.ReadBool(s, "ShowReceive", false));
    multiple.set(reg.ReadInteger(s, "Multiple", 0));
    analyse.set(reg.ReadInteger(s, "Analyse", 0));
    autodetect.set(reg.ReadBool(s, "Autodetect", true));
    mode.set(reg.ReadInteger(s, "Mode", 0));
    resolution.set(reg.ReadInteger(s, "Resolution", 0));
    automaticUpdate.set(reg.ReadBool(s, "AutomaticUpdate", true));
    url.set(reg.ReadString(s, "URL", kDefaultUpdateUrl));
    packageUrl.set(reg.ReadString(s, "PackageURL", ""));
    updateTime.set(reg.ReadString(s, "UpdateTime", ""));
    priority.set(reg.ReadInteger(s, "Priority", 1));
    static const int defaults[4] = {1, 10, 50, 200};
    // Array index 0 belongs to key "Speed1" and 3 to "Speed4". These are plain ints, so a change
    // notifies nobody.
    for (int i = 0; i < 4; ++i) speed[i] = reg.ReadInteger(s, "Speed" + std::to_string(i + 1), defaults[i]);

    ScriptCounts counts;
    {
        std::lock_guard<std::mutex> g(g_countsLock);
        // The function is copied so that it runs without the lock held; it could otherwise
        // deadlock by calling setScriptCounts.
        counts = g_counts;
    }
    int32_t nMultiple = 0, nAnalyse = 0;
    const bool haveCounts = counts && counts(nMultiple, nAnalyse);
    correctIndex(multiple, nMultiple, haveCounts);
    correctIndex(analyse, nAnalyse, haveCounts);
}

// Keys and value types must match those in load, or a setting falls back to its default at the
// next start.
void TOptionsCfg::save() {
    TRegIniFile reg;
    const char* s = "Options";
    reg.WriteBool(s, "US", us.value);
    reg.WriteBool(s, "ShowReceive", showReceive.value);
    reg.WriteInteger(s, "Multiple", multiple.value);
    reg.WriteInteger(s, "Analyse", analyse.value);
    reg.WriteBool(s, "Autodetect", autodetect.value);
    reg.WriteInteger(s, "Mode", mode.value);
    reg.WriteInteger(s, "Resolution", resolution.value);
    reg.WriteBool(s, "AutomaticUpdate", automaticUpdate.value);
    reg.WriteString(s, "URL", url.value);
    reg.WriteString(s, "PackageURL", packageUrl.value);
    reg.WriteString(s, "UpdateTime", updateTime.value);
    reg.WriteInteger(s, "Priority", priority.value);
    for (int i = 0; i < 4; ++i) reg.WriteInteger(s, "Speed" + std::to_string(i + 1), speed[i]);
}

TAxioCfg::TAxioCfg() { load(); }

void TAxioCfg::load() {
    const TRegIniFile reg;
    port.set(reg.ReadString("Axio", "Port", "COM1"));
    enableCalibrate.set(reg.ReadBool("Axio", "EnableCalibrate", true));
}

void TAxioCfg::save() {
    TRegIniFile reg;
    reg.WriteString("Axio", "Port", port.value);
    reg.WriteBool("Axio", "EnableCalibrate", enableCalibrate.value);
}

TZeissCfg::TZeissCfg() { load(); }

void TZeissCfg::load() {
    const TRegIniFile reg;
    mcx.set(reg.ReadString("Zeiss", "Mcx", "COM1"));
    axn.set(reg.ReadString("Zeiss", "Axn", "COM2"));
    drv.set(reg.ReadString("Zeiss", "Drv", "COM3"));
}

void TZeissCfg::save() {
    TRegIniFile reg;
    reg.WriteString("Zeiss", "Mcx", mcx.value);
    reg.WriteString("Zeiss", "Axn", axn.value);
    reg.WriteString("Zeiss", "Drv", drv.value);
}

TConfig::~TConfig() {
    // An exception leaving a destructor ends the program. A failing save also skips the sections
    // after it.
    try {
        options.save();
        axio.save();
        zeiss.save();
    } catch (const std::exception& e) {
        ko::Logger("TConfig").error("Cannot save the settings: %s", e.what());
    }
}

void registerConfigClasses() {
    ko::registerSingleton<TConfig>("TConfig");
    // "COMn" names resolve through the "Ports" settings (key n)
    ko::TSerial::setPortLookup([](int n) { return TRegIniFile().ReadString("Ports", std::to_string(n), ""); });
}

TConfig* GetConfig() { return ko::checkedCast<TConfig>(ko::createObject("TConfig")); }

}  // namespace verdilux
