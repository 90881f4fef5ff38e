// The program's one owner of Scheme scripting: the interpreter every module
// registers its primitives on, the script in the script tab's editor (new,
// open, save, a remembered folder), its console, the syntax check, runs on a
// pool job with listeners told on the main thread, the built-in
// measurement scripts of the program's "scripts" folder, and the lists of
// measurement and analysis scripts that the settings offer. The manager
// registers the output builtins ("display", "print", "println") and the
// wait with a countdown ("system:wait-with-progress") itself.
//
// The editor and the console are seams (base/line_editor.h): the script
// tab binds its Qt editor, with the Scheme colouring attached, and its
// console; the file dialogs and the replace question are the
// `TScriptDialogs` seam. Without Qt, tests bind plain ones.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <memory>
#include <string>
#include <vector>

#include "base/datetime.h"
#include "base/line_editor.h"
#include "base/logger.h"
#include "base/object.h"
#include "base/source_text.h"
#include "base/thread.h"
#include "scheme/script.h"

namespace verdilux {

// One built-in script: its file, display name and text.
struct SCRIPT {
    std::string file;
    std::string name;
    std::string code;
};

// A listener of script runs. The closures run on the main thread; an empty
// one is not called. The subscriber owns the record and removes it
// (`removeCallback`) before destroying it.
class TScriptCallback : public virtual ko::TBase {
public:
    std::function<void()> onStart;
    // the countdown of a waiting script; an empty text ends it
    std::function<void(const std::string& text)> onProgress;
    // the run's value, or null when the run ended with an error
    std::function<void(scm::TScmBase* result)> onEnd;
};

// A list of named scripts shown in a selection box.
class TScriptList : public virtual ko::TBase {
public:
    virtual int count() = 0;
    virtual std::string getName(int index) = 0;
    virtual std::string getCode(int index) = 0;
    ~TScriptList() override = default;
};

// A list whose entries come from closures; an empty closure gives 0 or an
// empty text.
class TScriptListProxy : public TScriptList {
public:
    int count() override { return onCount ? onCount() : 0; }
    std::string getName(int index) override { return onName ? onName(index) : std::string(); }
    std::string getCode(int index) override { return onCode ? onCode(index) : std::string(); }

    std::function<int()> onCount;
    std::function<std::string(int index)> onName;
    std::function<std::string(int index)> onCode;
};

// The text of a run, the job's user object.
class TScriptData : public virtual ko::TBase {
public:
    explicit TScriptData(std::string text) : text(std::move(text)) {}
    std::string text;
};

// An error text on its way to the main thread.
class TError : public virtual ko::TBase {
public:
    explicit TError(std::string text) : text(std::move(text)) {}
    std::string toString() const override { return text; }
    std::string text;
};

// A progress text on its way to the main thread.
class TProgress : public ko::TBase {
public:
    explicit TProgress(std::string text) : text(std::move(text)) {}
    std::string text;
};

// The file dialogs and the question of the script editor's file commands.
class TScriptDialogs {
public:
    virtual ~TScriptDialogs() = default;
    // an existing script file, starting in the folder; false on Cancel
    virtual bool chooseOpenFile(const std::string& folder, std::string& path) = 0;
    // where to save; false on Cancel
    virtual bool chooseSaveFile(std::string& path) = 0;
    // a warning with the buttons Yes and No; true for Yes
    virtual bool askYesNo(const std::string& text) = 0;
    // a question with the buttons Yes, No and Cancel
    virtual TYesNoCancel askYesNoCancel(const std::string& text) = 0;
};

class TScriptManager : public virtual ko::TBase {
public:
    // A change listener: a method of an object, called with the manager.
    struct TListener {
        void* object = nullptr;
        void (*method)(void* object, ko::TBase* sender) = nullptr;
        bool operator==(const TListener&) const = default;
    };
    // The clock the wait reads, in days (ko::now unless a test sets one).
    using TClock = std::function<ko::TDateTime()>;

    // The built-in scripts from the program's "scripts" folder, or from
    // the given folder.
    TScriptManager();
    explicit TScriptManager(const std::string& scriptsFolder);
    ~TScriptManager() override;
    TScriptManager(const TScriptManager&) = delete;
    TScriptManager& operator=(const TScriptManager&) = delete;

    // Detaches the controls, stops a run and waits until its job has ended
    // (serving its calls to the main thread meanwhile).
    void shutdown() override;

    // Either may be null.
    void setControls(TLineEditor* editor, TMessageView* console);
    void setDialogs(TScriptDialogs* d) { dialogs = d; }
    scm::TScmScript* getScript() { return m_script.get(); }
    bool isModified() const { return editor && editor->isModified(); }
    // The editor's text (empty without an editor).
    std::string text() const { return editor ? editor->text() : std::string(); }
    bool isRunning() const { return m_running; }
    // The script tab shows "Insert" while set, "Overwrite" while clear.
    bool insert = true;
    std::string fileName;

