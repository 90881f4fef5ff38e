/*
 * Sends short text lines over one serial handle: write clears stale input first, ComRead collects
 * an answer, and the log-in and cube commands compare it with the text they expect. The object's
 * lock is held across such a pair, so a shutter command from another thread cannot fall between a
 * cube command and its reply. Callers of queuePosition only leave a number behind; cubeJob,
 * started by a successful open, does the turning. close ends that job before the handle goes,
 * since the job writes through it.
 */
#include "devices/other/olympus.h"

#include <unistd.h>

#include <cctype>
#include <chrono>
#include <thread>

#include "base/serial.h"
#include "config/typed_vars.h"
#include "devices/other/com_line.h"

namespace verdilux {

TOlympus::~TOlympus() { close(); }

bool TOlympus::ComOpen(const std::string& port) {
    m_log.debug("ComOpen '%s'", port.c_str());
    TComLine line;
    line.baud = 19200;
    line.parity = 'E';
    line.keepOthers = true;
    int h = -1;
    const int r = com_openLine(h, port, line, "ComOpen");
    m_handle = h;
    return r == 0;
}

bool TOlympus::open() { return open(ko::getStringValue("cfg.olympus.port")); }

bool TOlympus::open(const std::string& port) {
    // An earlier job and handle must be gone before ComOpen overwrites m_handle.
    close();
    if (!ComOpen(port)) return false;
    std::string reply;
    bool loggedIn = false;
    {
        types::locker hold(this);
        loggedIn = write("1LOG IN\r\n") && ComRead(reply) && reply == "1LOG +";
    }
    if (loggedIn) m_job.start([this](ko::TJob& job) { cubeJob(job); });
    // The wait also follows a refused log-in, and the lock is already released, so other commands
    // are not held up by it.
    std::this_thread::sleep_for(std::chrono::milliseconds(loginWait));
    return loggedIn;
}

void TOlympus::close() {
    if (m_job.exists()) {
        // the job waits on the queue and the job's own event: a cancel wakes it
        m_job.drop();
    }
    if (m_handle < 0) return;
    com_purge(m_handle);
    if (ko::closePort(m_handle) != 0)
        m_log.debug("Error on close COM");
    else
        m_log.debug("COM successfully closed");
    m_handle = -1;
}

bool TOlympus::write(const std::string& text) {
    // Unread input goes; output still on its way stays: discarding it would
    // drop the previous command (the shutter's, which waits for no reply)
    // before the unit has read it.
    com_purgeInput(m_handle);
    const auto* p = reinterpret_cast<const uint8_t*>(text.data());
    int count = int(text.size()), empty = 0;
    while (count > 0) {
        const int n = com_writeSome(m_handle, p, count);
        // Up to 17 empty writes in a row are waited out at 10 ms each, about 170 ms; the 18th
        // gives up. Progress starts the count anew.
        if (n < 0 || (n == 0 && empty++ >= 17)) {
            m_log.debug("write TIMEOUT");
            return false;
        }
        if (n == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        empty = 0;
        p += n;
        count -= n;
    }
    return true;
}

bool TOlympus::ComRead(std::string& line) {
    line.clear();
    int empty = 0;
    for (;;) {
        uint8_t c = 0;
        const int n = com_read(m_handle, &c, 1);
        if (n <= 0) {
            if (n < 0 || empty++ >= 16) {
                m_log.debug("readln TIMEOUT");
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        empty = 0;
        if (c == 0x0A) break;
        // This drops the CR, so callers compare replies without a line ending.
        if (!std::isprint(c)) continue;
        line += char(c);
        // A line also ends at 13 characters without an LF; the rest stays unread until the next
        // write purges it.
        if (line.size() >= 13) break;
    }
    if (line.empty()) m_log.debug("ComRead: no input");
    return true;
}

void TOlympus::setShutter(bool on) {
    if (m_handle < 0) return;
    types::locker hold(this);
    m_log.debug("setShutter %d", on ? 1 : 0);
    write(on ? "1SHUTTER OUT\r\n" : "1SHUTTER IN\r\n");
}

void TOlympus::queuePosition(int position) { m_queue.push(position); }

void TOlympus::reset() {
    setShutter(true);
    queuePosition(1);
}

bool TOlympus::rotate(int n) {
    types::locker hold(this);
    if (n < 1 || n > 6) {
        m_log.debug("Rotate -> bad argument");
        return false;
    }
    std::string reply;
    return write("1CUBE " + std::to_string(n) + "\r\n") && ComRead(reply) && reply == "1CUBE +";
}

void TOlympus::cubeJob(ko::TJob& job) {
    for (;;) {
        m_queue.wait(-1, job.getEventHandle());
        if (job.isCancelled()) return;
        // every position queued meanwhile: one turn, to the newest
        int newest = 0;
        bool any = false;
        while (!m_queue.isEmpty()) {
            newest = m_queue.pop();
            any = true;
        }
        // With 2, 5 and 3 queued, only 3 is sent. A wake-up that finds the queue empty turns
        // nothing.
        if (any) rotate(newest);
    }
}

}  // namespace verdilux
