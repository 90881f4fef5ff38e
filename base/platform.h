// The program's place on this system: its executable, folders and names, and
// the per-user folders that stand in for the fixed folders of the original
// (see docs/platform.md).
#pragma once

#include <string>

namespace ko {

// Full path of the running executable (/proc/self/exe, read on the first
// call, from any thread).
std::string programPath();
// Folder of the executable: the program folder, where the shipped files lie.
std::string programDir();
// The executable's file name without a trailing ".exe" (e.g. "Verdilux7").
std::string programBaseName();
// Tests and tools may name the program explicitly (e.g. "Verdilux7") so that
// settings and logs land where the main program's would; empty resets.
void setProgramBaseName(const std::string& name);

// Joins two path pieces with exactly one '/'.
std::string joinPath(const std::string& a, const std::string& b);
// Creates a folder and its missing parents; true when it exists afterwards.
// False with errno of the step that failed: the first level that could not
// be made says why (EACCES on a parent, not the ENOENT of the levels below;
// ENOTDIR below a file, EEXIST where the path itself is a file).
bool makeDirs(const std::string& path, unsigned mode = 0755);
bool fileExists(const std::string& path);
bool dirExists(const std::string& path);

// $XDG_CONFIG_HOME or ~/.config
std::string configHome();
// $XDG_DATA_HOME or ~/.local/share
std::string dataHome();
// $XDG_STATE_HOME or ~/.local/state
std::string stateHome();
// The user's home folder ($HOME, else the password database).
std::string homeDir();
// Private per-user temporary folder (mode 0700), created on demand:
// $XDG_RUNTIME_DIR/ovutemp, else ~/.cache/OVU/ovutemp.
std::string privateTempDir();
// Its path only, nothing created (for a look at what is there).
std::string privateTempPath();
// Log folder of this program: <state>/OVU/<base>/log (mode 0700).
std::string logDir();

std::string hostName();
std::string userName();

// Numbers are read and written with '.' whatever the user's locale.
void setNumericLocale();

}  // namespace ko
