// The Qt error box of the analysis (error icon, one OK button): installed
// as the box `verdilux::ErrorShow` shows, modal to `parent` (may be null).
// Texts cross the edge in Windows-1252.
#pragma once

#include <functional>
#include <string>

class QWidget;

namespace verdilux {

// `mayShow`, where given, is asked on the main thread before each box
// opens: false leaves the box unshown (the one who installs it says the
// text elsewhere), and the caller goes on as if it had been answered OK.
void installErrorBox(QWidget* parent, std::function<bool(const std::string& text)> mayShow = {});

}  // namespace verdilux
