#include "scripting/script_manager.h"

#include <sys/stat.h>

#include "base/factory.h"
#include "base/platform.h"
#include "base/source_text.h"
#include "base/storage/safe_file.h"
#include "base/stream.h"
#include "base/sync.h"
#include "config/folders.h"
#include "config/registry.h"
#include "config/tconfig.h"
#include "scheme/gc.h"
#include "scheme/reader.h"

namespace verdilux {

namespace {

ko::Logger& log() {
    static ko::Logger logger("TScriptManager");
    return logger;
}

// The built-in measurement scripts in their fixed order: the settings keep
// the chosen entry by its index.
struct TBuiltin {
    const char* file;
    const char* name;
};
const TBuiltin kBuiltins[] = {
    {"multiple-plc.scm", "Multiple PLC"}, {"multiple.scm", "Multiple"},     {"barcode.scm", "Multiple With Barcode"},
    {"multipleXY.scm", "Multiple XY"},    {"multipleXY2.scm", "Multiple XY2"}, {"multipleX.scm", "Multiple X"},
};

bool isFile(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string folderOf(const std::string& path) { return path.substr(0, path.rfind('/') + 1); }

// A script file's text, up to its first zero byte.
std::string readScriptFile(const std::string& path) {
    std::string text = ko::sourceFileToString(path, "Script");
    const size_t zero = text.find('\0');
    if (zero != std::string::npos) text.resize(zero);
    return text;
}

std::string messageOf(const std::exception& e) { return e.what(); }

}  // namespace

TScriptManager::TScriptManager() : TScriptManager(folders().getScriptsDir()) {}

TScriptManager::TScriptManager(const std::string& scriptsFolder) : m_script(std::make_unique<scm::TScmScript>()) {
    m_script->addPrimitive("display", builtinDisplay, this, 1, -1, true);
    m_script->addPrimitive("print", builtinPrint, this, 1, -1, true);
    m_script->addPrimitive("println", builtinDisplay, this, 1, -1, true);
    m_script->addPrimitive("system:wait-with-progress", builtinWaitWithProgress, this, 2, 2, false);
    multipleList.onCount = [this] { return int(multipleNames().size()); };
    multipleList.onName = [this](int index) {
        const std::vector<std::string> names = multipleNames();
        return index >= 0 && size_t(index) < names.size() ? names[size_t(index)] : std::string();
    };
    multipleList.onCode = [this](int index) { return getMultipleCode(index); };
    loadBuiltinScripts(scriptsFolder);
    // the stored script indexes are bounded by the lists, which stay as
    // they are from here on
    const int32_t multiple = multipleList.count();
    const int32_t analyse = analyseList.count();
    TOptionsCfg::setScriptCounts([multiple, analyse](int32_t& m, int32_t& a) {
        m = multiple;
        a = analyse;
        return true;
    });
}

TScriptManager::~TScriptManager() {
    try {
        shutdown();
    } catch (const std::exception& e) {
        log().error("~TScriptManager -> %s", e.what());
    }
}

void TScriptManager::shutdown() {
    setControls(nullptr, nullptr);
    if (job.empty()) return;
    m_stopAsked = true;
    m_script->terminate();
    job->cancel();
    job->wait(-1);
    // The cancel ends the wait at once while the body may still evaluate:
    // wait for the body itself, serving the main-thread calls it makes. The
    // stop is repeated, as a run that had not begun its evaluation yet
    // clears the stop flag when it begins.
    const std::shared_ptr<TRunLock> running = m_runLock;
    while (!running->lock.try_lock()) {
        m_script->terminate();
        ko::waitFor(running->ended.handle(), 10);
    }
    running->lock.unlock();
    job = nullptr;
}

void TScriptManager::setControls(TLineEditor* e, TMessageView* c) {
    editor = e;
    console = c;
}

// ---- editor and files ---------------------------------------------------------

bool TScriptManager::mayDropText() {
    if (!isModified() || !dialogs) return true;
    return mayDropAnswered(dialogs->askYesNoCancel("Save change to script?"), [this] {
        saveScript();
        return !isModified();
    });
}

void TScriptManager::newScript() {
    clearEditor();
    clearConsole();
    fileName = "Untitled";
    raiseChange();
}

bool TScriptManager::openScript() {
    std::string path;
    if (!dialogs || !dialogs->chooseOpenFile(readHistoryDir(), path)) return false;
    return loadScript(path);
}

bool TScriptManager::loadScript(const std::string& path) {
    if (!isFile(path)) return false;
    const std::string text = readScriptFile(path);
    m_script->lib->addPath(folderOf(path));
    clearConsole();
    fileName = path;
    if (editor) {
        // the editor's colouring recolours the whole text as it is set
        editor->setText(text);
        editor->setModified(false);
    }
    writeHistoryDir(path);
    raiseChange();
    return true;
}

void TScriptManager::writeFile(const std::string& path) {
    // a failed write must not cost the old file: write beside it, then rename
    try {
        ko::writeFileSafely(path, editor ? editor->text() : std::string(), 0644);
    } catch (const Exception& e) {
        throw ko::PersistException("Cannot write the script '%s': %s", path.c_str(), e.Message.c_str());
    }
    if (editor) editor->setModified(false);
}

void TScriptManager::saveScript() {
    if (fileName == "Untitled" || fileName.empty()) return saveScriptAs();
    writeFile(fileName);
}

void TScriptManager::saveScriptAs() {
    std::string path;
    if (!dialogs || !dialogs->chooseSaveFile(path)) return;
    // the question's text as the program has always asked it, misspelling
    // included: its users know it so
    if (isFile(path) && !dialogs->askYesNo(path + " \nalready exists.\nDo you want to replace it?")) return;
    writeFile(path);
    fileName = path;
    writeHistoryDir(path);
    raiseChange();
}

std::string TScriptManager::readHistoryDir() const {
    return TRegIniFile().ReadString("History", "Script", getDocumentsDir() + "/");
}

void TScriptManager::writeHistoryDir(const std::string& path) {
    TRegIniFile().WriteString("History", "Script", folderOf(path));
}

void TScriptManager::clearEditor() {
    if (editor) editor->setText(std::string());
}

void TScriptManager::clearConsole() {
    if (console) console->clear();
}

void TScriptManager::writeConsole(const std::string& text) {
    if (console) console->append(text);
}

// ---- check and runs --------------------------------------------------------------

void TScriptManager::check() {
    clearConsole();
    writeConsole("check...");
    // the reader's values belong to the collector, which a run uses
    if (m_running) {
        writeConsole("failed\r\n");
        writeConsole("A script is running");
        return;
    }
    try {
        ko::TStringReader reader(editor ? editor->text() : std::string());
        scm::TScmParser parser;
        for (;;) {
            scm::TScmBase* datum = parser.read(reader);
            if (datum == scm::scmEof) break;
            // a run stops at a stray close bracket; so does the check
            if (!datum) throw Exception("Unexpected close bracket");
        }
        writeConsole("OK\r\n");
    } catch (const Exception& e) {
        writeConsole("failed\r\n");
        writeConsole(e.Message);
    }
}

bool TScriptManager::run(const std::string& text) {
    // two runs at once would share the one interpreter
    if (m_running) {
        log().warn("SCRIPT run refused: a script is still running");
        writeConsole("A script is still running; stop it first\r\n");
        return false;
    }
    if (text != m_lastLogged) {
        log().debug("SCRIPT:\n%s", text.c_str());
        m_lastLogged = text;
    }
    m_running = true;
    m_stopAsked = false;
    clearConsole();
    auto* data = new TScriptData(text);
    data->addRef();  // the job's own reference, released with the job
    // The job holds its own share of the run lock: a body the manager has
    // cancelled before it began touches nothing.
    try {
        job = ko::startJob(
            [this, running = m_runLock](ko::TBase* sender) {
                ko::TJob* self = ko::checkedCast<ko::TJob>(sender);
                std::lock_guard<std::mutex> hold(running->lock);
                running->ended.reset();
                if (!self->isCancelled()) jobRun(self);
                running->ended.set();
            },
            nullptr, data, ko::PRIORITY_NORMAL);
    } catch (...) {
        m_running = false;
        throw;
    }
    return true;
}

void TScriptManager::jobRun(ko::TJob* self) {
    log().debug("SCRIPT RUN");
    const TScriptData* data = ko::checkedCast<TScriptData>(self->getUserObject());
    try {
        ko::syncExecute(nullptr, [this](ko::TBase*) { raiseScriptStart(); });
    } catch (const Exception& e) {
        log().error("%s", e.Message.c_str());
    }
    scm::TScmBase* result = nullptr;
    std::string error;
    bool failed = false;
    try {
        // The interpreter clears its stop flag as its evaluation begins: a
        // stop asked before (by a listener told of the start, say) ends the
        // run here.
        result = m_stopAsked ? scm::scmVoid : m_script->eval(data->text);
    } catch (const Exception& e) {
        failed = true;
        error = e.Message;
    } catch (const std::exception& e) {
        failed = true;
        error = messageOf(e);
    }
    if (failed) {
        // logged as it is shown: the box may wait for a person who is not there
        log().error("SCRIPT ERROR -> %s", error.c_str());
        TError shown(error);
        try {
            ko::syncExecute(&shown, [this](ko::TBase* sender) { doShowError(sender); });
        } catch (const Exception& e) {
            log().error("%s", e.Message.c_str());
        }
    }
    if (result) {
        try {
            ko::syncExecute(result, [this](ko::TBase* sender) {
                const std::string text = sender->toString();
                writeConsole(text + "\r\n");
                log().debug("SCRIPT END -> %s", text.c_str());
            });
        } catch (const Exception& e) {
            log().error("%s", e.Message.c_str());
        }
    }
    m_running = false;
    try {
        ko::syncExecute(result, [this, self](ko::TBase* sender) { endRun(self, sender); });
    } catch (const Exception& e) {
        log().error("%s", e.Message.c_str());
    }
}

void TScriptManager::stop() {
    log().user("SCRIPT was terminated by the user");
    m_stopAsked = true;
    m_script->terminate();
}

// ---- listeners -------------------------------------------------------------------

void TScriptManager::addCallback(TScriptCallback* callback) {
    for (TScriptCallback* c : callbacks)
        if (c == callback) return;
    callbacks.push_back(callback);
}

void TScriptManager::removeCallback(TScriptCallback* callback) {
    for (auto it = callbacks.begin(); it != callbacks.end(); ++it) {
        if (*it != callback) continue;
        if (m_passes > 0)
            *it = nullptr;
        else
            callbacks.erase(it);
        return;
    }
}

void TScriptManager::subscribe(const TListener& listener) {
    for (const TListener& l : changeListeners)
        if (l == listener) return;
    changeListeners.push_back(listener);
}

void TScriptManager::unsubscribe(const TListener& listener) {
    for (auto it = changeListeners.begin(); it != changeListeners.end(); ++it) {
        if (!(*it == listener)) continue;
        if (m_passes > 0)
            *it = TListener();
        else
            changeListeners.erase(it);
        return;
    }
}

TScriptManager::TPass::TPass(TScriptManager& m) : manager(m) { ++manager.m_passes; }

TScriptManager::TPass::~TPass() {
    if (--manager.m_passes > 0) return;
    std::erase(manager.callbacks, nullptr);
    std::erase_if(manager.changeListeners, [](const TListener& l) { return l.method == nullptr; });
}

void TScriptManager::raiseScriptStart() {
    const TPass pass(*this);
    for (size_t i = 0; i < callbacks.size(); ++i) {
        TScriptCallback* c = callbacks[i];
        if (!c || !c->onStart) continue;
        try {
            c->onStart();
        } catch (...) {
            log().error("raiseScriptStart() -> exception");
        }
    }
}

void TScriptManager::raiseScriptEnd(ko::TBase* result) {
    scm::TScmBase* value = ko::checkedCast<scm::TScmBase>(result);
    {
        const TPass pass(*this);
        for (size_t i = 0; i < callbacks.size(); ++i) {
            TScriptCallback* c = callbacks[i];
            if (!c || !c->onEnd) continue;
            try {
                c->onEnd(value);
            } catch (...) {
                log().error("raiseScriptEnd() -> exception");
            }
        }
    }
}

void TScriptManager::endRun(ko::TJob* ending, ko::TBase* result) {
    raiseScriptEnd(result);
    // A listener may have started the next run already: that job stays.
    if (job.get() == ending) job = nullptr;
    // The ending run's body holds the run lock while this runs, so no
    // evaluation goes on during the collection.
    scm::TGC::getInstance()->collect();
}

void TScriptManager::raiseChange() {
    const TPass pass(*this);
    try {
        for (size_t i = 0; i < changeListeners.size(); ++i) {
            const TListener l = changeListeners[i];
            if (l.method) l.method(l.object, this);
        }
    } catch (...) {
        log().error("raiseChange -> exception");
    }
}

// ---- lists and built-in scripts ----------------------------------------------------

std::vector<std::string> TScriptManager::multipleNames() const {
    std::vector<std::string> names{USER_SCRIPT};
    for (const TBuiltin& b : kBuiltins)
        if (scripts.count(b.name)) names.push_back(b.name);
    return names;
}

bool TScriptManager::isUserScript(int index) { return multipleList.getName(index) == USER_SCRIPT; }

std::string TScriptManager::getMultipleCode(int index) {
    const std::string name = multipleList.getName(index);
    if (name == USER_SCRIPT) return editor ? editor->text() : std::string();
    const auto it = scripts.find(name);
    return it != scripts.end() ? it->second.code : std::string();
}

void TScriptManager::loadBuiltinScripts(const std::string& folder) {
    for (const TBuiltin& b : kBuiltins) {
        const std::string path = ko::joinPath(folder, b.file);
        if (!isFile(path)) continue;
        try {
            std::string code = readScriptFile(path);
            scripts[b.name] = SCRIPT{path, b.name, std::move(code)};
        } catch (const std::exception&) {
            log().error("loadScriptCode ..%s -> failed", path.c_str());
        }
    }
}

// ---- the singleton --------------------------------------------------------------------

void registerScriptClasses() { ko::registerSingleton<TScriptManager>("TScriptManager"); }

TScriptManager* GetScriptManager() { return ko::checkedCast<TScriptManager>(ko::createObject("TScriptManager")); }

}  // namespace verdilux
