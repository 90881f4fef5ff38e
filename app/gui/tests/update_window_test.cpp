// Setup > Update in the main window (offscreen, the program's real start,
// the simulated camera) against a package server on 127.0.0.1 that fails
// it before anything is installed: the box above the progress window says
// why and where, the log file has the same line with the URL, and neither
// shows a piece of a user name or password the "PackageURL" carries, in
// any form a person may write one.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <string>
#include <vector>

#include "app/gui/main_form.h"
#include "app/gui/tests/window_suite.h"
#include "base/logger.h"
#include "base/tests/test_util.h"
#include "config/tconfig.h"
#include "devices/verdilux.h"
#include "packages/tests/repo_server.h"
#include "update/package_updater.h"
#include "update/update.h"

using namespace verdilux;

namespace {

class UpdateWindow : public vxtest::WindowSuite {
protected:
    void SetUp() override {
        ::update::TUpdater::setInstance(std::make_unique<::update::TPackageUpdater>());
        ko::Logger::add(&m_log);
    }
    void TearDown() override {
        ko::Logger::remove(&m_log);
        ::update::TUpdater::setInstance(nullptr);
        GetConfig()->options.packageUrl.set("");
    }

    // Setup > Update with the PackageURL given, as a person runs it: the
    // texts of the boxes it showed, each accepted as a person does.
    std::vector<std::string> updateFrom(const std::string& url) {
        GetConfig()->options.packageUrl.set(url);
        auto window = started();
        std::vector<std::string> boxes;
        bool over = false;
        QTimer person;
        QObject::connect(&person, &QTimer::timeout, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || !box->isVisible()) return;
            boxes.push_back(box->text().toStdString());
            box->accept();
        });
        person.start(5);
        QTimer::singleShot(0, window.get(), [&] {
            window->action("Update1")->trigger();
            over = true;
        });
        EXPECT_TRUE(vxtest::serveWindowUntil([&] { return over; })) << "the update does not end";
        person.stop();
        return boxes;
    }
    // The log file's lines that hold the text.
    std::vector<std::string> logLines(const std::string& text) const {
        std::vector<std::string> out;
        std::istringstream in(vxtest::readFile(m_log.path()));
        for (std::string line; std::getline(in, line);)
            if (line.find(text) != std::string::npos) out.push_back(line);
        return out;
    }

    vxtest::TempDir m_logDir;
    ko::TFileLogger m_log{"verdilux", m_logDir.path()};
};

// A port on 127.0.0.1 that is bound but not listening: connections to it
// are refused.
struct TRefusingPort {
    TRefusingPort() {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof a;
        if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) == 0)
            port = ntohs(a.sin_port);
    }
    ~TRefusingPort() {
        if (fd >= 0) ::close(fd);
    }
    TRefusingPort(const TRefusingPort&) = delete;
    TRefusingPort& operator=(const TRefusingPort&) = delete;
    int fd = -1;
    int port = 0;
};

}  // namespace

// An Update that cannot reach its server, and one whose server answers
// with no index: each shows its reason and the URL in the box, and the log
// file has the same reason and URL on the line of the failed Update.
TEST_F(UpdateWindow, AFailedCheckShowsItsReasonAndLogsItWithTheURL) {
    ASSERT_TRUE(m_log.isOpen());
    TRefusingPort refusing;
    ASSERT_GT(refusing.port, 0);
    vxtest::TempDir published;
    pkgtest::write(published / "verdilux_x86.xml", "<html><body>Sign in</body></html>");
    pkgtest::TRepoServer server;
    ASSERT_EQ(server.start(published.path()), "");

    const std::string closed = "http://127.0.0.1:" + std::to_string(refusing.port) + "/";
    const struct {
        std::string url, reason, where;
    } cases[] = {
        {closed, "InternetOpenUrl fail with error: 7: Failed to connect to 127.0.0.1 port ",
         "(" + closed + "verdilux_x86.xml)"},
        {server.url("/"), "The package index at " + server.url("/verdilux_x86.xml") + " is no index: ",
         "its root element is 'html', not 'repository'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        const std::vector<std::string> boxes = updateFrom(c.url);
        ASSERT_EQ(boxes.size(), 1u) << ::testing::PrintToString(boxes);
        EXPECT_NE(boxes[0].find(c.reason), std::string::npos) << boxes[0];
        EXPECT_NE(boxes[0].find(c.where), std::string::npos) << boxes[0];
        const std::vector<std::string> logged = logLines("[TfmMain] - ERROR - Update -> ");
        ASSERT_FALSE(logged.empty()) << vxtest::readFile(m_log.path());
        EXPECT_NE(logged.back().find(c.reason), std::string::npos) << logged.back();
        EXPECT_NE(logged.back().find(c.where), std::string::npos) << logged.back();
    }
    EXPECT_EQ(logLines("[TfmMain] - ERROR - Update -> ").size(), 2u) << vxtest::readFile(m_log.path());
}

// A PackageURL with a user name and password in the forms a person may
// write it: the box and the log file show the host, never a piece of the
// user part.
TEST_F(UpdateWindow, NoFormOfTheURLsUserPartReachesTheBoxOrTheLog) {
    ASSERT_TRUE(m_log.isOpen());
    TRefusingPort refusing;
    ASSERT_GT(refusing.port, 0);
    const std::string at = "127.0.0.1:" + std::to_string(refusing.port) + "/";
    const std::string urls[] = {
        "https://operator7:Kp4/Wx9@" + at, "https://operator7:Kp4?Wx9@" + at, "https://operator7:Kp4#Wx9@" + at,
        "https://operator7:Kp4@Wx9@" + at, "https://operator7:Kp4%2FWx9@" + at, "operator7:Kp4Wx9@" + at,
        "http://operator7:Kp4Wx9@" + at,  "https://127.0.0.2:12/Kp4Wx9@" + at,
    };
    for (const std::string& url : urls) {
        SCOPED_TRACE(url);
        const std::vector<std::string> boxes = updateFrom(url);
        ASSERT_EQ(boxes.size(), 1u) << ::testing::PrintToString(boxes);
        EXPECT_NE(boxes[0].find("***@" + at), std::string::npos) << boxes[0];
        for (const char* piece : {"operator7", "Kp4", "Wx9", "127.0.0.2"})
            EXPECT_EQ(boxes[0].find(piece), std::string::npos) << piece << " in " << boxes[0];
    }
    const std::string file = vxtest::readFile(m_log.path());
    EXPECT_EQ(logLines("[TfmMain] - ERROR - Update -> ").size(), std::size(urls)) << file;
    for (const char* piece : {"operator7", "Kp4", "Wx9", "127.0.0.2"})
        EXPECT_EQ(file.find(piece), std::string::npos) << piece << " in\n" << file;
}
