// What the main window does when the camera, the experiment or a remote
// client has news: the log lines, the page switches and the page lock, the
// experiment prepared at a measurement's start, the end statuses with their
// messages and remote results, the progress window of long work and the
// remote properties "Busy", "Percent", "Status" and "TarName".
//
// A plain class: the window implements `TMainView` (everything that reaches
// the screen) and owns one of these; the camera and the experiment call the
// listener records below on the main thread.
#pragma once

#include <functional>

#include <cstdint>
#include <string>

#include "app/control_states.h"
#include "base/sync.h"
#include "devices/verdilux.h"
#include "experiment/exp_data.h"
#include "scripting/msgbus/msg_server.h"

namespace ko {
class TXmlNode;
}

namespace verdilux {

class TExpSignals;

// The window's side: each call touches the screen only.
class TMainView {
public:
    virtual ~TMainView() = default;
    // Copies the enabled states (updateControls of control_states.h) onto
    // the controls.
    virtual void updateControls() = 0;
    // Switches pages through the tabs' activate contract (-1: the live
    // tab's current source page).
    virtual void setPage(int32_t page, int32_t source = -1) = 0;
    // The page shown; -1 where the view does not say.
    virtual int activePage() const { return -1; }
    // Locks or frees the page control.
    virtual void setPagesEnabled(bool enabled) = 0;
    // The page control's change handler: the active tab is told activate(true).
    virtual void activatePage() = 0;
    // An error box with one OK button.
    virtual void showErrorBox(const std::string& text) = 0;
    // The progress window: made when there is none, given the text, kept on
    // top, at position 0, shown (not modal) and centred on the window.
    virtual void showProgress(const std::string& text) = 0;
    // Moves its bar and repaints it at once; nothing without the window.
    virtual void setProgressPosition(int32_t position) = 0;
    // Deletes it when there is one.
    virtual void closeProgress() = 0;
    virtual void setCaption(const std::string& caption) = 0;
    // A line where the operator looks (the Live page's status bar), shown
    // after the measurement's other listeners have run.
    virtual void showStatus(const std::string&) {}
};

class TMainNotifications {
public:
    TMainNotifications(TMainView& view, server::IMsgServer& server);
    // Detaches from the camera and the experiment.
    ~TMainNotifications();
    TMainNotifications(const TMainNotifications&) = delete;
    TMainNotifications& operator=(const TMainNotifications&) = delete;

    // The listener records, bound to the handlers below. The window adds
    // them in its start-up order: the camera's when the camera "verdilux"
    // exists, then (after the experiment has its storage and definitions)
    // the experiment's.
    void attachCamera();
    void attachExperiment();
    // Removes both (the camera's only while the camera exists).
    void detach();

    // Camera notifications.
    void onMeasuringStart();
    void onMeasuringProgress(int32_t percent);
    void onMeasuringEnd(int32_t status);
    void onDeviceLock();
    void onDeviceUnlock();
    // Experiment work (kinds 0 to 4); exceptions are logged, never shown.
    void onWorkStart(uint8_t kind, const std::string& text);
    void onWorkProgress(int32_t position);
    void onWorkEnd(uint8_t kind, int32_t flag);

    // "VerdiLux 7.0 - " and the experiment's file name; "TarName" too
    // while the server is active.
    void updateCaption();
    // A result message (header word1 0, the service, word3 0, the kind,
    // the code; then the text) through the server to every connection.
    void sendResult(int32_t service, int32_t kind, int32_t code, const std::string& text);
    // The experiment's signal list from a camera mode's description:
    // "Measuring", one entry per event-bit check box, "Substraction" and
    // "Average".
    static void fillSignals(const ko::TXmlNode* mode, TExpSignals& signals);

    // The inputs of the control rules, with the window's lock count.
    TControlInputs controlInputs() const { return currentControlInputs(m_busyCount); }
    int32_t busyCount() const { return m_busyCount; }
    int32_t lastMeasuringStatus() const { return m_lastMeasuringStatus; }
    // The status of a measurement that ended before it began (a refused
    // start), for the commands that wait for the end.
    void setLastMeasuringStatus(int32_t status) { m_lastMeasuringStatus = status; }
    int32_t lastProgress() const { return m_lastProgress; }
    // Set at every measuring end so waiting script commands wake up; the
    // command that starts a measurement resets it.
    ko::TEvent& measureEnd() { return m_measureEnd; }

    TCameraCallback deviceCallback;
    TExpData::TCallback workCallback;
    // What the last measurement could not store (see
    // TExpData::lostFramesText); the experiment's once it is attached.
    std::function<std::string()> lostFrames;
    // Whether the experiment is empty after a Stop's end (a run an end by
    // signal cut keeps its frames); the experiment's once it is attached.
    std::function<bool()> experimentEmpty;
    // What stopped a run that ends with the user's stop status, for the log
    // ("" or empty: a person's Stop; else the end that stopped it, e.g.
    // "signal SIGTERM").
    std::function<std::string()> stopCause;
    // Told first at a measurement's start, before anything may end it: the
    // window knows a run is on until its end is told.
    std::function<void()> measureStarted;
    // Told last at a measurement's end, after everything above: what waited
    // for the end (a close, an end by signal) goes on from there.
    std::function<void()> measureEnded;

private:
    void loadAnalysisInputs();

    TMainView& m_view;
    server::IMsgServer& m_server;
    ko::TEvent m_measureEnd;
    int32_t m_busyCount = 0;
    int32_t m_lastMeasuringStatus = 0;
    int32_t m_lastProgress = -1;
    // the page a save left, shown again when the save fails
    int m_pageBeforeSave = -1;
    bool m_cameraAttached = false;
    bool m_experimentAttached = false;
};

}  // namespace verdilux
