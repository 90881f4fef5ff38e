// What the Protocols page does, without its widgets. The page's editor and
// message pane are the protocol manager's while the rules live; the rules
// keep the manager in step with the camera (time step, settings folder,
// shutter limit), write the camera's light include file ("light.inc"), move
// the protocol text between the editor and the experiment, give a finished
// measurement the protocol's own frame times ("TimeAxis"), and exchange the
// protocol text with a remote client while remote control is on.
//
// The measure-start listener is added to the camera when the rules are
// made, after the document's sink and the main window's listener: it puts
// the protocol being measured back into the freshly cleared experiment
// before the camera stores the protocol's "__" variables as its constants.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "devices/verdilux.h"
#include "experiment/exp_data.h"
#include "protocol/protocol_manager.h"

namespace server {
class IMsgServer;
}

namespace verdilux {

// The four panels of the page's status line.
struct TEditorStatus {
    std::string position;  // "line : column", both from 0
    std::string modified;  // "Modified" or empty
    std::string insert;    // "Insert" or "Overwrite"
    std::string file;      // "File: " and the file name
};

class TProtocolTabRules {
public:
    // An error box with an OK button.
    using TShowError = std::function<void(const std::string& text)>;

    explicit TProtocolTabRules(TShowError showError);
    ~TProtocolTabRules();
    TProtocolTabRules(const TProtocolTabRules&) = delete;
    TProtocolTabRules& operator=(const TProtocolTabRules&) = delete;

    // The main window's message server and whether remote control is on;
    // set once, right after the page is made.
    void setMessageServer(server::IMsgServer* server, std::function<bool()> remoteControl);

    // Startup "Protocol" when "ProtocolLoad" is on and the file is there,
    // else a new protocol; a file that cannot be read is logged and shown,
    // and a new protocol taken. With remote control on, a client's
    // "Protocol" text replaces the editor's from then on.
    void loadStartup();
    // Time step, settings folder and shutter limit of the camera (nothing
    // without one).
    void refreshDevice();
    // The camera's "light.inc"; true without a camera. When it cannot be
    // written the error shows and the program keeps running: the compile
    // and the measurement that need the file are refused until a later
    // write succeeds.
    bool writeLightInc();
    bool lightIncFailed() const { return m_lightIncFailed; }
    // "Check Syntax": compiles the text for the camera, the messages in the
    // pane; false without a camera or on failure.
    bool checkSyntax();
    // The editor's text changed: it must be compiled again.
    void editorChanged();
    void saveToDatabase() { GetProtocols()->saveToDatabase(); }
    void loadFromDatabase() { GetProtocols()->loadFromDatabase(); }

    TEditorStatus status(int line, int column, bool modified) const;

    // Frame times of the finished measurement from "TimeAxis" (seconds):
    // the frames' "time" and one EVENT (value 65600) per time. A count that
    // differs from the frames' shows the mismatch and changes nothing.
    bool showTimeAxis(const std::vector<double>& seconds);

    // A client's "Protocol" text (any thread): into the editor on the main
    // thread, as "Untitled" (a later Save asks where). A changed text of
    // the editor, which nobody can be asked about, is first kept in a
    // recovery file in the documents folder that the log names. Raises,
    // changing nothing, for a text larger than any protocol and when the
    // changed text cannot be kept; the client is answered with the reason.
    void onRemoteProtocol(const std::string& text);

    // Main thread: the one way a text from elsewhere (a remote client's, a
    // script's) enters the editor, where nobody is asked: a changed text of
    // the editor is kept first (`keepChangedText`), then `before` runs
    // (what comes with the text: a script's compiled protocol) and the text
    // stands as "Untitled", unmodified, so that a later Save asks where
    // instead of writing it over the file opened before
    // (`TProtocolManager::takeText`; a text equal to the editor's keeps its
    // file). Raises, changing nothing, when the changed text cannot be kept.
    static void takeOutsideText(const std::string& text, const std::string& whose, const std::string& refused,
                                const std::function<void()>& before = {});

    // Why a remote client's text is refused now ("" or empty: it is taken),
    // asked on the main thread: the window's (a person is asked, an update
    // runs, the program ends).
    std::function<std::string()> workRefused;

    // Main thread, before `text` of `whose` ("a remote client's", "a
    // script's") replaces the editor's: a changed text of the editor, which
    // nobody can be asked about, is kept in a recovery file in the documents
    // folder that the log and `textKept` name. Raises `refused` and the reason, changing
    // nothing, when it cannot be kept.
    static void keepChangedText(const std::string& text, const std::string& whose, const std::string& refused);

    // Where a person is told that a changed text went to a recovery file
    // (the window's status notice; the log says it too): the sentence, naming
    // the file, on the main thread. The window sets it while it lives; every
    // way a text from elsewhere replaces a changed one (a script's, a remote
    // client's, the experiment's) passes `keepChangedText`.
    static inline std::function<void(const std::string& said)> textKept;

private:
    void onMeasureStart();
    void onWorkStart(uint8_t kind, const std::string& name);
    void onWorkEnd(uint8_t kind, int32_t value);
    void onTimeStepChanged(uint8_t code, void* variable);
    static void protocolChanged(void* self, ko::TBase* sender);
    void onProtocolChanged();
    bool remoteOn() const;

    TShowError m_showError;
    TCameraCallback m_deviceCallback;
    TExpData::TCallback m_workCallback;
    TVerdilux* m_camera = nullptr;
    server::IMsgServer* m_messageServer = nullptr;
    std::function<bool()> m_remoteControl;
    bool m_lightIncFailed = false;
    // The name of the document's load in progress ("Load" for an archive,
    // "Measuring" for a measurement's end).
    std::string m_loadName;
};

}  // namespace verdilux
