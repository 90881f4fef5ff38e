// The one report of a failed command, as the modules' forms use it without
// the main window: the box says the reason, one ERROR line names the
// command, and the caller learns whether its handler ran to the end.
#include "gui/command_failure.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QWidget>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <thread>

#include "base/logger.h"
#include "base/tests/test_util.h"
#include "gui/tests/modal.h"

using namespace verdilux;

namespace {

TEST(CommandFailure, AFailedHandlerIsShownAndLoggedOnceAndTheCallerKnows) {
    QWidget form;
    const struct {
        const char* what;
        std::function<void()> handler;
        bool ran;
        QString shown;
        std::string logged;
    } cases[] = {
        {"done", [] {}, true, QString(), ""},
        {"a failure", [] { throw std::runtime_error("I2C read of 3 bytes at address 70 failed"); }, false,
         QStringLiteral("I2C read of 3 bytes at address 70 failed"),
         "ButtonReadClick -> I2C read of 3 bytes at address 70 failed"},
        {"not a standard exception", [] { throw 7; }, false, QStringLiteral("Unknown failure"),
         "ButtonReadClick -> Unknown failure"},
        // Windows-1252 bytes, as the core's texts are
        {"a core text", [] { throw std::runtime_error("Gr\xFC\xDF" "e \xB1 1"); }, false,
         QString::fromUtf8("Grüße ± 1"), "ButtonReadClick -> Gr\xFC\xDF" "e \xB1 1"},
    };
    for (const auto& c : cases) {
        vxtest::LogCapture log;
        QString shown;
        if (!c.ran) answerNextBox(shown);
        EXPECT_EQ(runCommand(&form, "ButtonRead", c.handler), c.ran) << c.what;
        EXPECT_EQ(shown, c.shown) << c.what;
        EXPECT_EQ(log.errors(), c.ran ? 0 : 1) << c.what;
        if (!c.ran) {
            EXPECT_EQ(log.count("TfmMain", c.logged, ko::LOG_ERROR), 1) << c.what;
        }
    }
}

// A failure met on a worker thread is logged there and shown on the main
// thread, once its loop runs.
TEST(CommandFailure, AFailureOnAnotherThreadIsShownOnTheMainThread) {
    vxtest::LogCapture log;
    QString shown;
    bool seen = false;
    onNextModal([&](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        ASSERT_NE(box, nullptr);
        shown = box->text();
        seen = true;
        box->accept();
    });
    std::thread worker([] { reportCommandFailure(nullptr, "jobPreview", "the camera went away"); });
    worker.join();
    EXPECT_EQ(log.count("TfmMain", "jobPreview -> the camera went away", ko::LOG_ERROR), 1);
    // a bound only: the box comes with the loop's next turns
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!seen && std::chrono::steady_clock::now() < end) QApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_EQ(shown, QStringLiteral("the camera went away"));
}

}  // namespace
