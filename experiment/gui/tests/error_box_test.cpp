#include "experiment/gui/error_box.h"

#include <gtest/gtest.h>

#include <QMessageBox>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "base/sync.h"
#include "base/error_show.h"
#include "gui/tests/modal.h"

namespace {

// A computing thread shows the box on the main thread and waits until it
// is closed.
TEST(ErrorBox, AWorkerWaitsForTheBoxOnTheMainThread) {
    ko::initSync();
    verdilux::installErrorBox(nullptr);
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    int buttons = 0;
    onNextModal([&](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        ASSERT_NE(box, nullptr);
        text = box->text();
        icon = box->icon();
        buttons = int(box->buttons().size());
        box->accept();
    });
    std::atomic<bool> done{false};
    std::thread worker([&] {
        verdilux::ErrorShow("Error on evaluate term\nFvLFm = (Fm-Fo)/Fm\nno F\xE9");
        done = true;
    });
    while (!done) {
        ko::pumpSyncRequests(10);
        QApplication::processEvents();
    }
    worker.join();
    EXPECT_EQ(text, QString::fromUtf8("Error on evaluate term\nFvLFm = (Fm-Fo)/Fm\nno F\u00e9"));
    EXPECT_EQ(icon, QMessageBox::Critical);
    EXPECT_EQ(buttons, 1);
    verdilux::setErrorShow(nullptr);
    ko::doneSync();
}

// A box its installer does not let open (nobody is there to answer it):
// the worker goes on at once, as after its OK, and no box comes.
TEST(ErrorBox, ABoxItsInstallerHoldsBackIsNotShown) {
    ko::initSync();
    std::vector<std::string> asked;
    verdilux::installErrorBox(nullptr, [&asked](const std::string& text) {
        asked.push_back(text);
        return false;
    });
    ModalWatch modals;
    std::atomic<bool> done{false};
    std::thread worker([&] {
        verdilux::ErrorShow("Numerix failure");
        done = true;
    });
    while (!done) {
        ko::pumpSyncRequests(10);
        QApplication::processEvents();
    }
    worker.join();
    EXPECT_EQ(asked, std::vector<std::string>{"Numerix failure"});
    EXPECT_TRUE(modals.seen.empty()) << ::testing::PrintToString(modals.seen);
    verdilux::setErrorShow(nullptr);
    ko::doneSync();
}

}  // namespace
