#include "numerix/numerix.h"
#include "numerix/numerix_std.h"

namespace ko {

void registerSeriesFunctions(TNumerix&) {}

}  // namespace ko
