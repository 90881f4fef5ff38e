#include "devices/other/equipment.h"

namespace ko {

namespace {

Logger& quantoLog() {
    static Logger l("TQuantoCam");
    return l;
}

}  // namespace

// The thermal camera's vendor interface does not exist here: the first
// step, creating its communication object, fails.
bool TQuantoCam::GetComm(const std::string& type) {
    quantoLog().debug("init(%s)", type.c_str());
    quantoLog().error("init -> CreateComm .. Failed");
    m_open = false;
    return false;
}

void TQuantoCam::close() {
    if (!m_open) return;
    m_open = false;
}

bool TLaserSort::start() {
    m_enabled = true;
    return true;
}

void TLaserSort::stop() { m_enabled = false; }

}  // namespace ko

namespace plc {

namespace {

ko::Logger& plcLog() {
    static ko::Logger l("TPlcDevice");
    return l;
}

}  // namespace

// No PLC client library exists here: the connection is not made.
bool TPlcDevice::open(const std::string& address) {
    m_connected = false;
    plcLog().debug("open(%s) .. %s", address.c_str(), m_connected ? "True" : "False");
    return m_connected;
}

void TPlcDevice::terminate() { m_terminated = true; }

}  // namespace plc

namespace rfid {

namespace {

ko::Logger& rfidLog() {
    static ko::Logger l("TCobaltHF");
    return l;
}

}  // namespace

// The reader's vendor protocol is not available here: the reader cannot
// be configured.
bool TCobaltHF::init(const std::string& port) {
    rfidLog().debug("init(%s)", port.c_str());
    rfidLog().error("init -> GET_CONTROLER_INFO .. transaction failed");
    m_open = false;
    return false;
}

}  // namespace rfid
