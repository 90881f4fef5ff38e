// The moment a window is first drawn in the state a caller waits for (the
// main window with its pages, once its deferred start-up has run): a
// person's start ends there, not when the start-up's code returns, as the
// window is only up once it is on the screen.
#pragma once

#include <functional>

class QWidget;

namespace ko {

// Calls `then` once, right after the first paint of `window` that comes
// while `ready` answers true (the whole window drawn: `then` runs from the
// event loop once the paint is done). The watch goes with the window.
void afterFirstPaint(QWidget* window, std::function<bool()> ready, std::function<void()> then);

}  // namespace ko
