// The program's objects for a test suite: the per-user folders below a
// scratch folder of the suite's own, the network camera search off and the
// build's bundle as the program folder. Made in SetUpTestSuite, freed in
// TearDownTestSuite; the folder goes with them.
#pragma once

#include <functional>
#include <string>

#include "app/startup.h"
#include "base/platform.h"
#include "base/tests/test_util.h"
#include "config/folders.h"

namespace vxtest {

class TProgramObjects : public TempDir {
public:
    // `prepare` runs once the folders are set, before the objects are made
    // (more settings, a frame folder).
    explicit TProgramObjects(const std::function<void(const std::string& home)>& prepare = {}) {
        useUserFoldersBelow(path());
        keepNetcamSearchOff(path() + "/config", "Verdilux7");
        verdilux::setProgramDir(VX_BUNDLE_DIR);
        ko::setProgramBaseName("Verdilux7");
        if (prepare) prepare(path());
        verdilux::initApplication();
    }
    ~TProgramObjects() { verdilux::exitApplication(); }
    TProgramObjects(const TProgramObjects&) = delete;
    TProgramObjects& operator=(const TProgramObjects&) = delete;
};

}  // namespace vxtest
