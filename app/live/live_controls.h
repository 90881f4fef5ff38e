// The device controls of the Live page: the camera's lights, shutter,
// sensitivity and filters, the fast camera, the extra lights, the microscope
// accessories, the RGB camera's light and the PLC position, each mirrored
// from a named variable of the camera and written back through it.
//
// Every control is a view-model (`TControlView`) under the control's form
// name: what the widget shows (range, position, text, enabled, visible...)
// and the variable it is bound to (its tag). The widget of the panel only
// copies a view-model into its control and hands the operator's changes back
// (`userCheck`, `userTrack`...); the bindings, the copying of variables into
// views and the writes live here, where tests drive them.
//
// Binding is table-driven: one row per variable (path, kind, change
// handler, controls whose tag it becomes). `bindVariables(true)` removes each
// handler and adds it again, so binding twice leaves one subscription;
// `bindVariables(false)` removes them. The rows of the stage and thermal
// equipment join the table later (`addRow`).
//
// All of it runs on the main thread, where variable events arrive.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/main_timer.h"
#include "config/dynvar.h"
#include "config/typed_vars.h"
#include "devices/verdilux.h"

namespace ko {
class TLaserSort;
}
namespace netcam {
class TFastCamera;
}
namespace rgbcam {
class TRgbCam;
}

namespace verdilux {

class TScriptCallback;

// What one control shows.
struct TControlView {
    int minimum = 0;
    int maximum = 0;
    int position = 0;
    int frequency = 0;  // track bars: tick spacing
    int value = 0;      // integer edits
    std::string text;   // caption, label text
    bool enabled = true;
    bool visible = true;
    bool checked = false;
    std::vector<std::string> items;  // combo boxes
    int itemIndex = -1;              // combo boxes; notebooks: the page
    int width = 0;                   // panels
    ko::TDynVar* tag = nullptr;      // the bound variable
};

// A reversed track bar: the position it shows for a value, which is also
// the value a position stands for (minimum + maximum - value). The sum is
// taken in 64 bits, as a device's range may span all of int32, and the
// position is held at the integers' limits.
int32_t reversedTrackPosition(int32_t minimum, int32_t maximum, int64_t value);
// Sets the variable to the value the reversed track's `position` stands
// for; one beyond the integers lies beyond the range too, and the variable
// refuses it as it refuses any such value.
void setFromReversedTrack(ko::TIntVar& var, int32_t position);

class TLiveControls {
public:
    enum TVarKind { NODE, BOOL, INT, LIST, FRAME };

    // One binding: the variable (dotted path below the root), its kind, the
    // handler subscribed to it, the controls whose tag is first cleared and
    // the controls whose tag becomes the variable. A row with a `pair` path
    // binds only when that variable exists too.
    struct TBindRow {
        std::string path;
        TVarKind kind;
        ko::TVarChange handler;
        std::vector<std::string> resetTags;
        std::vector<std::string> tags;
        std::string pair;
        // Instead of a variable: a listener bound or unbound as a whole.
        std::function<void(bool bind)> listener;
    };

    // Widths of the panels side by side on the "Camera" sheet; the page
    // control is the camera panel plus the panels shown.
    static constexpr int CAMERA_WIDTH = 314;
    static constexpr int XY_WIDTH = 180;
    static constexpr int AXIO_WIDTH = 200;
    static constexpr int LIGHTS_WIDTH = 260;
    static constexpr int ZEISS_WIDTH = 200;
    static constexpr int LASER_SORT_WIDTH = 180;
    static constexpr int PLC_WIDTH = 150;
    // The RGB light switches itself off after this many timer ticks.
    static constexpr int RGB_LIGHT_TICKS = 120;

    // The camera may be null (no camera: every row stays unbound).
    explicit TLiveControls(TVerdilux* camera);
    // Removes every binding still made.
    ~TLiveControls();
    TLiveControls(const TLiveControls&) = delete;
    TLiveControls& operator=(const TLiveControls&) = delete;

