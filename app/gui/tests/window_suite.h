// A test suite over the main window: the program's objects in a folder of
// the suite's own, the shipped Numerix definitions as the experiment's, and
// windows made as the program makes its own.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/gui/main_form.h"
#include "app/tests/program_objects.h"
#include "config/typed_vars.h"

namespace vxtest {

class WindowSuite : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir = new TProgramObjects();
        ko::getStringVar("cfg.experiment.numerix-file")->set(std::string(VX_BUNDLE_DIR) + "/protocols/fvfm.nmx");
    }
    static void TearDownTestSuite() {
        delete dir;
        dir = nullptr;
    }
    // A window after its first activation.
    static std::unique_ptr<verdilux::TfmMain> started() {
        auto window = std::make_unique<verdilux::TfmMain>();
        window->show();
        window->applicationActivated();
        return window;
    }
    static inline TProgramObjects* dir = nullptr;
};

}  // namespace vxtest
