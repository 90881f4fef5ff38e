/*
 * Reads commands from a serial port on a thread of its own and turns them into variable changes
 * and microscope calls. TOvuRouter owns the port and the thread, which runs the function given to
 * open(); TRouterReader::reader() supplies one. There run() takes a lead byte, dispatch() picks
 * the parser, and the rest of the command is read through the same readByte. A byte that fails to
 * arrive abandons the command, and the next one to come is taken as a lead byte. close() stops the
 * thread before it closes the port.
 */
#include "devices/own/router.h"

#include <chrono>

#include "config/typed_vars.h"
#include "devices/own/microscopes.h"

namespace verdilux {

// ---- TOvuRouter ----------------------------------------------------------------

bool TOvuRouter::open(const TReader& reader) {
    std::string port;
    try {
        port = ko::getStringValue("cfg.ovu-router.port");
    } catch (const std::exception&) {
    }
    // When the setting cannot be read the port name is still empty, which the other open() reports
    // as a failure.
    return open(port, reader);
}

bool TOvuRouter::open(const std::string& port, const TReader& reader) {
    // Ends an earlier reader thread first; assigning to a std::thread that is still joinable would
    // terminate the program.
    close();
    if (port.empty() || !m_port.open(port.c_str(), "baud=9600 parity=N data=8 stop=1")) {
        m_log.error("init: Could not open Drv!");
        return false;
    }
    m_port.io().readTotal = readTimeout;
    m_port.io().readInterval = readTimeout;
    m_log.debug("init -> true\n");
    m_stop = false;
    m_failing = false;
    // Left set from an earlier run, the event would let close() pass its wait at once and block in
    // join().
    m_done.reset();
    // The reader is copied into the thread, so the caller's function object need not live on;
    // whatever it points to must last until close().
    m_thread = std::thread([this, reader] {
        // An exception that leaves a thread's function ends the program, so it is logged here, and
        // m_done is set afterwards all the same.
        try {
            reader(*this, [this] { return m_stop.load(); });
        } catch (const std::exception& e) {
            m_log.error("reader -> %s", e.what());
        }
        m_done.set();
    });
    return true;
}

// False covers a quiet line, a failing port and a closed one alike; the caller checks for a stop
// and tries again.
bool TOvuRouter::readByte(uint8_t& byte) {
    if (!m_port.isOpen()) return false;
    const auto start = std::chrono::steady_clock::now();
    const int n = m_port.read(&byte, 1);
    if (n == 1) {
        if (m_failing) m_log.info("readBYTE: the port reads again");
        m_failing = false;
        m_log.debug("readBYTE %d", byte);
        return true;
    }
    // no byte within the time-out is a quiet line; an error, or nothing
    // before the time-out, a line that has failed: without a pause the
    // reader would try again at once, for as long as the line stays down
    const auto took = std::chrono::steady_clock::now() - start;
    if (n == 0 && took >= std::chrono::milliseconds(readTimeout)) return false;
    // Logged on the change to failing only, not on every retry; the next byte read clears the
    // flag.
    if (!m_failing) m_log.error("readBYTE: the port fails; trying again every %d ms", retryPause);
    m_failing = true;
    // The time the read took is subtracted, so attempts start about retryPause apart; a zero or
    // negative rest does not wait.
    pause(retryPause - int(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
    return false;
}

bool TOvuRouter::pause(int ms) {
    std::unique_lock<std::mutex> hold(m_stopLock);
    // The condition is checked before sleeping and after each wake, so a stop raised earlier or a
    // spurious wake-up is handled.
    if (ms > 0) m_stopped.wait_for(hold, std::chrono::milliseconds(ms), [this] { return m_stop.load(); });
    return !m_stop;
}

// Does nothing to the thread when none runs, so it may be called repeatedly. It must not be called
// from the reader thread, which would wait for its own end.
void TOvuRouter::close() {
    if (m_thread.joinable()) {
        {
            // Under the lock the flag cannot change between the check in pause() and its sleep;
            // otherwise the notification could be missed and the pause run its full length.
            std::lock_guard<std::mutex> hold(m_stopLock);
            m_stop = true;
        }
        m_stopped.notify_all();
        // the reader may be waiting for main-thread handlers of a variable
        ko::waitFor(m_done.handle(), -1);
        m_thread.join();
    }
    // Closed after the join, because readByte() uses the port until the thread ends.
    m_port.close();
}

// ---- TRouterReader ---------------------------------------------------------------

TOvuRouter::TReader TRouterReader::reader() {
    // The function holds `this`, so the TRouterReader must outlive the thread that runs it.
    return [this](TOvuRouter& router, const std::function<bool()>& stopped) {
        run([&router](uint8_t& b) { return router.readByte(b); }, stopped);
    };
}

void TRouterReader::run(const TReadByte& readByte, const std::function<bool()>& stopped) {
    while (!stopped()) {
        uint8_t lead;
        if (!readByte(lead)) continue;
        dispatch(lead, readByte);
    }
}

// Each known lead byte fixes how many bytes follow. Unknown ones are dropped singly, which lets
// the reader find its place again after noise.
void TRouterReader::dispatch(uint8_t lead, const TReadByte& readByte) {
    uint8_t b[6];
    auto body = [&](int n) {
        for (int i = 0; i < n; ++i)
            if (!readByte(b[i])) return false;
        return true;
    };
    switch (lead) {
        case 'C': {
            m_log.debug("parse C");
            uint8_t c;
            if (!readByte(c) || c != 'E') return;
            m_log.debug("parse CE");
            // Taken off the stream so that neither byte is mistaken for a lead byte; a 'Z' among
            // them would swallow the next six.
            body(2);  // read and ignored
            return;
        }
        case 'E':
            m_log.debug("parse E");
            parseE(readByte);
            return;
        case 'F':
            m_log.debug("parse F");
            parseF(readByte);
            return;
        case 'A':
            if (onA) {
                // The handler reads the rest of the command itself; what it leaves is taken as the
                // next lead byte.
                onA(readByte);
                return;
            }
            m_log.debug("parse A");
            if (body(6)) parseA(b);
            return;
        case 'Z':
            m_log.debug("parse Z");
            if (body(6)) parseZ(b);
            return;
        default:
            return;  // starts no command
    }
}

void TRouterReader::parseE(const TReadByte& readByte) {
    uint8_t c, n, lo, hi;
    if (!readByte(c) || c != 'L') return;
    m_log.debug("parse EL");
    if (!readByte(n) || !readByte(lo) || !readByte(hi)) return;
    // Low byte first: 2C 01 gives 300. Numbers 1 to 10 go to light_0 to light_9, and a number
    // outside 1 to 12 is ignored. These variables are written only while disabled.
    int value = hi * 256 + lo;
    if (n >= 1 && n <= 10)
        setInt("extra.light_" + std::to_string(n - 1), value, true);
    else if (n == 11)
        setInt("super", value, true);
    else if (n == 12)
        setInt("actinic", value, true);
}

void TRouterReader::parseF(const TReadByte& readByte) {
    uint8_t c, v;
    if (!readByte(c)) return;
    m_log.debug("parseF -> %c", c);
    // Read before the letter is examined, so an unknown letter still uses up its value byte.
    if (!readByte(v)) return;
    if (c == 'F') {
        m_log.debug("parse FF -> %d", v);
        // Positions count from 1 on the line and from 0 in the variable. A 0 wraps to 255, which
        // the range check rejects unless the filter's range reaches that far.
        int index = uint8_t(v - 1);
        auto* filter = dynamic_cast<ko::TIntVar*>(m_vars->find("filter"));
        if (filter && index >= filter->getMinimum() && index <= filter->getMaximum()) filter->set(index);
    } else if (c == 'I') {
        m_log.debug("parse FI -> %d", v);
    }
}

void TRouterReader::parseA(const uint8_t b[6]) {
    int w1 = b[2] + 256 * b[3], w2 = b[4] + 256 * b[5];
    // The first word counts ten thousands: 12 and 3456 give 123456. The largest result, 655415535,
    // fits an int32.
    int32_t position = w1 * 10000 + w2;
    char op[3] = {char(b[0]), char(b[1]), 0};
    std::string s = op;
    if (s == "A1" || s == "A2" || s == "A3") {
        // Axis numbers start at 0 here, so "A1" is axis 0; parseZ() passes 1 for its "A1".
        if (m_axio) m_axio->setTarget(s[1] - '1', position);
    } else if (s == "RT") {
        m_log.debug("nastavuji axio reflector");
        setInt("axio.ReflectorTurret", w2);
        m_log.debug("nastaven axio reflector");
    } else if (s == "LI") {
        setInt("axio.LampIntens", w2);
    } else if (s == "TD") {
        setInt("axio.TransFiled", w2);
    } else if (s == "RD") {
        setInt("axio.FieldDiaph", w2);
    } else if (s == "RS") {
        setBool("axio.ReflShutter", w2 != 0);
    } else if (s == "SP") {
        setBool("axio.SidePort", w2 != 0);
    }
}

void TRouterReader::parseZ(const uint8_t b[6]) {
    int w1 = b[2] + 256 * b[3], w2 = b[4] + 256 * b[5];
    // Single-value commands use the low byte of the second word; the position commands use both
    // words. Without a TZeiss the variables are still set.
    int v = b[4];
    char op[3] = {char(b[0]), char(b[1]), 0};
    std::string s = op;
    TZeiss* z = m_zeiss;
    if (s == "EF") {
        // Outside 1 to 8 neither the variable nor the microscope changes.
        if (v >= 1 && v <= 8) {
            setInt("zeiss.filter", v);
            if (z) z->setTurret4(v);
        }
    } else if (s == "RE") {
        if (v >= 1 && v <= 8) {
            setInt("zeiss.reflector_turret", v);
            if (z) z->setReflectorTurret(v);
        }
    } else if (s == "LI") {
        setInt("zeiss.lamp", v);
        if (z) z->setLampVoltage(v);
    } else if (s == "LP") {
        setBool("zeiss.lamp_power", v != 0);
        if (z) z->setSwitch8(v != 0);
    } else if (s == "A1" || s == "A2") {
        if (z) z->setPosition(s[1] - '0', w1 * 10000 + w2);
    } else if (s == "A3") {
        // the two words of one 32-bit position, high word first: a high
        // word from 0x8000 on is a negative position, not an overflow
        if (z) z->setPosition(3, int32_t(uint32_t(w1) << 16 | uint32_t(w2)));
    } else if (s == "L3") {
        setBool("zeiss.lamp_3200K", v != 0);
        if (z) z->setSwitch7(v != 0);
    } else if (s == "LF") {
        setBool("zeiss.lamp_flmode", v != 0);
        if (z) z->setSwitch11(v != 0);
    } else if (s == "TM") {
        setInt("zeiss.tube_mirror", v);
        if (z) z->setIpcm1(v);
    } else if (s == "TP") {
        setInt("zeiss.tube_prism", v);
        if (z) z->setIpcm2(v);
    }
}

// A name that is not found, or belongs to a variable of another type, is ignored. With
// onlyDisabled an enabled variable keeps its value.
void TRouterReader::setInt(const std::string& name, int value, bool onlyDisabled) {
    auto* var = dynamic_cast<ko::TDVar<int>*>(m_vars->find(name));
    if (!var) return;
    if (onlyDisabled && var->isEnabled()) return;
    var->set(value);
}

void TRouterReader::setBool(const std::string& name, bool value) {
    auto* var = dynamic_cast<ko::TDVar<bool>*>(m_vars->find(name));
    if (var) var->set(value);
}

}  // namespace verdilux
