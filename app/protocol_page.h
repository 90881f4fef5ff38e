// The Protocols page's start listener. At a measurement start the
// document's own sink (the camera's first listener) clears the experiment,
// the main window's listener starts a new one; this listener, added after
// both, puts the protocol being measured back into the experiment, before
// the camera stores the protocol's "__" variables as the experiment's
// constants. It is on the camera while the object lives.
//
// When the page is shown anew it gives the protocol manager the camera's
// time step and writes the camera's light include file ("light.inc"), so
// the protocols it compiles include the lights of the camera's current mode.
#pragma once

#include "devices/verdilux.h"

namespace verdilux {

class TProtocolPageStart {
public:
    // On the camera "verdilux", when there is one.
    TProtocolPageStart();
    ~TProtocolPageStart();
    TProtocolPageStart(const TProtocolPageStart&) = delete;
    TProtocolPageStart& operator=(const TProtocolPageStart&) = delete;

    // The time step and "light.inc" of the camera "verdilux" (true without
    // a camera); false, with the reason logged, when the file cannot be
    // written.
    static bool followCamera();

private:
    TCameraCallback m_listener;
    TVerdilux* m_camera = nullptr;
};

}  // namespace verdilux
