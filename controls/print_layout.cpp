/*
 * Integer arithmetic that sizes a page and its preview and centres text.
 */
#include "controls/print_layout.h"

namespace ko {

TPoint previewSize(int32_t pageWidth, int32_t pageHeight, int32_t printerPpi, int32_t screenPpi) {
    int32_t sp = screenPpi > 0 ? printerPpi / screenPpi : 1;
    // A printer coarser than the screen, say 72 / 96, gives 0, which would divide by zero below.
    if (sp < 1) sp = 1;
    return Point(pageWidth / sp, pageHeight / sp);
}

TRect printRect(int32_t pageWidth, int32_t pageHeight) { return Rect(20, 20, pageWidth - 20, pageHeight - 20); }

TPoint centredText(const TRect& cell, int32_t textWidth, int32_t textHeight) {
    return Point(cell.Left + (cell.Width() - textWidth) / 2, cell.Top + (cell.Height() - textHeight) / 2);
}

}  // namespace ko
