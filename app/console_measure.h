// One measurement run from a console program: the protocol file is run on
// the given camera into the program's experiment, which is saved to the
// archive. Messages go to the error output prefixed with the program's
// name; the archive's frame and event counts to the standard output.
#pragma once

#include <string>

namespace verdilux {

class TVerdilux;

// 0 when the archive is saved; 1 when the measurement did not start,
// recorded nothing or could not be saved.
int runConsoleMeasurement(const char* program, TVerdilux* camera, const std::string& protocolPath,
                          const std::string& archive);

}  // namespace verdilux
