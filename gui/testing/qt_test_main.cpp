// The widget and form tests run without a display, in one application object
// for the whole executable, with numbers read and written with '.' as the
// program has them. The screen is one of 1280 x 1024 pixels, as the virtual
// display the program runs on without a display of its own
// (scripts/virtual-display): windows size themselves to it as they would
// there. The programs a test starts inherit the same screen. The
// application object is the window program's own, so tests reach its event
// boundary. The tests run in a home of the program's own
// (vxtest::TPrivateHome), removed when the application has gone: the
// toolkit's own settings (the file dialogs' history) and its runtime folder
// go there, never into the person's home. A modal window that nothing
// answers fails its test rather than holding the program for ever
// (vxtest::TModalGuard). With VX_TEST_SANS_FAMILY set, the forms' fonts
// are that sans-serif family, as the form-shot programs' --family shows them
// (gui/sans_family.h): a layout test runs itself again in each family; a
// family that is not installed fails the run (status 2).
#include <gtest/gtest.h>
#include <unistd.h>

#include <QSettings>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include "base/platform.h"
#include "base/tests/test_util.h"
#include "gui/application.h"
#include "gui/sans_family.h"
#include "gui/testing/modal_guard.h"

int main(int argc, char** argv) {
    std::optional<vxtest::TPrivateHome> home;
    // a death test's child dies without an end: it keeps its parent's home
    if (!vxtest::deathTestChild(argc, argv)) {
        home.emplace();
        // the toolkit takes the folder of its own settings once, at their
        // first use: that is this home's, whatever a test sets later
        for (QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat})
            QSettings::setPath(format, QSettings::UserScope, QString::fromStdString(home->path() + "/config"));
    }
    const char* family = std::getenv("VX_TEST_SANS_FAMILY");
    std::string error;
    if (family && *family && !ko::preferSansFamily(family, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 2;
    }
    std::string screenFile;
    if (!std::getenv("QT_QPA_PLATFORM")) {
        const char* tmp = std::getenv("TMPDIR");
        std::string path = std::string(tmp && *tmp ? tmp : "/tmp") + "/vx-screen-XXXXXX";
        const int fd = ::mkstemp(path.data());
        if (fd >= 0) {
            ::close(fd);
            std::ofstream(path) << R"({"screens": [{"name": "screen", "x": 0, "y": 0, "width": 1280, "height": 1024,)"
                                   R"( "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})";
            screenFile = path;
            setenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + path).c_str(), 1);
        } else {
            setenv("QT_QPA_PLATFORM", "offscreen", 1);
        }
    }
    int status = 0;
    {
        ko::TApplication app(argc, argv);
        ko::setNumericLocale();
        const std::string problem = family && *family ? ko::sansFamilyProblem(family) : std::string();
        if (!problem.empty()) {
            std::fprintf(stderr, "%s\n", problem.c_str());
            status = 2;
        } else {
            ::testing::InitGoogleTest(&argc, argv);
            vxtest::TModalGuard guard;
            status = RUN_ALL_TESTS();
        }
    }
    if (!screenFile.empty()) ::unlink(screenFile.c_str());
    return status;
}
