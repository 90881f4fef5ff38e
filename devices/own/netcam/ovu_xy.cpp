#include "devices/own/netcam/ovu_xy.h"

namespace verdilux {

TOvuXYAdaptor::TOvuXYAdaptor(TVerdiluxVar& record) : clock(&TXYPoller::steadyNow), record(record) {}

TOvuXYAdaptor::~TOvuXYAdaptor() { close(); }

void TOvuXYAdaptor::xyWrite(std::initializer_list<int> bytes) {
    netcam::TBytes b;
    for (int v : bytes) b.add(static_cast<unsigned char>(v & 0xFF));
    camera->writeI2C(b);
}

void TOvuXYAdaptor::xyRead(uint8_t reply[5]) {
    xyWrite({ADDRESS, 'R', 1});
    const netcam::TBytes r = camera->readI2C(ADDRESS, 5);
    for (int i = 0; i < 5; ++i) reply[i] = r[i];
}

void TOvuXYAdaptor::xyFailed(const char* what, const std::exception& error) {
    m_log.error("XY %s -> %s", what, error.what());
}

bool TOvuXYAdaptor::open(netcam::TCamera* c, int k) {
    camera = c;
    kind = k;
    if (!camera) return false;
    try {
        int bits = 0;
        poller.readPosition(openX, openY, bits);
        return true;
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
    poller.clearChanged();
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
    if (code == ko::VAR_CHANGED) poller.changed(data);
}

void TOvuXYAdaptor::onZ(uint8_t code, void*) {
    if (code == ko::VAR_CHANGED) poller.focus();
}

void TOvuXYAdaptor::onTimer() {
    if (camera) poller.tick(clock(), mask);
}

}  // namespace verdilux
