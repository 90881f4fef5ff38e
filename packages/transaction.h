// All-or-nothing file changes. While a transaction is open, every file about
// to be overwritten or deleted is first moved aside to a numbered backup
// ("<path><n>.backup", n counting up through the whole process) and the step
// is recorded; at the end a committed transaction deletes the backups, an
// uncommitted one undoes every step in reverse order: new files go, the old
// ones come back, folders made meanwhile are removed when empty.
//
// A backup that cannot be made raises (the caller's run then rolls back). A
// step that cannot be undone is logged at ERROR on "Transaction" with its
// file, and `end` answers false, so the caller can say that the rollback is
// incomplete. Transactions nest: the one opened last is the current one and
// must end first. The current transaction is process-wide; transactions
// are opened on one thread (the updater's).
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
    explicit TFileBackup(std::string path) : m_path(std::move(path)) {}
    // Moves an existing file aside to the next numbered backup; nothing when
    // no file is there. Raises when a folder stands at the path or the move
    // fails (the step is then void: undo and finish leave everything alone).
    void apply() override;
    // Deletes the file now at the path, then moves the backup back. Raises
    // when either fails.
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
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    void commit() { m_committed = true; }
    // Ends the transaction now (the destructor then does nothing more):
    // finish (committed) or undo (not) of every step, last first. True when
    // every step went; each failure is logged.
    bool end();

    static bool isOpen();
    // Appends the operation to the current transaction, which owns it.
    static void add(TOperation* operation);
    // The number the next backup of this process gets minus one.
    static int backupCount();

private:
    std::vector<std::unique_ptr<TOperation>> m_operations;
    bool m_committed = false;
    bool m_ended = false;
    Transaction* m_previous = nullptr;
};

// Inside an open transaction: backs the file at the path up (TFileBackup)
// and registers the step; outside one, nothing. Raises when the backup
// cannot be made.
void protectFile(const std::string& path);

}  // namespace packages