    // --- what the page gives -------------------------------------------
    // The page's camera listener (bound with the camera, step 11) and its
    // script listener (step 12); either may stay null.
    TCameraCallback* deviceCallback = nullptr;
    TScriptCallback* scriptCallback = nullptr;
    // The page's change handler of "verdilux.frame".
    ko::TVarChange frameChange;
    // A variable or node asks for the whole page again.
    std::function<void()> resetView;
    // The camera's node changed its value: the page keeps its palette index
    // and resets (`resetView` when unset).
    std::function<void()> cameraValueChange;
    std::function<void()> fillSources;
    std::function<void()> sourceChange;     // the source list's change handler
    std::function<void()> repaintStatus;    // "verdilux.detected" changed
    // The live filter mode chosen ("None" 0, "Average" 1); unset: written
    // into "cfg.live.filter-mode".
    std::function<void(int mode)> onFilterMode;
    std::function<void(bool on)> onFastContrast;
    std::function<ko::TLaserSort*()> laserSort;
    // The colour camera; unset: the device "rgbcam", when there is one.
    std::function<rgbcam::TRgbCam*()> rgbCam;
    // The stage panels' part of `updateControls` (after the panels are
    // hidden, before the extra lights).
    std::function<void()> updateStages;
    // The panel: these controls' views changed.
    std::function<void(const std::vector<std::string>& names)> onControlsChanged;

    // --- views -----------------------------------------------------------
    const TControlView& control(const std::string& name) const;
    bool hasControl(const std::string& name) const { return m_views.count(name) != 0; }
    // A view another part of the page changes (the stage panels' widths and
    // visibility); the panel hears of it with the binder's own changes.
    TControlView& changeControl(const std::string& name) { return view(name); }
    std::vector<std::string> controlNames() const;

    // --- binder ------------------------------------------------------------
    void bindVariables(bool bind);
    void unbindVariables() { bindVariables(false); }
    bool isBound() const { return m_bound; }
    // Adds a row, bound at the next binding: before the extra lights (the
    // stage rows) or, with `last`, at the end (the thermal listener).
    void addRow(TBindRow row, bool last = false);
    const std::vector<TBindRow>& rows() const { return m_rows; }
    void updateControls();
    // The value of "cfg.options.measuring-mode" (raises when it is missing).
    static int measuringMode();

    // --- the operator's changes (the panel calls these) ---------------------
    void userCheck(const std::string& name, bool checked);
    void userTrack(const std::string& name, int position);
    // An integer edit's value; `enter` when the Enter key was pressed.
    void userEdit(const std::string& name, int value, bool enter = false);
    void userSelect(const std::string& name, int index);
    void userClick(const std::string& name);

    // --- control handlers (the sender's view holds its new state) -----------
    void chUnknownClick(const std::string& sender);
    void CheckBoxClick(const std::string& sender);
    void trUknownChange(const std::string& sender);
    void trTrackChange(const std::string& sender);
    void trAxioChange(const std::string& sender);
    void edAnyKeyDown(const std::string& sender, int key);
    void cbFilterChange(const std::string& sender);
    void ComboBoxChange(const std::string& sender);
    void ComboBoxFilterChange(const std::string& sender);
    void btStoreClick();
    void btReadDefaultClick();
    void btSetRegionClick();
    void Button17Click();
    void Button18Click();
    void CheckBoxHDRClick();
    void CheckBoxRgbLightClick();
    void TimerRgbLightTimer();
    void Button13Click();
    void Button14Click();
    void TimerPLCTimer();
    // The laser-sort page; each does nothing unless the sorter is there and
    // enabled. The threshold is (1000 - position) tenths of a percent.
    void TrackBar1Change();
    void Button5Click();  // "Set Size": the smallest object
    void Button6Click();  // "Calibration XY": starts the guided calibration
    void Button7Click();  // "Set Speed"
    void Button8Click();  // "Set Size && Avg": the sort rule
    void Button9Click();  // "Start" / "Stop"
    // The live picture's mouse, in paint-box pixels: Shift with the left
    // button takes a calibration step there, Ctrl with the left button
    // shoots at the point; a double click moves the laser there switched
    // off, then switches it on.
    void FrViewOVUpbFrameMouseDown(uint8_t shift, int32_t x, int32_t y);
    void FrViewOVUpbFrameDblClick(int32_t x, int32_t y);
    int rgbLightCountdown() const { return m_rgbLightCountdown; }
    bool rgbLightTimerOn() const { return m_timerRgbLight.isEnabled(); }
    bool plcTimerOn() const { return m_timerPlc.isEnabled(); }
    // A measurement starts (true) or ends (false): the PLC position reads
    // pause beside the measurement's own PLC handshake (also when the
    // controls are updated meanwhile) and go on at its end while the PLC
    // panel is shown.
    void measurementRuns(bool on);
    // The page's parts of the panel: the camera notebook's page and the live
    // filter mode shown in both filter boxes.
    void showCameraPage(int page);
    void showFilterMode(int mode);
    // Whether the fast page's "Contrast" box is checked.
    bool fastContrast() const { return control("cbContratFast").checked; }

