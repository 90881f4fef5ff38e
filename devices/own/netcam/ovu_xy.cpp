/*
 * Keeps a stage on the camera's I2C bus and the position variables in step. A change of x or y
 * only marks the axis as pending; the timer's tick sends the marked axes, then reads position and
 * status back into the variables. A change of z is sent at once. tick does nothing until refresh
 * or bind has handed over the variables, and its pacing, last sent positions and status counts are
 * shared by every adaptor in the process.
 */
#include "devices/own/netcam/ovu_xy.h"

#include <chrono>

namespace verdilux {

namespace {

// One stage per process.
struct TShared {
    // Half the minimum, so that the first now - lastTick cannot overflow and is still far above
    // the 200 ms limit.
    int64_t lastTick = INT64_MIN / 2;
    int lastX = 0, lastY = 0;
    int count[3] = {0, 0, 0};
};

TShared& shared() {
    static TShared s;
    return s;
}

int64_t steadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

// ---- TOvuXY --------------------------------------------------------------------

bool TOvuXY::open(netcam::TCamera* camera) {
    m_camera = camera;
    try {
        int x = 0, y = 0, status = 0;
        // The read serves as a probe: its values are dropped, and an exception means that no stage
        // answered.
        read(x, y, status);
        return true;
    } catch (const std::exception& e) {
        m_xylog.error("%s", e.what());
        return false;
    }
}

void TOvuXY::read(int& x, int& y, int& status) {
    if (!m_camera) throw ko::PersistException("no camera");
    const netcam::TBytes r = m_camera->readI2C(ADDRESS, 5);
    // Low byte first: 0x10, 0x27 gives 10000.
    x = r[0] | r[1] << 8;
    y = r[2] | r[3] << 8;
    status = r[4];
}

void TOvuXY::setX(int value) {
    m_xylog.debug("x = %d", int(uint16_t(value)));
    netcam::TBytes b;
    // Only the low 16 bits go out, low byte first: 1000 is sent as 0xE8, 0x03.
    for (int v : {ADDRESS, int('X'), value & 0xFF, (value >> 8) & 0xFF}) b.add(static_cast<unsigned char>(v));
    if (m_camera) m_camera->writeI2C(b);
}

void TOvuXY::setY(int value) {
    m_xylog.debug("y = %d", int(uint16_t(value)));
    netcam::TBytes b;
    for (int v : {ADDRESS, int('Y'), value & 0xFF, (value >> 8) & 0xFF}) b.add(static_cast<unsigned char>(v));
    if (m_camera) m_camera->writeI2C(b);
}

void TOvuXY::setZ(char motor) {
    m_xylog.debug("z = %c", motor);
    netcam::TBytes b;
    for (int v : {ADDRESS, int('B'), int(motor)}) b.add(static_cast<unsigned char>(v));
    if (m_camera) m_camera->writeI2C(b);
}

// ---- TOvuXYAdaptor -------------------------------------------------------------

TOvuXYAdaptor::TOvuXYAdaptor()
    : clock(&steadyMs), m_timer(std::make_unique<ko::TMainTimer>(100, [this] { tick(); }, false)) {}

// The timer goes first, since its callback uses the other members.
TOvuXYAdaptor::~TOvuXYAdaptor() { m_timer.reset(); }

void TOvuXYAdaptor::resetShared() { shared() = TShared(); }

bool TOvuXYAdaptor::open(netcam::TCamera* camera, int mode) {
    m_mode = mode;
    return TOvuXY::open(camera);
}

void TOvuXYAdaptor::refresh(XYVar& vars, uint8_t mask) {
    m_vars = &vars;
    m_mask = mask;
    try {
        int x = 0, y = 0, status = 0;
        read(x, y, status);
        vars.x.set(std::min(x, vars.x.getMaximum()));
        vars.y.set(std::min(y, vars.y.getMaximum()));
    } catch (const std::exception& e) {
        m_log.error("%s", e.what());
    }
    // With the handler bound, the sets above can mark the axes; a position just read must not be
    // sent back as a move.
    m_xPending = m_yPending = false;
}

void TOvuXYAdaptor::bind(XYVar& vars, bool on) {
    m_vars = &vars;
    // A negative mode subscribes nothing, though the timer still polls. The mode must be the same
    // when unbinding, or z may stay subscribed.
    if (m_mode >= 0) {
        const ko::TVarChange h(this, &TOvuXYAdaptor::onChange);
        std::vector<ko::TDynVar*> vs = {&vars.x, &vars.y};
        if (m_mode > 0) vs.push_back(&vars.z);
        for (ko::TDynVar* v : vs) {
            if (on)
                v->subscribe(h);
            else
                v->unsubscribe(h);
        }
    }
    m_timer->setEnabled(on);
}

void TOvuXYAdaptor::stop() { m_timer->setEnabled(false); }

void TOvuXYAdaptor::onChange(uint8_t code, void* data) {
    if (code != ko::VAR_CHANGED || !m_vars) return;
    if (data == &m_vars->x) {
        m_xPending = true;
    } else if (data == &m_vars->y) {
        m_yPending = true;
    } else if (data == &m_vars->z) {
        const int v = m_vars->z.getValue();
        try {
            setZ(v == 2 ? 'D' : v == 1 ? 'U' : 'S');
        } catch (const std::exception& e) {
            m_log.error("%s", e.what());
        }
    }
}

void TOvuXYAdaptor::tick() {
    if (!m_vars) return;
    TShared& s = shared();
    const int64_t now = clock();
    // Counted across all adaptors; one that returns here keeps its pending marks for a later tick.
    if (now - s.lastTick < 200) return;
    s.lastTick = now;
    XYVar& v = *m_vars;
    try {
        if (m_xPending && v.x.getValue() != s.lastX) {
            setX(v.x.getValue());
            s.lastX = v.x.getValue();
        }
        if (m_yPending && v.y.getValue() != s.lastY) {
            setY(v.y.getValue());
            s.lastY = v.y.getValue();
        }
        int x = 0, y = 0, status = 0;
        read(x, y, status);
        const int masked = status & m_mask;
        bool bit[3];
        for (int i = 0; i < 3; ++i) {
            // A bit counts once it is set in two polls running, and one clear poll resets it:
            // status 5 under mask 7 twice gives door and manual, not initRun.
            s.count[i] = (masked >> i & 1) ? s.count[i] + 1 : 0;
            bit[i] = s.count[i] >= 2;
        }
        v.door.set(bit[0]);
        v.initRun.set(bit[1]);
        v.manual.set(bit[2]);
        v.node.setEnabled(!bit[2]);
        // Tests the raw bits, not the counted ones, so a single poll with bit 0 or 1 set already
        // holds the variables back.
        if ((masked & 3) == 0) {
            if (x != v.x.getValue()) {
                v.x.set(x);
                m_xPending = false;
            }
            if (y != v.y.getValue()) {
                v.y.set(y);
                m_yPending = false;
            }
        }
    } catch (const std::exception& e) {
        m_log.error("%s", e.what());
    }
    m_xPending = m_yPending = false;
}

}  // namespace verdilux
