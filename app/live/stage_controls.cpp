/*
 * Keeps the state of the XY table's and the two microscopes' controls and links it with the device
 * variables. An operator's action enters through a user... method, which updates the control and
 * passes on to a handler that sets a variable. The variable's event comes back through xyEvent or
 * axisEvent to the setters, which rewrite the controls. During such an event a STOP_EVENT is held,
 * and the handlers return early, so showing a value does not set it again. Changes are gathered
 * under TBatch and reported by name when the outermost batch ends. Position lists and two-step
 * moves build on the same variables.
 */
#include "app/live/stage_controls.h"

#include <fcntl.h>
#include <linux/joystick.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <strings.h>

#include "app/live/live_page.h"
#include "base/int_cast.h"
#include "base/logger.h"
#include "base/stop_event.h"
#include "config/folders.h"
#include "config/tconfig.h"

namespace verdilux {

namespace {

ko::Logger& stageChannel() {
    static ko::Logger log("TLiveTab");
    return log;
}

// Null covers a missing root, a missing path and a node of another type alike; the callers take it
// as "this stage is not there" and skip it.
ko::TDynVar* findStageVar(const std::string& path) {
    ko::TNamed* root = var::root();
    if (!root || !ko::hasVar(root, path)) return nullptr;
    return dynamic_cast<ko::TDynVar*>(root->find(path));
}
ko::TIntVar* findStageInt(const std::string& path) { return dynamic_cast<ko::TIntVar*>(findStageVar(path)); }
ko::TBoolVar* findStageBool(const std::string& path) { return dynamic_cast<ko::TBoolVar*>(findStageVar(path)); }

const char* const kNodes[2] = {"verdilux.axio", "verdilux.zeiss"};
const char* const kAxisNames[3] = {"x", "y", "z"};

// The slash is kept so that a file name can be appended directly: "/cfg/xy.ini" gives "/cfg/". A
// bare file name gives an empty folder, which leaves the appended name relative.
std::string folderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// A real number as the real edit shows it: no trailing zeros.
std::string realText(double x) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.15g", x);
    return buf;
}

// Owns the descriptor and closes it. The axis values are kept between reads because joydev reports
// changes, not the current position.
class TJoydev : public TJoystick {
public:
    explicit TJoydev(int fd) : m_fd(fd) {}
    ~TJoydev() override { ::close(m_fd); }
    bool read(int& x, int& y) override {
        js_event e;
        for (;;) {
            // Drains the queue up to the newest event; the descriptor is non-blocking, so an empty
            // queue makes read fail and ends the loop instead of waiting.
            const ssize_t n = ::read(m_fd, &e, sizeof e);
            if (n != static_cast<ssize_t>(sizeof e)) break;
            // The type is tested as a bit because joydev marks the state it sends on opening with
            // an additional flag; those events count too. Axes beyond the first two are ignored.
            if ((e.type & JS_EVENT_AXIS) && e.number < 2) m_axes[e.number] = e.value;
        }
        // joydev: -32767 .. 32767, the centre at 0
        x = m_axes[0] + 32768;
        y = m_axes[1] + 32768;
        // True without a new event as well: a stick held still sends nothing, yet its last
        // position has to keep the stage moving.
        return true;
    }

private:
    int m_fd;
    int m_axes[2] = {0, 0};
};

}  // namespace

const char* const TStageControls::kBadName = "A position needs a name without commas.";

