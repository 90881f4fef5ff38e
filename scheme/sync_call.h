// The hand-over of a synchronised primitive's call to the main thread.
#pragma once

#include <functional>

#include "base/object.h"

namespace scm {

// Runs `call` with `arg` on the main thread and returns when it has finished.
void runOnMainThread(ko::TBase* arg, const std::function<void(ko::TBase*)>& call);

}  // namespace scm
