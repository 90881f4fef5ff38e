// Protocol source files and single named values of the source.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>

#include "base/source_text.h"
#include "base/storage/safe_file.h"
#include "base/stream.h"
#include "config/folders.h"
#include "config/registry.h"
#include "protocol/protocol_manager.h"

namespace verdilux {

namespace {

// newProtocol() inserts these by a fixed count of 4, which must follow any change to this list.
const char* const TEMPLATE[] = {
    ";protocol body - new protocol",
    ";version ZI May 1, 2007",
    "include default.inc  ;Includes standard options, do not remove it !",
    "include light.inc  ;Includes standard options, do not remove it !",
};

// stat() follows symbolic links, so a link to a regular file counts. Folders and missing paths do
// not.
bool isFile(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

void TProtocolManager::newProtocol() {
    if (editor) {
        editor->setText("");
        while (editor->lineCount() > 0) editor->deleteLine(0);
        for (int i = 0; i < 4; ++i) editor->insertLine(i, TEMPLATE[i]);
        fileName = "Untitled";
        // The template has no "TS" line, so this puts one above it as the first line and clears
        // the compiled flag. It comes before setModified(false) so that the insertion is not left
        // as a change.
        updateTimeStepLine();
        // the template is no change of the person's
        editor->setModified(false);
    }
    clearMessages();
    raiseChange();
}

bool TProtocolManager::mayDropText() {
    if (!isModified() || !dialogs) return true;
    return mayDropAnswered(dialogs->askYesNoCancel("Save change to protocol?"), [this] {
        // save() returns nothing, so its success is read from the modified flag. writeSource()
        // clears the flag after the write, while a cancelled Save As leaves it set and the text is
        // kept.
        save();
        return !isModified();
    });
}

bool TProtocolManager::chooseFile(std::string& path) {
    std::string folder;
    // The remembered folder ends in a slash, as loadFromFile() stores it, so the default gets one
    // too.
    if (!TRegistry::instance().read("History", "Protocol", folder)) folder = folders().getProtocolsDir() + "/";
    return dialogs && dialogs->chooseOpenFile(folder, path);
}

bool TProtocolManager::open() {
    std::string path;
    return chooseFile(path) && loadFromFile(path);
}

bool TProtocolManager::loadFromFile(const std::string& path) {
    if (!isFile(path)) return false;
    // Reading comes first: if it raises, the file name, messages and editor text are still those
    // of the old protocol.
    const std::string text = ko::sourceFileToString(path, "Protocol");
    // Keeps the folder with its slash: "/data/p/a.txt" gives "/data/p/". Without a slash, rfind()
    // gives npos, npos + 1 wraps to 0 and the folder is empty.
    TRegistry::instance().write("History", "Protocol", path.substr(0, path.rfind('/') + 1));
    clearMessages();
    fileName = path;
    if (editor) {
        editor->setText(text);
        updateTimeStepLine();
        editor->setModified(false);
    }
    raiseChange();
    return true;
}

void TProtocolManager::takeText(const std::string& text) {
    if (editor && text == editor->text()) {
        // setSource() replaces the text and may touch the time-step line, so the flag is taken
        // before and put back after.
        const bool modified = editor->isModified();
        setSource(text);
        editor->setModified(modified);
        return;
    }
    fileName = "Untitled";
    setSource(text);
    // the text is the archive's or the client's: none of the person's
    if (editor) editor->setModified(false);
}

void TProtocolManager::writeSource(const std::string& path) {
    // a failed write must not cost the old file: write beside it, then rename
    try {
        // If this raises, the modified flag below is not cleared, and the text still counts as
        // unsaved.
        ko::writeFileSafely(path, getSource(), 0644);
    } catch (const Exception& e) {
        throw ko::PersistException("Cannot write the protocol '%s': %s", path.c_str(), e.Message.c_str());
    }
    if (editor) editor->setModified(false);
}

void TProtocolManager::save() {
    // "Untitled", and a name from the protocol database that is no path,
    // have no file yet: ask where to save
    if (fileName == "Untitled" || fileName.empty() || fileName[0] != '/') return saveAs();
    writeSource(fileName);
}

void TProtocolManager::saveAs() {
    std::string path;
    if (!dialogs || !dialogs->chooseSaveFile(path)) return;
    if (isFile(path) && !dialogs->askYesNo(path + " \nalready exists.\nDo you want to replace it?")) return;
    writeSource(path);
    // The name changes after the write, so a failed Save As leaves the protocol tied to its former
    // file.
    fileName = path;
    raiseChange();
}

// Needs an editor, which both callers check first. Positions count from 0: in a text of 12 lines
// the new one goes to index 7, in a text of 3 lines to index 3, the end.
void TProtocolManager::ensureNamedLine(const std::string& name) {
    if (findNamedLine(name) >= 0) return;
    editor->insertLine(std::min(7, editor->lineCount()), name + "=0");
}

void TProtocolManager::setValue(const std::string& name, double value) {
    if (!editor) return;
    ensureNamedLine(name);
    // Rounds to one decimal, halves upwards: 0.34 becomes 3.9, then 3, then 0.30000000000000004.
    // The 15 digits below drop that binary remainder and print "0.3".
    const double r = std::floor(value * 10 + 0.5) * 0.1;
    char text[64];
    std::snprintf(text, sizeof text, "%.15g", r);
    setNamedValue(name, text);
    setCompiled(false);
}

void TProtocolManager::setTextValue(const std::string& name, const std::string& text) {
    if (!editor) return;
    ensureNamedLine(name);
    // An empty text deletes the line, including one that ensureNamedLine() has just inserted, so
    // the name is gone either way.
    setNamedValue(name, text);
    setCompiled(false);
}

}  // namespace verdilux
