// The Qt error box of the analysis (error icon, one OK button): installed
// as the box `verdilux::ErrorShow` shows, modal to `parent` (may be null).
// Texts cross the edge in Windows-1252.
#pragma once

class QWidget;

namespace verdilux {

void installErrorBox(QWidget* parent);

}  // namespace verdilux
