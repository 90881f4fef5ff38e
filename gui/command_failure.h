// The one report of a failed command. Every error box that tells a person a
// command of theirs failed goes through here: the main window's commands
// and pages (app/gui/window_command.h builds its connections on it) and the
// forms of the modules, which cannot see the main window. A failure shown is
// so logged exactly once, at level ERROR on the channel "TfmMain" as
// "<what> -> <reason>", and the box says the reason.
#pragma once

#include <functional>
#include <string>

class QWidget;

namespace verdilux {

// What every command runs inside: the program's window counts its commands
// (a person may be asked while one runs) and may refuse one (the program is
// ending). `begins` answers whether the command runs; `ends` follows every
// command that began, also one that failed. Empty: every command runs.
struct TCommandScope {
    std::function<bool()> begins;
    std::function<void()> ends;
};
void setCommandScope(TCommandScope scope);

// Runs the handler of the named command (an item's or button's object
// name); what it raises is reported as "<command>Click" failed, over
// `parent`. True when the handler ran to its end.
bool runCommand(QWidget* parent, const char* command, const std::function<void()>& handler);

// Says that the named command failed: the ERROR line "<what> -> <reason>"
// and the error box over `parent` (on another thread than the main one the
// box follows on the main thread, over the active window).
void reportCommandFailure(QWidget* parent, const std::string& what, const std::string& reason);

}  // namespace verdilux
