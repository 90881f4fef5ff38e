// The program's update object. Until the updater exists it is a stand-in
// that never finds an update: `check` answers "no update" without asking
// any server.
#pragma once

#include <cstdint>
#include <string>

namespace update {

class TUpdate {
public:
    // Fields the main window sets before a check.
    std::string serverUrl;
    std::string downloadDir;
    std::string projectName;
    std::string programPath;
    int32_t priority = 0;

    // True when the update list names a newer version.
    bool check() { return false; }
};

}  // namespace update

namespace verdilux {

// The process's update object, made on the first call and the same object
// afterwards.
update::TUpdate* GetUpdate();
// Deletes it (the exit procedure; a later GetUpdate makes a new one).
void deleteUpdate();

}  // namespace verdilux
