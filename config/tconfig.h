// Per-user program settings kept in the settings store rather than in the
// configuration files: the sections "Options", "Axio" and "Zeiss". Each value
// carries change callbacks so that one window can follow a setting that
// another changes. Read when the singleton "TConfig" is created, written
// back when it is destroyed at exit.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/exception.h"
#include "base/object.h"
#include "config/method.h"

namespace verdilux {

using TCfgChange = ko::TMethod<>;

template <class T>
class TCfgValue : public virtual ko::TBase {
public:
    TCfgValue() = default;
    explicit TCfgValue(const T& v) : value(v) {}

    // Stores the value (also when equal) and calls every callback in order;
    // a callback added meanwhile is called too.
    void set(const T& v) {
        value = v;
        for (size_t i = 0; i < callbacks.size(); ++i) callbacks[i]();
    }

    T value{};
    std::vector<TCfgChange> callbacks;
};

class TOptionsCfg : public virtual ko::TBase {
public:
    TOptionsCfg();
    void load();
    void save();

    TCfgValue<bool> us;
    TCfgValue<bool> showReceive;
    TCfgValue<int> multiple;
    TCfgValue<int> analyse;
    TCfgValue<bool> autodetect;
    TCfgValue<int> mode;
    TCfgValue<int> resolution;
    TCfgValue<bool> automaticUpdate;
    TCfgValue<std::string> url;
    // the package server's base URL ("PackageURL"; empty: none)
    TCfgValue<std::string> packageUrl;
    TCfgValue<std::string> updateTime;
    TCfgValue<int> priority;
    int speed[4] = {1, 10, 50, 200};

    // Sizes of the script manager's measurement and analysis script lists,
    // which bound the stored script indexes. The script manager installs it;
    // without one only negative indexes are corrected.
    using ScriptCounts = std::function<bool(int32_t& multiple, int32_t& analyse)>;
    static void setScriptCounts(ScriptCounts counts);
};

class TAxioCfg : public virtual ko::TBase {
public:
    TAxioCfg();
    void load();
    void save();

    TCfgValue<AnsiString> port;
    TCfgValue<bool> enableCalibrate;
};

class TZeissCfg : public virtual ko::TBase {
public:
    TZeissCfg();
    void load();
    void save();

    TCfgValue<AnsiString> mcx;
    TCfgValue<AnsiString> axn;
    TCfgValue<AnsiString> drv;
};

class TConfig : public virtual ko::TBase {
public:
    TConfig() = default;
    // Writes the three sections; a failure is logged, never thrown out of
    // the destructor.
    ~TConfig() override;

    TOptionsCfg options;
    TAxioCfg axio;
    TZeissCfg zeiss;
};

// Registers the singleton factory "TConfig".
void registerConfigClasses();
// The "TConfig" singleton, created on first use.
TConfig* GetConfig();

// Default of the update list's address (an installation setting).
extern const char* const kDefaultUpdateUrl;

}  // namespace verdilux
