// A test suite over the main window: the program's objects in a folder of
// the suite's own, the shipped Numerix definitions as the experiment's, and
// windows made as the program makes its own.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QPlainTextEdit>
#include <QTest>
#include <QTextCursor>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "app/gui/live_tab.h"
#include "app/gui/main_form.h"
#include "app/gui/tab_form.h"
#include "app/tests/program_objects.h"
#include "base/sync.h"
#include "base/tests/test_util.h"
#include "config/registry.h"
#include "config/typed_vars.h"
#include "experiment/experiment.h"
#include "protocol/protocol_manager.h"
#include "protocol/tests/protocol_test_util.h"
#include "scripting/msgbus/remote_control.h"
#include "scripting/script_manager.h"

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

// The ground of a test where a protocol the person typed is replaced:
// the remote control on, its server on a free port, for the windows made
// meanwhile; a home of the test's own whose Documents folder is the
// documents folder; the person's protocol mine.p and another, theirs.p,
// in it. When it goes, the settings and the home go and the protocols
// hold a new, empty protocol again.
struct TReplacedProtocolHome {
    explicit TReplacedProtocolHome(const std::string& folder)
        : home(folder), documents(folder + "/Documents"), mine(folder + "/mine.p"), theirs(folder + "/theirs.p"),
          cleared([folder] {
              verdilux::TRegIniFile().EraseSection("Startup");
              verdilux::TRegIniFile().EraseSection("MsgServer");
              verdilux::GetProtocols()->newProtocol();
              std::error_code ec;
              std::filesystem::remove_all(folder, ec);
          }),
          documentsFolder("XDG_DOCUMENTS_DIR", documents) {
        verdilux::TRegIniFile().WriteBool("Startup", "RemoteControl", true);
        verdilux::TRegIniFile().WriteInteger("MsgServer", "Port", 0);
        std::filesystem::create_directories(home);
        writeBytes(mine, "; the person's protocol\ninclude default.inc\ninclude light.inc\n<0s>=>mflash\n");
        writeBytes(theirs, "; their protocol\ninclude default.inc\ninclude light.inc\n<0s>=>mflash\n");
    }

    // The person types in mine.p, loaded afresh into the window's editor,
    // once the documents folder is emptied and the window's notice
    // cleared; the text typed, "" (the test failed) where it cannot be.
    std::string typeInMine(verdilux::TfmMain& window) const;

    const std::string home, documents, mine, theirs;

private:
    const AtScopeEnd cleared;
    const ScopedEnv documentsFolder;
};

// The port the window's server (the remote control) listens on; 0, the
// test failed, where it does not listen.
inline int remoteControlPort(verdilux::TfmMain& window) {
    if (!window.getServer().isActive()) {
        ADD_FAILURE() << "the window's server does not listen";
        return 0;
    }
    return static_cast<server::MsgServer&>(window.getServer()).messageServer().localPort();
}

// Serves the window's events and the main-thread calls of the devices'
// threads until `done` holds (30 s at most); whether it does.
inline bool serveWindowUntil(const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done() && std::chrono::steady_clock::now() < until) {
        QApplication::processEvents(QEventLoop::AllEvents, 10);
        ko::pumpSyncRequests(10);
    }
    return done();
}

inline std::string TReplacedProtocolHome::typeInMine(verdilux::TfmMain& window) const {
    auto* protocols = dynamic_cast<verdilux::TEditorTab*>(window.tab(verdilux::pgProtocols));
    if (!protocols) {
        ADD_FAILURE() << "the window has no protocols page";
        return "";
    }
    std::error_code ec;
    std::filesystem::remove_all(documents, ec);
    window.showStatus("");
    if (!serveWindowUntil([&] { return window.statusNotice().empty(); })) {
        ADD_FAILURE() << "the window's notice stays: " << window.statusNotice();
        return "";
    }
    window.setPage(verdilux::pgProtocols);
    if (!verdilux::GetProtocols()->loadFromFile(mine)) {
        ADD_FAILURE() << mine << " does not load";
        return "";
    }
    protocols->Editor->moveCursor(QTextCursor::End);
    QTest::keyClicks(protocols->Editor, QStringLiteral("; typed"));
    if (!verdilux::GetProtocols()->isModified()) {
        ADD_FAILURE() << "the typed text does not change the protocol";
        return "";
    }
    return verdilux::GetProtocols()->getSource();
}

