#include "scheme/sync_call.h"

namespace scm {

// Until the main-thread call service is available this runs the call in place.
void runOnMainThread(ko::TBase* arg, const std::function<void(ko::TBase*)>& call) { call(arg); }

}  // namespace scm
