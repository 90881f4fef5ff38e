// The settings pages without widgets. Each page applies every change at
// once: a control shows its store when the page is built (the form fills it
// under a `ko::STOP_EVENT` guard) and writes the store from its click
// handler; the handlers of configuration values and variables return at
// once while a guard lives, so filling a control writes nothing back.
//
// Stores: the configuration singleton (`TConfig`, "Options" and "Axio"),
// variables of the "cfg." tree, the settings sections "Startup", "History"
// and "FishEye\<resolution>", and the error-mail settings ("SMTP-Logger").
// Boxes and file choosers go through `TSettingsPrompt`, which the forms
// implement with Qt and tests script.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "config/smtp_logger.h"

namespace ko {
class TDynVar;
}

namespace verdilux {

class TScriptList;

// One open-file dialog: filter ("VerdiLux Protocol|*.p|Any File|*.*"), the
// suffix added to a name without one, the folder it opens in and the
// preset name.
struct TFileChoice {
    std::string filter;
    std::string suffix;
    std::string folder;
    std::string name;
};

class TSettingsPrompt {
public:
    virtual ~TSettingsPrompt() = default;
    // True with the chosen path; false when cancelled.
    virtual bool chooseFile(const TFileChoice& choice, std::string& path) = 0;
    // A warning with OK and Cancel; true for OK.
    virtual bool confirm(const std::string& text) = 0;
    virtual void information(const std::string& text) = 0;
    virtual void error(const std::string& text) = 0;
    // The hourglass while a test mail is under way.
    virtual void busy(bool /*on*/) {}
};

// The file-name part of a path (no folder).
std::string fileNamePart(const std::string& path);

// ---- "Options" -------------------------------------------------------

struct TOptionsValues {
    bool us = false, showReceive = false, autodetect = true;
    bool showMask = false;
    int32_t sizeMask = 1;
    bool protocolLoad = false, scriptLoad = false, scriptRun = false, remoteControl = false;
    bool silentMode = false, dbWizard = false, closeProtection = false;
    // the captions of the start-up file buttons
    std::string protocolCaption, scriptCaption;
};

class TOptionsRules {
public:
    static TOptionsValues load();
    // Both values are written whichever box was clicked.
    static void usClick(bool us, bool showReceive);
    static void autodetectClick(bool on);
    static void sizeMaskChange(int32_t size);
    static void showMaskClick(bool show, int32_t size);
    // "ProtocolLoad", "ScriptLoad", "ScriptRun", "RemoteControl" or
    // "CloseProtoction" of the section "Startup".
    static void startupClick(const char* key, bool on);
    static void silentModeClick(bool on);
    static void dbWizardClick(bool on);
    // Chooses the start-up protocol (script: the start-up script); true
    // with the button's new caption when a file was chosen.
    static bool chooseStartupFile(TSettingsPrompt& prompt, bool script, std::string& caption);
};

// ---- "Advanced" ------------------------------------------------------

// A drop-down list of scripts: the names, the selected entry (-1: none)
// and whether the list and its label are enabled (more than one entry).
struct TScriptChoice {
    std::vector<std::string> names;
    int32_t selected = -1;
    bool enabled = false;
};
TScriptChoice fillScriptChoice(TScriptList* list, int32_t stored);

struct TAdvancedValues {
    TScriptChoice multiple, analyse;
    bool axisCalibration = true;
    int32_t priorityIndex = 0;
    bool fishEyeEnabled = false;
    bool force = false;
};

class TAdvancedRules {
public:
    static TAdvancedValues load();
    // The names of the camera's resolutions; none without a camera.
    static std::vector<std::string> resolutions();
    // The lens constants of resolution `index`; false without a camera or
    // such a resolution.
    static bool fishConstants(int32_t index, double& barrel, double& k1, double& k2);
    // Stores them for resolution `index` and applies the current
    // resolution again, so the camera takes them up.
    static bool saveFishConstants(int32_t index, double barrel, double k1, double k2);
    static void setActions(int32_t multiple, int32_t analyse);
    static void axisCalibrationClick(bool on);
    static void priorityClick(int32_t index);
    static void forceClick(bool on);
    static void fishEyeClick(bool on);
};

// Follows "cfg.options.force" while it lives: `changed` gets every new value.
class TForceWatch {
public:
    explicit TForceWatch(std::function<void(bool)> changed);
    ~TForceWatch();
    TForceWatch(const TForceWatch&) = delete;
    TForceWatch& operator=(const TForceWatch&) = delete;

private:
    void onForceChanged(uint8_t code, void* data);
    std::function<void(bool)> m_changed;
    bool m_bound = false;
};

// ---- "Numerix && Calibration" ----------------------------------------

struct TSwitch {
    bool enabled = false;
    bool checked = false;
};

struct TSettingExpValues {
    bool applyEnabled = false;
    std::string numerixName;
    TSwitch sizeCalibration, objectiveCalibration, chlorophylCalibration, pixelsCorrection;
    bool rawPng = false, rawJpg = false, analysed = false;
};

class TSettingExpRules {
public:
    // From the current experiment and the "cfg.experiment." variables.
    static TSettingExpValues load();
    // One of the switches "size-calibration", "objective-calibration",
    // "pixels-correction", "export-raw-png", "export-raw-jpg",
    // "export-analysed" (below "cfg.experiment."), under a STOP_EVENT guard.
    static void switchClick(const char* name, bool on);
    // Asks, then chooses the definitions file; true with the label's new
    // text when one was chosen.
    static bool defineNumerix(TSettingsPrompt& prompt, std::string& label);
    // Loads the chosen definitions file into the current experiment.
    static void applyNumerix();
};

// ---- "Numeric Constants" ---------------------------------------------

class TNumericConstants {
public:
    using Row = std::pair<std::string, std::string>;
    // One row per constant below "cfg.numerix.constant": its name and its
    // value as text ("%d", "%lf", "true"/"false", a text as it is).
    static std::vector<Row> rows();
    // Writes every row's value back; "Can not find: %s" for a name that is
    // no longer there (the rows before it are written).
    static void apply(const std::vector<Row>& rows);
};

// ---- "SMTP Logger" and "Update" --------------------------------------

class TSmtpPage {
public:
    // The settings the six controls show.
    static TSmtpSettings load();
    // Copies the controls into the settings and saves them.
    static void store(const TSmtpSettings& fields);
    // Sends the test mail with the typed settings; only when it is sent
    // are they stored. A failure keeps the settings as they were, in
    // memory and in the file, and shows "Unable to send e-mail: <reason>"
    // (the reason the log line gives, visible).
    using TSender = std::function<void()>;
    static bool test(TSettingsPrompt& prompt, const TSmtpSettings& fields, const TSender& send = {});
};

class TUpdatePage {
public:
    static bool automatic();
    static std::string url();
    static void automaticClick(bool on);
    static void setUrl(const std::string& url);
};

// ---- about box -------------------------------------------------------

// The program's name as the about box shows it: the file name of the
// running program, up to ".exe" when it has one.
std::string aboutProgramName(const std::string& programPath);

}  // namespace verdilux
