// The one boundary of the window's commands. Every menu item and tool-bar
// button of the main window, every button of the editor pages and every
// Setup command runs its handler through `runCommand`, so a failure can
// never travel into the toolkit's event loop, which would end the program
// and lose the unsaved experiment. What a handler raises is written to the
// log at level ERROR (channel "TfmMain", "<command>Click -> <reason>") and
// shown in the standard error box; the document stays as the failed
// command left it and the program runs on.
#pragma once

#include <functional>

class QWidget;

namespace verdilux {

// Runs the handler of the named command (an item's or button's object
// name); `parent` owns the error box.
void runCommand(QWidget* parent, const char* command, const std::function<void()>& handler);

}  // namespace verdilux
