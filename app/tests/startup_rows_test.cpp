// The start procedure's row list: its order, and that every row registers
// exactly the names it declares.
#include "app/startup_rows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "base/exception.h"
#include "base/factory.h"
#include "experiment/exp_data.h"
#include "scheme/script.h"
#include "scheme/thermo.h"

namespace {

using verdilux::TStartupRow;

std::vector<std::string> registeredNames() {
    std::vector<std::string> names;
    for (ko::TFactory* f : ko::TFactories::instance()->factories())
        if (auto* simple = dynamic_cast<ko::TSimpleFactory*>(f)) names.push_back(simple->name());
    return names;
}

int rowIndex(const std::string& operation) {
    const std::vector<TStartupRow>& rows = verdilux::startupRows();
    for (size_t i = 0; i < rows.size(); ++i)
        if (operation == rows[i].operation) return int(i);
    return -1;
}

int rowRegistering(const std::string& name) {
    const std::vector<TStartupRow>& rows = verdilux::startupRows();
    for (size_t i = 0; i < rows.size(); ++i)
        if (std::find(rows[i].names.begin(), rows[i].names.end(), name) != rows[i].names.end()) return int(i);
    return -1;
}

}  // namespace

TEST(StartupRows, Order) {
    const std::vector<TStartupRow>& rows = verdilux::startupRows();
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows.front().names, std::vector<std::string>{"TSyncExecute"});
    // the kinetic fit last of the modules, then the forms the program keeps
    EXPECT_EQ(rows[rows.size() - 2].names, std::vector<std::string>{"TkFitting"});
    EXPECT_EQ(rows.back().operation, std::string("verdilux::createStartupForms"));
    EXPECT_TRUE(rows.back().gui);
    EXPECT_EQ(rows.back().names, (std::vector<std::string>{"TdlgAddCheck", "TdlgDelCheck", "TfmNumVisible", "TfmDoor",
                                                           "TfmSelectLight", "TfmSMTP", "TfmNumericConstants"}));
    // the registry before any registration, the services before the classes
    EXPECT_EQ(rowRegistering("TFactories"), 1);
    int lastService = -1, firstClasses = -1;
    for (size_t i = 0; i < rows.size(); ++i) {
        if (rows[i].kind == TStartupRow::kService) lastService = int(i);
        if (rows[i].kind != TStartupRow::kService && firstClasses < 0) firstClasses = int(i);
    }
    EXPECT_LT(lastService, firstClasses);
    // the configuration after the area rows, the form row with them
    const int config = rowRegistering("TConfig");
    ASSERT_GE(config, 0);
    EXPECT_GT(config, rowIndex("ko::registerAreaClasses"));
    EXPECT_GT(config, rowIndex("ko::registerAreaDialogs"));
    EXPECT_EQ(rowIndex("ko::registerAreaDialogs"), rowIndex("ko::registerAreaClasses") + 1);
    // singletons in the order the exit procedure deletes them
    std::vector<int> singletons;
    for (const char* name : {"TConfig", "TPalettes", "TDevManager", "TProtocols", "TExperiment", "TUsbDevices",
                             "TDetectors", "TScriptManager", "TSignal"})
        singletons.push_back(rowRegistering(name));
    EXPECT_TRUE(std::is_sorted(singletons.begin(), singletons.end()));
    EXPECT_EQ(std::count(singletons.begin(), singletons.end(), -1), 0);
    // the camera dialogs with the other dialog rows, after the matrices and
    // before the shapes, a form row of the GUI program
    const int cameraDialogs = rowIndex("verdilux::registerCameraDialogs");
    ASSERT_GE(cameraDialogs, 0);
    EXPECT_GT(cameraDialogs, rowIndex("ko::registerMatrixClasses"));
    EXPECT_LT(cameraDialogs, rowIndex("verdilux::registerShapeClasses"));
    EXPECT_TRUE(rows[size_t(cameraDialogs)].gui);
    EXPECT_EQ(rows[size_t(cameraDialogs)].names,
              (std::vector<std::string>{"TTestcamDlg", "DependParameters", "FilterParameters"}));
    // the USB forms: "Device Information" after the matrices, "Usb Camera"
    // right after the configuration; both filled by the window program
    EXPECT_EQ(rowIndex("ko::registerUsbDevicesDlg"), rowIndex("ko::registerMatrixClasses") + 1);
    EXPECT_EQ(rowIndex("verdilux::registerUsbcamDlg"), config + 1);
    EXPECT_TRUE(rows[size_t(rowIndex("ko::registerUsbDevicesDlg"))].gui);
    EXPECT_TRUE(rows[size_t(rowIndex("verdilux::registerUsbcamDlg"))].gui);
    EXPECT_EQ(rowRegistering("TUsbDevicesDlg"), rowIndex("ko::registerUsbDevicesDlg"));
    EXPECT_EQ(rowRegistering("TUsbcamDlg"), rowIndex("verdilux::registerUsbcamDlg"));
    // the camera kinds are installed before anything can look the camera up
    for (const char* op : {"verdilux::TTestcam::install", "ko::registerUsbClasses", "ko::registerNetcamClasses",
                           "ko::registerLucamClasses"})
        EXPECT_GT(rowIndex(op), rowRegistering("TDevManager")) << op;
}