// The window's Live page once the camera is open and its equipment panels
// show; null, the test failed, where they do not.
inline verdilux::TLiveTab* liveWithPanels(verdilux::TfmMain& window) {
    auto* live = dynamic_cast<verdilux::TLiveTab*>(window.tab(verdilux::pgLive));
    verdilux::TVerdilux* camera = verdilux::GetVerdilux("verdilux");
    QWidget* xy = live ? live->findChild<QWidget*>(QStringLiteral("pnXY")) : nullptr;
    if (!live || !camera || !xy) {
        ADD_FAILURE() << "the window has no Live page, camera or equipment panel";
        return nullptr;
    }
    if (!serveWindowUntil([&] { return camera->getState() == 1 && xy->isVisible(); })) {
        ADD_FAILURE() << "the camera's equipment panels do not show";
        return nullptr;
    }
    return live;
}

// The printed value of a script the window runs to its end (two minutes at
// most), serving the window meanwhile; "<timeout>" where it does not end.
inline std::string runScriptToItsEnd(const std::string& text) {
    std::vector<std::string> ends;
    verdilux::TScriptCallback follower;
    follower.onEnd = [&ends](scm::TScmBase* r) { ends.push_back(r ? r->toString() : "<error>"); };
    ScopedListener listening(verdilux::GetScriptManager(), &follower);
    if (!verdilux::GetScriptManager()->run(text)) return "<not started>";
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (ends.empty() && std::chrono::steady_clock::now() < until) {
        QApplication::processEvents(QEventLoop::AllEvents, 10);
        ko::pumpSyncRequests(10);
    }
    return ends.empty() ? "<timeout>" : ends.back();
}

// The Python client (remote_client.py) with the arguments given against
// the window's server, the window served meanwhile; the client's output.
inline std::string remoteClient(int port, const std::string& arguments) {
    const std::string script = (std::filesystem::path(VX_TEST_DATA).parent_path() / "remote_client.py").string();
    std::atomic<bool> done{false};
    std::string out;
    std::thread client([&] {
        out = shellRun("timeout 120 /usr/bin/python3 '" + script + "' " + std::to_string(port) + " " + arguments +
                       " 2>&1");
        done = true;
    });
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(150);
    while (!done && std::chrono::steady_clock::now() < until) {
        QApplication::processEvents(QEventLoop::AllEvents, 10);
        ko::pumpSyncRequests(10);
    }
    client.join();
    return out;
}

// The files a folder holds (not its folders), sorted.
inline std::vector<std::string> filesIn(const std::string& folder) {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(folder, ec))
        if (e.is_regular_file()) out.push_back(e.path().string());
    std::sort(out.begin(), out.end());
    return out;
}

// A person's unsaved work: an archive the command-line programs measured in
// `home`, opened in the window and changed. Its name; empty where it could
// not be made or opened.
inline std::string openUnsavedWork(verdilux::TfmMain& window, const std::string& home) {
    const std::string archive = home + "/exp.tar";
    const std::string made = shellRun(std::string(VX_BUNDLE_DIR) + "/vx-framegen " + home +
                                      "/frames >/dev/null && " + VX_BUNDLE_DIR + "/vx-measure --frames " + home +
                                      "/frames " + VX_BUNDLE_DIR + "/protocols/fvfm.p " + archive + " >/dev/null");
    EXPECT_EQ(made, "");
    if (!made.empty() || !verdilux::GetExperiment()->openFile(archive)) return "";
    for (int i = 0; i < 20; ++i) {
        ko::pumpSyncRequests(5);
        QApplication::processEvents();
    }
    verdilux::GetExpData()->setModified(true);
    window.updateControls();
    if (verdilux::GetExpData()->Frames.count() <= 0) return "";
    return archive;
}

}  // namespace vxtest
