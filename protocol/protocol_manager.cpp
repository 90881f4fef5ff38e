/*
 * Ties the protocol editor, the compiler bridge and the compiled data together. The source is the
 * editor's text, and its "TS" line is rewritten when it differs from the time step. compile() runs
 * the bridge on a protocol's source, checks the shutter limit, gathers the results in a scratch
 * protocol and assigns that to the destination at the end. Failures pass through failCompile(),
 * which keeps one line as the reason. Editor and message view are borrowed and may be null, so
 * methods check them before use.
 */
#include "protocol/protocol_manager.h"

#include <cctype>

#include "base/factory.h"
#include "base/logger.h"
#include "base/source_text.h"
#include "config/folders.h"

namespace verdilux {

namespace {

ko::Logger& managerLog() {
    static ko::Logger logger("TProtocolManager");
    return logger;
}

// The source most recently written to the log, shared by every compile.
std::string& lastLogged() {
    static std::string text;
    return text;
}

// The casts matter: tolower() is undefined for negative values, which a plain char holds for bytes
// above 127 where char is signed.
bool equalNoCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower((unsigned char)a[i]) != std::tolower((unsigned char)b[i])) return false;
    return true;
}

}  // namespace

TProtocolManager::TProtocolManager() {
    settingsFolder = folders().getIncludeDir();
    // The callback captures this manager. The bridge is its member, so the two end together.
    opcode.onMessage = [this](std::string text) { onCompilerMessage(std::move(text)); };
}

TProtocolManager::~TProtocolManager() { setEditor(nullptr, nullptr); }

// The bridge keeps the results of whatever it compiled last, also of
// another protocol or of a failed run; the manager's own compiled data are
// what belongs to this protocol.
bool TProtocolManager::getVariable(const std::string& name, double& value) {
    return TProtocolData::getVariable(name, value);
}

bool TProtocolManager::getSequence(const std::string& name, std::vector<double>& values) {
    return TProtocolData::getSequence(name, values);
}

// The text comes from the editor and not from the inherited field, which assign() fills after a
// compile. Without an editor the source is empty.
std::string TProtocolManager::getSource() const { return editor ? editor->text() : std::string(); }

void TProtocolManager::setSource(const std::string& text) {
    if (editor) editor->setText(text);
    // Must follow setText(), because the new text brings its own time-step line or none.
    updateTimeStepLine();
    setCompiled(false);
}

void TProtocolManager::setTimeStep(int milliseconds) {
    // The base stores the value first, since updateTimeStepLine() reads it back through
    // getTimeStep().
    TProtocolData::setTimeStep(milliseconds);
    updateTimeStepLine();
}

void TProtocolManager::setEditor(TLineEditor* e, TMessageView* view) {
    editor = e;
    messageView = view;
}

void TProtocolManager::clearMessages() {
    if (messageView) messageView->clear();
}

void TProtocolManager::addMessage(const std::string& text) {
    if (messageView) messageView->append(text);
}

void TProtocolManager::onCompilerMessage(std::string text) {
    if (messageView) messageView->addLine(text);
}

// The whole text before the first '=' must match, blanks included: "ts=5ms" is found as "TS", but
// "TS =5ms" and ";TS=5ms" are not. The first such line wins.
int TProtocolManager::findNamedLine(const std::string& name) const {
    if (!editor) return -1;
    for (int i = 0; i < editor->lineCount(); ++i) {
        const std::string line = editor->line(i);
        const size_t eq = line.find('=');
        if (eq != std::string::npos && equalNoCase(line.substr(0, eq), name)) return i;
    }
    return -1;
}

// Does nothing when no line has the name. Otherwise the whole line is rewritten, so it takes the
// letter case of `name` and loses whatever followed the old value.
void TProtocolManager::setNamedValue(const std::string& name, const std::string& value) {
    const int i = findNamedLine(name);
    if (i < 0) return;
    if (value.empty())
        editor->deleteLine(i);
    else
        editor->setLine(i, name + "=" + value);
}

void TProtocolManager::updateTimeStepLine() {
    if (!editor) return;
    const std::string wanted = std::to_string(getTimeStep()) + "ms";
    const int i = findNamedLine("TS");
    if (i < 0) {
        editor->insertLine(0, "TS=" + wanted);
        setCompiled(false);
        return;
    }
    const std::string line = editor->line(i);
    // Everything after the '=' is compared. For a step of 10, "TS=10ms" stays and the compiled
    // flag with it, while "TS=10" or "TS=10ms ;note" is rewritten and the flag cleared.
    if (line.substr(line.find('=') + 1) != wanted) {
        setNamedValue("TS", wanted);
        setCompiled(false);
    }
}