std::unique_ptr<TJoystick> openSystemJoystick(const std::string& device) {
    // O_NONBLOCK is what lets TJoydev::read stop at an empty queue. A device that cannot be opened
    // gives null, and the joystick timer's handler then does nothing.
    const int fd = ::open(device.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return nullptr;
    return std::make_unique<TJoydev>(fd);
}

// Groups changes into one report. Setters open their own batch and call each other, so the counter
// lets the flush happen once, at the end of the outermost one.
class TStageControls::TBatch {
public:
    explicit TBatch(TStageControls& c) : m_c(c) { ++m_c.m_batch; }
    ~TBatch() {
        if (--m_c.m_batch == 0) m_c.flush();
    }

private:
    TStageControls& m_c;
};

// Both timers are created switched off: updateStages starts the joystick's when there is an XY
// table, and startMove starts the other with the pause it needs.
TStageControls::TStageControls(TLiveControls* binder)
    : m_binder(binder),
      m_timerJoy(150, [this] { TimerJoyTimer(); }, false),
      m_moveTimer(1000, [this] { endMove(); }, false) {
    xyFile = folders().getXYIniFile();
    const std::string dir = folderOf(xyFile);
    // The microscopes' position files lie in the same folder as the XY table's file.
    axioFile = dir + "axio.ini";
    zeissFile = dir + "zeiss.ini";
    const TConfig* cfg = GetConfig();
    // The four configured speeds go to indexes 1 .. 4, so a joystick level is the index itself; at
    // level 0 TimerJoyTimer multiplies by 0.
    for (int i = 0; i < 4; ++i) stageFactors[i + 1] = cfg->options.speed[i];
    makeViews();
    joystick = openSystemJoystick();
    // Without a binder the controls still work on their own, but nothing here calls bindVariables
    // or updateStages.
    if (!m_binder) return;
    TLiveControls::TBindRow row{"", TLiveControls::NODE, {}, {}, {}, "", {}};
    row.listener = [this](bool bind) { bindVariables(bind); };
    m_binder->addRow(row);
    m_binder->updateStages = [this] { updateStages(); };
}

TStageControls::~TStageControls() {
    // The subscribed handlers carry `this` and have to go before the object does. The call also
    // marks controls, so onControlsChanged can still be called from here.
    bindVariables(false);
    if (m_binder) m_binder->updateStages = nullptr;
}

void TStageControls::add(const std::string& name, bool enabled) { m_views[name].enabled = enabled; }

void TStageControls::makeViews() {
    // The controls are written through m_views and not through view(), so building them marks
    // nothing as changed.
    for (const char* n : {"trXYx", "trXYy", "edXYx", "edXYy", "lbMinXYx", "lbMaxXYx", "lbMinXYy", "lbMaxXYy",
                          "ButtonUpXY", "ButtonDownXY", "cbPositionXY", "btStoreXY", "btDeleteXY", "btDeleteAll",
                          "btMove"})
        add(n);
    m_views["trXYx"].maximum = 7600;
    m_views["trXYy"].maximum = 5000;
    m_views["ButtonUpXY"].text = "Up";
    m_views["ButtonDownXY"].text = "Down";
    m_views["btStoreXY"].text = "Store";
    m_views["btDeleteXY"].text = "Delete";
    m_views["btDeleteAll"].text = "Delete All";
    m_views["btMove"].text = "Move";
    m_views["StaticText1"].text = "[mm]";
    m_views["StaticText2"].text = "[mm]";
    // Indexed by microscope, axis and role. The role order track, text, sheet, minimum, maximum
    // has to match the assignments in the loop, and the first index has to match TMicroscope, to
    // which it is cast.
    const char* axes[2][3][5] = {
        {{"trAxioX", "stAxioX", "AxioSheetX", "lbAxioXmin", "lbAxioXmax"},
         {"trAxioY", "stAxioY", "AxioSheetY", "lbAxioYmin", "lbAxioYmax"},
         {"trAxioZ", "stAxioZ", "AxioSheetZ", "lbAxioZmin", "lbAxioZmax"}},
        {{"ZeissTrackX", "ZeissTextX", "ZeissSheetX", "ZeissLabelXmin", "ZeissLabelXmax"},
         {"ZeissTrackY", "ZeissTextY", "ZeissSheetY", "ZeissLabelYmin", "ZeissLabelYmax"},
         {"ZeissTrackZ", "ZeissTextZ", "ZeissSheetZ", "ZeissLabelZmin", "ZeissLabelZmax"}}};
    const char* knobs[2][3] = {{"KnobX", "KnobY", "KnobZ"}, {"ZeissKnobX", "ZeissKnobY", "ZeissKnobZ"}};
    for (int m = 0; m < 2; ++m)
        for (int k = 0; k < 3; ++k) {
            TAxis& a = m_axes[m][k];
            a.track = axes[m][k][0];
            a.text = axes[m][k][1];
            a.sheet = axes[m][k][2];
            a.lbMin = axes[m][k][3];
            a.lbMax = axes[m][k][4];
            for (int i = 0; i < 5; ++i) add(axes[m][k][i]);
            add(knobs[m][k]);
            const TMicroscope micro = static_cast<TMicroscope>(m);
            const int number = k + 1;
            // The loop counts axes from 0, the rest of the class from 1. This handler on the
            // built-in knob is also the one useKnob copies to a knob from outside.
            a.own.OnChange = [this, micro, number](ko::TKnob*) { axisChange(micro, number); };
        }
    for (const char* n : {"AxioPageControl", "cbAxioXYZ", "btUp", "btDown", "btAxioMove", "btAxioStore",
                          "AxioButtonDel", "btAxioDelete", "ZeissPageControl", "ZeissComboBoxPos",
                          "ZeissSpeedButtonUp", "ZeissSpeedButtonDown", "ZeissSpeedButtonMove", "ZeissButtonStore",
                          "ZeissButtonDelete", "ZeissButtonDeleteAll"})
        add(n);
}

// Access for writing: each call marks the control as changed, whether or not the caller alters it,
// so reading goes through control(). The returned reference stays valid while other controls are
// added, as map nodes do not move.
TControlView& TStageControls::view(const std::string& name) {
    auto it = m_views.find(name);
    if (it == m_views.end()) throw std::out_of_range("TStageControls::view -> no control " + name);
    // A name is listed once however often it is touched, in the order of the first touch.
    bool listed = false;
    for (const std::string& d : m_dirty) listed = listed || d == name;
    if (!listed) m_dirty.push_back(name);
    return it->second;
}

const TControlView& TStageControls::control(const std::string& name) const {
    auto it = m_views.find(name);
    if (it == m_views.end()) throw std::out_of_range("TStageControls::control -> no control " + name);
    return it->second;
}

std::vector<std::string> TStageControls::controlNames() const {
    std::vector<std::string> names;
    for (const auto& [n, v] : m_views) names.push_back(n);
    return names;
}

void TStageControls::flush() {
    if (m_dirty.empty()) return;
    std::vector<std::string> names;
    // The list is emptied before the callback runs. Controls the callback changes itself then
    // start a new list instead of altering the one being reported.
    names.swap(m_dirty);
    if (onControlsChanged) onControlsChanged(names);
}

ko::TKnob& TStageControls::knob(TMicroscope m, int k) { return *axis(m, k).knob; }

// Replaces the knob of an axis; null goes back to the built-in one. The position moves along,
// because setAxis and axisChange count it as part of the axis value.
void TStageControls::useKnob(TMicroscope m, int k, ko::TKnob* knob) {
    TAxis& a = axis(m, k);
    ko::TKnob* next = knob ? knob : &a.own;
    if (next == a.knob) return;
    next->Position = a.knob->Position;
    next->OnChange = a.own.OnChange;
    // The built-in knob keeps its handler even while unused, since it is the source of the copy
    // for the next knob.
    if (a.knob != &a.own) a.knob->OnChange = nullptr;
    a.knob = next;
}

const TPositionList& TStageControls::positions(int stage) const { return m_lists.at(stage); }

// Stage numbers: 0 is the XY table, 1 and 2 are the microscopes. For the latter, stage - 1 is the
// index into kNodes.
std::string TStageControls::listName(int stage) const {
    return stage == 0 ? "cbPositionXY" : stage == 1 ? "cbAxioXYZ" : "ZeissComboBoxPos";
}

void TStageControls::showList(int stage) {
    TControlView& v = view(listName(stage));
    v.items.clear();
    for (const TPosition& p : m_lists[stage]) v.items.push_back(p.name);
    // A selection beyond the end of a shortened list is dropped; one still inside it stays at its
    // index.
    if (v.itemIndex >= static_cast<int>(v.items.size())) v.itemIndex = -1;
}

// --- construction and units ------------------------------------------------

void TStageControls::loadXYPositions() {
    TBatch batch(*this);
    m_lists[0] = loadPositions(xyFile);
    showList(0);
}

void TStageControls::loadAxioPositions() {
    TBatch batch(*this);
    m_lists[1] = loadPositions(axioFile);
    showList(1);
    // The controls start on the first axis with the focus taken as up, so Down is offered and Up
    // is not, as after upClick.
    view("AxioPageControl").itemIndex = 0;
    view("btDown").enabled = true;
    view("btUp").enabled = false;
}

void TStageControls::loadZeissPositions() {
    TBatch batch(*this);
    m_lists[2] = loadPositions(zeissFile);
    showList(2);
    view("ZeissPageControl").itemIndex = 0;
    view("ZeissSpeedButtonDown").enabled = true;
    view("ZeissSpeedButtonUp").enabled = false;
}

void TStageControls::setDisplayUnits() {
    TBatch batch(*this);
    // This sets the unit labels alone. The numbers beside them take up the new unit when
    // setXYRange or setXYValue next runs.
    m_inch = GetConfig()->options.us.value;
    view("StaticText1").text = view("StaticText2").text = m_inch ? "[inch]" : "[mm]";
}

std::string TStageControls::fixedText(double x, int precision, int digits) {
    char buf[64];
    // Counts the digits before the point: 12345.6 has 5. Anything under 1 counts as one digit,
    // which also keeps 0 away from log10.
    const double whole = std::fabs(x) < 1 ? 1 : std::floor(std::log10(std::fabs(x))) + 1;
    // With precision 5 and one decimal, 12345.6 stays "12345.6", while 123456 has 6 digits and
    // turns to "1.2346E+5".
    if (std::isfinite(x) && whole <= precision) {
        std::snprintf(buf, sizeof buf, "%.*f", digits, x);
        return buf;
    }
    std::snprintf(buf, sizeof buf, "%.*E", precision - 1, x);
    // "1.2346E+05" -> "1.2346E+5"
    std::string s = buf;
    const size_t e = s.find('E');
    // Infinity and NaN print without an "E" and pass unchanged. The last exponent digit is kept,
    // so "E+00" ends as "E+0".
    if (e != std::string::npos && e + 2 < s.size()) {
        size_t d = e + 2;
        while (d + 1 < s.size() && s[d] == '0') s.erase(d, 1);
    }
    return s;
}

// --- binder ----------------------------------------------------------------

void TStageControls::bindVar(const std::string& path, ko::TVarChange handler, bool bind, ko::TDynVar** keep) {
    // `keep` is cleared before anything else, so the caller ends with null when the variable is
    // missing or is being unbound.
    ko::TDynVar* v = findStageVar(path);
    if (keep) *keep = nullptr;
    if (!v) return;
    // Removing the handler first makes a repeated bind harmless: the variable is left with one
    // subscription and reports each change once.
    v->unsubscribe(handler);
    if (!bind) return;
    v->subscribe(handler);
    if (keep) *keep = v;
}

void TStageControls::bindVariables(bool bind) {
    TBatch batch(*this);
    // The tags are pointers to variables that the handlers use later. They are cleared first, so a
    // control whose variable has gone is not left with an old pointer.
    for (const char* c : {"trXYx", "edXYx", "trXYy", "edXYy", "ButtonUpXY", "ButtonDownXY"}) view(c).tag = nullptr;
    // 13: the XY table
    bindVar("verdilux.xy", {this, &TStageControls::onXYNodeChange}, bind, nullptr);
    ko::TDynVar* v = nullptr;
    if (findStageInt("verdilux.xy.x")) {
        bindVar("verdilux.xy.x", {this, &TStageControls::onXYXChange}, bind, &v);
        // When unbinding, v is null here, so the same lines set the tags or clear them.
        view("trXYx").tag = view("edXYx").tag = v;
    }
    if (findStageInt("verdilux.xy.y")) {
        bindVar("verdilux.xy.y", {this, &TStageControls::onXYYChange}, bind, &v);
        view("trXYy").tag = view("edXYy").tag = v;
    }
    if (findStageInt("verdilux.xy.z")) {
        bindVar("verdilux.xy.z", {this, &TStageControls::onXYZChange}, bind, &v);
        view("ButtonUpXY").tag = view("ButtonDownXY").tag = v;
    }
    m_doorVar = nullptr;
    m_initRunVar = nullptr;
    if (findStageBool("verdilux.xy.door")) {
        bindVar("verdilux.xy.door", {this, &TStageControls::onDoorChange}, bind, &v);
        // The type was established by findStageBool just above, so static_cast is enough.
        m_doorVar = static_cast<ko::TBoolVar*>(v);
    }
    if (findStageBool("verdilux.xy.InitRun")) {
        bindVar("verdilux.xy.InitRun", {this, &TStageControls::onInitRunChange}, bind, &v);
        m_initRunVar = static_cast<ko::TBoolVar*>(v);
    }
    // 14, 15: the microscopes' axes; the track bars and knobs carry the axis number
    const ko::TVarChange handlers[2][3] = {
        {{this, &TStageControls::onAxioXChange}, {this, &TStageControls::onAxioYChange},
         {this, &TStageControls::onAxioZChange}},
        {{this, &TStageControls::onZeissXChange}, {this, &TStageControls::onZeissYChange},
         {this, &TStageControls::onZeissZChange}}};
    bindVar("verdilux.axio", {this, &TStageControls::onAxioNodeChange}, bind, nullptr);
    // Mouse dragging in the live image is allowed as soon as one microscope node exists; liveMouse
    // tests this flag first.
    m_dragBound = false;
    for (int m = 0; m < 2; ++m) {
        if (bind && findStageVar(kNodes[m])) m_dragBound = true;
        for (int k = 0; k < 3; ++k) {
            TAxis& a = m_axes[m][k];
            a.var = nullptr;
            const std::string path = std::string(kNodes[m]) + "." + kAxisNames[k];
            // A missing axis keeps a null variable, and axisChange then ignores its track bar and
            // knob.
            if (!findStageInt(path)) continue;
            bindVar(path, handlers[m][k], bind, &v);
            a.var = static_cast<ko::TIntVar*>(v);
        }
    }
}

void TStageControls::updateStages() {
    TBatch batch(*this);
    // The joystick is stopped first and started again below if the XY table is found, so it does
    // not go on driving a table that has been removed.
    m_timerJoy.setEnabled(false);
    const auto widen = [this](const char* panel, int width) {
        if (!m_binder) return;
        m_binder->changeControl(panel).visible = true;
        // The width is the camera panel, the stage's panel and the extra together: 300 and 200
        // with 20 give 520.
        m_binder->changeControl("pgControls").width =
            m_binder->control("pnCamera").width + m_binder->control(panel).width + width;
    };
    // 9: the XY table
    if (ko::TDynVar* node = findStageVar("verdilux.xy")) {
        widen("pnXY", 20);
        m_timerJoy.setEnabled(true);
        for (const char* c : {"btStoreXY", "btDeleteAll", "btDeleteXY", "btMove", "cbPositionXY"})
            view(c).enabled = node->isEnabled();
        if (auto* v = findStageInt("verdilux.xy.x")) setXYRange(0, v->getMinimum(), v->getMaximum(), v->getValue(), v->isEnabled());
        if (auto* v = findStageInt("verdilux.xy.y")) setXYRange(1, v->getMinimum(), v->getMaximum(), v->getValue(), v->isEnabled());
        if (auto* v = findStageInt("verdilux.xy.z")) enableXYZButtons(v->isEnabled());
    }
    // 10, 11: the microscopes (their children looked up in any case)
    for (int m = 0; m < 2; ++m) {
        if (findStageVar(kNodes[m])) widen(m == AXIO ? "pnAxio" : "pnZeiss", 20);
        // An axis that does not exist does not count here; one that exists but is disabled blocks
        // the position buttons.
        bool allEnabled = true;
        for (int k = 0; k < 3; ++k) {
            auto* v = findStageInt(std::string(kNodes[m]) + "." + kAxisNames[k]);
            if (!v) continue;
            allEnabled = allEnabled && v->isEnabled();
            setAxis(static_cast<TMicroscope>(m), k + 1, v->getMinimum(), v->getMaximum(), v->getValue(), v->isEnabled());
        }
        if (m == AXIO) enableAxioPositions(allEnabled);
    }
}

// --- setters ---------------------------------------------------------------

void TStageControls::setXYRange(int a, int minimum, int maximum, int value, bool enabled) {
    // The limits have to be in the track before setXYValue runs at the end, because it computes
    // the reversed position from them.
    TBatch batch(*this);
    const bool x = a == 0;
    TControlView& track = view(x ? "trXYx" : "trXYy");
    track.enabled = enabled;
    view(x ? "edXYx" : "edXYy").enabled = enabled;
    track.minimum = minimum;
    track.maximum = maximum;
    const int d = m_inch ? 1 : 0;
    view(x ? "lbMinXYx" : "lbMinXYy").text = fixedText(toDisplay(minimum), 5, d);
    view(x ? "lbMaxXYx" : "lbMaxXYy").text = fixedText(toDisplay(maximum), 5, d);
    // A tenth of the range, 760 for 0 .. 7600. The difference is taken in double, as it can exceed
    // an int.
    track.frequency = static_cast<int>((static_cast<double>(maximum) - minimum) * 0.1);
    setXYValue(a, value);
}

void TStageControls::setXYValue(int a, int value) {
    TBatch batch(*this);
    const bool x = a == 0;
    TControlView& track = view(x ? "trXYx" : "trXYy");
    track.position = reversedTrackPosition(track.minimum, track.maximum, value);
    view(x ? "edXYx" : "edXYy").text = realText(TLivePage::toDecimals(toDisplay(value), m_inch ? 1 : 0));
}

void TStageControls::enableXYZButtons(bool enabled) {
    TBatch batch(*this);
    view("ButtonDownXY").enabled = enabled;
    view("ButtonUpXY").enabled = enabled;
}

// Sets range, labels and state of one axis, then its value through the overload below. If the
// range cannot be shown, the numbers are logged and the value is not applied.
void TStageControls::setAxis(TMicroscope m, int k, int minimum, int maximum, int value, bool enabled) {
    static const char* const names[2] = {"setAxio", "setZeiss"};
    try {
        TBatch batch(*this);
        TAxis& a = axis(m, k);
        // The Axio's sheets disappear with a disabled axis, while the Zeiss's stay visible with
        // their track bar and knob disabled.
        if (m == AXIO) view(a.sheet).visible = enabled;
        TControlView& track = view(a.track);
        track.enabled = enabled;
        const std::string knobName = std::string(m == AXIO ? "Knob" : "ZeissKnob") + "XYZ"[k - 1];
        view(knobName).enabled = enabled;
        // One track step stands for 10 raw units, and the knob supplies what lies between: raw
        // limits 0 .. 25000 become 0 .. 2500.
        track.minimum = static_cast<int>(minimum * 0.1);
        track.maximum = static_cast<int>(maximum * 0.1);
        // The Z axes have scales of their own: the Zeiss shows the raw number, the Axio 25000 as
        // "2.5000". X and Y show 25000 as "25.000".
        if (m == ZEISS && k == 3) {
            view(a.lbMin).text = std::to_string(minimum);
            view(a.lbMax).text = std::to_string(maximum);
        } else if (k == 3) {
            view(a.lbMin).text = fixedText(minimum * 0.0001, 6, 4);
            view(a.lbMax).text = fixedText(maximum * 0.0001, 6, 4);
        } else {
            view(a.lbMin).text = fixedText(minimum * 0.001, 5, 3);
            view(a.lbMax).text = fixedText(maximum * 0.001, 5, 3);
        }
        track.frequency = static_cast<int>((track.maximum - track.minimum) * 0.1);
    } catch (const std::exception&) {
        const char* sep = (m == AXIO && k == 2) ? " value" : " value:";
        stageChannel().error(std::string(names[m]) + "XYZ"[k - 1] + " min:" + std::to_string(minimum) + " max:" +
                        std::to_string(maximum) + sep + std::to_string(value));
        return;
    }
    // Comes last, since the track position depends on the limits just set.
    setAxis(m, k, value);
}

void TStageControls::setAxis(TMicroscope m, int k, int value) {
    static const char* const names[2] = {"setAxio", "setZeiss"};
    try {
        TBatch batch(*this);
        TAxis& a = axis(m, k);
        TControlView& track = view(a.track);
        // The knob's share is taken off before the track is placed, the reverse of axisChange.
        // With limits 0 .. 2500 and the knob at 7, the value 10007 gives 2500 - 1000 = 1500, and
        // axisChange makes (2500 - 1500) * 10 + 7 = 10007 of it again.
        const int knob = a.knob->Position;
        if (m == AXIO)
            track.position = ko::truncToInt32(track.maximum - ((double(value) - knob) * 0.1 - track.minimum));
        else
            track.position = reversedTrackPosition(track.minimum, track.maximum, (int64_t(value) - knob) / 10);
        if (m == ZEISS && k == 3)
            view(a.text).text = std::to_string(value);
        else if (k == 3)
            view(a.text).text = fixedText(value * 0.0001, 6, 4);
        else
            view(a.text).text = fixedText(value * 0.001, 5, 3);
    } catch (const std::exception&) {
        stageChannel().error(std::string(names[m]) + "XYZ"[k - 1] + " value:" + std::to_string(value));
    }
}

void TStageControls::enableAxioPositions(bool enabled) {
    TBatch batch(*this);
    for (const char* c : {"btUp", "btDown", "cbAxioXYZ", "btAxioMove", "btAxioStore", "AxioButtonDel", "btAxioDelete"})
        view(c).enabled = enabled;
}

ko::TKnob* TStageControls::activeKnob() {
    // The first microscope that exists decides, so with both present the Axio's knob is used. The
    // open page picks the axis, and without a valid page there is no knob.
    for (int m = 0; m < 2; ++m) {
        if (!findStageVar(kNodes[m])) continue;
        const int sheet = control(m == AXIO ? "AxioPageControl" : "ZeissPageControl").itemIndex;
        if (sheet < 0 || sheet > 2) return nullptr;
        return m_axes[m][sheet].knob;
    }
    return nullptr;
}

// --- the operator's changes ------------------------------------------------

void TStageControls::userTrack(const std::string& name, int position) {
    TControlView& v = m_views.at(name);
    // An unchanged position ends here. The joystick timer calls this at every tick, even with the
    // stick at rest, and must not set the variables each time.
    if (v.position == position) return;
    {
        // The batch closes before the handler runs, so the new position is not held back until
        // after the variable's own changes, unless the caller has a batch open.
        TBatch batch(*this);
        view(name).position = position;
    }
    if (name == "trXYx" || name == "trXYy") {
        trXYchange(name);
        return;
    }
    // A track bar of a microscope is recognised by its name; any other name does nothing further.
    for (int m = 0; m < 2; ++m)
        for (int k = 0; k < 3; ++k)
            if (m_axes[m][k].track == name) axisChange(static_cast<TMicroscope>(m), k + 1);
}

void TStageControls::userEdit(const std::string& name, const std::string& text, bool enter) {
    {
        TBatch batch(*this);
        // The text goes into the control first, because edXYKeyDown reads it from there.
        view(name).text = text;
    }
    // leaving the field acts as Enter
    (void)enter;
    edXYKeyDown(name, 13);
}

void TStageControls::userSelect(const std::string& name, int index, const std::string& text) {
    TBatch batch(*this);
    TControlView& v = view(name);
    v.itemIndex = index;
    // A valid index shows that item's text and any other index the typed text. storeClick later
    // takes the position's name from here, so a new name can be typed.
    v.text = index >= 0 && index < static_cast<int>(v.items.size()) ? v.items[index] : text;
}

void TStageControls::userSheet(const std::string& name, int page) {
    TBatch batch(*this);
    view(name).itemIndex = page;
}

void TStageControls::userPress(const std::string& name, bool down) {
    if (ko::eventsStopped()) return;
    // The tag is the table's Z variable, set by bindVariables. It receives 1 while Up is held, 2
    // while Down is held and 0 on release; without a variable the press is ignored.
    auto* v = dynamic_cast<ko::TIntVar*>(control(name).tag);
    if (!v) return;
    if (name == "ButtonUpXY") v->set(down ? 1 : 0);
    if (name == "ButtonDownXY") v->set(down ? 2 : 0);
}

void TStageControls::userClick(const std::string& name) {
    if (ko::eventsStopped()) return;
    // Built once and shared by all instances, which is why the entries take the object as a
    // parameter and capture nothing.
    static const std::map<std::string, std::function<void(TStageControls&)>> clicks = {
        {"btStoreXY", [](TStageControls& c) { c.storeClick(0); }},
        {"btDeleteXY", [](TStageControls& c) { c.deleteClick(0); }},
        {"btDeleteAll", [](TStageControls& c) { c.deleteAllClick(0); }},
        {"btMove", [](TStageControls& c) { c.moveClick(0); }},
        {"btAxioStore", [](TStageControls& c) { c.storeClick(1); }},
        {"AxioButtonDel", [](TStageControls& c) { c.deleteClick(1); }},
        {"btAxioDelete", [](TStageControls& c) { c.deleteAllClick(1); }},
        {"btAxioMove", [](TStageControls& c) { c.moveClick(1); }},
        {"btUp", [](TStageControls& c) { c.upClick(AXIO); }},
        {"btDown", [](TStageControls& c) { c.downClick(AXIO); }},
        {"ZeissButtonStore", [](TStageControls& c) { c.storeClick(2); }},
        {"ZeissButtonDelete", [](TStageControls& c) { c.deleteClick(2); }},
        {"ZeissButtonDeleteAll", [](TStageControls& c) { c.deleteAllClick(2); }},
        {"ZeissSpeedButtonMove", [](TStageControls& c) { c.moveClick(2); }},
        {"ZeissSpeedButtonUp", [](TStageControls& c) { c.upClick(ZEISS); }},
        {"ZeissSpeedButtonDown", [](TStageControls& c) { c.downClick(ZEISS); }},
    };
    auto it = clicks.find(name);
    // A click that arrives for a disabled button is dropped, so a second Move cannot start while
    // the first has its button switched off.
    if (it != clicks.end() && control(name).enabled) it->second(*this);
}

// --- handlers ----------------------------------------------------------------

void TStageControls::trXYchange(const std::string& sender) {
    // While a variable's event is being shown, the track bar's own change arrives here and must
    // not be written back.
    if (ko::eventsStopped()) return;
    auto* v = dynamic_cast<ko::TIntVar*>(control(sender).tag);
    if (!v) return;
    setFromReversedTrack(*v, control(sender).position);
}

void TStageControls::edXYKeyDown(const std::string& sender, int key) {
    if (ko::eventsStopped() || key != 13) return;
    auto* v = dynamic_cast<ko::TIntVar*>(control(sender).tag);
    if (!v) return;
    const std::string& text = control(sender).text;
    char* end = nullptr;
    const double x = std::strtod(text.c_str(), &end);
    // The whole text has to be a number: an empty field, "abc" and "12x" leave the variable as it
    // is.
    if (text.empty() || end == text.c_str() || *end != '\0') return;
    const double raw = std::trunc(fromDisplay(x));
    // The negated form refuses NaN too, and the cast below is reached by values that fit an int.
    if (!(raw >= -2147483648.0 && raw <= 2147483647.0)) return;
    v->set(static_cast<int>(raw));
}

void TStageControls::TimerJoyTimer() {
    if (!joystick) return;
    int rx = 0, ry = 0;
    if (!joystick->read(rx, ry)) return;
    const TLivePage::TStep step = TLivePage::joystickStep(rx, ry);
    const auto speed = [this](int level) {
        // Levels beyond 4 use the fastest speed, and the sign gives the direction: -2 yields
        // -stageFactors[2].
        const int n = std::abs(level) > 4 ? 4 : std::abs(level);
        return (level > 0 ? 1 : level < 0 ? -1 : 0) * stageFactors[n];
    };
    const std::pair<const char*, int> moves[2] = {{"trXYx", speed(step.x)}, {"trXYy", speed(step.y)}};
    for (const auto& [name, by] : moves) {
        const TControlView& t = control(name);
        // The step is subtracted because the track runs against the value. At the limits the
        // position stays put, and userTrack then does nothing.
        int p = t.position - by;
        if (p < t.minimum) p = t.minimum;
        if (p > t.maximum) p = t.maximum;
        userTrack(name, p);
    }
}

void TStageControls::axisChange(TMicroscope m, int k) {
    if (ko::eventsStopped() || k < 1 || k > 3) return;
    TAxis& a = axis(m, k);
    if (!a.var) return;
    // the operator takes the axis over: the rest of a move does not undo it
    cancelMove(m, true);
    const TControlView& t = control(a.track);
    // The reversed track gives the tens and the knob adds the rest; 64 bits keep the product from
    // overflowing.
    const int64_t v = (int64_t(t.minimum) + t.maximum - t.position) * 10 + a.knob->Position;
    // The knob can carry the sum past an end of the range. Such a value is dropped and not
    // clamped, and the variable keeps its old one.
    if (v < a.var->getMinimum() || v > a.var->getMaximum()) return;
    a.var->set(static_cast<int>(v));
    if (m == ZEISS) a.knob->repaintNow();
}

void TStageControls::savePositions(int stage) {
    const std::string& path = stage == 0 ? xyFile : stage == 1 ? axioFile : zeissFile;
    std::string why;
    // The qualified name is needed: unqualified, the member function of the same name would hide
    // the free one.
    if (verdilux::savePositions(path, m_lists[stage], &why)) return;
    // the list shows what is not stored: the person is told
    stageChannel().error("cannot write " + path + ": " + why);
    if (inform) inform("The positions could not be saved to " + path + ": " + why);
}

void TStageControls::storeClick(int stage) {
    TBatch batch(*this);
    const std::string name = control(listName(stage)).text;
    // The check comes before anything is changed, so a refused name leaves both the list and the
    // file alone.
    if (!validPositionName(name)) {
        if (inform) inform(kBadName);
        return;
    }
    TXYObject at;
    if (stage == 0) {
        if (auto* v = findStageInt("verdilux.xy.x")) at.x = v->getValue();
        if (auto* v = findStageInt("verdilux.xy.y")) at.y = v->getValue();
    } else {
        int32_t* c[3] = {&at.x, &at.y, &at.z};
        for (int k = 0; k < 3; ++k) {
            auto* v = findStageInt(std::string(kNodes[stage - 1]) + "." + kAxisNames[k]);
            if (!v) continue;
            // The second microscope stores raw positions; the first stores millionths of its
            // range, as computed below.
            if (stage == 2) {
                *c[k] = v->getValue();
                continue;
            }
            // For a range of 0 .. 20000 and the value 5000 the stored number is (1 - 15000 /
            // 20000) * 1000000 = 250000, and moveClick turns it back into 5000. An axis without a
            // range would divide by zero and is skipped.
            const double range = double(v->getMaximum()) - v->getMinimum();
            if (range == 0) continue;
            *c[k] = static_cast<int32_t>(std::lround((1 - (v->getMaximum() - double(v->getValue())) / range) * 1000000));
        }
        auto& list = m_lists[stage];
        // For the microscopes a stored name replaces an old entry of the same name, upper and
        // lower case being equal; the new entry goes to the end of the list.
        for (auto it = list.begin(); it != list.end(); ++it)
            if (strcasecmp(it->name.c_str(), name.c_str()) == 0) {
                list.erase(it);
                break;
            }
    }
    m_lists[stage].push_back({name, at});
    showList(stage);
    savePositions(stage);
}

void TStageControls::deleteClick(int stage) {
    TBatch batch(*this);
    const int i = control(listName(stage)).itemIndex;
    // Without a valid selection nothing is removed, but the list is still shown and saved again.
    if (i >= 0 && i < static_cast<int>(m_lists[stage].size())) {
        m_lists[stage].erase(m_lists[stage].begin() + i);
        view(listName(stage)).itemIndex = -1;
    }
    showList(stage);
    savePositions(stage);
}

void TStageControls::deleteAllClick(int stage) {
    TBatch batch(*this);
    // One entry, HOME, remains: at the minimum of X and Y for the table, at the default
    // coordinates for a microscope.
    TXYObject home;
    if (stage == 0) {
        if (auto* v = findStageInt("verdilux.xy.x")) home.x = v->getMinimum();
        if (auto* v = findStageInt("verdilux.xy.y")) home.y = v->getMinimum();
    } else {
        const bool axio = stage == 1;
        const std::string move = axio ? "btAxioMove" : "ZeissSpeedButtonMove";
        view(axio ? "btDown" : "ZeissSpeedButtonDown").enabled = true;
        // a running move gives its button back at its end
        view(move).enabled = m_moveButton != move;
        view(axio ? "btUp" : "ZeissSpeedButtonUp").enabled = false;
    }
    m_lists[stage] = {{"HOME", home}};
    view(listName(stage)).itemIndex = -1;
    showList(stage);
    savePositions(stage);
}

void TStageControls::startMove(const std::string& button, int waitMs, std::function<void()> then) {
    // A move still waiting is finished at once, so its second step is carried out and its button
    // comes back before the new move takes over the shared fields.
    if (m_moveTimer.isEnabled()) endMove();
    view(button).enabled = false;
    m_moveButton = button;
    m_moveThen = std::move(then);
    m_moveTimer.setInterval(waitMs);
    m_moveTimer.setEnabled(true);
}

void TStageControls::endMove() {
    // The timer is switched off here, which makes each pause a single one.
    m_moveTimer.setEnabled(false);
    std::function<void()> then;
    // The pending step is taken out of the member and runs last, when the move's state has been
    // cleared and it may start a new move.
    then.swap(m_moveThen);
    if (m_moveButton.empty()) return;
    {
        TBatch batch(*this);
        view(m_moveButton).enabled = true;
    }
    m_moveButton.clear();
    if (then) then();
}

void TStageControls::cancelMove(TMicroscope m, bool enableMove) {
    const std::string button = m == AXIO ? "btAxioMove" : "ZeissSpeedButtonMove";
    // Nothing happens unless the waiting move belongs to this microscope; the other one's move
    // goes on.
    if (!m_moveTimer.isEnabled() || m_moveButton != button) return;
    m_moveTimer.setEnabled(false);
    // Unlike endMove, this drops the second step instead of running it.
    m_moveThen = nullptr;
    m_moveButton.clear();
    if (!enableMove) return;
    TBatch batch(*this);
    view(button).enabled = true;
}

void TStageControls::moveClick(int stage) {
    TBatch batch(*this);
    const int i = control(listName(stage)).itemIndex;
    // No selection, or one beyond the list, moves nothing.
    if (i < 0 || i >= static_cast<int>(m_lists[stage].size())) return;
    const TXYObject p = m_lists[stage][i].at;
    if (stage == 0) {
        if (auto* v = findStageInt("verdilux.xy.x")) v->set(p.x);
        if (auto* v = findStageInt("verdilux.xy.y")) v->set(p.y);
        return;
    }
    const char* node = kNodes[stage - 1];
    ko::TIntVar* vars[3];
    int targets[3] = {p.x, p.y, p.z};
    for (int k = 0; k < 3; ++k) {
        vars[k] = findStageInt(std::string(node) + "." + kAxisNames[k]);
        // a fraction from the file far beyond 1 gives a position beyond the
        // integers: held at their limits, it lies outside the axis's range
        // and is refused as any other position outside it is
        if (vars[k] && stage == 1)
            targets[k] = ko::truncToInt32(std::round(targets[k] * 0.000001 *
                                                         (double(vars[k]->getMaximum()) - vars[k]->getMinimum()) +
                                                     vars[k]->getMinimum()));
    }
    // the variables are looked up again when the pause is over
    const auto setAxis = [node, targets](int k) {
        // The lambda holds its own copies because it can run from the timer after moveClick has
        // returned; `node` points to a literal that stays.
        if (auto* v = findStageInt(std::string(node) + "." + kAxisNames[k])) v->set(targets[k]);
    };
    const std::string button = stage == 1 ? "btAxioMove" : "ZeissSpeedButtonMove";
    const bool zeiss = stage == 2;
    if (!vars[2]) {
        // without a focus there is nothing to keep clear of: X and Y at once
        setAxis(zeiss ? 1 : 0);
        setAxis(zeiss ? 0 : 1);
        return;
    }
    // X and Y travel at the lower of the two Z values. Going from 5000 to 8000, they move first
    // and Z follows after the pause; going from 8000 to 5000, Z moves first and X and Y wait
    // longer.
    if (vars[2]->getValue() < targets[2]) {
        setAxis(zeiss ? 1 : 0);
        setAxis(zeiss ? 0 : 1);
        startMove(button, 1000, [setAxis] { setAxis(2); });
    } else {
        setAxis(2);
        startMove(button, 2000, [setAxis] {
            setAxis(0);
            setAxis(1);
        });
    }
}

void TStageControls::downClick(TMicroscope m) {
    TBatch batch(*this);
    // the objective goes out of the way: a move's step still pending would
    // drive it back, so the move ends here (Move stays off until Up)
    cancelMove(m, false);
    if (auto* v = findStageInt(std::string(kNodes[m]) + ".z")) {
        // Read before the focus is driven to its minimum, so that upClick can return to it.
        savedFocus = v->getValue();
        v->set(v->getMinimum());
    }
    view(m == AXIO ? "btDown" : "ZeissSpeedButtonDown").enabled = false;
    view(m == AXIO ? "btUp" : "ZeissSpeedButtonUp").enabled = true;
    view(m == AXIO ? "btAxioMove" : "ZeissSpeedButtonMove").enabled = false;
}

void TStageControls::upClick(TMicroscope m) {
    TBatch batch(*this);
    // Returns to the focus remembered by downClick and then reverses the three button states set
    // there.
    if (auto* v = findStageInt(std::string(kNodes[m]) + ".z")) v->set(savedFocus);
    view(m == AXIO ? "btDown" : "ZeissSpeedButtonDown").enabled = true;
    view(m == AXIO ? "btUp" : "ZeissSpeedButtonUp").enabled = false;
    view(m == AXIO ? "btAxioMove" : "ZeissSpeedButtonMove").enabled = true;
}

void TStageControls::liveMouse(int kind, bool leftHeld, int x, int y, int boxWidth, int boxHeight) {
    // A box without a size would divide by zero in the scaling below.
    if (!m_dragBound || boxWidth <= 0 || boxHeight <= 0) return;
    ko::TKnob* k = activeKnob();
    if (!k) return;
    // Image coordinates are scaled to the knob's size: x = 320 in a box 640 wide falls on 32 of a
    // knob 64 wide.
    const int kx = static_cast<int>(x * (double(k->Width) / boxWidth));
    const int ky = static_cast<int>(y * (double(k->Height) / boxHeight));
    if (kind == 0)
        k->MouseDown(leftHeld, kx, ky);
    else if (kind == 1)
        k->MouseMove(leftHeld, kx, ky);
    else
        k->MouseUp();
}

// --- variable events ---------------------------------------------------------

void TStageControls::onXYNodeChange(uint8_t code, void* data) {
    if (code == ko::VAR_CHILD_REMOVED) {
        // The removed child arrives in `data`, and the node's handler is taken off it.
        if (auto* v = static_cast<ko::TDynVar*>(data)) v->unsubscribe({this, &TStageControls::onXYNodeChange});
    } else if (code == ko::VAR_ENABLED) {
        // refreshAll has precedence; the binder's own update stands in when it is not set.
        if (refreshAll)
            refreshAll();
        else if (m_binder)
            m_binder->updateControls();
    }
}

void TStageControls::onAxioNodeChange(uint8_t code, void* data) {
    if (code != ko::VAR_CHILD_REMOVED) return;
    if (auto* v = static_cast<ko::TDynVar*>(data)) v->unsubscribe({this, &TStageControls::onAxioNodeChange});
}

void TStageControls::xyEvent(int a, uint8_t code, void* data) {
    if (code != ko::VAR_CHANGED && code != ko::VAR_ENABLED) return;
    // The event passes a TDynVar as void*, so it is cast back to that type first. dynamic_cast can
    // then check for an integer variable, which a direct cast would not.
    auto* v = dynamic_cast<ko::TIntVar*>(static_cast<ko::TDynVar*>(data));
    if (!v) return;
    // Held until the end of the function: control changes caused by the setters below find events
    // stopped and do not set the variable again.
    ko::STOP_EVENT stop;
    if (code == ko::VAR_CHANGED)
        setXYValue(a, v->getValue());
    else
        setXYRange(a, v->getMinimum(), v->getMaximum(), v->getValue(), v->isEnabled());
}

void TStageControls::onXYXChange(uint8_t code, void* data) { xyEvent(0, code, data); }
void TStageControls::onXYYChange(uint8_t code, void* data) { xyEvent(1, code, data); }

void TStageControls::onXYZChange(uint8_t code, void* data) {
    if (code != ko::VAR_CHANGED && code != ko::VAR_ENABLED) return;
    auto* v = static_cast<ko::TDynVar*>(data);
    if (!v) return;
    ko::STOP_EVENT stop;
    // The table's Z has no value on show, so both kinds of event just refresh the buttons.
    enableXYZButtons(v->isEnabled());
}

void TStageControls::doorRule(bool fromDoor) {
    // A missing variable counts as a closed door or as no initialisation running.
    const bool open = m_doorVar && m_doorVar->getValue();
    const bool init = m_initRunVar && m_initRunVar->getValue();
    if (fromDoor) {
        // An open door outranks a running initialisation, whichever of the two variables changed.
        if (open) {
            m_doorLabel = "Door Opened";
            m_doorVisible = true;
        } else if (init)
            m_doorLabel = "Initializing";
        else
            m_doorVisible = false;
    } else {
        if (init) {
            // With the door open the label is left alone, so the notice of the open door is not
            // overwritten.
            if (m_doorVar && !open) m_doorLabel = "Initializing";
            m_doorVisible = true;
        } else if (m_doorVar && open)
            m_doorLabel = "Door Opened";
        else
            m_doorVisible = false;
    }
    if (onDoorChanged) onDoorChanged();
}

void TStageControls::onDoorChange(uint8_t code, void*) {
    if (code != ko::VAR_CHANGED) return;
    ko::STOP_EVENT stop;
    doorRule(true);
}

void TStageControls::onInitRunChange(uint8_t code, void*) {
    if (code != ko::VAR_CHANGED) return;
    ko::STOP_EVENT stop;
    doorRule(false);
}

void TStageControls::axisEvent(TMicroscope m, int k, uint8_t code, void* data) {
    if (code != ko::VAR_CHANGED && code != ko::VAR_ENABLED) return;
    auto* v = dynamic_cast<ko::TIntVar*>(static_cast<ko::TDynVar*>(data));
    if (!v) return;
    ko::STOP_EVENT stop;
    // A changed value needs the position and the text alone; a change of the enabled state sets
    // the limits and labels again too.
    if (code == ko::VAR_CHANGED)
        setAxis(m, k, v->getValue());
    else
        setAxis(m, k, v->getMinimum(), v->getMaximum(), v->getValue(), v->isEnabled());
}

// The event does not bring the axis number, so each axis subscribes with a method of its own that
// adds it, counted from 1.
void TStageControls::onAxioXChange(uint8_t code, void* data) { axisEvent(AXIO, 1, code, data); }
void TStageControls::onAxioYChange(uint8_t code, void* data) { axisEvent(AXIO, 2, code, data); }
void TStageControls::onAxioZChange(uint8_t code, void* data) { axisEvent(AXIO, 3, code, data); }
void TStageControls::onZeissXChange(uint8_t code, void* data) { axisEvent(ZEISS, 1, code, data); }
void TStageControls::onZeissYChange(uint8_t code, void* data) { axisEvent(ZEISS, 2, code, data); }
void TStageControls::onZeissZChange(uint8_t code, void* data) { axisEvent(ZEISS, 3, code, data); }

}  // namespace verdilux
