// The single-instance lock of the main program. A running Verdilux7 holds a
// write lock on the whole lock file through an open-file-description lock;
// the lock goes with the last descriptor of that description, so it is gone
// the moment the program ends, however it ends. `restart` only tests it. A
// second start finds the lock held, asks the running instance to raise its
// window and ends.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace ko {

// $XDG_RUNTIME_DIR/<name>.lock when XDG_RUNTIME_DIR is an absolute path,
// else <private temporary folder>/<name>.lock.
std::string instanceLockPath(const std::string& name = "Verdilux7");

// What `acquireInstanceLock` gives besides a descriptor.
constexpr int kInstanceLockHeld = -1;    // another open file description holds it
constexpr int kInstanceLockFailed = -2;  // the file cannot be made or locked
// Takes the lock; gives the descriptor that holds it (close-on-exec),
// kInstanceLockHeld when another instance holds it, or kInstanceLockFailed
// when the lock cannot be taken at all (a missing folder, no permission):
// then `error`, when given, says why, naming the file.
int acquireInstanceLock(const std::string& path, std::string* error = nullptr);
// Gives the lock up (closes the descriptor; -1 is ignored).
void releaseInstanceLock(int fd);
// True while anyone holds the lock. Never takes it, so a program starting at
// the same moment cannot mistake the probe for a running instance.
bool instanceLockHeld(const std::string& path);

// A second start asks the running instance to come forward: it connects to
// the Unix socket beside the lock (the lock's path with ".raise" for
// ".lock", so in the lock's private folder) and sends "raise". False when
// nobody listens there (the first instance is still starting).
std::string instanceRaisePath(const std::string& lockPath);
bool sendInstanceRaise(const std::string& lockPath);
// The running instance's reader of one request: the bytes a peer sent before
// it closed (at most a few are read); true only for exactly "raise".
bool isInstanceRaise(const char* bytes, size_t size);

// The running instance's end of that socket (made while it holds the lock,
// so any file left at the path is a dead instance's and is replaced). The
// socket file is the user's alone, and a request counts only from a peer
// running as the same user. Nothing here waits: the main loop watches
// `handle()` and calls `serve()` when it is readable, so `onRaise` runs on
// the main thread.
class TInstanceRaise {
public:
    TInstanceRaise(const std::string& lockPath, std::function<void()> onRaise);
    // Closes the socket and removes its file.
    ~TInstanceRaise();
    TInstanceRaise(const TInstanceRaise&) = delete;
    TInstanceRaise& operator=(const TInstanceRaise&) = delete;

    // False when the socket could not be made (the reason is logged); the
    // program runs on without it.
    bool listening() const { return m_fd >= 0; }
    int handle() const { return m_fd; }
    // Takes every waiting request; calls onRaise once per "raise". Gives the
    // number of raises.
    int serve();

private:
    std::string m_path;
    std::function<void()> m_onRaise;
    int m_fd = -1;
};

}  // namespace ko
