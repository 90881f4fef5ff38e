// The Olympus filter cube turret and shutter on a serial port of its own
// (19,200 baud, even parity; the port named by "cfg.olympus.port"). Short
// text commands ended by CR LF; a worker job turns the cube to the queued
// positions, one turn per wake-up, to the newest position queued. Logger
// "TOlympus", every line DEBUG. A unit that is not open does nothing.
#pragma once

#include <string>

#include "base/logger.h"
#include "base/object.h"
#include "base/sync.h"
#include "devices/other/run_job.h"

namespace verdilux {

class TOlympus : public virtual ko::TBase {
public:
    TOlympus() = default;
    ~TOlympus() override;

    // Opens the port of "cfg.olympus.port" and logs in; the cube job runs
    // only after a successful log-in. The port stays open either way.
    virtual bool open();
    bool open(const std::string& port);
    // Ends the cube job (waiting for it) and closes the port.
    virtual void close();
    bool isOpen() const { return m_handle >= 0; }

    virtual void setShutter(bool on);
    // Queues a cube position (1..6) for the job.
    virtual void queuePosition(int position);
    // Shutter out, cube 1.
    virtual void reset();
    // The cube command, on the job.
    bool rotate(int position);
    bool hasCubeJob() const { return m_job.exists(); }

    // The wait after the log-in (ms).
    int loginWait = 500;

protected:
    bool ComOpen(const std::string& port);
    bool write(const std::string& text);
    // One reply line, ended by LF; false after 17 empty reads.
    bool ComRead(std::string& line);
    void cubeJob(ko::TJob& job);

    int m_handle = -1;
    TRunJob m_job;
    ko::TSyncQueue<int> m_queue;
    ko::Logger m_log{"TOlympus"};
};

}  // namespace verdilux
