// The moment a window is first drawn in the state a caller waits for (the
// main window with its pages, once its deferred start-up has run): a
// person's start ends there, not when the start-up's code returns, as the
// window is only up once it is on the screen.
#pragma once

#include <functional>

class QWidget;

namespace ko {

// Serves the pending polish and layout requests of every widget now, round
// after round as each may post more: a window whose pages were made while
// it was shown then takes its final layout before it is next drawn, instead
// of being drawn, laid out again (every new push button asks its layout
// again when its polish request comes) and drawn anew, several times over.
void settleLayouts();

// Calls `then` once, right after the first paint of `window` that comes
// while `ready` answers true (the whole window drawn: `then` runs from the
// event loop once the paint is done). The watch goes with the window.
void afterFirstPaint(QWidget* window, std::function<bool()> ready, std::function<void()> then);

}  // namespace ko
