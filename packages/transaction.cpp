#include "packages/transaction.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

#include "base/exception.h"
#include "base/logger.h"
#include "packages/files.h"

namespace packages {

namespace {

Transaction* g_current = nullptr;
std::atomic<int32_t> g_backups{0};

ko::Logger& channel() {
    static ko::Logger logger("Transaction");
    return logger;
}

}  // namespace

void TFileBackup::apply() {
    struct stat st;
    if (::lstat(m_path.c_str(), &st) != 0) {
        if (errno == ENOENT) return;
        m_void = true;
        raiseErrno("TFileBackup::apply -> Cannot back up", m_path, errno);
    }
    if (S_ISDIR(st.st_mode)) {
        m_void = true;
        throw Exception("TFileBackup::apply -> " + m_path + " is a folder, not a file");
    }
    const std::string backup = m_path + std::to_string(++g_backups) + ".backup";
    if (::rename(m_path.c_str(), backup.c_str()) != 0) {
        m_void = true;
        raiseErrno("TFileBackup::apply -> Cannot move " + m_path + " to", backup, errno);
    }
    m_backup = backup;
}

void TFileBackup::undo() {
    if (m_void) return;
    deleteFile(m_path);
    if (!m_backup.empty() && ::rename(m_backup.c_str(), m_path.c_str()) != 0)
        raiseErrno("TFileBackup::undo -> Cannot move " + m_backup + " back to", m_path, errno);
}

void TFileBackup::finish() {
    if (m_void || m_backup.empty()) return;
    if (::unlink(m_backup.c_str()) != 0 && errno != ENOENT)
        raiseErrno("TFileBackup::finish -> Cannot delete", m_backup, errno);
}

void TFolderCreate::undo() {
    if (::rmdir(m_path.c_str()) != 0 && errno != ENOENT && errno != ENOTEMPTY && errno != EEXIST)
        raiseErrno("TFolderCreate::undo -> Cannot remove", m_path, errno);
}

Transaction::Transaction() : m_previous(g_current) { g_current = this; }

Transaction::~Transaction() { end(); }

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
            channel().debug((*it)->text());
            channel().error(e.what());
        }
    }
    while (!m_operations.empty()) m_operations.pop_back();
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

void protectFile(const std::string& path) {
    if (!Transaction::isOpen()) return;
    auto backup = std::make_unique<TFileBackup>(path);
    backup->apply();
    Transaction::add(backup.release());
}

}  // namespace packages
