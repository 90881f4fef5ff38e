// Start and exit procedures of the main program. The order matters: later
// modules rely on the sinks, the factory registry and the start-up lines
// being there before they register, and on the reverse order at exit.
#pragma once

namespace verdilux {

// Start procedure, once on the main thread before any form exists.
void initApplication();
// Exit procedure, once on the main thread after the main window is gone.
void exitApplication();

}  // namespace verdilux
