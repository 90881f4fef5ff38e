// Test helper: another process that takes the single-instance lock and
// keeps it until the test releases it (or the helper is destroyed).
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "base/instance_lock.h"

namespace vxtest {

class LockHolder {
public:
    explicit LockHolder(const std::string& path) {
        int up[2], down[2];
        if (::pipe2(up, O_CLOEXEC) != 0 || ::pipe2(down, O_CLOEXEC) != 0) return;
        m_pid = ::fork();
        if (m_pid == 0) {
            ::close(up[0]);
            ::close(down[1]);
            const int fd = ko::acquireInstanceLock(path);
            const char ok = fd >= 0 ? '1' : '0';
            (void)!::write(up[1], &ok, 1);
            char c;
            (void)!::read(down[0], &c, 1);
            ::_exit(0);
        }
        ::close(up[1]);
        ::close(down[0]);
        m_release = down[1];
        char ok = '0';
        if (::read(up[0], &ok, 1) == 1) m_took = ok == '1';
        ::close(up[0]);
    }
    ~LockHolder() { release(); }
    bool took() const { return m_took; }
    void release() {
        if (m_release >= 0) ::close(m_release);
        m_release = -1;
        if (m_pid > 0) ::waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }

private:
    pid_t m_pid = -1;
    int m_release = -1;
    bool m_took = false;
};

}  // namespace vxtest
