// The main window's side of the notifications, doing nothing: for tests and
// benchmarks that run the program's core without a window.
#pragma once

#include <cstdint>
#include <string>

#include "app/main_notifications.h"

namespace vxtest {

struct TQuietMainView : verdilux::TMainView {
    void updateControls() override {}
    void setPage(int32_t, int32_t) override {}
    void setPagesEnabled(bool) override {}
    void activatePage() override {}
    void showErrorBox(const std::string&) override {}
    void showProgress(const std::string&) override {}
    void setProgressPosition(int32_t) override {}
    void closeProgress() override {}
    void setCaption(const std::string&) override {}
};

}  // namespace vxtest
