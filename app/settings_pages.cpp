/*
 * Moves values between the settings pages and their stores. The load functions take a snapshot
 * into a plain struct, the click handlers write single values back, and the file choosers and
 * message boxes are reached through the prompt passed in. Scripts, camera resolutions and
 * calibration switches depend on objects that may be absent, so those loaders fall back to empty
 * lists or disabled switches. Constants and mail settings go back as a whole set.
 */
#include "app/settings_pages.h"

#include <filesystem>

#include "base/logger.h"
#include "base/object.h"
#include "base/stop_event.h"
#include "base/stream.h"
#include "base/text.h"
#include "base/visible_text.h"
#include "config/dynvar.h"
#include "config/fish_const.h"
#include "config/folders.h"
#include "config/registry.h"
#include "config/tconfig.h"
#include "config/typed_vars.h"
#include "devices/verdilux.h"
#include "experiment/exp_data.h"
#include "experiment/experiment.h"
#include "processing/frame_transform.h"
#include "scripting/script_manager.h"

namespace verdilux {

// Only '/' separates folders. "/home/a/x.scm" gives "x.scm", a text without a slash comes back
// whole, and a path ending in a slash gives an empty name.
std::string fileNamePart(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

namespace {

// The counterpart of `fileNamePart`, without the trailing slash. It is empty for a bare name and
// also for a file directly below the root, as "/x.p" has its last slash at position 0.
std::string folderPart(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

TOptionsCfg& options() { return GetConfig()->options; }

}  // namespace

// ---- "Options" -------------------------------------------------------

TOptionsValues TOptionsRules::load() {
    TOptionsValues v;
    v.us = options().us.value;
    v.showReceive = options().showReceive.value;
    v.autodetect = options().autodetect.value;
    v.showMask = ko::getBoolValue("cfg.live.show-circle");
    v.sizeMask = ko::getIntValue("cfg.live.size-circle");
    TRegIniFile reg;
    v.protocolLoad = reg.ReadBool("Startup", "ProtocolLoad", false);
    v.scriptLoad = reg.ReadBool("Startup", "ScriptLoad", false);
    v.scriptRun = reg.ReadBool("Startup", "ScriptRun", false);
    // The default text has no slash, so `fileNamePart` passes it through unchanged and the button
    // shows it until a start-up file has been chosen.
    v.protocolCaption = fileNamePart(reg.ReadString("Startup", "Protocol", "Select Protocol"));
    v.scriptCaption = fileNamePart(reg.ReadString("Startup", "Script", "Select Script"));
    v.remoteControl = reg.ReadBool("Startup", "RemoteControl", false);
    v.silentMode = ko::getBoolValue("cfg.options.silent-mode");
    v.dbWizard = ko::getBoolValue("cfg.options.db-wizard");
    // "CloseProtoction": the key as the program has always spelt it
    v.closeProtection = reg.ReadBool("Startup", "CloseProtoction", false);
    return v;
}

void TOptionsRules::usClick(bool us, bool showReceive) {
    if (ko::eventsStopped()) return;
    options().us.set(us);
    options().showReceive.set(showReceive);
}

void TOptionsRules::autodetectClick(bool on) {
    if (ko::eventsStopped()) return;
    options().autodetect.set(on);
}

void TOptionsRules::sizeMaskChange(int32_t size) {
    if (ko::eventsStopped()) return;
    ko::getIntVar("cfg.live.size-circle")->set(size);
}

void TOptionsRules::showMaskClick(bool show, int32_t size) {
    if (ko::eventsStopped()) return;
    ko::getBoolVar("cfg.live.show-circle")->set(show);
    ko::getIntVar("cfg.live.size-circle")->set(size);
}

void TOptionsRules::startupClick(const char* key, bool on) { TRegIniFile().WriteBool("Startup", key, on); }

void TOptionsRules::silentModeClick(bool on) { ko::getBoolVar("cfg.options.silent-mode")->set(on); }

void TOptionsRules::dbWizardClick(bool on) { ko::getBoolVar("cfg.options.db-wizard")->set(on); }

// "History" presets the next dialog and "Startup" names the file to load at start; both get the
// same path. A cancelled dialog returns before either write, so the stores and `caption` stay as
// they were.
bool TOptionsRules::chooseStartupFile(TSettingsPrompt& prompt, bool script, std::string& caption) {
    const char* key = script ? "Script" : "Protocol";
    TRegIniFile reg;
    // the first choice opens in the documents folder
    const std::string last =
        reg.ReadString("History", key, getDocumentsDir() + (script ? "/*.scm" : "/*.p"));
    TFileChoice choice;
    choice.filter = script ? "VerdiLux Script|*.scm|Any File|*.*" : "VerdiLux Protocol|*.p|Any File|*.*";
    choice.suffix = script ? "scm" : "p";
    choice.name = last;
    choice.folder = folderPart(last);
    std::string path;
    if (!prompt.chooseFile(choice, path)) return false;
    reg.WriteString("History", key, path);
    reg.WriteString("Startup", key, path);
    caption = fileNamePart(path);
    return true;
}

// ---- "Advanced" ------------------------------------------------------

TScriptChoice fillScriptChoice(TScriptList* list, int32_t stored) {
    TScriptChoice c;
    const int32_t n = list ? list->count() : 0;
    for (int32_t i = 0; i < n; ++i) c.names.push_back(list->getName(i));
    // A stored index may no longer fit the list, so anything out of range selects the first entry:
    // with 3 scripts, 2 stays 2, while 5 or -1 becomes 0. An empty list keeps the default -1.
    if (n > 0) c.selected = stored < 0 || stored >= n ? 0 : stored;
    c.enabled = n > 1;
    return c;
}

TAdvancedValues TAdvancedRules::load() {
    TAdvancedValues v;
    TScriptManager* scripts = GetScriptManager();
    // Without a script manager the null list counts as empty, so the page gets no names and a
    // disabled drop-down instead of a crash.
    v.multiple = fillScriptChoice(scripts ? scripts->getMultipleList() : nullptr, options().multiple.value);
    v.analyse = fillScriptChoice(scripts ? scripts->getAnalyseList() : nullptr, options().analyse.value);
    v.axisCalibration = GetConfig()->axio.enableCalibrate.value;
    // The store counts priorities from 1 and the list from 0: a stored 1 selects entry 0.
    // `priorityClick` adds the 1 back, so the two must change together.
    v.priorityIndex = options().priority.value - 1;
    v.fishEyeEnabled = ko::getBoolValue("cfg.fish-eye.enabled");
    v.force = ko::getBoolValue("cfg.options.force");
    return v;
}

// The names keep the camera's order without gaps, so a position in this list is the index that
// `fishConstants` and `saveFishConstants` expect.
std::vector<std::string> TAdvancedRules::resolutions() {
    std::vector<std::string> names;
    TVerdilux* camera = GetVerdilux();
    if (!camera) return names;
    ko::CAMERA_RESOLUTION r;
    // a camera lists a handful; the bound only guards against one that
    // never says "no more"
    for (int32_t i = 0; i < 1000 && camera->getPreview().getResolution(i, r); ++i)
        names.push_back(formatResolution(r));
    return names;
}

namespace {

// Turns a list index into the name under which the lens constants are kept. A negative index, such
// as a list without a selection, is refused before the camera is asked, and `name` is left alone
// on failure.
bool resolutionName(int32_t index, std::string& name) {
    TVerdilux* camera = GetVerdilux();
    ko::CAMERA_RESOLUTION r;
    if (!camera || index < 0 || !camera->getPreview().getResolution(index, r)) return false;
    name = formatResolution(r);
    return true;
}

}  // namespace

// The constants are looked up by resolution name, not by index. The three outputs are not touched
// when this returns false.
bool TAdvancedRules::fishConstants(int32_t index, double& barrel, double& k1, double& k2) {
    std::string name;
    if (!resolutionName(index, name)) return false;
    FishConst::get(name, barrel, k1, k2);
    return true;
}

bool TAdvancedRules::saveFishConstants(int32_t index, double barrel, double k1, double k2) {
    std::string name;
    if (!resolutionName(index, name)) return false;
    FishConst::save(name, barrel, k1, k2);
    // The camera needs no null test here, as `resolutionName` has just succeeded with it. The
    // constants must be saved first, since this call is what makes the camera take them up.
    GetVerdilux()->getPreview().setResolution(-1);
    return true;
}

void TAdvancedRules::setActions(int32_t multiple, int32_t analyse) {
    if (ko::eventsStopped()) return;
    options().multiple.set(multiple);
    options().analyse.set(analyse);
}

void TAdvancedRules::axisCalibrationClick(bool on) {
    if (ko::eventsStopped()) return;
    GetConfig()->axio.enableCalibrate.set(on);
}

void TAdvancedRules::priorityClick(int32_t index) {
    if (ko::eventsStopped()) return;
    options().priority.set(index + 1);
}

void TAdvancedRules::forceClick(bool on) { ko::getBoolVar("cfg.options.force")->set(on); }

void TAdvancedRules::fishEyeClick(bool on) { ko::getBoolVar("cfg.fish-eye.enabled")->set(on); }

// The callback is stored before subscribing, so a notification finds it in place. The variable
// then refers to this object by address, which is why the class cannot be copied.
TForceWatch::TForceWatch(std::function<void(bool)> changed) : m_changed(std::move(changed)) {
    ko::getBoolVar("cfg.options.force")->subscribe(ko::TVarChange(this, &TForceWatch::onForceChanged));
    m_bound = true;
}

TForceWatch::~TForceWatch() {
    // Unbinding passes the same object and method pair as the subscription. Without it the
    // variable would go on calling an object that is gone.
    if (m_bound) var::unbind("cfg.options.force", ko::TVarChange(this, &TForceWatch::onForceChanged));
}

void TForceWatch::onForceChanged(uint8_t code, void* data) {
    if (code != ko::VAR_CHANGED || !m_changed) return;
    // A `void*` cannot be the source of a `dynamic_cast`, so the pointer first becomes the base
    // type. If the variable is not a plain bool one, the value is read by name instead.
    auto* v = dynamic_cast<ko::TDVar<bool>*>(static_cast<ko::TDynVar*>(data));
    m_changed(v ? v->getValue() : ko::getBoolValue("cfg.options.force"));
}

// ---- "Numerix && Calibration" ----------------------------------------

TSettingExpValues TSettingExpRules::load() {
    TSettingExpValues v;
    TExpData* exp = GetExpData();
    // Also protects the later uses of `exp`: a true `frames` implies that the experiment exists.
    const bool frames = exp && !exp->isEmpty();
    // Null when there is no experiment or its chain is of another type; the objective and pixel
    // switches are then disabled.
    auto* chain = exp ? dynamic_cast<TCorrectionChain*>(&exp->Frames.chain()) : nullptr;
    v.applyEnabled = frames;
    v.numerixName = fileNamePart(ko::getStringValue("cfg.experiment.numerix-file"));
    // Size calibration needs only a known pixel size, not frames. Its check mark comes from the
    // variable regardless, so a disabled switch can still show as checked.
    v.sizeCalibration.enabled = exp && exp->PixelPS.getPixelSize() > 0;
    v.sizeCalibration.checked = ko::getBoolValue("cfg.experiment.size-calibration");
    v.objectiveCalibration.enabled = frames && chain && chain->lights().valid();
    v.objectiveCalibration.checked = ko::getBoolValue("cfg.experiment.objective-calibration");
    v.chlorophylCalibration.enabled = frames && exp->Chlorophyl.isEnabled();
    v.chlorophylCalibration.checked = ko::getBoolValue("cfg.experiment.chlorophyl-calibration");
    v.pixelsCorrection.enabled = frames && chain && chain->badPixels().valid();
    v.pixelsCorrection.checked = ko::getBoolValue("cfg.experiment.pixels-correction");
    v.rawPng = ko::getBoolValue("cfg.experiment.export-raw-png");
    v.rawJpg = ko::getBoolValue("cfg.experiment.export-raw-jpg");
    v.analysed = ko::getBoolValue("cfg.experiment.export-analysed");
    return v;
}

void TSettingExpRules::switchClick(const char* name, bool on) {
    // Tested before the guard below is made, because that guard would itself stop the handler.
    if (ko::eventsStopped()) return;
    // the experiment's reactions to the change write nothing back
    ko::STOP_EVENT guard;
    ko::getBoolVar(std::string("cfg.experiment.") + name)->set(on);
}

// Only the path is stored here; the file is not opened until `applyNumerix`. Refusing the warning
// or cancelling the chooser leaves the variable and the label alone.
bool TSettingExpRules::defineNumerix(TSettingsPrompt& prompt, std::string& label) {
    if (!prompt.confirm("This settings is only for an advanced user !!! ")) return false;
    const std::string current = ko::getStringValue("cfg.experiment.numerix-file");
    TFileChoice choice;
    choice.filter = "Numeric Definition (*.nmx)|*.nmx";
    choice.suffix = "nmx";
    choice.folder = folderPart(current);
    std::string path;
    if (!prompt.chooseFile(choice, path)) return false;
    label = fileNamePart(path);
    ko::getStringVar("cfg.experiment.numerix-file")->set(path);
    return true;
}

// Takes the path from the variable, so a choice made in `defineNumerix` must be stored first. An
// experiment must exist; `load` sets `applyEnabled` only when there is one with frames.
void TSettingExpRules::applyNumerix() {
    ko::TFStream stream(ko::getStringValue("cfg.experiment.numerix-file"), "r");
    GetExpData()->setNumerixDefinitions(stream);
}

// ---- "Numeric Constants" ---------------------------------------------

namespace {

// Throws rather than returning null, so `rows` and `apply` use the node without a test.
ko::TDynVar* constantsNode() {
    ko::TNamed* root = var::root();
    if (!root || !ko::hasVar(root, "cfg.numerix.constant")) throw Exception("can not find node cfg.numerix.constant");
    return ko::getVar(root, "cfg.numerix.constant");
}

}  // namespace

// The variable's type picks the text form: a double 1.5 becomes "1.500000", a bool "true". Empty
// slots and variables of other types get no row, so a row's position need not match its position
// in the node.
std::vector<TNumericConstants::Row> TNumericConstants::rows() {
    ko::TDynVar* node = constantsNode();
    std::vector<Row> out;
    for (int i = 0; i < node->count(); ++i) {
        ko::TDynVar* v = ko::getVarAt(node, i);
        if (!v) continue;
        std::string text;
        if (auto* n = dynamic_cast<ko::TDVar<int>*>(v))
            text = types::format("%d", n->getValue());
        else if (auto* d = dynamic_cast<ko::TDVar<double>*>(v))
            text = types::format("%lf", d->getValue());
        else if (auto* b = dynamic_cast<ko::TDVar<bool>*>(v))
            text = b->getValue() ? "true" : "false";
        else if (auto* s = dynamic_cast<ko::TDVar<std::string>*>(v))
            // text constants show and apply as they are
            text = s->getValue();
        else
            continue;
        out.emplace_back(v->getName(), text);
    }
    return out;
}

// Rows are matched by name, so their order does not matter. The type of the existing variable, not
// the look of the text, decides how a value is converted; the four kinds are those `rows` lists.
void TNumericConstants::apply(const std::vector<Row>& rows) {
    ko::TDynVar* node = constantsNode();
    for (const Row& row : rows) {
        if (!ko::hasVar(node, row.first)) throw ko::PersistException("Can not find: %s", row.first.c_str());
        ko::TDynVar* v = ko::getVar(node, row.first);
        if (auto* n = dynamic_cast<ko::TDVar<int>*>(v))
            n->set(types::fromText<int>(row.second));
        else if (auto* d = dynamic_cast<ko::TDVar<double>*>(v))
            d->set(types::fromText<double>(row.second));
        else if (auto* b = dynamic_cast<ko::TDVar<bool>*>(v))
            b->set(types::fromText<bool>(row.second));
        else
            ko::checkedCast<ko::TStringVar>(v)->set(row.second);
    }
}

// ---- "SMTP Logger" and "Update" --------------------------------------

TSmtpSettings TSmtpPage::load() { return TSmtpSettings::get(); }

void TSmtpPage::store(const TSmtpSettings& fields) {
    // Starting from the current settings keeps whatever they hold besides the six fields copied
    // below.
    TSmtpSettings s = TSmtpSettings::get();
    s.server = fields.server;
    s.port = fields.port;
    s.user = fields.user;
    s.password = fields.password;
    s.recipient = fields.recipient;
    s.enabled = fields.enabled;
    TSmtpSettings::set(s);
    s.save();
}

bool TSmtpPage::test(TSettingsPrompt& prompt, const TSmtpSettings& fields, const TSender& send) {
    // This copy is what a failed test puts back, so it must be taken before the typed settings
    // become current.
    const TSmtpSettings kept = TSmtpSettings::get();
    TSmtpSettings typed = kept;
    typed.server = fields.server;
    typed.port = fields.port;
    typed.user = fields.user;
    typed.password = fields.password;
    typed.recipient = fields.recipient;
    typed.enabled = fields.enabled;
    // the logger mails with the typed settings only while the test runs;
    // they are stored once the mail went out, so settings that fail never
    // reach the next start
    TSmtpSettings::set(typed);
    prompt.busy(true);
    try {
        if (send)
            send();
        else
            TSmtpLogger::sendTestMail();
    } catch (const std::exception& e) {
        // The hourglass ends before the error box opens, and the old settings are current again
        // before the warning reaches the log.
        prompt.busy(false);
        TSmtpSettings::set(kept);
        ko::Logger("TfmSMTP").warn("test mail not sent: %s", e.what());
        // the box says why, as the log does
        prompt.error("Unable to send e-mail: " + ko::quotedText(e.what(), 1024));
        return false;
    }
    prompt.busy(false);
    // The typed settings are already current in memory, so success only has to write them out.
    typed.save();
    prompt.information("E-mail was sent successfully");
    return true;
}

bool TUpdatePage::automatic() { return options().automaticUpdate.value; }
std::string TUpdatePage::url() { return options().url.value; }

void TUpdatePage::automaticClick(bool on) {
    if (ko::eventsStopped()) return;
    options().automaticUpdate.set(on);
}

void TUpdatePage::setUrl(const std::string& url) {
    if (ko::eventsStopped()) return;
    options().url.set(url);
}

// ---- about box -------------------------------------------------------

std::string aboutProgramName(const std::string& programPath) {
    const std::string name = fileNamePart(programPath);
    // a file without ".exe" (every program here) shows its whole name
    const size_t exe = name.find(".exe");
    // Cuts at the first ".exe", matched in lower case only: "/opt/tool.exe" gives "tool", and
    // "tool" stays as it is.
    return exe == std::string::npos ? name : name.substr(0, exe);
}

}  // namespace verdilux
