// All-or-nothing file changes. While a transaction is open, every file about
// to be overwritten or deleted is first moved aside to a numbered backup
// ("<path><n>.backup", n counting up through the whole process) and the step
// is recorded; at the end a committed transaction deletes the backups, an
// uncommitted one undoes every step in reverse order: new files go, the old
// ones come back, folders made meanwhile are removed when empty.
//
// A transaction may keep a journal file: each step is written there before
// it is made, and the commit is written last, once every file and folder
// the steps touched is on disk. A process killed in between leaves the
// journal, the backups and the new files; `recover` then finishes the
// transaction (committed: the backups go) or undoes it (not: the old files
// come back), so that every file is whole the old or whole the new one.
//
// A backup that cannot be made raises (the caller's run then rolls back). A
// step that cannot be undone is logged at ERROR on "Transaction" with its
// file, and `end` answers false, so the caller can say that the rollback is
// incomplete; a journal then stays for the next `recover`. Transactions
// nest: the one opened last is the current one and must end first. The
// current transaction is process-wide; transactions are opened on one
// thread (the updater's).
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace packages {

class TOperation {
public:
    virtual ~TOperation() = default;
    virtual void apply() = 0;
    virtual void undo() = 0;
    virtual void finish() = 0;
    virtual std::string text() const = 0;
};

// The backup of one file.
class TFileBackup : public TOperation {
public:
    // `keepInPlace`: the backup is a second name (a hard link) of the file,
    // which stays at its path until the caller renames the new one over it,
    // so that the path never lacks a file (a move where links cannot be
    // made).
    explicit TFileBackup(std::string path, bool keepInPlace = false)
        : m_path(std::move(path)), m_keep(keepInPlace) {}
    // Moves (or links) an existing file to the next free numbered backup;
    // nothing when no file is there. Raises when a folder stands at the path
    // or the move fails (the step is then void: undo and finish leave
    // everything alone).
    void apply() override;
    // Puts the backup back at the path in one rename over the file there
    // (with no backup: deletes the file at the path). Raises when that
    // fails or a folder stands at the path.
    void undo() override;
    // Deletes the backup. Raises when that fails.
    void finish() override;
    std::string text() const override { return "File create: " + m_path; }

    const std::string& path() const { return m_path; }
    const std::string& backupPath() const { return m_backup; }
    bool isVoid() const { return m_void; }

private:
    std::string m_path;
    std::string m_backup;
    bool m_keep = false;
    bool m_void = false;
};

// A folder the transaction made: a rollback removes it when it is empty.
class TFolderCreate : public TOperation {
public:
    explicit TFolderCreate(std::string path) : m_path(std::move(path)) {}
    void apply() override {}
    void undo() override;
    void finish() override {}
    std::string text() const override { return "Folder create: " + m_path; }

private:
    std::string m_path;
};

class Transaction {
public:
    Transaction();
    // With a journal in the file (made anew and synced at once; raises when
    // it cannot be made).
    explicit Transaction(std::string journal);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    // Marks the transaction committed. With a journal, first makes every
    // file the steps touched durable, then their folders, then writes the
    // commit into the journal; raises, still uncommitted, when any of it
    // fails.
    void commit();
    // Ends the transaction now (the destructor then does nothing more):
    // finish (committed) or undo (not) of every step, last first. True when
    // every step went; each failure is logged. The journal is deleted when
    // every step went.
    bool end();

    static bool isOpen();
    // Appends the operation to the current transaction, which owns it.
    static void add(TOperation* operation);
    // The number the next backup of this process gets minus one.
    static int backupCount();
    // Writes a step into the current transaction's journal before it is
    // made (nothing without one): 'B' the file at `path` goes to `backup`,
    // 'N' a file is made where none was, 'D' a folder is made. Raises when
    // it cannot be written.
    static void note(char kind, const std::string& path, const std::string& backup = std::string());
    // Makes the current transaction's journal lines written so far durable
    // (nothing without a journal): a step may be made once its line is on
    // disk. A backup that moves the file aside does so itself; the caller
    // of backups kept in place syncs once before it replaces their files.
    static void syncJournal();
    // Completes the transaction a journal left behind: committed, the
    // backups it names are deleted; not, every step is undone, last first
    // (a file's first step brings back what was there before, the backups
    // of its later steps are deleted). Then the journal is deleted. True
    // when there was nothing to do or all went; false when a step failed
    // (logged): the journal then stays, and with it every backup it names
    // that was not put back, and the next recover takes up what is left.
    static bool recover(const std::string& journal);
    // The folders holding the files and folders a journal's records name,
    // each once; none when there is no journal or it is not one of ours.
    static std::vector<std::string> journalFolders(const std::string& journal);

private:
    void writeJournal(const std::string& record);

    std::vector<std::unique_ptr<TOperation>> m_operations;
    bool m_committed = false;
    bool m_ended = false;
    Transaction* m_previous = nullptr;
    std::string m_journal;
    int m_journalFd = -1;
    std::vector<std::string> m_touched;  // the paths the journal names
};

// Inside an open transaction: backs the file at the path up (TFileBackup)
// and registers the step; outside one, nothing. Raises when the backup
// cannot be made.
void protectFile(const std::string& path, bool keepInPlace = false);

}  // namespace packages
