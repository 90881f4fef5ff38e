// The Live page's stage panels without Qt: the motorised XY table
// ("verdilux.xy"), the Axio Imager stand ("verdilux.axio") and the Zeiss
// microscope ("verdilux.zeiss"). Each panel mirrors its stage's axes, lets
// the operator drive them (track bars, fine knobs, edits, joystick, buttons,
// dragging on the live picture), keeps its named positions in an INI file
// and moves back to a stored position in a fixed order of axes. The door and
// initialising warning of the XY table is kept here as well.
//
// Like the device controls (live_controls.h) every control is a view-model
// under its form name; the widget copies the views and hands the
// operator's changes back. A control that writes a variable carries it in
// its tag. Everything runs on the main thread.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/live/live_controls.h"
#include "base/main_timer.h"
#include "config/positions_file.h"
#include "controls/knob.h"

namespace verdilux {

// Raw joystick axes, 0 .. 65535 each with the centre at 32768.
class TJoystick {
public:
    virtual ~TJoystick() = default;
    // false when the stick cannot be read now.
    virtual bool read(int& x, int& y) = 0;
};

// The first joystick of the system (the joydev device "/dev/input/js0"),
// null when there is none.
std::unique_ptr<TJoystick> openSystemJoystick(const std::string& device = "/dev/input/js0");

class TStageControls {
public:
    enum TMicroscope { AXIO = 0, ZEISS = 1 };

    // Adds the stage rows to the binder and takes its stage step of
    // `updateControls` (the binder may be null: tests call the steps).
    // The position files lie beside "XY.ini" of the configuration folder
    // unless changed before the loads.
    explicit TStageControls(TLiveControls* binder = nullptr);
    ~TStageControls();
    TStageControls(const TStageControls&) = delete;
    TStageControls& operator=(const TStageControls&) = delete;

    std::string xyFile, axioFile, zeissFile;

    // --- what the page gives ---------------------------------------------
    // The whole page again (the XY node's event 4); unset: the binder's
    // `updateControls`.
    std::function<void()> refreshAll;
    // A message box with one OK button.
    std::function<void(const std::string& text)> inform;
    std::function<void(const std::vector<std::string>& names)> onControlsChanged;
    // The door window changed (`doorLabel`, `doorVisible`).
    std::function<void()> onDoorChanged;
    // The stick read by `TimerJoyTimer` (none: no joystick).
    std::unique_ptr<TJoystick> joystick;

    // --- views -----------------------------------------------------------
    const TControlView& control(const std::string& name) const;
    std::vector<std::string> controlNames() const;
    ko::TKnob& knob(TMicroscope m, int axis);  // axis 1..3
    // The widget's knob takes the place of the plain one (its position and
    // change handler are taken over); null goes back to the plain one.
    void useKnob(TMicroscope m, int axis, ko::TKnob* knob);
    const TPositionList& positions(int stage) const;  // 0 XY, 1 Axio, 2 Zeiss
    const std::string& doorLabel() const { return m_doorLabel; }
    bool doorVisible() const { return m_doorVisible; }
    bool joyTimerOn() const { return m_timerJoy.isEnabled(); }
    bool moveRunning() const { return m_moveTimer.isEnabled(); }
    // The Axio or Zeiss node was there at the last binding: the live view
    // hands its mouse to `liveMouse...`.
    bool dragBound() const { return m_dragBound; }
    int32_t stageFactors[5] = {0, 1, 10, 50, 200};
    int32_t savedFocus = 0;

    // --- construction and units ---------------------------------------------
    void loadXYPositions();
    void loadAxioPositions();
    void loadZeissPositions();
    void setDisplayUnits();
    double toDisplay(double x) const { return m_inch ? x / 25.4 : x; }
    double fromDisplay(double x) const { return m_inch ? x * 25.4 : x; }

    // --- binder ------------------------------------------------------------
    void bindVariables(bool bind);
    void updateStages();

    // --- the operator's changes (the panel calls these) ---------------------
    void userTrack(const std::string& name, int position);
    // A real edit's text; `enter` when the Enter key was pressed, else the
    // field lost the focus.
    void userEdit(const std::string& name, const std::string& text, bool enter);
    // The position list's selection (-1 none) and its edit text.
    void userSelect(const std::string& name, int index, const std::string& text);
    void userClick(const std::string& name);
    void userPress(const std::string& name, bool down);
    void userSheet(const std::string& name, int page);

