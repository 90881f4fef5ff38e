// The single-instance lock of the main program. A running Verdilux7 holds a
// write lock on the whole lock file through an open-file-description lock;
// the lock goes with the last descriptor of that description, so it is gone
// the moment the program ends, however it ends. `restart` only tests it.
#pragma once

#include <string>

namespace ko {

// $XDG_RUNTIME_DIR/<name>.lock when XDG_RUNTIME_DIR is an absolute path,
// else <private temporary folder>/<name>.lock.
std::string instanceLockPath(const std::string& name = "Verdilux7");

// Takes the lock; gives the descriptor that holds it (close-on-exec), or -1
// when another open file description holds it or the file cannot be opened.
int acquireInstanceLock(const std::string& path);
// Gives the lock up (closes the descriptor; -1 is ignored).
void releaseInstanceLock(int fd);
// True while anyone holds the lock. Never takes it, so a program starting at
// the same moment cannot mistake the probe for a running instance.
bool instanceLockHeld(const std::string& path);

}  // namespace ko
