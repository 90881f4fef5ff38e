// The program's start with two network cameras answering: the detection
// shows "Select Camera" (the form the GUI program installs before the
// start procedure's first look at the camera) and opens the camera chosen.
#include <gtest/gtest.h>

#include <QPushButton>
#include <QTableWidget>

#include "app/startup.h"
#include "base/platform.h"
#include "base/tests/test_util.h"
#include "config/folders.h"
#include "devices/own/netcam/gui/select_form.h"
#include "devices/tests/netcam_simulator.h"
#include "devices/verdilux.h"
#include "gui/tests/modal.h"

namespace {

// Makes one simulated camera. The same name goes into its UDP answer and its device description,
// and the log file records what it was asked.
std::unique_ptr<NetcamSimulator> camera(const std::string& address, int port, const std::string& name,
                                        const std::string& log) {
    const std::string di = "<DEVICE><NAME>" + name +
                           "</NAME><ID>12</ID><MODES><FULL><WIDTH>8</WIDTH><HEIGHT>4</HEIGHT><YRATIO>1</YRATIO>"
                           "<BITSPERPIXEL>12</BITSPERPIXEL><FRAMEPERSEC>10</FRAMEPERSEC></FULL></MODES></DEVICE>";
    return std::make_unique<NetcamSimulator>(std::vector<std::string>{"--tcp-address", address, "--udp", address,
                                                                      "--udp-name", name, "--di", di, "--log", log},
                                             port);
}

}  // namespace

TEST(SelectCamera, TwoAnsweringCamerasShowTheFormAndTheChosenOneOpens) {
    vxtest::TempDir dir;
    auto first = camera("127.0.0.2", 0, "first", dir / "first.log");
    // The settings hold one Port for both addresses, so the second camera is started on the port
    // the first one reports.
    auto second = camera("127.0.0.3", first->port(), "second", dir / "second.log");
    const std::string home = dir.path();
    vxtest::useUserFoldersBelow(home);
    vxtest::addProgramSettings(home + "/config", "Verdilux7",
                               "[NetCam]\nNetworks=127.0.0.2/255.255.255.255 127.0.0.3/255.255.255.255\nPort=" +
                                   std::to_string(first->port()) + "\nAnswerPort=0\n");
    verdilux::setProgramDir(VX_BUNDLE_DIR);
    ko::setProgramBaseName("Verdilux7");
    netcam::installSelectForm();
    std::vector<std::string> rows;
    QString title;
    // Registered before initApplication, because the form is modal and holds up the start until a
    // button is pressed; a click placed after that call would come too late.
    onNextModal([&](QWidget* w) {
        title = w->windowTitle();
        auto* grid = w->findChild<QTableWidget*>("NameGrid");
        ASSERT_NE(grid, nullptr);
        for (int r = 0; r < grid->rowCount(); ++r) rows.push_back(grid->item(r, 0)->text().toStdString());
        grid->selectRow(1);
        w->findChild<QPushButton*>("Select")->click();
    });
    verdilux::initApplication();
    verdilux::TVerdilux* chosen = verdilux::GetVerdilux("verdilux");
    ASSERT_NE(chosen, nullptr);
    // rfind with position 0 can match only at the very beginning, so this tests a prefix: the
    // device name may go on after "second".
    EXPECT_EQ(chosen->getDeviceName().rfind("second", 0), 0u) << chosen->getDeviceName();
    verdilux::exitApplication();
    EXPECT_EQ(title, "Select Camera");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_NE(rows[0].find("127.0.0.2"), std::string::npos);
    EXPECT_NE(rows[1].find("127.0.0.3"), std::string::npos);
    // the chosen camera was asked for its description, the other not
    EXPECT_NE(vxtest::readFile(dir / "second.log").find("DI"), std::string::npos);
    // The newline ties the search to the start of a line, so the letters DI within some other line
    // do not count.
    EXPECT_EQ(vxtest::readFile(dir / "first.log").find("\nDI"), std::string::npos);
}
