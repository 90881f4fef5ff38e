#pragma once
// The program's error box: a modal box with an error icon and one OK
// button, shown on the main thread while the calling thread waits until it
// is closed (the analysis, the scripts and the devices show their failures
// in it). The GUI installs the box; without one the text goes to the log
// only (console programs, tests).
#include <functional>
#include <string>

namespace verdilux {

using TErrorShow = std::function<void(const std::string& text)>;

// Installs the box (an empty one brings back the log only); the last one wins.
void setErrorShow(TErrorShow show);
// Shows the text on the main thread and waits for the box to close.
void ErrorShow(const std::string& text);

}  // namespace verdilux