bool TProtocolManager::compile(TProtocol* dest, const std::string& includeFolder, int timeStep) {
    // a compile waits for the compiler while serving queued main-thread
    // calls; one of them must not start a second compile on the same bridge
    if (m_compiling) {
        const std::string refused = "Error: another protocol compile is still running.";
        addMessage(refused + "\r\n");
        managerLog().warn("compile -> refused while another compile runs");
        return failCompile(refused);
    }
    // Clears the flag on every way out, exceptions included. Otherwise one failed compile would
    // block all later ones.
    struct Guard {
        bool& flag;
        explicit Guard(bool& f) : flag(f) { flag = true; }
        ~Guard() { flag = false; }
    } guard(m_compiling);

    const std::string source = dest->getSource();
    m_compileFailure.clear();
    clearMessages();
    opcode.setIncludeDir(includeFolder.c_str());
    opcode.timeStep = timeStep;
    dest->setTimeStep(timeStep);
    // Results collect here, so a compile that fails part way leaves the destination's words,
    // macros and lists alone.
    TProtocolData scratch;
    scratch.setSource(source);
    // the protocol is labelled with the step it was compiled for
    scratch.setTimeStep(timeStep);
    // Compiling the same text repeatedly logs it once.
    if (source != lastLogged()) {
        managerLog().debug("PROTOCOL: %s", ko::sourceSummary(source).c_str());
        lastLogged() = source;
    }
    // the editor's protocol is named as the person knows it
    opcode.sourceName = dest == this ? (fileName.empty() ? "Untitled" : fileName) : std::string();
    const int rc = opcode.runCompiler(scratch.getSource().c_str());
    addMessage(opcode.commandLine + "\r\n");
    if (rc != 0) {
        addMessage(opcode.stdErr + "\r\n");
        // A program may fail without a word. The reason is then built from its exit code, so that
        // compileFailure() is not left blank.
        if (opcode.stdErr.find_first_not_of(" \t\r\n") == std::string::npos)
            return failCompile("Error: the protocol compiler ended with the code " + std::to_string(rc) +
                               " and no message.");
        return failCompile(opcode.stdErr);
    }
    if (opcode.parseOpcode() != 0) {
        // every other reason reached the view through onCompilerMessage
        if (opcode.parseError == TOpcode::NO_FRAMES)
            addMessage("Error: Protocol contains no valid measure events - no frames to capture.\r\n");
        return failCompile(opcode.parseError);
    }
    for (const char* name : {"ElectronicShutter", "Shutter"}) {
        double value = 0;
        // A protocol without the variable, or with a value up to and including the limit, passes.
        // With the default limit of 2, a value of 2 passes and 2.5 goes on to the check below.
        if (!opcode.getVariable(name, value) || !(value > double(shutterLimit))) continue;
        bool output0 = false;
        // Looks for a step with the lowest bit of the low word set and stops at the first. One
        // such step refuses the protocol; with none, exceeding the limit gives just a warning.
        for (int i = 0; i < opcode.stepCount && !output0; ++i) output0 = opcode.lowWords[size_t(i)] & 1;
        if (output0) {
            const std::string refused = "Error: Value Electronic Shutter is greater than Shutter Limit!";
            addMessage(refused + "\r\n");
            return failCompile(refused);
        }
        addMessage("Warning: Value Electronic Shutter is greater than Shutter Limit!\r\n");
    }
    scratch.setLowWords(opcode.lowWords.data(), opcode.stepCount);
    scratch.setHighWords(opcode.highWords.data(), opcode.stepCount);
    scratch.setMacroBytes(opcode.macroBytes.data(), opcode.macroSize);
    scratch.setStrings(opcode.getStrings());
    scratch.setVariables(opcode.getVariables());
    scratch.setSequences(opcode.getSequences());
    // Set before assign(), which copies the flag along with the data.
    scratch.setCompiled(true);
    // The destination changes in this one call. For the manager itself it fills the inherited data
    // and leaves the editor's text alone.
    dest->assign(scratch);
    // The figures are the number of time steps and the size of the joined macros in bytes, not
    // counts of events or macros.
    addMessage("Events: " + std::to_string(dest->getStepCount()) + " Macros: " + std::to_string(dest->getMacroSize()) +
               "\r\n");
    addMessage("Ok\r\n");
    // a compile refused meanwhile (see above) is no reason of this one's
    m_compileFailure.clear();
    return true;
}

bool TProtocolManager::failCompile(const std::string& messages) {
    // the first line that says something
    size_t begin = messages.find_first_not_of(" \t\r\n");
    // A blank message would give npos, and substr() throws for a start beyond the end. Starting at
    // the size gives an empty reason.
    if (begin == std::string::npos) begin = messages.size();
    const size_t end = messages.find_first_of("\r\n", begin);
    // For "\r\nError: a\r\nmore" the text begins at 2 and the line ends at 10, so 8 characters
    // remain: "Error: a".
    m_compileFailure = messages.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
    return false;
}

// Clears first, so that messages of an earlier compile do not stand beside this reason.
void TProtocolManager::refuseCompile(const std::string& reason) {
    clearMessages();
    addMessage(reason + "\r\n");
    failCompile(reason);
}

void TProtocolManager::subscribe(const TListener& listener) {
    // Object and method must both be equal to count as the same listener. A second subscription is
    // ignored, so one unsubscribe() is enough.
    for (const TListener& l : callbacks)
        if (l == listener) return;
    callbacks.push_back(listener);
}

void TProtocolManager::unsubscribe(const TListener& listener) {
    for (auto it = callbacks.begin(); it != callbacks.end(); ++it)
        if (*it == listener) {
            // erase() invalidates the iterator, so the loop must end here. subscribe() lets in no
            // duplicates, so nothing else is left to remove.
            callbacks.erase(it);
            return;
        }
}

void TProtocolManager::raiseChange() {
    try {
        // A listener may subscribe or unsubscribe during its call, which can move the vector's
        // storage. Hence the index, the size read anew each round and the copy of the entry.
        for (size_t i = 0; i < callbacks.size(); ++i) {
            const TListener l = callbacks[i];
            if (l.method) l.method(l.object, this);
        }
    } catch (...) {
        // An exception ends the round and goes to the log, so a load or save that raised the
        // change does not fail through a listener.
        managerLog().error("raiseChange -> exception");
    }
}

void registerProtocolClasses() { ko::registerSingleton<TProtocolManager>("TProtocols"); }

// Finds the manager by its registered name, so registerProtocolClasses() must have run before.
TProtocolManager* GetProtocols() { return ko::checkedCast<TProtocolManager>(ko::createObject("TProtocols")); }

}  // namespace verdilux