TEST(StartupRows, EveryRowRegistersWhatItDeclaresAndTheDocumentClassesAreAmongThem) {
    ko::freeFactories();
    verdilux::registerDocumentClasses();
    const std::vector<std::string> documentClasses = registeredNames();
    ko::freeFactories();
    ASSERT_FALSE(documentClasses.empty());

    std::set<std::string> declared;
    for (const TStartupRow& row : verdilux::startupRows()) {
        declared.insert(row.names.begin(), row.names.end());
        EXPECT_EQ(row.run == nullptr, row.gui) << row.operation;  // only form rows wait for the GUI program
        if (row.kind == TStartupRow::kService || !row.run) continue;
        const size_t before = registeredNames().size();
        row.run();
        const std::vector<std::string> after = registeredNames();
        EXPECT_EQ(std::vector<std::string>(after.begin() + long(before), after.end()), row.names) << row.operation;
    }
    ko::freeFactories();
    for (const std::string& name : documentClasses) EXPECT_EQ(declared.count(name), 1u) << name;
}

// The LuCam and network camera dialogs follow the configuration, before the
// palettes; the GUI program fills their rows.
TEST(StartupRows, TheCameraDialogRowsFollowTheConfiguration) {
    const std::vector<TStartupRow>& rows = verdilux::startupRows();
    const int lucam = rowRegistering("TLucamDlg"), net = rowRegistering("TNetcamDlg");
    ASSERT_GE(lucam, 0);
    ASSERT_GE(net, 0);
    EXPECT_GT(lucam, rowRegistering("TConfig"));
    EXPECT_GT(net, lucam);
    EXPECT_LT(net, rowRegistering("TPalettes"));
    EXPECT_EQ(rows[size_t(lucam)].operation, std::string("verdilux::registerLucamDlg"));
    EXPECT_EQ(rows[size_t(net)].operation, std::string("netcam::registerNetcamDlg"));
    EXPECT_TRUE(rows[size_t(lucam)].gui);
    EXPECT_TRUE(rows[size_t(net)].gui);
}

TEST(StartupRows, OnlyFormRowsCanBeFilled) {
    EXPECT_THROW(verdilux::setStartupRow("ko::registerFrameClasses", [] {}), Exception);
    EXPECT_THROW(verdilux::setStartupRow("ko::registerNothing", [] {}), Exception);
    static int calls = 0;
    verdilux::setStartupRow("ko::registerPaletteDialogs", [] { ++calls; });
    const TStartupRow& row = verdilux::startupRows()[size_t(rowIndex("ko::registerPaletteDialogs"))];
    ASSERT_NE(row.run, nullptr);
    row.run();
    EXPECT_EQ(calls, 1);
    verdilux::setStartupRow("ko::registerPaletteDialogs", nullptr);
    EXPECT_EQ(row.run, nullptr);
}

TEST(StartupRows, TheThermoregulatorRowGivesTheScriptsTheSerialDriver) {
    const int row = rowIndex("kavr::installThermoregulator");
    ASSERT_GE(row, 0);
    EXPECT_LT(row, rowRegistering("TkFitting"));
    verdilux::startupRows()[size_t(row)].run();
    static scm::TScmScript* script = new scm::TScmScript();
    // port 0 maps to no device: the driver answers 60, as for any port
    // that does not open
    scm::TScmBase* result = script->eval("(thermo:get-status (thermo:create 0))");
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->toString(), "(60 . 0)");
    scm::setThermoMaker(nullptr);
}
