// Helpers shared by the imaging tests.
#pragma once

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "base/exception.h"
#include "base/stream.h"
#include "base/tests/test_util.h"

namespace vxtest {

inline std::string fixture(const std::string& name) {
    std::ifstream in(std::string(VX_TEST_DATA) + "/" + name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The bytes the object's save writes, or the stored object when withName.
template <class T>
std::string stored(const T& object, bool withName = false) {
    ko::TMStream m;
    if (withName)
        ko::TStorable::saveObject(m, object);
    else
        object.save(m);
    return m.toBytes();
}

// A read-only stream over bytes the test keeps alive.
struct Reader {
    explicit Reader(const std::string& bytes) : data(bytes), stream(data.data(), int32_t(data.size()), 0) {}
    std::string data;
    ko::TMStream stream;
};


}  // namespace vxtest
