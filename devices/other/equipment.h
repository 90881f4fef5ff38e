// The outside equipment a device adaptor owns when the mode's description
// names it: thermal camera (devices/other/quanto.h), laser sorter
// (devices/other/laser_sort.h), PLC client (devices/other/plc.h), RFID
// reader (devices/other/cobalt_hf.h). The thermal camera runs on an
// in-process simulated camera and the laser sorter finds no cells.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/logger.h"
#include "base/object.h"
#include "base/sync.h"
#include "devices/other/cobalt_hf.h"
#include "devices/other/laser_sort.h"
#include "devices/other/plc.h"
#include "devices/other/quanto.h"
