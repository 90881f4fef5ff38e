/*
 * Ties the protocol manager to the camera: a listener copies the current protocol into the
 * experiment at measurement start, and a separate static call passes on the time step and has the
 * light include file written.
 */
#include "app/protocol_page.h"

#include <exception>

#include "base/logger.h"
#include "experiment/experiment.h"
#include "protocol/protocol_manager.h"

namespace verdilux {

TProtocolPageStart::TProtocolPageStart() {
    m_listener.onMeasureStart = [] { GetExpData()->Protocol.setProtocol(*GetProtocols()); };
    m_camera = GetVerdilux("verdilux");
    if (m_camera) m_camera->addCallback(&m_listener);
}

bool TProtocolPageStart::followCamera() {
    TVerdilux* camera = GetVerdilux("verdilux");
    if (!camera) return true;
    // Set before the write, so the new time step stands even when false is returned.
    GetProtocols()->setTimeStep(camera->getTimeStep());
    try {
        camera->writeLightInc();
        return true;
    } catch (const std::exception& e) {
        ko::Logger("TProtocolTab").error("writeLightInc -> %s", e.what());
        return false;
    }
}

TProtocolPageStart::~TProtocolPageStart() {
    if (m_camera) m_camera->removeCallback(&m_listener);
}

}  // namespace verdilux
