/*
 * Keeps a model of the live page's controls, held by name, in step with a tree of device
 * variables, in both directions. Rows tie variable paths to handlers and controls; bindVariables
 * subscribes them and stores the variable in the controls' tags, after which the change handlers
 * write new values into the views. The operator's actions enter through userCheck, userTrack and
 * their siblings, which record the new state and then run a control handler that passes it on. A
 * ko::STOP_EVENT guard keeps displayed values from being written back, and nested batches gather
 * the touched names into one report.
 */
#include "app/live/live_controls.h"

#include <map>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>

#include "base/exception.h"
#include "base/int_cast.h"
#include "base/logger.h"
#include "base/stop_event.h"
#include "devices/other/equipment.h"
#include "devices/other/lucam/rgbcam.h"
#include "devices/own/netcam_fast.h"
#include "imaging/handle_mouse.h"
#include "protocol/protocol_manager.h"
#include "scripting/script_manager.h"

namespace verdilux {

namespace {

ko::Logger& channel() {
    static ko::Logger log("TLiveTab");
    return log;
}

// Appended to variable paths and control names alike, so verdilux.unknown.switch3 belongs to
// chUnkn3 and verdilux.unknown.track3 to trUnkn3.
const char* const UNKN[] = {"0", "1", "2", "3", "4", "5"};

// The variable of a dotted path below the root, null when there is none.
ko::TDynVar* findVar(const std::string& path) {
    ko::TNamed* root = var::root();
    // The path is tested before find is asked for it. A node that is no ko::TDynVar also ends as
    // null, so callers need a single null check.
    if (!ko::hasVar(root, path)) return nullptr;
    return dynamic_cast<ko::TDynVar*>(root->find(path));
}

// A variable of another type comes back as null, just like a missing one, so callers treat both as
// absent.
ko::TIntVar* findInt(const std::string& path) { return dynamic_cast<ko::TIntVar*>(findVar(path)); }
ko::TBoolVar* findBool(const std::string& path) { return dynamic_cast<ko::TBoolVar*>(findVar(path)); }

// The cast is unchecked: data must have started out as a ko::TDynVar pointer, because a void
// pointer made from another base or derived type may hold a different address.
ko::TDynVar* eventVar(void* data) { return static_cast<ko::TDynVar*>(data); }

// For handlers that need a certain variable type. A mismatch goes to ko::raiseInvalidCast with the
// variable and the wanted type, so the handlers use the result without a null test of their own.
template <class T>
T* checkedVar(void* data) {
    ko::TDynVar* v = eventVar(data);
    T* t = dynamic_cast<T*>(v);
    if (!t) ko::raiseInvalidCast(v, typeid(T));
    return t;
}

// NODE accepts whatever exists, the other kinds ask for the type or one derived from it. bindRow
// uses this to skip a path whose variable is missing or of the wrong type.
bool hasKind(ko::TDynVar* v, TLiveControls::TVarKind kind) {
    if (!v) return false;
    switch (kind) {
        case TLiveControls::NODE: return true;
        case TLiveControls::BOOL: return dynamic_cast<ko::TBoolVar*>(v) != nullptr;
        case TLiveControls::INT: return dynamic_cast<ko::TIntVar*>(v) != nullptr;
        case TLiveControls::LIST: return dynamic_cast<ko::TListVar*>(v) != nullptr;
        case TLiveControls::FRAME: return dynamic_cast<ko::TFrameVar*>(v) != nullptr;
    }
    return false;
}

// A light track's edit: percent of the maximum, rounded; 0 for an empty
// range (and for a maximum of 0, which has no percent).
int percentOfMaximum(int value, int minimum, int maximum) {
    if (maximum == minimum || maximum == 0) return 0;
    // Adding 0.5 and taking the floor rounds to the nearest percent: 300 of 1023 is 29.33 and
    // shows as 29, 1020 is 99.7 and shows as 100. The product is taken in double, so a large value
    // cannot overflow.
    return ko::truncToInt32(std::floor(double(value) * 100.0 / maximum + 0.5));
}

// The ranges come from the devices, up to the integers' limits: spans and
// percentages are taken in double.
int tickFrequency(int minimum, int maximum) { return int(std::trunc((double(maximum) - minimum) * 0.1)); }

}  // namespace

// Collects the changed views of one outer call and tells the panel once.
class TLiveControls::TBatch {
public:
    // The depth is counted in the shared TLiveControls object, so a setter called from a handler
    // just raises and lowers the count, and the report waits for the outermost batch to end.
    explicit TBatch(TLiveControls& c) : m_c(c) { ++m_c.m_batch; }
    ~TBatch() {
        // This can run onControlsChanged inside a destructor, which is noexcept by default, so
        // that callback must not let an exception out.
        if (--m_c.m_batch == 0) m_c.flush();
    }
    // A copy would lower the count without having raised it, and the report would come too early.
    TBatch(const TBatch&) = delete;
    TBatch& operator=(const TBatch&) = delete;

private:
    TLiveControls& m_c;
};

TLiveControls::TLiveControls(TVerdilux* camera)
    : m_camera(camera),
      m_timerRgbLight(1000, [this] { TimerRgbLightTimer(); }, false),
      m_timerPlc(2000, [this] { TimerPLCTimer(); }, false) {
    // The views come first: makeRows builds its switch and light rows from m_checkBoxes and
    // m_tracks, which makeViews fills.
    makeViews();
    makeRows();
}

TLiveControls::~TLiveControls() {
    // The subscribed handlers hold this pointer, so they have to go before the object does.
    // Unbinding opens a batch and may still call onControlsChanged, hence whatever that callback
    // uses must outlive this object. Exceptions end here because a destructor must not throw.
    try {
        if (m_bound) bindVariables(false);
    } catch (const std::exception& e) {
        channel().error("~TLiveControls -> %s", e.what());
    }
}

// --- views ---------------------------------------------------------------

void TLiveControls::makeViews() {
    // Creates the view on first use and returns the existing one after that. It writes to m_views
    // without touching m_dirty, so building the controls reports nothing as changed.
    auto add = [this](const std::string& name) -> TControlView& { return m_views[name]; };
    auto check = [&](const std::string& name, const std::string& caption) { add(name).text = caption; };
    auto track = [&](const std::string& name, int minimum, int maximum, int frequency, int position) {
        TControlView& v = add(name);
        v.minimum = minimum;
        v.maximum = maximum;
        v.frequency = frequency;
        v.position = position;
    };
    auto combo = [&](const std::string& name, std::vector<std::string> items) { add(name).items = std::move(items); };
    auto label = [&](const std::string& name, const std::string& text) { add(name).text = text; };

    // switches and light intensities of the "Default" camera page
    const std::pair<const char*, const char*> switches[] = {
        {"verdilux.flash_on", "chFlashes"}, {"verdilux.actinic_on", "chActinic"}, {"verdilux.super_on", "chSuper"}};
    // Runs parallel to switches above: entry i is the caption of the box named in switches[i].
    const char* switchCaptions[] = {"Flashes", "Actinic Light", "Super Pulse"};
    for (int i = 0; i < 3; ++i) {
        // Variable path to control name. The same map later yields the binding rows, drives
        // updateControls and lets onSwitchVarChange find the box for an event.
        m_checkBoxes[switches[i].first] = switches[i].second;
        check(switches[i].second, switchCaptions[i]);
    }
    for (int i = 0; i < 6; ++i) {
        const std::string box = std::string("chUnkn") + UNKN[i];
        m_checkBoxes[std::string("verdilux.unknown.switch") + UNKN[i]] = box;
        check(box, "NA");
    }
    auto light = [&](const std::string& path, const std::string& stem, const std::string& caption, int maximum,
                     const std::string& symbol) {
        // A light is shown by four controls that share a stem: for "Super" they are trSuper,
        // edSuper, lbSuperCaption and lbSuperSymbol.
        TTrackInfo info{"tr" + stem, "ed" + stem, "lb" + stem + "Caption", "lb" + stem + "Symbol"};
        m_tracks[path] = info;
        // Light tracks run in reverse. With a minimum of 0 the position for a value of 0 is the
        // maximum, so the thumb starts where a dark light would put it.
        track(info.track, 0, maximum, maximum / 10, maximum);
        add(info.edit);
        label(info.caption, caption);
        label(info.symbol, symbol);
    };
    light("verdilux.actinic", "Actinic", "Actinic", 1023, "%");
    light("verdilux.super", "Super", "Super", 1023, "%");
    for (int i = 0; i < 6; ++i)
        light(std::string("verdilux.unknown.track") + UNKN[i], std::string("Unkn") + UNKN[i], "NA", 10, "%");

    // the camera's own controls
    add("NotebookCamera").itemIndex = 0;
    add("NotebookCameraCtrls").itemIndex = 0;
    add("NotebookPreviewMode").itemIndex = 0;
    track("trSens", 0, 1023, 50, 0);
    // A placeholder: showSensitivity replaces it with a percentage worked out from the track's
    // limits.
    label("lbSens", "Sensitivity: 78%");
    label("btStore", "Use");
    track("trShutter", 0, 12, 1, 0);
    label("lbShutter", "EL. Shutter 10 ms");
    label("LabelShMinMax", "[min.max]");
    // showShutter fills this edit with the shutter value divided by 1000, while the track holds
    // the undivided value. The edit's limits are therefore in the smaller count, not in that of
    // trShutter.
    TControlView& shutter = add("IntEditShutter");
    shutter.minimum = 1;
    shutter.maximum = 3600000;
    shutter.value = 1;
    label("Button1", "Get Frame");
    label("GroupBoxFilter", "Filter");
    add("cbFilter");
    combo("ComboBoxFilter", {"None", "Average"});
    combo("ComboBox1", {"None", "Average"});

    // the fast camera's page
    for (const char* e : {"IntEditLeft", "IntEditTop", "IntEditWidth", "IntEditHeight", "IntEditTS",
                          "IntEditFastShutter"})
        add(e);
    check("chBinning", "Binning");
    label("btReadDefault", "Default");
    label("btSetRegion", "Set");
    label("Button17", "Set");
    label("Button18", "Set");
    for (const char* e : {"stMinTS", "stMaxTS", "stMinShutter", "stMaxShutter"}) add(e);
    check("CheckBoxHDR", "HDR");
    track("trFastSens", 0, 1023, 50, 0);
    add("lbFastSens");
    label("btStoreFast", "Use");
    label("GroupBoxFastFilter", "Filter");
    add("cbFastFilter");
    check("cbContratFast", "Contrast");

    // the RGB camera's page
    check("CheckBoxRgbLight", "Light");
    add("IntEdit4").value = 20;
    label("Button13", "Set Exposure");

    // the laser sorter's page
    track("TrackBar1", 0, 1000, 100, 800);
    TControlView& minSize = add("edMinSize");
    minSize.maximum = 10000;
    minSize.value = 200;
    add("IntEdit1").value = 10;
    add("IntEdit2");
    add("IntEdit3");
    label("Button5", "Set Size");
    label("Button6", "Calibration XY");
    label("Button7", "Set Speed");
    label("Button8", "Set Size && Avg");
    label("Button9", "Start");

    // panels beside the camera's, hidden until their equipment is there
    add("pgControls").width = CAMERA_WIDTH + 10;
    // updateControls reads this width back as the base for sizing pgControls, so it has to be set
    // here.
    add("pnCamera").width = CAMERA_WIDTH;
    const std::pair<const char*, int> panels[] = {{"pnXY", XY_WIDTH},          {"pnAxio", AXIO_WIDTH},
                                                  {"pnLights", LIGHTS_WIDTH},  {"pnZeiss", ZEISS_WIDTH},
                                                  {"pnLaserSort", LASER_SORT_WIDTH}, {"pnPlcPosition", PLC_WIDTH}};
    for (const auto& [name, width] : panels) {
        TControlView& p = add(name);
        p.width = width;
        p.visible = false;
    }

    // the extra lights: 0, 1, 5 and 6 are full-scale at design, the rest 0..10
    for (int i = 0; i < 10; ++i) {
        const std::string n = std::to_string(i);
        const int maximum = (i == 0 || i == 1 || i == 5 || i == 6) ? 1023 : 10;
        track("LightTrack" + n, 0, maximum, maximum / 10, maximum);
        add("LightEdit" + n);
        label("LightCaption" + n, "NA");
        add("LightValue" + n);
        check("LightBox" + n, "");
    }

    // the Axio accessories
    label("gbRefFieldDiaph", "RefFieldDiaph");
    add("trRefFieldDiaph").enabled = false;
    label("gbLampHALIntens", "LampHALIntens");
    add("trLampIntens");
    label("gbTransField", "TransFieldDiaph");
    add("trTransField");
    label("gbReflShutter", "Refl. Shutter");
    check("CheckBoxReflShutter", "On / Off");
    label("gbSidePort", "Side Port");
    check("CheckBoxSidePort", "");
    label("gbTVTube", "2-TV Tube");
    check("cbTVTube", "");
    add("gbAxioReflector");
    label("lbAxioReflector", "Reflector turret");
    combo("cbAxioReflector", {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10"});
    add("gbAxioExtFilter");
    label("lbAxioExtFilter", "External Filter");
    combo("cbAxioExtFilter", {"1", "2", "3", "4", "5", "6", "7", "8"});

    // the Zeiss accessories, disabled until their variables say otherwise
    label("GroupBox8", "Lamp");
    track("trLamp", 0, 255, 25, 0);
    label("lbLamp", "0 %");
    for (const auto& [name, caption] : {std::pair{"chLampPower", "Power"}, std::pair{"chLamp3200K", "3200K"},
                                        std::pair{"chLampFLmode", "FL Mode"}}) {
        check(name, caption);
        // Written through m_views and not through view(): with no batch open in the constructor,
        // view() would leave the name in m_dirty until some later batch ended.
        m_views[name].enabled = false;
    }
    add("GroupBox7");
    label("lbReflector", "Reflector");
    combo("ComboBoxR", {"100", "200", "300", "400", "500", "600", "700", "800"});
    label("LabelFilter", "Filter");
    combo("ComboBoxF", {"1", "2", "3", "4", "5", "6", "7", "8"});
    label("gbTube", "2TV Tube");
    label("lbTubeMirror", "Tube Mirror");
    combo("cbTubeMirror", {"variable beam splitter", "top port exit"});
    label("lbTubePrism", "Tube Prism");
    combo("cbTubePrism", {"100% binocular exit", "50% binocular exit, 50% upper slider", "100% upper slider"});
    for (const char* name : {"ComboBoxR", "ComboBoxF", "lbReflector", "LabelFilter", "cbTubeMirror", "cbTubePrism",
                             "lbTubeMirror", "lbTubePrism"})
        m_views[name].enabled = false;

    // the PLC's position page
    for (const char* s : {"StaticTextPlcX", "StaticTextPlcY", "StaticTextPlcZ"}) label(s, "---");
    for (const char* e : {"IntEditPlcX", "IntEditPlcY", "IntEditPlcZ"}) add(e);
    label("Button14", "Set Position");
}

// The read-only way to a control: it does not mark it as changed. An unknown name throws, so a
// misspelt one shows at once and does not create an empty view.
const TControlView& TLiveControls::control(const std::string& name) const {
    auto it = m_views.find(name);
    if (it == m_views.end()) throw std::out_of_range("TLiveControls::control -> no control " + name);
    return it->second;
}

std::vector<std::string> TLiveControls::controlNames() const {
    std::vector<std::string> names;
    for (const auto& [name, v] : m_views) names.push_back(name);
    return names;
}

// Hands out a writable view and lists its name as changed, even if the caller then writes the same
// value or nothing at all. Names are kept once, in the order of first use. It needs an open batch
// around it, since without one the name waits in m_dirty for the next batch to end.
TControlView& TLiveControls::view(const std::string& name) {
    auto it = m_views.find(name);
    if (it == m_views.end()) throw std::out_of_range("TLiveControls::view -> no control " + name);
    bool listed = false;
    for (const std::string& d : m_dirty) listed = listed || d == name;
    if (!listed) m_dirty.push_back(name);
    return it->second;
}

void TLiveControls::flush() {
    if (m_dirty.empty()) return;
    std::vector<std::string> names;
    // The list is taken over before the callback runs. A callback that changes views itself opens
    // a new outermost batch, which must find an empty list and not alter the one being reported.
    // Without a callback the names are simply dropped.
    names.swap(m_dirty);
    if (onControlsChanged) onControlsChanged(names);
}

void TLiveControls::showCameraPage(int page) {
    TBatch batch(*this);
    view("NotebookCamera").itemIndex = page;
}

void TLiveControls::showFilterMode(int mode) {
    TBatch batch(*this);
    // The two boxes show one setting on different pages, so they are moved together whichever of
    // them the operator used.
    view("ComboBoxFilter").itemIndex = mode;
    view("ComboBox1").itemIndex = mode;
}

// --- binder --------------------------------------------------------------

void TLiveControls::makeRows() {
    // The two name lists of a row differ: tags in the first are cleared before the variable is
    // looked up, tags in the second are set once it was found. The order of the rows is the order
    // of binding.
    m_rows.push_back({"verdilux", NODE, {this, &TLiveControls::onCameraNodeChange}, {}, {}, "", {}});
    // Taken from the maps, so a switch or light added in makeViews is bound without a new row
    // here.
    for (const auto& [path, box] : m_checkBoxes)
        m_rows.push_back({path, BOOL, {this, &TLiveControls::onSwitchVarChange}, {box}, {box}, "", {}});
    for (const auto& [path, t] : m_tracks)
        m_rows.push_back(
            {path, INT, {this, &TLiveControls::onLightVarChange}, {t.track, t.edit}, {t.track, t.edit}, "", {}});
    m_rows.push_back({"verdilux.shutter",
                      INT,
                      {this, &TLiveControls::onShutterVarChange},
                      {"trShutter"},
                      {"trShutter", "Button1"},
                      "",
                      {}});
    m_rows.push_back(
        {"verdilux.sensitivity", INT, {this, &TLiveControls::onSensitivityVarChange}, {"trSens"}, {"trSens"}, "", {}});
    m_rows.push_back(
        {"verdilux.fast.sensitivity", INT, {this, &TLiveControls::onFastSensitivityVarChange}, {}, {"trFastSens"}, "", {}});
    // Button18 carries the shutter variable because Button18Click writes through its own tag and
    // does not look the path up again.
    m_rows.push_back(
        {"verdilux.fast.shutter", INT, {this, &TLiveControls::onFastShutterVarChange}, {}, {"Button18"}, "", {}});
    m_rows.push_back({"verdilux.filter",
                      LIST,
                      {this, &TLiveControls::onFilterVarChange},
                      {"cbFilter", "cbFastFilter"},
                      {"cbFilter", "cbFastFilter"},
                      "",
                      {}});
    // the page's frame handler, when it gave one by the time of binding
    TBindRow frame{"verdilux.frame", FRAME, {}, {}, {}, "", {}};
    // A row with a listener skips the rest of bindRow, so the lambda does its own lookup and kind
    // check. frameChange is read when the row is bound, not here, and may therefore be assigned
    // after construction.
    frame.listener = [this](bool bind) {
        if (frameChange.object() == nullptr) return;
        ko::TDynVar* v = findVar("verdilux.frame");
        if (!hasKind(v, FRAME)) return;
        // Removing the handler first keeps a second bindVariables(true) from subscribing it twice.
        v->unsubscribe(frameChange);
        if (bind) v->subscribe(frameChange);
    };
    m_rows.push_back(frame);
    m_rows.push_back({"verdilux.detected", BOOL, {this, &TLiveControls::onDetectedVarChange}, {}, {}, "", {}});
    TBindRow camera{"", NODE, {}, {}, {}, "", {}};
    camera.listener = [this](bool bind) {
        if (!m_camera || !deviceCallback) return;
        // m_cameraBound records that the callback was added, so it is removed only after that.
        // deviceCallback has to stay the same while bound, because the removal passes the current
        // one.
        if (m_cameraBound) m_camera->removeCallback(deviceCallback);
        m_cameraBound = false;
        if (bind) {
            m_camera->addCallback(deviceCallback);
            m_cameraBound = true;
        }
    };
    m_rows.push_back(camera);
    TBindRow scripts{"", NODE, {}, {}, {}, "", {}};
    scripts.listener = [this](bool bind) {
        if (!scriptCallback) return;
        TScriptManager* manager = GetScriptManager();
        // Same pattern as the camera row: m_scriptBound pairs each removal with an earlier add,
        // and a repeated bind removes the callback before adding it again.
        if (m_scriptBound) manager->removeCallback(scriptCallback);
        m_scriptBound = false;
        if (bind) {
            manager->addCallback(scriptCallback);
            m_scriptBound = true;
        }
    };
    m_rows.push_back(scripts);
    // the extra lights: both variables of a light or neither
    for (int i = 0; i < 10; ++i) {
        const std::string n = std::to_string(i);
        const std::string lightPath = "verdilux.extra.light_" + n, switchPath = "verdilux.extra.light_on_" + n;
        // Each of the two rows names the other's path as its pair. If verdilux.extra.light_3
        // exists without verdilux.extra.light_on_3, bindRow subscribes neither and sets no tags.
        m_rows.push_back({lightPath,
                          INT,
                          {this, &TLiveControls::onExtraLightChange},
                          {},
                          {"LightTrack" + n, "LightEdit" + n},
                          switchPath,
                          {}});
        m_rows.push_back(
            {switchPath, BOOL, {this, &TLiveControls::onExtraLightSwitchChange}, {}, {"LightBox" + n}, lightPath, {}});
    }
}

// Adds a row at the very end or just before the first extra light row. Rows added the second way
// keep their own order, as each lands directly before the extra lights. A new row takes effect
// with the next bindVariables, and none may be added while that is walking the list, since
// inserting invalidates its iterators.
void TLiveControls::addRow(TBindRow row, bool last) {
    if (last) {
        m_rows.push_back(std::move(row));
        return;
    }
    // Comparing rfind(prefix, 0) with 0 tests whether the path starts with the prefix. If no row
    // does, the search stops at end() and the row is appended.
    auto at = m_rows.begin();
    while (at != m_rows.end() && at->path.rfind("verdilux.extra.", 0) != 0) ++at;
    m_rows.insert(at, std::move(row));
}

void TLiveControls::bindRow(const TBindRow& row, bool bind) {
    if (row.listener) {
        row.listener(bind);
        return;
    }
    // Cleared before the lookup, so that a control whose variable has gone does not keep pointing
    // to it when the function returns early below.
    for (const std::string& c : row.resetTags) view(c).tag = nullptr;
    ko::TDynVar* v = findVar(row.path);
    if (!hasKind(v, row.kind)) return;
    // The other half of a pair needs to exist only; its kind is checked when its own row is bound.
    if (!row.pair.empty() && !findVar(row.pair)) return;
    // Unsubscribing comes first for both directions, so binding again leaves a single subscription
    // and unbinding needs no branch of its own.
    v->unsubscribe(row.handler);
    if (bind) v->subscribe(row.handler);
    for (const std::string& c : row.tags) view(c).tag = v;
}

void TLiveControls::bindVariables(bool bind) {
    TBatch batch(*this);
    for (const TBindRow& row : m_rows) bindRow(row, bind);
    // Tells the destructor whether there is anything to undo.
    m_bound = bind;
}

// Read from the configuration on every call, so a changed mode counts from the next event on. It
// chooses the form of the shutter text and the preview page.
int TLiveControls::measuringMode() { return ko::getIntValue("cfg.options.measuring-mode"); }

// Shows a light variable in its track and percent edit. With range set it also takes over the
// limits and the enabled state; without it just the value moves, which is enough for a plain
// change event.
void TLiveControls::setTrackFromVar(const TTrackInfo& info, ko::TIntVar* v, bool range) {
    TControlView& track = view(info.track);
    if (range) {
        track.minimum = v->getMinimum();
        track.maximum = v->getMaximum();
        track.frequency = tickFrequency(track.minimum, track.maximum);
    }
    const int value = v->getValue();
    // The limits must already be current here. With 0 to 1023 and a value of 256 the track goes to
    // 767 and the edit shows 25.
    track.position = reversedTrackPosition(track.minimum, track.maximum, value);
    view(info.edit).value = percentOfMaximum(value, track.minimum, track.maximum);
    if (range) {
        const bool enabled = v->isEnabled();
        track.enabled = enabled;
        view(info.edit).enabled = enabled;
        view(info.caption).enabled = enabled;
        view(info.symbol).enabled = enabled;
    }
}

void TLiveControls::updateControls() {
    // Locals are destroyed in reverse order, so the guard below ends before this batch does. When
    // this is the outermost batch, onControlsChanged runs after the local guard has gone.
    TBatch batch(*this);
    // While the guard lives, control handlers that test ko::eventsStopped return at once. Values
    // read from the variables are thus not set on them again as if the operator had entered them.
    ko::STOP_EVENT stop;
    // 1: switches
    for (const auto& [path, box] : m_checkBoxes) {
        TControlView& b = view(box);
        // With the variable missing the box is merely disabled and keeps its last caption.
        if (auto* v = findBool(path)) {
            b.enabled = v->isEnabled();
            b.text = v->getCaption();
        } else
            b.enabled = false;
    }
    // 2: light intensities
    for (const auto& [path, info] : m_tracks) {
        if (auto* v = findInt(path)) {
            setTrackFromVar(info, v, true);
            view(info.caption).text = v->getCaption();
        } else {
            TControlView& t = view(info.track);
            t.minimum = 0;
            t.maximum = 1023;
            t.frequency = 102;
            t.position = t.maximum + t.minimum;
            t.enabled = false;
            view(info.edit).value = 0;
            view(info.edit).enabled = false;
            view(info.caption).enabled = false;
            view(info.symbol).enabled = false;
        }
    }
    // 3: the fast camera's page when there is a fast shutter
    view("NotebookCameraCtrls").itemIndex = findInt("verdilux.fast.shutter") ? 1 : 0;
    // Read once, so the shutter text and the preview page further down are based on the same mode.
    const int mode = measuringMode();
    // 4: shutter
    if (auto* v = findInt("verdilux.shutter"))
        setShutterRange(v->getMinimum(), v->getMaximum(), v->getValue(), v->isEnabled(), v->asText(mode));
    else
        setShutterRange(0, 12, 0, false, "El.Sutter");  // the label's text as the program has always shown it
    // 5: sensitivity
    if (auto* v = findInt("verdilux.sensitivity")) {
        setSensitivityRange(v->getMinimum(), v->getMaximum(), v->getValue(), v->isEnabled());
        view("btStore").enabled = v->isEnabled();
    } else
        setSensitivityRange(0, 1023, 0, false);
    // 6: fast sensitivity
    if (findVar("verdilux.fast")) {
        // Without this variable the fast controls keep their state, whereas an absent shutter or
        // sensitivity above falls back to a disabled default range.
        if (auto* v = findInt("verdilux.fast.sensitivity")) {
            setFastSensitivityRange(v->getMinimum(), v->getMaximum(), v->getValue(), v->isEnabled());
            view("btStoreFast").enabled = v->isEnabled();
        }
    }
    // 7: filter wheel
    view("cbFilter").items.clear();
    // Both lists are emptied before the lookup, so old filter names do not survive when the
    // variable has gone.
    view("cbFastFilter").items.clear();
    if (auto* v = dynamic_cast<ko::TListVar*>(findVar("verdilux.filter"))) {
        for (int i = 0; i < v->itemCount(); ++i) {
            view("cbFilter").items.push_back(v->getItem(i));
            view("cbFastFilter").items.push_back(v->getItem(i));
        }
        if (v->itemCount() > 0) setFilter(v->getValue(), v->isEnabled());
    } else
        setFilter(0, false);
    // 8: the equipment panels start hidden
    for (const char* p : {"pnXY", "pnAxio", "pnLights", "pnZeiss", "pnLaserSort", "pnPlcPosition"})
        view(p).visible = false;
    // The steps below set the width of pgControls anew from this base and do not add to it, so
    // their order decides which panel's width stands in the end.
    const int camera = control("pnCamera").width;
    view("pgControls").width = camera + 10;
    // 9-11: stages and microscopes
    if (updateStages) updateStages();
    // 12: extra lights
    if (findVar("verdilux.extra")) {
        view("pnLights").visible = true;
        int width = camera + control("pnLights").width + 10;
        // Counted only when already visible. updateStages therefore has to run before this step,
        // and the hiding of the panels before updateStages.
        if (control("pnZeiss").visible) width += control("pnZeiss").width;
        if (control("pnAxio").visible) width += control("pnAxio").width;
        view("pgControls").width = width;
        for (int i = 0; i < 10; ++i) {
            auto* light = findInt("verdilux.extra.light_" + std::to_string(i));
            auto* on = findBool("verdilux.extra.light_on_" + std::to_string(i));
            // The same rule as for the binding rows: a light without its switch, or a switch
            // without its light, is not shown.
            if (!light || !on) continue;
            setExtraLightRange(i, light);
            setExtraLightSwitchEnabled(i, on);
        }
    }
    // 13: laser sort
    if (laserSort) {
        ko::TLaserSort* sort = laserSort();
        if (sort && sort->isEnabled()) {
            view("pnLaserSort").visible = true;
            view("pgControls").width = camera + control("pnLaserSort").width + 10;
        }
    }
    // 14: PLC position
    if (plc::TPlcDevice* plc = m_camera ? m_camera->getPlc() : nullptr) {
        // The same test guards Button14Click, so the page appears just when its button would have
        // an effect.
        if (plc->isConnected() && plc->type == 1) {
            view("pnPlcPosition").visible = true;
            view("pgControls").width = camera + control("pnPlcPosition").width + 8;
            // No polling while a measurement runs; measurementRuns switches the timer on again
            // afterwards if the panel is visible.
            m_timerPlc.setEnabled(!m_measuring);
        }
    }
    // 15: the panels' order is the widget's (the lights outermost)
    // 16: sources
    if (fillSources) fillSources();
    // 17: preview mode
    view("NotebookPreviewMode").itemIndex = mode;
    // Mode 1 puts the selection back to the first entry, "None". The box itself is shown in mode 0
    // alone, so in mode 1 this happens out of sight.
    if (mode == 1) view("ComboBoxFilter").itemIndex = 0;
    view("ComboBoxFilter").visible = mode == 0;
    // 18: the selected source's page
    if (sourceChange) sourceChange();
}

// --- setters ---------------------------------------------------------------

void TLiveControls::showShutter(int value, const std::string& text) {
    TBatch batch(*this);
    // Integer division: a value of 2500 shows as 2 here, while the track below keeps the full
    // 2500.
    view("IntEditShutter").value = value / 1000;
    view("trShutter").position = value;
    view("lbShutter").text = text;
}

void TLiveControls::setShutterRange(int minimum, int maximum, int value, bool enabled, const std::string& text) {
    TBatch batch(*this);
    TControlView& track = view("trShutter");
    track.enabled = enabled;
    view("lbShutter").enabled = enabled;
    // The limits are stored before showShutter writes the position, so the position is reported
    // together with the range it belongs to.
    track.maximum = maximum;
    track.minimum = minimum;
    track.frequency = tickFrequency(minimum, maximum);
    // The limits are cut to whole thousands: a range of 100 to 3600000 reads "[0 ms,3600 ms]".
    view("LabelShMinMax").text =
        "[" + std::to_string(minimum / 1000) + " ms," + std::to_string(maximum / 1000) + " ms]";
    showShutter(value, text);
}

void TLiveControls::showSensitivity(int value) {
    TBatch batch(*this);
    TControlView& track = view("trSens");
    // The percentage is taken over the span above the minimum and cut, not rounded: 1020 in 0 to
    // 1023 is 99.7 and shows as 99%. Equal limits give 0, which avoids a division by zero. The
    // differences are taken in double, so wide ranges do not overflow.
    const int percent = track.maximum == track.minimum
                            ? 0
                            : ko::truncToInt32((double(value) - track.minimum) * 100.0 /
                                               (double(track.maximum) - track.minimum));
    track.position = value;
    view("lbSens").text = "Sensitivity: " + std::to_string(percent) + "%";
}

void TLiveControls::setSensitivityRange(int minimum, int maximum, int value, bool enabled) {
    TBatch batch(*this);
    TControlView& track = view("trSens");
    track.enabled = enabled;
    view("lbSens").enabled = enabled;
    track.minimum = minimum;
    track.maximum = maximum;
    track.frequency = tickFrequency(minimum, maximum);
    // Has to come after the limits, because showSensitivity reads them back from the track to work
    // out the percentage.
    showSensitivity(value);
}

void TLiveControls::showFastSensitivity(int value) {
    TBatch batch(*this);
    TControlView& track = view("trFastSens");
    // The same calculation as in showSensitivity, on the fast camera's own track; a change to one
    // most likely belongs in the other.
    const int percent = track.maximum == track.minimum
                            ? 0
                            : ko::truncToInt32((double(value) - track.minimum) * 100.0 /
                                               (double(track.maximum) - track.minimum));
    track.position = value;
    view("lbFastSens").text = "Sensitivity: " + std::to_string(percent) + "%";
}

void TLiveControls::setFastSensitivityRange(int minimum, int maximum, int value, bool enabled) {
    TBatch batch(*this);
    TControlView& track = view("trFastSens");
    track.enabled = enabled;
    view("lbFastSens").enabled = enabled;
    track.minimum = minimum;
    track.maximum = maximum;
    track.frequency = tickFrequency(minimum, maximum);
    showFastSensitivity(value);
}

// Moves the selection alone. setFilter also changes the enabled state and the visibility of the
// filter groups, which a plain change of value must leave as they are.
void TLiveControls::showFilterIndex(int index) {
    TBatch batch(*this);
    view("cbFilter").itemIndex = index;
    view("cbFastFilter").itemIndex = index;
}

void TLiveControls::setFilter(int index, bool enabled) {
    TBatch batch(*this);
    for (const char* box : {"cbFilter", "cbFastFilter"}) {
        view(box).enabled = enabled;
        view(box).itemIndex = index;
    }
    // A filter wheel that is missing or disabled takes its whole group off the page, not just the
    // box.
    view("GroupBoxFilter").visible = enabled;
    view("GroupBoxFastFilter").visible = enabled;
}

void TLiveControls::setExtraLightRange(int i, ko::TIntVar* v) {
    if (i < 0 || i > 9 || !v) return;
    TBatch batch(*this);
    const std::string n = std::to_string(i);
    TControlView& track = view("LightTrack" + n);
    track.minimum = v->getMinimum();
    track.maximum = v->getMaximum();
    track.frequency = (track.maximum - track.minimum) / 10;
    view("LightCaption" + n).text = v->getCaption();
    // Last, because the position and the percentage are worked out from the maximum stored above.
    setExtraLightValue(i, v->getValue());
}

void TLiveControls::setExtraLightValue(int i, int value) {
    if (i < 0 || i > 9) return;
    TBatch batch(*this);
    const std::string n = std::to_string(i);
    TControlView& track = view("LightTrack" + n);
    track.position = track.maximum - value;
    // Rounded by adding 0.5 before the cut: 3 of 10 gives 30, and 300 of 1023 is 29.33 and gives
    // 29. A maximum of 0 has no percentage and shows 0.
    view("LightEdit" + n).value =
        track.maximum == 0 ? 0 : ko::truncToInt32(double(value) * 100.0 / track.maximum + 0.5);
}

void TLiveControls::setExtraLightSwitch(int i, bool value) {
    if (i < 0 || i > 9) return;
    TBatch batch(*this);
    view("LightBox" + std::to_string(i)).checked = value;
}

void TLiveControls::setExtraLightSwitchEnabled(int i, ko::TBoolVar* v) {
    if (i < 0 || i > 9 || !v) return;
    TBatch batch(*this);
    TControlView& box = view("LightBox" + std::to_string(i));
    box.enabled = v->isEnabled();
    box.checked = v->getValue();
}

// Unlike the light tracks these are not reversed: the position is the value itself, and
// trAxioChange writes it back unchanged.
void TLiveControls::setAxioTrack(const std::string& group, const std::string& track, int minimum, int maximum,
                                 int value, bool enabled) {
    TBatch batch(*this);
    view(group).enabled = enabled;
    TControlView& t = view(track);
    t.enabled = enabled;
    t.minimum = minimum;
    t.maximum = maximum;
    t.position = value;
}

void TLiveControls::setRefFieldDiaph(int minimum, int maximum, int value, bool enabled) {
    setAxioTrack("gbRefFieldDiaph", "trRefFieldDiaph", minimum, maximum, value, enabled);
}
void TLiveControls::setLampIntens(int minimum, int maximum, int value, bool enabled) {
    setAxioTrack("gbLampHALIntens", "trLampIntens", minimum, maximum, value, enabled);
}
void TLiveControls::setTransField(int minimum, int maximum, int value, bool enabled) {
    setAxioTrack("gbTransField", "trTransField", minimum, maximum, value, enabled);
}

void TLiveControls::setAxioSwitch(const std::string& group, const std::string& box, bool value, bool enabled) {
    TBatch batch(*this);
    view(group).enabled = enabled;
    view(box).enabled = enabled;
    view(box).checked = value;
}

void TLiveControls::setReflShutter(bool value, bool enabled) {
    setAxioSwitch("gbReflShutter", "CheckBoxReflShutter", value, enabled);
}
void TLiveControls::setSidePort(bool value, bool enabled) {
    setAxioSwitch("gbSidePort", "CheckBoxSidePort", value, enabled);
}
void TLiveControls::setTVTube(bool value, bool enabled) { setAxioSwitch("gbTVTube", "cbTVTube", value, enabled); }

void TLiveControls::setAxioCombo(const std::string& group, const std::string& label, const std::string& box,
                                 int maximum, int value, bool enabled) {
    TBatch batch(*this);
    view(group).enabled = enabled;
    view(label).enabled = enabled;
    TControlView& b = view(box);
    b.enabled = enabled;
    // The variable counts from 1 and the list from 0, so 3 selects the third entry at index 2, and
    // 0 gives -1, no selection. ComboBoxChange adds the 1 again.
    b.itemIndex = value - 1;
    b.maximum = maximum;  // the drop-down count
}

// The minimum is left unnamed because it is not used: the list starts at 1 whatever the variable
// says.
void TLiveControls::setReflectorTurret(int, int maximum, int value, bool enabled) {
    setAxioCombo("gbAxioReflector", "lbAxioReflector", "cbAxioReflector", maximum, value, enabled);
}

void TLiveControls::setAxioExtFilter(int, int maximum, int value, bool enabled) {
    channel().debug("AxioExtFilter %d", enabled ? 1 : 0);
    setAxioCombo("gbAxioExtFilter", "lbAxioExtFilter", "cbAxioExtFilter", maximum, value, enabled);
}

void TLiveControls::setZeissLampPower(bool value, bool enabled) {
    TBatch batch(*this);
    view("chLampPower").enabled = enabled;
    view("chLampPower").checked = value;
}
void TLiveControls::setZeissLamp3200K(bool value, bool enabled) {
    TBatch batch(*this);
    view("chLamp3200K").enabled = enabled;
    view("chLamp3200K").checked = value;
}
void TLiveControls::setZeissLampFLMode(bool value, bool enabled) {
    TBatch batch(*this);
    view("chLampFLmode").enabled = enabled;
    view("chLampFLmode").checked = value;
}

// The texts of the Zeiss setters' failures are kept as the program has
// always logged them (no colon after "value").
void TLiveControls::setZeissLamp(int minimum, int maximum, int value, bool enabled) {
    TBatch batch(*this);
    try {
        view("trLamp").enabled = enabled;
        view("lbLamp").enabled = enabled;
        view("trLamp").minimum = minimum;
        view("trLamp").maximum = maximum;
        view("trLamp").frequency = tickFrequency(minimum, maximum);
        // The shorter overload divides by the maximum it finds in the view, so the range has to be
        // stored first. It also catches its own failures, so these are logged there without the
        // limits.
        setZeissLamp(value);
    } catch (const std::exception&) {
        channel().error("setZeissLamp min:%d max:%d value%d", minimum, maximum, value);
    }
}

void TLiveControls::setZeissLamp(int value) {
    TBatch batch(*this);
    try {
        const int maximum = control("trLamp").maximum;
        // A floating-point division by zero would not throw but give an infinity. The explicit
        // exception leads to the log line below and leaves the label and the position as they
        // were.
        if (maximum == 0) throw Exception("division by zero");
        // Cut, not rounded: 128 of 255 is 50.2 and shows "50 %".
        view("lbLamp").text = std::to_string(ko::truncToInt32(double(value) * 100.0 / maximum)) + " %";
        view("trLamp").position = value;
    } catch (const std::exception&) {
        channel().error("setZeissLamp value:%d", value);
    }
}

// The limits serve the log line alone; the entries of these boxes are fixed in makeViews. The name
// is that of the public setter, so the log tells which of the four boxes failed.
void TLiveControls::setZeissCombo(const std::string& box, const std::string& label, int minimum, int maximum,
                                  int value, bool enabled, const char* name) {
    TBatch batch(*this);
    try {
        view(box).enabled = enabled;
        view(label).enabled = enabled;
        setZeissComboValue(box, value, name);
    } catch (const std::exception&) {
        channel().error("%s min:%d max:%d value%d", name, minimum, maximum, value);
    }
}

void TLiveControls::setZeissComboValue(const std::string& box, int value, const char* name) {
    TBatch batch(*this);
    try {
        // From the variable's count, which starts at 1, to the list's index, which starts at 0.
        view(box).itemIndex = value - 1;
    } catch (const std::exception&) {
        channel().error("%s value:%d", name, value);
    }
}

void TLiveControls::setZeissMirror(int minimum, int maximum, int value, bool enabled) {
    setZeissCombo("cbTubeMirror", "lbTubeMirror", minimum, maximum, value, enabled, "setZeissMirror");
}
void TLiveControls::setZeissMirror(int value) { setZeissComboValue("cbTubeMirror", value, "setZeissMirror"); }
void TLiveControls::setZeissPrism(int minimum, int maximum, int value, bool enabled) {
    setZeissCombo("cbTubePrism", "lbTubePrism", minimum, maximum, value, enabled, "setZeissPrism");
}
void TLiveControls::setZeissPrism(int value) { setZeissComboValue("cbTubePrism", value, "setZeissPrism"); }
void TLiveControls::setZeissReflector(int minimum, int maximum, int value, bool enabled) {
    setZeissCombo("ComboBoxR", "lbReflector", minimum, maximum, value, enabled, "setZeissReflector");
}
void TLiveControls::setZeissReflector(int value) { setZeissComboValue("ComboBoxR", value, "setZeissReflector"); }
void TLiveControls::setZeissFilter(int minimum, int maximum, int value, bool enabled) {
    setZeissCombo("ComboBoxF", "LabelFilter", minimum, maximum, value, enabled, "setZeissFilter");
}
void TLiveControls::setZeissFilter(int value) { setZeissComboValue("ComboBoxF", value, "setZeissFilter"); }

// --- variable change handlers ----------------------------------------------

void TLiveControls::onCameraNodeChange(uint8_t code, void*) {
    TBatch batch(*this);
    // A page that sets cameraValueChange handles the change itself; resetView is the fallback and
    // is not called in addition.
    if (code == ko::VAR_CHANGED) {
        if (cameraValueChange)
            cameraValueChange();
        else if (resetView)
            resetView();
    } else if (code == ko::VAR_ENABLED)
        updateControls();
}

void TLiveControls::onSwitchVarChange(uint8_t code, void* data) {
    ko::TDynVar* v = eventVar(data);
    const std::string path = v->getPath();
    const size_t dot = path.find('.');
    // The event's path has one leading component more than the keys: root.verdilux.flash_on
    // becomes verdilux.flash_on. A path without a dot gives an empty key, finds no box and ends
    // the handler.
    const std::string key = dot == std::string::npos ? "" : path.substr(dot + 1);
    auto it = m_checkBoxes.find(key);
    if (it == m_checkBoxes.end()) return;
    TBatch batch(*this);
    if (code == ko::VAR_CHILD_REMOVED) {
        if (resetView) resetView();
    } else if (code == ko::VAR_CHANGED) {
        ko::STOP_EVENT stop;
        view(it->second).checked = checkedVar<ko::TBoolVar>(data)->getValue();
    } else if (code == ko::VAR_ENABLED)
        view(it->second).enabled = v->isEnabled();
}

void TLiveControls::onLightVarChange(uint8_t code, void* data) {
    ko::TDynVar* v = eventVar(data);
    const std::string path = v->getPath();
    const size_t dot = path.find('.');
    // The same cut as in onSwitchVarChange, so that the path fits the keys of m_tracks.
    const std::string key = dot == std::string::npos ? "" : path.substr(dot + 1);
    auto it = m_tracks.find(key);
    if (it == m_tracks.end()) return;
    TBatch batch(*this);
    if (code == ko::VAR_CHILD_REMOVED) {
        if (resetView) resetView();
    } else if (code == ko::VAR_CHANGED || code == ko::VAR_ENABLED) {
        ko::STOP_EVENT stop;
        // The last argument is true for VAR_ENABLED alone, so a change of value does not read the
        // limits and the enabled state again.
        setTrackFromVar(it->second, checkedVar<ko::TIntVar>(data), code == ko::VAR_ENABLED);
    }
}

void TLiveControls::onShutterVarChange(uint8_t code, void* data) {
    TBatch batch(*this);
    // A new value just moves the display, while a change of state or range goes through
    // setShutterRange, which also renews the limits and their label.
    if (code == ko::VAR_CHANGED) {
        auto* v = checkedVar<ko::TIntVar>(data);
        const std::string text = v->asText(measuringMode());
        ko::STOP_EVENT stop;
        showShutter(v->getValue(), text);
    } else if (code == ko::VAR_ENABLED || code == ko::VAR_RANGE) {
        channel().debug("event - shutter change :%d", code);
        auto* v = checkedVar<ko::TIntVar>(data);
        const std::string text = v->asText(measuringMode());
        ko::STOP_EVENT stop;
        setShutterRange(v->getMinimum(), v->getMaximum(), v->getValue(), v->isEnabled(), text);
    }
}

// Both codes do no more than show the value. The limits beside this edit come from the camera
// itself, in updateFastControls.
void TLiveControls::onFastShutterVarChange(uint8_t code, void* data) {
    if (code != ko::VAR_CHANGED && code != ko::VAR_ENABLED) return;
    TBatch batch(*this);
    ko::STOP_EVENT stop;
    view("IntEditFastShutter").value = checkedVar<ko::TIntVar>(data)->getValue();
}

void TLiveControls::onSensitivityVarChange(uint8_t code, void* data) {
    TBatch batch(*this);
    // The track is about to be moved by the device's value; without the guard trTrackChange could
    // take that for the operator's move and set it again.
    ko::STOP_EVENT stop;
    if (code == ko::VAR_CHANGED)
        showSensitivity(checkedVar<ko::TIntVar>(data)->getValue());
    else if (code == ko::VAR_ENABLED) {
        auto* v = checkedVar<ko::TIntVar>(data);
        setSensitivityRange(v->getMinimum(), v->getMaximum(), v->getValue(), v->isEnabled());
    }
}

void TLiveControls::onFastSensitivityVarChange(uint8_t code, void* data) {
    TBatch batch(*this);
    ko::STOP_EVENT stop;
    if (code == ko::VAR_CHANGED)
        showFastSensitivity(checkedVar<ko::TIntVar>(data)->getValue());
    else if (code == ko::VAR_ENABLED) {
        auto* v = checkedVar<ko::TIntVar>(data);
        setFastSensitivityRange(v->getMinimum(), v->getMaximum(), v->getValue(), v->isEnabled());
    }
}

void TLiveControls::onFilterVarChange(uint8_t code, void* data) {
    TBatch batch(*this);
    ko::STOP_EVENT stop;
    if (code == ko::VAR_CHANGED)
        showFilterIndex(checkedVar<ko::TIntVar>(data)->getValue());
    else if (code == ko::VAR_ENABLED) {
        auto* v = checkedVar<ko::TIntVar>(data);
        setFilter(v->getValue(), v->isEnabled());
    } else if (code == ko::VAR_RANGE) {
        // The handler reads the variable as an integer above and as a list here. The entries are
        // replaced before setFilter selects one, so the index refers to the new list.
        auto* v = checkedVar<ko::TListVar>(data);
        view("cbFilter").items.clear();
        view("cbFastFilter").items.clear();
        for (int i = 0; i < v->itemCount(); ++i) {
            view("cbFilter").items.push_back(v->getItem(i));
            view("cbFastFilter").items.push_back(v->getItem(i));
        }
        setFilter(v->getValue(), v->isEnabled());
    }
}

void TLiveControls::onDetectedVarChange(uint8_t code, void*) {
    if (code == ko::VAR_CHANGED && repaintStatus) repaintStatus();
}

void TLiveControls::onExtraLightChange(uint8_t code, void* data) {
    auto* v = checkedVar<ko::TIntVar>(data);
    // This is the variable's own number, not the tag of a control. It is the light's index plus 1,
    // so 0 means that none was given and the event is ignored. Indexes above 9 are turned away in
    // the setters.
    const int i = v->getTag() - 1;
    if (i < 0) return;
    TBatch batch(*this);
    ko::STOP_EVENT stop;
    if (code == ko::VAR_CHANGED)
        setExtraLightValue(i, v->getValue());
    else if (code == ko::VAR_ENABLED)
        setExtraLightRange(i, v);
}

void TLiveControls::onExtraLightSwitchChange(uint8_t code, void* data) {
    auto* v = checkedVar<ko::TBoolVar>(data);
    const int i = v->getTag() - 1;
    if (i < 0) return;
    TBatch batch(*this);
    ko::STOP_EVENT stop;
    if (code == ko::VAR_CHANGED)
        setExtraLightSwitch(i, v->getValue());
    else if (code == ko::VAR_ENABLED)
        setExtraLightSwitchEnabled(i, v);
}

// Shared by the three Axio switches, which differ in the name of the box alone. A removed child
// asks for a reset of the whole view, because single controls cannot tell what else went with it.
void TLiveControls::axioSwitchChange(uint8_t code, void* data, const std::string& box) {
    TBatch batch(*this);
    if (code == ko::VAR_CHILD_REMOVED) {
        if (resetView) resetView();
    } else if (code == ko::VAR_CHANGED) {
        ko::STOP_EVENT stop;
        view(box).checked = checkedVar<ko::TBoolVar>(data)->getValue();
    } else if (code == ko::VAR_ENABLED)
        view(box).enabled = eventVar(data)->isEnabled();
}

void TLiveControls::onReflShutterChange(uint8_t code, void* data) {
    axioSwitchChange(code, data, "CheckBoxReflShutter");
}
void TLiveControls::onSidePortChange(uint8_t code, void* data) {
    axioSwitchChange(code, data, "CheckBoxSidePort");
}
void TLiveControls::onTVTubeChange(uint8_t code, void* data) {
    axioSwitchChange(code, data, "cbTVTube");
}

// Like axioSwitchChange, but for boxes with numbered positions: value 1 selects index 0.
void TLiveControls::axioSelectorChange(uint8_t code, void* data, const std::string& box) {
    TBatch batch(*this);
    if (code == ko::VAR_CHILD_REMOVED) {
        if (resetView) resetView();
    } else if (code == ko::VAR_CHANGED) {
        ko::STOP_EVENT stop;
        view(box).itemIndex = checkedVar<ko::TIntVar>(data)->getValue() - 1;
    } else if (code == ko::VAR_ENABLED)
        view(box).enabled = eventVar(data)->isEnabled();
}

void TLiveControls::onReflectorTurretChange(uint8_t code, void* data) {
    axioSelectorChange(code, data, "cbAxioReflector");
}
void TLiveControls::onExtFilterChange(uint8_t code, void* data) {
    axioSelectorChange(code, data, "cbAxioExtFilter");
}

// The setter is a member pointer so that one function serves three tracks. A new value moves the
// track directly; a change of state calls the setter, which also renews the limits and the group
// box.
void TLiveControls::axioTrackChange(uint8_t code, void* data, const std::string& track,
                                    void (TLiveControls::*setter)(int, int, int, bool)) {
    if (code != ko::VAR_CHANGED && code != ko::VAR_ENABLED) return;
    TBatch batch(*this);
    ko::STOP_EVENT stop;
    auto* v = checkedVar<ko::TIntVar>(data);
    if (code == ko::VAR_CHANGED)
        view(track).position = v->getValue();
    else
        (this->*setter)(v->getMinimum(), v->getMaximum(), v->getValue(), v->isEnabled());
}

void TLiveControls::onFieldDiaphChange(uint8_t code, void* data) {
    axioTrackChange(code, data, "trRefFieldDiaph", &TLiveControls::setRefFieldDiaph);
}
void TLiveControls::onLampIntensChange(uint8_t code, void* data) {
    axioTrackChange(code, data, "trLampIntens", &TLiveControls::setLampIntens);
}
void TLiveControls::onTransFieldChange(uint8_t code, void* data) {
    axioTrackChange(code, data, "trTransField", &TLiveControls::setTransField);
}

// One call fits both codes, since these setters write the value and the enabled state together.
void TLiveControls::zeissSwitchChange(uint8_t code, void* data, void (TLiveControls::*setter)(bool, bool)) {
    if (code != ko::VAR_CHANGED && code != ko::VAR_ENABLED) return;
    TBatch batch(*this);
    ko::STOP_EVENT stop;
    auto* v = checkedVar<ko::TBoolVar>(data);
    (this->*setter)(v->getValue(), v->isEnabled());
}

void TLiveControls::onZeissLampPowerChange(uint8_t code, void* data) {
    zeissSwitchChange(code, data, &TLiveControls::setZeissLampPower);
}
void TLiveControls::onZeissLamp3200KChange(uint8_t code, void* data) {
    zeissSwitchChange(code, data, &TLiveControls::setZeissLamp3200K);
}
void TLiveControls::onZeissLampFLModeChange(uint8_t code, void* data) {
    zeissSwitchChange(code, data, &TLiveControls::setZeissLampFLMode);
}

// Takes two setters: the short one for a new value, the long one when the state changed and limits
// and enabled flag have to be read again.
void TLiveControls::zeissRangeChange(uint8_t code, void* data, void (TLiveControls::*range)(int, int, int, bool),
                                     void (TLiveControls::*value)(int)) {
    if (code != ko::VAR_CHANGED && code != ko::VAR_ENABLED) return;
    TBatch batch(*this);
    ko::STOP_EVENT stop;
    auto* v = checkedVar<ko::TIntVar>(data);
    if (code == ko::VAR_CHANGED)
        (this->*value)(v->getValue());
    else
        (this->*range)(v->getMinimum(), v->getMaximum(), v->getValue(), v->isEnabled());
}

void TLiveControls::onZeissLampChange(uint8_t code, void* data) {
    // The same name twice is intended: setZeissLamp is overloaded, and the parameter types of
    // zeissRangeChange pick the four-argument form first and the one-argument form second.
    zeissRangeChange(code, data, &TLiveControls::setZeissLamp, &TLiveControls::setZeissLamp);
}
void TLiveControls::onZeissMirrorChange(uint8_t code, void* data) {
    zeissRangeChange(code, data, &TLiveControls::setZeissMirror, &TLiveControls::setZeissMirror);
}
void TLiveControls::onZeissPrismChange(uint8_t code, void* data) {
    zeissRangeChange(code, data, &TLiveControls::setZeissPrism, &TLiveControls::setZeissPrism);
}
void TLiveControls::onZeissReflectorChange(uint8_t code, void* data) {
    zeissRangeChange(code, data, &TLiveControls::setZeissReflector, &TLiveControls::setZeissReflector);
}
void TLiveControls::onZeissFilterChange(uint8_t code, void* data) {
    zeissRangeChange(code, data, &TLiveControls::setZeissFilter, &TLiveControls::setZeissFilter);
}

// --- the operator's changes ------------------------------------------------

namespace {

bool among(const std::string& name, std::initializer_list<const char*> names) {
    for (const char* n : names)
        if (name == n) return true;
    return false;
}

// Matches the stem followed by 0 to count - 1, so with a count of 10 LightBox9 fits and LightBox10
// does not.
bool numbered(const std::string& name, const std::string& stem, int count) {
    for (int i = 0; i < count; ++i)
        if (name == stem + std::to_string(i)) return true;
    return false;
}

}  // namespace

// The state is stored before the handler runs, because the handlers read it back through
// control(). It goes through m_views and not view(), so the control the operator has just changed
// is not reported as changed. An unknown name throws std::out_of_range.
void TLiveControls::userCheck(const std::string& name, bool checked) {
    TBatch batch(*this);
    m_views.at(name).checked = checked;
    if (among(name, {"chFlashes", "chActinic", "chSuper", "CheckBoxSidePort", "CheckBoxReflShutter", "cbTVTube"}) ||
        numbered(name, "chUnkn", 6) || numbered(name, "LightBox", 10))
        chUnknownClick(name);
    else if (among(name, {"chLampPower", "chLamp3200K", "chLampFLmode"}))
        CheckBoxClick(name);
    else if (name == "CheckBoxHDR")
        CheckBoxHDRClick();
    else if (name == "CheckBoxRgbLight")
        CheckBoxRgbLightClick();
    else if (name == "cbContratFast" && onFastContrast)
        onFastContrast(checked);
}

// The name decides how a position is read: trUknownChange takes it as reversed, trTrackChange and
// trAxioChange take it as the value itself. A new track has to be added to the fitting list, or
// its moves are stored and go no further.
void TLiveControls::userTrack(const std::string& name, int position) {
    TBatch batch(*this);
    m_views.at(name).position = position;
    if (among(name, {"trActinic", "trSuper"}) || numbered(name, "trUnkn", 6) || numbered(name, "LightTrack", 10))
        trUknownChange(name);
    else if (among(name, {"trSens", "trShutter", "trFastSens", "trLamp"}))
        trTrackChange(name);
    else if (among(name, {"trRefFieldDiaph", "trLampIntens", "trTransField"}))
        trAxioChange(name);
    else if (name == "TrackBar1")
        TrackBar1Change();
}

void TLiveControls::userEdit(const std::string& name, int value, bool enter) {
    TBatch batch(*this);
    m_views.at(name).value = value;
    // A light's percentage is applied on Enter. The other edits are just stored here and are read
    // when their button is clicked.
    if (enter && (among(name, {"edActinic", "edSuper"}) || numbered(name, "edUnkn", 6) ||
                  numbered(name, "LightEdit", 10)))
        edAnyKeyDown(name, 13);
}

// The branches count differently: cbFilterChange writes the index as it is, ComboBoxChange the
// index plus 1, and ComboBoxFilterChange sets a page option, not a device variable.
void TLiveControls::userSelect(const std::string& name, int index) {
    TBatch batch(*this);
    m_views.at(name).itemIndex = index;
    if (among(name, {"cbFilter", "cbFastFilter"}))
        cbFilterChange(name);
    else if (among(name, {"cbAxioReflector", "cbAxioExtFilter", "ComboBoxR", "ComboBoxF", "cbTubeMirror",
                          "cbTubePrism"}))
        ComboBoxChange(name);
    else if (among(name, {"ComboBoxFilter", "ComboBox1"}))
        ComboBoxFilterChange(name);
}

// Clicks store no state of their own; the handlers use what the edits and boxes hold by now. The
// batch matters to Button9Click and btReadDefaultClick, which write views without opening one. A
// name that is not listed has no effect.
void TLiveControls::userClick(const std::string& name) {
    TBatch batch(*this);
    if (among(name, {"btStore", "btStoreFast"}))
        btStoreClick();
    else if (name == "btReadDefault")
        btReadDefaultClick();
    else if (name == "btSetRegion")
        btSetRegionClick();
    else if (name == "Button17")
        Button17Click();
    else if (name == "Button18")
        Button18Click();
    else if (name == "Button13")
        Button13Click();
    else if (name == "Button14")
        Button14Click();
    else if (name == "Button5")
        Button5Click();
    else if (name == "Button6")
        Button6Click();
    else if (name == "Button7")
        Button7Click();
    else if (name == "Button8")
        Button8Click();
    else if (name == "Button9")
        Button9Click();
}

// --- control handlers ------------------------------------------------------

ko::TLaserSort* TLiveControls::enabledSorter() const {
    // Null when no callback is set, when it finds no sorter or when the sorter is disabled, so the
    // handlers below need one test for all three cases.
    ko::TLaserSort* sorter = laserSort ? laserSort() : nullptr;
    return sorter && sorter->isEnabled() ? sorter : nullptr;
}

void TLiveControls::TrackBar1Change() {
    // The top of a vertical track is its lowest position, hence the reversal: position 1000 is 0
    // percent and position 0 is 100 percent.
    if (ko::TLaserSort* sorter = enabledSorter())
        sorter->levelDetect.setPercent((1000 - control("TrackBar1").position) * 0.1);
}

void TLiveControls::Button5Click() {
    if (ko::TLaserSort* sorter = enabledSorter()) sorter->solidDetect.setMinSize(control("edMinSize").value);
}

void TLiveControls::Button6Click() {
    if (ko::TLaserSort* sorter = enabledSorter()) sorter->calibrationClick(0, 0, true);
}

void TLiveControls::Button7Click() {
    if (ko::TLaserSort* sorter = enabledSorter()) sorter->setSpeed(control("IntEdit1").value);
}

void TLiveControls::Button8Click() {
    if (ko::TLaserSort* sorter = enabledSorter())
        sorter->setSortRule(new ko::TSortRule(control("IntEdit2").value, control("IntEdit3").value));
}

void TLiveControls::Button9Click() {
    ko::TLaserSort* sorter = enabledSorter();
    if (!sorter) return;
    if (sorter->isSorting())
        sorter->stopSorting();
    else
        sorter->startSorting();
    // The state is asked again after the call, so the caption follows what the sorter really does
    // and not what was requested.
    view("Button9").text = sorter->isSorting() ? "Stop" : "Start";
}

void TLiveControls::FrViewOVUpbFrameMouseDown(uint8_t shift, int32_t x, int32_t y) {
    ko::TLaserSort* sorter = enabledSorter();
    if (!sorter || !(shift & ko::ssLeft)) return;
    // Shift is tested first, so with Shift and Ctrl both held the click calibrates. Calibration
    // gets the raw pixel, while a move needs it converted to laser coordinates.
    if (shift & ko::ssShift) {
        sorter->calibrationClick(x, y, false);
    } else if (shift & ko::ssCtrl) {
        const TPoint p = sorter->pixelToLaser(x, y);
        sorter->moveTo(p.x, p.y);
    }
}

void TLiveControls::FrViewOVUpbFrameDblClick(int32_t x, int32_t y) {
    ko::TLaserSort* sorter = enabledSorter();
    if (!sorter) return;
    const TPoint p = sorter->pixelToLaser(x, y);
    sorter->setLaser(p.x, p.y, false);
    sorter->setLaser(p.x, p.y, true);
}

// Also serves the Zeiss boxes through CheckBoxClick. The box's tag names the variable: a boolean
// gets the state, an integer 1 or 0. No tag means that nothing was bound, and the click is
// dropped.
void TLiveControls::chUnknownClick(const std::string& sender) {
    if (ko::eventsStopped()) return;
    const TControlView& v = control(sender);
    if (!v.tag) return;
    if (auto* b = dynamic_cast<ko::TBoolVar*>(v.tag))
        b->set(v.checked);
    else if (auto* i = dynamic_cast<ko::TIntVar*>(v.tag))
        i->set(v.checked ? 1 : 0);
}

void TLiveControls::CheckBoxClick(const std::string& sender) { chUnknownClick(sender); }

// Mirrors a value within its range: 1000 in 0 to 1023 gives 23. The sum is taken in 64 bits, since
// two limits near the end of the integers would overflow, and the result is held at the integers'
// limits because a track has to stand somewhere.
int32_t reversedTrackPosition(int32_t minimum, int32_t maximum, int64_t value) {
    return int32_t(std::clamp<int64_t>(int64_t(minimum) + maximum - value, INT32_MIN, INT32_MAX));
}

// The same mirror backwards: position 23 in 0 to 1023 gives 1000 again. A result that does not fit
// an integer is dropped and not clamped, so the variable is not set to a value the operator did
// not choose.
void setFromReversedTrack(ko::TIntVar& var, int32_t position) {
    const int64_t value = int64_t(var.getMinimum()) + var.getMaximum() - position;
    if (value >= INT32_MIN && value <= INT32_MAX) var.set(int32_t(value));
}

void TLiveControls::trUknownChange(const std::string& sender) {
    if (ko::eventsStopped()) return;
    const TControlView& v = control(sender);
    auto* var = dynamic_cast<ko::TIntVar*>(v.tag);
    if (!var) return;
    setFromReversedTrack(*var, v.position);
}

// For tracks that are not reversed: the position is the value. The cast gives null both for an
// empty tag and for a variable of another type, and the move is then ignored.
void TLiveControls::trTrackChange(const std::string& sender) {
    if (ko::eventsStopped()) return;
    const TControlView& v = control(sender);
    if (auto* var = dynamic_cast<ko::TIntVar*>(v.tag)) var->set(v.position);
}

void TLiveControls::trAxioChange(const std::string& sender) { trTrackChange(sender); }

// Turns the typed percentage back into a value: 25 with a maximum of 1023 is 255.75, and adding
// 0.5 before the cut makes it 256. Keys other than Enter are ignored.
void TLiveControls::edAnyKeyDown(const std::string& sender, int key) {
    if (ko::eventsStopped() || key != 13) return;
    const TControlView& v = control(sender);
    auto* var = dynamic_cast<ko::TIntVar*>(v.tag);
    if (!var) return;
    // the edit holds percent of the maximum; a percentage typed far beyond
    // 100 is held at the integers' limits and refused as any beyond the range
    var->set(ko::truncToInt32(var->getMaximum() * double(v.value) * 0.01 + 0.5));
}

void TLiveControls::cbFilterChange(const std::string& sender) {
    if (ko::eventsStopped()) return;
    const TControlView& v = control(sender);
    auto* var = dynamic_cast<ko::TIntVar*>(v.tag);
    // Nothing selected is -1 and is not passed on. The filter's index is used as it is, as
    // showFilterIndex shows the variable's value without subtracting 1.
    if (var && v.itemIndex >= 0) var->set(v.itemIndex);
}

void TLiveControls::ComboBoxChange(const std::string& sender) {
    if (ko::eventsStopped()) return;
    const TControlView& v = control(sender);
    auto* var = dynamic_cast<ko::TIntVar*>(v.tag);
    // These variables count their positions from 1, so the entry at index 2 sets 3; this undoes
    // the subtraction in the setters.
    if (var) var->set(v.itemIndex + 1);
}

// Not suppressed by the guard and not tied to a tag: the live filter mode
// is the page's own setting.
void TLiveControls::ComboBoxFilterChange(const std::string& sender) {
    const int mode = control(sender).itemIndex;
    // The page's own handler takes the place of the configuration variable; the mode is written
    // there just when no handler is set.
    if (onFilterMode)
        onFilterMode(mode);
    else if (auto* v = findInt("cfg.live.filter-mode"))
        v->set(mode);
}

void TLiveControls::btStoreClick() {
    if (ko::eventsStopped()) return;
    TProtocolManager* protocols = GetProtocols();
    // In double, so the protocol gets the fraction that the display cuts off. A maximum of 0 gives
    // 0 and avoids the division.
    auto percent = [](ko::TIntVar* v) {
        const int maximum = v->getMaximum();
        return maximum == 0 ? 0.0 : double(v->getValue()) * 100.0 / maximum;
    };
    // The text form is fixed at 2 here and does not follow measuringMode(), unlike the text on the
    // page.
    if (auto* v = findInt("verdilux.shutter")) protocols->setTextValue("Shutter", v->asText(2));
    if (auto* v = findInt("verdilux.sensitivity")) protocols->setValue("Sensitivity", percent(v));
    // the fast camera's sensitivity under the same name, written last
    if (auto* v = findInt("verdilux.fast.sensitivity")) protocols->setValue("Sensitivity", percent(v));
    for (const auto& [path, info] : m_tracks) {
        auto* v = findInt(path);
        // Disabled lights are left out. The caption serves as the name in the protocol, so a
        // variable's caption decides where its value is stored.
        if (v && v->isEnabled()) protocols->setValue(v->getCaption(), percent(v));
    }
    if (ko::TDynVar* extra = findVar("verdilux.extra")) {
        for (int i = extra->count() - 1; i >= 0; --i) {
            // The node's children are of mixed types. The cast picks the integer ones that carry a
            // kind, which is put before the caption to form the protocol's name.
            auto* v = dynamic_cast<ko::TIntVarEx*>((*extra)[i]);
            if (v && v->isEnabled()) protocols->setValue(v->kind + v->getCaption(), percent(v));
        }
    }
}

// The cast is not checked at run time: it relies on lookupNamed returning an object that really is
// of the named class. Null means there is no camera or no fast one, and callers test for it.
netcam::TFastCamera* TLiveControls::fastCamera() const {
    if (!m_camera) return nullptr;
    return static_cast<netcam::TFastCamera*>(m_camera->lookupNamed("netcam::TFastCamera"));
}

// Reads the settings back from the camera, so after a change the page shows what the camera uses
// and not what was typed. readHdr is false for calls made after a setting: CheckBoxHDRClick calls
// this function itself, and with true the two could call each other again.
void TLiveControls::updateFastControls(bool readHdr) {
    netcam::TFastCamera* fast = fastCamera();
    if (!fast) return;
    TBatch batch(*this);
    int left = 0, top = 0, width = 0, height = 0, binningX = 1, binningY = 1;
    fast->getRegion(left, top, width, height, binningX, binningY);
    view("IntEditLeft").value = left;
    view("IntEditTop").value = top;
    view("IntEditWidth").value = width;
    view("IntEditHeight").value = height;
    // One box stands for both axes, and the horizontal factor decides; a factor other than 1 shows
    // as binned.
    view("chBinning").checked = binningX != 1;
    int minimum = 0, maximum = 0;
    fast->getTimeStepLimits(minimum, maximum);
    const int ts = fast->getTimeStep();
    view("stMinTS").text = std::to_string(minimum) + " [us]";
    view("stMaxTS").text = std::to_string(maximum) + " [us]";
    view("IntEditTS").value = ts;
    // The period is in microseconds; the protocol's "TS" line is the time
    // step of a measurement, whole milliseconds of at least 1 ms. A period
    // it cannot hold exactly leaves the line as it is.
    if (protocolPeriod(ts))
        GetProtocols()->setTextValue("TS", std::to_string(ts / 1000) + "ms");
    else
        channel().warn("the frame period of %d us is no whole number of milliseconds: the protocol's TS stays", ts);
    // The two variables are used again for the shutter; the time step's limits were turned into
    // text before this point.
    fast->getShutterLimits(minimum, maximum);
    view("stMinShutter").text = std::to_string(minimum) + " [us]";
    view("stMaxShutter").text = std::to_string(maximum) + " [us]";
    view("IntEditFastShutter").value = fast->getShutter();
    if (readHdr) {
        view("CheckBoxHDR").visible = fast->hasHdr();
        if (fast->hasHdr()) {
            const bool on = fast->getHdr() != 0;
            // Compared before the box is overwritten, since afterwards both sides would be equal
            // and the click handler would not run.
            const bool changed = control("CheckBoxHDR").checked != on;
            view("CheckBoxHDR").checked = on;
            // a changed box runs its click handler, as a click would
            if (changed) CheckBoxHDRClick();
        }
    }
}

void TLiveControls::btReadDefaultClick() {
    if (ko::eventsStopped()) return;
    ko::CAMERA_RESOLUTION r;
    if (m_camera) m_camera->getPreview().getResolution(-1, r);
    // Fills the edits with the full frame and sends nothing to the camera; the region takes effect
    // through btSetRegion.
    view("IntEditLeft").value = 0;
    view("IntEditTop").value = 0;
    view("IntEditWidth").value = r.width;
    view("IntEditHeight").value = r.height;
}

void TLiveControls::btSetRegionClick() {
    if (ko::eventsStopped()) return;
    netcam::TFastCamera* fast = fastCamera();
    if (!fast) return;
    // The single box sets the factor for both axes: 2 when checked, otherwise 1.
    const int b = control("chBinning").checked ? 2 : 1;
    fast->setRegion(control("IntEditLeft").value, control("IntEditTop").value, control("IntEditWidth").value,
                    control("IntEditHeight").value, b, b);
    updateFastControls(false);
}

void TLiveControls::Button17Click() {
    if (ko::eventsStopped()) return;
    netcam::TFastCamera* fast = fastCamera();
    if (!fast) return;
    const int period = control("IntEditTS").value;
    // Tested before the camera is touched, so a period that the protocol cannot record is not set
    // at all. A period of 2000 us becomes the line "2ms" in updateFastControls.
    if (!protocolPeriod(period))
        ko::raiseError("The frame period of %d us cannot be set: the protocol's time step TS takes whole "
                       "milliseconds, at least 1 ms (1000 us, 2000 us, ...).",
                       period);
    fast->setTimeStep(period);
    updateFastControls(false);
}

void TLiveControls::Button18Click() {
    if (ko::eventsStopped()) return;
    const int value = control("IntEditFastShutter").value;
    channel().debug("Set fast shutter: %d\n", value);
    // The value goes through the variable and not straight to the camera, so other subscribers of
    // the variable can hear of it. The call below then shows what the camera has.
    if (auto* v = dynamic_cast<ko::TIntVar*>(control("Button18").tag)) v->set(value);
    updateFastControls(false);
}

void TLiveControls::CheckBoxHDRClick() {
    if (ko::eventsStopped()) return;
    netcam::TFastCamera* fast = fastCamera();
    if (!fast) return;
    fast->setHdr(control("CheckBoxHDR").checked ? 1 : 0);
    // Must pass false: with true the HDR state would be read again, and a difference would call
    // this handler once more.
    updateFastControls(false);
}

rgbcam::TRgbCam* TLiveControls::rgbCamera() const {
    // A given rgbCam callback replaces the lookup of the registered device, even when it returns
    // null.
    if (rgbCam) return rgbCam();
    TDevice* device = GetRgbCam();
    return device ? ko::checkedCast<rgbcam::TRgbCam>(device) : nullptr;
}

void TLiveControls::CheckBoxRgbLightClick() {
    if (ko::eventsStopped()) return;
    rgbcam::TRgbCam* rgb = rgbCamera();
    if (!rgb) return;
    const bool on = control("CheckBoxRgbLight").checked;
    rgb->light = on;
    // Switching on starts the full countdown, also when an earlier one is still running. Switching
    // off leaves the timer alone; its last tick then just switches off once more.
    if (on) {
        m_rgbLightCountdown = RGB_LIGHT_TICKS;
        m_timerRgbLight.setEnabled(true);
    }
}

// The light switches itself off a while after it was switched on.
void TLiveControls::TimerRgbLightTimer() {
    // Each tick lowers the count, and the one that brings it to 0 switches the light off, so
    // RGB_LIGHT_TICKS is the number of timer periods the light stays on.
    if (--m_rgbLightCountdown > 0) return;
    TBatch batch(*this);
    m_timerRgbLight.setEnabled(false);
    // The box must be cleared before the handler is called, because the handler reads it: a box
    // still checked would keep the light on and start the countdown again.
    view("CheckBoxRgbLight").checked = false;
    CheckBoxRgbLightClick();
}

void TLiveControls::Button13Click() {
    if (ko::eventsStopped()) return;
    if (rgbcam::TRgbCam* rgb = rgbCamera()) rgb->exposure = double(control("IntEdit4").value);
}

void TLiveControls::Button14Click() {
    if (ko::eventsStopped()) return;
    plc::TPlcDevice* plc = m_camera ? m_camera->getPlc() : nullptr;
    // The connection is tested again at the click, since it may have been lost after
    // updateControls showed the page.
    if (!plc || !plc->isConnected() || plc->type != 1) return;
    // The targets go to words 4010 to 4012, while TimerPLCTimer reads 4020 to 4022. The texts on
    // the page therefore change when a reading arrives, not when the button is pressed.
    plc->writeWord(4010, control("IntEditPlcX").value);
    plc->writeWord(4011, control("IntEditPlcY").value);
    plc->writeWord(4012, control("IntEditPlcZ").value);
}

void TLiveControls::TimerPLCTimer() {
    plc::TPlcDevice* plc = m_camera ? m_camera->getPlc() : nullptr;
    if (!plc) return;
    TBatch batch(*this);
    // The words listed here have to match those passed to pollWords below; a word that is not
    // polled would leave its text as it is.
    const std::pair<int, const char*> positions[] = {
        {4020, "StaticTextPlcX"}, {4021, "StaticTextPlcY"}, {4022, "StaticTextPlcZ"}};
    // the words are read on a job (a silent PLC takes seconds): each tick
    // shows what the last read found and starts the next one
    const std::map<int32_t, int32_t> found = plc->pollWords({4020, 4021, 4022});
    for (const auto& [word, text] : positions) {
        // a failed read leaves the last position shown
        auto it = found.find(word);
        if (it != found.end()) view(text).text = std::to_string(it->second);
    }
}

void TLiveControls::measurementRuns(bool on) {
    // Stored as well as applied, because updateControls may run during a measurement and must not
    // start the timer then. Afterwards the timer resumes only if the position panel is shown.
    m_measuring = on;
    m_timerPlc.setEnabled(!on && control("pnPlcPosition").visible);
}

}  // namespace verdilux
