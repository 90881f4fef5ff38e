#pragma once
// The program's error box: a modal box with an error icon and one OK
// button, shown on the main thread while the calling thread waits until it
// is closed (the analysis, the scripts and the devices show their failures
// in it). The GUI installs the box; without one the text goes to the log
// only (console programs, tests).
#include <functional>
#include <string>
#include <vector>

namespace verdilux {

using TErrorShow = std::function<void(const std::string& text)>;

// Installs the box (an empty one brings back the log only); the last one wins.
void setErrorShow(TErrorShow show);
// Shows the text on the main thread and waits for the box to close; while
// a hold lives the text is kept instead, and nothing waits.
void ErrorShow(const std::string& text);

// Keeps the texts ErrorShow is given, from any thread, while it lives: a
// sequence that must never wait for a person (the program's start, which
// may run where nobody sits at the screen) tells them itself once it is
// done. One hold at a time: one made while another lives keeps nothing.
class TErrorShowHold {
public:
    TErrorShowHold();
    // drops what was kept and not taken (its callers logged it)
    ~TErrorShowHold();
    TErrorShowHold(const TErrorShowHold&) = delete;
    TErrorShowHold& operator=(const TErrorShowHold&) = delete;

    // Ends the hold: the texts kept, in the order given.
    std::vector<std::string> release();

private:
    bool m_active = false;
};

}  // namespace verdilux
