#include "packages/transaction.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <set>

#include "base/exception.h"
#include "base/logger.h"
#include "packages/files.h"

namespace packages {

namespace {

Transaction* g_current = nullptr;
std::atomic<int32_t> g_backups{0};

const char* const JOURNAL_HEAD = "verdilux file transaction 1";

ko::Logger& transactionChannel() {
    static ko::Logger logger("Transaction");
    return logger;
}

// Puts the backup back at the path: one rename over what is there (which
// never leaves the path without a file), or, when both are already the same
// file (a backup kept in place whose replacement never came), just the
// backup's deletion. False when no backup is there.
bool putBack(const std::string& path, const std::string& backup) {
    struct stat b;
    if (::lstat(backup.c_str(), &b) != 0) {
        if (errno == ENOENT) return false;
        raiseErrno("TFileBackup::undo -> Cannot read", backup, errno);
    }
    struct stat p;
    if (::lstat(path.c_str(), &p) == 0) {
        if (S_ISDIR(p.st_mode)) deleteFile(path);  // raises: a folder is not ours to remove
        if (p.st_dev == b.st_dev && p.st_ino == b.st_ino) {
            fileStep();
            if (::unlink(backup.c_str()) != 0 && errno != ENOENT)
                raiseErrno("TFileBackup::undo -> Cannot delete", backup, errno);
            return true;
        }
    }
    fileStep();
    if (::rename(backup.c_str(), path.c_str()) != 0)
        raiseErrno("TFileBackup::undo -> Cannot move " + backup + " back to", path, errno);
    return true;
}

// Deletes a backup a journal names; one already gone counts as done.
void deleteBackup(const std::string& backup) {
    fileStep();
    if (::unlink(backup.c_str()) != 0 && errno != ENOENT) raiseErrno("Transaction -> Cannot delete", backup, errno);
}

// Syncs the folders of the paths (what a rollback renamed and deleted
// there); false when one fails (logged).
bool syncFolders(const std::vector<std::string>& paths) {
    std::set<std::string> folders;
    for (const std::string& path : paths) folders.insert(folderOf(path));
    try {
        for (const std::string& folder : folders) syncFolder(folder);
    } catch (const std::exception& e) {
        transactionChannel().error("%s", e.what());
        return false;
    }
    return true;
}

bool linkUnsupported(int error) {
    return error == EPERM || error == EOPNOTSUPP || error == EMLINK || error == ENOSYS || error == EXDEV;
}

}  // namespace

void TFileBackup::apply() {
    struct stat st;
    if (::lstat(m_path.c_str(), &st) != 0) {
        if (errno == ENOENT) {
            try {
                Transaction::note('N', m_path);
                // a file kept in place is replaced later, after syncJournal
                if (!m_keep) Transaction::syncJournal();
            } catch (...) {
                m_void = true;
                throw;
            }
            return;
        }
        m_void = true;
        raiseErrno("TFileBackup::apply -> Cannot back up", m_path, errno);
    }
    if (S_ISDIR(st.st_mode)) {
        m_void = true;
        throw Exception("TFileBackup::apply -> " + m_path + " is a folder, not a file");
    }
    // the next number whose name is free (one left over is not taken over)
    std::string backup;
    do {
        backup = m_path + std::to_string(++g_backups) + ".backup";
    } while (exists(backup));
    try {
        Transaction::note('B', m_path, backup);
        if (!m_keep) Transaction::syncJournal();
    } catch (...) {
        m_void = true;
        throw;
    }
    fileStep();
    if (m_keep) {
        if (::link(m_path.c_str(), backup.c_str()) == 0) {
            m_backup = backup;
            return;
        }
        if (!linkUnsupported(errno)) {
            m_void = true;
            raiseErrno("TFileBackup::apply -> Cannot link " + m_path + " to", backup, errno);
        }
    }
    if (::rename(m_path.c_str(), backup.c_str()) != 0) {
        m_void = true;
        raiseErrno("TFileBackup::apply -> Cannot move " + m_path + " to", backup, errno);
    }
    m_backup = backup;
}

void TFileBackup::undo() {
    if (m_void) return;
    if (m_backup.empty()) {
        deleteFile(m_path);
        return;
    }
    if (!putBack(m_path, m_backup))
        raiseErrno("TFileBackup::undo -> Cannot move " + m_backup + " back to", m_path, ENOENT);
}

void TFileBackup::finish() {
    if (m_void || m_backup.empty()) return;
    fileStep();
    if (::unlink(m_backup.c_str()) != 0 && errno != ENOENT)
        raiseErrno("TFileBackup::finish -> Cannot delete", m_backup, errno);
}

void TFolderCreate::undo() {
    fileStep();
    if (::rmdir(m_path.c_str()) != 0 && errno != ENOENT && errno != ENOTEMPTY && errno != EEXIST)
        raiseErrno("TFolderCreate::undo -> Cannot remove", m_path, errno);
}

Transaction::Transaction() : m_previous(g_current) { g_current = this; }

Transaction::Transaction(std::string journal) : m_previous(g_current), m_journal(std::move(journal)) {
    fileStep();
    m_journalFd = ::open(m_journal.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (m_journalFd < 0) raiseErrno("Transaction -> Cannot make the journal", m_journal, errno);
    try {
        writeJournal(std::string(JOURNAL_HEAD) + "\n");
        if (::fsync(m_journalFd) != 0) raiseErrno("Transaction -> Cannot write the journal", m_journal, errno);
        syncFolder(folderOf(m_journal));
    } catch (...) {
        ::close(m_journalFd);
        ::unlink(m_journal.c_str());
        throw;
    }
    g_current = this;
}

Transaction::~Transaction() { end(); }

void Transaction::writeJournal(const std::string& record) {
    fileStep();
    for (size_t done = 0; done < record.size();) {
        const ssize_t n = ::write(m_journalFd, record.data() + done, record.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            raiseErrno("Transaction -> Cannot write the journal", m_journal, errno);
        }
        done += size_t(n);
    }
}

void Transaction::note(char kind, const std::string& path, const std::string& backup) {
    Transaction* t = g_current;
    if (!t || t->m_journalFd < 0) return;
    if ((path + backup).find_first_of("\t\n") != std::string::npos)
        throw Exception("Transaction -> A file name with a tab or a line break cannot be journaled: " + path);
    std::string record(1, kind);
    record += "\t" + path;
    if (kind == 'B') record += "\t" + backup;
    t->writeJournal(record + "\n");
    t->m_touched.push_back(path);
}

void Transaction::syncJournal() {
    Transaction* t = g_current;
    if (!t || t->m_journalFd < 0) return;
    if (::fdatasync(t->m_journalFd) != 0) raiseErrno("Transaction -> Cannot write the journal", t->m_journal, errno);
}

void Transaction::commit() {
    if (m_journalFd >= 0 && !m_committed) {
        // the new files' bytes, then the folders' entries, then the commit
        std::set<std::string> folders;
        for (const std::string& path : m_touched) {
            if (!isFolder(path)) syncFile(path);
            folders.insert(folderOf(path));
        }
        for (const std::string& folder : folders) syncFolder(folder);
        if (::fsync(m_journalFd) != 0) raiseErrno("Transaction -> Cannot write the journal", m_journal, errno);
        writeJournal("C\n");
        if (::fsync(m_journalFd) != 0) raiseErrno("Transaction -> Cannot write the journal", m_journal, errno);
    }
    m_committed = true;
}

bool Transaction::end() {
    if (m_ended) return true;
    m_ended = true;
    bool all = true;
    for (auto it = m_operations.rbegin(); it != m_operations.rend(); ++it) {
        try {
            if (m_committed)
                (*it)->finish();
            else
                (*it)->undo();
        } catch (const std::exception& e) {
            all = false;
            transactionChannel().debug((*it)->text());
            transactionChannel().error("%s", e.what());
        }
    }
    while (!m_operations.empty()) m_operations.pop_back();
    if (m_journalFd >= 0) {
        ::close(m_journalFd);
        m_journalFd = -1;
        // a journal that stays is taken up by the next recover; one that
        // goes after a rollback goes once the rollback is on disk
        if (all && !m_committed) all = syncFolders(m_touched);
        if (all) {
            fileStep();
            ::unlink(m_journal.c_str());
        }
    }
    if (g_current == this) g_current = m_previous;
    return all;
}

bool Transaction::isOpen() { return g_current != nullptr; }

void Transaction::add(TOperation* operation) {
    std::unique_ptr<TOperation> owned(operation);
    if (!g_current) throw Exception("Transaction::add -> no transaction is open");
    g_current->m_operations.push_back(std::move(owned));
}

int Transaction::backupCount() { return g_backups.load(); }

namespace {

struct TJournalStep {
    char kind;
    std::string path, backup;
};

// Reads a journal's whole records into `steps`, whether it holds the commit
// and whether there is one at all; a record cut short was never acted on.
// False (logged unless `quiet`) when it cannot be read or is not one of
// ours.
bool readJournal(const std::string& journal, std::vector<TJournalStep>& steps, bool& committed, bool& found,
                 bool quiet) {
    auto fail = [&](const std::string& text) {
        if (!quiet) transactionChannel().error(text);
        return false;
    };
    std::string text;
    committed = found = false;
    {
        const int fd = ::open(journal.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            if (errno == ENOENT) return true;
            return fail("Cannot read the journal " + journal + ": " + std::strerror(errno));
        }
        char buffer[1 << 16];
        for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) != 0;) {
            if (n < 0) {
                if (errno == EINTR) continue;
                const int e = errno;
                ::close(fd);
                return fail("Cannot read the journal " + journal + ": " + std::strerror(e));
            }
            text.append(buffer, size_t(n));
        }
        ::close(fd);
    }
    found = true;
    size_t at = 0;
    bool head = true;
    for (size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
        const std::string line = text.substr(at, end - at);
        if (head) {
            if (line != JOURNAL_HEAD) return fail("The journal " + journal + " is not one of ours; it is left alone");
            head = false;
            continue;
        }
        if (line == "C") {
            committed = true;
            continue;
        }
        const size_t tab = line.find('\t', 2);
        if (line.size() < 3 || line[1] != '\t' || (line[0] != 'B' && line[0] != 'N' && line[0] != 'D') ||
            (line[0] == 'B') != (tab != std::string::npos))
            return fail("The journal " + journal + " holds an unknown record; it is left alone");
        if (line[0] == 'B')
            steps.push_back({'B', line.substr(2, tab - 2), line.substr(tab + 1)});
        else
            steps.push_back({line[0], line.substr(2), std::string()});
    }
    return true;
}

}  // namespace

