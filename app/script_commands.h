// The main window's script commands: the rows it registers on the script
// manager's interpreter (in their fixed order, then the experiment's own
// module), the argument conventions they share and the handlers.
//
// A plain class: the window hands in what the commands reach of it (page
// switching, error boxes, the live page's status text, the message server
// and the measuring-end event with its status); tests fill the same host
// with recording closures.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/window_life.h"
#include "base/datetime.h"
#include "base/logger.h"
#include "base/sync.h"
#include "scheme/script.h"

namespace ko {
class TStream;
}

namespace server {
class IMsgServer;
}

namespace verdilux {

// What the commands ask of the main window. An empty closure does nothing
// (or answers 0).
struct TScriptHost {
    // `TfmMain::setPage` (-1: the live page's source page stays).
    std::function<void(int32_t page, int32_t source)> setPage;
    // The error box with one OK button.
    std::function<void(const std::string& text)> showDeviceError;
    // Panel 3 of the live page's status bar.
    std::function<void(const std::string& text)> setStatusText;
    // The remote-control server (null: none).
    server::IMsgServer* server = nullptr;
    // Set at every measuring end; "start-measuring" resets it.
    ko::TEvent* measureEnd = nullptr;
    std::function<int32_t()> lastMeasuringStatus;
    // A start that failed ends the measurement at once with its code.
    std::function<void(int32_t status)> setMeasuringStatus;

    // ---- dialogs, pages and the clock of the file, stage and picture commands
    // The repetition dialog: (repeat count, delay in seconds) after "Ok".
    std::function<std::optional<std::pair<int32_t, int32_t>>()> askRepeatParams;
    // The bar-code dialog: the code after OK.
    std::function<std::optional<std::string>()> readBarCode;
    // A folder dialog that starts in `folder`: the folder chosen.
    std::function<std::optional<std::string>(const std::string& folder)> selectDir;
    // An open-file dialog that starts in `folder`, with the filter text
    // "<description> | <pattern>": the file chosen.
    std::function<std::optional<std::string>(const std::string& folder, const std::string& filter)> selectFile;
    // Now in the user's own date and time formats: the short date, one
    // blank, the long time. Empty: "d.m.yyyy hh:nn:ss".
    std::function<std::string()> localeDateTime;
    // Writes the camera's "light.inc" anew: false when it could not (the
    // page has shown why).
    std::function<bool()> writeLightInc;
    // The main window's page shown, and the Live page's source page (its
    // notebook: 0 the own camera, n + 1 web camera n).
    std::function<int32_t()> activePage;
    std::function<int32_t()> liveSourcePage;
    std::function<void(int32_t page)> setLiveSourcePage;
    // The pause that lets a web camera's preview start before its grab;
    // empty: a plain sleep.
    std::function<void(int32_t milliseconds)> pause;
    // The Pre-processing page (called on the main thread; empty while the
    // page does not exist): "Auto" and "Manual" pressed, "Background
    // exclusion", the selection from a file or a stream, the pixel size of
    // its shapes and the intervals file. The file loaders answer false for
    // a file that is not there.
    std::function<void()> setAutoMode;
    std::function<void()> setManualMode;
    std::function<void()> backgroundExclusion;
    std::function<bool(const std::string& path)> loadSelectionFile;
    std::function<void(ko::TStream& stream)> loadSelection;
    std::function<double()> shapesPixelSize;
    std::function<bool(const std::string& path)> loadIntervalsFile;
    // The Result page's value of a named parameter for an area (called on
    // the main thread): false for an unknown name or area.
    std::function<bool(const std::string& name, int32_t area, double& value, std::string& areaName)>
        analyseGetValue;
    // A script run's start and end (script_commands_run.cpp).
    // The application minimised (silent mode).
    std::function<void()> minimise;
    // The hourglass over the application while a script runs (true); the
    // cursor saved before it back (false).
    std::function<void(bool busy)> setBusyCursor;
    // `TfmMain::MainPageChange`: the shown page is told it is active again.
    std::function<void()> pageChange;
    // Whether the window takes a script's work now (a measurement's start,
    // a protocol into the editor), asked on the main thread: while a person
    // is asked the script waits for the answer, on `unasked`; empty: taken.
    std::function<TWindowLife::TWorkAnswer()> takesWork;
    ko::TEvent* unasked = nullptr;
};

class TScriptCommands {
public:
    explicit TScriptCommands(TScriptHost host);
    ~TScriptCommands();
    TScriptCommands(const TScriptCommands&) = delete;
    TScriptCommands& operator=(const TScriptCommands&) = delete;

    // The rows on the script manager's interpreter, in table order, then
    // the experiment's module (not owned by the script).
    void registerPrimitives();
    // The same on the given interpreter; `experiment` null: no module.
    void registerPrimitives(scm::TScmScript* script, scm::TBindList* experiment);

    // The names registered, in their order.
    static std::vector<std::string> registeredNames();

    // The main window's script listener (`TfmMain::scriptCallback`), on the
    // main thread: a run begins, reports a progress text, has ended with its
    // value (null: the run failed).
    void onScriptStart();
    void onScriptProgress(const std::string& text);
    void onScriptEnd(scm::TScmBase* result);
    // The "Status" code and the result text remote clients receive for a
    // run's value (null: none).
    static std::pair<int32_t, std::string> scriptResult(scm::TScmBase* result);

    // Time of day (days) of the last "start-measuring"; 0 until then.
    ko::TDateTime startTime = 0;

    // Shared pieces, public for the tests.
    // "<folder>/Exp_<stamp with '.', ' ', ':' as '_'>[_<suffix>].tar"
    static std::string genExpName(const std::string& folder, const std::string& stamp, const std::string& suffix);
    // Every character but an ASCII letter or digit as '_'.
    static std::string plantId(const std::string& text);
    // The seconds "wait-progress" shows for the milliseconds.
    static int32_t progressSeconds(double milliseconds);
    // The program path of a name: as given when it holds '/', else the
    // first executable file of that name in PATH; empty when none.
    static std::string findProgram(const std::string& name);
    // The argument vector of "shell-execute": the command text, then each
    // value's text (texts as they are, numbers "%.15g", "#t"/"#f", others
    // their printed form).
    static std::vector<std::string> shellArguments(scm::TScmBase* args);

    // The commands' state, reached by the handlers.
    TScriptHost host;
    scm::TScmScript* script = nullptr;
    ko::Logger log{"TfmMain"};

private:
    // what the start took, so the end gives back just that
    bool m_cameraLocked = false;
    bool m_cursorBusy = false;
};

}  // namespace verdilux
