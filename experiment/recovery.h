#pragma once
// Recovery files: where work goes that nobody could save. A measurement's
// start that would clear a modified experiment nobody was asked about (a
// remote client's start, a script's), and an end by SIGINT or SIGTERM, write
// that work to new files in the documents folder instead of dropping it or
// waiting on a question nobody sees. Each file has a name of its own with the
// date and time; none ever replaces a file that is there.
//
// A recovery file's name appears only when the file is whole: it is written
// under a temporary name in the same folder (".vxtmp.<pid>.recovered.<ext>.
// XXXXXX", a temporary of ko::TSafeFile's form) and then linked to the first
// free name. A process killed on the way leaves at most that temporary,
// which the next start of a program (initApplication), the next recovery
// file and any other save in the folder remove once the process is gone.
#include <ctime>
#include <string>

namespace verdilux {

// One recovery file on its way: the caller writes the whole file under
// `tempPath()` (through a ko::TSafeFile or a ko::TTarStorage), then
// `publish` names it.
class TRecoveryFile {
public:
    // For the work named `name` (a path, or "Untitled"), written at the
    // local time `when`: makes the folder when missing and removes what
    // killed recovery writes left there (removeRecoveryLeftovers). Raises
    // (without logging: the caller says what was lost) naming the folder
    // and the cause when the folder cannot be made.
    TRecoveryFile(const std::string& folder, const std::string& name, const std::string& extension, std::time_t when);
    // A file not published is removed.
    ~TRecoveryFile();
    TRecoveryFile(const TRecoveryFile&) = delete;
    TRecoveryFile& operator=(const TRecoveryFile&) = delete;

    // Where the file is written; no file has this name yet.
    const std::string& tempPath() const { return m_temp; }
    // Gives the file written under the temporary name its name: "<the
    // work's file name without extension>-recovered-<YYYYMMDD-HHMMSS>.<ext>",
    // with "-2", "-3"... before the extension while that name is taken; a
    // name is only ever taken when free, so no file is replaced, not even
    // one that another process makes meanwhile. Returns its path. When only
    // the folder sync after it fails, the file is in place and `syncFailure`
    // says so (empty otherwise). Raises naming the folder and the cause when
    // the file cannot be named (also on a file system with neither hard
    // links nor a rename that replaces nothing, where no call names it
    // without that risk: ko::moveToNewName); the temporary file is removed
    // then.
    std::string publish(std::string& syncFailure);

    // A failure to write the file under `tempPath()`, as a person reads it:
    // the file it was to be (its first name, "...-recovered-<date>.<ext>")
    // and the system's reason, "Cannot write file '<path>': No space left
    // on device"; one that gives no reason as it is, that name for the
    // temporary one. The caller logs the failure as raised.
    std::string failureText(const std::string& failure) const;

private:
    std::string m_folder;
    std::string m_base;  // the name's path up to the date and time
    std::string m_extension;
    std::string m_temp;
    bool m_published = false;
};

// The text in a new recovery file made as above; its path. Raises when it
// cannot be written whole, and then leaves no file.
std::string writeRecoveryText(const std::string& folder, const std::string& name, const std::string& extension,
                              const std::string& text, std::time_t when);

// Removes from the folder what recovery writes killed half-way left, and
// nothing else: temporary files (of any save) whose process no longer runs,
// and the empty archives and backups under recovery names that earlier
// versions of the writer left ("<...>-recovered-<YYYYMMDD-HHMMSS>[-N].tar"
// and ".tar.bac" of 0 bytes: a whole archive is never empty, and a backup of
// an empty file keeps nothing). Returns how many files it removed.
int removeRecoveryLeftovers(const std::string& folder);

}  // namespace verdilux
