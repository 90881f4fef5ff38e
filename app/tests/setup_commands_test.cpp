// The Setup menu's bad-pixel command on the program's objects (the
// simulated camera): the Live page with its source kept, then the capture.
#include <gtest/gtest.h>

#include "app/main_window.h"
#include "app/setup_commands.h"
#include "app/tests/program_objects.h"

namespace setup_commands_tests {

class RecordingView : public verdilux::TSetupView {
public:
    void setPage(int32_t page, int32_t source) override { shown.push_back("page " + std::to_string(page) + " " + std::to_string(source)); }
    void runBadPixels() override { shown.push_back("bad pixels"); }
    std::vector<std::string> shown;
};

TEST(SetupCommands, BadPixelCorrectionShowsLiveThenCaptures) {
    vxtest::TProgramObjects objects;
    RecordingView view;
    verdilux::TSetupCommands(view).badPixelCorrection();
    EXPECT_EQ(view.shown, (std::vector<std::string>{"page 0 -1", "bad pixels"}));
    // no palette dialog registered (no GUI program): nothing to edit
    EXPECT_FALSE(verdilux::TSetupCommands::editColors());
}

}  // namespace setup_commands_tests