std::vector<std::string> Transaction::journalFolders(const std::string& journal) {
    std::vector<TJournalStep> steps;
    bool committed = false, found = false;
    std::set<std::string> folders;
    if (readJournal(journal, steps, committed, found, true))
        for (const TJournalStep& s : steps) folders.insert(folderOf(s.path));
    return std::vector<std::string>(folders.begin(), folders.end());
}

bool Transaction::recover(const std::string& journal) {
    using Step = TJournalStep;
    std::vector<Step> steps;
    bool committed = false, found = false;
    if (!readJournal(journal, steps, committed, found, false)) return false;
    if (!found) return true;
    bool all = true;
    auto step = [&](const std::string& text, const std::function<void()>& action) {
        try {
            action();
        } catch (const std::exception& e) {
            all = false;
            transactionChannel().debug(text);
            transactionChannel().error("%s", e.what());
        }
    };
    if (committed) {
        for (const Step& s : steps) {
            if (s.kind != 'B') continue;
            step("File create: " + s.path, [&] { deleteBackup(s.backup); });
        }
    } else {
        // What a file was before the transaction is what its first step
        // found: that step alone brings it back, and a later step's backup
        // (an in-between version) just goes. So an undo that was cut short
        // or failed halfway can run again: a file put back, or one made
        // where none was and deleted, is not touched a second time.
        std::set<std::string> seen;
        std::vector<bool> first;
        for (const Step& s : steps) first.push_back(s.kind == 'D' || seen.insert(s.path).second);
        for (size_t i = steps.size(); i-- > 0;) {
            const Step& s = steps[i];
            if (s.kind == 'D') {
                step("Folder create: " + s.path, [&] { TFolderCreate(s.path).undo(); });
            } else if (first[i]) {
                step("File create: " + s.path, [&] {
                    if (s.kind == 'B')
                        putBack(s.path, s.backup);
                    else
                        deleteFile(s.path);
                });
            } else if (s.kind == 'B') {
                step("File create: " + s.path, [&] { deleteBackup(s.backup); });
            }
        }
        // the journal goes once the rollback is on disk
        std::vector<std::string> paths;
        for (const Step& s : steps) paths.push_back(s.path);
        if (!syncFolders(paths)) all = false;
    }
    // a step that failed keeps the journal, and with it every backup it
    // names, for the next start
    if (!all) return false;
    fileStep();
    if (::unlink(journal.c_str()) != 0 && errno != ENOENT) {
        transactionChannel().error("Cannot delete the journal " + journal + ": " + std::strerror(errno));
        return false;
    }
    if (!steps.empty())
        transactionChannel().info(committed ? "A file transaction cut short after its commit was finished: " + journal
                                 : "A file transaction cut short was undone: " + journal);
    return true;
}

void protectFile(const std::string& path, bool keepInPlace) {
    if (!Transaction::isOpen()) return;
    auto backup = std::make_unique<TFileBackup>(path, keepInPlace);
    backup->apply();
    Transaction::add(backup.release());
}

}  // namespace packages