    // --- variable change handlers -----------------------------------------
    void onCameraNodeChange(uint8_t code, void* data);
    void onSwitchVarChange(uint8_t code, void* data);
    void onLightVarChange(uint8_t code, void* data);
    void onShutterVarChange(uint8_t code, void* data);
    void onFastShutterVarChange(uint8_t code, void* data);
    void onSensitivityVarChange(uint8_t code, void* data);
    void onFastSensitivityVarChange(uint8_t code, void* data);
    void onFilterVarChange(uint8_t code, void* data);
    void onDetectedVarChange(uint8_t code, void* data);
    void onExtraLightChange(uint8_t code, void* data);
    void onExtraLightSwitchChange(uint8_t code, void* data);
    void onReflShutterChange(uint8_t code, void* data);
    void onSidePortChange(uint8_t code, void* data);
    void onTVTubeChange(uint8_t code, void* data);
    void onReflectorTurretChange(uint8_t code, void* data);
    void onExtFilterChange(uint8_t code, void* data);
    void onFieldDiaphChange(uint8_t code, void* data);
    void onLampIntensChange(uint8_t code, void* data);
    void onTransFieldChange(uint8_t code, void* data);
    void onZeissLampPowerChange(uint8_t code, void* data);
    void onZeissLamp3200KChange(uint8_t code, void* data);
    void onZeissLampFLModeChange(uint8_t code, void* data);
    void onZeissLampChange(uint8_t code, void* data);
    void onZeissMirrorChange(uint8_t code, void* data);
    void onZeissPrismChange(uint8_t code, void* data);
    void onZeissReflectorChange(uint8_t code, void* data);
    void onZeissFilterChange(uint8_t code, void* data);

