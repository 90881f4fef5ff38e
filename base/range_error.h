#pragma once
// The class library's range error: an index outside a list's items.
#include "base/exception.h"

class ERangeError : public Exception {
public:
    using Exception::Exception;
};
