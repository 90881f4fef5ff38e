// What the print preview and the printout of a chart take of the page: the
// preview is the page at screen resolution, the printout the page less a
// border of 20 printer pixels.
#pragma once

#include <cstdint>

#include "base/geometry.h"

namespace ko {

// The preview bitmap's size: the page in printer pixels divided by the
// integer quotient of the printer's resolution by the screen's (at least 1).
TPoint previewSize(int32_t pageWidth, int32_t pageHeight, int32_t printerPpi, int32_t screenPpi);
TRect printRect(int32_t pageWidth, int32_t pageHeight);

// Where a title goes in a grid cell: centred (both halvings cut toward zero).
TPoint centredText(const TRect& cell, int32_t textWidth, int32_t textHeight);

}  // namespace ko