    // --- setters ---------------------------------------------------------
    void showShutter(int value, const std::string& text);
    void setShutterRange(int minimum, int maximum, int value, bool enabled, const std::string& text);
    void showSensitivity(int value);
    void setSensitivityRange(int minimum, int maximum, int value, bool enabled);
    void showFastSensitivity(int value);
    void setFastSensitivityRange(int minimum, int maximum, int value, bool enabled);
    void showFilterIndex(int index);
    void setFilter(int index, bool enabled);
    void setExtraLightRange(int i, ko::TIntVar* v);
    void setExtraLightValue(int i, int value);
    void setExtraLightSwitch(int i, bool value);
    void setExtraLightSwitchEnabled(int i, ko::TBoolVar* v);
    void setRefFieldDiaph(int minimum, int maximum, int value, bool enabled);
    void setLampIntens(int minimum, int maximum, int value, bool enabled);
    void setTransField(int minimum, int maximum, int value, bool enabled);
    void setReflShutter(bool value, bool enabled);
    void setSidePort(bool value, bool enabled);
    void setTVTube(bool value, bool enabled);
    void setReflectorTurret(int minimum, int maximum, int value, bool enabled);
    void setAxioExtFilter(int minimum, int maximum, int value, bool enabled);
    void setZeissLampPower(bool value, bool enabled);
    void setZeissLamp3200K(bool value, bool enabled);
    void setZeissLampFLMode(bool value, bool enabled);
    void setZeissLamp(int minimum, int maximum, int value, bool enabled);
    void setZeissLamp(int value);
    void setZeissMirror(int minimum, int maximum, int value, bool enabled);
    void setZeissMirror(int value);
    void setZeissPrism(int minimum, int maximum, int value, bool enabled);
    void setZeissPrism(int value);
    void setZeissReflector(int minimum, int maximum, int value, bool enabled);
    void setZeissReflector(int value);
    void setZeissFilter(int minimum, int maximum, int value, bool enabled);
    void setZeissFilter(int value);
    void updateFastControls(bool readHdr);
    // Whether a fast camera's frame period (us) is a time step the protocol
    // holds exactly: whole milliseconds, at least 1 ms.
    static bool protocolPeriod(int microseconds) { return microseconds >= 1000 && microseconds % 1000 == 0; }

    // The names of the light-intensity controls of a `tracks` entry.
    struct TTrackInfo {
        std::string track, edit, caption, symbol;
    };
    // The nine switch check boxes and eight light controls by variable name.
    const std::map<std::string, std::string>& checkBoxes() const { return m_checkBoxes; }
    const std::map<std::string, TTrackInfo>& tracks() const { return m_tracks; }

private:
    class TBatch;
    friend class TBatch;

    TControlView& view(const std::string& name);
    void flush();
    void makeViews();
    void makeRows();
    void bindRow(const TBindRow& row, bool bind);
    void setTrackFromVar(const TTrackInfo& info, ko::TIntVar* v, bool range);
    void setAxioTrack(const std::string& group, const std::string& track, int minimum, int maximum, int value,
                      bool enabled);
    void setAxioSwitch(const std::string& group, const std::string& box, bool value, bool enabled);
    void setAxioCombo(const std::string& group, const std::string& label, const std::string& box, int maximum,
                      int value, bool enabled);
    void setZeissCombo(const std::string& box, const std::string& label, int minimum, int maximum, int value,
                       bool enabled, const char* name);
    void setZeissComboValue(const std::string& box, int value, const char* name);
    void axioSwitchChange(uint8_t code, void* data, const std::string& box);
    void axioSelectorChange(uint8_t code, void* data, const std::string& box);
    void axioTrackChange(uint8_t code, void* data, const std::string& track,
                         void (TLiveControls::*setter)(int, int, int, bool));
    void zeissSwitchChange(uint8_t code, void* data, void (TLiveControls::*setter)(bool, bool));
    void zeissRangeChange(uint8_t code, void* data, void (TLiveControls::*range)(int, int, int, bool),
                          void (TLiveControls::*value)(int));
    rgbcam::TRgbCam* rgbCamera() const;
    // The laser sorter while it is there and enabled, else null.
    ko::TLaserSort* enabledSorter() const;
    // The camera's fast-camera object, null when none.
    netcam::TFastCamera* fastCamera() const;
    std::string extraLightName(int i, const char* kind) const;

    TVerdilux* m_camera;
    std::map<std::string, TControlView> m_views;
    std::vector<std::string> m_dirty;
    int m_batch = 0;
    std::map<std::string, std::string> m_checkBoxes;
    std::map<std::string, TTrackInfo> m_tracks;
    std::vector<TBindRow> m_rows;
    bool m_bound = false;
    bool m_cameraBound = false;
    bool m_scriptBound = false;
    int m_rgbLightCountdown = 0;
    bool m_measuring = false;
    ko::TMainTimer m_timerRgbLight;
    ko::TMainTimer m_timerPlc;
};

}  // namespace verdilux