    // --- setters ---------------------------------------------------------
    void setXYRange(int axis, int minimum, int maximum, int value, bool enabled);  // axis 0 x, 1 y
    void setXYValue(int axis, int value);
    void enableXYZButtons(bool enabled);
    void setAxis(TMicroscope m, int axis, int minimum, int maximum, int value, bool enabled);
    void setAxis(TMicroscope m, int axis, int value);
    void enableAxioPositions(bool enabled);
    ko::TKnob* activeKnob();

    // --- handlers ------------------------------------------------------------
    void trXYchange(const std::string& sender);
    void edXYKeyDown(const std::string& sender, int key);
    void TimerJoyTimer();
    void axisChange(TMicroscope m, int axis);
    void storeClick(int stage);
    void deleteClick(int stage);
    void deleteAllClick(int stage);
    void moveClick(int stage);
    void downClick(TMicroscope m);
    void upClick(TMicroscope m);
    // Dragging on the live picture: the point in scroll-box coordinates and
    // the scroll box's size. kind 0 down, 1 move, 2 up.
    void liveMouse(int kind, bool leftHeld, int x, int y, int boxWidth, int boxHeight);

    void onXYNodeChange(uint8_t code, void* data);
    void onAxioNodeChange(uint8_t code, void* data);
    void onXYXChange(uint8_t code, void* data);
    void onXYYChange(uint8_t code, void* data);
    void onXYZChange(uint8_t code, void* data);
    void onDoorChange(uint8_t code, void* data);
    void onInitRunChange(uint8_t code, void* data);
    void onAxioXChange(uint8_t code, void* data);
    void onAxioYChange(uint8_t code, void* data);
    void onAxioZChange(uint8_t code, void* data);
    void onZeissXChange(uint8_t code, void* data);
    void onZeissYChange(uint8_t code, void* data);
    void onZeissZChange(uint8_t code, void* data);

    // FloatToStrF's fixed format: `digits` decimals while the whole part
    // has at most `precision` digits, else the exponent form.
    static std::string fixedText(double x, int precision, int digits);
    static const char* const kBadName;

private:
    class TBatch;
    struct TAxis {
        ko::TIntVar* var = nullptr;
        std::string track, text, sheet, lbMin, lbMax;
        ko::TKnob own;
        ko::TKnob* knob = &own;
    };
    TControlView& view(const std::string& name);
    void add(const std::string& name, bool enabled = true);
    void flush();
    void makeViews();
    TAxis& axis(TMicroscope m, int k) { return m_axes[m][k - 1]; }
    void axisEvent(TMicroscope m, int k, uint8_t code, void* data);
    void xyEvent(int axis, uint8_t code, void* data);
    void doorRule(bool fromDoor);
    void savePositions(int stage);
    std::string listName(int stage) const;
    void showList(int stage);
    void startMove(const std::string& button, int waitMs, std::function<void()> then);
    void endMove();
    // Drops the step of the microscope's move still pending (none: nothing);
    // its Move button comes back on when `enableMove`.
    void cancelMove(TMicroscope m, bool enableMove);
    void bindVar(const std::string& path, ko::TVarChange handler, bool bind, ko::TDynVar** keep);

    TLiveControls* m_binder;
    std::map<std::string, TControlView> m_views;
    std::vector<std::string> m_dirty;
    int m_batch = 0;
    std::array<std::array<TAxis, 3>, 2> m_axes;
    std::array<TPositionList, 3> m_lists;
    bool m_inch = false;
    ko::TBoolVar* m_doorVar = nullptr;
    ko::TBoolVar* m_initRunVar = nullptr;
    std::string m_doorLabel;
    bool m_doorVisible = false;
    bool m_dragBound = false;
    ko::TMainTimer m_timerJoy;
    ko::TMainTimer m_moveTimer;
    std::function<void()> m_moveThen;
    std::string m_moveButton;
    std::vector<std::pair<ko::TDynVar*, ko::TVarChange>> m_bound;
};

}  // namespace verdilux
