/*
 * Translates camera and experiment events into window updates, log lines and, while the message
 * server is active, remote properties and results. The constructor binds the listener records to
 * the handlers; attachCamera and attachExperiment register them, and detach must take them out
 * before the object dies. A measurement runs from onMeasuringStart, which locks the pages and
 * prepares an empty experiment, through progress reports to onMeasuringEnd, which frees the pages
 * and reports the outcome. The experiment's work events follow a second path through onWorkStart,
 * onWorkProgress and onWorkEnd, sharing the view and caption with the first.
 */
#include "app/main_notifications.h"

#include "base/logger.h"
#include "base/stream.h"
#include "base/text.h"
#include "base/xml/xml_tree.h"
#include "config/dynvar.h"
#include "config/typed_vars.h"
#include "devices/device_info.h"
#include "experiment/experiment.h"
#include "protocol/light_inc.h"

namespace verdilux {

namespace {

// The logger is created on first use and shared by all handlers in this source.
ko::Logger& notificationsChannel() {
    static ko::Logger log("TfmMain");
    return log;
}

// Work kinds the experiment raises.
enum : uint8_t { kWorkNew = 0, kWorkMeasuring = 1, kWorkSave = 2, kWorkAnalysis = 3, kWorkLong = 4 };


// End statuses that have a message of their own.
constexpr int32_t kStatusOk = 0;
// The user's stop has its own branch in onMeasuringEnd. The two statuses after it go through the
// default branch, where they only choose the text of the error box.
constexpr int32_t kStatusUserTerminated = 1;
constexpr int32_t kStatusSyncDropOut = 4;
constexpr int32_t kStatusNetcamFailed = 12;

// Remote result codes of a measuring end.
constexpr int32_t kResultEnd = 2;
constexpr int32_t kResultUserTerminated = -98;

// What the screen says after Stop: a stopped measurement keeps nothing (the
// experiment drops its frames).
constexpr char kStoppedText[] = "Measurement stopped: its frames were not kept, the experiment is empty";

}  // namespace

// The lambdas capture this, so the object must stay at its address while the records are
// registered; the deleted copy operations help to keep it there.
TMainNotifications::TMainNotifications(TMainView& view, server::IMsgServer& server) : m_view(view), m_server(server) {
    deviceCallback.onMeasureStart = [this] { onMeasuringStart(); };
    // Events and single frames are accepted and ignored here.
    deviceCallback.onMeasureEvent = [](int, int) {};
    deviceCallback.onMeasureFrame = [](int, int, ko::TFrameData*) {};
    deviceCallback.onMeasureEnd = [this](int status) { onMeasuringEnd(status); };
    deviceCallback.onMeasureProgress = [this](int percent, int) { onMeasuringProgress(percent); };
    deviceCallback.onLock = [this] { onDeviceLock(); };
    deviceCallback.onUnlock = [this] { onDeviceUnlock(); };
    workCallback.startWork = [this](uint8_t kind, const std::string& text) { onWorkStart(kind, text); };
    workCallback.stepWork = [this](int32_t position) { onWorkProgress(position); };
    workCallback.endWork = [this](uint8_t kind, int32_t flag) { onWorkEnd(kind, flag); };
}

TMainNotifications::~TMainNotifications() {
    // An exception leaving a destructor would end the program, so a failing detach is only logged.
    try {
        detach();
    } catch (const Exception& e) {
        notificationsChannel().error("detach -> %s", e.Message.c_str());
    }
}

void TMainNotifications::attachCamera() {
    if (m_cameraAttached) return;
    // Without a camera the flag stays false, so a later call can try again.
    if (TVerdilux* camera = GetVerdilux("verdilux")) {
        camera->addCallback(&deviceCallback);
        m_cameraAttached = true;
    }
}

void TMainNotifications::attachExperiment() {
    if (m_experimentAttached) return;
    GetExperiment()->addCallback(&workCallback);
    m_experimentAttached = true;
    // Both hooks are assigned here, replacing whatever was set before the experiment was attached.
    lostFrames = [] { return GetExperiment()->document.lostFramesText(); };
    experimentEmpty = [] { return GetExperiment()->isEmpty(); };
}

void TMainNotifications::detach() {
    if (m_cameraAttached) {
        // The flag is cleared before the removal, so a repeated call, such as the destructor's
        // after an explicit detach, does not remove the record twice.
        m_cameraAttached = false;
        if (TVerdilux* camera = GetVerdilux("verdilux")) camera->removeCallback(&deviceCallback);
    }
    if (m_experimentAttached) {
        m_experimentAttached = false;
        GetExperiment()->removeCallback(&workCallback);
    }
}

void TMainNotifications::onMeasuringStart() {
    notificationsChannel().info("MEASURING START");
    if (measureStarted) measureStarted();
    // Clears the status of the previous run, so that lastMeasuringStatus does not report an old
    // error during this one.
    m_lastMeasuringStatus = 0;
    m_view.updateControls();
    // The view goes to page 0 before the page control is locked; it stays locked until
    // onMeasuringEnd.
    m_view.setPage(0, -1);
    m_view.setPagesEnabled(false);
    // what the document held unsaved was kept or let go before the start
    // (TExperiment::agreeToDrop); its sink has cleared it already
    TExperiment* exp = GetExperiment();
    // The new experiment must come before the signals and resolution below, which are written into
    // its document. Without a camera it keeps neither.
    exp->newExperiment();
    TVerdilux* camera = GetVerdilux("verdilux");
    if (!camera) return;
    TDeviceInfo mode;
    if (camera->getMode(-2, mode) && !mode.empty()) fillSignals(mode.getNode(), exp->document.Signals);
    ko::CAMERA_RESOLUTION resolution;
    if (camera->getResolution(-1, resolution) && exp->document.setResolution) exp->document.setResolution(resolution);
}

// Builds the list anew each time: the fixed "Measuring" entry, the check boxes in the order of the
// mode's children, then the two fixed closing entries. A null mode yields just the three fixed
// ones.
void TMainNotifications::fillSignals(const ko::TXmlNode* mode, TExpSignals& signals) {
    signals.clear();
    signals.addSignal("Measuring", 0x10000);
    for (int i = 0; mode && i < mode->count(); ++i) {
        const ko::TXmlNode* child = (*mode)[i];
        if (child->getName() != "CHECKBOX") continue;
        const ko::TXmlAttrList& attrs = child->attributes();
        if (!attrs.exists("caption")) break;  // a check box without a caption ends the list
        // one without a variable names no event bit
        const std::string var = attrs.exists("var") ? attrs["var"]->asString() : std::string();
        std::string mask, code;
        // The mask arrives as hexadecimal text and is stored as a number, so "20" becomes 32. A
        // variable that getEventBit does not know adds no entry.
        if (TGenLightInc::getEventBit(var, mask, code)) signals.addSignal(attrs["caption"]->asString(), hexToInt(mask));
    }
    signals.addSignal("Substraction", 0x40000);
    signals.addSignal("Average", 0x220000);
}

void TMainNotifications::onMeasuringProgress(int32_t percent) {
    // Repeated values are dropped, so the log and the remote "Percent" change only when the number
    // does. The initial -1 lets a first 0 through.
    if (percent == m_lastProgress) return;
    notificationsChannel().debug("progress: %d", percent);
    m_lastProgress = percent;
    if (m_server.isActive()) m_server.setPercent(percent);
}

// The switch collects three things: a box text for the screen, and a code and a text for remote
// clients. Status 4, for example, gives the box "Detected sync drop-out", the code 2 and the text
// "verdilux: error status = 4".
void TMainNotifications::onMeasuringEnd(int32_t status) {
    std::string box;
    // Good ends and errors both carry this code and differ in their text; only a user's stop
    // replaces it.
    int32_t code = kResultEnd;
    std::string text;
    switch (status) {
        case kStatusOk:
            notificationsChannel().info("MEASURING END -> OK");
            text = "Verdilux: Measuring -> Ok";
            break;
        case kStatusUserTerminated: {
            // the camera's status is a Stop's, whoever asked for it: the log
            // says who did
            const std::string cause = stopCause ? stopCause() : std::string();
            notificationsChannel().info("MEASURING END -> terminated by %s", cause.empty() ? "user" : cause.c_str());
            code = kResultUserTerminated;
            text = "Verdilux: Measuring user terminate";
            break;
        }
        default:
            notificationsChannel().error("MEASURING END -> status = %d", status);
            if (status == kStatusSyncDropOut) box = "Detected sync drop-out";
            if (status == kStatusNetcamFailed) box = "Netcam protocol failed";
            // remote clients compare this text: its spelling stays
            text = types::format("verdilux: error status = %d", status);
            break;
    }
    // frames the document could not store (a full disk): said where the
    // person looks, whatever the camera reported
    const std::string lost = lostFrames ? lostFrames() : std::string();
    if (!lost.empty()) {
        notificationsChannel().error("MEASURING END -> %s", lost.c_str());
        // A camera error keeps its box; the lost frames then appear in the log alone.
        if (box.empty()) box = lost;
    }
    m_view.updateControls();
    m_view.activatePage();
    // The status must be stored before the event is set, because a command woken by the event
    // reads it through lastMeasuringStatus.
    m_lastMeasuringStatus = status;
    m_measureEnd.set();
    m_view.setPagesEnabled(true);
    // a run an end by signal cut is kept (the document's sink has taken
    // its end already): only a run that left nothing is said so
    if (status == kStatusUserTerminated && (!experimentEmpty || experimentEmpty())) m_view.showStatus(kStoppedText);
    // With the server active no error box opens: the outcome travels as status and result message,
    // and the box text is not sent.
    if (!m_server.isActive()) {
        if (!box.empty()) m_view.showErrorBox(box);
    } else {
        m_server.setPercent(0);
        m_server.setStatus(status);
        sendResult(msgbus::kVxServiceId, 0, code, text);
    }
    if (measureEnded) measureEnded();
}

void TMainNotifications::sendResult(int32_t service, int32_t kind, int32_t code, const std::string& text) {
    // The caller checks that the server is active; this method writes regardless.
    msgbus::TChannelData request(service, kind, code);
    m_server.write(*request.encodeResult(code, text));
}

void TMainNotifications::onDeviceLock() {
    // The count changes before the controls are refreshed, because controlInputs passes it to the
    // control rules. Nested locks add up, and each needs its own onDeviceUnlock.
    ++m_busyCount;
    m_view.updateControls();
    if (m_server.isActive()) m_server.setBusy(true);
}

void TMainNotifications::onDeviceUnlock() {
    --m_busyCount;
    m_view.updateControls();
    if (m_server.isActive()) m_server.setBusy(false);
}

void TMainNotifications::loadAnalysisInputs() {
    TExpData& doc = GetExperiment()->document;
    // The definitions file is read only while the document has none, so definitions already
    // present are kept. The constants below are handed over on every call.
    if (doc.Numerix.isEmpty()) {
        ko::TFStream file(ko::getStringValue("cfg.experiment.numerix-file"), "r");
        doc.Numerix.setDefinitions(file);
    }
    ko::TNamed* root = var::root();
    // A configuration without constants is normal and ends the work here.
    if (!root || !ko::hasVar(root, "cfg.numerix.constant")) return;
    ko::TDynVar* constants = ko::getVar(root, "cfg.numerix.constant");
    for (int i = 0; i < constants->count(); ++i) {
        ko::TDynVar* c = ko::getVarAt(constants, i);
        // Integer and floating-point variables are both stored as doubles under their own names;
        // entries of another type are skipped.
        if (auto* iv = dynamic_cast<ko::TIntVar*>(c))
            doc.Numerix.constants.addDouble(c->getName(), double(iv->getValue()));
        else if (auto* fv = dynamic_cast<ko::TFloatVar*>(c))
            doc.Numerix.constants.addDouble(c->getName(), fv->getValue());
    }
}

void TMainNotifications::onWorkStart(uint8_t kind, const std::string& text) {
    try {
        switch (kind) {
            case kWorkMeasuring:
                m_view.setPagesEnabled(false);
                m_view.setPage(2, -1);
                m_view.updateControls();
                break;
            case kWorkSave:
                // The page is remembered before the switch to page 2, so that onWorkEnd can return
                // to it if the save fails.
                m_pageBeforeSave = m_view.activePage();
                m_view.setPage(2, -1);
                m_view.updateControls();
                break;
            case kWorkAnalysis:
                loadAnalysisInputs();
                break;
            case kWorkLong:
                // In silent mode no progress window is made; the later position and close calls
                // then find none and do nothing.
                if (ko::getBoolValue("cfg.options.silent-mode")) break;
                m_view.showProgress(text);
                break;
            default:
                break;
        }
    } catch (const Exception& e) {
        // A failure, for instance while reading the analysis inputs, is logged here and does not
        // reach the experiment that raised the event.
        notificationsChannel().error("%s", e.Message.c_str());
    }
}

void TMainNotifications::onWorkProgress(int32_t position) { m_view.setProgressPosition(position); }

void TMainNotifications::onWorkEnd(uint8_t kind, int32_t flag) {
    try {
        switch (kind) {
            case kWorkNew:
                // the caption follows the experiment: an emptied one (New, a
                // run's start, a Stop that dropped the frames) is no archive's
                if (!flag) updateCaption();
                break;
            case kWorkMeasuring:
                // The pages are freed whatever the flag says, or a failed run would leave them
                // locked; only the caption depends on a flag of 0.
                m_view.setPagesEnabled(true);
                m_view.updateControls();
                if (!flag) updateCaption();
                break;
            case kWorkSave:
                // a failed save leaves the window where the person was (also
                // when the archive fails to close after a good end)
                if (flag == kWorkFailed && m_pageBeforeSave >= 0) {
                    m_view.setPage(m_pageBeforeSave, -1);
                    // Resetting to -1 makes the return happen once per save. A good end leaves the
                    // remembered page in place, so a failure reported after it can still go back.
                    m_pageBeforeSave = -1;
                }
                m_view.updateControls();
                if (!flag) updateCaption();
                break;
            case kWorkAnalysis:
                // Page 3 opens only for a flag of 0; otherwise the current page stays.
                if (!flag) m_view.setPage(3, -1);
                break;
            case kWorkLong:
                m_view.closeProgress();
                break;
            default:
                break;
        }
    } catch (const Exception& e) {
        notificationsChannel().error("%s", e.Message.c_str());
    }
}

// Window title and remote "TarName" take the same name from one read, so they agree after each
// update.
void TMainNotifications::updateCaption() {
    const std::string name = GetExperiment()->getFileName();
    m_view.setCaption("VerdiLux 7.0 - " + name);
    if (m_server.isActive()) m_server.setTarName(name);
}

}  // namespace verdilux
