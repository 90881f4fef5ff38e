// The program-wide event-suppression flag. Code that fills controls from
// their stores (a settings page being built, a slider refreshed from its
// variable) holds a `ko::STOP_EVENT` guard; the controls' change handlers
// test `ko::eventsStopped()` and return at once while any guard lives, so
// filling a control never writes the value back into its store.
//
// Guards nest: the flag is a count of the living guards, so an inner guard
// that ends (a page that refreshes one control inside its own fill) leaves
// the handlers suppressed until the outer guard ends too.
#pragma once

namespace ko {

// True while at least one STOP_EVENT guard lives.
bool eventsStopped();

class STOP_EVENT {
public:
    STOP_EVENT();
    ~STOP_EVENT();
    STOP_EVENT(const STOP_EVENT&) = delete;
    STOP_EVENT& operator=(const STOP_EVENT&) = delete;
};

}  // namespace ko
