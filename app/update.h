// The program's update object (update/update.h), made on the first call.
#pragma once

#include "update/update.h"

namespace verdilux {

// The process's update object, made on the first call and the same object
// afterwards.
update::TUpdate* GetUpdate();
// Deletes it (the exit procedure; a later GetUpdate makes a new one).
void deleteUpdate();

}  // namespace verdilux
