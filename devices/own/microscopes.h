// The instruments that hang on the cameras besides their controllers: the
// Axio stand (devices/other/axio.h), the Zeiss microscope and the Olympus
// filter and shutter unit, as the camera adaptors and the router input use
// them. A driver that is not open answers as an absent instrument does (open
// fails, getters report nothing, setters do nothing); tests hand their own
// doubles through the adaptors' instrument seams.
#pragma once

#include <cstdint>
#include <string>

#include "devices/other/axio.h"
#include "devices/other/olympus.h"
#include "devices/other/zeiss.h"

