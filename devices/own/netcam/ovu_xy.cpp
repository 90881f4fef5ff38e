#include "devices/own/netcam/ovu_xy.h"

#include <chrono>

namespace verdilux {

TOvuXYAdaptor::TOvuXYAdaptor(TVerdiluxVar& record) : record(record) {
    clock = [] {
        using namespace std::chrono;
        return int64_t(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
    };
}

TOvuXYAdaptor::~TOvuXYAdaptor() { close(); }

void TOvuXYAdaptor::write(std::initializer_list<int> bytes) {
    netcam::TBytes b;
    for (int v : bytes) b.add(static_cast<unsigned char>(v & 0xFF));
    camera->writeI2C(b);
}

bool TOvuXYAdaptor::readPosition(int& x, int& y, int& bits) {
    write({ADDRESS, 'R', 1});
    const netcam::TBytes r = camera->readI2C(ADDRESS, 5);
    x = r[0] | (r[1] << 8);
    y = r[2] | (r[3] << 8);
    bits = r[4];
    m_log.debug("X = %d  Y = %d", x, y);
    return true;
}

bool TOvuXYAdaptor::open(netcam::TCamera* c, int k) {
    camera = c;
    kind = k;
    if (!camera) return false;
    try {
        int bits = 0;
        return readPosition(openX, openY, bits);
    } catch (const std::exception& e) {
        m_log.error("XY stage -> %s", e.what());
        camera = nullptr;
        return false;
    }
}

void TOvuXYAdaptor::initVariables() {
    if (!camera) return;
    record.xy.x.set(openX);
    record.xy.y.set(openY);
    xChanged = yChanged = false;
}

void TOvuXYAdaptor::connect(bool on) {
    if (!camera) return;
    const ko::TVarChange xy(this, &TOvuXYAdaptor::onXY), z(this, &TOvuXYAdaptor::onZ);
    if (on) {
        record.xy.x.subscribe(xy);
        record.xy.y.subscribe(xy);
        if (kind == 1) record.xy.z.subscribe(z);
        if (!timer) timer = std::make_unique<ko::TMainTimer>(100, [this] { onTimer(); }, false);
        timer->setEnabled(true);
    } else {
        record.xy.x.unsubscribe(xy);
        record.xy.y.unsubscribe(xy);
        record.xy.z.unsubscribe(z);
        if (timer) timer->setEnabled(false);
    }
}

void TOvuXYAdaptor::close() { timer.reset(); }

void TOvuXYAdaptor::onXY(uint8_t code, void* data) {
    if (code != ko::VAR_CHANGED) return;
    if (data == &record.xy.x) xChanged = true;
    if (data == &record.xy.y) yChanged = true;
}

void TOvuXYAdaptor::onZ(uint8_t code, void*) {
    if (code != ko::VAR_CHANGED || !camera) return;
    const int z = record.xy.z.getValue();
    const char letter = z == 1 ? 'U' : z == 2 ? 'D' : 'S';
    try {
        write({ADDRESS, 'B', letter});
    } catch (const std::exception& e) {
        m_log.error("XY z -> %s", e.what());
    }
}

void TOvuXYAdaptor::onTimer() {
    if (!camera) return;
    const int64_t now = clock();
    // a clock that went back counts as a new tick
    if (now >= lastTick && now - lastTick < 200) return;
    lastTick = now;
    auto move = [&](bool& changed, ko::TIntVar& var, int& last, char axis) {
        if (!changed) return;
        const int v = var.getValue();
        if (v == last) {
            try {
                write({ADDRESS, axis, v & 0xFF, (v >> 8) & 0xFF});
            } catch (const std::exception& e) {
                m_log.error("XY move -> %s", e.what());
            }
            changed = false;
        }
        last = v;
        countdown = 10;
    };
    move(xChanged, record.xy.x, lastX, 'X');
    move(yChanged, record.xy.y, lastY, 'Y');
    if (--countdown > 0) return;
    countdown = 5;
    int x = 0, y = 0, bits = 0;
    try {
        readPosition(x, y, bits);
    } catch (const std::exception& e) {
        m_log.error("XY position -> %s", e.what());
        return;
    }
    countdown = (bits & 3) == lastBits ? 5 : 1;
    lastBits = bits & 3;
    const int m = bits & mask;
    const bool door = m & 1, run = m & 2, manual = m & 4;
    doorCount = door ? doorCount + 1 : 0;
    runCount = run ? runCount + 1 : 0;
    manualCount = manual ? manualCount + 1 : 0;
    record.xy.door.set(doorCount > 1);
    record.xy.initRun.set(runCount > 1);
    record.xy.manual.set(manualCount > 1);
    record.xy.node.setEnabled(!record.xy.manual.getValue());
    if (door || run) return;
    if (x != record.xy.x.getValue()) {
        record.xy.x.set(x);
        xChanged = false;
    }
    if (y != record.xy.y.getValue()) {
        record.xy.y.set(y);
        yChanged = false;
    }
}

}  // namespace verdilux