    // Editor and files (main thread).
    // Whether the editor's text may go (a new script, another file, the
    // program's end). An unchanged text may; a changed one is asked about
    // ("Save change to script?"): Yes saves it (Save, or Save As for a
    // script without a file) and answers true only once it is saved, No
    // answers true, Cancel false. A save that fails raises, as Save does.
    // Without dialogs nobody can answer, and the text may go.
    bool mayDropText();
    void newScript();
    bool openScript();
    // False, changing nothing, when no file is at the path.
    bool loadScript(const std::string& path);
    void saveScript();
    void saveScriptAs();
    std::string readHistoryDir() const;
    void writeHistoryDir(const std::string& path);
    void clearEditor();
    void clearConsole();
    void writeConsole(const std::string& text);

    // Reads the editor's text without running it; the verdict goes to the
    // console.
    void check();
    // Starts a run of the text on a pool job and returns at once; false,
    // with the reason in the console and the log, while a run is going.
    bool run(const std::string& text);
    void stop();
    // The text in the console and an error box; from any thread.
    void showError(const std::string& text);

    // Listeners of runs; a record is listed once.
    void addCallback(TScriptCallback* callback);
    void removeCallback(TScriptCallback* callback);
    // Listeners of the file name and the editor state.
    void subscribe(const TListener& listener);
    void unsubscribe(const TListener& listener);

    // Notifications, on the main thread.
    void raiseScriptStart();
    void raiseScriptEnd(ko::TBase* result);
    void raiseChange();
    void raiseProgress(ko::TBase* progress);
    void doShowError(ko::TBase* error);

    // The measurement scripts: "User Script" (the editor's text) first, then
    // the built-in scripts found, in their fixed order. The analysis
    // scripts: none.
    TScriptList* getMultipleList() { return &multipleList; }
    TScriptList* getAnalyseList() { return &analyseList; }
    bool isUserScript(int index);
    std::string getMultipleCode(int index);
    const std::map<std::string, SCRIPT>& getBuiltinScripts() const { return scripts; }

    void setClock(TClock clock) { m_clock = std::move(clock); }

    // Display name of the editor's own script in the list of measurement scripts.
    static constexpr const char* USER_SCRIPT = "User Script";
    // The most a script file may hold, as any source text.
    static constexpr int32_t kMaxScriptSize = ko::kMaxSourceSize;

private:
    // What a run's job shares with the manager: the body holds the lock
    // while it runs, so the manager can tell when the body is over (a
    // cancelled job's wait returns before that).
    struct TRunLock {
        std::mutex lock;
        ko::TEvent ended;
    };

    // A listener pass: records removed during the outermost pass are
    // blanked and dropped at its end, so that none is skipped.
    struct TPass {
        explicit TPass(TScriptManager& m);
        ~TPass();
        TPass(const TPass&) = delete;
        TPass& operator=(const TPass&) = delete;
        TScriptManager& manager;
    };

    void loadBuiltinScripts(const std::string& folder);
    std::vector<std::string> multipleNames() const;
    void jobRun(ko::TJob* job);
    void endRun(ko::TJob* job, ko::TBase* result);
    void writeFile(const std::string& path);

    static void builtinDisplay(void* self, scm::TScmCore* core, scm::TScmEnv* env, scm::TScmBase* args);
    static void builtinPrint(void* self, scm::TScmCore* core, scm::TScmEnv* env, scm::TScmBase* args);
    static void builtinWaitWithProgress(void* self, scm::TScmCore* core, scm::TScmEnv* env, scm::TScmBase* args);
    void waitProgress(ko::TBase* wait);
    void sendProgress(const std::string& text);

    TLineEditor* editor = nullptr;
    TMessageView* console = nullptr;
    TScriptDialogs* dialogs = nullptr;
    std::unique_ptr<scm::TScmScript> m_script;
    std::vector<TScriptCallback*> callbacks;
    std::atomic<bool> m_running{false};
    std::atomic<bool> m_stopAsked{false};
    ko::iptr<ko::TJob> job;
    TScriptListProxy multipleList;
    TScriptListProxy analyseList;
    std::map<std::string, SCRIPT> scripts;
    std::vector<TListener> changeListeners;
    std::shared_ptr<TRunLock> m_runLock = std::make_shared<TRunLock>();
    TClock m_clock;
    // Time of the last progress text sent; negative before the first tick.
    ko::TDateTime m_lastTick = -1;
    int m_passes = 0;  // listener passes in progress
    // The text of the last run written to the log.
    std::string m_lastLogged;
};

// A span of days as the time of day " h:nn:ss" (hours without a leading
// zero); a span of a day or more shows only its part below a day.
std::string formatRemaining(ko::TDateTime days);

// Registers the manager as the singleton "TScriptManager".
void registerScriptClasses();
// The program's script manager (created on first use).
TScriptManager* GetScriptManager();

}  // namespace verdilux
